// A rectangle, square-cornered or rounded (type 10 only as stored by files).
#pragma once
#include "drawing/CDrawBase.h"

class CDrawRectangle : public CDrawBase {
    DECLARE_SERIAL(CDrawRectangle)
public:
    CDrawRectangle();
    explicit CDrawRectangle(CLabelDoc* pDoc);
    // Made by the Shapes collection: the prototype's attributes, then the rounded flag.
    CDrawRectangle(CLabelDoc* pDoc, POINT origin, BOOL bRounded);

    void Serialize(CArchive& ar) override;
    void ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead) override;
    void Recalc() override;
    void MoveHandle(LONG handle, LONG flags, const POINT* target, LONG, LONG) override;
    CDrawBase* GetPrototype() override;
    void DrawShape(QnPrinter* printer, RECT* deviceRect) override;
    void MakePrototype() override;

    BOOL IsRounded() const { return m_bRounded != 0; }
    void SetRounded(BOOL b) { m_bRounded = BYTE(b ? 1 : 0); }
    LONG GetCornerRatio() const { return m_nRatio; }
    // The corner diameter in the units of the rectangle given; reduced by the line width
    // (in the stored hundredths) when drawing.
    LONG GetCornerSize(const RECT& r, BOOL bReduce) const;
    // The Shapes collection's corner size, in the application's unit; 0 or less changes nothing.
    void SetCornerSize(LONG size);
    // The corner-ratio computation for a size in hundredths of a millimetre.
    void SetCornerSizeMetric(LONG size);

private:
    BYTE m_bRounded = 0;
    LONG m_nRatio = 500;
};

CDrawRectangle* GetRectanglePrototype();
