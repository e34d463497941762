// Fuzz target: the bytes are an IPP message as a print server would send it; libcups reads it
// and the engine takes a queue's description from its attributes. Neither may crash, read
// outside what was given or keep a size, margin or copy count outside its bounds.
#include "platform/graphics/CupsConnection.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t done = 0;
};

ssize_t ReadSource(void* context, ipp_uchar_t* buffer, size_t bytes)
{
    auto* s = static_cast<Source*>(context);
    const size_t n = std::min(bytes, s->size - s->done);
    std::memcpy(buffer, s->data + s->done, n);
    s->done += n;
    return ssize_t(n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Source source{data, size};
    ipp_t* response = ippNew();
    if (ippReadIO(&source, &ReadSource, 1, nullptr, response) == IPP_STATE_DATA) {
        const marlo::gfx::CupsQueueInfo info = marlo::gfx::QueueInfoFromAttributes(response);
        for (const marlo::gfx::CupsMedia& m : info.media)
            if (m.width <= 0 || m.length <= 0 || m.left < 0 || m.top < 0 || m.right < 0 || m.bottom < 0)
                std::abort();
        if (info.copiesMax < 1 || info.defaultMedia >= int(info.media.size()) ||
            info.defaultResolution >= int(info.resolutions.size()))
            std::abort();
        (void)info.RefusalText("queue");
    }
    ippDelete(response);
    return 0;
}
