/*
 * Keeps the settings pointer that the prototypes share, makes and deletes the text prototype
 * together with the text class's static state, and counts the prototypes that exist at the moment.
 */
#include "drawing/DrawingPrototypes.h"

#include "drawing/CDrawEllipse.h"
#include "drawing/CDrawImage.h"
#include "drawing/CDrawLine.h"
#include "drawing/CDrawPolygon.h"
#include "drawing/CDrawRectangle.h"
#include "drawing/CDrawText.h"
#include "drawing/CFigurePrototype.h"

namespace {
IEngineSettings* g_protoSettings = nullptr;
} // namespace

void SetPrototypeSettings(IEngineSettings* settings) { g_protoSettings = settings; }
IEngineSettings* GetPrototypeSettings() { return g_protoSettings; }

void CreateTextStatics()
{
    // The statics come up before the prototype, the reverse of the order in DeleteTextStatics, so
    // the prototype lives wholly within the lifetime of the selection state.
    CDrawText::CreateTextStatics();
    CFigurePrototype<CDrawText>::Create();
}

void DeleteTextStatics()
{
    // The prototype goes first: a text that goes lets go of the selection state.
    CFigurePrototype<CDrawText>::Delete();
    CDrawText::DeleteTextStatics();
}

CDrawText* GetTextClassPrototype() { return CFigurePrototype<CDrawText>::Get(); }

int CountPrototypes()
{
    int n = 0;
    n += GetTextClassPrototype() ? 1 : 0;
    n += GetImagePrototype() ? 1 : 0;
    n += GetLinePrototype() ? 1 : 0;
    n += GetRectanglePrototype() ? 1 : 0;
    n += GetEllipsePrototype() ? 1 : 0;
    n += GetPolygonPrototype() ? 1 : 0;
    return n;
}
