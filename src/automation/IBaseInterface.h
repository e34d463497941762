// What the engine's automation objects have in common:
//
// - CAutomationWrapper: the base of the wrappers made anew per request (collections, the
//   Variables and DocObjects objects, enumerators). The client's references own the wrapper;
//   the engine object it presents is reached through a checked handle on that object's owner,
//   so a call made after the engine deleted it answers the object-gone error
//   (COLEErrorManager::kErrorObjectGone) instead of reaching freed memory.
// - IBaseInterface / IBaseCollection: the faces an engine object keeps (shared values, pick
//   lists). Made on the first request, kept by the engine object, detached when it goes: a
//   detached face answers empty results.
// - Optional VARIANT arguments: a missing argument, or one that does not convert to the type
//   a member wants, leaves the member's default in force, without an error code.
#pragma once
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/DispatchMap.h"
#include "platform/automation/OleAuto.h"

class CAutomationWrapper : public CCmdTarget {
public:
    // Connected while the watched owner lives; a wrapper that watches nothing (the Options
    // object) always is.
    BOOL IsConnected() override { return !m_owner.IsSet() || m_owner.IsAlive(); }

protected:
    CAutomationWrapper() { EnableAutomation(); }
    // The engine objects the wrapper presents live as long as owner.
    void Watch(CCmdTarget* owner) { m_owner.Reset(owner); }

private:
    CCmdTargetRef<CCmdTarget> m_owner;
};

class IBaseInterface : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    // parent: what Parent hands out (not owned; may be none). Once it is gone Parent answers NULL.
    explicit IBaseInterface(CCmdTarget* parent = nullptr);

    // The engine object goes: with bDetach the face forgets it first; then the engine
    // object's reference is released.
    void Release(BOOL bDetach);
    // The face's IDispatch with a reference added, for the engine object to hand out.
    LPDISPATCH GetDispatch() { return GetIDispatch(TRUE); }

    // Members: Application (1, always NULL, the default member), Parent (2).
    LPDISPATCH GetApplication() { return nullptr; }
    LPDISPATCH GetParent();

protected:
    // Forgets the engine object.
    virtual void Detach() = 0;
    // What Parent hands out while it lives.
    virtual CCmdTarget* GetParentTarget() { return m_parent.Get(); }

private:
    CCmdTargetRef<CCmdTarget> m_parent;
};

class IBaseCollection : public IBaseInterface {
public:
    explicit IBaseCollection(CCmdTarget* owner = nullptr) : IBaseInterface(nullptr), m_owner(owner) {}

protected:
    // Forgets the command target that Parent hands out.
    void Detach() override { m_owner.Reset(); }
    CCmdTarget* GetParentTarget() override { return m_owner.Get(); }

private:
    CCmdTargetRef<CCmdTarget> m_owner;
};

namespace marlo::automation {
// The value of an optional argument: the default when it is missing (DISP_E_PARAMNOTFOUND),
// of the error type, or does not convert; else the argument converted.
long OptionalLong(const VARIANT& arg, long defaultValue);
short OptionalShort(const VARIANT& arg, short defaultValue);
BOOL OptionalBool(const VARIANT& arg, BOOL defaultValue);
double OptionalDouble(const VARIANT& arg, double defaultValue);
CString OptionalString(const VARIANT& arg, const CString& defaultValue);
} // namespace marlo::automation
