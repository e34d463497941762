/*
 * Holds one typed property value and converts it between a memory form, the byte layout of a
 * property section and a VARIANT for automation. The memory form in m_value is the hub: Set and
 * ReadFromBuffer build it, and Get, GetText and WriteToBuffer read it back. m_dwType decides how
 * those bytes are read, so the type must be in place before a value is set. A value kept as raw
 * stream bytes goes round this path: it is written back as it came and is not readable through
 * Get.
 */
#include "document/CProperty.h"

#include "core/VariantArgs.h"
#include "document/CPropertySection.h"
#include "document/IDocumentProperties.h"
#include "platform/foundation/CodePage.h"

#include <QtCore/QtEndian>
#include <cstring>
#include <limits>

using namespace marlo;

namespace {

// Pads relative to from, not to the start of the buffer: with from at 4 and 11 bytes in all, 7 are
// data and one zero is added.
void PadTo4(QByteArray& out, qsizetype from)
{
    while ((out.size() - from) % 4)
        out.append('\0');
}

size_t WideLength(const char16_t* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Characters of a count-prefixed UTF-16 element, up to the first zero.
QString WideElementText(const BYTE* p)
{
    DWORD count = ReadLeDword(p);
    const BYTE* chars = p + 4;
    QString s;
    s.reserve(int(count));
    for (DWORD i = 0; i < count; ++i) {
        // Read as little-endian byte pairs, so neither the host's byte order nor the alignment of
        // p matters.
        char16_t c = qFromLittleEndian<quint16>(chars + 2 * i);
        if (!c)
            break;
        s.append(QChar(c));
    }
    return s;
}

// The memory form of one wide string: count (characters + terminating zero),
// the characters, the zero.
void AppendWideElement(QByteArray& out, const QString& text)
{
    // The count includes the zero: "ab" gives a count of 3 and takes 4 + 6 = 10 bytes.
    AppendLeDword(out, DWORD(text.size() + 1));
    for (QChar c : text) {
        char b[2];
        qToLittleEndian<quint16>(c.unicode(), b);
        out.append(b, 2);
    }
    out.append("\0\0", 2);
}

// Zero and code pages without a name fall back to CP_ACP. Encoding and decoding both come through
// here, so they agree on the page.
UINT KnownCodePage(UINT codePage)
{
    return (codePage && !CodePageName(codePage).isEmpty()) ? codePage : UINT(CP_ACP);
}

} // namespace

QString CProperty::DecodeSectionText(const QByteArray& bytes, UINT codePage)
{
    QString s;
    if (codePage == CP_UTF16LE)
        s = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    else
        s = DecodeCodePage(bytes, KnownCodePage(codePage));
    // Bytes stored with or without terminating zeros thus give the same text.
    while (!s.isEmpty() && s.back() == QChar(0))
        s.chop(1);
    return s;
}

QByteArray CProperty::EncodeSectionText(const QString& text, UINT codePage)
{
    if (codePage == CP_UTF16LE) {
        QByteArray b;
        for (QChar c : text) {
            char u[2];
            qToLittleEndian<quint16>(c.unicode(), u);
            b.append(u, 2);
        }
        return b;
    }
    return EncodeCodePage(text, KnownCodePage(codePage));
}

// Value is the default member and the only property with a working setter; the others are wired to
// SetNotSupported.
IMPLEMENT_DYNCREATE(CProperty, CCmdTarget)

BEGIN_DISPATCH_MAP(CProperty, CCmdTarget)
    DISP_PROPERTY_EX_ID(CProperty, "Parent", 1, GetParentDispatch, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CProperty, "Application", 2, GetApplication, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CProperty, "Value", 3, GetValue, SetValue, VT_VARIANT)
    DISP_PROPERTY_EX_ID(CProperty, "Type", 4, GetTypeCode, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(CProperty, "Name", 5, GetName, SetNotSupported, VT_BSTR)
    DISP_DEFVALUE(CProperty, "Value")
END_DISPATCH_MAP()

// Its section deletes a property whatever clients hold: they hold a checked face.
CProperty::CProperty()
{
    EnableAutomation();
    EnableClientFace();
}

CProperty::CProperty(DWORD dwID, const void* pValue, DWORD dwType) : m_dwPropID(dwID), m_dwType(dwType)
{
    EnableAutomation();
    EnableClientFace();
    Set(pValue);
}

CProperty::~CProperty()
{
    CutLifeline();
    FreeValue();
}

// The type and the ID stay, so a new value of the same type can be set afterwards.
void CProperty::FreeValue()
{
    m_value.clear();
    m_streamForm.clear();
    m_hasValue = false;
}

// Keeps a value as its raw section bytes, type word first, for WriteToBuffer to copy out
// unchanged. Fewer than 4 bytes hold no type word and leave the property without a value.
void CProperty::KeepStreamForm(const QByteArray& bytes)
{
    FreeValue();
    if (bytes.size() < 4)
        return;
    m_dwType = ReadLeDword(bytes.constData()) & 0xFFFF;
    m_streamForm = bytes;
    // WriteToBuffer adds no padding to kept bytes, so they are brought to a multiple of four here.
    while (m_streamForm.size() % 4)
        m_streamForm.append('\0');
}

// These types share one memory form: a character count, UTF-16 characters and a terminating zero.
bool CProperty::IsWideTextType(DWORD type)
{
    switch (type) {
    case propvt::Bstr: case propvt::Lpwstr: case propvt::Stream: case propvt::Storage:
    case propvt::StreamedObject: case propvt::StoredObject: case propvt::VersionedStream:
    case propvt::BstrBlob:
        return true;
    default:
        return false;
    }
}

// Lpwstr is left out because it stays UTF-16 in the section as well; the other wide types are
// converted to the section's code page there.
bool CProperty::IsAnsiStreamType(DWORD type) { return IsWideTextType(type) && type != propvt::Lpwstr; }

// Types whose 4-byte prefix counts the bytes behind it, not itself.
bool CProperty::IsByteCountedType(DWORD type)
{
    return type == propvt::Lpstr || type == propvt::Blob || type == propvt::BlobObject ||
           type == propvt::CF || type == propvt::Type75;
}

// 0 means a type without data bytes and -1 a type without a fixed size, so callers have to tell
// the two apart.
int CProperty::FixedSize(DWORD type)
{
    switch (type) {
    case propvt::Empty: case propvt::Variant: return 0;
    case propvt::I2: case propvt::Bool: return 2;
    case propvt::I4: case propvt::R4: return 4;
    case propvt::R8: case propvt::CY: case propvt::Date: case propvt::I8: case propvt::Filetime: return 8;
    case propvt::Clsid: return 16;
    default: return -1;
    }
}

// Gives the size of one element with its count prefix, or -1 when the type is unknown or the
// element does not fit into avail. A wide text with count 3 takes 10 bytes.
qsizetype CProperty::MemoryElementSize(DWORD type, const BYTE* p, size_t avail)
{
    int fixed = FixedSize(type);
    if (fixed >= 0)
        return size_t(fixed) <= avail ? fixed : -1;
    if (avail < 4)
        return -1;
    // 64 bits wide, so that 4 + 2 * count cannot wrap for a large count.
    uint64_t count = ReadLeDword(p);
    uint64_t size;
    if (IsWideTextType(type))
        size = 4 + 2 * count;
    else if (IsByteCountedType(type))
        size = 4 + count;
    else
        return -1;
    return size <= avail ? qsizetype(size) : -1;
}

BOOL CProperty::Set(DWORD dwID, const void* pValue, DWORD dwType)
{
    m_dwPropID = dwID;
    m_dwType = dwType;
    return Set(pValue);
}

BOOL CProperty::Set(const void* pValue)
{
    // The old value goes first, even if the new one is then refused. pValue must therefore not
    // point into this property's own data, such as a pointer from Get.
    FreeValue();
    if (!pValue || m_dwType == propvt::Empty)
        return TRUE;
    const BYTE* p = static_cast<const BYTE*>(pValue);
    QByteArray block;
    if (m_dwType & propvt::Vector) {
        // The caller's elements are already in memory form, behind their count.
        DWORD base = m_dwType & ~propvt::Vector;
        if (FixedSize(base) == 0)
            return FALSE; // elements without a size cannot be walked
        DWORD count = ReadLeDword(p);
        size_t total = 4;
        for (DWORD i = 0; i < count; ++i) {
            // The caller passes no size, so the limit is practically open and the counts inside
            // the elements must be right. Two I2 elements give a total of 4 + 2 + 2 = 8.
            qsizetype n = MemoryElementSize(base, p + total, std::numeric_limits<size_t>::max() / 2);
            if (n < 0)
                return FALSE;
            total += size_t(n);
        }
        block = QByteArray(reinterpret_cast<const char*>(p), qsizetype(total));
    } else if (IsWideTextType(m_dwType)) {
        const char16_t* s = static_cast<const char16_t*>(pValue);
        AppendWideElement(block, QString::fromUtf16(s, qsizetype(WideLength(s))));
    } else if (m_dwType == propvt::Lpstr) {
        const char* s = static_cast<const char*>(pValue);
        size_t n = strlen(s);
        // As with wide text, the count includes the zero: "abc" is stored with count 4 in 8 bytes.
        AppendLeDword(block, DWORD(n + 1));
        block.append(s, qsizetype(n));
        block.append('\0');
    } else if (IsByteCountedType(m_dwType)) {
        // The caller's data must already begin with its byte count, unlike text, which is passed
        // bare.
        block = QByteArray(reinterpret_cast<const char*>(p), qsizetype(4 + ReadLeDword(p)));
    } else {
        int fixed = FixedSize(m_dwType);
        if (fixed < 0)
            return FALSE;
        block = QByteArray(reinterpret_cast<const char*>(p), fixed);
    }
    m_value = block;
    // Two zeros behind the block that are not part of the value; GetMemoryForm and WriteToBuffer
    // take them off again.
    m_value.append("\0\0", 2);
    m_hasValue = true;
    return TRUE;
}

// Returns a pointer into m_value, valid only until the value is next set or freed. Vectors yield
// null here; their bytes come from GetMemoryForm.
LPVOID CProperty::Get(DWORD* pcb)
{
    if (!m_hasValue) {
        if (pcb)
            *pcb = 0;
        return nullptr;
    }
    BYTE* p = reinterpret_cast<BYTE*>(m_value.data());
    if (IsWideTextType(m_dwType)) {
        // A size in bytes with the terminating zero: 6 for "ab".
        if (pcb)
            *pcb = 2 * ReadLeDword(p);
        return p + 4;
    }
    if (m_dwType == propvt::Lpstr || m_dwType == propvt::CF) {
        if (pcb)
            *pcb = ReadLeDword(p);
        return p + 4;
    }
    if (IsByteCountedType(m_dwType)) {
        if (pcb)
            *pcb = ReadLeDword(p);
        // The count stays in front, which is the layout Set expects for these types, while pcb
        // gives only the bytes behind it.
        return p;
    }
    int fixed = FixedSize(m_dwType);
    if (fixed < 0)
        return nullptr;
    if (pcb)
        *pcb = DWORD(fixed);
    return p;
}

QByteArray CProperty::GetMemoryForm() const
{
    return m_hasValue ? m_value.left(m_value.size() - 2) : QByteArray();
}

CString CProperty::GetText() const
{
    if (!m_hasValue)
        return CString();
    const BYTE* p = reinterpret_cast<const BYTE*>(m_value.constData());
    if (IsWideTextType(m_dwType))
        return CString(WideElementText(p));
    if (m_dwType == propvt::Lpstr) {
        DWORD count = ReadLeDword(p);
        const char* s = reinterpret_cast<const char*>(p + 4);
        // Stops at the first zero or at the count, whichever comes first, so text without a zero
        // is not read past its end.
        return CString(DecodeCodePage(s, strnlen(s, count)));
    }
    return CString();
}

// Only text types take a text; for others the answer is FALSE and the value stays as it was.
BOOL CProperty::SetText(const CString& text)
{
    if (IsWideTextType(m_dwType)) {
        std::u16string s = text.ToU16();
        return Set(s.c_str());
    }
    if (m_dwType == propvt::Lpstr) {
        QByteArray b = EncodeCodePage(text.qstr());
        return Set(b.constData());
    }
    return FALSE;
}

BOOL CProperty::WriteToBuffer(QByteArray& out, UINT codePage) const
{
    if (IsKeptAsStreamForm()) {
        out.append(m_streamForm);
        return TRUE;
    }
    if (!m_hasValue)
        return FALSE;
    const bool vector = (m_dwType & propvt::Vector) != 0;
    const DWORD base = m_dwType & ~propvt::Vector;
    const BYTE* p = reinterpret_cast<const BYTE*>(m_value.constData());
    const size_t avail = size_t(m_value.size() - 2);
    // Built apart and appended to out only at the end, so a value that fails halfway leaves out
    // untouched.
    QByteArray w;
    AppendLeDword(w, m_dwType);
    const qsizetype dataStart = w.size();
    size_t off = 0;
    DWORD count = 1;
    if (vector) {
        if (avail < 4 || FixedSize(base) == 0)
            return FALSE;
        count = ReadLeDword(p);
        AppendLeDword(w, count);
        off = 4;
    }
    for (DWORD i = 0; i < count; ++i) {
        qsizetype n = MemoryElementSize(base, p + off, avail - off);
        if (n < 0)
            return FALSE;
        if (IsAnsiStreamType(base)) {
            // Text types travel as code-page bytes without a terminating zero.
            QByteArray b = EncodeSectionText(WideElementText(p + off), codePage);
            AppendLeDword(w, DWORD(b.size()));
            w.append(b);
        } else {
            // For the remaining types the section layout equals the memory form, count prefix
            // included.
            w.append(reinterpret_cast<const char*>(p + off), n);
        }
        off += size_t(n);
    }
    // Elements of a vector follow each other unpadded; only the end of the value is filled up. A
    // Bstr "ab" in a single-byte code page takes 4 + 4 + 2 bytes and 2 zeros, 12 in all.
    PadTo4(w, dataStart);
    out.append(w);
    return TRUE;
}

BOOL CProperty::ReadFromBuffer(const QByteArray& data, qsizetype pos, qsizetype end, UINT codePage,
                               qsizetype* pNext)
{
    FreeValue();
    end = std::min(end, data.size());
    const BYTE* d = reinterpret_cast<const BYTE*>(data.constData());
    // Compares with the bytes left instead of adding to pos, and in 64 bits, so a huge count read
    // from the data cannot wrap the test.
    auto have = [&](uint64_t n) { return pos >= 0 && pos <= end && uint64_t(end - pos) >= n; };
    if (!have(4))
        return FALSE;
    m_dwType = ReadLeDword(d + pos) & 0xFFFF; // the high half is padding
    pos += 4;
    const bool vector = (m_dwType & propvt::Vector) != 0;
    const DWORD base = m_dwType & ~propvt::Vector;
    const int fixed = FixedSize(base);
    if (fixed < 0 && !IsWideTextType(base) && !IsByteCountedType(base))
        return FALSE;
    if (vector && fixed == 0)
        return FALSE; // vectors of variants cannot be measured here
    // A VT_EMPTY value reads as a value without data (not as no value), so the
    // property is written back as its type word instead of being dropped.
    DWORD count = 1;
    QByteArray block;
    if (vector) {
        if (!have(4))
            return FALSE;
        count = ReadLeDword(d + pos);
        pos += 4;
        // Every element takes at least its fixed size or its 4-byte count.
        const uint64_t minSize = fixed > 0 ? uint64_t(fixed) : 4;
        // Refuses an impossible count before the loop starts: 1000 I4 elements need 4000 bytes to
        // be left.
        if (uint64_t(count) * minSize > uint64_t(end - pos))
            return FALSE;
        AppendLeDword(block, count);
    }
    for (DWORD i = 0; i < count; ++i) {
        if (fixed >= 0) {
            if (!have(uint64_t(fixed)))
                return FALSE;
            block.append(data.constData() + pos, fixed);
            pos += fixed;
            continue;
        }
        if (!have(4))
            return FALSE;
        const uint64_t n = ReadLeDword(d + pos);
        pos += 4;
        if (base == propvt::Lpwstr) {
            // Lpwstr counts characters, hence two bytes each; the code-page types below count
            // bytes.
            if (!have(2 * n))
                return FALSE;
            QString s = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData() + pos), qsizetype(n));
            pos += qsizetype(2 * n);
            int z = s.indexOf(QChar(0));
            // Text ends at its first zero and gets a new one: "a", "b", zero with count 3 comes
            // out as "ab" with count 3 again.
            AppendWideElement(block, z >= 0 ? s.left(z) : s);
        } else if (IsAnsiStreamType(base)) {
            if (!have(n))
                return FALSE;
            QByteArray bytes = data.mid(pos, qsizetype(n));
            pos += qsizetype(n);
            AppendWideElement(block, DecodeSectionText(bytes, codePage));
        } else {
            if (!have(n))
                return FALSE;
            AppendLeDword(block, DWORD(n));
            block.append(data.constData() + pos, qsizetype(n));
            pos += qsizetype(n);
        }
    }
    // Reached only when every element was read, so a failed read leaves the property without a
    // value.
    m_value = block;
    m_value.append("\0\0", 2);
    m_hasValue = true;
    // Rounds up to a multiple of four: 10 becomes 12, and 12 stays. This counts from the start of
    // data, so it matches the writer's padding when the value began at a multiple of four.
    if (pNext)
        *pNext = pos + (4 - (pos % 4)) % 4; // the padding belongs to the value
    return TRUE;
}

