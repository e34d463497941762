// A serialized property-set stream: header and sections.
#pragma once
#include "document/CPropertySection.h"

class CPropertySet : public CObject {
public:
    CPropertySet();
    ~CPropertySet() override;
    CPropertySet(const CPropertySet&) = delete;
    CPropertySet& operator=(const CPropertySet&) = delete;

    // The section with that format identifier, appended when there is none.
    CPropertySection* AddSection(const GUID& fmtid);
    CPropertySection* GetSection(const GUID& fmtid) const;
    const std::vector<std::unique_ptr<CPropertySection>>& GetSections() const { return m_sections; }
    void RemoveAll();

    WORD GetByteOrder() const { return m_wByteOrder; }
    WORD GetFormatVersion() const { return m_wFormat; }
    void SetFormatVersion(WORD v) { m_wFormat = v; }
    DWORD GetSystemVersion() const { return m_dwOsVer; }
    void SetSystemVersion(DWORD v) { m_dwOsVer = v; }
    const GUID& GetClassID() const { return m_clsID; }
    void SetClassID(const GUID& clsid) { m_clsID = clsid; }
    DWORD GetCount() const { return DWORD(m_sections.size()); }

    // The system version word of the running system: its version in the low
    // word (major in the low byte), 2 in the high word.
    static DWORD RunningSystemVersion();

    // The whole stream, header and sections.
    BOOL WriteToBuffer(QByteArray& out);
    // Reads a stream held in data; sections that do not read are kept (empty or
    // partly read) and make the result FALSE, as does a short header.
    BOOL ReadFromBuffer(const QByteArray& data);
    // The same on a stream positioned at the start of the set.
    BOOL WriteToStream(IStream* pStream);
    BOOL ReadFromStream(IStream* pStream);

private:
    WORD m_wByteOrder = 0xFFFE;
    WORD m_wFormat = 0;
    DWORD m_dwOsVer;
    GUID m_clsID{};
    std::vector<std::unique_ptr<CPropertySection>> m_sections;
};
