/*
 * Keeps a line as two points and derives its rectangle and origin from them. Recalc carries a
 * change of the points or the line width into the rectangle, while OnGeometryChanged goes the
 * other way and moves the points after a changed rectangle. The point-defined flag decides how the
 * points are read: as a bar along the larger extent, or as a sloped line whose thick outline
 * ThickLineQuad works out. Loading, measuring, resizing and drawing all branch on that flag. A
 * shared prototype supplies the outline attributes of new lines.
 */
#include "drawing/CDrawLine.h"
#include "drawing/DrawingPrototypes.h"
#include "drawing/StoredGeometry.h"

#include "drawing/CFigurePrototype.h"
#include "core/CDbgReport.h"
#include "core/CStringEx.h"
#include "core/EngineSettings.h"
#include "core/Units.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "printing/QnPrinter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

IMPLEMENT_SERIAL(CDrawLine, CDrawForm, 1)

namespace {
constexpr LONG kSettingRectLine = 190;
} // namespace

void CreateLinePrototype() { CFigurePrototype<CDrawLine>::Create(); }
void DeleteLinePrototype() { CFigurePrototype<CDrawLine>::Delete(); }
CDrawLine* GetLinePrototype() { return CFigurePrototype<CDrawLine>::Get(); }

CDrawLine::CDrawLine() : CDrawLine(nullptr) {}

CDrawLine::CDrawLine(CLabelDoc* pDoc) : CDrawForm(pDoc, kDrawLine)
{
    RegisterName();
}

CDrawLine::CDrawLine(CLabelDoc* pDoc, POINT pt, BOOL bPointDefined) : CDrawLine(pDoc)
{
    if (GetLinePrototype())
        CopyOutlineFrom(GetLinePrototype());
    // Type, mode and position are set after the prototype's attributes are copied, so the new line
    // has its own whatever the copy brings over.
    m_nType = kDrawLine;
    m_nPointDefined = bPointDefined ? 1 : 0;
    m_ptStart = m_ptEnd = pt;
    m_ptOrigin = pt;
    Recalc();
}

// Stores the points only: the rectangle and the origin stay as they were until Recalc is called.
void CDrawLine::SetLinePoints(POINT start, POINT end, BOOL bPointDefined)
{
    m_ptStart = start;
    m_ptEnd = end;
    m_nPointDefined = bPointDefined ? 1 : 0;
}

void CDrawLine::Serialize(CArchive& ar)
{
    CDrawForm::Serialize(ar);
    if (ar.IsStoring()) {
        ar << WORD(m_nPointDefined) << int(m_ptStart.x) << int(m_ptStart.y) << int(m_ptEnd.x) << int(m_ptEnd.y);
        return;
    }
    WORD pointDefined = 0;
    ar >> pointDefined;
    // The declarators are evaluated left to right, so the reads follow the order in which the
    // storing branch wrote the values. As arguments of a single call their order would not be
    // fixed.
    const int x1 = marlo::drawing::ReadCoordinate(ar), y1 = marlo::drawing::ReadCoordinate(ar), x2 = marlo::drawing::ReadCoordinate(ar), y2 = marlo::drawing::ReadCoordinate(ar);
    m_nPointDefined = pointDefined;
    m_ptStart = CPoint(x1, y1);
    m_ptEnd = CPoint(x2, y2);
    UpdateDerived(0);
}

// The two points are stored beside the base class's geometry, so they must pass the check too. The
// object list drops an object read from the text form that fails it.
BOOL CDrawLine::HoldsStorableGeometry() const
{
    return CDrawForm::HoldsStorableGeometry() && marlo::drawing::IsStorablePoint(m_ptStart) &&
           marlo::drawing::IsStorablePoint(m_ptEnd);
}

