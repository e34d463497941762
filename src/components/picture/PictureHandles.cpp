/*
 * Keeps one table for the whole process that maps integer handles to byte blocks, images or
 * painter pointers. The Put calls add an entry, the Get calls copy it out if its type matches, and
 * Free removes it. Each access holds the table's mutex.
 */
#include "components/picture/PictureHandles.h"

#include <QtGui/QPainter>

#include <mutex>
#include <unordered_map>
#include <variant>

namespace marlo::pic {

namespace {

using Entry = std::variant<QByteArray, QImage, QPainter*>;

struct Table {
    std::mutex lock;
    std::unordered_map<LONG, Entry> entries;
    uint32_t next = 0x10000;

    LONG Put(Entry e)
    {
        std::lock_guard g(lock);
        LONG h;
        do {
            // The mask keeps the handle positive when the counter passes 0x7FFFFFFF; the loop then
            // steps over 0 and handles still in the table.
            h = LONG(next++ & 0x7FFFFFFF);
        } while (h == 0 || entries.count(h));
        entries.emplace(h, std::move(e));
        return h;
    }
};

Table& TheTable()
{
    static Table t;
    return t;
}

template <class T> bool Get(LONG handle, T* out)
{
    Table& t = TheTable();
    std::lock_guard g(t.lock);
    auto it = t.entries.find(handle);
    // The type asked for must be the type stored, so a bitmap handle given to GetBytes fails and
    // leaves out as it was.
    if (it == t.entries.end() || !std::holds_alternative<T>(it->second)) return false;
    *out = std::get<T>(it->second);
    return true;
}

} // namespace

LONG PictureHandles::PutBytes(QByteArray bytes) { return TheTable().Put(std::move(bytes)); }
LONG PictureHandles::PutBitmap(QImage image) { return TheTable().Put(std::move(image)); }
LONG PictureHandles::PutPainter(QPainter* painter) { return TheTable().Put(painter); }
bool PictureHandles::GetBytes(LONG handle, QByteArray* out) { return Get(handle, out); }
bool PictureHandles::GetBitmap(LONG handle, QImage* out) { return Get(handle, out); }

QPainter* PictureHandles::GetPainter(LONG handle)
{
    QPainter* p = nullptr;
    return Get(handle, &p) ? p : nullptr;
}

void PictureHandles::Free(LONG handle)
{
    Table& t = TheTable();
    std::lock_guard g(t.lock);
    // For a painter this drops only the pointer.
    t.entries.erase(handle);
}

size_t PictureHandles::Count()
{
    Table& t = TheTable();
    std::lock_guard g(t.lock);
    return t.entries.size();
}

} // namespace marlo::pic
