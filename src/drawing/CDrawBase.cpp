/*
 * Keeps a shape as a base rectangle whose corners may stand in any order and derives the
 * normalised object rectangle, the origin and the aspect from it. Recalc overwrites m_rect with
 * m_rcBase, so new geometry must reach the base rectangle first, or the next Recalc undoes it.
 * Rotation therefore turns the base corners and then recalculates. Draw works on a copy of m_rect,
 * moved by the label offset and scaled to device dots, and leaves the outline itself to DrawShape.
 */
#include "drawing/CDrawBase.h"
#include "drawing/StoredGeometry.h"

#include <algorithm>
#include <cstdlib>

#include "core/CDbgReport.h"
#include "core/CStringEx.h"
#include "core/Units.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "printing/QnPrinter.h"

#include <cstdlib>

IMPLEMENT_SERIAL(CDrawBase, CDrawPaint, 1)

CDrawBase::CDrawBase() : CDrawBase(nullptr, kDrawRectangle) {}

CDrawBase::CDrawBase(CLabelDoc* pDoc, LONG type) : CDrawPaint(pDoc, type) {}

void CDrawBase::Serialize(CArchive& ar)
{
    CDrawPaint::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int(m_rcBase.left) << int(m_rcBase.top) << int(m_rcBase.right) << int(m_rcBase.bottom);
        return;
    }
    // The declarators are evaluated from left to right, so the four reads follow the order of
    // storing. As arguments of one CRect call their order would not be fixed.
    const int l = marlo::drawing::ReadCoordinate(ar), t = marlo::drawing::ReadCoordinate(ar), r = marlo::drawing::ReadCoordinate(ar), b = marlo::drawing::ReadCoordinate(ar);
    m_rcBase = CRect(l, t, r, b);
    // This class derives only the aspect here; m_rect is not rebuilt from the base rectangle until
    // Recalc runs.
    UpdateDerived(0);
}

BOOL CDrawBase::HoldsStorableGeometry() const
{
    return CDrawPaint::HoldsStorableGeometry() && marlo::drawing::IsStorableRect(m_rcBase);
}

void CDrawBase::ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead)
{
    CDrawPaint::ReadWrite(pDoc, file, section, bRead);
    if (!bRead)
        return;
    const BYTE unit = m_pDocument ? m_pDocument->GetUnit() : 0;
    const LONG w = ScaleToMetric(CStringEx(marlo::GetProfileStringCS(section, u"Width", u"0", file)).ToInt(), unit);
    const LONG h = ScaleToMetric(CStringEx(marlo::GetProfileStringCS(section, u"Height", u"0", file)).ToInt(), unit);
    PlaceByAnchor(&m_rect, w, h);
    m_rect.NormalizeRect();
    // Copies the rectangle just placed into the base rectangle. Without this the Recalc below
    // would put the old base back into m_rect.
    OnGeometryChanged(nullptr);
    Recalc();
    if (GetPrivateProfileInt(section, u"Shape", 0, file) == 2)
        m_nFilled = 0;
    Recalc();
    UpdateDerived(0);
}

void CDrawBase::InitType(LONG type)
{
    m_nType = type;
    m_nAspect = 1;
    m_rcBase.SetRectEmpty();
}

void CDrawBase::CopyShapeFrom(CDrawBase* other)
{
    if (!other)
        return;
    CopyPaintFrom(other);
    m_rcBase = other->m_rcBase;
    m_nAspect = other->m_nAspect;
}

void CDrawBase::Recalc()
{
    // The base keeps its corner order and only the copy is normalised: a base of (50, 40, 10, 20)
    // gives an m_rect of (10, 20, 50, 40).
    m_rect = m_rcBase;
    m_rect.NormalizeRect();
    POINT p;
    GetAnchorPosition(&p);
    m_ptOrigin = p;
    UpdateDerived(0);
}

BOOL CDrawBase::Reset(LONG)
{
    UpdateDerived(0);
    SetDocModified();
    return TRUE;
}

void CDrawBase::UpdateDerived(LONG)
{
    // In 64 bits: the corners of a damaged file can be far apart.
    const int64_t h = std::llabs(int64_t(m_rcBase.bottom) - m_rcBase.top);
    const int64_t w = std::llabs(int64_t(m_rcBase.right) - m_rcBase.left);
    // Width as a whole percentage of height: 300 by 200 gives 150, 100 by 300 gives 33. A height
    // of zero gives 0 instead of a division by zero, and a quotient too large for a LONG is held
    // at the limit.
    m_nAspect = h == 0 ? 0 : LONG(std::clamp<int64_t>(w * 100 / h, INT32_MIN, INT32_MAX));
}

