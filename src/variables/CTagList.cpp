/*
 * Keeps a duplicate-free list of variables and calls ChangeGraph only when an entry was really
 * added or removed.
 */
#include "variables/CTagList.h"

#include "variables/CVariableObject.h"

IMPLEMENT_SERIAL(CTagList, CObList, 1)

void CTagList::AddOnce(CVariableObject* variable)
{
    if (!variable || Find(variable))
        return;
    AddTail(variable);
    CVariableObject::ChangeGraph();
}

POSITION CTagList::Remove(CVariableObject* variable)
{
    if (!variable)
        return nullptr;
    POSITION pos = Find(variable);
    if (pos) {
        RemoveAt(pos);
        CVariableObject::ChangeGraph();
    }
    // Tells only whether something was removed; the node is gone, so it cannot serve to walk the
    // list.
    return pos;
}

BOOL CTagList::Contains(const CVariableObject* variable) const
{
    return variable && Find(const_cast<CVariableObject*>(variable)) ? TRUE : FALSE;
}
