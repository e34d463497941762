// Fuzz target: an arbitrary 144-byte parameter block, a resolution and data text given to every
// call of the barcode encoder library. Every answer must be a symbol within bounds or a failure
// code, never a crash, a hang or an unbounded allocation.
#include "components/barcode/QnCode.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sizeof(QnCodeBlock) + 2)
        return 0;
    QnCodeBlock block;
    std::memcpy(&block, data, sizeof block);
    const uint8_t dpi = data[sizeof block];
    std::u16string text;
    for (size_t i = sizeof block + 1; i + 1 < size; i += 2)
        text.push_back(char16_t(data[i] | data[i + 1] << 8));
    // Codes outside the table are refused; keep most inputs on assigned codes.
    if (block.wSymbology & 0x8000)
        block.wSymbology = WORD(49 + block.wSymbology % 87);

    HQNCODE ctx = QnCodeOpen();
    ctx->lDpcmX = ctx->lDpcmY = LONG(dpi) * 4 - 100;   // includes 0 and negative resolutions
    if (QnCodeSelect(ctx, &block)) {
        const LONG valid = QnCodeIsValidData(ctx, text.c_str());
        const DWORD extent = QnCodeGetExtent(ctx, text.c_str());
        if (valid > 0) {
            QnCodeGeometry g;
            if (QnCodeGetGeometry(ctx, text.c_str(), &g) > 0) {
                if (int16_t(LOWORD(extent)) != g.cx || HIWORD(extent) != g.cy)
                    __builtin_trap();
                for (const RECT& r : g.bars)
                    if (r.left < 0 || r.right > g.cx || r.left >= r.right || r.top >= r.bottom)
                        __builtin_trap();
                (void)QnCodeRotateGeometry(g, 900);
            }
            if (HGLOBAL h = QnCodeRender(ctx, text.c_str(), 0, 0xFFFFFF))
                GlobalFree(h);
            if (HGLOBAL h = QnCodeGetPrinterData(ctx, text.c_str()))
                GlobalFree(h);
        }
        QnCodeFreeHumanLines(QnCodeGetHumanLines(ctx, text.c_str(), text.c_str()));
        (void)QnCodeGetCheckText(ctx, text.c_str());
        QnCodeMetrics m;
        QnCodeGetMetrics(ctx, &m);
        WCHAR face[32];
        QnCodeGetFace(ctx, 32, face);
        for (int q = 0; q < 10; ++q)
            (void)QnCodeGetFactors(ctx, q);
    }
    (void)CKMod10(text.c_str());
    QnCodeClose(ctx);
    return 0;
}
