/*
 * Keeps a polygon as label points and derives its rectangle from them. The points in m_points come
 * singly, as a whole list, from an archive or from a text section; Recalc then takes m_rect from
 * their bounds while m_nAspect is -1. Turning changes points and rectangle together. Drawing
 * converts a copy of the points to device units in m_device and fits it to the rectangle it is
 * handed, so m_device holds nothing lasting between draws. The look of a new polygon comes from
 * one shared prototype, which MakePrototype refreshes from a figure.
 */
#include "drawing/CDrawPolygon.h"
#include "drawing/DrawingPrototypes.h"
#include "drawing/StoredGeometry.h"

#include "drawing/CFigurePrototype.h"
#include "core/CStringEx.h"
#include "core/Units.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CException.h"
#include "platform/system/Profile.h"
#include "printing/QnPrinter.h"

#include <algorithm>

IMPLEMENT_SERIAL(CDrawPolygon, CDrawBase, 1)

void CreatePolygonPrototype() { CFigurePrototype<CDrawPolygon>::Create(); }
void DeletePolygonPrototype() { CFigurePrototype<CDrawPolygon>::Delete(); }
CDrawPolygon* GetPolygonPrototype() { return CFigurePrototype<CDrawPolygon>::Get(); }

CDrawPolygon::CDrawPolygon() : CDrawPolygon(nullptr) {}

CDrawPolygon::CDrawPolygon(CLabelDoc* pDoc) : CDrawBase(pDoc, kDrawPolygon)
{
    InitType(kDrawPolygon);
    m_points.assign(2, POINT{0, 0});
    m_device = m_points;
    RegisterName();
}

CDrawPolygon::CDrawPolygon(CLabelDoc* pDoc, POINT origin) : CDrawPolygon(pDoc)
{
    // Comes before the assignments below, so that the type, points and closed flag set there win
    // over what the prototype supplied.
    if (GetPolygonPrototype())
        CopyShapeFrom(GetPolygonPrototype());
    m_nType = kDrawPolygon;
    m_points.assign(2, POINT{0, 0});
    m_device = m_points;
    m_bClosed = 0;
    m_points[0] = origin;
    m_ptOrigin = origin;
    m_rcBase = CRect(origin, origin);
    m_nAspect = -1;
    PlaceByAnchor(&m_rect, 0, 0);
}

CDrawBase* CDrawPolygon::GetPrototype() { return GetPolygonPrototype(); }

void CDrawPolygon::AddPoint(POINT p)
{
    m_points.push_back(p);
    m_device.resize(m_points.size());
}

void CDrawPolygon::ClearPoints()
{
    m_points.clear();
    m_device.clear();
    m_nAspect = -1;
}

POINT CDrawPolygon::GetPointAt(LONG i) const
{
    // An index out of range gives (0,0), which a real point may equal too; compare with
    // GetPointCount to tell them apart.
    return (i >= 0 && size_t(i) < m_points.size()) ? m_points[size_t(i)] : POINT{0, 0};
}

void CDrawPolygon::SetPolygonPoints(const std::vector<POINT>& points)
{
    // Points, or a box about them, that a label file cannot hold are refused.
    for (const POINT& p : points)
        if (!marlo::drawing::IsStorablePoint(p))
            return;
    if (!marlo::drawing::IsStorableRect(PointBounds(points, m_nLineWidth)))
        return;
    ClearPoints();
    for (const POINT& p : points)
        AddPoint(p);
    // A list without a repeated first point does not clear the flag: the points read from a text
    // section have lost that repeat, so a closed polygon's own list looks open.
    if (points.size() > 1 && points.front() == points.back())
        m_bClosed = 1;
    Recalc();
}

