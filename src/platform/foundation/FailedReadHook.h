// A reader's say when an object's read fails inside a loading archive, before the archive frees
// that object (with what it owns) and marks gone the slots of the objects read inside it (from
// `first` on). A reader whose objects can be read inside others without being owned by them
// (entries of a list written in full) frees those here: nothing else would reach them.
#pragma once
#include "platform/foundation/CArchive.h"

#include <functional>

using FailedReadHook = std::function<void(CArchive& ar, DWORD first, CObject* failed)>;

// Sets the hook of one archive for the life of the scope (the one set before comes back after).
class FailedReadScope {
public:
    FailedReadScope(CArchive& ar, FailedReadHook hook);
    ~FailedReadScope();
    FailedReadScope(const FailedReadScope&) = delete;
    FailedReadScope& operator=(const FailedReadScope&) = delete;

private:
    CArchive& m_ar;
    FailedReadHook m_previous;
    bool m_hadPrevious = false;
};

// Called by the archive: runs the hook of `ar`, if any. What the hook throws is ignored; the
// failure goes on to the caller.
void NotifyFailedRead(CArchive& ar, DWORD first, CObject* failed);
