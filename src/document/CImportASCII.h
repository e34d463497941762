// An older merge source: an ASCII data file with its descriptor file.
#pragma once
#include "document/CImportData.h"

class CImportASCII : public CImportData {
    DECLARE_SERIAL(CImportASCII)
public:
    CImportASCII() = default;

    BOOL ConnectDatabase(CXDatabase* pDatabase) override;
    // Keys "FileDesc" (a bare name is looked for in the descriptor folder) and "FileData".
    void ReadWrite(CXDatabaseHost* pDocument, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoading) override;
    // Reads descriptor file, data file and a reserved 32-bit word; writes nothing.
    void Serialize(CArchive& ar) override;

    const CString& GetDscFile() const { return m_strDscFile; }
    const CString& GetDataFile() const { return m_strDataFile; }
    void SetFiles(const CString& dataFile, const CString& dscFile) { m_strDataFile = dataFile; m_strDscFile = dscFile; }

private:
    CString m_strDscFile;
    CString m_strDataFile;
    DWORD m_dwReserved = 0;
};
