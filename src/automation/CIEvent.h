// CIEvent: an event sink of the engine's own that it connects to an outside object's connection
// point, so that the object can call back. The event interface is the subclass's.
#pragma once
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/OleInterfaces.h"

class CIEvent : public CCmdTarget {
    DECLARE_DYNAMIC(CIEvent)
public:
    CIEvent();
    ~CIEvent() override;

    // Connects to the source's point for GetEventIID, ending any connection before.
    void Advise(LPUNKNOWN source);
    void Unadvise();
    BOOL IsAdvised() const { return m_pConnectionPoint != nullptr; }

    virtual const IID& GetEventIID() const = 0;

private:
    IConnectionPoint* m_pConnectionPoint = nullptr;
    DWORD m_dwCookie = 0;
};
