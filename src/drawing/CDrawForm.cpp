/*
 * Keeps the outline attributes of a figure (line width, line colour, fill colour, flag byte) and
 * moves them between the archive, the text form, the numbered settings and automation. Loading
 * follows the document's file version, and a plain figure from a file older than 405 is replaced
 * by a new line or rectangle that takes over its attributes. Points travel as VARIANT arrays:
 * polygons use their point list, other figures two corners of the rectangle. After a change to
 * width or points, Recalc brings the geometry up to date.
 */
#include "drawing/CDrawForm.h"

#include "automation/QnOleSafeArray.h"
#include "core/CStringEx.h"
#include "core/EngineSettings.h"
#include "core/Units.h"
#include "document/CLabelDoc.h"
#include "drawing/CDrawLine.h"
#include "drawing/CDrawRectangle.h"
#include "drawing/StoredGeometry.h"
#include "platform/automation/OleAuto.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "printing/QnPrinter.h"

#include <algorithm>
#include <climits>
#include <cstdint>

IMPLEMENT_SERIAL(CDrawForm, CDrawObject, 1)

// clang-format off
BEGIN_DISPATCH_MAP(CDrawForm, CDrawObject)
    DISP_PROPERTY_EX_ID(CDrawForm, "LineWidth", 257, AutoGetLineWidth, AutoSetLineWidth, VT_I4)
    DISP_FUNCTION_ID(CDrawForm, "SetPoints", 258, AutoSetPointsMember, VT_EMPTY, VTS_VARIANT, "points")
    DISP_FUNCTION_ID(CDrawForm, "GetPoints", 259, AutoGetPointsMember, VT_VARIANT, VTS_NONE)
    DISP_PROPERTY_EX_ID(CDrawForm, "Closed", 260, AutoGetClosed, SetNotSupported, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDrawForm, "BackMode", 261, AutoGetBackModeMember, AutoSetBackModeMember, VT_I4)
END_DISPATCH_MAP()
// clang-format on

namespace {
// Setting numbers in the order thickness, pen colour, back colour, paint. A line has 0 in the last
// place; LoadDefaults and SaveDefaults here use the first three.
const CDrawForm::FigureRow kLineRow{189, 186, 185, 0};
const CDrawForm::FigureRow kRectangleRow{200, 197, 195, 196};
const CDrawForm::FigureRow kEllipseRow{210, 207, 205, 206};
const CDrawForm::FigureRow kPolygonRow{220, 217, 215, 216};
} // namespace

CDrawForm::CDrawForm() : CDrawForm(nullptr, kDrawLine) {}

CDrawForm::CDrawForm(CLabelDoc* pDoc, LONG type) : CDrawObject(pDoc, type) {}

CDrawForm::~CDrawForm() = default;

// Returns null for a type without settings of its own; LoadDefaults and SaveDefaults then stop
// after the base class part.
const CDrawForm::FigureRow* CDrawForm::GetFigureRow() const
{
    switch (m_nType) {
    case kDrawLine: case kDrawOldLine: return &kLineRow;
    case kDrawRectangle: case kDrawRoundRect: return &kRectangleRow;
    case kDrawEllipse: return &kEllipseRow;
    case kDrawPolygon: return &kPolygonRow;
    default: return nullptr;
    }
}

