// The copy of a variable kept around a print job: taken before the job, put back or dropped after.
#pragma once
#include "platform/foundation/WinTypes.h"

// Replaces `backup` with a fresh object from `make` holding a copy of `self`; `prepare` is called
// on the new object before the copy. When `mark` is set, the copy carries the backup flag.
// Without memory there is no backup, and the job runs without one.
template <class T, class Make, class Prepare>
void TakeBackupCopy(T*& backup, const T& self, Make make, Prepare prepare, BOOL mark)
{
    try {
        backup = make();
    } catch (...) {
        backup = nullptr;
        return;
    }
    prepare(backup);
    *backup = self;
    if (mark)
        backup->SetBackupFlag(TRUE);
}

template <class T>
void RestoreBackupCopy(T& self, const T* backup)
{
    if (backup)
        self = *backup;
}

template <class T>
void DiscardBackupCopy(T*& backup)
{
    if (!backup)
        return;
    backup->SetBackupFlag(FALSE);
    delete backup;
    backup = nullptr;
}
