/*
 * Holds what the kinds of label drawing share: an origin, a rectangle, a turn in tenths of a
 * degree, an anchor code and state flags, with their loading, saving, editing and automation
 * access. Origin and rectangle depend on each other: changing a side rebuilds the rectangle about
 * the origin, while setting the rectangle derives the origin from its anchor handle. Automation
 * setters convert from the application's unit and then go through setters that refuse changes to
 * locked objects or geometry a label file cannot hold. Names are registered with the document's
 * objects manager, and prototypes stay out of that and of the document's modified state.
 */
#include "drawing/CDrawObject.h"
#include "drawing/StoredGeometry.h"
#include "drawing/DrawingPrototypes.h"

#include "core/CAppData.h"
#include "core/CDbgReport.h"
#include "core/CStringEx.h"
#include "core/EngineSettings.h"
#include "core/Units.h"
#include "document/CLabelDoc.h"
#include "document/CObjectsManager.h"
#include "document/PrintServices.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "printing/QnPrinter.h"

#include <cstring>

// The schema number stays 1 whatever the field layout; Serialize picks the layout by the
// document's file version instead.
IMPLEMENT_SERIAL(CDrawObject, CCmdTarget, 1)

// clang-format off
BEGIN_DISPATCH_MAP(CDrawObject, CCmdTarget)
    DISP_PROPERTY_EX_ID(CDrawObject, "Left", 1, AutoGetLeft, AutoSetLeft, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawObject, "Top", 2, AutoGetTop, AutoSetTop, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawObject, "Width", 3, AutoGetWidth, AutoSetWidth, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawObject, "Height", 4, AutoGetHeight, AutoSetHeight, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawObject, "Name", 5, AutoGetName, AutoSetName, VT_BSTR)
    DISP_PROPERTY_EX_ID(CDrawObject, "Type", 6, AutoGetType, SetNotSupported, VT_I2)
    DISP_PROPERTY_EX_ID(CDrawObject, "Application", 7, AutoGetApplication, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CDrawObject, "Parent", 8, AutoGetParent, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CDrawObject, "Locked", 9, AutoGetLocked, AutoSetLocked, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDrawObject, "Printable", 10, AutoGetPrintable, AutoSetPrintable, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDrawObject, "AnchorPoint", 11, AutoGetAnchorPoint, AutoSetAnchorPoint, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawObject, "Rotation", 12, AutoGetRotation, AutoSetRotation, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawObject, "BackColor", 13, AutoGetBackColorMember, AutoSetBackColorMember, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawObject, "ForeColor", 14, AutoGetForeColorMember, AutoSetForeColorMember, VT_I4)
    DISP_FUNCTION_ID(CDrawObject, "Move", 15, AutoMove, VT_EMPTY, VTS_I4 VTS_I4, "x y")
    DISP_FUNCTION_ID(CDrawObject, "Bound", 16, AutoBound, VT_EMPTY, VTS_I4 VTS_I4 VTS_I4 VTS_I4, "left top right bottom")
    DISP_FUNCTION_ID(CDrawObject, "ShowDialog", 17, AutoShowDialog, VT_BOOL, VTS_VARIANT, "unused")
END_DISPATCH_MAP()
// clang-format on

namespace {

// Settings of the defaults table, by type code.
const CDrawDefaultsRow kRowText{141, 139, 138, 140};
const CDrawDefaultsRow kRowBarcode{117, 114, 103, 116};
const CDrawDefaultsRow kRowImage{164, 162, 161, 163};
const CDrawDefaultsRow kRowLine{184, 182, 181, 183};
const CDrawDefaultsRow kRowRectangle{194, 192, 191, 193};
const CDrawDefaultsRow kRowEllipse{204, 202, 201, 203};
const CDrawDefaultsRow kRowPolygon{214, 212, 211, 213};
const CDrawDefaultsRow kRowControl{180, 178, 177, 179};

// Handles run clockwise from the top left corner (1) to the left side (8), with 9 in the centre,
// so that GetAnchorPosition can turn a handle by adding to its number. A code outside the nine
// counts as the top left corner.
int HandleOfAnchor(BYTE code)
{
    switch (code) {
    case 0x11: return 1;
    case 0x12: return 2;
    case 0x14: return 3;
    case 0x24: return 4;
    case 0x44: return 5;
    case 0x42: return 6;
    case 0x41: return 7;
    case 0x21: return 8;
    case 0x22: return 9;
    default: return 1;
    }
}

CString ReadKey(LPCTSTR section, LPCTSTR key, LPCTSTR def, LPCTSTR file)
{
    return marlo::GetProfileStringCS(section, key, def, file);
}

} // namespace

// The low hex digit is the horizontal place (1 left, 2 centre, 4 right) and the high digit the
// vertical one (1 top, 2 middle, 4 bottom). So 0x24 is the middle of the right side, and 0x33 is
// refused.
BOOL IsValidAnchorCode(int code)
{
    switch (code) {
    case 0x11: case 0x12: case 0x14: case 0x21: case 0x22: case 0x24: case 0x41: case 0x42: case 0x44:
        return TRUE;
    default:
        return FALSE;
    }
}

IEngineSettings* GetDrawingSettings()
{
    return GetPrototypeSettings();
}

// Writes only when the stored number differs, so saving unchanged defaults does not touch the
// settings. Null settings are passed over.
void SaveDrawingSetting(IEngineSettings* settings, long id, long value)
{
    if (settings && settings->GetLngValue(id) != value)
        settings->SetStrValue(id, CString::Formatted(u"%ld", value));
}

// Compares as yes or no, not as numbers: a stored 5 already counts as TRUE and is left as it is.
void SaveDrawingFlag(IEngineSettings* settings, long id, BOOL value)
{
    if (settings && (settings->GetLngValue(id) != 0) != (value != 0))
        settings->SetStrValue(id, value ? CString(u"1") : CString(u"0"));
}

