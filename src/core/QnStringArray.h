// A string array that fills itself by splitting a text.
#pragma once
#include "platform/foundation/Collections.h"

class QnStringArray : public CStringArray {
public:
    // Replaces the content with the non-empty pieces of text cut at separator. Separator 0
    // reads a list of zero-terminated strings ended by an empty one (the private-profile form
    // of a section's keys). An empty text or a text without pieces leaves the array empty.
    void Split(LPCTSTR text, TCHAR separator);
    // The zero-separated form with an explicit length (the list may hold zero characters
    // only inside its bounds).
    void Split(const TCHAR* text, int length, TCHAR separator);
};
