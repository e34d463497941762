/*
 * Converts one section of a property set to bytes and back, and holds its properties and name
 * dictionary in between. Writing serializes the values first, then lays out size, count, offset
 * table and values, filling in sizes and offsets as they become known. Reading looks up the code
 * page before anything else, because the dictionary and code-page strings depend on it, then walks
 * the offset table. Properties, names and value bytes are charged to a ReadLimits budget, which a
 * caller may share between sections. The stream functions wrap the buffer ones, and the marlo
 * helpers serve CPropertySet as well.
 */
#include "document/CPropertySection.h"

#include "platform/foundation/CodePage.h"

#include <QtCore/QtEndian>

#include <algorithm>
#include <vector>

using namespace marlo;

namespace {

constexpr int kMaxNameBytes = 255; // a dictionary name, its terminating zero included

// Overwrites four bytes that out must already hold at that position and never grows the buffer; it
// fills in placeholders appended earlier.
void PutDword(QByteArray& out, qsizetype at, DWORD v) { qToLittleEndian<quint32>(v, out.data() + at); }

} // namespace

namespace marlo {

QByteArray GuidToBytes(const GUID& id)
{
    QByteArray b(16, '\0');
    qToLittleEndian<quint32>(id.Data1, b.data());
    qToLittleEndian<quint16>(id.Data2, b.data() + 4);
    qToLittleEndian<quint16>(id.Data3, b.data() + 6);
    memcpy(b.data() + 8, id.Data4, 8);
    return b;
}

GUID GuidFromBytes(const char* p)
{
    GUID g;
    g.Data1 = qFromLittleEndian<quint32>(p);
    g.Data2 = qFromLittleEndian<quint16>(p + 4);
    g.Data3 = qFromLittleEndian<quint16>(p + 6);
    memcpy(g.Data4, p + 8, 8);
    return g;
}

bool ReadRestOfStream(IStream* pStream, QByteArray& out, qsizetype maxBytes)
{
    out.clear();
    if (!pStream)
        return false;
    ULONGLONG pos = 0;
    STATSTG st;
    if (FAILED(pStream->Seek(0, STREAM_SEEK_CUR, &pos)) || FAILED(pStream->Stat(&st, STATFLAG_NONAME)))
        return false;
    // The sizes are unsigned, so a position past the end must not be subtracted: size 10 and
    // position 12 give a rest of 0, not a huge number.
    const ULONGLONG rest = st.cbSize > pos ? st.cbSize - pos : 0;
    if (rest > ULONGLONG(maxBytes))
        return false; // no property set is that large
    out.resize(qsizetype(rest));
    ULONG got = 0;
    if (FAILED(pStream->Read(out.data(), ULONG(rest), &got)))
        return false;
    // A read may deliver less than Stat announced. Without this cut the buffer would end in bytes
    // that never came from the stream.
    out.truncate(qsizetype(got));
    return true;
}

bool WriteWholeBuffer(IStream* pStream, const QByteArray& data)
{
    ULONG written = 0;
    return pStream && SUCCEEDED(pStream->Write(data.constData(), ULONG(data.size()), &written)) &&
           written == ULONG(data.size());
}

BOOL ReadFromRestOfStream(IStream* pStream, const std::function<BOOL(const QByteArray& data, qsizetype& used)>& parse)
{
    ULONGLONG start = 0;
    QByteArray data;
    if (!pStream || FAILED(pStream->Seek(0, STREAM_SEEK_CUR, &start)) || !ReadRestOfStream(pStream, data))
        return FALSE;
    qsizetype used = 0;
    const BOOL ok = parse(data, used);
    // The count can come straight from a size word in the data, so it is held within what was
    // read. The stream is repositioned even when parse fails.
    used = std::clamp<qsizetype>(used, 0, data.size());
    pStream->Seek(LONGLONG(start + ULONGLONG(used)), STREAM_SEEK_SET, nullptr);
    return ok;
}

DWORD ReadLeDword(const void* p) { return qFromLittleEndian<quint32>(p); }

void AppendLeDword(QByteArray& out, DWORD v)
{
    char b[4];
    qToLittleEndian<quint32>(v, b);
    out.append(b, 4);
}

} // namespace marlo

IMPLEMENT_DYNCREATE(CPropertySection, CCmdTarget)