// The archive creates objects through this constructor before it knows their content; Serialize
// then fills in the document and, from version 600 on, the type.
CDrawObject::CDrawObject() : CDrawObject(nullptr, 0) {}

CDrawObject::CDrawObject(CLabelDoc* pDoc, LONG type) : m_pDocument(pDoc), m_nType(type)
{
    EnableAutomation();
    // Its document deletes the object whatever clients hold: they hold a checked face.
    EnableClientFace();
}

CDrawObject::~CDrawObject()
{
    // The document is used below, so an object that still points to one must not outlive it;
    // SetDocument with a null pointer detaches it.
    CutLifeline();
    // An object deleted on its own leaves its document's list (the list's own deletions have
    // taken it out already).
    if (m_pDocument && !m_bPrototype)
        m_pDocument->RemoveObject(this);
    UnregisterName();
    m_specific.Free();
}

// ---------------------------------------------------------------- archive part

void CDrawObject::Serialize(CArchive& ar)
{
    // An archive of some other kind of document leaves m_pDocument null here, and the load below
    // then assumes the current file version.
    if (ar.m_pDocument)
        m_pDocument = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
    // Storing has one layout, the newest one; the version tests concern loading only. A field
    // added here needs a matching version test in the reading half, or older labels would be read
    // out of step.
    if (ar.IsStoring()) {
        ar << WORD(m_nType);
        ar << m_strName;
        ar << int(m_ptOrigin.x) << int(m_ptOrigin.y);
        ar << int(m_rect.left) << int(m_rect.top) << int(m_rect.right) << int(m_rect.bottom);
        ar << WORD(m_nRotation) << m_bAnchor << WORD(m_nBackMode) << WORD(m_nRop) << m_bFlags;
        ar << int(m_nExtra1) << int(m_nExtra2);
        // A block can have a size but no bytes yet, since BuildSpecificBlock without bFill records
        // only the size. Such a block is stored as length 0, so that no bytes are announced that
        // do not follow.
        const WORD n = m_specific.GetData() ? m_specific.GetSize() : WORD(0);
        ar << n;
        if (n)
            ar.Write(m_specific.GetData(), n);
        return;
    }
    // The file version decides which fields are present. A version 600 file, for example, has the
    // type and name but neither the two extra numbers nor the printer block; a 504 file has the
    // block but no type or name.
    const WORD v = m_pDocument ? m_pDocument->GetFileVersion() : WORD(CLabelDoc::kCurrentFileVersion);
    // In older files the type is not part of the record, so the one given at construction stays.
    if (v >= 600) {
        WORD type = 0;
        ar >> type;
        m_nType = type;
        ar >> m_strName;
    }
    // The coordinates are read into named values first because declarations run in order, while
    // the order in which constructor arguments are evaluated is not fixed and could mix up the
    // stream.
    const int x = marlo::drawing::ReadCoordinate(ar), y = marlo::drawing::ReadCoordinate(ar);
    const int l = marlo::drawing::ReadCoordinate(ar), t = marlo::drawing::ReadCoordinate(ar), r = marlo::drawing::ReadCoordinate(ar), b = marlo::drawing::ReadCoordinate(ar);
    m_ptOrigin = CPoint(x, y);
    m_rect = CRect(l, t, r, b);
    // These are stored as 16 bits and read as signed, so a stored 0xFFFF comes back as -1 and not
    // as 65535.
    short rotation = 0, backMode = 0, rop = 0;
    ar >> rotation >> m_bAnchor >> backMode >> rop >> m_bFlags;
    m_nRotation = rotation;
    m_nBackMode = backMode;
    m_nRop = rop;
    if (v >= 704) {
        int e1 = 0, e2 = 0;
        ar >> e1 >> e2;
        m_nExtra1 = e1;
        m_nExtra2 = e2;
    }
    // Version 600 is the one gap: files from 504 on carry the block, but those of exactly 600 do
    // not. Reading a length there would eat the next object's bytes.
    if (v >= 504 && v != 600) {
        WORD n = 0;
        ar >> n;
        if (n) {
            std::vector<BYTE> bytes(n);
            ar.EnsureRead(bytes.data(), n);
            m_specific.SetData(bytes.data(), n);
        }
    }
    // Files before 400 get the printable flag set, whatever their flag byte says, and files before
    // 600 lose the lock flag.
    if (v < 400)
        m_bFlags |= kDrawFlagPrintable;
    if (v < 600)
        m_bFlags &= BYTE(~kDrawFlagLocked);
    // View state belongs to the session in which the label was saved, so it is dropped for files
    // of every version.
    m_bFlags &= BYTE(~kDrawFlagViewState);
    // Comes last because the manager is given the object itself, which by now has its document and
    // its name.
    RegisterName();
}

// ---------------------------------------------------------------- text form

BOOL CDrawObject::HoldsStorableGeometry() const
{
    // Pending layout can still change the rectangle, so it is settled before the stored values are
    // judged.
    SettleLayout();
    return marlo::drawing::IsStorablePoint(m_ptOrigin) && marlo::drawing::IsStorableRect(m_rect);
}

