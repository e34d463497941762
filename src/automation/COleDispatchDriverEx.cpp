#include "automation/COleDispatchDriverEx.h"

#include "components/database/VokDatabaseIds.h"
#include "components/picture/PictureIds.h"
#include "platform/automation/COleObjectFactory.h"
#include "platform/system/Paths.h"
#include "platform/system/Registry.h"

#include <QtCore/QFileInfo>

namespace {

// The servers this program registers itself: the database layer, the picture server and the
// network user service.
const char16_t* const kOwnServers[] = {
    marlo::db::kProgIdWorkspace, marlo::db::kProgIdConnection, marlo::db::kProgIdParam,
    marlo::db::kProgIdProperty,  marlo::pic::kProgIdPicture,   u"VokDLLProc.IDllMpr",
};

// The file a registered library name stands for, when it lies inside the running program's
// folder: its full path after resolving links and "..", so a registry entry cannot point out
// of the folder. A relative name is taken from the program's folder (never from the working
// folder or the loader's search path). Empty when the file is elsewhere or missing.
QString LibraryInProgramFolder(const CString& library)
{
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString folder = QFileInfo(program).path();
    QString file;
    if (folder.isEmpty() || !marlo::ConvertSeparators(library.qstr(), &file) || file.isEmpty())
        return QString();
    if (QFileInfo(file).isRelative())
        file = folder + u'/' + file;
    file = marlo::ResolvePathNoCase(file);
    const QString canonical = QFileInfo(file).canonicalFilePath();
    if (canonical.isEmpty() || !canonical.startsWith(folder + u'/'))
        return QString();
    return canonical;
}

} // namespace

BOOL COleDispatchDriverEx::IsOwnInProcServer(LPCTSTR lpszProgID)
{
    if (!lpszProgID || !*lpszProgID)
        return FALSE;
    const CString progId(lpszProgID);
    for (const char16_t* own : kOwnServers)
        if (progId.CompareNoCase(own) == 0)
            return TRUE;
    return FALSE;
}

BOOL COleDispatchDriverEx::CreateDispatchEx(LPCTSTR lpszProgID, BOOL bInProc)
{
    if (m_lpDispatch)
        return TRUE;
    if (!bInProc)
        return CreateDispatch(lpszProgID, nullptr) && m_lpDispatch != nullptr;
    if (LPDISPATCH created = CreateInProc(lpszProgID))
        AttachDispatch(created, TRUE);
    return m_lpDispatch != nullptr;
}

LPDISPATCH COleDispatchDriverEx::CreateInProc(LPCTSTR lpszProgID)
{
    if (!lpszProgID || !*lpszProgID || !IsOwnInProcServer(lpszProgID))
        return nullptr;
    if (!m_hServer)
        m_hServer = LoadInProcServer(lpszProgID);
    if (!m_hServer)
        return nullptr;
    if (m_pfnCreate)
        return m_pfnCreate(lpszProgID);
    if (!m_pfnGetClassObject)
        return nullptr;
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(lpszProgID, &clsid)))
        return nullptr;
    IClassFactory* factory = nullptr;
    if (FAILED(m_pfnGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<LPVOID*>(&factory))) || !factory)
        return nullptr;
    LPDISPATCH result = nullptr;
    // The out pointer decides, whatever the status says.
    factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<LPVOID*>(&result));
    factory->Release();
    return result;
}

HMODULE COleDispatchDriverEx::LoadInProcServer(LPCTSTR lpszProgID)
{
    if (!lpszProgID || !*lpszProgID || !IsOwnInProcServer(lpszProgID))
        return nullptr;
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(lpszProgID, &clsid)))
        return nullptr;
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(clsid, &text)) || !text) {
        CoTaskMemFree(text);
        return nullptr;
    }
    const CString key = CString(u"CLSID\\") + CString(text) + u"\\InProcServer32";
    CoTaskMemFree(text);
    CString library;
    if (!marlo::RegGetString(HKEY_CLASSES_ROOT, key, CString(), &library) || library.IsEmpty())
        return nullptr;
    // The checked file itself is loaded, not the registered name again.
    const QString file = LibraryInProgramFolder(library);
    if (file.isEmpty())
        return nullptr;
    HMODULE module = LoadLibraryEx(CString(file), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return nullptr;
    m_pfnCreate = marlo::GetProcAddressAs<CreateByProgIdFn>(module, "CreateDispatchEx");
    m_pfnGetClassObject = marlo::GetProcAddressAs<GetClassObjectFn>(module, "DllGetClassObject");
    return module;
}
