/*
 * Keeps a label document's summary information in two property sets, each with one section that
 * the raw pointers m_pSummary and m_pDocSummary refer to. The constructor seeds both sections with
 * default values, so a new document already has its built-in properties. ReadFromStorage then
 * replaces set and section pointer together, and can leave a section pointer NULL, which is why
 * the accessors test it. Editing time needs StartEditTime before AccumulateEditTime. Automation
 * clients reach the built-in properties through Item, by index or by name.
 */
#include "document/IDocumentProperties.h"

#include "core/VariantArgs.h"
#include "document/COLEPropertiesEnum.h"
#include "platform/foundation/CodePage.h"

#include <QtCore/QDateTime>
#include <QtCore/QtEndian>

using namespace marlo;

const GUID IDocumentProperties::FMTID_SummaryInformation{
    0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};
const GUID IDocumentProperties::FMTID_DocSummaryInformation{
    0xD5CDD502, 0x2E9C, 0x101B, {0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}};
const char16_t IDocumentProperties::kSummaryStreamName[] = u"\x0005SummaryInformation";
// The literal is split because "D" is a hex digit: written in one piece, the escape would read
// \x0005D and give "]" instead of the control character 5. "S" in the name above is no hex digit,
// so that one needs no split.
const char16_t IDocumentProperties::kDocSummaryStreamName[] = u"\x0005" "DocumentSummaryInformation";

const IDocumentProperties::BuiltIn IDocumentProperties::kBuiltIns[8] = {
    {u"Manager", 0x2002, true}, {u"Company", 0x2001, true}, {u"Category", 0x2003, true},
    {u"Title", 2, false},       {u"Subject", 3, false},     {u"Author", 4, false},
    {u"Keywords", 5, false},    {u"Comments", 6, false},
};

namespace {

// Releases the stream on every way out of a loop pass, including the early returns.
class StreamHolder {
public:
    IStream* p = nullptr;
    ~StreamHolder()
    {
        if (p)
            p->Release();
    }
};

} // namespace

CString IDocumentProperties::BuiltInName(DWORD id)
{
    for (const BuiltIn& b : kBuiltIns)
        if (b.id == id)
            return CString(b.name);
    return CString();
}

ULONGLONG IDocumentProperties::Now()
{
    constexpr ULONGLONG kEpochDelta = 11644473600000ull; // ms from 1601 to 1970
    // Milliseconds times 10000 gives units of 100 ns; the Unix epoch itself becomes
    // 116444736000000000.
    return (ULONGLONG(QDateTime::currentMSecsSinceEpoch()) + kEpochDelta) * 10000ull;
}

namespace {
void (*g_pfnPropertiesSetError)(WORD) = nullptr;
} // namespace

