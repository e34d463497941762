// Opening a label document: format detection, conversion of older and foreign files, the
// compound-file open with its read-only fall-back, the text form, and inserting another file.
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawObList.h"

#include "automation/IVokConnection.h"
#include "automation/IVokConnections.h"
#include "automation/IVokWorkspace.h"
#include "core/CAppData.h"
#include "core/CDbgReport.h"
#include "core/CFileUni.h"
#include "core/CMarloApp.h"
#include "core/EngineMessageBox.h"
#include "core/ResString.h"
#include "document/CArchiveFormat.h"
#include "document/CArrayConverter.h"
#include "document/CFillerGrid.h"
#include "document/IDocumentProperties.h"
#include "platform/automation/COleVariant.h"
#include "platform/system/Files.h"
#include "platform/system/Module.h"
#include "platform/system/Paths.h"
#include "platform/system/Process.h"
#include "platform/system/Profile.h"
#include "variables/CVariableFieldManager.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace {

constexpr DWORD kOpenReadWrite = STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE; // 0x10022
// Read-only access that another station's writer does not lock out.
constexpr DWORD kOpenReadOnly = STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_NONE;
constexpr DWORD kTempStorageMode =
    STGM_DELETEONRELEASE | STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE; // 0x4011012

CString fsPath(const CString& path)
{
    const QString native = marlo::NativePath(path);
    return native.isEmpty() ? path : CString(native);
}

BOOL isTextFormId(int id) { return id == CLabelDoc::kTextFormId1 || id == CLabelDoc::kTextFormId2; }

// The extension of the last path component, without its dot.
CString lastExtension(const CString& path)
{
    const QString& p = path.qstr();
    const qsizetype slash = std::max(p.lastIndexOf(u'\\'), p.lastIndexOf(u'/'));
    const qsizetype dot = p.lastIndexOf(u'.');
    return dot > slash ? CString(p.mid(dot + 1)) : CString();
}