BOOL CProperty::WriteToStream(IStream* pStream) const
{
    QByteArray b;
    // The buffer is complete before the stream is touched, so a value that cannot be laid out
    // writes nothing.
    return WriteToBuffer(b) && WriteWholeBuffer(pStream, b);
}

BOOL CProperty::ReadFromStream(IStream* pStream)
{
    FreeValue();
    return ReadFromRestOfStream(pStream, [&](const QByteArray& data, qsizetype& used) {
        // The end position, padding included, goes back through used, as other data may follow the
        // value in the stream.
        return ReadFromBuffer(data, 0, data.size(), CP_ACP, &used);
    });
}

// ---------------------------------------------------------------- automation

LPDISPATCH CProperty::GetParentDispatch() { return m_pParent ? m_pParent->GetIDispatch(TRUE) : nullptr; }

LPDISPATCH CProperty::GetApplication() { return nullptr; }

// Currency shares its code with the integers, and Filetime with Date; text and everything else,
// vectors included, gives 4.
long CProperty::GetTypeCode()
{
    switch (m_dwType) {
    case propvt::I2: case propvt::I4: case propvt::CY: return 1;
    case propvt::R4: case propvt::R8: return 5;
    case propvt::Date: case propvt::Filetime: return 2;
    case propvt::Bool: return 3;
    default: return 4;
    }
}

