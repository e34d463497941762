// A polygon, open or closed, through its list of points in label coordinates.
#pragma once
#include "drawing/CDrawBase.h"

#include <vector>

class CDrawPolygon : public CDrawBase {
    DECLARE_SERIAL(CDrawPolygon)
public:
    static constexpr DWORD kMaxPoints = 65536;

    CDrawPolygon();
    explicit CDrawPolygon(CLabelDoc* pDoc);
    CDrawPolygon(CLabelDoc* pDoc, POINT origin);

    void Serialize(CArchive& ar) override;
    void ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead) override;
    BOOL HoldsStorableGeometry() const override;
    void Recalc() override;
    void Rotate(LONG angle, BOOL bForce, const POINT* pivot) override;
    BOOL IsEmpty() override { return m_points.size() < 2; }
    BOOL IsFilled() override { return m_nFilled && m_bClosed; }
    BOOL IsClosed() override { return m_bClosed; }
    CDrawBase* GetPrototype() override;
    void DrawShape(QnPrinter* printer, RECT* deviceRect) override;
    void MakePrototype() override;

    void AddPoint(POINT p);
    void ClearPoints();
    POINT GetPointAt(LONG i) const;
    LONG GetPointCount() const { return LONG(m_points.size()); }
    void SetClosed(BOOL b) { m_bClosed = BYTE(b ? 1 : 0); }
    // The bounds of the points, inflated by half the line width on each side when empty.
    static RECT PointBounds(const std::vector<POINT>& points, LONG lineWidth);
    static void RotatePoints(std::vector<POINT>& points, LONG angle);
    // Maps the points into r (scaled about the centre of their bounds, then moved).
    static void FitPoints(std::vector<POINT>& points, const RECT& r, LONG lineWidth);

protected:
    std::vector<POINT> GetPolygonPoints() override { return m_points; }
    void SetPolygonPoints(const std::vector<POINT>& points) override;

private:
    BYTE m_bClosed = 0;
    std::vector<POINT> m_points;
    std::vector<POINT> m_device;
};

CDrawPolygon* GetPolygonPrototype();
