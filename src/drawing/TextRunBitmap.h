// Text lines drawn as pictures: on thermal printers, text in fonts that are not the
// printer's own is rendered by the engine into a bitmap of the printer's resolution and sent
// as a picture. These are the colour choices of such a line, the raster operation of its
// picture and the rendering itself.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/graphics/GdiTypes.h"

class CBitmapImage;

// Raster operations of a text picture: copy, or XNOR onto the page for drivers that
// print white on black by inverting.
constexpr DWORD kRopSourceCopy = 0xCC0020;
constexpr DWORD kRopSourceXnor = 0x990066;

struct CRunColours {
    COLORREF fore = 0;
    COLORREF back = 0xFFFFFF;
    // The colour capabilities of the driver that decide the picture's raster operation.
    DWORD colourCaps = 0;
};

// The colours a run is drawn in. caps is the driver capability (2, 1) of the target (all bits
// set on spooler printers); bMonoPicture is TRUE for a line of a thermal printer drawn as a
// picture, whose black-and-white colours the driver may ask to be set.
CRunColours ChooseRunColours(COLORREF fore, COLORREF back, LONG caps, BOOL bMonoPicture);
// The raster operation of a text picture.
inline DWORD PictureRop(DWORD colourCaps) { return (colourCaps & 0x1) ? kRopSourceXnor : kRopSourceCopy; }

// Bits per pixel for a colour count (0: the context's own, 32): 2 colours give 1, 16 give 4.
int BitsForColourCount(LONG colourCount);

// Renders one line upright at the given resolutions: text colour fore on an opaque back, the
// extent of the text (plus the italic overhang) as the picture's size, justification extra
// spread over the spaces. The font's height is in vertical dots, its width and the extra in
// horizontal ones; a font at its natural width (0) keeps its shape when the two differ. A
// picture of 2 colours holds only fore and back. FALSE when the font or the picture cannot
// be made, or the picture would exceed 64 million dots (out left as it was).
BOOL RenderTextPicture(const LOGFONTW& lf, const CString& text, COLORREF fore, COLORREF back, LONG colourCount,
                       int justifyExtra, double dpiX, double dpiY, CBitmapImage& out);

class QnPrinter;

// Draws one line on a thermal printer as a picture into its device rectangle: the driver is
// told the line's text (command 0x2012, in the ANSI code page), the line is rendered upright
// in the printer's resolution and colour count, turned counter-clockwise by rotation (tenths
// of a degree, the text object's turn: 900, 1800 or 2700; other values leave it upright, as
// the line's rectangle is) and drawn with the raster operation the colour
// capabilities ask for, transparent, over the back colour. An empty line draws no picture.
// FALSE when the line could not be rendered (the line is then skipped).
BOOL DrawLinePicture(QnPrinter* target, const LOGFONTW& lf, const CString& text, const RECT& deviceRect,
                     const CRunColours& colours, int justifyExtra, LONG rotation = 0);
