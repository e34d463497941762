/*
 * Loads and saves documents in two forms: a flat file run through a CArchive, or, when
 * m_bCompoundFile is set, a "Contents" stream inside a compound file. Either way the data passes
 * through Serialize, and the outcome comes back as TRUE or FALSE after ReportSaveLoadException has
 * been told of a failure. Saves run from SaveModified through DoFileSave and DoSave to
 * OnSaveDocument. A compound document keeps its root storage open in m_lpRootStg between calls and
 * holds one reference to it, so each path that replaces or drops the pointer must release it.
 */
#include "platform/storage/COleDocument.h"

#include "platform/storage/COleStreamFile.h"
#include "platform/system/Paths.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <sys/stat.h>

IMPLEMENT_DYNAMIC(CUserException, CException)
IMPLEMENT_DYNAMIC(CDocument, CCmdTarget)
IMPLEMENT_DYNAMIC(COleDocument, CDocument)

namespace {

// A null or empty path gives an empty string; a path that NativePath answers with nothing is used
// as it was given.
QString fsPath(LPCTSTR path)
{
    if (!path || !*path)
        return QString();
    QString native = marlo::NativePath(path);
    return native.isEmpty() ? QString::fromUtf16(path) : native;
}

// Loading and saving must agree on this stream name; files already written are found only under
// it.
const char16_t kContents[] = u"Contents";

} // namespace

// The %1 stays in the text for the caller to fill in; an unknown id gives an empty string.
CString AfxFrameworkMessage(UINT nID)
{
    switch (nID) {
    case AFX_IDP_FAILED_TO_OPEN_DOC: return u"Failed to open document %1.";
    case AFX_IDP_FAILED_TO_SAVE_DOC: return u"Failed to save document %1.";
    case AFX_IDP_FAILED_INVALID_FORMAT: return u"Unexpected file format in %1.";
    case AFX_IDP_FAILED_INVALID_PATH: return u"%1\nCannot find this file.\nVerify that the correct path and file name are given.";
    case AFX_IDP_FAILED_DISK_FULL: return u"Destination disk drive is full.";
    case AFX_IDP_FAILED_ACCESS_READ: return u"Unable to read from %1, it is opened by someone else.";
    case AFX_IDP_FAILED_ACCESS_WRITE: return u"Unable to write to %1, it is read-only or opened by someone else.";
    case AFX_IDS_SAVEFILE: return u"Save As";
    case AFX_IDS_SAVEFILECOPY: return u"Save Copy As";
    default: return CString();
    }
}

