// Which slot an archive read made: readers that take a slot from CArchive::ReadObject tell a
// slot that their own read made from a back reference to one read before (owned elsewhere).
#pragma once

class CVariableField;

// The slot whose reading from an archive finished last on this thread.
CVariableField* LastLoadedSlot();
void ForgetLastLoadedSlot();
// Called by CVariableField::Serialize when it has read a slot.
void NoteLoadedSlot(CVariableField* slot);
