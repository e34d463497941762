// The document classes of the framework: CDocument (path, title, modified flag and the
// open/save/close virtuals) and COleDocument (a document kept in a compound file: the root
// storage, the "Contents" stream handed to Serialize, open with a read-only fall-back and the
// save into a transacted storage that is committed only when everything was written).
#pragma once
#include "platform/automation/CCmdTarget.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CException.h"
#include "platform/storage/Storage.h"

// Framework message ids a document reports its load and save failures with.
#define AFX_IDP_FAILED_TO_OPEN_DOC 0xF101
#define AFX_IDP_FAILED_TO_SAVE_DOC 0xF102
#define AFX_IDP_FAILED_INVALID_FORMAT 0xF120
#define AFX_IDP_FAILED_INVALID_PATH 0xF121
#define AFX_IDP_FAILED_DISK_FULL 0xF122
#define AFX_IDP_FAILED_ACCESS_READ 0xF123
#define AFX_IDP_FAILED_ACCESS_WRITE 0xF124
#define AFX_IDS_SAVEFILE 0xF001
#define AFX_IDS_SAVEFILECOPY 0xF004

// The framework's text of one of the ids above, with %1 standing for the path.
CString AfxFrameworkMessage(UINT nID);

// TRUE when both paths name the same file: the same device and inode when both exist, else
// the same normalised path (separators and "." / ".." resolved, case kept).
BOOL AfxComparePath(LPCTSTR lpszPath1, LPCTSTR lpszPath2);

// A user exception: the failure was reported already, so the catcher shows nothing more.
class CUserException : public CException {
    DECLARE_DYNAMIC(CUserException)
};

class CDocument : public CCmdTarget {
    DECLARE_DYNAMIC(CDocument)
public:
    CDocument();
    ~CDocument() override;

    const CString& GetPathName() const { return m_strPathName; }
    const CString& GetTitle() const { return m_strTitle; }
    virtual void SetTitle(LPCTSTR lpszTitle) { m_strTitle = lpszTitle; }
    // Sets the path; the title becomes its last component.
    virtual void SetPathName(LPCTSTR lpszPathName, BOOL bAddToMRU = TRUE);
    // Forgets the path (a document whose file was not read must not save over it).
    void ClearPathName() { m_strPathName.Empty(); }

    virtual BOOL IsModified();
    virtual void SetModifiedFlag(BOOL bModified = TRUE);

    virtual void DeleteContents() {}
    virtual BOOL OnNewDocument();
    virtual BOOL OnOpenDocument(LPCTSTR lpszPathName);
    virtual BOOL OnSaveDocument(LPCTSTR lpszPathName);
    virtual void OnCloseDocument();
    virtual void ReportSaveLoadException(LPCTSTR lpszPathName, CException* e, BOOL bSaving, UINT nIDPDefault);
    virtual BOOL SaveModified();
    virtual BOOL DoSave(LPCTSTR lpszPathName, BOOL bReplace = TRUE);
    virtual BOOL DoFileSave();

    BOOL m_bAutoDelete = TRUE;

protected:
    CString m_strPathName;
    CString m_strTitle;
    BOOL m_bModified = FALSE;
};

class COleDocument : public CDocument {
    DECLARE_DYNAMIC(COleDocument)
public:
    COleDocument();
    ~COleDocument() override;

    void EnableCompoundFile(BOOL bEnable = TRUE) { m_bCompoundFile = bEnable; }
    BOOL IsCompoundFile() const { return m_bCompoundFile; }
    IStorage* GetRootStorage() const { return m_lpRootStg; }

    // Opens the file as a compound file (read-write and deny-write, else read-only) and loads
    // it through LoadFromStorage; failures go to ReportSaveLoadException.
    BOOL OnOpenDocument(LPCTSTR lpszPathName) override;
    // Saves into the document's own storage when the path is its file, else into a new
    // compound file at the path, and commits once everything was written. A failure reverts,
    // is reported, and leaves the file on disk as it was.
    BOOL OnSaveDocument(LPCTSTR lpszPathName) override;
    void OnCloseDocument() override;
    void DeleteContents() override {}

    // Reads and writes the "Contents" stream of the root storage through Serialize.
    void LoadFromStorage();
    void SaveToStorage();

    // The number of OLE items of the document (no item support here: 0).
    virtual int GetOleItemCount() const { return 0; }
    // While a save writes into a new storage: the storage the document held before, from which
    // elements that Serialize does not write can be taken along; NULL otherwise.
    IStorage* GetSaveSourceStorage() const { return m_lpSaveSourceStg; }

protected:
    // Stream modes of the framework: create for writing, open for reading.
    static constexpr DWORD kCreateStreamMode = 0x1011; // create, write, share-exclusive
    static constexpr DWORD kOpenStreamMode = 0x12;     // read-write, share-exclusive

    IStorage* m_lpRootStg = nullptr;
    IStorage* m_lpSaveSourceStg = nullptr; // not owned; set only while a save runs
    BOOL m_bCompoundFile = FALSE;
    BOOL m_bRemember = TRUE;   // a save to another file makes that file the document's storage
    BOOL m_bSameAsLoad = TRUE; // the save goes to the file the document was loaded from
};
