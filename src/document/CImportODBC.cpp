#include "document/CImportODBC.h"

#include "core/CFileUni.h"
#include "document/CXDatabase.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"

IMPLEMENT_SERIAL(CImportODBC, CImportData, 1)

BOOL CImportODBC::ConnectDatabase(CXDatabase* pDatabase)
{
    if (!pDatabase) return FALSE;
    return pDatabase->OpenConnection(m_strConnection.IsEmpty() ? m_strQueryFile : m_strConnection, m_strQuery);
}

void CImportODBC::ReadWrite(CXDatabaseHost*, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoading)
{
    if (!bLoading) return;
    TCHAR buffer[256];
    GetPrivateProfileString(lpszSection, u"FileOdbc", u"", buffer, 256, lpszFile);
    m_strQueryFile = InFolder(CString(buffer), QueryFolder());
}

void CImportODBC::Serialize(CArchive& ar)
{
    CImportData::Serialize(ar);
    if (ar.IsStoring()) return;
    CString queryFile;
    ar.ReadCString(queryFile);
    if (!queryFile.IsEmpty()) m_strQueryFile = InFolder(queryFile, QueryFolder());
    // the query file still there: it is the source, and the rest is never read
    if (CFileEnum::IsFileExist(m_strQueryFile)) return;
    m_strQueryFile.Empty();

    CXDatabaseHost* host = dynamic_cast<CXDatabaseHost*>(ar.m_pDocument);
    const WORD version = host ? host->GetFileVersion() : 0;
    if (version >= 500) {
        CString source, unused;
        ar.ReadCString(source);
        ar.ReadCString(unused);
        ar.ReadCString(m_strQuery);
        // the name goes as one value: a ";" or "=" in it adds no attribute
        m_strConnection = CString(u"TYPE=ODBC;NAME=") + CXDatabase::QuoteConnectValue(source);
        return;
    }
    // Before version 500 the description is read past and not used: the source stays empty.
    CString unused;
    ar.ReadCString(unused);
    if (version >= 421) {
        WORD skipped = 0;
        ar >> skipped;
    }
    SHORT count = 0;
    ar >> count;
    for (SHORT i = 0; i < count; ++i) ar.ReadCString(unused);
}
