// COLEFigures: the Shapes collection of DocObjects, the typed view of every figure (lines,
// rectangles, ellipses, polygons, whatever their kind), with methods that add a figure and give
// it its geometry in one call.
#pragma once
#include "automation/CTypedCollection.h"

class CIDrawObList;

class COLEFigures : public CTypedCollection {
    DECLARE_DISPATCH_MAP()
public:
    explicit COLEFigures(CIDrawObList* objects);

    // Adds a figure of the automation type and hands it the two points as its geometry
    // (0.01 mm, not converted from the document's unit).
    LPDISPATCH AddFigure(short type, long x1, long y1, long x2, long y2);

    // ---- automation members
    LPDISPATCH AddLine(long x1, long y1, long x2, long y2) { return AddFigure(4, x1, y1, x2, y2); }
    LPDISPATCH AddOblique(long x1, long y1, long x2, long y2) { return AddFigure(8, x1, y1, x2, y2); }
    LPDISPATCH AddPolygon(const VARIANT& points);
    LPDISPATCH AddRectangle(long x1, long y1, long x2, long y2) { return AddFigure(5, x1, y1, x2, y2); }
    LPDISPATCH AddRoundRect(long x1, long y1, long x2, long y2, long corner);
    LPDISPATCH AddEllipse(long x1, long y1, long x2, long y2) { return AddFigure(6, x1, y1, x2, y2); }

private:
    CIDrawObList* m_pObjects;
};