void CDrawObject::ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead)
{
    if (!bRead)
        return;
    if (pDoc)
        m_pDocument = pDoc;
    // The text form is in the document's unit, unlike automation values, which use the
    // application's unit. Only the origin is read here; the rectangle keeps its value.
    const BYTE unit = m_pDocument ? m_pDocument->GetUnit() : 0;
    m_ptOrigin.x = ScaleToMetric(LONG(CStringEx(ReadKey(section, u"xOrigin", u"0", file)).ToInt()), unit);
    m_ptOrigin.y = ScaleToMetric(LONG(CStringEx(ReadKey(section, u"yOrigin", u"0", file)).ToInt()), unit);
    // A missing or empty name keeps the present one. The validated form of SetName is used, so the
    // name goes through the objects manager.
    const CString name = ReadKey(section, u"Name", u"", file);
    if (!name.IsEmpty())
        SetName(name, TRUE);
    // The default 17 is 0x11, the top left corner, which also replaces a number that is not an
    // anchor code.
    const int anchor = int(GetPrivateProfileInt(section, u"AnchorPoint", 17, file));
    m_bAnchor = BYTE(IsValidAnchorCode(anchor) ? anchor : 0x11);
    const int rotation = int(GetPrivateProfileInt(section, u"Rotation", 0, file));
    // Only quarter turns are taken over; a value such as 450 becomes 0.
    m_nRotation = (rotation == 0 || rotation == 900 || rotation == 1800 || rotation == 2700) ? rotation : 0;
    // The key has the opposite sense of the flag: a missing key or 0 makes the object printable.
    const int nonPrintable = int(GetPrivateProfileInt(section, u"NonPrintable", 0, file));
    if (nonPrintable == 0)
        m_bFlags |= kDrawFlagPrintable;
    else
        m_bFlags &= BYTE(~kDrawFlagPrintable);
    RegisterName();
}

// ---------------------------------------------------------------- geometry

void CDrawObject::GetRect(RECT* out, BOOL bNormalised) const
{
    // Without bNormalised nothing is written and the caller's rectangle keeps its old content.
    if (!out || !bNormalised)
        return;
    CRect r = m_rect;
    r.NormalizeRect();
    *out = r;
}

namespace {

struct Point64 {
    int64_t x, y;
};

// The corners may be in reversed order after a turn, so left can be greater than right.
struct Rect64 {
    int64_t left, top, right, bottom;
};

// In 64 bits: a width or height near the ends of LONG would overflow the sums.
Rect64 PlacedAbout(POINT origin, BYTE anchor, LONG rotation, LONG width, LONG height)
{
    // The way from the box's top left corner to its anchor, before turning. With anchor 0x24,
    // width 100, height 40 and no rotation it is (100, 20), so an origin at (500, 300) gives the
    // box (400, 280, 500, 320).
    Point64 d{0, 0};
    switch (anchor & 0x0F) {
    case 2: d.x = width / 2; break;
    case 4: d.x = width; break;
    default: break;
    }
    switch (anchor >> 4) {
    case 2: d.y = height / 2; break;
    case 4: d.y = height; break;
    default: break;
    }
    // The diagonal is turned together with the anchor offset. That keeps the anchor on the origin
    // at each rotation, but can put the second corner left of or above the first; callers that
    // need an ordered box normalise it.
    Point64 s{width, height};
    RotateVector(d, int(rotation));
    RotateVector(s, int(rotation));
    const int64_t left = int64_t(origin.x) - d.x, top = int64_t(origin.y) - d.y;
    return Rect64{left, top, left + s.x, top + s.y};
}

} // namespace

void CDrawObject::PlaceByAnchor(RECT* r, LONG width, LONG height) const
{
    // A box beyond what a label file holds (the layout of a very long text) is cut to it.
    const Rect64 p = PlacedAbout(m_ptOrigin, m_bAnchor, m_nRotation, width, height);
    r->left = marlo::drawing::StorableCoordinate(p.left);
    r->top = marlo::drawing::StorableCoordinate(p.top);
    r->right = marlo::drawing::StorableCoordinate(p.right);
    r->bottom = marlo::drawing::StorableCoordinate(p.bottom);
}

// The same placing as PlaceByAnchor, but it reports a box that is too large instead of cutting it.
// The size setters ask this first, so their later call to PlaceByAnchor has nothing to cut.
BOOL CDrawObject::PlacesStorably(LONG width, LONG height) const
{
    const Rect64 p = PlacedAbout(m_ptOrigin, m_bAnchor, m_nRotation, width, height);
    return marlo::drawing::IsStorableRect(p.left, p.top, p.right, p.bottom);
}

BOOL CDrawObject::TurnsStorably(const POINT* pivot) const
{
    SettleLayout();
    const POINT c = PivotOrCentre(pivot);
    // All three quarter turns are tested, not just the one wanted, so TRUE holds for any of them.
    // One turn that does not fit refuses them all.
    for (int angle : {900, 1800, 2700}) {
        Point64 a{m_rect.left, m_rect.top}, b{m_rect.right, m_rect.bottom}, o{m_ptOrigin.x, m_ptOrigin.y};
        const Point64 centre{c.x, c.y};
        RotatePoint(a, centre, angle);
        RotatePoint(b, centre, angle);
        RotatePoint(o, centre, angle);
        if (!marlo::drawing::IsStorableRect(a.x, a.y, b.x, b.y) || !marlo::drawing::IsStorableCoordinate(o.x) ||
            !marlo::drawing::IsStorableCoordinate(o.y))
            return FALSE;
    }
    return TRUE;
}

void CDrawObject::GetPoint(LONG n, POINT* out) const
{
    RECT r;
    GetRect(&r, TRUE);
    // In 64 bits: the coordinates of a damaged file can be far apart.
    const LONG cx = LONG(r.left + (int64_t(r.right) - r.left) / 2);
    // Half the distance is added to the near edge, so top 10 and bottom 15 give 12.
    const LONG cy = LONG(r.top + (int64_t(r.bottom) - r.top) / 2);
    switch (n) {
    case 1: *out = POINT{r.left, r.top}; break;
    case 2: *out = POINT{cx, r.top}; break;
    case 3: *out = POINT{r.right, r.top}; break;
    case 4: *out = POINT{r.right, cy}; break;
    case 5: *out = POINT{r.right, r.bottom}; break;
    case 6: *out = POINT{cx, r.bottom}; break;
    case 7: *out = POINT{r.left, r.bottom}; break;
    case 8: *out = POINT{r.left, cy}; break;
    case 9: *out = POINT{cx, cy}; break;
    // A number outside 1 to 9 yields (-1, -1), which is also a possible position; callers should
    // pass a valid handle.
    default: *out = POINT{-1, -1}; break;
    }
}