void CDrawForm::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        CDrawObject::Serialize(ar);
        ar << WORD(m_nLineWidth) << m_bFormFlag << DWORD(m_crLine) << DWORD(m_crFill);
        return;
    }
    // The document must be known before anything is read, because its file version decides the
    // layout. Without a document the current version is assumed.
    if (ar.m_pDocument)
        m_pDocument = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
    const WORD v = m_pDocument ? m_pDocument->GetFileVersion() : WORD(CLabelDoc::kCurrentFileVersion);
    if (v < 405) {
        // Files before 405 have a string in front of the common part. It is read and dropped so
        // that the following fields line up.
        CString skipped;
        ar >> skipped;
    }
    CDrawObject::Serialize(ar);
    if (v < 600) {
        // Up to version 599 the type follows the common part as a WORD and replaces the type held
        // so far.
        WORD type = 0;
        ar >> type;
        m_nType = type;
    }
    // The width is a signed 16-bit field in the file, so it is read through a short and then
    // widened.
    short width = 0;
    ar >> width >> m_bFormFlag;
    m_nLineWidth = width;
    if (v < 405)
        ar >> m_bOldFillRaster;
    DWORD line = 0, fill = 0;
    ar >> line >> fill;
    m_crLine = line;
    m_crFill = fill;
    // An old file's figure becomes a line or a rectangle of today; the list drops the old one.
    if (v < 405 && GetRuntimeClass() == RUNTIME_CLASS(CDrawForm) && m_pDocument) {
        // The exact class test above matters: a derived figure running this code must not be
        // replaced, only a record stored as CDrawForm itself.
        CDrawForm* target = nullptr;
        if (m_nType == kDrawLine)
            target = new CDrawLine(m_pDocument);
        else
            target = new CDrawRectangle(m_pDocument);
        m_pDocument->AddObject(target);
        ConvertOldForm(target);
    }
}

// Rotation is reset to 0 and the rectangle normalised, so the new object starts upright with left
// <= right and top <= bottom even if the old corners were swapped.
void CDrawForm::ConvertOldForm(CDrawForm* target)
{
    target->SetDocument(m_pDocument);
    target->m_nLineWidth = m_nLineWidth;
    target->m_crLine = m_crLine;
    target->m_crFill = m_crFill;
    target->m_bFormFlag = m_bFormFlag;
    target->m_ptOrigin = m_ptOrigin;
    target->m_bAnchor = m_bAnchor;
    target->m_nRotation = 0;
    target->m_bFlags = m_bFlags;
    CRect r = m_rect;
    r.NormalizeRect();
    if (CDrawLine* line = dynamic_cast<CDrawLine*>(target)) {
        // Horizontal or vertical along the larger extent, between the rectangle's corners.
        line->SetLinePoints(CPoint(r.left, r.top), CPoint(r.right, r.bottom), FALSE);
        line->Recalc();
        return;
    }
    if (CDrawRectangle* rect = dynamic_cast<CDrawRectangle*>(target)) {
        // Type 8 becomes a filled rectangle; another old type that is not a line becomes an
        // unfilled one.
        rect->SetFilled(m_nType == 8);
        rect->SetFillRaster(m_bOldFillRaster);
        rect->SetBaseRect(r);
        rect->Recalc();
    }
}

void CDrawForm::CopyOutlineFrom(CDrawForm* other)
{
    if (!other)
        return;
    CDrawObject::CopyFrom(other);
    m_nLineWidth = other->m_nLineWidth;
    m_crLine = other->m_crLine;
    m_crFill = other->m_crFill;
    m_bFormFlag = other->m_bFormFlag;
}

void CDrawForm::ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead)
{
    CDrawObject::ReadWrite(pDoc, file, section, bRead);
    if (!bRead)
        return;
    const BYTE unit = m_pDocument ? m_pDocument->GetUnit() : 0;
    // A missing key gives 10 before the unit is applied, and a result of 0 is replaced by 10, so
    // the line does not vanish.
    LONG width = ScaleToMetric(int(GetPrivateProfileInt(section, u"LineWidth", 10, file)), unit);
    m_nLineWidth = width == 0 ? 10 : width;
    m_crLine = TextToColor(marlo::GetProfileStringCS(section, u"LineColor", u"0,0,0", file));
    m_crFill = TextToColor(marlo::GetProfileStringCS(section, u"RectColor", u"0,0,0", file));
}

void CDrawForm::SetForeColor(COLORREF c)
{
    if (!IsLocked())
        m_crLine = c;
}

void CDrawForm::SetBackColor(COLORREF c)
{
    if (!IsLocked())
        m_crFill = c;
}

