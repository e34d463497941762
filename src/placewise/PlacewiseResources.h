// The wizard's texts and icon. Texts go through Qt's translation lookup (context "Placewise"),
// so a translation installed for the language chosen through IPlacewise.Language replaces
// them; without one they are the English texts below.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/foundation/WinTypes.h"

#include <QtGui/QImage>

namespace marlo::placewise {

// String resources.
enum : UINT {
    IDS_OLE_INIT_FAILED = 100,
    IDS_TITLE = 102,
    IDS_INVALID_PATH = 103,
};
// The program's icon.
enum : UINT { IDI_PLACEWISE = 128 };

// Page captions and texts, and the control identifiers of each page (also the object names of
// the widgets, so tests and accessibility tools find them).
enum : int {
    IDC_MODE_QUESTION = 1000,
    IDC_MODE_GENERIC = 1002,
    IDC_MODE_BY_USER = 1003,
    IDC_MODE_BY_STATION = 1004,
    IDC_SETTINGS_QUESTION = 1003,
    IDC_SETTINGS_PATH = 1004,
    IDC_SETTINGS_BROWSE = 1005,
    IDC_SHARED_QUESTION = 1008,
    IDC_SHARED_PATH = 1006,
    IDC_SHARED_BROWSE = 1007,
};
enum class PageText { Caption, Question, Choice0, Choice1, Choice2, Browse };

// A string resource in the current language ("" for an id the program does not have).
CString PlacewiseString(UINT id);
// The text of a page (0 to 2) in the current language. The two folder questions hold a line
// feed followed by a carriage return between their sentences.
CString PlacewisePageText(int page, PageText what);

// The program's icon drawn at size x size pixels.
QImage PlacewiseIcon(int size);

} // namespace marlo::placewise
