/*
 * Supports the freeing of loaded objects: AddWithOwned collects what goes, and UnlinkEntries
 * removes what a predicate names from a surviving variable's links.
 */
#include "variables/LoadedLinks.h"

#include "variables/CCounter.h"
#include "variables/CDateField.h"
#include "variables/CVariableField.h"
#include "variables/CVariableObject.h"

void AddWithOwned(std::unordered_set<const CObject*>& going, const CObject* object)
{
    // A failed insert ends the walk, so objects that own each other in a circle cannot loop
    // forever.
    while (object && going.insert(object).second) {
        if (auto* slot = dynamic_cast<const CVariableField*>(object))
            object = slot->GetVariable();
        else if (auto* date = dynamic_cast<const CDateField*>(object))
            object = date->GetOldSlot();
        else
            object = nullptr;
    }
}

void UnlinkEntries(CVariableObject* variable, const std::function<bool(const CObject*)>& gone)
{
    CTagList& dependants = variable->GetDependants();
    for (POSITION pos = dependants.GetHeadPosition(); pos;) {
        // GetNext moves pos on before the removal, so the walk never continues from a removed
        // node.
        POSITION here = pos;
        if (gone(dependants.GetNext(pos)))
            dependants.RemoveAt(here);
    }
    CObArrayEx& references = variable->GetReferences();
    // Backwards, so a removal shifts just entries already tested.
    for (INT_PTR j = references.GetSize() - 1; j >= 0; --j)
        if (gone(references.GetAt(j)))
            references.CObArray::RemoveAt(j, 1);
    if (CCounter* counter = variable->GetCounter(); counter && gone(counter->GetCarryFrom()))
        counter->LetGoOfCarryFrom();
}
