// A barcode is checked with its description's sizes and drawn with its sizes in dots: libzint
// encodes its data once for both, and what is drawn is what a fresh encoder draws.
#include "BarcodeFixture.h"

#include <zint.h>

#include <dlfcn.h>

#include <cstring>

namespace {

int g_encodes = 0;

} // namespace

// Every symbol libzint makes for the encoder goes through here and is counted.
extern "C" int ZBarcode_Encode(struct zint_symbol* symbol, const unsigned char* source, int length)
{
    using Encode = int (*)(struct zint_symbol*, const unsigned char*, int);
    static const auto real = reinterpret_cast<Encode>(dlsym(RTLD_NEXT, "ZBarcode_Encode"));
    ++g_encodes;
    return real(symbol, source, length);
}

namespace {

using namespace bctest;

// The bytes of a rendered symbol (empty for none).
std::string Rendered(HQNCODE ctx, const QnCodeBlock& block, const char16_t* data)
{
    QnCodeSelect(ctx, &block);
    HGLOBAL h = QnCodeRender(ctx, data, 0, 0xFFFFFF);
    if (!h)
        return std::string();
    std::string bytes(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
    GlobalUnlock(h);
    GlobalFree(h);
    return bytes;
}

TEST(EncodeOnce, ABarcodeCheckedAtItsSizesAndDrawnInDotsIsEncodedOnce)
{
    const std::u16string tooLong(3000, u'a');
    struct Case {
        int code;
        const char16_t* data;
        LONG valid;
    } const cases[] = {
        {60, u"MRL-00042", 1},                        // Code 128
        {123, u"https://example.com/p/MRL-00042", 1}, // QR Code
        {123, tooLong.c_str(), QNCODE_E_LENGTH},      // refused by libzint
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The description's sizes (hundredths of a millimetre), then the same symbol in dots.
        const QnCodeBlock described = makeBlock(c.code, 25, 1000);
        const QnCodeBlock inDots = makeBlock(c.code, 3, 118);
        HQNCODE ctx = QnCodeOpen();
        g_encodes = 0;
        ASSERT_TRUE(QnCodeSelect(ctx, &described));
        EXPECT_EQ(QnCodeIsValidData(ctx, c.data), c.valid);
        const std::string drawn = Rendered(ctx, inDots, c.data);
        EXPECT_EQ(g_encodes, 1);
        HQNCODE fresh = QnCodeOpen();
        EXPECT_EQ(drawn, Rendered(fresh, inDots, c.data));
        EXPECT_EQ(drawn.empty(), c.valid <= 0);
        QnCodeClose(fresh);
        QnCodeClose(ctx);
    }
}

} // namespace
