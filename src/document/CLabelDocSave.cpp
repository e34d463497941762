// Saving a label document: summary times, the backup copy, the read-only refusal, and the
// report of load and save failures.
#include "document/CLabelDoc.h"

#include "core/CDbgReport.h"
#include "core/CMarloApp.h"
#include "core/EngineMessageBox.h"
#include "core/ResString.h"
#include "document/IDocumentProperties.h"
#include "platform/system/Files.h"
#include "platform/system/Paths.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace {

// A path that names its own folder: nothing of the document folder applies to it.
bool isRootedPath(const CString& path)
{
    const QString& p = path.qstr();
    return p.startsWith(u'/') || p.startsWith(u'\\') || (p.size() > 1 && p[1] == u':');
}

} // namespace

CString CLabelDoc::MakeBackupName(const CString& path)
{
    const QString& p = path.qstr();
    const qsizetype slash = std::max(p.lastIndexOf(u'\\'), p.lastIndexOf(u'/'));
    const qsizetype dot = p.lastIndexOf(u'.');
    const QString stem = dot > slash ? p.left(dot) : p;
    return CString(stem + QStringLiteral(".bak"));
}

BOOL CLabelDoc::OnSaveDocument(LPCTSTR lpszPathName)
{
    TRACE_ENTER(this);
    if (lpszPathName)
        m_bSameAsLoad = !m_strPathName.IsEmpty() && AfxComparePath(m_strPathName, lpszPathName);
    if (lpszPathName && !m_strIncompleteTextForm.IsEmpty() && AfxComparePath(m_strIncompleteTextForm, lpszPathName)) {
        EngineMessageBox(0, CString(u"The label cannot be saved over its text form: ") + lpszPathName, MB_OK);
        TRACE_EXIT(this);
        return FALSE;
    }
    // Nothing is written (the file stays as it is) when a kept stream would drop a change.
    if (CString why; !CanWriteKeptStreams(&why)) {
        EngineMessageBox(0, CString(u"The label cannot be saved: ") + why + u".", MB_OK);
        TRACE_EXIT(this);
        return FALSE;
    }
    if (m_pProperties) {
        m_pProperties->SetLastSaved();
        m_pProperties->IncrementRevision();
        m_pProperties->SetLastAuthor(m_pProperties->GetAuthor());
        m_pProperties->AccumulateEditTime();
        m_pProperties->StartEditTime();
    }
    // A save that fails leaves the document read-only, so that it still refuses its own file.
    const BYTE readOnly = m_bFlags & LABELDOC_READ_ONLY;
    m_bFlags &= BYTE(~LABELDOC_READ_ONLY);
    CMarloApp* app = AfxGetMarloApp();
    if (lpszPathName && app && app->GetCreateBackup() && m_bSameAsLoad) {
        // A failed copy does not stop the save.
        const CString backup = MakeBackupName(lpszPathName);
        if (!CopyFile(lpszPathName, backup, FALSE))
            TRACE_TEXT(this, CString(u"CLabelDoc::OnSaveDocument : no backup ") + backup);
    }
    SetLabelName(lpszPathName);
    // A save to a new name that fails must not leave the file it began behind.
    const QString target = lpszPathName ? marlo::NativePath(lpszPathName) : QString();
    const bool targetExisted = target.isEmpty() || QFileInfo::exists(target);
    const BOOL result = COleDocument::OnSaveDocument(lpszPathName);
    if (!result) {
        m_bFlags |= readOnly;
        if (!targetExisted && QFileInfo::exists(target) && !QFile::remove(target))
            TRACE_TEXT(this, CString(u"CLabelDoc::OnSaveDocument : cannot remove ") + lpszPathName);
    }
    TRACE_EXIT(this);
    return result;
}