void CDrawPolygon::Serialize(CArchive& ar)
{
    CDrawBase::Serialize(ar);
    if (ar.IsStoring()) {
        ar << DWORD(m_bClosed ? 1 : 0) << DWORD(m_points.size());
        for (const POINT& p : m_points)
            ar << int(p.x) << int(p.y);
        return;
    }
    DWORD closed = 0, n = 0;
    ar >> closed >> n;
    // Checked before the allocation, so that a damaged count cannot ask for a huge list; 65536
    // itself is accepted.
    if (n > kMaxPoints)
        AfxThrowArchiveException(CArchiveException::badIndex);
    m_bClosed = BYTE(closed != 0 ? 1 : 0);
    m_points.assign(n, POINT{0, 0});
    for (POINT& p : m_points) {
        // Two declarators are evaluated in order, so x is read before y; as two arguments of one
        // call the order would be unspecified.
        const int x = marlo::drawing::ReadCoordinate(ar), y = marlo::drawing::ReadCoordinate(ar);
        p = POINT{x, y};
    }
    m_device = m_points;
}

BOOL CDrawPolygon::HoldsStorableGeometry() const
{
    if (!CDrawBase::HoldsStorableGeometry())
        return FALSE;
    for (const POINT& p : m_points)
        if (!marlo::drawing::IsStorablePoint(p))
            return FALSE;
    return TRUE;
}

void CDrawPolygon::ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead)
{
    CDrawBase::ReadWrite(pDoc, file, section, bRead);
    if (!bRead)
        return;
    auto value = [&](const CString& key) {
        return LONG(CStringEx(marlo::GetProfileStringCS(section, key, u"0", file)).ToInt());
    };
    std::vector<POINT> points{POINT{value(u"xOrigin"), value(u"yOrigin")}};
    for (DWORD i = 1; i <= kMaxPoints; ++i) {
        CString x;
        if (!marlo::GetProfileStringCS(section, CString::Formatted(u"xPoint%u", unsigned(i)), u"", file, &x))
            break;
        points.push_back(POINT{LONG(CStringEx(x).ToInt()), value(CString::Formatted(u"yPoint%u", unsigned(i)))});
    }
    // A repeated first point means closed and is dropped: (0,0), (10,0), (10,10), (0,0) becomes
    // three points with the flag set.
    if (points.size() > 1 && points.back() == points.front()) {
        m_bClosed = 1;
        points.pop_back();
    } else {
        m_bClosed = 0;
    }
    ClearPoints();
    for (const POINT& p : points)
        AddPoint(p);
    Recalc();
}

RECT CDrawPolygon::PointBounds(const std::vector<POINT>& points, LONG lineWidth)
{
    if (points.empty())
        return RECT{0, 0, 0, 0};
    RECT r{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const POINT& p : points) {
        r.left = std::min(r.left, p.x);
        r.top = std::min(r.top, p.y);
        r.right = std::max(r.right, p.x);
        r.bottom = std::max(r.bottom, p.y);
    }
    // Zero width or height counts as empty. A line from (0,50) to (100,50) of width 20 gets the
    // bounds (-10,40,110,60).
    if (IsRectEmpty(&r))
        InflateRect(&r, lineWidth / 2, lineWidth / 2);
    return r;
}

void CDrawPolygon::Recalc()
{
    if (m_nAspect == -1) {
        m_rect = PointBounds(m_points, m_nLineWidth);
        OnGeometryChanged(nullptr);
    }
    CDrawBase::Recalc();
}

void CDrawPolygon::RotatePoints(std::vector<POINT>& points, LONG angle)
{
    // Turns in tenths of a degree about the centre of the bare points. With bounds (0,0,100,40)
    // the centre is (50,20), and 900 takes (0,0) to (30,70). Angles other than the three below
    // leave the points alone.
    const RECT b = PointBounds(points, 0);
    const LONG cx = b.left + (b.right - b.left) / 2, cy = b.top + (b.bottom - b.top) / 2;
    switch (angle % 3600) {
    case 2700:
        for (POINT& p : points)
            p = POINT{cx - p.y + cy, cy - cx + p.x};
        break;
    case 900:
        for (POINT& p : points)
            p = POINT{p.y - cy + cx, cx - p.x + cy};
        break;
    case 1800:
        for (POINT& p : points)
            p = POINT{2 * cx - p.x, 2 * cy - p.y};
        break;
    default:
        break;
    }
}

