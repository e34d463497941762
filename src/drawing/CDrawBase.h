// The shape drawn with a pen and a brush inside a rectangle: the base rectangle from which the
// object rectangle is rebuilt, rotation by quarter turns, and the common drawing steps. A
// shape class implements DrawShape (the device rectangle is ready, pen and brush selected).
#pragma once
#include "drawing/CDrawPaint.h"

class CDrawBase : public CDrawPaint {
    DECLARE_SERIAL(CDrawBase)
public:
    CDrawBase();
    CDrawBase(CLabelDoc* pDoc, LONG type);

    void Serialize(CArchive& ar) override;
    void ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead) override;
    BOOL HoldsStorableGeometry() const override;
    void Recalc() override;
    BOOL QueryState(LONG) override { return TRUE; }
    BOOL Reset(LONG) override;
    void UpdateDerived(LONG) override;
    BOOL Draw(QnPrinter* printer, LONG labelIndex, const POINT* labelOffset, LONG pass, LONG flag) override;
    void RotateLeft(LONG x, LONG y) override;
    void RotateRight(LONG x, LONG y) override;
    void Rotate(LONG angle, BOOL bForce, const POINT* pivot) override;
    void SetRect(const RECT* rect, BOOL bView = FALSE) override;
    void BuildSpecific(QnPrinter* printer, BOOL bFill) override { BuildSpecificBlock(printer, bFill, 3); }
    void OnGeometryChanged(const RECT* rect) override;

    virtual void MoveHandle(LONG handle, LONG flags, const POINT* target, LONG, LONG);
    virtual CDrawBase* GetPrototype() { return nullptr; }
    virtual void InitType(LONG type);
    // Draws the shape into the device rectangle (right and bottom already one past).
    virtual void DrawShape(QnPrinter* printer, RECT* deviceRect);

    const CRect& GetBaseRect() const { return m_rcBase; }
    void SetBaseRect(const RECT& r) { m_rcBase = r; }
    LONG GetAspect() const { return m_nAspect; }
    void CopyShapeFrom(CDrawBase* other);

protected:
    CRect m_rcBase;
    LONG m_nAspect = 1;
};
