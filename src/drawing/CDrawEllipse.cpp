#include "drawing/CDrawEllipse.h"

#include "printing/QnPrinter.h"

IMPLEMENT_SERIAL(CDrawEllipse, CDrawBase, 1)

namespace {
CDrawEllipse* g_pEllipsePrototype = nullptr;
}

void CreateEllipsePrototype()
{
    if (g_pEllipsePrototype)
        return;
    g_pEllipsePrototype = new CDrawEllipse(nullptr);
    g_pEllipsePrototype->SetPrototypeFlag(TRUE);
    g_pEllipsePrototype->LoadDefaults();
}

void DeleteEllipsePrototype()
{
    if (!g_pEllipsePrototype)
        return;
    g_pEllipsePrototype->SaveDefaults();
    delete g_pEllipsePrototype;
    g_pEllipsePrototype = nullptr;
}

CDrawEllipse* GetEllipsePrototype() { return g_pEllipsePrototype; }

CDrawEllipse::CDrawEllipse() : CDrawEllipse(nullptr) {}

CDrawEllipse::CDrawEllipse(CLabelDoc* pDoc) : CDrawBase(pDoc, kDrawEllipse)
{
    InitType(kDrawEllipse);
    RegisterName();
}

CDrawEllipse::CDrawEllipse(CLabelDoc* pDoc, POINT origin) : CDrawEllipse(pDoc)
{
    if (g_pEllipsePrototype)
        CopyShapeFrom(g_pEllipsePrototype);
    m_nType = kDrawEllipse;
    m_ptOrigin = origin;
    m_rcBase = CRect(origin, origin);
    m_nAspect = -1;
    PlaceByAnchor(&m_rect, 0, 0);
}

CDrawBase* CDrawEllipse::GetPrototype() { return g_pEllipsePrototype; }

void CDrawEllipse::DrawShape(QnPrinter* printer, RECT* r) { printer->Ellipse(*r); }

void CDrawEllipse::MakePrototype()
{
    if (!g_pEllipsePrototype || g_pEllipsePrototype == this)
        return;
    const CRect base = g_pEllipsePrototype->GetBaseRect();
    g_pEllipsePrototype->CopyShapeFrom(this);
    g_pEllipsePrototype->SetBaseRect(base);
    g_pEllipsePrototype->SetStateBits(0);
}
