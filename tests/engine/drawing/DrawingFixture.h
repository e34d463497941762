// What the drawing tests share: number arguments, form variables, the ink of a rendered image,
// archives in memory, a document with fakes for its printer services, and a drawing object
// that shows a variable.
#pragma once
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawObList.h"
#include "drawing/CDrawObject.h"
#include "drawing/CDrawVariable.h"
#include "platform/automation/OleAuto.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"

#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <set>
#include <vector>

namespace drawing_test {

// A number argument.
inline VARIANT I4(LONG v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

// A script's array of numbers: VT_I4 items in a VT_VARIANT array.
inline VARIANT Numbers(const std::vector<LONG>& values)
{
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(values.size()));
    for (LONG i = 0; i < LONG(values.size()); ++i) {
        VARIANT v = I4(values[size_t(i)]);
        SafeArrayPutElement(sa, &i, &v);
    }
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_ARRAY | VT_VARIANT;
    a.parray = sa;
    return a;
}

// A form variable of the document, taking 25 characters.
inline CVariableField* MakeVariable(CLabelDoc& doc, const char16_t* name)
{
    return doc.GetVariableManager()->CreateVariable(kVarTypeImport, CString(name), 25, FALSE, -1, FALSE);
}

// The bounds of the dark pixels of an image inside an area; empty when there are none.
inline QRect DarkBox(const QImage& image, const QRect& area)
{
    int l = INT_MAX, t = INT_MAX, r = -1, b = -1;
    const QRect a = area.intersected(image.rect());
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                l = std::min(l, x);
                t = std::min(t, y);
                r = std::max(r, x);
                b = std::max(b, y);
            }
    return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}

// The bytes an archive writes.
inline QByteArray Store(CLabelDoc* doc, const std::function<void(CArchive&)>& write)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar.m_pDocument = doc;
        write(ar);
        ar.Close();
    }
    QByteArray bytes(int(file.GetLength()), '\0');
    file.SeekToBegin();
    file.Read(bytes.data(), UINT(bytes.size()));
    return bytes;
}

// Reads bytes with an archive; FALSE when the reader threw.
inline bool Load(CLabelDoc* doc, const QByteArray& bytes, const std::function<void(CArchive&)>& read)
{
    QByteArray copy(bytes.constData(), bytes.size());
    CMemFile file(reinterpret_cast<BYTE*>(copy.data()), UINT(copy.size()));
    try {
        CArchive ar(&file, CArchive::load);
        ar.m_pDocument = doc;
        read(ar);
        ar.Close();
    } catch (CException&) {
        return false;
    }
    return true;
}

// Reads bytes with an archive, noting the objects freed meanwhile; then checks the archive's
// map, also when the read fails: no slot names a freed object (a later back reference to it
// must be refused, not handed freed memory). Answers how many objects were freed; `read` may
// check more in the archive.
inline size_t LoadNotingFrees(CLabelDoc* doc, const QByteArray& bytes,
                              const std::function<void(CArchive&, const CFreedObjects&)>& read)
{
    size_t count = 0;
    Load(doc, bytes, [&](CArchive& ar) {
        CFreedObjects freed;
        auto check = [&] {
            for (DWORD i = 0; i < ar.GetLoadedCount(); ++i)
                EXPECT_FALSE(freed.Contains(ar.GetLoadedObject(i))) << "slot " << i << " names a freed object";
            count = freed.Get().size();
        };
        try {
            read(ar, freed);
        } catch (...) {
            check();
            throw;
        }
        check();
    });
    return count;
}

// Little-endian byte builder for hand-made fixtures.
struct Bytes {
    QByteArray b;
    Bytes& w(unsigned v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); return *this; }
    Bytes& d(int v)
    {
        for (int i = 0; i < 4; ++i)
            b.append(char((unsigned(v) >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes& by(unsigned v) { b.append(char(v)); return *this; }
    // An archive string of ASCII characters (one-byte length).
    Bytes& s(const char* text)
    {
        b.append(char(strlen(text)));
        b.append(text);
        return *this;
    }
    // A new-class record: 0xFFFF, schema, name length, name.
    Bytes& cls(const char* name, unsigned schema = 1)
    {
        w(0xFFFF).w(schema).w(unsigned(strlen(name)));
        b.append(name);
        return *this;
    }
};

// The environment a document answers to: recorded errors, rights locked for the user.
struct TestEnvironment : IDocumentEnvironment {
    std::vector<WORD> errors;
    std::set<long> locked;
    void SetError(WORD code) override { errors.push_back(code); }
    CString GetAppPath() override { return CString(); }
    void SetStrValue(long, const CString&) override {}
    BOOL IsDefinedByUserMask(long n) override { return locked.count(n) ? TRUE : FALSE; }
};

// A drawing object that shows a variable (as barcodes and images will).
class CLinkedObject : public CDrawObject, public CDrawVariable {
public:
    explicit CLinkedObject(CLabelDoc* doc) : CDrawObject(doc, kDrawImage)
    {
        SetOwner(static_cast<CDrawObject*>(this));
        SetOwnerType(2);
    }
    BOOL HasVariable() override { return IsLinked(); }
    LONG SetValue(const CString& value, LONG mode) override
    {
        values.push_back(value);
        return mode + 1;
    }
    LONG UpdateFromVariable(LONG n, BOOL force) override { return CDrawVariable::UpdateFromVariable(n, force); }
    std::vector<CString> values;
};

} // namespace drawing_test
