/*
 * Presents the document's shapes as a collection and adds methods that create a shape with its
 * geometry in one call. Creation is left to CIDrawObList::Add, so its rights check and error codes
 * apply here too; the points are set on the finished object afterwards. On success the client
 * receives the reference that Add took.
 */
#include "automation/COLEFigures.h"

#include "automation/CIDrawObList.h"
#include "automation/COLEErrorManager.h"
#include "automation/CollectionIds.h"
#include "automation/QnOleSafeArray.h"
#include "drawing/CDrawForm.h"
#include "drawing/CDrawRectangle.h"

// The collection's own members; Add keeps the place the inherited table gives it (its fifth
// entry, one table up), so that it is still answered by name.
// clang-format off
BEGIN_DISPATCH_MAP(COLEFigures, CTypedCollection)
    DISP_PROPERTY_EX_ID(COLEFigures, "Count", 1, GetCount, SetNotSupported, VT_I2)
    DISP_PROPERTY_EX_ID(COLEFigures, "Parent", 2, GetParent, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(COLEFigures, "Application", 3, GetApplication, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(COLEFigures, "Item", 4, Item, VT_DISPATCH, VTS_VARIANT, "positionOrName")
    DISP_FUNCTION_ID(COLEFigures, "Remove", 5, Remove, VT_EMPTY, VTS_VARIANT, "positionOrName")
    DISP_FUNCTION_ID(COLEFigures, "Add", 0x00010005, Add, VT_DISPATCH, VTS_VARIANT, "name")
    DISP_PROPERTY_EX_ID(COLEFigures, "_NewEnum", -4, GetNewEnum, SetNotSupported, VT_UNKNOWN)
    DISP_FUNCTION_ID(COLEFigures, "AddLine", 257, AddLine, VT_DISPATCH, VTS_I4 VTS_I4 VTS_I4 VTS_I4, "X1 Y1 X2 Y2")
    DISP_FUNCTION_ID(COLEFigures, "AddOblique", 258, AddOblique, VT_DISPATCH, VTS_I4 VTS_I4 VTS_I4 VTS_I4, "X1 Y1 X2 Y2")
    DISP_FUNCTION_ID(COLEFigures, "AddPolygon", 259, AddPolygon, VT_DISPATCH, VTS_VARIANT, "points")
    DISP_FUNCTION_ID(COLEFigures, "AddRectangle", 260, AddRectangle, VT_DISPATCH, VTS_I4 VTS_I4 VTS_I4 VTS_I4, "X1 Y1 X2 Y2")
    DISP_FUNCTION_ID(COLEFigures, "AddRoundRect", 261, AddRoundRect, VT_DISPATCH, VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4, "X1 Y1 X2 Y2 cornerSize")
    DISP_FUNCTION_ID(COLEFigures, "AddEllipse", 262, AddEllipse, VT_DISPATCH, VTS_I4 VTS_I4 VTS_I4 VTS_I4, "X1 Y1 X2 Y2")
    DISP_DEFVALUE_ID(COLEFigures, 4)
END_DISPATCH_MAP()
// clang-format on

COLEFigures::COLEFigures(CIDrawObList* objects)
    : CTypedCollection(objects, RUNTIME_CLASS(CDrawForm), -1, IID_IFigures), m_pObjects(objects)
{
}

namespace {
// Allocates a string, so each caller must clear the VARIANT once Add has returned.
VARIANT EmptyName()
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"");
    return v;
}

// Answers null when the object behind the interface is not a CDrawForm, and takes no reference of
// its own.
CDrawForm* FigureOf(LPDISPATCH d) { return dynamic_cast<CDrawForm*>(CCmdTarget::FromIDispatch(d)); }
} // namespace

LPDISPATCH COLEFigures::AddFigure(short type, long x1, long y1, long x2, long y2)
{
    VARIANT name = EmptyName();
    // Parent() is asked first because m_pObjects is a plain pointer that does not keep the
    // collection alive.
    LPDISPATCH d = Parent() ? m_pObjects->Add(type, name) : nullptr;
    VariantClear(&name);
    CDrawForm* figure = FigureOf(d);
    if (!figure) {
        // Gives back the reference from Add, since the client gets null. The code recorded next
        // replaces whatever Add recorded, for instance 1407 for a refused right.
        if (d)
            d->Release();
        COLEErrorManager::Get().SetError(COLEErrorManager::kErrorCreateObject);
        return nullptr;
    }
    QnOleSafeArray points;
    // SetPoints takes one flat array in the order x1, y1, x2, y2, for example 10, 20, 110, 70.
    points.MakeLongArray({LONG(x1), LONG(y1), LONG(x2), LONG(y2)});
    figure->SetPoints(points.GetVariant());
    return d;
}

LPDISPATCH COLEFigures::AddRoundRect(long x1, long y1, long x2, long y2, long corner)
{
    // Type 9 is MakeObject's second form of CDrawRectangle. If creation failed, the cast gives
    // null and the corner is skipped.
    LPDISPATCH d = AddFigure(9, x1, y1, x2, y2);
    if (auto* r = dynamic_cast<CDrawRectangle*>(FigureOf(d)))
        r->SetCornerSize(corner);
    return d;
}

// The client's array goes to SetPoints as it came. Unlike AddFigure, a failed Add leaves its own
// error code standing.
LPDISPATCH COLEFigures::AddPolygon(const VARIANT& points)
{
    VARIANT name = EmptyName();
    LPDISPATCH d = Parent() ? m_pObjects->Add(7, name) : nullptr;
    VariantClear(&name);
    if (CDrawForm* figure = FigureOf(d))
        figure->SetPoints(points);
    return d;
}
