/*
 * Hands out malloc blocks with a private header in front. The handle is the header's address and
 * the data starts right after it; lock, unlock, free and size requests pass through block(), which
 * checks the magic word.
 */
#include "platform/system/GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Every block starts with this header; the magic word lets a stale or foreign handle be refused.
struct GlobalBlock {
    uint64_t magic;
    size_t size;
    int locks;
    int pad;
};
constexpr uint64_t kMagic = 0x6C61626F6C47514EULL;
constexpr uint64_t kFreed = 0x6465657246474D45ULL;

GlobalBlock* block(HGLOBAL h)
{
    auto* b = static_cast<GlobalBlock*>(h);
    return b && b->magic == kMagic ? b : nullptr;
}

} // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t size)
{
    // The cap of 2^40 bytes keeps the sum of header and size from wrapping round.
    if (size > (size_t(1) << 40))
        return nullptr;
    void* p = std::malloc(sizeof(GlobalBlock) + size);
    if (!p)
        return nullptr;
    auto* b = static_cast<GlobalBlock*>(p);
    b->magic = kMagic;
    b->size = size;
    b->locks = 0;
    b->pad = 0;
    if (flags & GMEM_ZEROINIT)
        std::memset(b + 1, 0, size);
    return b;
}

LPVOID GlobalLock(HGLOBAL h)
{
    GlobalBlock* b = block(h);
    if (!b)
        return nullptr;
    ++b->locks;
    return b + 1;
}

BOOL GlobalUnlock(HGLOBAL h)
{
    GlobalBlock* b = block(h);
    if (!b || b->locks == 0)
        return FALSE;
    // After two locks the first unlock gives TRUE, the second FALSE.
    return --b->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL h)
{
    GlobalBlock* b = block(h);
    if (!b)
        return h;
    b->magic = kFreed;
    std::free(b);
    return nullptr;
}

size_t GlobalSize(HGLOBAL h)
{
    GlobalBlock* b = block(h);
    return b ? b->size : 0;
}
