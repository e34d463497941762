// Merge sources as older label files describe them: a serialized source object in the
// "Database" stream of files older than version 700, or a few keys of the older text form.
// An object lives only while a document loads: the merge database reads or makes it, lets it
// open the source on the database, and deletes it. Nothing writes the stream form any more.
#pragma once
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"

class CXDatabase;
class CXDatabaseHost;

class CImportData : public CObject {
    DECLARE_SERIAL(CImportData)
public:
    CImportData() = default;

    // Opens the described source on the database; the base describes none.
    virtual BOOL ConnectDatabase(CXDatabase* pDatabase);
    // The text form in the given section of the text file; the base has none.
    virtual void ReadWrite(CXDatabaseHost* pDocument, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoading);
    void Serialize(CArchive& ar) override;

    // A stored name completed with a folder when it names none ("\" or "/").
    static CString InFolder(const CString& name, const CString& folder);
    static CString DescriberFolder();
    static CString QueryFolder();
};
