/*
 * Draws a rectangle with square or rounded corners. The rounding is kept as m_nRatio, in
 * thousandths of the shorter side, so it follows the figure when that is resized.
 * SetCornerSizeMetric turns a size into the ratio, and GetCornerSize turns the ratio back into a
 * diameter for the rectangle being drawn. New figures start from a shared prototype.
 */
#include "drawing/CDrawRectangle.h"
#include "drawing/DrawingPrototypes.h"

#include "drawing/CFigurePrototype.h"
#include "core/CStringEx.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "printing/QnPrinter.h"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <limits>

IMPLEMENT_SERIAL(CDrawRectangle, CDrawBase, 1)

void CreateRectanglePrototype() { CFigurePrototype<CDrawRectangle>::Create(); }
void DeleteRectanglePrototype() { CFigurePrototype<CDrawRectangle>::Delete(); }
CDrawRectangle* GetRectanglePrototype() { return CFigurePrototype<CDrawRectangle>::Get(); }

CDrawRectangle::CDrawRectangle() : CDrawRectangle(nullptr) {}

CDrawRectangle::CDrawRectangle(CLabelDoc* pDoc) : CDrawBase(pDoc, kDrawRectangle)
{
    InitType(kDrawRectangle);
    RegisterName();
}

CDrawRectangle::CDrawRectangle(CLabelDoc* pDoc, POINT origin, BOOL bRounded) : CDrawRectangle(pDoc)
{
    // The ratio taken here stays, while the rounded flag is replaced by the argument below.
    if (GetRectanglePrototype()) {
        CopyShapeFrom(GetRectanglePrototype());
        m_bRounded = GetRectanglePrototype()->m_bRounded;
        m_nRatio = GetRectanglePrototype()->m_nRatio;
    }
    m_bRounded = BYTE(bRounded ? 1 : 0);
    // A rounded rectangle made so carries the rounded kind's type code.
    m_nType = bRounded ? kDrawRoundRect : kDrawRectangle;
    m_ptOrigin = origin;
    m_rcBase = CRect(origin, origin);
    m_nAspect = -1;
    PlaceByAnchor(&m_rect, 0, 0);
}

CDrawBase* CDrawRectangle::GetPrototype() { return GetRectanglePrototype(); }

void CDrawRectangle::Serialize(CArchive& ar)
{
    CDrawBase::Serialize(ar);
    if (ar.IsStoring()) {
        ar << DWORD(m_bRounded ? 1 : 0) << int(m_nRatio);
        return;
    }
    const WORD v = m_pDocument ? m_pDocument->GetFileVersion() : WORD(CLabelDoc::kCurrentFileVersion);
    if (v >= 600) {
        DWORD rounded = 0;
        int ratio = 0;
        ar >> rounded >> ratio;
        m_bRounded = BYTE(rounded != 0 ? 1 : 0);
        m_nRatio = ratio;
    } else {
        // Records before version 600 have neither field; reading them would consume the data that
        // follows. A ratio of 500 is half the shorter side.
        m_bRounded = 0;
        m_nRatio = 500;
    }
}

void CDrawRectangle::ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead)
{
    CDrawBase::ReadWrite(pDoc, file, section, bRead);
    if (!bRead)
        return;
    const LONG diam = CStringEx(marlo::GetProfileStringCS(section, u"RoundRectDiam", u"0", file)).ToInt();
    m_bRounded = BYTE(diam != 0 ? 1 : 0);
    m_nRatio = diam * 10;
}

LONG CDrawRectangle::GetCornerSize(const RECT& r, BOOL bReduce) const
{
    // In 64 bits: a rectangle as large as a stored bound allows, times the ratio, does not fit
    // in 32 bits (and neither does the side of one spanning the whole coordinate range).
    const int64_t side = std::min(std::llabs(int64_t(r.right) - r.left), std::llabs(int64_t(r.bottom) - r.top));
    const double corner = double(side * int64_t(m_nRatio)) * 0.001;
    // Clamped before the cast, since converting a double outside the range of LONG is undefined.
    const LONG d = LONG(std::clamp<double>(corner, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
    if (!bReduce)
        return d;
    // With a shorter side of 200, ratio 500 and line width 300, d is 100 and t is 3, which gives
    // 97. The result is at least 1.
    const LONG t = m_nLineWidth / 100;
    return d > t ? d - t : 1;
}

void CDrawRectangle::SetCornerSizeMetric(LONG s)
{
    CRect r = m_rect;
    r.NormalizeRect();
    const LONG m = std::min(r.Width(), r.Height());
    if (s < m_nLineWidth)
        s = m_nLineWidth;
    // The size counts as a radius, hence the factor 2: 100 on a shorter side of 800 gives 250. A
    // radius above half the side, or an empty rectangle, gives the full 1000.
    m_nRatio = (m > 0 && 2 * s <= m) ? LONG(int64_t(2) * s * 1000 / m) : 1000;
}

void CDrawRectangle::SetCornerSize(LONG size)
{
    if (size <= 0)
        return;
    SetCornerSizeMetric(FromAutomationUnit(size));
    Recalc();
}

void CDrawRectangle::Recalc()
{
    // The shape's rectangle only: the corner ratio set before is kept (moving the corner
    // handle to the centre here would make every rectangle fully rounded).
    CDrawBase::Recalc();
}

void CDrawRectangle::MoveHandle(LONG handle, LONG, const POINT* target, LONG, LONG)
{
    // The corner size is the distance of the dragged handle from the left edge; other handles
    // change nothing here.
    if (handle == 9 && target)
        SetCornerSizeMetric(target->x - m_rect.left);
}

void CDrawRectangle::DrawShape(QnPrinter* printer, RECT* r)
{
    if (!m_bRounded) {
        printer->Rectangle(*r);
        return;
    }
    const LONG c = GetCornerSize(*r, TRUE);
    printer->RoundRect(*r, POINT{c, c});
}

void CDrawRectangle::MakePrototype()
{
    if (!GetRectanglePrototype() || GetRectanglePrototype() == this)
        return;
    // The copy would replace the prototype's own base rectangle with the figure's, so it is saved
    // and put back.
    const CRect base = GetRectanglePrototype()->m_rcBase;
    GetRectanglePrototype()->CopyShapeFrom(this);
    GetRectanglePrototype()->m_rcBase = base;
    GetRectanglePrototype()->m_bRounded = m_bRounded;
    GetRectanglePrototype()->m_nRatio = m_nRatio;
    GetRectanglePrototype()->SetStateBits(0);
}