void CDrawLine::ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead)
{
    CDrawForm::ReadWrite(pDoc, file, section, bRead);
    if (!bRead)
        return;
    const BYTE unit = m_pDocument ? m_pDocument->GetUnit() : 0;
    auto length = [&](LPCTSTR key) {
        return LONG(ScaleToMetric(CStringEx(marlo::GetProfileStringCS(section, key, u"0", file)).ToInt(), unit));
    };
    (void)marlo::GetProfileStringCS(section, u"LineRect", u"", file);
    const LONG w = length(u"Width"), h = length(u"Height");
    PlaceByAnchor(&m_rect, w, h);
    m_rect.NormalizeRect();
    m_ptStart = CPoint(m_rect.left, m_rect.top);
    // With both sizes present the ends are opposite corners of the box. Their midpoint is then
    // already the box's centre, so the OnGeometryChanged call below shifts nothing.
    if (w != 0 && h != 0) {
        m_nPointDefined = 0;
        m_ptEnd = CPoint(m_rect.right, m_rect.bottom);
    } else {
        m_nPointDefined = 1;
        m_ptEnd = CPoint(length(u"xPoint1"), length(u"yPoint1"));
    }
    OnGeometryChanged(nullptr);
    UpdateDerived(0);
}

// Steps half the width to each side of both ends, at right angles to the line. From (0,0) to
// (100,0) with width 10 the corners are (0,-5), (100,-5), (100,5) and (0,5). They run round the
// outline in order, as Polygon needs; another order would make the sides cross.
void CDrawLine::ThickLineQuad(LONG x1, LONG y1, LONG x2, LONG y2, LONG width, POINT quad[4])
{
    const double h = width * 0.5;
    const double dx = double(x1) - x2, dy = double(y1) - y2;
    const double len = std::sqrt(dx * dx + dy * dy);
    // Two equal points give no direction to divide by. The quad collapses to an upright stroke:
    // (50,50) with width 10 gives (50,45) and (50,55).
    if (len == 0) {
        quad[0] = quad[1] = POINT{x1, LONG(y1 - h)};
        quad[2] = quad[3] = POINT{x1, LONG(y1 + h)};
        return;
    }
    const double ux = dx / len, uy = dy / len;
    quad[0] = POINT{LONG(x1 - uy * h), LONG(y1 + ux * h)};
    quad[1] = POINT{LONG(x2 - uy * h), LONG(y2 + ux * h)};
    quad[2] = POINT{LONG(x2 + uy * h), LONG(y2 - ux * h)};
    quad[3] = POINT{LONG(x1 + uy * h), LONG(y1 - ux * h)};
}

RECT CDrawLine::BoundsFromPoints() const
{
    RECT r;
    if (m_nPointDefined) {
        POINT q[4];
        ThickLineQuad(m_ptStart.x, m_ptStart.y, m_ptEnd.x, m_ptEnd.y, m_nLineWidth, q);
        r = RECT{q[0].x, q[0].y, q[0].x, q[0].y};
        for (const POINT& p : q) {
            r.left = std::min(r.left, p.x);
            r.top = std::min(r.top, p.y);
            r.right = std::max(r.right, p.x);
            r.bottom = std::max(r.bottom, p.y);
        }
        return r;
    }
    const LONG dx = std::labs(m_ptEnd.x - m_ptStart.x), dy = std::labs(m_ptEnd.y - m_ptStart.y);
    const LONG half = m_nLineWidth / 2;
    // The bar lies along the larger extent at the start point's other coordinate, and a tie counts
    // as vertical. From (0,0) to (200,30) with width 10 the box is 0 to 200 across and -5 to 5
    // down; the end's y plays no part.
    if (dx > dy) {
        r.left = std::min(m_ptStart.x, m_ptEnd.x);
        r.right = r.left + dx;
        r.top = m_ptStart.y - half;
        r.bottom = m_ptStart.y + half;
    } else {
        r.top = std::min(m_ptStart.y, m_ptEnd.y);
        r.bottom = r.top + dy;
        r.left = m_ptStart.x - half;
        r.right = m_ptStart.x + half;
    }
    return r;
}

// The points are the source here: a move made only in m_rect or m_ptOrigin is overwritten, so it
// must reach the points first.
void CDrawLine::Recalc()
{
    m_rect = BoundsFromPoints();
    m_rect.NormalizeRect();
    POINT p;
    GetAnchorPosition(&p);
    m_ptOrigin = p;
}