CPropertySection::CPropertySection() = default;

CPropertySection::CPropertySection(const GUID& fmtid) : m_FormatID(fmtid) {}

CPropertySection::~CPropertySection() { RemoveAll(); }

// Linear search, first match wins. Reading and AddProperty do not check for duplicate identifiers,
// so a later property with the same one is not reachable here but still takes part in writing.
CProperty* CPropertySection::GetProperty(DWORD dwID) const
{
    for (const auto& p : m_properties)
        if (p->GetID() == dwID)
            return p.get();
    return nullptr;
}

BOOL CPropertySection::Set(DWORD dwID, const void* pValue, DWORD dwType)
{
    if (CProperty* p = GetProperty(dwID))
        return p->Set(dwID, pValue, dwType);
    auto p = std::make_unique<CProperty>();
    p->SetParent(m_pOwner);
    BOOL ok = p->Set(dwID, pValue, dwType);
    // The new property is kept even when its value could not be stored; it then has an identifier
    // and no value.
    m_properties.push_back(std::move(p));
    return ok;
}

LPVOID CPropertySection::Get(DWORD dwID, DWORD* pcb)
{
    CProperty* p = GetProperty(dwID);
    return p ? p->Get(pcb) : nullptr;
}

void CPropertySection::AddProperty(CProperty* pProp)
{
    if (pProp)
        m_properties.emplace_back(pProp);
}

void CPropertySection::RemoveAll() { m_properties.clear(); }

BOOL CPropertySection::SetPropertyName(DWORD dwID, const CString& name)
{
    CString lower(name);
    lower.MakeLower();
    // The index decides whether the name is free, and only then does the ordered list grow, so
    // both hold the same entries. Only names are unique: one identifier may have several.
    if (!m_nameIndex.emplace(lower, dwID).second)
        return FALSE;
    m_names.emplace_back(lower, dwID);
    return TRUE;
}

BOOL CPropertySection::LookupPropertyName(const CString& name, DWORD& dwID) const
{
    CString lower(name);
    lower.MakeLower();
    auto it = m_nameIndex.find(lower);
    if (it == m_nameIndex.end())
        return FALSE;
    dwID = it->second;
    return TRUE;
}

UINT CPropertySection::GetCodePage() const
{
    CProperty* p = GetProperty(1);
    // The value is a signed 16-bit type but is read as unsigned: code page 65001, stored as -535,
    // comes back as 65001.
    if (p && p->GetType() == propvt::I2 && p->HasValue())
        return UINT(qFromLittleEndian<quint16>(p->GetMemoryForm().constData()));
    return CP_ACP;
}

void CPropertySection::WriteDictionary(QByteArray& out) const
{
    const UINT cp = GetCodePage();
    const qsizetype start = out.size();
    // One more than the names, because the section name is written first as the entry with
    // identifier 0.
    AppendLeDword(out, DWORD(m_names.size() + 1));
    auto entry = [&](DWORD id, const CString& name) {
        AppendLeDword(out, id);
        if (cp == CP_UTF16LE) {
            // Unicode dictionaries count characters and pad each entry.
            QString s = name.qstr().left(kMaxNameBytes - 1);
            QByteArray b = CProperty::EncodeSectionText(s, cp);
            b.append("\0\0", 2);
            AppendLeDword(out, DWORD(s.size() + 1));
            out.append(b);
            // Padding counts from the start of the dictionary, as in ReadDictionary. For a first
            // entry "ab", count word, identifier and length take 12 bytes and the text with its
            // zero 6, so two zeros bring 18 to 20.
            while ((out.size() - start) % 4)
                out.append('\0');
            return;
        }
        QString s = name.qstr();
        QByteArray b = CProperty::EncodeSectionText(s, cp);
        // The limit is in bytes while characters may encode to several, so the text is encoded
        // again after each cut: 200 two-byte characters shrink to 127, which is 254 bytes plus the
        // zero.
        while (b.size() > kMaxNameBytes - 1) { // cut whole characters only
            s.chop(1);
            b = CProperty::EncodeSectionText(s, cp);
        }
        b.append('\0');
        AppendLeDword(out, DWORD(b.size()));
        out.append(b);
    };
    entry(0, m_strSectionName);
    for (const auto& e : m_names)
        entry(e.second, e.first);
    // The whole dictionary ends on a 4-byte boundary, so that what follows it (the next value,
    // the next section) does too.
    while ((out.size() - start) % 4)
        out.append('\0');
}