void CDrawBase::SetRect(const RECT* rect, BOOL bView)
{
    if (IsLocked())
        return;
    CDrawPaint::SetRect(rect, bView);
    UpdateDerived(0);
}

// The reverse of Recalc: the base rectangle takes the given rectangle or, for null, the current
// m_rect.
void CDrawBase::OnGeometryChanged(const RECT* rect)
{
    m_rcBase = rect ? CRect(*rect) : m_rect;
}

void CDrawBase::MoveHandle(LONG, LONG, const POINT*, LONG, LONG) {}

void CDrawBase::RotateLeft(LONG x, LONG y)
{
    const POINT p{x, y};
    Rotate(AddAngle(int(m_nRotation), 2700), FALSE, &p);
}

void CDrawBase::RotateRight(LONG x, LONG y)
{
    const POINT p{x, y};
    Rotate(SubtractAngle(int(m_nRotation), 2700), FALSE, &p);
}

// The angle is the rotation to reach, not a step to add; angles count in tenths of a degree, so a
// quarter turn is 900.
void CDrawBase::Rotate(LONG angle, BOOL bForce, const POINT* pivot)
{
    // A locked shape stays where it is; only its rotation goes back to 0.
    if (IsLocked() || (angle == m_nRotation && !bForce)) {
        m_nRotation = 0;
        return;
    }
    const POINT c = PivotOrCentre(pivot);
    // Two opposite corners are enough for quarter turns. They may change sides on the way, which
    // Recalc evens out in m_rect.
    POINT tl{m_rcBase.left, m_rcBase.top}, br{m_rcBase.right, m_rcBase.bottom};
    if (angle == AddAngle(int(m_nRotation), 2700)) {
        RotatePoint(tl, c, 2700);
        RotatePoint(br, c, 2700);
    } else if (angle == AddAngle(int(m_nRotation), 900)) {
        RotatePoint(tl, c, 900);
        RotatePoint(br, c, 900);
    } else {
        // Other targets are reached by quarter turns: from 0 to 1800 takes two. The guard ends the
        // loop after a full turn if the angle is never met, and a forced turn to the current angle
        // moves nothing.
        LONG r = m_nRotation;
        for (int guard = 0; r != angle && guard < 4; ++guard) {
            RotatePoint(tl, c, 900);
            RotatePoint(br, c, 900);
            r = AddAngle(int(r), 900);
        }
    }
    m_rcBase = CRect(tl, br);
    m_nRotation = angle;
    Recalc();
    SetDocModified();
}

// The result is FALSE on every path, so a caller cannot learn from it whether the shape was drawn.
BOOL CDrawBase::Draw(QnPrinter* printer, LONG, const POINT* labelOffset, LONG, LONG)
{
    if (!printer || IsEmpty() || !IsPrintable() || (m_pDocument && m_pDocument->IsPrintAborted()))
        return FALSE;
    TRACE_ENTER(this);
    const CUnitScaler& scaler = printer->GetScaler();
    POINT width{m_nLineWidth, m_nLineWidth};
    scaler.ToDevice(width);
    HandSpecificToPrinter(printer);
    RECT device = m_rect;
    if (labelOffset)
        OffsetRect(&device, labelOffset->x, labelOffset->y);
    scaler.RectToDevice(device);
    // PS_INSIDEFRAME keeps a thick line within the rectangle instead of centring it on the edge.
    const LOGPEN pen{PS_INSIDEFRAME, width, m_crLine};
    const LOGBRUSH brush{IsFilled() ? BS_SOLID : BS_HOLLOW, m_crFill, 0};
    if (!printer->SelectPen(&pen) || !printer->SelectBrush(&brush)) {
        // Without its pen or brush the shape is left out; the print goes on.
        TRACE_TEXT(this, u"CDrawBase::Draw : pen or brush not made");
        TRACE_EXIT(this);
        return FALSE;
    }
    // GDI shapes leave out the right and bottom edge, so a device span of 10 to 50 is passed as 10
    // to 51 to cover dot 50.
    device.right += 1;
    device.bottom += 1;
    DrawShape(printer, &device);
    TRACE_EXIT(this);
    return FALSE;
}

void CDrawBase::DrawShape(QnPrinter*, RECT*) {}
