// A variable's dependants: the variables that use it, each listed once; not owned.
#pragma once
#include "platform/foundation/Collections.h"

class CVariableObject;

class CTagList : public CObList {
    DECLARE_SERIAL(CTagList)
public:
    CTagList() : CObList(10) {}
    ~CTagList() override = default;

    // Nothing for none or a variable already listed; otherwise appends it.
    void AddOnce(CVariableObject* variable);
    // Removes the first occurrence; where it was, or none.
    POSITION Remove(CVariableObject* variable);
    BOOL Contains(const CVariableObject* variable) const;
    BOOL HasAny() const { return !IsEmpty(); }
    CObList& GetList() { return *this; }
};
