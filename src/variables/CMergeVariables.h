// The variable manager as the merge database sees it (CXDatabaseVariables): a record's fields
// go into the form variables of the same names, its quantity fields into the system
// variables.
#pragma once
#include "document/CXDatabase.h"

class CVariableFieldManager;

class CMergeVariables : public CXDatabaseVariables {
public:
    explicit CMergeVariables(CVariableFieldManager* manager) : m_pManager(manager) {}

    UINT GetDisplayMode() override;
    int CheckNewName(const CString& name) override;
    void CreateImportVariable(const CString& name, BOOL bApplyLength, LONG nLength) override;
    BOOL SetImportValue(const CString& name, const CString& text, BOOL bRecompute) override;
    void SetSystemVariable(const CString& name, const CString& value) override;

private:
    CVariableFieldManager* m_pManager;
};
