// The storage object ("ZUVarever.Data"): reads the printer and driver data file section by
// section. Put property 1 names the file, put property 2 the section; method 5 answers one key's
// value and property 7 the section's keys and values (DataStoreIds.h). The file is read again at
// every choice of section, so a changed file is seen by the next read.
#pragma once
#include "components/datastore/SectionFile.h"
#include "platform/automation/CCmdTarget.h"

namespace marlo::store {

class CDataStore : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CDataStore();

    CString GetFile() const { return m_file; }
    void SetFile(LPCTSTR path);
    CString GetSection() const { return m_section; }
    void SetSection(LPCTSTR section);
    // Stores the key's value in *value as a string: empty when the key or the section is missing.
    void GetValue(LPCTSTR key, VARIANT* value);
    // The keys and values of the section; VT_EMPTY when it has none.
    VARIANT GetKeyList();

private:
    CString m_file;
    CString m_section;
    SectionFile::Entries m_entries;
};

// Makes "ZUVarever.Data" creatable (once per process).
void RegisterDataStoreClasses();

} // namespace marlo::store
