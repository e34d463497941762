// An ellipse inside its rectangle.
#pragma once
#include "drawing/CDrawBase.h"

// Adds to CDrawBase the ellipse drawing call and the link to the shared ellipse prototype;
// everything else is left to the base.
class CDrawEllipse : public CDrawBase {
    DECLARE_SERIAL(CDrawEllipse)
public:
    CDrawEllipse();
    explicit CDrawEllipse(CLabelDoc* pDoc);
    CDrawEllipse(CLabelDoc* pDoc, POINT origin);

    CDrawBase* GetPrototype() override;
    void DrawShape(QnPrinter* printer, RECT* deviceRect) override;
    void MakePrototype() override;
};

CDrawEllipse* GetEllipsePrototype();