// The width is stored even when it has to be cut; the result tells whether it was kept as given.
// 10 gives TRUE, 5 is stored as 10 and gives FALSE, 40000 is stored as 32767 and gives FALSE.
BOOL CDrawForm::SetLineWidth(LONG width)
{
    if (IsLocked())
        return FALSE;
    if (width < kMinLineWidth + 1) {
        m_nLineWidth = kMinLineWidth;
        return width == kMinLineWidth;
    }
    if (width >= kMaxLineWidth) {
        m_nLineWidth = kMaxLineWidth;
        return width == kMaxLineWidth;
    }
    m_nLineWidth = width;
    return TRUE;
}

// Decided by type alone; lines and polygons get FALSE here.
BOOL CDrawForm::IsClosed()
{
    return m_nType == kDrawRectangle || m_nType == kDrawRoundRect || m_nType == kDrawEllipse;
}

void CDrawForm::ResizeSpecific()
{
    const WORD category = m_nType == kDrawLine ? 4 : m_nType == kDrawRectangle ? 3 : 0xFFFF;
    ResizeSpecificBlock(category);
}

void CDrawForm::LoadDefaults()
{
    CDrawObject::LoadDefaults();
    const FigureRow* row = GetFigureRow();
    IEngineSettings* settings = GetDrawingSettings();
    if (!row || !settings)
        return;
    // The setting may hold any number, so it is cut to 10..32767 before it becomes the width.
    m_nLineWidth = std::clamp<LONG>(settings->GetLngValue(row->thickness), kMinLineWidth, kMaxLineWidth);
    m_crLine = COLORREF(settings->GetLngValue(row->penColor));
    m_crFill = COLORREF(settings->GetLngValue(row->backColor));
}

void CDrawForm::SaveDefaults()
{
    CDrawObject::SaveDefaults();
    const FigureRow* row = GetFigureRow();
    IEngineSettings* settings = GetDrawingSettings();
    if (!row || !settings)
        return;
    SaveDrawingSetting(settings, row->thickness, long(m_nLineWidth));
    SaveDrawingSetting(settings, row->penColor, long(m_crLine));
    SaveDrawingSetting(settings, row->backColor, long(m_crFill));
}

// ---------------------------------------------------------------- points as automation arrays

VARIANT* CDrawForm::GetPoints(VARIANT* out)
{
    // The result is a two-dimensional array with one row per point and the columns x and y. A
    // rectangle 0,0,100,50 gives the rows (0,0) and (100,50); the corners are taken as they stand,
    // without normalising.
    std::vector<POINT> points;
    if (m_nType == kDrawPolygon) {
        points = GetPolygonPoints();
    } else {
        points = {POINT{m_rect.left, m_rect.top}, POINT{m_rect.right, m_rect.bottom}};
    }
    SAFEARRAYBOUND bounds[2] = {{ULONG(points.size()), 0}, {2, 0}};
    SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 2, bounds);
    for (LONG i = 0; sa && i < LONG(points.size()); ++i) {
        for (LONG j = 0; j < 2; ++j) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_I4;
            v.lVal = j == 0 ? points[size_t(i)].x : points[size_t(i)].y;
            const LONG idx[2] = {i, j};
            SafeArrayPutElement(sa, idx, &v);
        }
    }
    // VariantInit overwrites without freeing, so the caller must not pass a VARIANT that still
    // owns something. The array then belongs to the caller; if it could not be created, the result
    // stays VT_EMPTY.
    VariantInit(out);
    if (sa) {
        out->vt = VT_ARRAY | VT_VARIANT;
        out->parray = sa;
    }
    return out;
}

VARIANT CDrawForm::AutoGetPointsMember()
{
    VARIANT v;
    GetPoints(&v);
    return v;
}

