// Where the labels of the current print run go on the page: the first and last label
// position (1-based, row by row), whether a page is pending, open or full, and the page number.
#pragma once
#include "platform/foundation/WinTypes.h"

class CPageDesc {
public:
    CPageDesc() = default;
    virtual ~CPageDesc() = default;

    // Start of a print run; the first position is kept, within the page of perPage labels
    // when one is given.
    void Reset(DWORD perPage = 0);
    // End of a print run.
    void ResetAfterRun();
    // Sets the last position of the run starting at the first position and answers the number
    // of labels in it; total and done count label impressions (64-bit).
    ULONGLONG ComputeRun(ULONGLONG total, ULONGLONG done, DWORD perPage);
    // The first position behind the run just drawn.
    void NextPosition(DWORD perPage);

    void SetFirstPosition(DWORD n) { if (n) FirstPosition = n; }
    void SetLastPosition(DWORD n) { if (n) LastPosition = n; }
    DWORD GetFirstPosition() const { return FirstPosition; }
    DWORD GetLastPosition() const { return LastPosition; }
    void SetPageNumber(DWORD n) { PageNumber = n; }
    DWORD GetPageNumber() const { return PageNumber; }
    void NextPage() { ++PageNumber; }
    BOOL GetNewPagePending() const { return NewPagePending; }
    void SetNewPagePending(BOOL b) { NewPagePending = b; }
    BOOL GetPageFull() const { return PageFull; }
    void SetPageFull(BOOL b) { PageFull = b; }
    BOOL GetPageOpen() const { return PageOpen; }
    void SetPageOpen(BOOL b) { PageOpen = b; }

private:
    BOOL NewPagePending = 1;
    BOOL PageFull = 0;
    BOOL PageOpen = 0;
    DWORD FirstPosition = 1;
    DWORD LastPosition = 1;
    DWORD PageNumber = 1;
};
