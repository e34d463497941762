/*
 * Reads and writes a whole property-set stream: a fixed header, a table of format identifiers and
 * offsets, then the sections, which CPropertySection converts itself. Section offsets count from
 * the start of the set, while the offsets inside a section count from that section. The set owns
 * its sections, and reading replaces them all.
 */
#include "document/CPropertySet.h"

#include <QtCore/QtEndian>
#include <sys/utsname.h>

using namespace marlo;

namespace {

// Byte order 2, format 2, system version 4, class identifier 16 and section count 4 bytes; a table
// entry is a 16-byte identifier and a 4-byte offset.
constexpr qsizetype kHeaderSize = 28;
constexpr qsizetype kTableEntrySize = 20;

} // namespace

CPropertySet::CPropertySet() : m_dwOsVer(RunningSystemVersion()) {}

CPropertySet::~CPropertySet() { RemoveAll(); }

DWORD CPropertySet::RunningSystemVersion()
{
    unsigned major = 0, minor = 0;
    utsname u;
    if (uname(&u) == 0)
        sscanf(u.release, "%u.%u", &major, &minor);
    // Release "5.15.0" gives 0x00020F05. If the release cannot be obtained or parsed, the low word
    // stays 0.
    return (DWORD(2) << 16) | MAKEWORD(major, minor);
}

CPropertySection* CPropertySet::GetSection(const GUID& fmtid) const
{
    for (const auto& s : m_sections)
        if (s->GetFormatID() == fmtid)
            return s.get();
    return nullptr;
}

CPropertySection* CPropertySet::AddSection(const GUID& fmtid)
{
    if (CPropertySection* s = GetSection(fmtid))
        return s;
    // Sections are held by pointer, so one returned earlier stays valid when the list grows, until
    // RemoveAll.
    m_sections.push_back(std::make_unique<CPropertySection>(fmtid));
    return m_sections.back().get();
}

void CPropertySet::RemoveAll() { m_sections.clear(); }

BOOL CPropertySet::WriteToBuffer(QByteArray& out)
{
    const qsizetype start = out.size();
    char w[2];
    qToLittleEndian<quint16>(m_wByteOrder, w);
    out.append(w, 2);
    qToLittleEndian<quint16>(m_wFormat, w);
    out.append(w, 2);
    AppendLeDword(out, m_dwOsVer);
    out.append(GuidToBytes(m_clsID));
    AppendLeDword(out, DWORD(m_sections.size()));
    const qsizetype table = out.size();
    out.append(QByteArray(kTableEntrySize * qsizetype(m_sections.size()), '\0'));
    BOOL ok = TRUE;
    for (size_t i = 0; i < m_sections.size(); ++i) {
        const qsizetype entry = table + kTableEntrySize * qsizetype(i);
        const QByteArray id = GuidToBytes(m_sections[i]->GetFormatID());
        memcpy(out.data() + entry, id.constData(), 16);
        // Must come before the section is appended, while the size of out is still its start. A
        // single section begins at 28 + 20 = 48.
        qToLittleEndian<quint32>(quint32(out.size() - start), out.data() + entry + 16);
        if (!m_sections[i]->WriteToBuffer(out))
            ok = FALSE;
    }
    return ok;
}

BOOL CPropertySet::ReadFromBuffer(const QByteArray& data)
{
    RemoveAll();
    if (data.size() < kHeaderSize)
        return FALSE;
    const char* d = data.constData();
    m_wByteOrder = qFromLittleEndian<quint16>(d);
    if (m_wByteOrder != 0xFFFE)
        return FALSE;
    m_wFormat = qFromLittleEndian<quint16>(d + 2);
    m_dwOsVer = qFromLittleEndian<quint32>(d + 4);
    m_clsID = GuidFromBytes(d + 8);
    const DWORD count = qFromLittleEndian<quint32>(d + 24);
    // One budget for all sections, since several table entries may point at the same bytes.
    CPropertySection::ReadLimits limits = CPropertySection::ReadLimits::For(data);
    BOOL ok = TRUE;
    for (DWORD i = 0; i < count; ++i) {
        const qsizetype entry = kHeaderSize + kTableEntrySize * qsizetype(i);
        // Nothing is allocated from the count, so an absurd one merely ends here; sections already
        // read are kept.
        if (data.size() - entry < kTableEntrySize)
            return FALSE; // the section table is cut short
        auto section = std::make_unique<CPropertySection>(GuidFromBytes(d + entry));
        const qsizetype offset = qFromLittleEndian<quint32>(d + entry + 16);
        if (!section->ReadFromBuffer(data, offset, &limits))
            ok = FALSE;
        m_sections.push_back(std::move(section));
    }
    return ok;
}

BOOL CPropertySet::WriteToStream(IStream* pStream)
{
    QByteArray b;
    BOOL ok = WriteToBuffer(b);
    return WriteWholeBuffer(pStream, b) && ok;
}

BOOL CPropertySet::ReadFromStream(IStream* pStream)
{
    RemoveAll();
    return ReadFromRestOfStream(pStream, [&](const QByteArray& data, qsizetype& used) {
        // The header fields give no total length, so the set takes the rest of the stream, even
        // when reading fails.
        used = data.size();
        return ReadFromBuffer(data);
    });
}
