// One converter of older and foreign label files: its library, the extension it reads, its
// display name and the file-dialog filter entry made from them.
#pragma once
#include "platform/foundation/CString.h"

#include <cstdint>

// The entry point every converter library exports as "OVOCall". Handles are passed as
// pointer-sized integers (0 when there is none); the three paths are UTF-8 and end in a zero
// byte. *detail starts at 0 and may receive a detail of the result. A result below 0 means
// the destination was not written; 0 success; above 0 an error the engine reports.
extern "C" {
typedef int32_t (*PFN_OVOCALL)(intptr_t hWndMain, intptr_t hResourceModule, intptr_t hDialogFont,
                               const char* source, const char* destination, const char* profile,
                               int32_t* detail);
}

class CDataConverter {
public:
    CDataConverter() = default;
    virtual ~CDataConverter() = default;

    // NULL empties the field; every change rebuilds the filter text.
    void SetDllName(LPCTSTR name);
    void SetExtName(LPCTSTR ext);
    void SetFilterName(LPCTSTR name);

    const CString& GetDllName() const { return m_strDllName; }
    const CString& GetExtName() const { return m_strExtName; }
    const CString& GetFilterName() const { return m_strFilterName; }
    // FilterName + " (*" + ExtName + ")|*" + ExtName + "|"
    const CString& GetFilterText() const { return m_strFilterText; }

private:
    void RebuildFilterText();

    CString m_strDllName;
    CString m_strExtName;
    CString m_strFilterName;
    CString m_strFilterText;
};
