// A line: horizontal or vertical along the larger of its extents, or point-defined at any
// angle between its two points.
#pragma once
#include "drawing/CDrawForm.h"

class CDrawLine : public CDrawForm {
    DECLARE_SERIAL(CDrawLine)
public:
    CDrawLine();
    explicit CDrawLine(CLabelDoc* pDoc);
    // Made by the Shapes collection: the prototype's outline attributes, both points at pt.
    CDrawLine(CLabelDoc* pDoc, POINT pt, BOOL bPointDefined);

    void Serialize(CArchive& ar) override;
    void ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead) override;
    BOOL HoldsStorableGeometry() const override;
    LONG GetAutomationType() override { return m_nPointDefined ? 8 : 4; }
    LONG GetBackMode() override { return 1; }
    void SetBackMode(LONG) override {}
    BOOL CanSetWidth() override { return !m_nPointDefined; }
    BOOL CanSetHeight() override { return FALSE; }
    LONG GetWidth() override;
    BOOL SetWidth(LONG width) override;
    BOOL SetLineWidth(LONG width) override;
    BOOL EnsureSpecificBlock() override { return EnsureSpecificBlockOf(4); }
    void BuildSpecific(QnPrinter* printer, BOOL bFill) override { BuildSpecificBlock(printer, bFill, 4); }
    void Recalc() override;
    void UpdateDerived(LONG) override {}
    void OnGeometryChanged(const RECT* rect) override;
    void Rotate(LONG angle, BOOL bForce, const POINT* pivot) override;
    BOOL Draw(QnPrinter* printer, LONG labelIndex, const POINT* labelOffset, LONG pass, LONG flag) override;
    void LoadDefaults() override;
    void SaveDefaults() override;
    void MakePrototype() override;
    void ApplyPrototype() override;

    BOOL IsPointDefined() const { return m_nPointDefined != 0; }
    CPoint GetStart() const { return m_ptStart; }
    CPoint GetEnd() const { return m_ptEnd; }
    void SetLinePoints(POINT start, POINT end, BOOL bPointDefined);
    // The rectangle of Recalc, from the points and the line width.
    RECT BoundsFromPoints() const;
    // The four corners of a line of that width between two points.
    static void ThickLineQuad(LONG x1, LONG y1, LONG x2, LONG y2, LONG width, POINT quad[4]);

private:
    LONG m_nPointDefined = 0;
    CPoint m_ptStart;
    CPoint m_ptEnd;
    POINT m_device[4] = {};
};

CDrawLine* GetLinePrototype();
