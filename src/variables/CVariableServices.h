// The variable manager as the document's print path and variable exchange see it
// (IVariableFieldServices, IDocVariable of document/PrintServices.h).
#pragma once
#include "document/PrintServices.h"

#include <memory>
#include <unordered_map>

class CVariableField;
class CVariableFieldManager;

// Neither the manager nor the slots belong to this class; it owns just the wrappers. Callers get
// plain pointers to them and must not delete them.
class CVariableServices : public IVariableFieldServices {
public:
    explicit CVariableServices(CVariableFieldManager* manager) : m_pManager(manager) {}

    void TakeQuantitiesFromVariables(CLabelJob* job) override;
    void SetQuantitySystemVariables(CLabelJob* job) override;
    int CountPromptedVariables() override;
    int GetCountAlwaysCount() override;
    void ResetCounterRepeats(LONG copies) override;
    BOOL AreFormValuesValid() override;
    void RefreshQuantitySystemVariables() override;
    int RestoreSavedValues() override;
    int GetCount() override;
    void ForEachVariable(const std::function<void(const CString& name, IDocVariable* variable)>& visit) override;
    IDocVariable* FindVariable(const CString& name) override;
    BOOL IsDatabaseField(const CString& name) override;
    void GetFormVariableNames(CString& names) override;
    WORD GetDisplayMode() override;
    void SetDisplayMode(WORD mode) override;
    void BeginPrintRun() override;
    BOOL BeginPrintRequest(CLabelJob* job, BOOL bKrvPrinter) override;
    BOOL PrintRun(LONG labels, LONG copies) override;
    void ClearJobValues() override;
    BOOL EndPrintRequest(CLabelJob* job, BOOL bPrinted) override;

private:
    // One variable seen through its slot (kept per slot while the services live).
    class CSlotVariable : public IDocVariable {
    public:
        // VariableOf makes a wrapper only for a non-null slot, which the methods rely on when they
        // dereference it unchecked.
        explicit CSlotVariable(CVariableField* slot) : m_pSlot(slot) {}
        int GetTypeCode() override;
        BOOL IsShownInForm() override;
        CString GetValueText() override;
        BOOL SetValueText(const CString& text) override;
        // Does nothing when the slot holds no variable.
        void Compute(BOOL bNotify) override;

    private:
        CVariableField* m_pSlot;
    };
    // Gives the same wrapper for a slot each time, or null when there is no slot or no variable in
    // it.
    IDocVariable* VariableOf(CVariableField* slot);

    // Used without a null test by the forwarding calls, so it must be set and outlive this object.
    CVariableFieldManager* m_pManager;
    // Keyed by slot address. Entries are not removed, and a rehash moves just the owning pointers,
    // so a returned wrapper keeps its address.
    std::unordered_map<CVariableField*, std::unique_ptr<CSlotVariable>> m_variables;
};
