/*
 * Keeps the paths of an ASCII data file and its descriptor, loaded from a binary archive or a
 * profile section, and hands both to the database on connecting.
 */
#include "document/CImportASCII.h"

#include "document/CXDatabase.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"

IMPLEMENT_SERIAL(CImportASCII, CImportData, 1)

BOOL CImportASCII::ConnectDatabase(CXDatabase* pDatabase)
{
    return pDatabase ? pDatabase->OpenAsciiFiles(m_strDataFile, m_strDscFile) : FALSE;
}

void CImportASCII::ReadWrite(CXDatabaseHost*, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoading)
{
    if (!bLoading) {
        WritePrivateProfileString(lpszSection, u"FileDesc", m_strDscFile, lpszFile);
        WritePrivateProfileString(lpszSection, u"FileData", m_strDataFile, lpszFile);
        return;
    }
    // A missing key reads as empty text, and a value beyond 255 characters is cut to fit.
    TCHAR buffer[256];
    GetPrivateProfileString(lpszSection, u"FileDesc", u"", buffer, 256, lpszFile);
    m_strDscFile = InFolder(CString(buffer), DescriberFolder());
    GetPrivateProfileString(lpszSection, u"FileData", u"", buffer, 256, lpszFile);
    m_strDataFile = buffer;
}

void CImportASCII::Serialize(CArchive& ar)
{
    CImportData::Serialize(ar);
    if (ar.IsStoring()) return;
    ar.ReadCString(m_strDscFile);
    ar.ReadCString(m_strDataFile);
    // Consumed so that the archive is left at the data following this object.
    ar >> m_dwReserved;
}
