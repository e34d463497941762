/*
 * Looks up strings by id through one function, which serves direct callers and is also CString's
 * resource loader. Without application data, a library handle or the id the text is empty, and
 * only the found flag tells this from a string that is itself empty.
 */
#include "core/ResString.h"

#include "core/CAppData.h"
#include "core/CStringTableLibrary.h"

namespace {
QString LoadFromLibrary(UINT id, bool* found) {
    CString s;
    bool ok = g_pAppData && g_pAppData->m_hResource && g_pAppData->m_hResource->LoadString(id, s);
    if (found) *found = ok;
    return ok ? s.qstr() : QString();
}

// CString::LoadString reads the string-table library from the start.
const bool g_loaderInstalled = (CString::SetResourceLoader(&LoadFromLibrary), true);
} // namespace

CString LoadResString(UINT id) { return CString(LoadFromLibrary(id, nullptr)); }

// Repeats the registration made at static initialisation, which puts this loader back if another
// was set since.
void InstallResStringLoader() { CString::SetResourceLoader(&LoadFromLibrary); }

void IgnoreString(CString text) { (void)text; }