// Shifts both points by the same amount until their midpoint is the rectangle's centre, so length
// and direction stay. With the rectangle (100,100,300,140), the line (0,0)-(200,0) becomes
// (100,120)-(300,120). A null rect means m_rect.
void CDrawLine::OnGeometryChanged(const RECT* rect)
{
    const CRect r = rect ? CRect(*rect) : m_rect;
    // Both points at zero count as not yet placed and take the rectangle's corners.
    if (m_ptStart == CPoint(0, 0) && m_ptEnd == CPoint(0, 0)) {
        m_ptStart = CPoint(r.left, r.top);
        m_ptEnd = CPoint(r.right, r.bottom);
    }
    const LONG mx = r.left + (r.right - r.left) / 2, my = r.top + (r.bottom - r.top) / 2;
    const LONG px = m_ptStart.x + (m_ptEnd.x - m_ptStart.x) / 2, py = m_ptStart.y + (m_ptEnd.y - m_ptStart.y) / 2;
    m_ptStart.Offset(mx - px, my - py);
    m_ptEnd.Offset(mx - px, my - py);
}

// From (0,0) to (30,40) a point-defined line measures 50, its true length; otherwise the result is
// 40, the larger extent.
LONG CDrawLine::GetWidth()
{
    const double dx = m_ptEnd.x - m_ptStart.x, dy = m_ptEnd.y - m_ptStart.y;
    if (m_nPointDefined)
        return LONG(std::sqrt(dx * dx + dy * dy));
    return LONG(std::max(std::fabs(dx), std::fabs(dy)));
}

// The start stays and the end moves along the line's axis, keeping its side: from x 100 to 40, a
// width of 80 puts the end at 20. A point-defined line keeps its points.
BOOL CDrawLine::SetWidth(LONG w)
{
    if (IsLocked())
        return FALSE;
    if (!m_nPointDefined) {
        // In 64 bits: a width near the ends of LONG would overflow the end point. An end, or a
        // box about the line, that a label file cannot hold is refused.
        const CPoint oldEnd = m_ptEnd;
        // A tie must count as vertical here as in BoundsFromPoints, or the length would change
        // along the other axis.
        const bool vertical = std::llabs(int64_t(m_ptEnd.x) - m_ptStart.x) <= std::llabs(int64_t(m_ptEnd.y) - m_ptStart.y);
        const LONG from = vertical ? m_ptStart.y : m_ptStart.x;
        const LONG to = vertical ? m_ptEnd.y : m_ptEnd.x;
        const int64_t end = from <= to ? int64_t(from) + w : int64_t(from) - w;
        if (!marlo::drawing::IsStorableCoordinate(end))
            return FALSE;
        (vertical ? m_ptEnd.y : m_ptEnd.x) = LONG(end);
        // BoundsFromPoints reads the members, so the new end has to be in place before the box can
        // be checked, and is put back on refusal.
        const RECT box = BoundsFromPoints();
        if (!marlo::drawing::IsStorableRect(box)) {
            m_ptEnd = oldEnd;
            return FALSE;
        }
    }
    Recalc();
    return TRUE;
}

BOOL CDrawLine::SetLineWidth(LONG width)
{
    const BOOL b = CDrawForm::SetLineWidth(width);
    // The box's thickness comes from the line width, so it is rebuilt whatever the base class
    // returned.
    Recalc();
    OnGeometryChanged(nullptr);
    return b;
}

void CDrawLine::Rotate(LONG angle, BOOL bForce, const POINT* pivot)
{
    if (IsLocked() || (angle == 0 && !bForce))
        return;
    // The pivot is fixed before either point moves, so both turn about the same place. After a
    // quarter turn Recalc finds the other extent larger, and a horizontal bar becomes vertical.
    const POINT c = PivotOrCentre(pivot);
    RotatePoint(static_cast<POINT&>(m_ptStart), c, int(angle));
    RotatePoint(static_cast<POINT&>(m_ptEnd), c, int(angle));
    Recalc();
    SetDocModified();
}

