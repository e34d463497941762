// An older merge source: a query file, or an ODBC data source with a query.
#pragma once
#include "document/CImportData.h"

class CImportODBC : public CImportData {
    DECLARE_SERIAL(CImportODBC)
public:
    CImportODBC() = default;

    BOOL ConnectDatabase(CXDatabase* pDatabase) override;
    // Reads "FileOdbc" (a bare name is looked for in the query folder); writes nothing.
    void ReadWrite(CXDatabaseHost* pDocument, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoading) override;
    // Reads the query file; when it is gone, the older data-source description that follows,
    // by the document's file version. Writes nothing.
    void Serialize(CArchive& ar) override;

    const CString& GetQueryFile() const { return m_strQueryFile; }
    const CString& GetConnection() const { return m_strConnection; }
    const CString& GetQuery() const { return m_strQuery; }

private:
    DWORD m_dwReserved = 0;
    CString m_strQueryFile;
    CString m_strConnection;
    CString m_strQuery;
};
