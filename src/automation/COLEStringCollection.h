// COLEStringCollection: a read-only collection of strings numbered from 1 (Count, Application,
// Parent, Item, _NewEnum). Its owner keeps one, refills it before every hand-out, and deletes it
// with itself; once the owner went, a client's reference answers the object-gone error. Its
// enumerators copy the strings, so they outlive the collection.
#pragma once
#include "platform/automation/CCmdTarget.h"

#include "platform/foundation/CString.h"

#include <memory>
#include <vector>

class COLEStringCollection : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    explicit COLEStringCollection(CCmdTarget* parent = nullptr);
    ~COLEStringCollection() override;

    void SetParent(CCmdTarget* parent) { m_parent.Reset(parent); }
    // The strings, to be filled by the owner.
    std::vector<CString>& GetArray() { return m_strings; }
    // The ten strings "0" to "9".
    virtual void FillDefault();
    // The owner goes: the collection is deleted once no client holds it.
    void Release();
    // A client's reference never deletes the collection while its owner keeps it.
    void OnFinalRelease() override;
    BOOL IsConnected() override { return m_bOwned; }

    // ---- automation members
    short GetCount();
    LPDISPATCH GetApplication() { return nullptr; }
    LPDISPATCH GetParent();
    CString Item(long position);
    LPUNKNOWN GetNewEnum();

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    std::vector<CString> m_strings;
    CCmdTargetRef<CCmdTarget> m_parent;
    BOOL m_bOwned = TRUE;
};

// An owner's hold on its collection: letting go releases it (clients keep what they hold).
struct COLEStringCollectionRelease {
    void operator()(COLEStringCollection* c) const { c->Release(); }
};
using COLEStringCollectionPtr = std::unique_ptr<COLEStringCollection, COLEStringCollectionRelease>;