// The whole number at the start of a text, as the C runtime's atoi reads it: blanks, a sign and
// digits; what follows ("-7 ; note") is ignored, no digits give 0, and the value is held to 32
// bits.
int leadingInt(const QString& s)
{
    qsizetype i = 0;
    while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    long long value = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
        value = std::min(value * 10 + (s[i].unicode() - u'0'), 1LL << 32);
    value = negative ? -value : value;
    return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Keys of the text form's "General" section that the document and the stock read; any other
// key there belongs to the printer.
bool HasPrinterKeys(LPCTSTR lpszFile)
{
    static const char16_t* const kDocumentKeys[] = {u"Identification", u"ScreenRotation", u"Unit", u"xOffset",
                                                    u"yOffset",        u"ShowPrompt",     u"KrvPrinter"};
    for (const CString& key : marlo::GetProfileKeyNamesCS(u"General", lpszFile)) {
        if (std::none_of(std::begin(kDocumentKeys), std::end(kDocumentKeys),
                         [&](const char16_t* k) { return key.CompareNoCase(k) == 0; }))
            return true;
    }
    return false;
}

// Keys of "General" that neither the document nor the printer reads.
bool HasOtherGeneralKeys(LPCTSTR lpszFile)
{
    static const char16_t* const kKnownKeys[] = {u"Identification", u"ScreenRotation", u"Unit",        u"xOffset",
                                                 u"yOffset",        u"ShowPrompt",     u"KrvPrinter",  u"PrinterName",
                                                 u"Port",           u"PrinterModel"};
    for (const CString& key : marlo::GetProfileKeyNamesCS(u"General", lpszFile)) {
        if (key.Left(2).CompareNoCase(u"dm") == 0 && key.GetLength() > 2 &&
            std::all_of(key.GetString() + 2, key.GetString() + key.GetLength(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
            continue;
        if (std::none_of(std::begin(kKnownKeys), std::end(kKnownKeys),
                         [&](const char16_t* k) { return key.CompareNoCase(k) == 0; }))
            return true;
    }
    return false;
}

IStorage* newTempStorage()
{
    IStorage* stg = nullptr;
    return SUCCEEDED(StgCreateDocfile(nullptr, kTempStorageMode, 0, &stg)) ? stg : nullptr;
}

} // namespace

int CLabelDoc::ReadTextFormId(LPCTSTR lpszFile)
{
    if (!lpszFile || !*lpszFile)
        return 0;
    return int(GetPrivateProfileInt(u"General", u"Identification", 0, lpszFile));
}

CString CLabelDoc::NewTempFileName()
{
    // mkstemps underneath: a new unique file each time, created empty.
    const CString name = marlo::GetTempFileNameCS(GetTempFolder(), u"ovo");
    if (!name.IsEmpty())
        m_tempFiles.push_back(name);
    return name;
}

void CLabelDoc::RemoveTempFiles(LPCTSTR lpszName)
{
    if (!lpszName || !*lpszName)
        return;
    const CString name(lpszName);
    const auto it = std::find_if(m_tempFiles.begin(), m_tempFiles.end(),
                                 [&](const CString& t) { return t.Compare(name) == 0; });
    if (it == m_tempFiles.end())
        return; // not one of ours
    m_tempFiles.erase(it);
    const QFileInfo info(marlo::NativePath(name));
    const QString file = info.fileName();
    const qsizetype dot = file.lastIndexOf(u'.');
    // The unique stem of our file; the converter's side files share it.
    const QString stem = dot > 0 ? file.left(dot + 1) : file + u'.';
    QDir dir(info.path());
    QFile::remove(info.filePath());
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden))
        if (entry.startsWith(stem))
            QFile::remove(dir.filePath(entry));
}

BOOL CLabelDoc::OpenFailed(LPCTSTR lpszPathName)
{
    // A document whose file was not read keeps neither contents nor path, so no later save
    // can write an empty document over the unread file.
    if (!IsPartialLoad()) {
        DeleteContents();
        ResetForOpen();
        CArchiveFormat::ReleaseStorage(&m_lpRootStg);
        ClearPathName();
        SetModifiedFlag(FALSE);
    }
    if (!m_bOpenReported) {
        CString text = AfxFrameworkMessage(AFX_IDP_FAILED_TO_OPEN_DOC);
        text.Replace(u"%1", lpszPathName);
        EngineMessageBox(15, text, MB_ICONEXCLAMATION, AFX_IDP_FAILED_TO_OPEN_DOC);
    }
    SetAppConverterIndex(-1);
    return FALSE;
}

BOOL CLabelDoc::OnOpenDocument(LPCTSTR lpszPathName)
{
    TRACE_ENTER(this);
    m_bOpenReported = FALSE;
    const CString path(lpszPathName);
    const BOOL partial = IsPartialLoad();

    std::unique_ptr<CArchiveFormat> format;
    try {
        format = std::make_unique<CArchiveFormat>(path);
    } catch (CException& e) {
        // An existing file that cannot be read: an open failure, the document unchanged.
        m_bOpenReported = TRUE;
        ReportSaveLoadException(path, &e, FALSE, AFX_IDP_FAILED_TO_OPEN_DOC);
        SetAppConverterIndex(-1);
        TRACE_EXIT(this);
        return FALSE;
    }

    const CString ext = lastExtension(path);
    if (CArrayConverter* filters = GetFilterList()) {
        const int index = filters->FindByExtension(ext);
        if (index >= 0)
            SetAppConverterIndex(index);
    }
    // A current label file is never handed to a converter, whatever its extension.
    if (format->IsLabelStorage() || (format->IsFlatFile() && format->IsMx9File()))
        SetAppConverterIndex(-1);
    const BOOL convert = GetAppConverterIndex() >= 0;

    if (!CFileEnum::IsFileExist(path)) {
        CString text = AfxFrameworkMessage(AFX_IDP_FAILED_TO_OPEN_DOC);
        text.Replace(u"%1", path);
        EngineMessageBox(15, text, MB_ICONEXCLAMATION, AFX_IDP_FAILED_TO_OPEN_DOC);
        SetAppConverterIndex(-1);
        TRACE_EXIT(this);
        return FALSE;
    }

    // Only once the file is there: a missing file leaves the document as it was. An inserted
    // file's summary properties are not the document's: it keeps its own.
    m_nPrintOffsetX = m_nPrintOffsetY = 0;
    if (!partial || !m_pProperties) {
        m_bThumbnail = TRUE;
        delete m_pProperties;
        m_pProperties = new IDocumentProperties(this);
        m_pProperties->StartEditTime();
        m_pProperties->SetLastOpened();
    }

    if (!partial) {
        CMarloApp* app = AfxGetMarloApp();
        m_bFlags = BYTE((m_bFlags & ~LABELDOC_READ_ONLY) | ((app && app->GetOpenReadOnly()) ? LABELDOC_READ_ONLY : 0));
        DeleteContents();
        ResetForOpen();
        m_pFormat->m_keptTail.clear();
        CArchiveFormat::ReleaseStorage(&m_lpRootStg);
        m_strIncompleteTextForm.Empty();
    }

    const CString temp = NewTempFileName();
    CString load = path;
    BOOL allowed = TRUE;
    if (convert) {
        if (ConvertWithLibrary(path, temp) >= 0)
            load = temp;
        else
            allowed = FALSE;
    } else if (StgIsStorageFile(fsPath(path)) != S_OK && !isTextFormId(ReadTextFormId(path))) {
        if (ext.CompareNoCase(u"LAB") == 0) {
            if (ConvertWithProgram(path, temp))
                load = temp;
        } else {
            allowed = FALSE;
        }
    }

    if (!partial) {
        UpdatePrinterVariables(FALSE);
        // What the printer noted of the last label's record (made on another printer, settings
        // to save) is not this label's: a label without a printer record leaves them clear.
        if (QnPrinter* printer = GetPrinter())
            printer->SetFlags(BYTE(printer->GetFlags() & ~0x3));
    }
    // A merge run open now ends if loading switches printers (the run lives on the printer).
    const BOOL mergeRunBefore = m_pPrintRecordManager && m_pPrintRecordManager->GetRunFlag() == 0 &&
                                m_pPrintRecordManager->IsMergeRunning();

    BOOL loaded = FALSE;
    if (allowed) {
        SetLabelName(path);
        loaded = OpenLabelStorage(load, format.get());
    }

    if (GetRemoveTempFiles())
        RemoveTempFiles(temp);

    if (!loaded) {
        TRACE_EXIT(this);
        return OpenFailed(path);
    }

    if (!partial) {
        if (IsReadOnly()) {
            // Hold nothing of a read-only file open; what the engine does not read (the OLE
            // items' storages) moves into the temporary storage, so a save elsewhere keeps it.
            IStorage* temp = newTempStorage();
            if (temp && FAILED(CopyOtherElements(m_lpRootStg, temp)))
                TRACE_TEXT(this, CString(u"CLabelDoc::OnOpenDocument : elements not kept of ") + path);
            CArchiveFormat::ReleaseStorage(&m_lpRootStg);
            m_lpRootStg = temp;
        }
        ApplyStockLayout();
        // Opened on another printer than the one it was made for: the document is modified.
        QnPrinter* printer = GetPrinter();
        SetModifiedFlag(printer ? printer->IsSaveDevMode() : FALSE);
        // Loading switched to the label's own printer, which ended a merge run open on the
        // previous one: the run goes on on the new printer.
        IPrintRecordManager* manager = m_pPrintRecordManager;
        if (printer && printer->IsSaveSettings() && manager && mergeRunBefore && manager->GetRunFlag() == 1 &&
            manager->StartJob(printer, FALSE, FALSE, 0))
            manager->SetRunFlag(0);
    }
    // What a save that writes kept streams back compares against: the document as opened.
    if (!partial)
        NoteReadState();
    SetAppConverterIndex(-1);
    TRACE_EXIT(this);
    return TRUE;
}

BOOL CLabelDoc::OpenLabelStorage(LPCTSTR lpszPathName, CArchiveFormat*)
{
    const CString file(lpszPathName);
    const CString fs = fsPath(file);
    const BOOL partial = IsPartialLoad();
    BOOL result = FALSE;
    if (StgIsStorageFile(fs) == S_OK) {
        m_bFlags &= BYTE(~LABELDOC_CONVERTED);
        try {
            if (!m_lpRootStg) {
                IStorage* stg = nullptr;
                HRESULT hr = E_FAIL;
                const BOOL readOnly = IsReadOnly() || partial;
                if (!readOnly)
                    hr = StgOpenStorage(fs, nullptr, kOpenReadWrite, nullptr, 0, &stg);
                if (!readOnly && FAILED(hr)) {
                    CMarloApp* app = AfxGetMarloApp();
                    if (!(app && app->GetDoNotDisplayWarning()) &&
                        EngineMessageBox(0xFFFFFFFF, LoadResString(0x57D), MB_YESNOCANCEL) != IDYES) {
                        m_wFileVersion = kCurrentFileVersion;
                        m_bOpenReported = TRUE;
                        return FALSE;
                    }
                }
                if (readOnly || FAILED(hr)) {
                    hr = StgOpenStorage(fs, nullptr, kOpenReadOnly, nullptr, 0, &stg);
                    if (!partial)
                        m_bFlags |= LABELDOC_READ_ONLY;
                    if (FAILED(hr))
                        AfxThrowOleException(hr);
                }
                m_lpRootStg = stg;
            }
            LoadFromStorage();
            result = !m_bVersionRefused;
            if (m_bVersionRefused)
                m_bOpenReported = TRUE; // the refusal was shown
        } catch (CException& e) {
            if (!partial)
                DeleteContents();
            CArchiveFormat::ReleaseStorage(&m_lpRootStg);
            m_bOpenReported = TRUE;
            ReportSaveLoadException(file, &e, FALSE, AFX_IDP_FAILED_TO_OPEN_DOC);
            result = FALSE;
        }
    } else {
        m_bFlags |= LABELDOC_CONVERTED;
        CArchiveFormat::ReleaseStorage(&m_lpRootStg);
        m_lpRootStg = newTempStorage();
        if (m_lpRootStg && isTextFormId(ReadTextFormId(file))) {
            ImportTextForm(file, TRUE);
            result = TRUE;
        }
    }
    m_wFileVersion = kCurrentFileVersion;
    return result;
}

int CLabelDoc::ConvertWithLibrary(LPCTSTR lpszSource, LPCTSTR lpszDestination)
{
    CArrayConverter* list = GetFilterList();
    CDataConverter* converter = list ? list->GetConverter(GetAppConverterIndex()) : nullptr;
    if (!converter)
        return -1;
    const CString library = GetConvertersFolder() + converter->GetDllName();
    HMODULE module = LoadLibrary(library);
    if (!module) {
        TRACE_TEXT(this, CString(u"CLabelDoc::ConvertWithLibrary : ") + marlo::GetLastModuleError());
        return -1;
    }
    const PFN_OVOCALL call = marlo::GetProcAddressAs<PFN_OVOCALL>(module, "OVOCall");
    if (!call) {
        FreeLibrary(module);
        return -1;
    }
    CMarloApp* app = AfxGetMarloApp();
    IVokProfiles* profiles = app ? app->GetProfiles() : nullptr;
    const std::string source = marlo::NativePath(CString(lpszSource)).toStdString();
    const std::string destination = marlo::NativePath(CString(lpszDestination)).toStdString();
    const std::string profile = profiles ? profiles->QueryProfileName(1, TRUE).ToUtf8() : std::string();
    int32_t detail = 0;
    const intptr_t resources = g_pAppData ? reinterpret_cast<intptr_t>(g_pAppData->m_hResource) : 0;
    const int32_t result = call(0, resources, 0, source.c_str(), destination.c_str(), profile.c_str(), &detail);
    if (result > 0) {
        CString text = LoadResString(UINT(0x7A6 + result));
        if (!text.IsEmpty()) {
            if (detail != -1)
                text += CString::Formatted(u" (%ld)", long(detail));
        } else {
            text = CString::Formatted(u"Error code : %d\n", int(result));
        }
        EngineMessageBox(15, text, MB_OK);
        m_bOpenReported = TRUE;
    }
    FreeLibrary(module);
    return result;
}

BOOL CLabelDoc::ConvertWithProgram(LPCTSTR lpszSource, LPCTSTR lpszDestination)
{
    const CString program = GetConvertersFolder() + u"DADOR.EXE";
    // An argument vector, never a shell: the paths go to the program exactly as they are.
    const QString programPath = marlo::ResolvePathNoCase(marlo::NativePath(program));
    const std::vector<CString> argv = {CString(programPath), fsPath(CString(lpszSource)),
                                       fsPath(CString(lpszDestination))};
    const marlo::ProcessResult run = marlo::RunProcess(argv, GetConverterTimeout());
    if (!run.started) {
        TRACE_TEXT(this, CString(u"CLabelDoc::ConvertWithProgram : cannot start ") + program);
        return FALSE;
    }
    // The program's result is the file it wrote: a text form with its identification. Its exit
    // status only goes to the trace. A program that ran out of time was stopped mid-way.
    if (!run.timedOut && isTextFormId(ReadTextFormId(lpszDestination))) {
        if (run.exitCode != 0)
            TRACE_TEXT(this, CString::Formatted(u"CLabelDoc::ConvertWithProgram : exit status %u, result accepted",
                                                unsigned(run.exitCode)));
        return TRUE;
    }
    if (run.timedOut)
        TRACE_TEXT(this, CString(u"CLabelDoc::ConvertWithProgram : time-out, stopped ") + program);
    CString text;
    text.Format(LoadResString(0x57C), lpszSource);
    if (text.IsEmpty())
        text = CString(u"Cannot convert ") + lpszSource;
    EngineMessageBox(12, text, MB_OK);
    m_bOpenReported = TRUE;
    return FALSE;
}

DWORD CLabelDoc::ConverterTimeoutSetting(const CString& settingsFile)
{
    constexpr int kDefaultSeconds = 600;
    constexpr int kMostSeconds = 7 * 24 * 3600;
    // A value that is no number (blank, a typo) keeps the default: only a number of 0 or less
    // takes the limit away.
    const QString text = settingsFile.IsEmpty()
                             ? QString()
                             : marlo::GetProfileStringCS(u"GENERAL", u"ConverterTimeout", u"", settingsFile).qstr().trimmed();
    const qsizetype digit = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    const bool number = text.size() > digit && text[digit] >= u'0' && text[digit] <= u'9';
    const int seconds = number ? leadingInt(text) : kDefaultSeconds;
    if (seconds <= 0)
        return INFINITE;
    return DWORD(std::min(seconds, kMostSeconds)) * 1000;
}

DWORD CLabelDoc::GetConverterTimeout() const
{
    CMarloApp* app = AfxGetMarloApp();
    IVokProfiles* profiles = app ? app->GetProfiles() : nullptr;
    const CString settings = profiles && profiles->IsBound() ? profiles->QueryProfileName(0, TRUE) : CString();
    return ConverterTimeoutSetting(settings);
}

void CLabelDoc::ImportTextForm(LPCTSTR lpszFile, BOOL bRead)
{
    TRACE_ENTER(this);
    if (!isTextFormId(ReadTextFormId(lpszFile))) {
        TRACE_EXIT(this);
        return;
    }
    ReadDatabaseConnections(lpszFile, bRead);
    const BOOL partial = IsPartialLoad();
    auto number = [&](LPCTSTR key) {
        CString text = marlo::GetProfileStringCS(u"General", key, u"0", lpszFile);
        if (text.GetLength() > 20)
            text = text.Left(20);
        return leadingInt(text.qstr());
    };
    if (!partial) {
        m_nScreenRotation = number(u"ScreenRotation");
        m_nUnit = BYTE(number(u"Unit"));
        m_nPrintOffsetX = number(u"xOffset");
        m_nPrintOffsetY = number(u"yOffset");
    }
    // The printer's keys of "General" come before the stock: the stock's layout goes to the
    // printer the label is made for.
    if (!partial && HasPrinterKeys(lpszFile)) {
        // The printer reads its keys of "General"; a record it did not take (another printer,
        // a device mode refused) would be lost by saving over the file.
        QnPrinter* printer = QnPrinter::OfDocument(this);
        if (printer)
            printer->ReadWrite(this, lpszFile, u"General", TRUE);
        if (!printer || !printer->IsRecordApplied() || HasOtherGeneralKeys(lpszFile))
            m_strIncompleteTextForm = lpszFile;
    }
    if (!partial)
        m_pFormat->ReadWrite(GetFormatLink(), nullptr, lpszFile, u"Label", TRUE);
    // The variables ("Variable1", "Variable2", ...) before the objects that name them. What
    // the import could not take (a variable, an object of a kind not read, the printer's keys
    // of another printer, a source not opened, tag data without a tag) guards the file: saving
    // over it would lose that. The tag data becomes a tag object of the printer (after the
    // printer's keys).
    if (m_pVariableManager && !m_pVariableManager->ExchangeProfile(this, lpszFile, FALSE, TRUE))
        m_strIncompleteTextForm = lpszFile;
    const BOOL hasTagData = !marlo::GetProfileSectionCS(u"RFTagData", lpszFile).empty();
    if (!partial) {
        m_pObjects->ReadWrite(this, lpszFile, u"ObjList", TRUE);
        if (m_pObjects->GetSkippedCount() > 0)
            m_strIncompleteTextForm = lpszFile;
    }
    if (!partial) {
        m_pDatabase->ReadWrite(this, lpszFile, u"Database", TRUE);
        // A source the file names but the import did not open (merge option off, source not
        // found) would be lost by saving over the file.
        if (GetPrivateProfileInt(u"Database", u"IsOpen", 0, lpszFile) != 0 && !m_pDatabase->HasOpenRecordset())
            m_strIncompleteTextForm = lpszFile;
    }
    m_pFillerGrid->ReadWrite(this, lpszFile, u"Form", TRUE);
    if (hasTagData && (partial || !ImportRFTagText(lpszFile)))
        m_strIncompleteTextForm = lpszFile;
    ReleasePendingObjects();
    ComputeAfterLoad(GetFileVersion() < 702, TRUE);
    TRACE_EXIT(this);
}

void CLabelDoc::ReadDatabaseConnections(LPCTSTR lpszFile, BOOL bRead)
{
    if (!m_pWorkspace || !lpszFile || !*lpszFile || !bRead)
        return;
    for (int n = 1;; ++n) {
        const CString key = CString::Formatted(u"StrConnect%d", n);
        const CString text = marlo::GetProfileStringCS(u"Database connections", key, u"", lpszFile).Left(2048);
        if (text.IsEmpty())
            break;
        IVokConnection connection;
        if (!connection.CreateDispatchEx(u"VokDAO.VokConnection", FALSE))
            continue;
        connection.Put105(text);
        const LONG kind = connection.Get112();
        const CString named = connection.Get1();
        // A connection without a name (a query file named ".qnq") is not stored: no later read
        // could find it again, so every read would add it once more.
        if (named.IsEmpty())
            continue;
        const COleVariant name(named);
        // A connection of that name already stored stays as it is.
        IVokConnections stored(m_pWorkspace->Call111(kind));
        if (LPDISPATCH existing = stored.Call2(name))
            existing->Release();
        else
            stored.Call101(connection.m_lpDispatch);
    }
}

BOOL CLabelDoc::InsertFile(LPCTSTR lpszPathName)
{
    m_bFlags |= LABELDOC_PARTIAL_LOAD;
    IStorage* own = m_lpRootStg;
    m_lpRootStg = nullptr;
    const BOOL result = OnOpenDocument(lpszPathName);
    CArchiveFormat::ReleaseStorage(&m_lpRootStg);
    m_lpRootStg = own;
    SetModifiedFlag(TRUE);
    m_bFlags &= BYTE(~LABELDOC_PARTIAL_LOAD);
    return result;
}

BOOL CLabelDoc::Insert(LPCTSTR lpszPathName)
{
    if (!CFileEnum::IsFileExist(lpszPathName))
        return FALSE;
    return InsertWithOptions(lpszPathName);
}

BOOL CLabelDoc::InsertWithOptions(LPCTSTR lpszPathName)
{
    if (!lpszPathName || !*lpszPathName)
        return TRUE;
    CMarloApp* app = AfxGetMarloApp();
    const BOOL before = app ? app->SetOpenReadOnly(TRUE, FALSE) : FALSE;
    CString path(lpszPathName);
    CMarloApp::MakeDocumentPath(path, app ? app->GetDocumentFolder() : CString());
    const BOOL result = InsertFile(path);
    if (app)
        app->SetOpenReadOnly(before, FALSE);
    return result;
}

BOOL CLabelDoc::LoadFromStorage(IStorage* pStorage)
{
    if (!pStorage)
        return FALSE;
    IStorage* own = m_lpRootStg;
    m_lpRootStg = pStorage;
    BOOL result = TRUE;
    try {
        COleDocument::LoadFromStorage();
    } catch (CException& e) {
        ReportSaveLoadException(nullptr, &e, FALSE, AFX_IDP_FAILED_TO_OPEN_DOC);
        result = FALSE;
    }
    m_lpRootStg = own;
    m_wFileVersion = kCurrentFileVersion;
    return result;
}

void CLabelDoc::SetPathName(LPCTSTR lpszPathName, BOOL bAddToMRU)
{
    COleDocument::SetPathName(lpszPathName, bAddToMRU);
    // OLE client items are told the host names once items exist.
}