BOOL CLabelDoc::DoSave(LPCTSTR lpszPathName, BOOL bReplace)
{
    CString newName(lpszPathName);
    if (newName.IsEmpty()) {
        // The file-name prompt has no window here and nothing answers it: no save.
        return FALSE;
    }
    if (newName.Compare(m_strPathName) == 0 && IsReadOnly()) {
        EngineMessageBox(0, LoadResString(0x583), MB_OK);
        return FALSE;
    }
    if (!OnSaveDocument(newName))
        return FALSE;
    if (bReplace) {
        SetPathName(newName, TRUE);
        SetAppConverterIndex(-1);
        m_bFlags &= BYTE(~LABELDOC_CONVERTED);
        SetModifiedFlag(FALSE);
    }
    return TRUE;
}

BOOL CLabelDoc::SaveModified()
{
    if (!IsModified() || IsReadOnly())
        return TRUE;
    CMarloApp* app = AfxGetMarloApp();
    if (app && app->GetSaveVariables() && !m_strPathName.IsEmpty())
        return DoFileSave();
    return TRUE;
}

BOOL CLabelDoc::Save(LPCTSTR lpszPathName)
{
    if ((!lpszPathName || !*lpszPathName) && m_strPathName.IsEmpty())
        return FALSE;
    CString newPath = (lpszPathName && *lpszPathName) ? CString(lpszPathName) : m_strPathName;
    CMarloApp* app = AfxGetMarloApp();
    if (isRootedPath(newPath)) {
        const QString& p = newPath.qstr();
        const qsizetype slash = std::max(p.lastIndexOf(u'\\'), p.lastIndexOf(u'/'));
        if (p.indexOf(u'.', slash + 1) < 0)
            newPath += u".lab";
    } else {
        CMarloApp::MakeDocumentPath(newPath, app ? app->GetDocumentFolder() : CString());
    }
    if (IsReadOnly() && !m_strPathName.IsEmpty() &&
        (newPath.CompareNoCase(m_strPathName) == 0 || AfxComparePath(newPath, m_strPathName)))
        return FALSE;
    if (!OnSaveDocument(newPath))
        return FALSE;
    SetPathName(newPath, TRUE);
    return TRUE;
}

BOOL CLabelDoc::Close(BOOL bSave)
{
    TRACE_ENTER(this);
    // A save that fails keeps the document and its contents: closing would lose the changes
    // the caller asked to keep.
    if (bSave && IsModified() && !Save(nullptr)) {
        TRACE_EXIT(this);
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    m_bAutoDelete = FALSE;
    OnCloseDocument();
    TRACE_EXIT(this);
    return TRUE;
}

void CLabelDoc::ReportSaveLoadException(LPCTSTR lpszPathName, CException* e, BOOL bSaving, UINT nIDPDefault)
{
    UINT nIDP = nIDPDefault;
    CString text;
    if (e && e->IsKindOf(RUNTIME_CLASS(CUserException)))
        return;
    if (e && e->IsKindOf(RUNTIME_CLASS(CArchiveException))) {
        const int cause = static_cast<CArchiveException*>(e)->m_cause;
        if (cause == CArchiveException::endOfFile || cause == CArchiveException::badIndex ||
            cause == CArchiveException::badClass || cause == CArchiveException::badSchema)
            nIDP = AFX_IDP_FAILED_INVALID_FORMAT;
    } else if (e && e->IsKindOf(RUNTIME_CLASS(CFileException))) {
        auto* fe = static_cast<CFileException*>(e);
        if (fe->m_strFileName.IsEmpty())
            fe->m_strFileName = lpszPathName;
        switch (fe->m_cause) {
        case CFileException::fileNotFound:
        case CFileException::badPath: nIDP = AFX_IDP_FAILED_INVALID_PATH; break;
        case CFileException::accessDenied:
            nIDP = bSaving ? AFX_IDP_FAILED_ACCESS_WRITE : AFX_IDP_FAILED_ACCESS_READ;
            break;
        case CFileException::diskFull: nIDP = AFX_IDP_FAILED_DISK_FULL; break;
        default: text = fe->GetErrorMessage().Left(255); break;
        }
    }
    if (text.IsEmpty()) {
        text = AfxFrameworkMessage(nIDP);
        text.Replace(u"%1", CString(lpszPathName).Left(260));
    }
    EngineMessageBox(0, text, 0, nIDP);
}
