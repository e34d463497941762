// Renders the labels of a ZPL file into PNG files: node render_zpl.cjs <in.zpl> <out-prefix> <dpmm> [width mm] [height mm]
// Writes <out-prefix>-<n>.png per label and prints how many it wrote.
const fs = require("node:fs");
const { ready } = require("zpl-renderer-js");

(async () => {
  const [input, prefix, dpmm, width, height] = process.argv.slice(2);
  const { api } = await ready;
  const labels = await api.zplToBase64MultipleAsync(fs.readFileSync(input, "latin1"), Number(width || 100),
                                                     Number(height || 60), Number(dpmm || 8));
  labels.forEach((label, i) => fs.writeFileSync(`${prefix}-${i}.png`, Buffer.from(label, "base64")));
  console.log(labels.length);
  process.exit(0);
})().catch((e) => {
  console.error(String(e));
  process.exit(1);
});
