/*
 * Serves one section of a settings file to automation callers by way of a dispatch map. Choosing
 * the section does the work: it loads the file and keeps a copy of that section's entries, from
 * which single values and the key list are then answered. The calls must therefore come in the
 * order file, section, reads. A file that cannot be loaded shows as an empty section, not as an
 * error.
 */
#include "components/datastore/CDataStore.h"

#include "components/datastore/DataStoreIds.h"
#include "platform/automation/COleObjectFactory.h"
#include "platform/system/IniDocument.h"
#include "platform/system/Paths.h"

namespace marlo::store {

namespace {
// Allocates a new string that the receiver must free. The length is passed along, so a null
// character inside the text does not cut it.
BSTR Bstr(const QString& s) { return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), UINT(s.size())); }
} // namespace

BEGIN_DISPATCH_MAP(CDataStore, CCmdTarget)
    DISP_PROPERTY_EX_ID(CDataStore, "FileName", dispid::kFile, GetFile, SetFile, VT_BSTR)
    DISP_PROPERTY_EX_ID(CDataStore, "Section", dispid::kSection, GetSection, SetSection, VT_BSTR)
    DISP_FUNCTION_ID(CDataStore, "GetValue", dispid::kValue, GetValue, VT_EMPTY, VTS_BSTR VTS_PVARIANT, "key value")
    DISP_PROPERTY_EX_ID(CDataStore, "KeyList", dispid::kKeyList, GetKeyList, SetNotSupported, VT_VARIANT)
END_DISPATCH_MAP()

CDataStore::CDataStore() { EnableAutomation(); }

void CDataStore::SetFile(LPCTSTR path)
{
    m_file = path ? CString(path) : CString();
    // The entries came from the previous file; kept, they would be answered under the new file's
    // name.
    m_section.Empty();
    m_entries.clear();
}

void CDataStore::SetSection(LPCTSTR section)
{
    m_section = section ? CString(section) : CString();
    // Cleared before the load, so a failed one leaves no entries of the section chosen before.
    m_entries.clear();
    // the engine names the file in its own form ("\" separators, any case of the fixed name)
    SectionFile file;
    if (!m_file.IsEmpty() && file.Load(marlo::ResolvePathNoCase(marlo::NativePath(m_file))))
        m_entries = file.Section(m_section.qstr());
}

void CDataStore::GetValue(LPCTSTR key, VARIANT* value)
{
    if (!value) return;
    const QString wanted = IniDocument::Fold(key ? CString(key).qstr() : QString());
    QString found;
    for (const auto& [k, v] : m_entries)
        if (IniDocument::Fold(k) == wanted) {
            found = v;
            break;
        }
    // Releases what the caller's variant held, so it must come in initialized.
    VariantClear(value);
    value->vt = VT_BSTR;
    value->bstrVal = Bstr(found);
}

VARIANT CDataStore::GetKeyList()
{
    VARIANT result;
    VariantInit(&result);
    if (m_entries.empty()) return result;
    // Each bound is a count, then a lower bound: three entries give indexes (1..2, 1..3).
    SAFEARRAYBOUND bounds[2] = {{2, 1}, {ULONG(m_entries.size()), 1}};
    SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (!psa) return result;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        for (LONG column = 1; column <= 2; ++column) {
            const LONG index[2] = {column, LONG(i) + 1};
            VARIANT cell;
            VariantInit(&cell);
            cell.vt = VT_BSTR;
            cell.bstrVal = Bstr(column == 1 ? m_entries[i].first : m_entries[i].second);
            // The array stores a copy of the cell, so the cell's own string is freed right after.
            SafeArrayPutElement(psa, index, &cell);
            VariantClear(&cell);
        }
    }
    result.vt = VT_ARRAY | VT_VARIANT;
    result.parray = psa;
    return result;
}

void RegisterDataStoreClasses()
{
    // Made here rather than as a static object of the class's file, which a static library would
    // leave out of a program that only names the ProgID.
    static COleObjectFactory data(CLSID_Data, [] { return static_cast<CCmdTarget*>(new CDataStore); }, kProgIdData);
}

} // namespace marlo::store