void CDrawPolygon::Rotate(LONG angle, BOOL bForce, const POINT* pivot)
{
    // As for every shape: a locked polygon stays where it is, its rotation goes back to 0.
    if (IsLocked() || (angle == m_nRotation && !bForce)) {
        m_nRotation = 0;
        return;
    }
    const POINT c = PivotOrCentre(pivot);
    auto turn = [&](LONG step) {
        RotatePoints(m_points, step);
        // The points turn about their own centre and the rectangle about the pivot; DrawShape fits
        // the points to the rectangle it gets.
        RotateRect(m_rect, c, int(step));
        m_rect.NormalizeRect();
    };
    if (angle == AddAngle(int(m_nRotation), 2700)) {
        turn(2700);
    } else if (angle == AddAngle(int(m_nRotation), 900)) {
        turn(900);
    } else {
        // Half turns take two quarter steps. The guard ends the loop for an angle that quarter
        // steps cannot reach, such as 450.
        LONG r = m_nRotation;
        for (int guard = 0; r != angle && guard < 4; ++guard) {
            turn(900);
            r = AddAngle(int(r), 900);
        }
    }
    m_rcBase = m_rect;
    m_nRotation = angle;
    Recalc();
    // A turned polygon is a change of the document like any other shape's.
    SetDocModified();
}

void CDrawPolygon::FitPoints(std::vector<POINT>& points, const RECT& r, LONG lineWidth)
{
    const RECT b = PointBounds(points, lineWidth);
    const double bw = b.right - b.left, bh = b.bottom - b.top;
    if (bw > 0 && bh > 0) {
        const double fx = 1 + ((r.right - r.left) - bw) / bw, fy = 1 + ((r.bottom - r.top) - bh) / bh;
        const double cx = b.left + bw / 2, cy = b.top + bh / 2;
        for (POINT& p : points)
            p = POINT{LONG(cx + (p.x - cx) * fx), LONG(cy + (p.y - cy) * fy)};
    }
    // The scaled points are cut to whole numbers and still lie about the old centre, so the bounds
    // are taken again and moved to r. Bounds 0..100 fitted to 10..60 first become 25..75, then
    // shift by -15.
    const RECT nb = PointBounds(points, lineWidth);
    for (POINT& p : points) {
        p.x += r.left - nb.left;
        p.y += r.top - nb.top;
    }
}

void CDrawPolygon::DrawShape(QnPrinter* printer, RECT* r)
{
    POINT dw{m_nLineWidth, m_nLineWidth};
    printer->GetScaler().ToDevice(dw);
    // A shape no larger than its pen in either direction has no room for an outline and is painted
    // below as a block in the line colour.
    if (r->right - r->left > dw.x && r->bottom - r->top > dw.x) {
        m_device = m_points;
        for (POINT& p : m_device)
            printer->GetScaler().ToDevice(p);
        const RECT b = PointBounds(m_device, dw.x);
        if (!EqualRect(&b, r))
            FitPoints(m_device, *r, dw.x);
        if (m_bClosed)
            printer->Polygon(m_device.data(), int(m_device.size()));
        else
            printer->Polyline(m_device.data(), int(m_device.size()));
        return;
    }
    const LOGPEN pen{PS_NULL, POINT{0, 0}, 0};
    const LOGBRUSH brush{BS_SOLID, m_crLine, 0};
    if (printer->SelectPen(&pen) && printer->SelectBrush(&brush))
        printer->PatBlt(r->left, r->top, r->right - r->left, r->bottom - r->top, 0xF00021);
}

void CDrawPolygon::MakePrototype()
{
    if (!GetPolygonPrototype() || GetPolygonPrototype() == this)
        return;
    GetPolygonPrototype()->CopyShapeFrom(this);
    GetPolygonPrototype()->m_points = m_points;
    GetPolygonPrototype()->m_device = m_points;
    GetPolygonPrototype()->m_bClosed = m_bClosed;
    GetPolygonPrototype()->SetStateBits(0);
}
