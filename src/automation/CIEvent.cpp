/*
 * Keeps at most one connection to an outside source: Advise drops the old one, finds the point for
 * the subclass's interface and stores it with the cookie that Unadvise needs to disconnect.
 */
#include "automation/CIEvent.h"

IMPLEMENT_DYNAMIC(CIEvent, CCmdTarget)

CIEvent::CIEvent() { EnableAutomation(); }

// Disconnects first, so the source does not keep calling a destroyed sink.
CIEvent::~CIEvent() { Unadvise(); }

void CIEvent::Advise(LPUNKNOWN source)
{
    Unadvise();
    if (!source)
        return;
    IConnectionPointContainer* container = nullptr;
    if (FAILED(source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
        !container)
        return;
    IConnectionPoint* point = nullptr;
    if (SUCCEEDED(container->FindConnectionPoint(GetEventIID(), &point)) && point) {
        m_pConnectionPoint = point;
        // The source holds the sink's reference; the sink's life is its owner's.
        point->Advise(GetIDispatch(FALSE), &m_dwCookie);
    }
    container->Release();
}

void CIEvent::Unadvise()
{
    if (!m_pConnectionPoint)
        return;
    m_pConnectionPoint->Unadvise(m_dwCookie);
    m_pConnectionPoint->Release();
    m_pConnectionPoint = nullptr;
    m_dwCookie = 0;
}