CString CProperty::GetName() { return IDocumentProperties::BuiltInName(m_dwPropID); }

VARIANT CProperty::GetValue()
{
    VARIANT v;
    VariantInit(&v);
    DWORD cb = 0;
    const void* p = Get(&cb);
    switch (m_dwType) {
    case propvt::Empty:
        break;
    case propvt::I2: case propvt::I4: case propvt::R4: case propvt::R8: case propvt::CY: case propvt::Date:
    case propvt::Bool: case propvt::Filetime:
        // the data of Get in a VARIANT of the property's own type
        v.vt = VARTYPE(m_dwType);
        // The union's members share one address, so llVal serves a 2-byte I2 as well as an 8-byte
        // Date; the minimum keeps the copy inside it.
        if (p)
            memcpy(&v.llVal, p, std::min<size_t>(cb, sizeof(v.llVal)));
        break;
    case propvt::Bstr: case propvt::Lpwstr: case propvt::Lpstr: {
        const std::u16string s = GetText().ToU16();
        v.vt = VT_BSTR;
        // A fresh copy that belongs to the caller, who frees it by clearing the VARIANT.
        v.bstrVal = SysAllocString(s.c_str());
        break;
    }
    default:
        v.vt = VT_ERROR;
        v.scode = 2004;
        break;
    }
    return v;
}

