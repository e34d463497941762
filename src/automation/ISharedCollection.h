// ISharedCollection: the face of a collection of the shared-value store (the values of one kind);
// ISharedLists: the face of one shared pick list, a collection whose members are its entries.
// Their collections make them on the first request and keep them; once the collection goes the
// face answers empty results until its last release.
#pragma once
#include "automation/IBaseInterface.h"

class CShared;
class CSharedCollection;
class CSharedLists;

class ISharedCollection : public IBaseCollection {
    DECLARE_DISPATCH_MAP()
public:
    explicit ISharedCollection(CSharedCollection* collection);

    // ---- automation members
    virtual long GetCount();
    // A number n: the member numbered n - 1; else a name (any letter case). Nothing found fails
    // with DISP_E_BADINDEX.
    LPDISPATCH Item(const VARIANT& index);
    LPDISPATCH Add(LPCTSTR name);
    // The member Item gives for the same argument.
    BOOL Remove(const VARIANT& index);
    CString GetName();
    void SetName(LPCTSTR name);
    BOOL ShowDialog() { return FALSE; }
    void Refresh();
    BOOL Write();
    LPUNKNOWN GetNewEnum();

protected:
    void Detach() override;
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;
    CShared* Find(const VARIANT& index);
    LPDISPATCH FaceOf(CShared* member);

    CSharedCollection* m_pCollection;
};

class ISharedLists : public ISharedCollection {
    DECLARE_DISPATCH_MAP()
public:
    explicit ISharedLists(CSharedLists* list);

    // The entries other than the default value.
    long GetCount() override;
    LPDISPATCH AddValue(LPCTSTR text);
    BOOL DeleteValue(LPCTSTR text);
    // The value at a position from 1.
    LPDISPATCH GetAt(long position);

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    CSharedLists* List() const;
};
