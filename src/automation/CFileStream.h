// The engine's client of the storage object ("ZUVarever.Data"), through which the printers
// manager reads the device definition file section by section: Put1 names the file once, then
// each read selects a section (Put2) and asks for one key (Call5) or for all of them
// (GetKeyList). A client that holds no object does nothing and answers empty or 0; a failure the
// object reports is the dispatch exception, which the wrappers do not catch.
#pragma once
#include "automation/COleDispatchDriverEx.h"
#include "platform/foundation/Collections.h"

class CFileStream : public COleDispatchDriverEx {
public:
    CFileStream() = default;
    explicit CFileStream(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE) : COleDispatchDriverEx(lpDispatch, bAutoRelease) {}

    void Put1(const CString& path);
    void Put2(const CString& section);
    // The key's value is stored as a string in *value (the caller initialises and clears it).
    void Call5(const CString& key, VARIANT* value);
    // The selected section's keys and values: a two-dimensional array of VARIANTs, column 1 the
    // keys and column 2 the values (the index vector {column, row}); VT_EMPTY when none.
    VARIANT Get7();

    // Appends the selected section's keys and values to the two arrays and answers how many it
    // appended. An empty answer, or one that is not a two-dimensional array of VARIANTs, appends
    // nothing and answers 0; an element that holds no text appends an empty string.
    LONG GetKeyList(CStringArray& keys, CStringArray& values);
};
