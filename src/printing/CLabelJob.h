// The quantities of one print request. The total of label impressions is kept in 64 bits:
// quantity x label copies x page copies overflows 32 bits on large jobs.
#pragma once
#include "platform/foundation/CObject.h"

// Carries the counts of a print request as plain values. The constructor works out the total,
// widening the first factor to 64 bits before multiplying: 100000 x 10 x 5000 gives 5000000000,
// which 32 bits could not hold. After that the total stands on its own and is not derived again
// from the other fields.
class CLabelJob : public CObject {
public:
    CLabelJob(DWORD quantity = 1, DWORD labelCopies = 1, LONG cutInterval = 0, DWORD pageCopies = 1,
              LONG startIndex = 1, LONG batchCopies = 0)
        : Total(ULONGLONG(quantity) * labelCopies * pageCopies), Quantity(quantity), LabelCopies(labelCopies),
          PageCopies(pageCopies), StartIndex(startIndex), BatchCopies(batchCopies), CutInterval(cutInterval)
    {
    }
    ~CLabelJob() override = default;

    ULONGLONG GetTotal() const { return Total; }
    // The setters for quantity, label copies and page copies leave the total as it was, so a
    // caller changing one of them sets the total here too.
    void SetTotal(ULONGLONG n) { Total = n; }
    DWORD GetQuantity() const { return Quantity; }
    void SetQuantity(DWORD n) { Quantity = n; }
    DWORD GetLabelCopies() const { return LabelCopies; }
    void SetLabelCopies(DWORD n) { LabelCopies = n; }
    DWORD GetPageCopies() const { return PageCopies; }
    void SetPageCopies(DWORD n) { PageCopies = n; }
    LONG GetStartIndex() const { return StartIndex; }
    LONG GetBatchCopies() const { return BatchCopies; }
    LONG GetCutInterval() const { return CutInterval; }
    void SetCutInterval(LONG n) { CutInterval = n; }
    DWORD GetUpdateFlags() const { return UpdateFlags; }

protected:
    ULONGLONG Total;
    DWORD Quantity;
    DWORD LabelCopies;
    DWORD PageCopies;
    LONG StartIndex;
    LONG BatchCopies;
    LONG CutInterval;
    DWORD UpdateFlags = 1;
};
