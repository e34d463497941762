/*
 * Implements the ellipse figure as a thin layer over CDrawBase: the printer draws the shape, and
 * one shared prototype carries the look from ellipse to ellipse. An ellipse created at a point
 * copies its shape from that prototype, and MakePrototype copies back the other way.
 */
#include "drawing/CDrawEllipse.h"
#include "drawing/DrawingPrototypes.h"

#include "drawing/CFigurePrototype.h"
#include "printing/QnPrinter.h"

IMPLEMENT_SERIAL(CDrawEllipse, CDrawBase, 1)

void CreateEllipsePrototype() { CFigurePrototype<CDrawEllipse>::Create(); }
void DeleteEllipsePrototype() { CFigurePrototype<CDrawEllipse>::Delete(); }
CDrawEllipse* GetEllipsePrototype() { return CFigurePrototype<CDrawEllipse>::Get(); }

CDrawEllipse::CDrawEllipse() : CDrawEllipse(nullptr) {}

CDrawEllipse::CDrawEllipse(CLabelDoc* pDoc) : CDrawBase(pDoc, kDrawEllipse)
{
    InitType(kDrawEllipse);
    RegisterName();
}

CDrawEllipse::CDrawEllipse(CLabelDoc* pDoc, POINT origin) : CDrawEllipse(pDoc)
{
    if (GetEllipsePrototype())
        CopyShapeFrom(GetEllipsePrototype());
    // Set after the copy, so that these values win over whatever the prototype brought along.
    m_nType = kDrawEllipse;
    m_ptOrigin = origin;
    m_rcBase = CRect(origin, origin);
    m_nAspect = -1;
    PlaceByAnchor(&m_rect, 0, 0);
}

CDrawBase* CDrawEllipse::GetPrototype() { return GetEllipsePrototype(); }

void CDrawEllipse::DrawShape(QnPrinter* printer, RECT* r) { printer->Ellipse(*r); }

void CDrawEllipse::MakePrototype()
{
    if (!GetEllipsePrototype() || GetEllipsePrototype() == this)
        return;
    // Saved and put back around the copy, so the prototype keeps its own base rectangle.
    const CRect base = GetEllipsePrototype()->GetBaseRect();
    GetEllipsePrototype()->CopyShapeFrom(this);
    GetEllipsePrototype()->SetBaseRect(base);
    GetEllipsePrototype()->SetStateBits(0);
}