BEGIN_DISPATCH_MAP(IDocumentProperties, CCmdTarget)
    DISP_PROPERTY_EX_ID(IDocumentProperties, "Count", 1, GetCount, SetNotSupported, VT_I2)
    DISP_PROPERTY_EX_ID(IDocumentProperties, "Application", 2, GetApplication, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(IDocumentProperties, "Parent", 3, GetParent, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(IDocumentProperties, "Item", 4, Item, VT_DISPATCH, VTS_VARIANT, "positionOrName")
    DISP_PROPERTY_EX_ID(IDocumentProperties, "_NewEnum", -4, GetNewEnum, SetNotSupported, VT_UNKNOWN)
    DISP_DEFVALUE(IDocumentProperties, "Item")
END_DISPATCH_MAP()

IDocumentProperties::IDocumentProperties(CCmdTarget* pDocument)
    : m_pDocument(pDocument), m_pSummarySet(std::make_unique<CPropertySet>()),
      m_pDocSummarySet(std::make_unique<CPropertySet>())
{
    EnableAutomation();
    // Its document deletes it whatever clients hold: they hold a checked face.
    EnableClientFace();
    m_pSummarySet->SetClassID(FMTID_SummaryInformation);
    m_pDocSummarySet->SetClassID(FMTID_DocSummaryInformation);
    m_pSummary = m_pSummarySet->AddSection(FMTID_SummaryInformation);
    m_pDocSummary = m_pDocSummarySet->AddSection(FMTID_DocSummaryInformation);
    m_pSummary->SetOwner(pDocument);
    m_pDocSummary->SetOwner(pDocument);

    // Property 1 of a section is its code page, a signed 16-bit value by the format, so one above
    // 32767 is stored negative (65001 as -535).
    const short cp = short(GetAnsiCodePage());
    m_pSummary->Set(1, &cp, propvt::I2);
    m_pDocSummary->Set(1, &cp, propvt::I2);
    for (DWORD id : {2u, 3u, 4u, 5u, 6u, 7u, 8u})
        m_pSummary->Set(id, u"", propvt::Lpwstr);
    for (DWORD id : {0x2002u, 0x2001u, 0x2003u})
        m_pDocSummary->Set(id, u"", propvt::Lpwstr);
    const ULONGLONG zeroTime = 0;
    const LONG zero = 0;
    const DWORD emptyThumbnail[2] = {4, 0}; // count 4, four zero bytes
    // The revision number is kept as decimal text; IncrementRevision turns this "0" into "1".
    m_pSummary->Set(9, u"0", propvt::Lpwstr);
    for (DWORD id : {10u, 11u, 13u, 12u})
        m_pSummary->Set(id, &zeroTime, propvt::Filetime);
    m_pSummary->Set(17, emptyThumbnail, propvt::CF);
    m_pSummary->Set(0x1003, &zeroTime, propvt::Filetime);
    for (DWORD id : {14u, 15u, 16u})
        m_pSummary->Set(id, &zero, propvt::I4);
    m_pSummary->Set(18, u"", propvt::Lpwstr);
    m_pSummary->Set(0x80000002, &zero, propvt::I4);
    for (DWORD id = 0x1100; id <= 0x1106; ++id)
        m_pSummary->Set(id, nullptr, propvt::I4);
    // All eight names go into the summary dictionary, also the three whose values live in the
    // other section. FindItem depends on this for its second lookup.
    for (const BuiltIn& b : kBuiltIns)
        m_pSummary->SetPropertyName(b.id, CString(b.name));
}

IDocumentProperties::~IDocumentProperties()
{
    CutLifeline();
    // Clients may still hold these enumerators, so they are not deleted here, only cut off from
    // the owner that is going away.
    for (COLEPropertiesEnum* e : m_enums)
        e->m_pOwner = nullptr;
}

void IDocumentProperties::AttachEnum(COLEPropertiesEnum* e) { m_enums.push_back(e); }

void IDocumentProperties::DetachEnum(COLEPropertiesEnum* e) { std::erase(m_enums, e); }

void IDocumentProperties::SetErrorHandler(void (*pfn)(WORD)) { g_pfnPropertiesSetError = pfn; }

short IDocumentProperties::GetCount() { return 8; }

LPDISPATCH IDocumentProperties::GetApplication() { return nullptr; }

LPDISPATCH IDocumentProperties::GetParent() { return nullptr; } // the engine has no main window

LPDISPATCH IDocumentProperties::Item(const VARIANT& index)
{
    CProperty* found = nullptr;
    VARIANT v;
    VariantInit(&v);
    VARIANT src;
    VariantInit(&src);
    VariantCopy(&src, &index);
    // The number is tried first, and the name only when the index does not convert to one. An
    // index that converts but is out of range, such as 9, is therefore an error and not looked up
    // as a name.
    if (VariantToString(VT_I4, &src, &v)) {
        found = FindItem(int(v.lVal));
    } else if (VariantToString(VT_BSTR, &src, &v)) {
        found = FindItem(CString(v.bstrVal ? v.bstrVal : u""));
    }
    VariantClear(&v);
    VariantClear(&src);
    if (!found) {
        if (g_pfnPropertiesSetError)
            g_pfnPropertiesSetError(kErrorBuiltInType);
        return nullptr;
    }
    return found->GetIDispatch(TRUE);
}

LPUNKNOWN IDocumentProperties::GetNewEnum()
{
    auto* e = new COLEPropertiesEnum(this, 1);
    return e->GetIEnumVARIANT(FALSE);
}

CString IDocumentProperties::GetText(CPropertySection* sec, DWORD id)
{
    CProperty* p = sec ? sec->GetProperty(id) : nullptr;
    return p ? p->GetText() : CString();
}

BOOL IDocumentProperties::SetText(CPropertySection* sec, DWORD id, const CString& text)
{
    if (!sec)
        return FALSE;
    const std::u16string s = text.ToU16();
    return sec->Set(id, s.c_str(), propvt::Lpwstr);
}

BOOL IDocumentProperties::SetTime(DWORD id, ULONGLONG ft)
{
    return m_pSummary ? m_pSummary->Set(id, &ft, propvt::Filetime) : FALSE;
}

BOOL IDocumentProperties::SetLong(DWORD id, long n)
{
    // long has 64 bits on some platforms, while an I4 value is exactly four bytes, so the number
    // is narrowed before its address is passed.
    const int32_t v = int32_t(n);
    return m_pSummary ? m_pSummary->Set(id, &v, propvt::I4) : FALSE;
}

BOOL IDocumentProperties::IncrementRevision()
{
    if (!m_pSummary)
        return FALSE;
    // Reads leading digits after any spaces and ignores the rest: " 12b" becomes "13", and a text
    // without digits counts as 0 and becomes "1".
    const QString s = GetText(m_pSummary, 9).qstr();
    qsizetype i = 0;
    while (i < s.size() && s[i].isSpace())
        ++i;
    ULONGLONG n = 0;
    // The cap keeps the 64-bit product from overflowing however long the text is. At the limit the
    // result stays at 4294967296.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        n = std::min<ULONGLONG>(n * 10 + (s[i].unicode() - '0'), 0xFFFFFFFFull);
    return SetText(m_pSummary, 9, CString(QString::number(n + 1)));
}

BOOL IDocumentProperties::StartEditTime()
{
    m_editStart = Now();
    return TRUE;
}

BOOL IDocumentProperties::AccumulateEditTime()
{
    if (!m_pSummary)
        return FALSE;
    // The total in property 10 is a duration in 100 ns units, not a date: a stored minute
    // (600000000) plus 30 seconds gives 900000000. A missing value, or one of another type or
    // size, counts as 0. m_editStart is not moved here, so StartEditTime must run before the next
    // span is added.
    ULONGLONG total = 0;
    DWORD cb = 0;
    CProperty* p = m_pSummary->GetProperty(10);
    if (p && p->GetType() == propvt::Filetime)
        if (const void* v = p->Get(&cb); v && cb == 8)
            total = qFromLittleEndian<quint64>(v);
    const ULONGLONG now = Now();
    // A clock set back since the start adds nothing; the plain unsigned difference would wrap to a
    // huge time.
    total += now > m_editStart ? now - m_editStart : 0;
    return SetTime(10, total);
}

BOOL IDocumentProperties::HasThumbnail()
{
    DWORD cb = 0;
    // The empty thumbnail seeded by the constructor is only eight bytes long, so the size test
    // keeps it from counting as a picture.
    return m_pSummary && m_pSummary->Get(17, &cb) && cb >= 16;
}

// Unpacks two old characters from each wide one, low byte first: 0x6241 gives the bytes 0x41 0x62,
// "Ab". Run it once per load and only on old files: a text that is already wide, such as "Title",
// has a zero high byte after "T" and would be cut to "T".
void IDocumentProperties::ConvertOldTexts()
{
    struct Item {
        CPropertySection* sec;
        DWORD id;
    } items[] = {{m_pSummary, 2}, {m_pSummary, 3}, {m_pSummary, 4}, {m_pSummary, 5}, {m_pSummary, 6},
                 {m_pDocSummary, 0x2003}, {m_pDocSummary, 0x2002}, {m_pDocSummary, 0x2001}};
    for (const Item& it : items) {
        CProperty* p = it.sec ? it.sec->GetProperty(it.id) : nullptr;
        if (!p || !CProperty::IsWideTextType(p->GetType()) || !p->HasValue())
            continue;
        // The characters' bytes are the old 8-bit text, up to its zero byte.
        const QString wide = p->GetText().qstr();
        QByteArray bytes;
        for (QChar c : wide) {
            bytes.append(char(c.unicode() & 0xFF));
            bytes.append(char(c.unicode() >> 8));
        }
        const qsizetype z = bytes.indexOf('\0');
        if (z >= 0)
            bytes.truncate(z);
        SetText(it.sec, it.id, CString(DecodeCodePage(bytes)));
    }
}

CProperty* IDocumentProperties::GetBuiltIn(int index) const
{
    // Indexes are 1-based: 4 picks kBuiltIns[3], "Title", which is property 2 of the summary
    // section.
    if (index < 1 || index > 8)
        return nullptr;
    const BuiltIn& b = kBuiltIns[index - 1];
    CPropertySection* sec = b.docSummary ? m_pDocSummary : m_pSummary;
    return sec ? sec->GetProperty(b.id) : nullptr;
}

CProperty* IDocumentProperties::FindItem(int index) const { return GetBuiltIn(index); }

CProperty* IDocumentProperties::FindItem(const CString& name) const
{
    // The three document-summary names are looked up where they live; the
    // summary dictionary holds all eight, so it answers when the other has none.
    const bool docName = name == CString(u"Manager") || name == CString(u"Company") || name == CString(u"Category");
    DWORD id = 0;
    if (docName && m_pDocSummary) {
        if (m_pDocSummary->LookupPropertyName(name, id))
            return m_pDocSummary->GetProperty(id);
        // Only the identifier comes from the summary dictionary; the value is still taken from the
        // document summary section, where SetManager, SetCompany and SetCategory put it.
        if (m_pSummary && m_pSummary->LookupPropertyName(name, id))
            return m_pDocSummary->GetProperty(id);
        return nullptr;
    }
    if (!docName && m_pSummary && m_pSummary->LookupPropertyName(name, id))
        return m_pSummary->GetProperty(id);
    return nullptr;
}

BOOL IDocumentProperties::WriteToStorage(IStorage* pStorage)
{
    if (!pStorage)
        return TRUE;
    const std::pair<const char16_t*, CPropertySet*> sets[] = {{kSummaryStreamName, m_pSummarySet.get()},
                                                               {kDocSummaryStreamName, m_pDocSummarySet.get()}};
    for (const auto& [name, set] : sets) {
        StreamHolder s;
        // STGM_CREATE replaces a stream left from an earlier save. A failure on the second set
        // leaves the first already written, so FALSE means the storage may hold only part of the
        // information.
        if (FAILED(pStorage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s.p)) ||
            !set->WriteToStream(s.p))
            return FALSE;
    }
    return TRUE;
}

BOOL IDocumentProperties::ReadFromStorage(IStorage* pStorage)
{
    if (!pStorage)
        return FALSE;
    // Each row holds the addresses of the owning pointer and of the section pointer, so one loop
    // body can replace both members.
    const std::tuple<const char16_t*, std::unique_ptr<CPropertySet>*, CPropertySection**, const GUID*> sets[] = {
        {kSummaryStreamName, &m_pSummarySet, &m_pSummary, &FMTID_SummaryInformation},
        {kDocSummaryStreamName, &m_pDocSummarySet, &m_pDocSummary, &FMTID_DocSummaryInformation}};
    for (const auto& [name, set, section, fmtid] : sets) {
        StreamHolder s;
        if (FAILED(pStorage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s.p)))
            return FALSE;
        // Reading into a new set keeps the current one when the stream yields no section at all.
        // Moving it in frees the old set with its sections, so the section pointer has to be
        // looked up again right after. A failure on the second set leaves the first one replaced.
        auto read = std::make_unique<CPropertySet>();
        read->ReadFromStream(s.p); // a damaged section elsewhere does not lose this one
        if (read->GetSections().empty())
            return FALSE;
        *set = std::move(read);
        *section = (*set)->GetSection(*fmtid);
        if (!*section)
            return FALSE;
    }
    return TRUE;
}