BOOL CPropertySection::WriteToBuffer(QByteArray& out)
{
    // Property 0 only marks the place of the dictionary; its own value is not written. Reading
    // creates no such object, so the first write after it appends one and GetCount grows by one.
    if (!GetProperty(0)) {
        auto p = std::make_unique<CProperty>();
        p->SetParent(m_pOwner);
        m_properties.push_back(std::move(p));
    }
    const UINT cp = GetCodePage();
    // Serialize the values first: one that cannot be written is left out rather
    // than leaving the whole section half-written.
    std::vector<std::pair<DWORD, QByteArray>> values;
    for (const auto& p : m_properties) {
        QByteArray v;
        if (p->GetID() == 0)
            WriteDictionary(v);
        else if (!p->WriteToBuffer(v, cp))
            continue;
        values.emplace_back(p->GetID(), std::move(v));
    }
    const qsizetype start = out.size();
    AppendLeDword(out, 0);
    AppendLeDword(out, DWORD(values.size()));
    const qsizetype table = out.size();
    out.append(QByteArray(qsizetype(8 * values.size()), '\0'));
    for (size_t i = 0; i < values.size(); ++i) {
        PutDword(out, table + qsizetype(8 * i), values[i].first);
        // The offset is taken before the value is appended, so it is where the value will start.
        // With two values the first offset is 8 + 2 * 8 = 24.
        PutDword(out, table + qsizetype(8 * i) + 4, DWORD(out.size() - start));
        out.append(values[i].second);
    }
    m_dwSectionSize = DWORD(out.size() - start);
    PutDword(out, start, m_dwSectionSize);
    return TRUE;
}

void CPropertySection::ReadDictionary(const QByteArray& data, qsizetype pos, qsizetype end, UINT codePage,
                                      ReadLimits& limits)
{
    // Padding can move pos up to three bytes past end, so that is tested before the subtraction.
    auto have = [&](qsizetype n) { return pos >= 0 && pos <= end && end - pos >= n; };
    if (!have(4))
        return;
    const qsizetype dictStart = pos;
    DWORD count = ReadLeDword(data.constData() + pos);
    pos += 4;
    for (DWORD i = 0; i < count && have(8); ++i) {
        // Names draw on the same budget as properties. Once it is used up here, ReadFromBuffer
        // stops at the next property.
        if (--limits.properties < 0)
            return;
        DWORD id = ReadLeDword(data.constData() + pos);
        // Held in 64 bits so that doubling cannot wrap: a length of 0x80000001 would become 2 in
        // 32 bits and pass the check below.
        uint64_t len = ReadLeDword(data.constData() + pos + 4);
        pos += 8;
        const uint64_t bytes = codePage == CP_UTF16LE ? 2 * len : len;
        if (bytes > uint64_t(end - pos))
            return; // the entry runs past the data: the rest cannot be trusted
        QString name = CProperty::DecodeSectionText(data.mid(pos, qsizetype(bytes)), codePage);
        int z = name.indexOf(QChar(0));
        if (z >= 0)
            name.truncate(z);
        pos += qsizetype(bytes);
        if (codePage == CP_UTF16LE)
            while ((pos - dictStart) % 4)
                ++pos;
        // Only the first entry can name the section. For the others the result is ignored, so a
        // name that is already taken keeps its earlier identifier.
        if (i == 0 && id == 0)
            m_strSectionName = CString(name);
        else
            SetPropertyName(id, CString(name));
    }
}

