// A string array that fills itself by splitting a text.
#pragma once
#include "platform/foundation/Collections.h"

class QnStringArray : public CStringArray {
public:
    // Stores the non-empty pieces of text cut at separator from index 0 on, the array cut to
    // their count. Separator 0 reads a list of zero-terminated strings ended by an empty one
    // (the private-profile form of a section's keys). An empty text leaves the array as it
    // is; a text without pieces leaves its first element alone (an empty one when it had none).
    void Split(LPCTSTR text, TCHAR separator);
    // The zero-separated form with an explicit length (the list may hold zero characters
    // only inside its bounds).
    void Split(const TCHAR* text, int length, TCHAR separator);
};
