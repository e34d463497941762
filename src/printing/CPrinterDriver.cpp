#include "printing/CPrinterDriver.h"

#include "core/CMarloApp.h"
#include "core/KernelClients.h"
#include "platform/graphics/Spooler.h"

namespace {
// Application lock 2 serialises printer handles with the printer enumerations.
struct PrinterLock {
    PrinterLock()
    {
        if ((app = AfxGetMarloApp()))
            app->Lock(2);
    }
    ~PrinterLock()
    {
        if (app)
            app->Unlock(2);
    }
    CMarloApp* app;
};
} // namespace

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
    PrinterLock lock;
    if (!m_hHandle)
        m_hHandle = marlo::gfx::OpenPrinter(name);
    return m_hHandle;
}

BOOL CWinDriver::Close()
{
    PrinterLock lock;
    BOOL result = TRUE;
    if (m_hHandle) {
        result = marlo::gfx::ClosePrinter(m_hHandle);
        m_hHandle = nullptr;
    }
    return result;
}
