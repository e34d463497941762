// The per-document set of variables: one slot per variable under the variable's trimmed,
// upper-cased name, the per-kind lists the print steps walk, the document's system variables,
// the display mode of variable data, and the numbers of default names.
//
// Files: CVariableFieldManager.cpp (container, lookups, system variables, adding, removing,
// merging), CVariableFieldManagerCompute.cpp (compute passes, per-job values, quantities),
// CVariableFieldManagerFormula.cpp (formula name resolution, data-entry form list).
#pragma once
#include "platform/foundation/CArchive.h"
#include "platform/foundation/Collections.h"
#include "platform/automation/OleInterfaces.h"

#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

class CArchive;
class CLabelDoc;
class CLabelJob;
class CSystemVariable;
class CVariableField;
class CVariableObject;
class CXDatabaseVariables;
class CCounterJobAnalysis;
class ICounterPrinter;
class IVariableFieldServices;

// Display modes of variable data.
constexpr UINT kDisplayNames = 0x801A;
constexpr UINT kDisplayPlaceholders = 0x801B;
constexpr UINT kDisplayValues = 0x801C;
constexpr UINT kDisplayValues2 = 0x801D;

// "Shared variable violation": a shared file could not be locked, unlocked or written.
constexpr WORD kErrorSharedViolation = 1800;

// The records the formula library exchanges with the engine's callbacks are the library's own.
#include "components/formula/FormulaLibrary.h"

// Answers of the name callback.
constexpr short kFormulaNameKnown = 0;
constexpr short kFormulaNameUnknown = -11;
constexpr short kFormulaNameCircular = -12;

class CVariableFieldManager : public CMapStringToOb {
    DECLARE_SERIAL(CVariableFieldManager)
public:
    CVariableFieldManager();
    CVariableFieldManager(CLabelDoc* document, BOOL bNotOwner, UINT displayMode);
    ~CVariableFieldManager() override;

    CLabelDoc* GetDocument() const { return m_pDocument; }
    void SetDocument(CLabelDoc* document) { m_pDocument = document; }

    // ---- the automation error holder of the variables (the application's by default)
    static void SetErrorHandler(void (*pfn)(WORD code));
    static void SetError(WORD code);

    // ---- lookups (names trimmed of spaces at both ends, upper-cased)
    CVariableField* FindVariable(LPCTSTR name) const;
    CVariableField* FindVariableByString(const CString& name) const;
    CVariableObject* FindVariableObject(LPCTSTR name) const;
    // The variable when its slot is of type 0 (form, free or database), else none.
    CVariableObject* FindImportVariable(LPCTSTR name) const;
    // The key of a name: spaces trimmed from both ends, upper-cased.
    static CString MakeKey(const CString& name);

    // ---- system variables ("@" allowed once in front, any case)
    BOOL IsSystemVariableName(LPCTSTR name) const;
    CSystemVariable* FindSystemVariable(LPCTSTR name) const;
    // Numbers read the text as an unsigned decimal number (64 bits), texts copy it; FALSE for
    // a name that is no system variable.
    BOOL SetSystemVariable(LPCTSTR name, const CString& text);
    // The text of a system variable; empty for an unknown name.
    CString GetSystemText(LPCTSTR name) const;
    void CreateSystemVariables();
    void DeleteSystemVariables();

    BOOL IsDatabaseField(const CString& name) const;

    // ---- index access (walk order: the order in which the variables were added, which the
    // variables stream keeps)
    CVariableObject* GetAt(int index) const;
    CVariableObject* GetItem(int index) const { return GetAt(index - 1); }
    int GetIndexOf(const CVariableField* slot) const;
    // Every slot in walk order.
    void ForEachSlot(const std::function<void(CVariableField*)>& visit) const;
    CObList& GetImportList() { return m_importList; }
    CObList& GetCounterList() { return m_counterList; }
    CObList& GetFormulaList() { return m_formulaList; }
    CObList& GetDateList() { return m_dateList; }
    CObList& GetLookupList() { return m_lookupList; }
    int CountFormShown() const;

    // ---- display mode
    UINT GetDisplayMode() const { return m_nDisplayMode; }
    void SetDisplayMode(UINT mode) { m_nDisplayMode = mode; }
    BOOL ShowsValues() const { return m_nDisplayMode == kDisplayValues; }

