/*
 * Keeps one printer handle per driver object: CWinDriver opens it on first use and reuses it until
 * Close, while the base class only returns the handle it holds.
 */
#include "printing/CPrinterDriver.h"

#include "core/CMarloApp.h"
#include "core/KernelClients.h"
#include "platform/graphics/Spooler.h"

CPrinterDriver::CPrinterDriver()
{
    if (CMarloApp* app = AfxGetMarloApp())
        if (IVokProfiles* profiles = app->GetProfiles()) {
            m_strDevicesPath = profiles->GetDevicesPath();
            m_strAppPath = profiles->GetAppPath();
        }
}
CPrinterDriver::~CPrinterDriver() = default;
HANDLE CPrinterDriver::Open(const CString&) { return m_hHandle; }
BOOL CPrinterDriver::Close() { return FALSE; }
BOOL CPrinterDriver::Load(const CString& name)
{
    m_strName = name;
    return TRUE;
}

CWinDriver::~CWinDriver() { CWinDriver::Close(); }

HANDLE CWinDriver::Open(const CString& name)
{
    CPrinterLock lock;
    // While a handle is open the name is ignored, so another printer needs a Close first.
    if (!m_hHandle)
        m_hHandle = marlo::gfx::OpenPrinter(name);
    return m_hHandle;
}

BOOL CWinDriver::Close()
{
    CPrinterLock lock;
    // Closing with nothing open counts as success.
    BOOL result = TRUE;
    if (m_hHandle) {
        result = marlo::gfx::ClosePrinter(m_hHandle);
        m_hHandle = nullptr;
    }
    return result;
}
