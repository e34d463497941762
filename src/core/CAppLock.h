// Holds one of the application's locks (CMarloApp::Lock) while in scope; nothing without an
// application object.
#pragma once
#include "core/CMarloApp.h"

class CAppLock {
public:
    explicit CAppLock(int n) : m_app(AfxGetMarloApp()), m_n(n)
    {
        if (m_app)
            m_app->Lock(m_n);
    }
    ~CAppLock()
    {
        if (m_app)
            m_app->Unlock(m_n);
    }
    CAppLock(const CAppLock&) = delete;
    CAppLock& operator=(const CAppLock&) = delete;

private:
    CMarloApp* m_app;
    int m_n;
};
