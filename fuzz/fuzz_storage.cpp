// Fuzz target: any bytes opened as a compound file. Every element is listed and read, and the
// tree is changed and saved again, which must never crash, hang or allocate without bound.
#include "platform/storage/Storage.h"

#include <cstdint>
#include <vector>

namespace {

// Works depth first: a sub-storage is walked and changed in full before its parent moves to the
// next element. "Added" is created only after the enumerator is released, so the listing is
// finished before the storage gains an element.
void walk(IStorage* stg, int depth)
{
    IEnumSTATSTG* e = nullptr;
    if (FAILED(stg->EnumElements(0, nullptr, 0, &e)))
        return;
    STATSTG st;
    std::vector<uint8_t> buf(4096);
    while (e->Next(1, &st, nullptr) == S_OK) {
        if (st.type == STGTY_STORAGE) {
            // Every other level transacted, committed or dropped.
            IStorage* sub = nullptr;
            // The root is depth 0, so its children open in direct mode, their children (opened at
            // depth 1) transacted, and so on alternately.
            const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | (depth % 2 ? STGM_TRANSACTED : 0);
            if (SUCCEEDED(stg->OpenStorage(st.pwcsName, nullptr, mode, nullptr, 0, &sub))) {
                walk(sub, depth + 1);
                // For a transacted sub-storage, releasing without this commit drops its changes; a
                // commit passes them only to the parent, not to the file.
                if (st.cbSize % 2 == 0 && st.pwcsName.GetLength() % 2)
                    sub->Commit(STGC_DEFAULT);
                sub->Release();
            }
        } else {
            IStream* s = nullptr;
            if (SUCCEEDED(stg->OpenStream(st.pwcsName, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &s))) {
                ULONG n = 0;
                while (SUCCEEDED(s->Read(buf.data(), ULONG(buf.size()), &n)) && n > 0) {
                }
                // Offset 1 overwrites the second byte of a longer stream and makes an empty one
                // grow.
                s->Seek(1, STREAM_SEEK_SET, nullptr);
                s->Write("x", 1, nullptr);
                s->Release();
            }
        }
    }
    e->Release();
    IStream* added = nullptr;
    if (SUCCEEDED(stg->CreateStream(u"Added", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &added))) {
        // The buffer holds 4096 bytes, zeros or leftovers of the last stream read here, so 100 are
        // there even if no stream was read.
        added->Write(buf.data(), 100, nullptr);
        added->Release();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ILockBytes* lb = nullptr;
    if (FAILED(CreateILockBytesOnMemory(data, size, &lb)))
        return 0;
    IStorage* root = nullptr;
    if (SUCCEEDED(StgOpenStorageOnILockBytes(lb, nullptr, STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                             nullptr, 0, &root))) {
        walk(root, 0);
        // A refused commit is an accepted outcome; only a successful one promises a file that
        // opens again.
        if (SUCCEEDED(root->Commit(STGC_DEFAULT))) {
            // What we saved opens again.
            IStorage* again = nullptr;
            if (FAILED(StgOpenStorageOnILockBytes(lb, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &again)))
                __builtin_trap();
            again->Release();
        }
        root->Revert();
        root->Release();
    }
    lb->Release();
    return 0;
}
