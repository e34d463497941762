// Device mode blocks taken in from outside: the copy always has the standard fields known here,
// keeps unknown fields and private bytes, and never reads past the bytes it was given.
#include "platform/graphics/Spooler.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

std::vector<BYTE> Block(WORD size, WORD extra, size_t bytes)
{
    std::vector<BYTE> b(bytes, 0);
    DEVMODEA dm{};
    dm.dmSize = size;
    dm.dmDriverExtra = extra;
    dm.dmCopies = 4;
    std::memcpy(b.data(), &dm, std::min<size_t>(bytes, sizeof dm));
    for (size_t i = size; i < bytes; ++i)
        b[i] = BYTE(0x30 + i % 50);
    return b;
}

TEST(DevModeCopy, CopiesAreWidenedKeepPrivateBytesAndStayInTheirBytes)
{
    struct Case {
        const char* what;
        WORD size, extra;
        size_t bytes;       // what the caller really has
        WORD wantSize;      // the copy's standard part
        WORD wantExtra;     // the private bytes kept
    };
    const Case cases[] = {
        {"current layout with private bytes", 148, 20, 168, 148, 20},
        {"larger layout keeps its unknown fields", 156, 4, 160, 156, 4},
        {"older, shorter layout is widened", 68, 12, 80, 148, 12},
        {"private part longer than the bytes", 148, 60000, 200, 148, 52},
        {"standard part longer than the bytes", 4000, 10, 300, 300, 0},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> in = Block(c.size, c.extra, c.bytes);
        const std::vector<BYTE> copy = marlo::gfx::CopyDevMode(reinterpret_cast<DEVMODEA*>(in.data()), in.size());
        ASSERT_FALSE(copy.empty()) << c.what;
        const DEVMODEA* dm = reinterpret_cast<const DEVMODEA*>(copy.data());
        EXPECT_EQ(dm->dmSize, c.wantSize) << c.what;
        EXPECT_EQ(dm->dmDriverExtra, c.wantExtra) << c.what;
        EXPECT_EQ(copy.size(), DevModeBlockSize(dm)) << c.what;
        EXPECT_EQ(dm->dmCopies, c.size >= 56 ? 4 : 0) << c.what;
        const size_t from = std::min<size_t>(c.size, c.bytes);
        EXPECT_EQ(0, std::memcmp(copy.data() + dm->dmSize, in.data() + from, c.wantExtra)) << c.what;
    }
    // Not a device mode at all.
    std::vector<BYTE> tiny(20, 0);
    EXPECT_TRUE(marlo::gfx::CopyDevMode(reinterpret_cast<DEVMODEA*>(tiny.data()), tiny.size()).empty());
    EXPECT_TRUE(marlo::gfx::CopyDevMode(nullptr).empty());
    std::vector<BYTE> headerOnly(sizeof(DEVMODEA), 0);
    headerOnly[offsetof(DEVMODEA, dmSize)] = 12; // a standard part too short for its own size fields
    EXPECT_TRUE(marlo::gfx::CopyDevMode(reinterpret_cast<DEVMODEA*>(headerOnly.data()), headerOnly.size()).empty());
}

} // namespace

namespace {

// A page smaller than a dot still has one dot each way.
TEST(DevModeCopy, TinyPageHasAtLeastOneDot)
{
    DEVMODEA dm{};
    dm.dmSize = sizeof(DEVMODEA);
    dm.dmFields = DM_PAPERWIDTH | DM_PAPERLENGTH | DM_YRESOLUTION;
    dm.dmPaperSize = DMPAPER_USER;
    dm.dmPaperWidth = 9;
    dm.dmPaperLength = 1;
    dm.dmYResolution = 110;
    const auto g = marlo::gfx::GeometryOf(&dm);
    EXPECT_GE(g.widthDots, 1);
    EXPECT_GE(g.heightDots, 1);
}

} // namespace
