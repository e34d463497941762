// COleDispatchDriverEx: the base of the engine's typed clients of automation servers. A
// dispatch driver that can create its server by ProgID through ordinary creation, or in
// process from the server library that the class's registration names ("InProcServer32"),
// through that library's export "CreateDispatchEx" or else "DllGetClassObject".
//
// In-process creation runs code from a library named by the registry files, so it is kept to
// the servers this program provides itself (IsOwnInProcServer) and to libraries inside the
// program's own folder; any other ProgID or library is refused and nothing is loaded.
#pragma once
#include "platform/automation/COleDispatchDriver.h"
#include "platform/system/Module.h"

class COleDispatchDriverEx : public COleDispatchDriver {
public:
    COleDispatchDriverEx() = default;
    // Takes over the caller's reference on lpDispatch (auto-release on).
    explicit COleDispatchDriverEx(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE)
        : COleDispatchDriver(lpDispatch, bAutoRelease) {}
    ~COleDispatchDriverEx() override = default;
    COleDispatchDriverEx(const COleDispatchDriverEx&) = default;
    COleDispatchDriverEx& operator=(const COleDispatchDriverEx&) = default;

    // TRUE when the driver holds an object afterwards. A driver that holds one already keeps
    // it and answers TRUE. bInProc: create in process from the registered server library.
    BOOL CreateDispatchEx(LPCTSTR lpszProgID, BOOL bInProc);
    // A new object of the ProgID from the server library, with one reference for the caller;
    // null when the ProgID is not one of ours, or the library cannot give one.
    LPDISPATCH CreateInProc(LPCTSTR lpszProgID);
    // Loads the ProgID's registered server library and records its two exports; null when
    // refused or not found. A driver loads a library at most once; it is never unloaded.
    HMODULE LoadInProcServer(LPCTSTR lpszProgID);

    // The servers of this program that may be created in process.
    static BOOL IsOwnInProcServer(LPCTSTR lpszProgID);

    // The library's exports: "CreateDispatchEx" takes the ProgID and answers a new object with
    // one reference; "DllGetClassObject" answers the class factory of a class identifier.
    typedef LPDISPATCH (*CreateByProgIdFn)(const char16_t* lpszProgID);
    typedef HRESULT (*GetClassObjectFn)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);

    HMODULE GetServerModule() const { return m_hServer; }

private:
    HMODULE m_hServer = nullptr;
    CreateByProgIdFn m_pfnCreate = nullptr;
    GetClassObjectFn m_pfnGetClassObject = nullptr;
};
