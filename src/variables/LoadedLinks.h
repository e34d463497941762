// What readers of damaged streams share when they free variables and slots an archive read:
// what freeing one frees with it, and taking freed objects out of a variable's links.
#pragma once
#include "platform/foundation/CObject.h"

#include <functional>
#include <unordered_set>

class CVariableObject;

// Adds an object read from a stream with what freeing it frees that a list can name: a slot's
// variable, the slot a date of files 604 to 699 keeps, and theirs in turn.
void AddWithOwned(std::unordered_set<const CObject*>& going, const CObject* object);

// The variable lets go of every entry `gone` names: of its dependants, its references and its
// counter's carry link. Entries are compared, never followed: they may be freed already.
void UnlinkEntries(CVariableObject* variable, const std::function<bool(const CObject*)>& gone);
