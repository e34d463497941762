// The ZPL driver through the thermal-printer device context: its output rendered by a real ZPL
// renderer (zpl-renderer-js under node) and its barcodes read back by ZXingReader, at 203 and
// 300 dpi and in four rotations.
#include "printing/KrvText.h"
#include "printing/QnKrvDC.h"
#include "KrvFixture.h"
#include "PrintingFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <array>

namespace {

class ZplDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        ASSERT_TRUE(dir.isValid());
        if (QStandardPaths::findExecutable("node").isEmpty() ||
            !QDir(QString(MARLO_ZPL_RENDERER_DIR) + "/node_modules/zpl-renderer-js").exists())
            GTEST_SKIP() << "node or zpl-renderer-js missing (scripts/setup.sh installs them)";
        if (QStandardPaths::findExecutable("ZXingReader").isEmpty())
            GTEST_SKIP() << "ZXingReader missing";
        ASSERT_TRUE(QFile::copy(MARLO_ZPL_DRIVER, dir.filePath("zpl.prn")));
        const CString folder = CString(dir.path()) + u"/";
        InstallKrvMakers(folder);
    }
    void TearDown() override { CDriverModels::SetKrvMakers({}, {}); }

    // Renders the ZPL file's labels; the PNG files in label order.
    QStringList Render(const QString& zpl, int dpmm)
    {
        QProcess node;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NODE_PATH", QString(MARLO_ZPL_RENDERER_DIR) + "/node_modules");
        node.setProcessEnvironment(env);
        const QString prefix = dir.filePath("label");
        node.start("node", {MARLO_ZPL_RENDER_SCRIPT, zpl, prefix, QString::number(dpmm), "100", "100"});
        EXPECT_TRUE(node.waitForFinished(120000)) << "renderer hangs";
        EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
        const int count = node.readAllStandardOutput().trimmed().toInt();
        QStringList files;
        for (int i = 0; i < count; ++i)
            files << prefix + "-" + QString::number(i) + ".png";
        return files;
    }
    // Every symbol ZXingReader finds: format and text.
    static QStringList Decode(const QString& png)
    {
        QProcess reader;
        reader.start("ZXingReader", {png});
        EXPECT_TRUE(reader.waitForFinished(60000));
        QStringList found;
        QString text;
        for (const QString& line : QString::fromUtf8(reader.readAllStandardOutput()).split('\n')) {
            if (line.startsWith("Text:"))
                text = line.section('"', 1, -2);
            else if (line.startsWith("Format:"))
                found << line.section(':', 1).trimmed() + " " + text;
        }
        found.sort();
        return found;
    }
    QTemporaryDir dir;
    CDriverModels models;
};

// The engine's description of a symbology the printer draws (the driver's own numbering).
std::array<BYTE, 144> CodeBlock(BYTE symbology)
{
    std::array<BYTE, 144> block{};
    block[0] = symbology;
    block[2] = 1;
    return block;
}

TEST_F(ZplDriverTest, LabelsRenderAndTheirBarcodesReadBack)
{
    for (int dpi : {203, 300}) {
        SCOPED_TRACE(dpi);
        const QString out = dir.filePath(QString("out%1.zpl").arg(dpi));
        QnKrvDC dc(nullptr);
        dc.SetDriverModels(&models);
        ASSERT_TRUE(dc.Setup(u"zpl", u"Thermal", CString(u"FILE:") + CString(out)));
        ASSERT_TRUE(dc.SetDevMode(nullptr));
        // The resolution comes with the device mode.
        DEVMODEA* dm = dc.GetDevMode(CString(), 0);
        ASSERT_TRUE(dm);
        dm->dmPrintQuality = dm->dmYResolution = SHORT(dpi);
        ASSERT_TRUE(dc.ResetDC(dm));
        EXPECT_EQ(dc.GetDeviceCaps(88), dpi);
        DOCINFO info;
        info.lpszDocName = u"Labels";
        ASSERT_EQ(dc.StartDoc(&info), 1);
        const int s = dpi / 100; // dots per hundredth of an inch, roughly
        for (LONG rotation : {0, 900, 1800, 2700}) {
            ASSERT_EQ(dc.StartPage(), 1);
            LOGFONTW font{};
            font.lfHeight = 12 * s;
            font.lfEscapement = rotation;
            marlo::krv::CopyToWide(u"ZPL 0", font.lfFaceName, LF_FACESIZE);
            ASSERT_TRUE(dc.SelectFont(&font));
            const CString text = CString::Formatted(u"Rotation %d", int(rotation / 10));
            EXPECT_TRUE(dc.TextOut(20 * s, 10 * s, text.GetString(), text.GetLength()));
            EXPECT_TRUE(dc.Rectangle(RECT{5 * s, 5 * s, 380 * s, 380 * s}));
            const std::pair<BYTE, const char16_t*> codes[] = {
                {1, u"LBL-12345"}, {2, u"400638133393"}, {3, u"QR payload 42"}, {4, u"DM payload 7"}};
            const POINT at[] = {{40 * s, 60 * s}, {220 * s, 60 * s}, {40 * s, 220 * s}, {220 * s, 220 * s}};
            for (size_t i = 0; i < 4; ++i) {
                const auto block = CodeBlock(codes[i].first);
                EXPECT_TRUE(dc.SelectCode(block.data()));
                EXPECT_TRUE(dc.CodeOut(at[i].x, at[i].y, codes[i].second, -1));
            }
            ASSERT_EQ(dc.EndPage(), 1);
        }
        ASSERT_EQ(dc.EndDoc(), 1);

        QFile zpl(out);
        ASSERT_TRUE(zpl.open(QIODevice::ReadOnly));
        const QByteArray written = zpl.readAll();
        EXPECT_EQ(written.count("^XA"), 4);
        for (const char* command : {"^A0N,", "^A0R,", "^A0I,", "^A0B,", "^BCN,", "^BEB,", "^BQI,", "^BXR,", "^GB", "^PQ1^XZ"})
            EXPECT_TRUE(written.contains(command)) << command;
        const QStringList pngs = Render(out, dpi == 203 ? 8 : 12);
        ASSERT_EQ(pngs.size(), 4);
        for (const QString& png : pngs) {
            SCOPED_TRACE(png.toStdString());
            // The renderer's Data Matrix symbols do not read back, not even one written by hand
            // outside the engine: the Data Matrix is checked as written (^BX) only.
            const QStringList expected = {"Code128 LBL-12345", "EAN-13 4006381333931", "QRCode QR payload 42"};
            QStringList found = Decode(png);
            found.removeAll("DataMatrix DM payload 7");
            EXPECT_EQ(found, expected);
        }
    }
}

} // namespace
