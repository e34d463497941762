// IPickList: the automation face of a pick list (the values offered for a form, free or database
// variable). The pick list makes it on the first request and keeps it; when the pick list goes
// the face is detached and answers empty results (no error) until its last release.
#pragma once
#include "automation/IBaseInterface.h"

class CPickList;

class IPickList : public IBaseInterface {
    DECLARE_DISPATCH_MAP()
public:
    // parent: the variable that first asked for the face.
    IPickList(CPickList* list, CCmdTarget* parent);

    BOOL IsAttached() const { return m_pList != nullptr; }

    // ---- automation members
    CString GetName();
    void SetName(LPCTSTR name);
    BOOL GetShared();
    void SetShared(BOOL shared);
    short GetDefaultId();
    void SetDefaultId(short position);
    CString GetValue(short position);
    void SetValue(short position, LPCTSTR text);
    BOOL AddValue(LPCTSTR text);
    BOOL DeleteValue(const VARIANT& positionOrText);
    short GetSize();
    BOOL ShowDialog(const VARIANT&) { return FALSE; }

protected:
    void Detach() override { m_pList = nullptr; }
    CCmdTarget* GetParentTarget() override { return m_pList ? IBaseInterface::GetParentTarget() : nullptr; }
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    CPickList* m_pList;
};