void CDrawObject::GetAnchorPosition(POINT* out) const
{
    int handle = HandleOfAnchor(m_bAnchor);
    // The centre stays where it is in a turn. The other handles move around the ring of eight:
    // anchor 0x11 is handle 1 and at 900 becomes 7, the bottom left; anchor 0x44 is handle 5 and
    // becomes 11, which wraps to 3, the top right.
    if (handle != 9) {
        switch (m_nRotation) {
        case 900: handle += 6; break;
        case 1800: handle += 4; break;
        case 2700: handle += 2; break;
        default: break;
        }
        if (handle >= 9)
            handle -= 8;
    }
    GetPoint(handle, out);
}

// The corner of the drawn box at which the unturned object's top left corner lies; these are the
// results GetAnchorPosition gives for anchor 0x11.
void CDrawObject::GetOriginCorner(POINT* out) const
{
    switch (m_nRotation) {
    case 900: GetPoint(7, out); break;
    case 1800: GetPoint(5, out); break;
    case 2700: GetPoint(3, out); break;
    default: GetPoint(1, out); break;
    }
}

BOOL CDrawObject::IntersectsLabel()
{
    // Without a document there is no label to meet, so the answer is FALSE.
    if (!m_pDocument)
        return FALSE;
    RECT label, r, out;
    m_pDocument->GetLabelRect(&label);
    GetRect(&r, TRUE);
    return IntersectRect(&out, &r, &label);
}

// Width as it was before turning: a box 40 wide and 100 high on the label has a base width of 100
// at rotation 900 or 2700.
LONG CDrawObject::BaseWidth() const
{
    RECT r;
    GetRect(&r, TRUE);
    return (m_nRotation == 900 || m_nRotation == 2700) ? r.bottom - r.top : r.right - r.left;
}

LONG CDrawObject::BaseHeight() const
{
    RECT r;
    GetRect(&r, TRUE);
    return (m_nRotation == 900 || m_nRotation == 2700) ? r.right - r.left : r.bottom - r.top;
}

LONG CDrawObject::GetWidth() { return BaseWidth(); }
LONG CDrawObject::GetHeight() { return BaseHeight(); }

namespace {

// Whether a coordinate moved by an offset stays where a label file can hold it.
bool StaysStorable(LONG v, int64_t by) { return marlo::drawing::IsStorableCoordinate(int64_t(v) + by); }

} // namespace

BOOL CDrawObject::SetX(LONG x)
{
    // An origin, or a box moved with it, that a label file cannot hold is refused: the label
    // saved afterwards would not open again.
    SettleLayout();
    const int64_t by = int64_t(x) - m_ptOrigin.x;
    if (IsLocked() || !StaysStorable(m_ptOrigin.x, by) || !StaysStorable(m_rect.left, by) || !StaysStorable(m_rect.right, by))
        return FALSE;
    SetDocModified();
    // The rectangle has to move before the origin is overwritten, since the distance is taken from
    // the old origin.
    m_rect.OffsetRect(x - m_ptOrigin.x, 0);
    m_ptOrigin.x = x;
    OnGeometryChanged(nullptr);
    return TRUE;
}

BOOL CDrawObject::SetY(LONG y)
{
    SettleLayout();
    const int64_t by = int64_t(y) - m_ptOrigin.y;
    if (IsLocked() || !StaysStorable(m_ptOrigin.y, by) || !StaysStorable(m_rect.top, by) || !StaysStorable(m_rect.bottom, by))
        return FALSE;
    SetDocModified();
    m_rect.OffsetRect(0, y - m_ptOrigin.y);
    m_ptOrigin.y = y;
    OnGeometryChanged(nullptr);
    return TRUE;
}

BOOL CDrawObject::SetWidth(LONG width)
{
    // A lock or a box that no label file can hold refuses the change before anything is altered.
    if (IsLocked() || !PlacesStorably(width, GetHeight()))
        return FALSE;
    // The origin stays and the box grows away from it. With anchor 0x14, no rotation and the
    // origin at x 500, going from width 100 to 200 moves the left edge from 400 to 300 and leaves
    // the right edge at 500.
    PlaceByAnchor(&m_rect, width, GetHeight());
    // For a turned object the corners may come out reversed, and IsEmpty would take such a
    // rectangle for an empty one.
    m_rect.NormalizeRect();
    OnGeometryChanged(nullptr);
    return TRUE;
}

BOOL CDrawObject::SetHeight(LONG height)
{
    if (IsLocked() || !PlacesStorably(GetWidth(), height))
        return FALSE;
    PlaceByAnchor(&m_rect, GetWidth(), height);
    m_rect.NormalizeRect();
    OnGeometryChanged(nullptr);
    return TRUE;
}

void CDrawObject::SetRect(const RECT* rect, BOOL)
{
    // An unchanged rectangle returns early and so does not mark the document modified. The lock is
    // not tested here; SetBounds does that before it calls.
    if (!rect || EqualRect(rect, &m_rect) || !marlo::drawing::IsStorableRect(*rect))
        return;
    m_rect = *rect;
    // Here the origin follows the rectangle: it is read off the new box at the anchor, so m_rect
    // must be set first.
    POINT p;
    GetAnchorPosition(&p);
    m_ptOrigin = p;
    SetDocModified();
    OnGeometryChanged(nullptr);
}

BOOL CDrawObject::IsEmpty()
{
    // Works on the rectangle as stored, so reversed edges count as empty. IsComputedRectEmpty
    // normalises first: left 50, right 20, top 0, bottom 10 is empty here but not there.
    return m_rect.right <= m_rect.left || m_rect.bottom <= m_rect.top;
}

BOOL CDrawObject::IsComputedRectEmpty()
{
    RECT r;
    GetRect(&r, TRUE);
    return IsRectEmpty(&r);
}

