// The kinds of shared value: a counter's (".cpt"), a form variable's (".fom"), a free variable's
// (".fre") and one entry of a shared pick list (".lst").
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

class CSharedForm : public CShared {
public:
    CSharedForm(const CString& name, BOOL bReadNow, const CString& extension = CString(u".fom"))
        : CShared(name, bReadNow, extension)
    {
    }
    CSharedForm(const CString& name, const CString& value, const CString& extension)
        : CShared(name, value, extension)
    {
    }
};

class CSharedFree : public CShared {
public:
    CSharedFree(const CString& name, BOOL bReadNow, const CString& extension = CString(u".fre"))
        : CShared(name, bReadNow, extension)
    {
    }
    CSharedFree(const CString& name, const CString& value, const CString& extension)
        : CShared(name, value, extension)
    {
    }
};

// One line of a shared pick list: its key (a number, or "defaultvalue") and its text. It is
// stored only as a line of its list's file, never by itself.
class CSharedList : public CShared {
public:
    CSharedList(const CString& name, const CString& value, const CString& extension = CString(u".lst"))
        : CShared(name, value, extension)
    {
    }
    LONG GetNumber() const override;
    void SetNumber(LONG n) override;
    BOOL Write() override { return FALSE; }
};
