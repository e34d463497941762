// ISharedListsCollection: the face of every shared pick list of the shared folder. Write writes
// the lists this station holds and deletes only those removed through the collection.
#pragma once
#include "automation/IBaseInterface.h"

class CSharedLists;
class CSharedListsCollection;

class ISharedListsCollection : public IBaseCollection {
    DECLARE_DISPATCH_MAP()
public:
    explicit ISharedListsCollection(CSharedListsCollection* lists);

    // ---- automation members
    long GetCount();
    // A number n: the list numbered n - 1; else a name (any letter case); empty when none.
    LPDISPATCH Item(const VARIANT& index);
    LPDISPATCH Add(LPCTSTR name);
    // The list Item gives for the same argument.
    BOOL Remove(const VARIANT& index);
    void Refresh();
    BOOL Write();
    LPUNKNOWN GetNewEnum();

protected:
    void Detach() override;
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    CSharedLists* Find(const VARIANT& index);
    LPDISPATCH FaceOf(CSharedLists* list);

    CSharedListsCollection* m_pLists;
};