BOOL CDrawObject::IsInsideRect(const RECT* rect)
{
    if (!rect)
        return FALSE;
    CRect outer(*rect);
    outer.NormalizeRect();
    RECT r;
    GetRect(&r, TRUE);
    // Shared edges count as inside, so a rectangle is inside itself.
    return r.left >= outer.left && r.top >= outer.top && r.right <= outer.right && r.bottom <= outer.bottom;
}

void CDrawObject::SetBackMode(LONG mode)
{
    if (IsLocked())
        return;
    m_nBackMode = mode;
}

// The box stays in place and the origin moves to the new anchor on it. The code is stored
// unchecked; callers should pass one that IsValidAnchorCode accepts.
void CDrawObject::SetAnchorPoint(BYTE code)
{
    if (IsLocked())
        return;
    m_bAnchor = code;
    POINT p;
    GetAnchorPosition(&p);
    m_ptOrigin = p;
}

void CDrawObject::AutoSetBackColor(COLORREF c)
{
    SetBackMode(2);
    SetBackColor(c);
}

void CDrawObject::SetBounds(LONG left, LONG top, LONG right, LONG bottom)
{
    if (IsLocked())
        return;
    const RECT r{left, top, right, bottom};
    SetRect(&r);
}

// The base turns nothing, so RotateLeft, RotateRight and the Rotation property have an effect only
// for kinds with a Rotate of their own.
void CDrawObject::Rotate(LONG, BOOL, const POINT*) {}

void CDrawObject::RotateLeft(LONG x, LONG y)
{
    const POINT p{x, y};
    Rotate(2700, FALSE, &p);
}

void CDrawObject::RotateRight(LONG x, LONG y)
{
    const POINT p{x, y};
    Rotate(900, FALSE, &p);
}

// Looks for a rotation this object accepts, and leaves in step the step that was finally used. A
// step of 0 means that no turn was found and the result is the present rotation.
LONG CDrawObject::NextAcceptedRotation(LONG* step, BOOL bAdd)
{
    LONG candidate = bAdd ? AddAngle(int(m_nRotation), int(*step)) : SubtractAngle(int(m_nRotation), int(*step));
    while (!AcceptsRotation(candidate) && *step != 0) {
        *step = (*step + 2700) % 3600;
        candidate = bAdd ? AddAngle(int(m_nRotation), int(*step)) : SubtractAngle(int(m_nRotation), int(*step));
    }
    return candidate;
}

// ---------------------------------------------------------------- state

void CDrawObject::RecalcIfNeeded()
{
    if (m_bPrototype) {
        // The flag is cleared before the recalculation because RegisterName and SetDocModified do
        // nothing for a prototype.
        m_bPrototype = 0;
        Recalc();
    }
}

LONG CDrawObject::UpdateFromVariable(LONG, BOOL) { return 0; }

// FALSE tells the list that no further pass is wanted, so an object without its own drawing is
// left after one call.
BOOL CDrawObject::Draw(QnPrinter*, LONG, const POINT*, LONG, LONG) { return FALSE; }

LONG CDrawObject::GetCommonFont(LOGFONTW* record, BYTE* first)
{
    // The record is filled with marks for no common value: -1 in the long fields, 0xFF in the byte
    // fields and an empty face name.
    if (record) {
        record->lfHeight = record->lfWidth = record->lfEscapement = record->lfOrientation = record->lfWeight = -1;
        record->lfItalic = record->lfUnderline = record->lfStrikeOut = record->lfCharSet = 0xFF;
        record->lfOutPrecision = record->lfClipPrecision = record->lfQuality = record->lfPitchAndFamily = 0xFF;
        std::memset(record->lfFaceName, 0, sizeof(record->lfFaceName));
    }
    if (first)
        *first = 1;
    return 0;
}

// Combines the fonts of several objects field by field: before is the result so far and own is
// this object's font. A field that differs gets its mark, -1 or 0xFF, and keeps it when compared
// with further ordinary values: heights 10 and 12 give -1, and a third height of 12 leaves it at
// -1.
void CDrawObject::MergeFontChoice(LOGFONTW* record, const LOGFONTW& before, const LOGFONTW& own, BOOL bFirst)
{
    if (!record)
        return;
    if (bFirst) {
        *record = own;
        return;
    }
    auto mergeLong = [](LONG& out, LONG prev, LONG mine) { out = prev == mine ? mine : -1; };
    auto mergeByte = [](BYTE& out, BYTE prev, BYTE mine) { out = prev == mine ? mine : BYTE(0xFF); };
    mergeLong(record->lfHeight, before.lfHeight, own.lfHeight);
    mergeLong(record->lfWidth, before.lfWidth, own.lfWidth);
    mergeLong(record->lfEscapement, before.lfEscapement, own.lfEscapement);
    mergeLong(record->lfOrientation, before.lfOrientation, own.lfOrientation);
    mergeLong(record->lfWeight, before.lfWeight, own.lfWeight);
    mergeByte(record->lfItalic, before.lfItalic, own.lfItalic);
    mergeByte(record->lfUnderline, before.lfUnderline, own.lfUnderline);
    mergeByte(record->lfCharSet, before.lfCharSet, own.lfCharSet);
    mergeByte(record->lfOutPrecision, before.lfOutPrecision, own.lfOutPrecision);
    mergeByte(record->lfClipPrecision, before.lfClipPrecision, own.lfClipPrecision);
    mergeByte(record->lfQuality, before.lfQuality, own.lfQuality);
    mergeByte(record->lfPitchAndFamily, before.lfPitchAndFamily, own.lfPitchAndFamily);
    // This byte carries two things, a value in the low six bits and a marker in the top two, which
    // are merged separately. With 0x41 and 0x00 both parts differ, giving 0x3F and 0x80, together
    // 0xBF.
    const BYTE a = before.lfStrikeOut, b = own.lfStrikeOut;
    const BYTE low = (a & 0x3F) == (b & 0x3F) ? BYTE(b & 0x3F) : BYTE(0x3F);
    const BYTE marker = (a & 0xC0) == (b & 0xC0) ? BYTE(a & 0xC0) : BYTE(0x80);
    record->lfStrikeOut = BYTE(low | marker);
    // The whole array is compared, including what follows the terminator, so equal names match
    // only if their unused parts are equal too.
    if (std::memcmp(before.lfFaceName, own.lfFaceName, sizeof(own.lfFaceName)) == 0)
        std::memcpy(record->lfFaceName, own.lfFaceName, sizeof(own.lfFaceName));
    else
        std::memset(record->lfFaceName, 0, sizeof(record->lfFaceName));
}

