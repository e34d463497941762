// Fuzz target: the first byte chooses the reader. 0: the rest is a packed DIB; 1: the rest is a
// device mode block of exactly that length, copied, merged into a printer's mode and turned into
// page geometry. Neither may crash, read outside the bytes given or allocate without bound, and a
// copied device mode keeps the private bytes it carried.
#include "platform/graphics/CBitmapImage.h"
#include "platform/graphics/GdiTypes.h"
#include "platform/graphics/Spooler.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
void EnsureApp()
{
    static int argc = 1;
    static char arg0[] = "fuzz_graphics";
    static char* argv[] = {arg0, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureApp();
    const BYTE* body = data + 1;
    const size_t n = size - 1;
    if (data[0] % 2 == 0) {
        // The block in its own allocation, so that a read past it is seen.
        std::vector<BYTE> dib(body, body + n);
        CBitmapImage image;
        if (image.LoadPackedDib(dib.data(), dib.size()))
            (void)image.GetPixel(0, 0);
        return 0;
    }
    std::vector<BYTE> block(body, body + n);
    const std::vector<BYTE> copy =
        marlo::gfx::CopyDevMode(reinterpret_cast<const DEVMODEA*>(block.data()), block.size());
    if (copy.empty())
        return 0;
    const DEVMODEA* dm = reinterpret_cast<const DEVMODEA*>(copy.data());
    if (copy.size() != DevModeBlockSize(dm) || dm->dmSize < sizeof(DEVMODEA))
        std::abort();
    const auto g = marlo::gfx::GeometryOf(dm);
    if (g.widthDots <= 0 || g.heightDots <= 0)
        std::abort();
    HANDLE h = marlo::gfx::OpenPrinter(marlo::gfx::kPdfPrinterName);
    std::vector<BYTE> merged = copy;
    DEVMODEA* m = reinterpret_cast<DEVMODEA*>(merged.data());
    marlo::gfx::DocumentProperties(h, m, m, DM_IN_BUFFER | DM_OUT_BUFFER);
    if (DevModeBlockSize(m) != merged.size() ||
        std::memcmp(merged.data() + m->dmSize, copy.data() + dm->dmSize, dm->dmDriverExtra) != 0)
        std::abort();
    marlo::gfx::ClosePrinter(h);
    return 0;
}
