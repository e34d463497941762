// One section of a property set: format identifier, properties and the name
// dictionary (property 0).
#pragma once
#include "document/CProperty.h"

#include "platform/storage/Storage.h"

#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class CPropertySection : public CCmdTarget {
    DECLARE_DYNCREATE(CPropertySection)
public:
    CPropertySection();
    explicit CPropertySection(const GUID& fmtid);
    ~CPropertySection() override;
    CPropertySection(const CPropertySection&) = delete;
    CPropertySection& operator=(const CPropertySection&) = delete;

    // Updates the property dwID or appends a new one owned by this section.
    BOOL Set(DWORD dwID, const void* pValue, DWORD dwType);
    LPVOID Get(DWORD dwID, DWORD* pcb = nullptr);
    CProperty* GetProperty(DWORD dwID) const;
    void AddProperty(CProperty* pProp); // takes ownership
    void RemoveAll();                   // the name map stays

    // Name dictionary: names are kept lower-cased; FALSE when the name is taken.
    BOOL SetPropertyName(DWORD dwID, const CString& name);
    BOOL LookupPropertyName(const CString& name, DWORD& dwID) const;
    const std::vector<std::pair<CString, DWORD>>& GetPropertyNames() const { return m_names; }
    const CString& GetSectionName() const { return m_strSectionName; }
    void SetSectionName(const CString& name) { m_strSectionName = name; }

    const GUID& GetFormatID() const { return m_FormatID; }
    void SetFormatID(const GUID& fmtid) { m_FormatID = fmtid; }
    CCmdTarget* GetOwner() const { return m_pOwner; }
    void SetOwner(CCmdTarget* owner) { m_pOwner = owner; }
    DWORD GetSize() const { return m_dwSectionSize; }
    DWORD GetCount() const { return DWORD(m_properties.size()); }
    const std::vector<std::unique_ptr<CProperty>>& GetProperties() const { return m_properties; }
    // The section's code page (property 1), the ANSI code page when absent.
    UINT GetCodePage() const;

    // Appends the section to out; its offsets count from where it starts.
    // A property that cannot be written is left out so the rest is still saved.
    BOOL WriteToBuffer(QByteArray& out);
    // What reading one stream may still make: property objects and value bytes.
    // Table entries may point at the same bytes, so a stream could otherwise
    // multiply its own size many times over.
    struct ReadLimits {
        qsizetype properties;
        qsizetype bytes;
        static ReadLimits For(const QByteArray& data)
        {
            return {data.size() / 8 + 64, 2 * data.size() + 4096};
        }
    };
    // Reads the section at data[start..]; bad entries are skipped, every count
    // and offset is checked against the data.
    BOOL ReadFromBuffer(const QByteArray& data, qsizetype start, ReadLimits* pLimits = nullptr);
    // The same at the stream's current position.
    BOOL WriteToStream(IStream* pStream);
    BOOL ReadFromStream(IStream* pStream);

private:
    void WriteDictionary(QByteArray& out) const;
    void ReadDictionary(const QByteArray& data, qsizetype pos, qsizetype end, UINT codePage, ReadLimits& limits);

    CCmdTarget* m_pOwner = nullptr;
    GUID m_FormatID;
    DWORD m_dwSectionSize = 0;
    std::vector<std::unique_ptr<CProperty>> m_properties;
    std::vector<std::pair<CString, DWORD>> m_names; // in the order they were entered
    std::unordered_map<CString, DWORD> m_nameIndex; // the same, for look-up
    CString m_strSectionName;
};

// GUIDs travel in their Windows byte layout (first three fields little-endian).
namespace marlo {
QByteArray GuidToBytes(const GUID& id);
GUID GuidFromBytes(const char* p);
// The rest of a stream from its current position, at most maxBytes; false
// when the stream cannot be read.
bool ReadRestOfStream(IStream* pStream, QByteArray& out, qsizetype maxBytes = 16 * 1024 * 1024);
bool WriteWholeBuffer(IStream* pStream, const QByteArray& data);
// Hands the rest of the stream to parse, which answers whether it read and how
// many bytes it took; the stream is then left behind those bytes. FALSE, without
// calling parse, when the stream cannot be read.
BOOL ReadFromRestOfStream(IStream* pStream, const std::function<BOOL(const QByteArray& data, qsizetype& used)>& parse);
// The little-endian 32-bit words of the format.
DWORD ReadLeDword(const void* p);
void AppendLeDword(QByteArray& out, DWORD v);
} // namespace marlo