BOOL CDrawObject::IsFigure() const
{
    switch (m_nType) {
    case kDrawLine: case kDrawOldLine: case kDrawRectangle: case kDrawRoundRect: case kDrawEllipse: case kDrawPolygon:
        return TRUE;
    default:
        return FALSE;
    }
}

// Unlike the Printable property, this setter obeys the lock, and it marks the document modified
// even if the flag already had that value.
void CDrawObject::SetPrintable(BOOL b)
{
    if (IsLocked())
        return;
    if (b)
        m_bFlags |= kDrawFlagPrintable;
    else
        m_bFlags &= BYTE(~kDrawFlagPrintable);
    SetDocModified();
}

BOOL CDrawObject::IsLocked()
{
    // An object is locked by its own flag or by the user's rights. Clearing the flag with
    // SetLocked therefore does not unlock it while the rights still lock objects.
    if (m_bFlags & kDrawFlagLocked)
        return TRUE;
    IDocumentEnvironment* env = GetEnvironment();
    return env && env->IsDefinedByUserMask(kRightLockObjects);
}

void CDrawObject::SetLocked(BOOL b)
{
    if (b)
        m_bFlags |= kDrawFlagLocked;
    else
        m_bFlags &= BYTE(~kDrawFlagLocked);
}

// Compares just the fields CopyFrom takes over. Name, lock and printer block do not count, and of
// the flags only the printable bit does. The other object must not be null.
BOOL CDrawObject::IsDifferent(CDrawObject* o)
{
    SettleLayout();
    o->SettleLayout();
    return m_nType != o->m_nType || m_ptOrigin != o->m_ptOrigin || !EqualRect(&m_rect, &o->m_rect) ||
           m_nRotation != o->m_nRotation || m_bAnchor != o->m_bAnchor || m_nBackMode != o->m_nBackMode ||
           m_nRop != o->m_nRop || ((m_bFlags ^ o->m_bFlags) & kDrawFlagPrintable) != 0;
}

void CDrawObject::CopyFrom(CDrawObject* o)
{
    if (!o || o == this || IsLocked())
        return;
    SettleLayout();
    o->SettleLayout();
    // The comparison has to come before the copying, after which the two would be equal.
    if (IsDifferent(o))
        m_bModified = 1;
    m_nType = o->m_nType;
    m_ptOrigin = o->m_ptOrigin;
    m_rect = o->m_rect;
    m_nRotation = o->m_nRotation;
    m_bAnchor = o->m_bAnchor;
    m_nBackMode = o->m_nBackMode;
    m_nRop = o->m_nRop;
    // Only the printable bit comes from the other object; this one keeps its own lock and
    // remaining flags.
    m_bFlags = BYTE((m_bFlags & ~kDrawFlagPrintable) | (o->m_bFlags & kDrawFlagPrintable));
}

QnPrinter* CDrawObject::GetPrinter() const
{
    CDocPrintServices* services = m_pDocument ? m_pDocument->GetPrintServices() : nullptr;
    return services ? services->printer : nullptr;
}

QnPrinter* CDrawObject::GetMeasuringPrinter() const
{
    QnPrinter* printer = GetPrinter();
    return printer && printer->IsValid() ? printer : nullptr;
}

// Only swaps the pointer and returns the old document. Name registration does not move with it:
// UnregisterName works on the current document, so call it before the swap if the name is
// registered.
CLabelDoc* CDrawObject::SetDocument(CLabelDoc* pDoc)
{
    CLabelDoc* old = m_pDocument;
    m_pDocument = pDoc;
    return old;
}

void CDrawObject::RegisterName()
{
    if (m_pDocument && !m_bPrototype && m_pDocument->GetObjectsManager())
        m_pDocument->GetObjectsManager()->RegisterObject(this);
}

void CDrawObject::UnregisterName()
{
    if (m_pDocument && !m_bPrototype && m_pDocument->GetObjectsManager())
        m_pDocument->GetObjectsManager()->UnregisterObject(this);
}

void CDrawObject::SetDocModified()
{
    if (m_pDocument && !m_bPrototype) {
        m_pDocument->NoteObjectsChanged();
        m_pDocument->SetModifiedFlag(TRUE);
    }
}

BOOL CDrawObject::SetName(const CString& name, BOOL bValidate)
{
    // Case is ignored, so renaming Label1 to LABEL1 answers TRUE and keeps the old spelling.
    if (name.CompareNoCase(m_strName) == 0)
        return TRUE;
    // Without validation the name is stored directly, past the manager: no lock test and no check
    // for duplicates is made here.
    if (!bValidate) {
        SetDocModified();
        m_strName = name;
        return TRUE;
    }
    if (IsLocked() || !m_pDocument || !m_pDocument->GetObjectsManager())
        return FALSE;
    SetDocModified();
    return m_pDocument->GetObjectsManager()->RenameObject(this, name);
}

IDocumentEnvironment* CDrawObject::GetEnvironment() const
{
    CDocPrintServices* services = m_pDocument ? m_pDocument->GetPrintServices() : nullptr;
    // The document's own environment goes first; the application's is used when the document, its
    // print services or their environment is missing.
    return services && services->environment ? services->environment : GetApplicationEnvironment();
}

void CDrawObject::RecordError(WORD code) const
{
    if (IDocumentEnvironment* env = GetEnvironment())
        env->SetError(code);
}

