// IShared: the face of one value of the shared-value store (a counter, form or free value, or an
// entry of a shared pick list). The value makes it on the first request and keeps it; once the
// value goes the face answers empty results until its last release.
#pragma once
#include "automation/IBaseInterface.h"

class CShared;

class IShared : public IBaseInterface {
    DECLARE_DISPATCH_MAP()
public:
    IShared(CShared* value, CCmdTarget* parent);

    CString GetName();
    void SetName(LPCTSTR name);
    CString GetValue();
    void SetValue(LPCTSTR text);
    short GetIndice();
    void SetIndice(short n);

protected:
    void Detach() override { m_pShared = nullptr; }
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    CShared* m_pShared;
};
