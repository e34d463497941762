/*
 * Base merge source that opens and reads nothing itself, but lends derived sources helpers that
 * complete bare file names with the application's default folders.
 */
#include "document/CImportData.h"

#include "core/CMarloApp.h"

IMPLEMENT_SERIAL(CImportData, CObject, 1)

BOOL CImportData::ConnectDatabase(CXDatabase*) { return FALSE; }

void CImportData::ReadWrite(CXDatabaseHost*, LPCTSTR, LPCTSTR, BOOL) {}

void CImportData::Serialize(CArchive&) {}

CString CImportData::InFolder(const CString& name, const CString& folder)
{
    if (name.IsEmpty() || folder.IsEmpty()) return name;
    if (name.Find(u'\\') >= 0 || name.Find(u'/') >= 0) return name;
    CString f = folder;
    // The empty check above keeps this index from being -1; "C:\q" and "a.qry" give "C:\q\a.qry".
    const TCHAR last = f[f.GetLength() - 1];
    if (last != u'\\' && last != u'/') f += u'\\';
    return f + name;
}

CString CImportData::DescriberFolder()
{
    CMarloApp* app = AfxGetMarloApp();
    return app ? app->GetDefaultDescriberPath() : CString();
}

CString CImportData::QueryFolder()
{
    CMarloApp* app = AfxGetMarloApp();
    // Without an application object the folder is empty, and InFolder then returns the name
    // unchanged.
    return app ? app->GetDefaultQueryPath() : CString();
}