    // A new Variables automation object over the manager, with the reference of its creation.
    LPDISPATCH GetIDispatch();

    // ---- names
    // 0 not a valid name, 1 valid and free, 2 in use.
    int CheckNewName(const CString& name, BOOL bShowMessage) const;
    // Out: the kind's default-name text followed by its number, the first one not in use.
    void MakeDefaultName(CString& out, int type, BOOL bAdvance);
    // Moves a slot's entry to its new name (CVariableField::Rename).
    void RenameKey(CVariableField* slot, const CString& oldName, const CString& newName);

    // ---- adding and creating
    BOOL AddVariable(CVariableField* slot, BOOL bNotify);
    CVariableField* CreateVariable(int type, const CString& name, LONG maxLength, BOOL bOption, LONG formOrder,
                                   BOOL bNotify);
    CVariableField* CreateImportVariable(const CString& name);
    // The engine side of the Variables object's Add (kind 0 to 7, name); the answer carries a
    // reference for the caller.
    LPDISPATCH AddFromAutomation(const VARIANT& kind, const VARIANT& name);

    // ---- removing
    // Takes the slot out of the map and the lists; the caller owns it.
    CVariableField* RemoveVariable(LPCTSTR name, CVariableField* slot);
    BOOL DeleteVariable(LPCTSTR name, BOOL bNotify);
    void RemoveAll();

    // ---- merging a loaded map (its keys and slots)
    // order: the keys of other in the order they were read (the order the variables keep); keys
    // it does not name follow in the map's order.
    BOOL MergeFrom(CMapStringToOb& other, const std::vector<CVariableObject*>& readWith = {},
                   const std::vector<CString>& order = {});
    // The entries in walk order.
    std::vector<const CPair*> PairsInWalkOrder() const;

    // ---- compute passes (CVariableFieldManagerCompute.cpp)
    // Mode 1/10: variables shown by a drawing object; 2: dates, counters, form values,
    // lookups, formulas, then the merge record; 3 counters; 4 the merge record; 5 dates;
    // 6/8 form values; 7 formulas; 9 lookups. Each variable and each of its dependants is
    // computed once, every variable after the variables it uses.
    void ComputeAll(int mode, BOOL bNotify);
    void RecomputeAll(BOOL bCompute, BOOL bNotify);
    // Computes the given variables and their dependants once each, in dependency order;
    // a loop of dependants is cut (traced and counted) and its members computed in the order
    // given. Answers the number of variables computed.
    int ComputeOrdered(const std::vector<CVariableObject*>& variables, BOOL bNotify);
    // The order ComputeOrdered computes in.
    std::vector<CVariableObject*> MakeComputeOrder(const std::vector<CVariableObject*>& variables);
    // Computes the variables in the order given (clearing each one's mark first).
    void RunComputeOrder(const std::vector<CVariableObject*>& order, BOOL bNotify);
    // TRUE while ComputeOrdered runs: a variable's Compute then leaves its dependants to it.
    BOOL IsOrderedPass() const { return m_bOrderedPass; }
    // How many dependency loops the ordered passes of this manager met and cut.
    long GetCyclesCut() const { return m_nCyclesCut; }
    int RestoreSavedValues();
    int SaveCurrentValues();
    void AfterPrintAll(LONG quantity);
    void ClearJobValues();
    BOOL SizeJobValues(int n);
    void StoreJobValues(int n);
    BOOL IsJobArraysCleared() const { return m_bJobArraysCleared; }
    BOOL AreFormValuesValid();
    int CountPromptedVariables();
    // The counters that count every printed copy.
    int GetCountAlwaysCount();
    // The quantity system variables and variables (SERIALQTY, LABELCPY, PAGECPY, INTERCUT).
    void SetQuantitySystemVariables(CLabelJob* job);
    void TakeQuantitiesFromVariables(CLabelJob* job);
    void RefreshQuantitySystemVariables();