// ---------------------------------------------------------------- defaults

const CDrawDefaultsRow* CDrawObject::GetDefaultsRow()
{
    switch (m_nType) {
    case kDrawText: return &kRowText;
    case kDrawBarcode: return &kRowBarcode;
    case kDrawImage: return &kRowImage;
    case kDrawLine: case kDrawOldLine: return &kRowLine;
    case kDrawRectangle: case kDrawRoundRect: return &kRowRectangle;
    case kDrawEllipse: return &kRowEllipse;
    case kDrawPolygon: return &kRowPolygon;
    case kDrawControl: return &kRowControl;
    default: return nullptr;
    }
}

void CDrawObject::LoadDefaults()
{
    const CDrawDefaultsRow* row = GetDefaultsRow();
    IEngineSettings* settings = GetDrawingSettings();
    // Kinds without a row in the defaults table, or a missing settings object, keep the values
    // they have.
    if (!row || !settings)
        return;
    m_nRotation = settings->GetLngValue(row->rotation);
    // A stored 1 counts as unturned; the other values are taken as they are.
    if (m_nRotation == 1)
        m_nRotation = 0;
    m_bAnchor = BYTE(settings->GetLngValue(row->anchor));
    m_nBackMode = settings->GetLngValue(row->backMode);
    m_nRop = settings->GetLngValue(row->rop);
}

void CDrawObject::SaveDefaults()
{
    const CDrawDefaultsRow* row = GetDefaultsRow();
    IEngineSettings* settings = GetDrawingSettings();
    if (!row || !settings)
        return;
    SaveDrawingSetting(settings, row->rotation, long(int(m_nRotation)));
    SaveDrawingSetting(settings, row->anchor, long(int(m_bAnchor)));
    SaveDrawingSetting(settings, row->backMode, long(int(m_nBackMode)));
    SaveDrawingSetting(settings, row->rop, long(int(m_nRop)));
}

// ---------------------------------------------------------------- printer-specific block

void CDrawObject::BuildSpecificBlock(QnPrinter* printer, BOOL bFill, WORD category)
{
    if (!printer)
        return;
    m_specific.SetCategory(category);
    // Done in two steps: a call without bFill asks the printer for the size alone, and a later
    // call with bFill allocates the block and has it filled.
    if (!bFill) {
        m_specific.SetSize(printer->GetSpecificOptions(nullptr, category, nullptr));
        return;
    }
    // A printer that fills in nothing leaves no block behind: both bytes and size are reset, so
    // the size never promises content.
    if (m_specific.Allocate() && printer->GetSpecificOptions(m_specific.GetData(), category, nullptr) == 0) {
        m_specific.Free();
        m_specific.SetSize(0);
    }
}

void CDrawObject::ResizeSpecificBlock(WORD category)
{
    QnPrinter* printer = GetPrinter();
    // Size 0 means that no block was ever set up; EnsureSpecificBlockOf does that, not this
    // method.
    if (m_specific.GetSize() == 0 || !printer)
        return;
    printer->SetVarInfo(nullptr, nullptr, 1, FALSE);
    const WORD n = printer->GetSpecificOptions(nullptr, category, nullptr);
    m_specific.SetCategory(category);
    if (n == 0) {
        m_specific.Free();
        m_specific.SetSize(0);
        return;
    }
    if (n == m_specific.GetSize())
        return;
    // What fits of the old content is kept and the rest starts as zeros: going from 12 to 20 bytes
    // keeps 12 and adds 8 zeros, going from 12 to 8 drops the last 4.
    std::vector<BYTE> bytes(n, 0);
    if (const BYTE* old = m_specific.GetData())
        std::memcpy(bytes.data(), old, std::min<size_t>(n, m_specific.GetSize()));
    m_specific.SetData(bytes.data(), n);
}

BOOL CDrawObject::EnsureSpecificBlockOf(WORD category)
{
    if (!m_pDocument || !m_pDocument->UsePrinterMetrics(TRUE))
        return FALSE;
    // Only the size is fetched here, so after TRUE the block may still be without bytes. Without a
    // printer the size stays 0 and the answer is FALSE.
    if (m_specific.GetSize() == 0)
        BuildSpecificBlock(GetPrinter(), FALSE, category);
    if (m_specific.GetSize() == 0)
        return FALSE;
    m_specific.SetCategory(category);
    return TRUE;
}

void CDrawObject::HandSpecificToPrinter(QnPrinter* printer)
{
    if (printer && m_pDocument && m_pDocument->UsePrinterMetrics(TRUE))
        printer->SetSpecificOptions(m_specific.GetData());
}

// ---------------------------------------------------------------- automation

LONG CDrawObject::GetAutomationType()
{
    // The numbers clients see are not the stored type codes. 8 is not handed out, and an unknown
    // type gives 0.
    switch (m_nType) {
    case kDrawText: return 1;
    case kDrawBarcode: return 2;
    case kDrawImage: return 3;
    case kDrawLine: case kDrawOldLine: return 4;
    case kDrawRectangle: return 5;
    case kDrawEllipse: return 6;
    case kDrawPolygon: return 7;
    case kDrawRoundRect: return 9;
    case kDrawControl: return 10;
    default: return 0;
    }
}

BYTE CDrawObject::GetMeasureUnit()
{
    return g_pAppData ? g_pAppData->m_nUnitSystem : 0;
}

LONG CDrawObject::ToAutomationUnit(LONG metric) { return ScaleFromMetric(int(metric), GetMeasureUnit()); }
LONG CDrawObject::FromAutomationUnit(LONG value) { return ScaleToMetric(int(value), GetMeasureUnit()); }

