#include "printing/CPageDesc.h"

void CPageDesc::Reset(DWORD perPage)
{
    NewPagePending = 1;
    PageFull = 0;
    PageOpen = 0;
    LastPosition = 1;
    PageNumber = 1;
    // A first position beyond the page (a start position set for another stock) would make
    // the run end before it begins: it starts on the page's last position instead.
    if (FirstPosition < 1)
        FirstPosition = 1;
    if (perPage > 0 && FirstPosition > perPage)
        FirstPosition = perPage;
}

void CPageDesc::ResetAfterRun()
{
    NewPagePending = 0;
    PageFull = 0;
    PageOpen = 0;
    FirstPosition = 1;
    LastPosition = 1;
    PageNumber = 1;
}

ULONGLONG CPageDesc::ComputeRun(ULONGLONG total, ULONGLONG done, DWORD perPage)
{
    const ULONGLONG remaining = total > done ? total - done : 0;
    if (perPage <= 1) {
        LastPosition = 1;
        return remaining;
    }
    if (FirstPosition > perPage)
        FirstPosition = perPage;
    if (remaining == 0) {
        LastPosition = FirstPosition - 1; // an empty run ends before it begins
        return 0;
    }
    const ULONGLONG end = ULONGLONG(FirstPosition) + remaining - 1;
    LastPosition = end < perPage ? DWORD(end) : perPage;
    return ULONGLONG(LastPosition) - FirstPosition + 1;
}

void CPageDesc::NextPosition(DWORD perPage)
{
    if (perPage <= 1) {
        FirstPosition = 1;
        return;
    }
    FirstPosition = (LastPosition + 1) % perPage;
    if (FirstPosition == 0)
        FirstPosition = perPage;
}