    // ---- the print-time protocol (CVariableFieldManagerProtocol.cpp)
    // Locks (mode) or unlocks every distinct shared file of the variables once; a failed lock
    // closes again what it opened.
    BOOL LockShared(int mode);
    BOOL UnlockShared();
    // The form and free variables that share their value read it from its shared file, those
    // fed by a value file read that file (none is created). Runs after every load.
    void InitImportValues();
    void BeforeJob();
    void AfterJob();
    void SetDatesJobMode(BOOL flag);
    // Every counter's repeats left: 0 when it counts always, else Repeat x copies.
    void ResetCounterRepeats(LONG copies);
    BOOL AdvanceCounters(LONG copies, BOOL bNotify);
    // The per-label steps for the positions first to last; FALSE (error 1800) when a counter
    // could not keep its step.
    BOOL AdvanceCopies(LONG copies, LONG first, LONG last);
    // One print request: lock, compute, save the values (the form variables' only, or all),
    // before-job, the job analysis for a printer that steps counters, the counter repeats.
    // FALSE (error 1800) when a shared file cannot be locked; nothing is then left open.
    BOOL BeginRequest(CLabelJob* job, BOOL bSaveFormOnly, BOOL bKrvPrinter, BOOL bResetRepeats);
    // One run of the print loop: the per-job arrays cleared and sized, then the labels.
    BOOL PrintRun(LONG labels, LONG copies);
    // Unlock, after-job (always), then the after-print step when asked.
    BOOL EndRequest(CLabelJob* job, BOOL bAfterPrintAll);
    BOOL IsRequestOpen() const { return m_bRequestOpen; }
    // Told the name of every protocol step as it runs (tracing and tests).
    void SetProtocolObserver(std::function<void(const char* step)> observer) { m_protocolObserver = std::move(observer); }
    // A print run begins: nothing is saved for it yet.
    void BeginRun();
    // The end of a print run: restores what the requests of the run saved (every variable
    // when no run was begun and no request saved anything).
    int RestoreRunValues();

    // ---- formula name resolution and the data-entry form (CVariableFieldManagerFormula.cpp)
    short FormulaNameInfo(LPCTSTR name, int length, tagOBJINFO* info);
    int FormulaValue(tagOBJINFO* info, tagOBJVALUE* value, int mode);
    int BuildFormList(CObList& out, BOOL bOnlyShown);
    void GetFormVariableNames(CString& out);

    // ---- what the document's neighbours see of the manager
    IVariableFieldServices* GetPrintServices();
    // The job analysis for printers that step counters themselves.
    CCounterJobAnalysis& GetJobAnalysis();
    void AnalyseJob();
    BOOL CanPrinterRunCounters(ICounterPrinter* printer);
    CXDatabaseVariables* GetMergeVariables();

    // The "Variables" stream: the name map with the slots, the display mode, the next-name
    // numbers and four reserved words. A load reads into a separate map and merges it; a
    // stream that cannot be read whole throws and leaves the manager as it was.
    void Serialize(CArchive& ar) override;

    // ---- the INI form: one section "Variable%d" per variable, numbered from 1 in walk order
    static CString ProfileSection(int number);
    // Removes the sections of an earlier write (up to the first without "Type"), then writes
    // every variable; FALSE when a variable could not be written whole.
    BOOL WriteProfile(LPCTSTR file);
    // Reads every section into this (emptied) manager; 0 when a section could not be read.
    int ReadProfile(LPCTSTR file);
    // Reads the INI form of the file through a temporary manager and merges it into this one.
    // FALSE when a section of a variable could not be read (the others are read all the same).
    BOOL ExchangeProfile(CLabelDoc* document, LPCTSTR file, BOOL unused, BOOL bLoad);

private:
    friend class CVariableFieldManagerAccess;
    void RemoveFromLists(CVariableObject* variable, int type);
    CVariableField* SlotOf(CObject* value) const;
    CVariableObject* QuantityVariable(int word);
    void DropUnownedVariables(CArchive::OwnedLoad& load, const std::unordered_set<const CObject*>& mapped);
    void GiveMappedSlotsToMap(CArchive& ar, DWORD firstLoaded, CMapStringToOb& loaded);
    // Takes the slots the stream read that neither the map nor a date holds (what is left of
    // them once the read is judged): a variable's links may still name them.
    static std::vector<CVariableField*> LoadedSlotsOutside(CArchive& ar, DWORD firstLoaded,
                                                           std::unordered_set<const CObject*> owned);
    void HoldLoadedSlots(CArchive& ar, DWORD firstLoaded, const CMapStringToOb& loaded);
    // Frees the held slots that no variable of the manager names any more, directly or through
    // another held slot; every list and carry link leaves them first.
    void ReleaseUnheldSlots();
    // Whether a variable of the map or of a held slot references the slot or carries from it.
    BOOL IsNamedByLink(const CVariableField* slot) const;
    // A slot that goes away leaves the current request's walk and the run's saved list.
    void ForgetSlot(CVariableField* slot);

