// The driver object of a printer: opens and closes the printer's driver. Shared by every
// printer data of the same driver name (CDriverModels counts the users).
#pragma once
#include "core/CAppLock.h"
#include "platform/foundation/CString.h"

// Holds the application's printer lock (lock 2) while in scope: printer handles are opened and
// closed, and printers listed, one at a time.
class CPrinterLock : public CAppLock {
public:
    CPrinterLock() : CAppLock(2) {}
};

class CPrinterDriver {
public:
    CPrinterDriver();
    virtual ~CPrinterDriver();
    virtual HANDLE Open(const CString& name);
    virtual BOOL Close();
    virtual BOOL Load(const CString& name);

    void AddUser() { ++m_nUsers; }
    void ReleaseUser() { --m_nUsers; }
    LONG GetUsers() const { return m_nUsers; }
    const CString& GetName() const { return m_strName; }
    HANDLE GetHandle() const { return m_hHandle; }

protected:
    HANDLE m_hHandle = nullptr;
    CString m_strName;
    CString m_strDevicesPath;
    CString m_strAppPath;
    LONG m_nUsers = 0;
};

// A driver of the spooler's printers.
class CWinDriver : public CPrinterDriver {
public:
    ~CWinDriver() override;
    HANDLE Open(const CString& name) override;
    BOOL Close() override;
};
