// The outline figure: line width, line colour, fill colour, a flag byte, and the automation
// members every figure shares. Lines derive from it directly; filled shapes through CDrawPaint.
// In files older than 405 it is itself stored and replaced on loading by a line or rectangle.
#pragma once
#include "drawing/CDrawObject.h"

#include <vector>

class CDrawForm : public CDrawObject {
    DECLARE_SERIAL(CDrawForm)
    DECLARE_DISPATCH_MAP()
public:
    static constexpr LONG kMinLineWidth = 10;
    static constexpr LONG kMaxLineWidth = 32767;

    CDrawForm();
    CDrawForm(CLabelDoc* pDoc, LONG type);
    ~CDrawForm() override;

    void Serialize(CArchive& ar) override;
    void ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead) override;
    CString GetTypeName() const override { return CString(u"Figure"); }
    COLORREF GetForeColor() override { return m_crLine; }
    void SetForeColor(COLORREF c) override;
    COLORREF GetBackColor() override { return m_crFill; }
    void SetBackColor(COLORREF c) override;
    void ResizeSpecific() override;
    SHORT IsContentObject() override { return 0; }
    void LoadDefaults() override;
    void SaveDefaults() override;

    // ---- figure operations
    // Keeps the width within 10..32767; TRUE when the value was stored as given.
    virtual BOOL SetLineWidth(LONG width);
    virtual BOOL IsClosed();
    virtual LONG AutoGetBackMode() { return GetBackMode(); }
    virtual void AutoSetBackMode(LONG mode) { SetBackMode(mode); }
    virtual VARIANT* GetPoints(VARIANT* out);
    virtual void SetPoints(const VARIANT& points);

    LONG GetLineWidth() const { return m_nLineWidth; }
    BYTE GetFormFlag() const { return m_bFormFlag; }
    // Takes this old figure's outline attributes, document and rectangle into a new object.
    void ConvertOldForm(CDrawForm* target);
    // Copies the outline attributes (with the common attributes) from another figure.
    void CopyOutlineFrom(CDrawForm* other);

    // The figure's settings: line width, line colour, fill colour (and filled, for shapes).
    struct FigureRow {
        LONG thickness, penColor, backColor, paint;
    };
    const FigureRow* GetFigureRow() const;

    // Automation members of every figure.
    long AutoGetLineWidth();
    void AutoSetLineWidth(long v);
    void AutoSetPointsMember(const VARIANT& v) { SetPoints(v); }
    VARIANT AutoGetPointsMember();
    BOOL AutoGetClosed() { return IsClosed(); }
    long AutoGetBackModeMember() { return AutoGetBackMode(); }
    void AutoSetBackModeMember(long m) { AutoSetBackMode(m); }

protected:
    // The point list of a polygon (others have none) for GetPoints and SetPoints.
    virtual std::vector<POINT> GetPolygonPoints() { return {}; }
    virtual void SetPolygonPoints(const std::vector<POINT>&) {}
    // The points of a VARIANT array, as SetPoints reads them (at least two or none).
    static std::vector<POINT> PointsOfVariant(const VARIANT& v);

    LONG m_nLineWidth = 100;
    COLORREF m_crLine = 0;
    COLORREF m_crFill = 0xFFFFFF;
    BYTE m_bFormFlag = 0;
    // What an older file stored after the flag byte (the old fill raster).
    BYTE m_bOldFillRaster = 0;
};