BOOL AfxComparePath(LPCTSTR lpszPath1, LPCTSTR lpszPath2)
{
    const QString a = fsPath(lpszPath1);
    const QString b = fsPath(lpszPath2);
    if (a.isEmpty() || b.isEmpty())
        return FALSE;
    struct stat sa {}, sb {};
    const bool ea = ::stat(a.toLocal8Bit().constData(), &sa) == 0;
    const bool eb = ::stat(b.toLocal8Bit().constData(), &sb) == 0;
    // Device and inode identify the file itself, so two spellings or a link to the same file
    // compare equal.
    if (ea && eb)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (ea != eb)
        return FALSE;
    // Neither file exists, so only the text can decide: "a/../b.doc" and "b.doc" both clean to the
    // same absolute path and match.
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

// ---- CDocument

CDocument::CDocument() = default;
CDocument::~CDocument() = default;

void CDocument::SetPathName(LPCTSTR lpszPathName, BOOL)
{
    m_strPathName = lpszPathName;
    const QString path = m_strPathName.qstr();
    // Both separators count. For "C:\docs\a.doc" the cut is 7 and the title "a.doc"; with no
    // separator it is -1, and mid(0) keeps the whole name.
    const qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    SetTitle(CString(path.mid(cut + 1)));
}

BOOL CDocument::IsModified() { return m_bModified; }

void CDocument::SetModifiedFlag(BOOL bModified) { m_bModified = bModified; }

BOOL CDocument::OnNewDocument()
{
    DeleteContents();
    m_strPathName.Empty();
    SetModifiedFlag(FALSE);
    return TRUE;
}

// The file is opened before DeleteContents, so a failed open leaves the present contents alone. A
// failure while reading clears them again, so no half-loaded document remains.
BOOL CDocument::OnOpenDocument(LPCTSTR lpszPathName)
{
    CFile file;
    CFileException fe;
    if (!file.Open(CString(fsPath(lpszPathName)), CFile::modeRead | CFile::shareDenyWrite, &fe)) {
        ReportSaveLoadException(lpszPathName, &fe, FALSE, AFX_IDP_FAILED_TO_OPEN_DOC);
        return FALSE;
    }
    DeleteContents();
    try {
        // With bNoFlushOnDelete the archive's destructor does not flush while an exception
        // unwinds, which is why Close is called explicitly on the good path.
        CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete);
        ar.m_pDocument = this;
        Serialize(ar);
        ar.Close();
        file.Close();
    } catch (CException& e) {
        file.Abort();
        DeleteContents();
        ReportSaveLoadException(lpszPathName, &e, FALSE, AFX_IDP_FAILED_TO_OPEN_DOC);
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CDocument::OnSaveDocument(LPCTSTR lpszPathName)
{
    CFile file;
    CFileException fe;
    if (!file.Open(CString(fsPath(lpszPathName)), CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive,
                   &fe)) {
        ReportSaveLoadException(lpszPathName, &fe, TRUE, AFX_IDP_FAILED_TO_SAVE_DOC);
        return FALSE;
    }
    try {
        CArchive ar(&file, CArchive::store | CArchive::bNoFlushOnDelete);
        ar.m_pDocument = this;
        Serialize(ar);
        // Close writes out what the archive still buffers, so a write error can first appear here;
        // it must stay inside the try and ahead of clearing the modified flag.
        ar.Close();
        file.Close();
    } catch (CException& e) {
        file.Abort();
        ReportSaveLoadException(lpszPathName, &e, TRUE, AFX_IDP_FAILED_TO_SAVE_DOC);
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    return TRUE;
}

// May delete the object, so callers must not touch the document afterwards.
void CDocument::OnCloseDocument()
{
    DeleteContents();
    if (m_bAutoDelete)
        delete this;
}

// Does nothing by default; an override can inform the user. The callers return FALSE regardless.
void CDocument::ReportSaveLoadException(LPCTSTR, CException*, BOOL, UINT) {}

// TRUE means the caller may go on. A modified document is saved without asking, and FALSE means
// that save failed.
BOOL CDocument::SaveModified()
{
    if (!IsModified())
        return TRUE;
    return DoFileSave();
}

BOOL CDocument::DoSave(LPCTSTR lpszPathName, BOOL bReplace)
{
    // Without a window to ask for a name, a save needs one.
    CString name = lpszPathName ? CString(lpszPathName) : m_strPathName;
    if (name.IsEmpty())
        return FALSE;
    if (!OnSaveDocument(name))
        return FALSE;
    // The document takes the new name only after a successful save, and only if bReplace asks for
    // it; otherwise the file is just a copy.
    if (bReplace)
        SetPathName(name);
    return TRUE;
}

BOOL CDocument::DoFileSave()
{
    // For a document without a name, DoSave falls back to the same empty path and returns FALSE.
    return DoSave(m_strPathName.IsEmpty() ? nullptr : m_strPathName.GetString());
}

// ---- COleDocument

COleDocument::COleDocument() = default;

COleDocument::~COleDocument()
{
    if (m_lpRootStg) {
        m_lpRootStg->Release();
        m_lpRootStg = nullptr;
    }
}

// Needs m_lpRootStg to be set. Failures leave as exceptions, which OnOpenDocument catches to drop
// the root again.
void COleDocument::LoadFromStorage()
{
    COleStreamFile file;
    CFileException fe;
    // A read-only root gives no writable stream: read it read-only then.
    if (!file.OpenStream(m_lpRootStg, kContents, kOpenStreamMode, &fe) &&
        !file.OpenStream(m_lpRootStg, kContents, CFile::modeRead | CFile::shareExclusive, &fe))
        throw fe;
    ArchiveOnStream(file, CArchive::load, this, [&](CArchive& ar) { Serialize(ar); });
}

// Writes into whatever root OnSaveDocument has put in m_lpRootStg; the root is transacted, so the
// caller must still commit it.
void COleDocument::SaveToStorage()
{
    COleStreamFile file;
    CFileException fe;
    if (!file.CreateStream(m_lpRootStg, kContents, kCreateStreamMode, &fe))
        throw fe;
    ArchiveOnStream(file, CArchive::store, this, [&](CArchive& ar) { Serialize(ar); });
}

BOOL COleDocument::OnOpenDocument(LPCTSTR lpszPathName)
{
    if (!m_bCompoundFile)
        return CDocument::OnOpenDocument(lpszPathName);
    // Unlike the flat-file case, contents and old root go before the new file is opened, so a
    // failed open leaves an empty document without a root.
    DeleteContents();
    if (m_lpRootStg) {
        m_lpRootStg->Release();
        m_lpRootStg = nullptr;
    }
    const CString path(fsPath(lpszPathName));
    IStorage* stg = nullptr;
    HRESULT hr = StgOpenStorage(path, nullptr, STGM_READWRITE | STGM_TRANSACTED | STGM_SHARE_DENY_WRITE, nullptr, 0,
                                &stg);
    // A file that cannot be opened for writing is tried read-only; a later save then sees a root
    // without write access and creates a new file.
    if (FAILED(hr))
        hr = StgOpenStorage(path, nullptr, STGM_READ | STGM_TRANSACTED | STGM_SHARE_DENY_WRITE, nullptr, 0, &stg);
    if (FAILED(hr)) {
        COleException e(hr);
        ReportSaveLoadException(lpszPathName, &e, FALSE, AFX_IDP_FAILED_TO_OPEN_DOC);
        return FALSE;
    }
    m_lpRootStg = stg;
    try {
        LoadFromStorage();
    } catch (CException& e) {
        DeleteContents();
        m_lpRootStg->Release();
        m_lpRootStg = nullptr;
        ReportSaveLoadException(lpszPathName, &e, FALSE, AFX_IDP_FAILED_TO_OPEN_DOC);
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL COleDocument::OnSaveDocument(LPCTSTR lpszPathName)
{
    if (!m_bCompoundFile)
        return CDocument::OnSaveDocument(lpszPathName);
    const CString path(fsPath(lpszPathName));
    // The document's own storage takes the save only when it really is that file: a document
    // held in a temporary storage (read-only, converted) writes a new file.
    BOOL bOwnFile = FALSE;
    if (m_lpRootStg && lpszPathName) {
        STATSTG st;
        // STGM_READ is 0, so a read-only root leaves no bit in this mask and never counts as the
        // document's own file.
        if (SUCCEEDED(m_lpRootStg->Stat(&st, STATFLAG_DEFAULT)) && (st.grfMode & (STGM_WRITE | STGM_READWRITE)))
            bOwnFile = AfxComparePath(st.pwcsName, path);
    }
    m_bSameAsLoad = bOwnFile;

    IStorage* lpOrigStg = nullptr;
    if (!bOwnFile) {
        IStorage* lpNew = nullptr;
        const HRESULT hr = StgCreateDocfile(
            path, STGM_READWRITE | STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_CREATE, 0, &lpNew);
        if (FAILED(hr)) {
            CFileException e(COleStreamFile::CauseFromHResult(hr), LONG(hr), lpszPathName);
            ReportSaveLoadException(lpszPathName, &e, TRUE, AFX_IDP_FAILED_TO_SAVE_DOC);
            return FALSE;
        }
        // The old root is set aside, not released: a failed save, or one that is not to be
        // remembered, puts it back.
        lpOrigStg = m_lpRootStg;
        m_lpRootStg = lpNew;
    }
    // Set only while SaveToStorage runs, so that serializing code can reach the previous storage
    // when the target is a new one. Both ways out reset it, because the old root may be released
    // later.
    m_lpSaveSourceStg = bOwnFile ? nullptr : lpOrigStg;
    try {
        SaveToStorage();
        m_lpSaveSourceStg = nullptr;
        const HRESULT hr = m_lpRootStg->Commit(STGC_DEFAULT);
        if (FAILED(hr))
            AfxThrowFileException(COleStreamFile::CauseFromHResult(hr), LONG(hr), lpszPathName);
    } catch (CException& e) {
        m_lpSaveSourceStg = nullptr;
        // Revert drops the uncommitted changes, so the document's own root stays open in its last
        // committed state.
        m_lpRootStg->Revert();
        if (!bOwnFile) {
            m_lpRootStg->Release();
            m_lpRootStg = lpOrigStg;
        }
        ReportSaveLoadException(lpszPathName, &e, TRUE, AFX_IDP_FAILED_TO_SAVE_DOC);
        return FALSE;
    }
    if (!bOwnFile) {
        // With m_bRemember the document moves to the new storage and gives up the old one; without
        // it the new storage is closed and the document stays on its original root, which may be
        // null.
        if (m_bRemember) {
            if (lpOrigStg)
                lpOrigStg->Release();
        } else {
            m_lpRootStg->Release();
            m_lpRootStg = lpOrigStg;
        }
    }
    SetModifiedFlag(FALSE);
    return TRUE;
}

void COleDocument::OnCloseDocument()
{
    // Auto-delete is switched off during the base call, which would otherwise delete the object
    // before the root is released below. DeleteContents therefore also runs while the root is
    // still open.
    const BOOL bAutoDelete = m_bAutoDelete;
    m_bAutoDelete = FALSE;
    CDocument::OnCloseDocument();
    if (m_lpRootStg) {
        m_lpRootStg->Release();
        m_lpRootStg = nullptr;
    }
    if (bAutoDelete)
        delete this;
}
