// Packed DIBs read from outside: every header field is bounded by the block that holds it.
#include "platform/graphics/CBitmapImage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

void Put32(std::vector<BYTE>& b, size_t o, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        b[o + i] = BYTE(v >> (8 * i));
}
void Put16(std::vector<BYTE>& b, size_t o, WORD v)
{
    b[o] = BYTE(v);
    b[o + 1] = BYTE(v >> 8);
}

// A BITMAPINFOHEADER of the given size and depth, its colour table and `pixelBytes` bytes of bits.
std::vector<BYTE> Dib(LONG width, LONG height, WORD bits, DWORD colours, size_t pixelBytes, DWORD compression = 0)
{
    const size_t table = (colours ? colours : (bits <= 8 ? (1u << bits) : 0)) * 4;
    std::vector<BYTE> b(40 + table + pixelBytes, 0);
    Put32(b, 0, 40);
    Put32(b, 4, DWORD(width));
    Put32(b, 8, DWORD(height));
    Put16(b, 12, 1);
    Put16(b, 14, bits);
    Put32(b, 16, compression);
    Put32(b, 32, colours);
    if (bits == 1 && table >= 8) { // black, white
        Put32(b, 40, 0);
        Put32(b, 44, 0x00FFFFFF);
    }
    return b;
}

size_t Stride(LONG width, WORD bits) { return ((size_t(width) * bits + 31) / 32) * 4; }

TEST(PackedDib, CompleteDibsLoadTopDownAndBottomUp)
{
    // 2 x 2 at 24 bits: bottom-up, so the first row in the block is the bottom row.
    std::vector<BYTE> dib = Dib(2, 2, 24, 0, 2 * Stride(2, 24));
    dib[40] = dib[41] = dib[42] = 0xFF; // bottom left white, the rest black
    CBitmapImage img;
    ASSERT_TRUE(img.LoadPackedDib(dib.data(), dib.size()));
    EXPECT_EQ(img.GetWidth(), 2);
    EXPECT_EQ(img.GetPixel(0, 1) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(img.GetPixel(0, 0) & 0xFFFFFF, 0u);
    Put32(dib, 8, DWORD(-2)); // top-down: the same bytes are now the top row
    ASSERT_TRUE(img.LoadPackedDib(dib.data(), dib.size()));
    EXPECT_EQ(img.GetPixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
}

// A header promising more than the block holds is refused: the pixels would be made up.
TEST(PackedDib, TruncatedOrLyingHeadersAreRefused)
{
    struct Case {
        const char* what;
        std::vector<BYTE> dib;
    };
    std::vector<Case> cases = {
        {"24-bit rows cut short", Dib(100, 100, 24, 0, 10)},
        {"1-bit rows cut short", Dib(64, 64, 1, 2, Stride(64, 1) * 63)},
        {"colour table cut short", [] { auto d = Dib(4, 4, 8, 0, 0); d.resize(40 + 100); return d; }()},
        {"huge side in a tiny block", Dib(30000, 30000, 32, 0, 16)},
        {"huge top-down side in a tiny block", Dib(30000, -30000, 24, 0, 16)},
        {"bit depth zero", Dib(4, 4, 0, 0, 64)},
        {"bit depth 64", Dib(4, 4, 64, 0, 256)},
        {"bit depth 7", Dib(4, 4, 7, 0, 64)},
        {"header size beyond the block", [] { auto d = Dib(4, 4, 24, 0, 64); Put32(d, 0, 0x7FFFFFFF); return d; }()},
        {"bit fields cut short", Dib(4, 4, 32, 0, 0, 3)},
    };
    for (const Case& c : cases) {
        CBitmapImage img;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(img.LoadPackedDib(c.dib.data(), c.dib.size())) << c.what;
        EXPECT_TRUE(img.IsNull()) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.what; // a hang guard
    }
}

TEST(PackedDib, ZeroAndOversizedBitmapsAreRefused)
{
    CBitmapImage img;
    EXPECT_FALSE(img.Create(0, 10));
    EXPECT_FALSE(img.Create(10, -1));
    EXPECT_FALSE(img.Create(40000, 1));
    EXPECT_TRUE(img.IsNull());
    EXPECT_EQ(img.GetPixel(5, 5), 0u);
    img.SetPixel(5, 5, 0xFF000000); // outside a null image: ignored
    EXPECT_TRUE(img.IsNull());
}

} // namespace