// Returns FALSE on every path: DrawLabel repeats an object while it gets TRUE, so a line takes one
// pass.
BOOL CDrawLine::Draw(QnPrinter* printer, LONG, const POINT* labelOffset, LONG, LONG)
{
    if (!printer || IsEmpty() || !IsPrintable() || (m_pDocument && m_pDocument->IsPrintAborted()))
        return FALSE;
    TRACE_ENTER(this);
    const BOOL krv = printer->IsKrvPrinter();
    const CUnitScaler& scaler = printer->GetScaler();
    POINT width{m_nLineWidth, m_nLineWidth};
    scaler.ToDevice(width);
    HandSpecificToPrinter(printer);
    const POINT offset = labelOffset ? *labelOffset : POINT{0, 0};
    RECT device = m_rect;
    // The label offset is in label units and must be added before the conversion to device units.
    OffsetRect(&device, offset.x, offset.y);
    scaler.RectToDevice(device);
    if (!m_nPointDefined) {
        const int w = device.right - device.left, h = device.bottom - device.top;
        // The first two colours are filled without selecting a brush; any other needs a solid one,
        // and nothing is filled if it cannot be selected.
        if (m_crLine == 0) {
            printer->PatBlt(device.left, device.top, w, h, 0x42);
        } else if (m_crLine == 0xFFFFFF) {
            printer->PatBlt(device.left, device.top, w, h, 0xFF0062);
        } else {
            const LOGBRUSH brush{BS_SOLID, m_crLine, 0};
            if (printer->SelectBrush(&brush))
                printer->PatBlt(device.left, device.top, w, h, 0xF00021);
        }
        TRACE_EXIT(this);
        return FALSE;
    }
    POINT a{m_ptStart.x + offset.x, m_ptStart.y + offset.y}, b{m_ptEnd.x + offset.x, m_ptEnd.y + offset.y};
    scaler.ToDevice(a);
    scaler.ToDevice(b);
    // This kind of printer gets the two ends and a pen of the scaled width. The others get a
    // filled quad, built from ends already in device units, with a null pen so that no outline
    // adds to the thickness.
    if (krv) {
        const LOGPEN pen{PS_SOLID, width, m_crLine};
        const LOGBRUSH brush{BS_HOLLOW, 0, 0};
        if (printer->SelectPen(&pen) && printer->SelectBrush(&brush)) {
            m_device[0] = a;
            m_device[1] = b;
            printer->Polyline(m_device, 2);
        }
    } else {
        const LOGPEN pen{PS_NULL, POINT{0, 0}, 0};
        const LOGBRUSH brush{BS_SOLID, m_crLine, 0};
        if (printer->SelectPen(&pen) && printer->SelectBrush(&brush)) {
            ThickLineQuad(a.x, a.y, b.x, b.y, width.x, m_device);
            printer->Polygon(m_device, 4);
        }
    }
    TRACE_EXIT(this);
    return FALSE;
}

void CDrawLine::LoadDefaults()
{
    CDrawForm::LoadDefaults();
    // Without a settings object the mode keeps its present value.
    if (IEngineSettings* settings = GetDrawingSettings())
        m_nPointDefined = settings->GetLngValue(kSettingRectLine) != 0 ? 1 : 0;
}

void CDrawLine::SaveDefaults()
{
    CDrawForm::SaveDefaults();
    if (IEngineSettings* settings = GetDrawingSettings())
        SaveDrawingFlag(settings, kSettingRectLine, m_nPointDefined != 0);
}

// Later lines inherit the outline and the mode but not this line's points or state bits; the
// prototype is always left printable.
void CDrawLine::MakePrototype()
{
    if (!GetLinePrototype() || GetLinePrototype() == this)
        return;
    GetLinePrototype()->CopyOutlineFrom(this);
    GetLinePrototype()->m_nPointDefined = m_nPointDefined;
    GetLinePrototype()->SetStateBits(0);
    GetLinePrototype()->m_bFlags |= kDrawFlagPrintable;
}

void CDrawLine::ApplyPrototype()
{
    if (!GetLinePrototype() || GetLinePrototype() == this)
        return;
    // Points and state are held across the copy so that the line stays where it is. Recalc comes
    // last, as the copied line width can change the box.
    const CPoint s = m_ptStart, e = m_ptEnd;
    const BYTE state = GetStateBits();
    CopyOutlineFrom(GetLinePrototype());
    m_ptStart = s;
    m_ptEnd = e;
    SetStateBits(state);
    Recalc();
}