// Expects v to hold the property's own type, since the union is read by m_dwType. Set copies the
// data, so v stays the caller's to clear.
void CProperty::StoreOwnType(const VARIANT& v)
{
    switch (m_dwType) {
    case propvt::Bstr: {
        const char16_t* s = v.bstrVal ? v.bstrVal : u"";
        Set(s);
        break;
    }
    case propvt::Empty:
        FreeValue();
        break;
    default:
        if (FixedSize(m_dwType) > 0)
            Set(&v.llVal); // the union's bytes start with the value of every fixed type
        break;
    }
}

void CProperty::SetValue(const VARIANT& value)
{
    if (value.vt == m_dwType) {
        StoreOwnType(value);
        return;
    }
    // Strings are not converted to numbers or dates: sent to an I4 property, a string leaves the
    // value unchanged.
    if (value.vt == VT_BSTR) {
        const CString text(value.bstrVal ? value.bstrVal : u"");
        if (m_dwType == propvt::Lpwstr || m_dwType == propvt::Lpstr)
            SetText(text);
        return;
    }
    // A VARTYPE has 16 bits; a larger type would be cut down to a different one in the cast below.
    if (m_dwType > 0xFFFF)
        return;
    VARIANT converted;
    VariantInit(&converted);
    if (VariantToString(VARTYPE(m_dwType), const_cast<VARIANT*>(&value), &converted) && converted.vt == m_dwType)
        StoreOwnType(converted);
    // Clears the result on success and failure alike; StoreOwnType has copied what it needs by
    // then.
    VariantClear(&converted);
}