long CDrawObject::AutoGetLeft() { return ToAutomationUnit(m_ptOrigin.x); }
// The answer of SetX is dropped here, as in the setters for Top, Width and Height: a client
// notices a refused change only by reading the property back.
void CDrawObject::AutoSetLeft(long v) { SetX(FromAutomationUnit(v)); }
long CDrawObject::AutoGetTop() { return ToAutomationUnit(m_ptOrigin.y); }
void CDrawObject::AutoSetTop(long v) { SetY(FromAutomationUnit(v)); }
long CDrawObject::AutoGetWidth() { return ToAutomationUnit(BaseWidth()); }
void CDrawObject::AutoSetWidth(long v) { SetWidth(FromAutomationUnit(v)); }
long CDrawObject::AutoGetHeight() { return ToAutomationUnit(BaseHeight()); }
void CDrawObject::AutoSetHeight(long v) { SetHeight(FromAutomationUnit(v)); }
CString CDrawObject::AutoGetName() { return m_strName; }
void CDrawObject::AutoSetName(LPCTSTR name) { SetName(CString(name), TRUE); }
short CDrawObject::AutoGetType() { return short(GetAutomationType()); }
LPDISPATCH CDrawObject::AutoGetApplication() { return nullptr; }

LPDISPATCH CDrawObject::AutoGetParent()
{
    // The parent's interface without an added reference, as the collection recorded it; the
    // result convention of the dispatch layer hands on the reference it receives, so one is
    // added here to balance the caller's release.
    if (!m_pParent)
        return nullptr;
    return m_pParent->GetIDispatch(TRUE);
}

BOOL CDrawObject::AutoGetLocked() { return IsLocked(); }

void CDrawObject::AutoSetLocked(BOOL b)
{
    // Switching the lock is itself refused while the user's rights lock drawing objects.
    IDocumentEnvironment* env = GetEnvironment();
    if (env && env->IsDefinedByUserMask(kRightLockObjects))
        return;
    SetLocked(b);
    Recalc();
}

BOOL CDrawObject::AutoGetPrintable() { return IsPrintable(); }

void CDrawObject::AutoSetPrintable(BOOL b)
{
    // Whether an object prints is not part of what the lock keeps: no lock test.
    if (BOOL(b != 0) == IsPrintable())
        return;
    if (b)
        m_bFlags |= kDrawFlagPrintable;
    else
        m_bFlags &= BYTE(~kDrawFlagPrintable);
    SetDocModified();
    Recalc();
}

long CDrawObject::AutoGetAnchorPoint()
{
    // Clients count anchors row by row, 1 to 9 from top left to bottom right, unlike the clockwise
    // handles of GetPoint: 0x24 is anchor 6 here but handle 4 there. A code outside the table is
    // returned unchanged.
    static const BYTE codes[9] = {0x11, 0x12, 0x14, 0x21, 0x22, 0x24, 0x41, 0x42, 0x44};
    for (int i = 0; i < 9; ++i)
        if (codes[i] == m_bAnchor)
            return i + 1;
    return m_bAnchor;
}

void CDrawObject::AutoSetAnchorPoint(long n)
{
    static const BYTE codes[9] = {0x11, 0x12, 0x14, 0x21, 0x22, 0x24, 0x41, 0x42, 0x44};
    if (n < 1 || n > 9) {
        RecordError(kErrorAnchorPoint);
        return;
    }
    if (IsLocked())
        return;
    const BYTE old = m_bAnchor;
    // The new code is stored before the test because GetAnchorPosition reads m_bAnchor; a refusal
    // puts the old one back.
    m_bAnchor = codes[n - 1];
    POINT p;
    GetAnchorPosition(&p);
    // The rectangle moves by the distance from the old origin to the new anchor: refused when
    // that takes it beyond what a label file holds.
    const int64_t dx = int64_t(p.x) - m_ptOrigin.x, dy = int64_t(p.y) - m_ptOrigin.y;
    if (!StaysStorable(m_rect.left, dx) || !StaysStorable(m_rect.right, dx) || !StaysStorable(m_rect.top, dy) ||
        !StaysStorable(m_rect.bottom, dy)) {
        m_bAnchor = old;
        return;
    }
    m_rect.OffsetRect(p.x - m_ptOrigin.x, p.y - m_ptOrigin.y);
    m_ptOrigin = p;
    SetDocModified();
    Recalc();
}

// Clients count angles in the opposite direction: a stored 900 is reported as 2700. The modulo
// turns 3600 back into 0.
long CDrawObject::AutoGetRotation() { return (3600 - m_nRotation) % 3600; }

void CDrawObject::AutoSetRotation(long v)
{
    // The second modulo handles negative remainders: 4500 first gives -900 and then 2700, while
    // -900 gives 900. An angle such as 450 becomes 3150 and is reported as an error.
    const long a = (((3600 - v) % 3600) + 3600) % 3600;
    if (a != 0 && a != 900 && a != 1800 && a != 2700) {
        RecordError(kErrorRotation);
        return;
    }
    // A turn about the centre that would take a corner beyond what a label file holds is refused.
    if (!TurnsStorably(nullptr))
        return;
    Rotate(a, TRUE, nullptr);
}

long CDrawObject::AutoGetBackColorMember() { return long(AutoGetBackColor()); }
void CDrawObject::AutoSetBackColorMember(long c) { AutoSetBackColor(COLORREF(c)); }
long CDrawObject::AutoGetForeColorMember() { return long(AutoGetForeColor()); }
void CDrawObject::AutoSetForeColorMember(long c) { AutoSetForeColor(COLORREF(c)); }

void CDrawObject::AutoMove(long x, long y)
{
    // Moves the origin to the point given in the application's unit.
    const LONG mx = FromAutomationUnit(x), my = FromAutomationUnit(y);
    // The vertical move follows only when the horizontal one was accepted, so a locked object is
    // left alone after the first refusal.
    if (SetX(mx))
        SetY(my);
}

void CDrawObject::AutoBound(long left, long top, long right, long bottom) { SetBounds(left, top, right, bottom); }

BOOL CDrawObject::AutoShowDialog(const VARIANT&) { return FALSE; }