BOOL CPropertySection::ReadFromBuffer(const QByteArray& data, qsizetype start, ReadLimits* pLimits)
{
    RemoveAll();
    // For 800 bytes of data this allows 164 objects and 5696 value bytes. It applies only when the
    // caller passes no budget of its own.
    ReadLimits own = ReadLimits::For(data);
    ReadLimits& limits = pLimits ? *pLimits : own;
    if (start < 0 || start > data.size() || data.size() - start < 8)
        return FALSE;
    const char* d = data.constData();
    m_dwSectionSize = ReadLeDword(d + start);
    DWORD count = ReadLeDword(d + start + 4);
    const qsizetype avail = data.size() - start;
    // A size word that is too small or runs past the data is not used as a bound; the section then
    // extends to the end of the data.
    const qsizetype end = (m_dwSectionSize >= 8 && qsizetype(m_dwSectionSize) <= avail) ? start + m_dwSectionSize
                                                                                        : data.size();
    const qsizetype tableRoom = (end - start - 8) / 8;
    BOOL ok = TRUE;
    // A section of 40 bytes has room for (40 - 8) / 8 = 4 entries. A larger count is cut to that
    // and the entries present are still read, but the result is FALSE.
    if (qsizetype(count) > tableRoom) {
        count = DWORD(tableRoom); // a table longer than the section
        ok = FALSE;
    }
    auto entryId = [&](DWORD i) { return ReadLeDword(d + start + 8 + 8 * qsizetype(i)); };
    auto entryOffset = [&](DWORD i) { return qsizetype(ReadLeDword(d + start + 12 + 8 * qsizetype(i))); };

    // The code page decides how the dictionary and code-page strings read.
    UINT cp = CP_ACP;
    // A separate pass, because the table may list the dictionary or strings ahead of property 1.
    for (DWORD i = 0; i < count; ++i)
        if (entryId(i) == 1) {
            CProperty probe;
            if (probe.ReadFromBuffer(data, start + entryOffset(i), end, cp) && probe.GetType() == propvt::I2)
                cp = UINT(qFromLittleEndian<quint16>(probe.GetMemoryForm().constData()));
            break;
        }

    // Where each value ends at the latest: at the next value's offset or the section's end.
    std::vector<qsizetype> offsets;
    for (DWORD i = 0; i < count; ++i)
        offsets.push_back(start + entryOffset(i));
    std::sort(offsets.begin(), offsets.end());
    // Table order need not be value order, hence the sorted copy. With offsets 24, 24 and 40 and
    // an end at 60, both values at 24 stop at 40 and the last one at 60.
    auto valueEnd = [&](qsizetype pos) {
        const auto next = std::upper_bound(offsets.begin(), offsets.end(), pos);
        return next == offsets.end() ? end : std::min(*next, end);
    };

    bool dictionaryRead = false;
    for (DWORD i = 0; i < count; ++i) {
        const DWORD id = entryId(i);
        const qsizetype pos = start + entryOffset(i);
        if (id == 0) {
            if (!dictionaryRead) // a second dictionary would only repeat names
                ReadDictionary(data, pos, end, cp, limits);
            dictionaryRead = true;
            continue;
        }
        if (limits.properties <= 0 || limits.bytes <= 0)
            return FALSE; // the stream asks for far more than it holds
        --limits.properties;
        auto p = std::make_unique<CProperty>();
        p->SetParent(m_pOwner);
        p->SetID(id);
        // A value that cannot be read does not change the result. Its property is added all the
        // same, without a value if the position lies outside the section or the bytes cannot be
        // kept.
        if (!p->ReadFromBuffer(data, pos, end, cp) && pos >= start && pos < end) {
            // Not interpreted here: its bytes up to the next value go back as they came.
            const qsizetype stop = valueEnd(pos);
            if (stop - pos >= 4 && stop - pos <= limits.bytes) {
                p->KeepStreamForm(data.mid(pos, stop - pos));
                limits.bytes -= stop - pos;
            }
        }
        limits.bytes -= p->GetMemoryForm().size();
        // The value that overdraws the budget is dropped but its property stays. The next property
        // then meets the test at the top of the loop and ends the reading with FALSE.
        if (limits.bytes < 0)
            p->FreeValue();
        m_properties.push_back(std::move(p));
    }
    return ok;
}

BOOL CPropertySection::WriteToStream(IStream* pStream)
{
    QByteArray b;
    BOOL ok = WriteToBuffer(b);
    return WriteWholeBuffer(pStream, b) && ok;
}

BOOL CPropertySection::ReadFromStream(IStream* pStream)
{
    // Needed here too: when the stream cannot be read the parse function is not called, and the
    // old properties would remain.
    RemoveAll();
    return ReadFromRestOfStream(pStream, [&](const QByteArray& data, qsizetype& used) {
        const BOOL ok = ReadFromBuffer(data, 0);
        used = qsizetype(m_dwSectionSize); // the stream is left behind the section
        return ok;
    });
}
