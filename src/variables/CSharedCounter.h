// The shared value of a counter variable (extension ".cpt").
#pragma once
#include "variables/CShared.h"

class CSharedCounter : public CShared {
public:
    CSharedCounter(const CString& name, BOOL bReadNow, const CString& extension = CString(u".cpt"))
        : CShared(name, bReadNow, extension)
    {
    }
    ~CSharedCounter() override = default;
};
