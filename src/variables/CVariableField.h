// The named slot of one variable: owns the variable, knows its type code, makes the right
// kind from that code, and keeps the drawing-object links that show the variable.
//
// Kinds plug in by registration (VariableKinds.cpp): RegisterKind(type, the kind's run-time
// class, a function making it on a document). The stored class names are part of the file
// format: 0 "CImportField", 1 "CCounterField", 2 "CLookupField", 3 "CDateField",
// 4 "CFormulaField".
#pragma once
#include "platform/foundation/Collections.h"
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"

class CArchive;
class CCounter;
class CLabelDoc;
class COutputFormat;
class CVariableFieldManager;
class CVariableObject;
class CVariableField;

// Type codes of a slot.
enum : int {
    kVarTypeImport = 0, // form, free or database variable
    kVarTypeCounter = 1,
    kVarTypeLookup = 2,
    kVarTypeDate = 3,
    kVarTypeFormula = 4,
    kVarTypeNone = 6, // made by the INI reading before the "Type" key is read
};

// Writes one property of the slot's variable into a driver's buffer of size bytes (nothing when
// it does not fit, texts cut to whole characters with their terminating zero): 1 name, 3 suffix,
// 4 prefix, 5 auxiliary option (16-bit), 6 pad character (one byte), 8 maximum length (32-bit),
// 21 display value; 3 to 6 only with an output format. The kinds answer 7 (minimum input
// length) and the counter's 9 and 16 to 20 (CVariableObject::GetKindProperty).
void VariablePropertyCallback(void* out, size_t size, int number, CVariableField* slot);

class CVariableField : public CObject {
    DECLARE_SERIAL(CVariableField)
public:
    // Makes the kind of one type code on a document (with the kind's constructor arguments).
    using KindFactory = CVariableObject* (*)(CLabelDoc* document);

    CVariableField();
    explicit CVariableField(CLabelDoc* document);
    CVariableField(CLabelDoc* document, int type, CVariableFieldManager* manager, BOOL bOption);
    ~CVariableField() override;

    // ---- the kinds' factory
    // Registers the kind of a type code 0 to 4 (its run-time class, so that archives find it
    // by name, and its factory). A later registration of the same type replaces the earlier.
    static void RegisterKind(int type, CRuntimeClass* kindClass, KindFactory factory);
    // The registered class of a type, or none.
    static CRuntimeClass* GetKindClass(int type);
    // The registered factory of a type, or none (for putting a registration back).
    static KindFactory GetKindFactory(int type);
    // The stored class name of a type code ("CImportField" ...), or none.
    static const char* GetKindClassName(int type);

    // Stores the type; for a type 0 to 4 makes its kind (when registered), tells it its slot
    // and, when given, its name. FALSE when no variable was made.
    BOOL CreateVariable(int type, LPCTSTR name = nullptr);

    void Serialize(CArchive& ar) override;
    void LetGoOfLoaded(const std::unordered_set<const CObject*>& going) override;

    // ---- queries and forwards
    CLabelDoc* GetDocument() const { return m_pDocument; }
    CVariableObject* GetVariable() const { return m_pVariable; }
    // Gives the slot another variable (the old one is not deleted); the variable learns its slot.
    void SetVariable(CVariableObject* variable);
    int GetType() const { return m_nType; }
    BOOL IsType(int type) const { return m_pVariable && m_nType == type; }
    DWORD GetFlags() const { return m_dwFlags; }
    CVariableFieldManager* GetManager() const { return m_pManager; }
    // A manager given is kept and passed to the variable; none changes nothing.
    void SetManager(CVariableFieldManager* manager);
    LONG GetMaxLength() const;
    CCounter* GetCounter() const;
    COutputFormat* GetOutputFormat() const;
    BOOL UsesCounter() const;
    BOOL AnyReferenceUsesCounter() const;
    BOOL IsPerLabelFormula() const;
    void SetVariableComputed(BOOL bComputed);
    BOOL IsVariableComputed() const;
    void SetShowInForm(BOOL bShown);
    void SetValue(const CString& text, BOOL bCompute);
    BOOL SaveCurrentAsSaved();
    BOOL RestoreSavedValue();
    void ClearJobValues();
    void SizeJobValues(int n);

    // ---- links of drawing objects (not owned)
    void AddLink(void* link);
    void RemoveLink(void* link);
    POSITION FindLink(void* link) const;
    BOOL HasLinks() const { return !m_links.IsEmpty(); }
    INT_PTR GetLinkCount() const { return m_links.GetCount(); }
    // The links themselves (the drawing side walks them to unbind before a slot goes).
    const CPtrList& GetLinks() const { return m_links; }
    // Empties the links, then lets the variable release what it holds.
    void Detach();

    // ---- display, value source, driver record, INI form, rename
    // The text a linked object shows in the manager's display mode; out is left alone in an
    // unknown mode.
    void GetDisplayText(CString* out) const;
    // FALSE only for a form or free variable whose value comes from the operator alone, or
    // for a variable no drawing object shows.
    BOOL HasValueSource() const;
    // Fills the common head of the driver record (buffer of kPrinterVariableRecordSize
    // zeroed bytes), then lets the kind write its part.
    void BuildPrinterRecord(BYTE* record, int n, BOOL bUseJobValues) const;
    BOOL ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager* manager);
    BOOL WriteProfile(LPCTSTR section, LPCTSTR file);
    // Renames the variable: the manager's key moves, dependants and the document hear of it.
    // A name the document refuses, or another variable's name, is refused (FALSE, automation
    // error kErrorIncorrectName); a change of case of the same name is allowed.
    BOOL Rename(const CString& newName);

    // The automation error a refused rename records.
    static constexpr WORD kErrorIncorrectName = 1415;
    // The type of a stored INI "Type" code (3 0, 1 1, 5 2, 2 3, 4 4), kVarTypeNone for others.
    static int TypeFromProfileCode(int code);

private:
    CLabelDoc* m_pDocument = nullptr;
    DWORD m_dwFlags = 0;
    int m_nType = -1;
    CVariableObject* m_pVariable = nullptr;
    CPtrList m_links{10};
    CVariableFieldManager* m_pManager = nullptr;
};