// Takes either a flat list x, y, x, y or a table with one point per row. Anything else, or an
// element that is not a number, gives an empty list.
std::vector<POINT> CDrawForm::PointsOfVariant(const VARIANT& v)
{
    std::vector<POINT> points;
    if (!(v.vt & VT_ARRAY))
        return points;
    // A by-reference array is a pointer to the array pointer, and either of the two may be null.
    SAFEARRAY* sa = (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
    if (!sa)
        return points;
    const UINT dims = SafeArrayGetDim(sa);
    if (dims != 1 && dims != 2)
        return points;
    // Each element by its own type (the point arrays' reading).
    auto element = [&](const LONG* idx, LONG* out) -> bool { return QnOleSafeArray::ElementToLong(sa, idx, out); };
    std::vector<LONG> values;
    // These start values describe an empty range, so the loops do nothing if the bounds cannot be
    // read.
    LONG lo1 = 0, hi1 = -1;
    SafeArrayGetLBound(sa, 1, &lo1);
    SafeArrayGetUBound(sa, 1, &hi1);
    // Bounded by what a label can hold; a larger array is cut.
    constexpr LONG kMaxValues = 2 * 65536;
    // The indexes are counted wider than LONG: an array may end at the largest LONG.
    if (dims == 1) {
        for (int64_t k = lo1; k <= hi1 && LONG(values.size()) < kMaxValues; ++k) {
            const LONG i = LONG(k);
            LONG x = 0;
            // One unreadable element discards the whole array; SetPoints then leaves the figure as
            // it was instead of using half a list.
            if (!element(&i, &x))
                return {};
            values.push_back(x);
        }
    } else {
        LONG lo2 = 0, hi2 = -1;
        SafeArrayGetLBound(sa, 2, &lo2);
        SafeArrayGetUBound(sa, 2, &hi2);
        // No column, no number: the rows are not walked at all.
        if (hi2 < lo2)
            return points;
        for (int64_t k = lo1; k <= hi1 && LONG(values.size()) < kMaxValues; ++k)
            for (int64_t m = lo2; m <= hi2 && m < int64_t(lo2) + 2; ++m) {
                // Only the first two columns of a row are read. With a single column the rows act
                // as a flat list, so four rows of one value make two points.
                const LONG idx[2] = {LONG(k), LONG(m)};
                LONG x = 0;
                if (!element(idx, &x))
                    return {};
                values.push_back(x);
            }
    }
    // Values are paired in order and a left-over one is dropped: five values make two points.
    for (size_t k = 0; k + 1 < values.size(); k += 2)
        points.push_back(POINT{values[k], values[k + 1]});
    return points;
}

void CDrawForm::SetPoints(const VARIANT& v)
{
    // A setter like the others: a locked figure keeps its points.
    if (IsLocked())
        return;
    const std::vector<POINT> points = PointsOfVariant(v);
    // Fewer than two points leave the figure unchanged.
    if (points.size() < 2)
        return;
    if (m_nType == kDrawPolygon) {
        SetPolygonPoints(points);
        return;
    }
    // Figures other than polygons use the first two points as opposite corners, in the order
    // given; further points are ignored.
    const RECT r{points[0].x, points[0].y, points[1].x, points[1].y};
    SetRect(&r);
    Recalc();
}

long CDrawForm::AutoGetLineWidth() { return ToAutomationUnit(m_nLineWidth); }

void CDrawForm::AutoSetLineWidth(long v)
{
    // Stored as given, locked or not and below the setter's minimum. Only a width the stored
    // 16-bit field cannot hold is cut to its range: written as it is, it would read back as
    // another width.
    const LONG old = m_nLineWidth;
    m_nLineWidth = std::clamp<LONG>(FromAutomationUnit(v), SHRT_MIN, SHRT_MAX);
    Recalc();
    // A line at the edge of what a label file holds would grow beyond it.
    if (!marlo::drawing::IsStorableRect(m_rect)) {
        // The first Recalc already worked with the rejected width, so a second one is needed to
        // bring the geometry back. The document is not marked as modified in this case.
        m_nLineWidth = old;
        Recalc();
        return;
    }
    SetDocModified();
}