    BOOL m_bJobArraysCleared = TRUE;
    LONG m_nNextName[5] = {0, 0, 0, 0, 0}; // form/free/database, lookup, counter, date, formula
    CLabelDoc* m_pDocument = nullptr;
    UINT m_nDisplayMode = kDisplayNames;
    BOOL m_bNotOwner = FALSE;
    CMapStringToOb m_systemVariables{10};
    CObList m_importList{10};
    CObList m_counterList{10};
    CObList m_formulaList{10};
    CObList m_dateList{10};
    CObList m_lookupList{10};
    BOOL m_bOrderedPass = FALSE;
    long m_nCyclesCut = 0;
    // The orders of the passes over the shown variables (0) and over all variables (1), kept
    // while the variables and their links stay as they were.
    struct KeptOrder {
        uint64_t generation = 0;
        std::vector<CVariableObject*> order;
    };
    KeptOrder m_keptOrders[2];
    // The kept order of a pass: made again when anything changed since it was made.
    const std::vector<CVariableObject*>& KeptComputeOrder(int which);
    // The formula names whose expressions are being verified (a name met again is a loop).
    std::vector<CString> m_verifying;
    std::unique_ptr<IVariableFieldServices> m_pPrintServices;
    std::unique_ptr<CXDatabaseVariables> m_pMergeVariables;
    std::unique_ptr<CCounterJobAnalysis> m_pJobAnalysis;
    BOOL m_bRequestOpen = FALSE;
    BOOL m_bRunSaved = FALSE;
    std::function<void(const char*)> m_protocolObserver;
    // The slots in walk order, taken once when a print request begins: the print loop's steps
    // walk them without walking the hash table (no variable is added or removed meanwhile).
    std::vector<CVariableField*> m_requestSlots;
    template <class F> void WalkSlots(F&& visit)
    {
        if (m_bRequestOpen) {
            for (CVariableField* slot : m_requestSlots)
                visit(slot);
            return;
        }
        // By index: a visitor that changes the variables makes the walk order again.
        const std::vector<CVariableField*>& order = SlotsInWalkOrder();
        for (size_t i = 0; i < order.size(); ++i)
            visit(order[i]);
    }
    // The slots in walk order (the order the variables were added in; a renamed variable keeps
    // its place), kept while no variable is added, removed or renamed (the hash table has 1021
    // buckets: walking it for a few variables costs more than they do).
    const std::vector<CVariableField*>& SlotsInWalkOrder() const;
    struct KeptSlots {
        uint64_t generation = 0;
        uint64_t changes = ~uint64_t(0);
        INT_PTR count = -1;
        std::vector<CVariableField*> order;
    };
    mutable KeptSlots m_keptSlots;
    // The slots in the order they were added (a slot no longer in the map is passed over).
    std::vector<CVariableField*> m_addedOrder;
    uint64_t m_nOrderChanges = 0;
    void Step(const char* name)
    {
        if (m_protocolObserver)
            m_protocolObserver(name);
    }
    std::vector<CVariableField*> m_savedByRun;
    // Slots a damaged stream wrote in full where a link names them (a counter's carry link, a
    // reference) but that no map entry holds: the manager owns them while a variable of its
    // map names them, so that those links stay usable and are written back on save.
    std::vector<CVariableField*> m_heldSlots;
};

// The formula library's callbacks; the context is the document.
short FormulaObjectInfoCallback(void* context, const char16_t* name, int length, tagOBJINFO* info);
int FormulaObjectValueCallback(void* context, tagOBJINFO* info, tagOBJVALUE* value, int display);
