// The simplest variable kind, for the tests of the variable machinery: its value is its text
// (or, with a source, the source's value plus one), each compute is logged, renames of the
// variables it uses are recorded, and it may own an output format.
#pragma once
#include "variables/COutputFormat.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"
#include "variables/VariableKinds.h"

#include <string>
#include <vector>

class CTestKind : public CVariableObject {
    DECLARE_SERIAL(CTestKind)
public:
    CTestKind() = default;
    explicit CTestKind(CLabelDoc* document) : CVariableObject(document, CString()) {}

    void Compute(BOOL bNotify) override
    {
        if (!IsComputed()) {
            ++computes;
            Log().push_back(GetName().ToUtf8());
            // A variable that uses others takes the first one's number plus one.
            if (CVariableField* source = GetReferenceAt(0); source && source->GetVariable() && addOne)
                m_pValue->SetNumber(source->GetVariable()->GetValueNumber() + 1);
            if (format)
                format->Format(display, *m_pValue);
            SetDisplayValue(format ? display.GetText() : GetValueText());
        }
        CVariableObject::Compute(bNotify);
    }
    void RenameReference(const CString& oldName, const CString& newName) override
    {
        renames.push_back(oldName.ToUtf8() + "->" + newName.ToUtf8());
    }
    COutputFormat* GetOutputFormat() override { return format; }
    BOOL IsShownInForm() override { return shown; }
    void SetShowInForm(BOOL b) override { shown = b; }
    BOOL IsDisplayInForm() override { return displayInForm; }
    void SetDisplayInFormFlag(BOOL b) override { displayInForm = b; }
    BOOL VerifyExpression() override { return verify ? verify(this) : TRUE; }
    ~CTestKind() override { delete format; }

    static std::vector<std::string>& Log()
    {
        static std::vector<std::string> log;
        return log;
    }
    // Registers this kind for every type code (after the engine's own kinds).
    static void RegisterForAllTypes()
    {
        RegisterVariableKinds();
        for (int type = 0; type <= 4; ++type)
            CVariableField::RegisterKind(type, RUNTIME_CLASS(CTestKind),
                                         [](CLabelDoc* d) -> CVariableObject* { return new CTestKind(d); });
    }

    int computes = 0;
    bool addOne = true;
    BOOL shown = FALSE;
    BOOL displayInForm = FALSE;
    COutputFormat* format = nullptr;
    CValue display;
    std::vector<std::string> renames;
    BOOL (*verify)(CTestKind*) = nullptr;
};

inline CTestKind* KindOf(CVariableField* slot)
{
    return slot ? static_cast<CTestKind*>(slot->GetVariable()) : nullptr;
}
