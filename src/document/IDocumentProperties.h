// The summary information of a label document: the two standard summary
// property sets, the built-in properties, editing time and save counters, and
// the document's own object counts.
#pragma once
#include "document/CPropertySet.h"

class COLEPropertiesEnum;

// Automation: Count (1), Application (2), Parent (3), Item (4, the default member), _NewEnum.
// The document owns this object: releasing the last client reference deletes nothing.
class IDocumentProperties : public CCmdTarget {
public:
    // The built-in properties, by index 1 to 8.
    struct BuiltIn {
        const char16_t* name;
        DWORD id;
        bool docSummary; // in the document summary section
    };
    static const BuiltIn kBuiltIns[8];
    static const GUID FMTID_SummaryInformation;
    static const GUID FMTID_DocSummaryInformation;
    static const char16_t kSummaryStreamName[];    // "\005SummaryInformation"
    static const char16_t kDocSummaryStreamName[]; // "\005DocumentSummaryInformation"
    // The built-in name of a property identifier ("" for others).
    static CString BuiltInName(DWORD id);

    // pDocument owns this object and becomes the Parent of the properties made here.
    explicit IDocumentProperties(CCmdTarget* pDocument);
    ~IDocumentProperties() override;
    void OnFinalRelease() override {}
    IDocumentProperties(const IDocumentProperties&) = delete;
    IDocumentProperties& operator=(const IDocumentProperties&) = delete;

    CString GetTitle() const { return GetText(m_pSummary, 2); }
    CString GetSubject() const { return GetText(m_pSummary, 3); }
    CString GetAuthor() const { return GetText(m_pSummary, 4); }
    CString GetKeywords() const { return GetText(m_pSummary, 5); }
    CString GetComments() const { return GetText(m_pSummary, 6); }
    CString GetManager() const { return GetText(m_pDocSummary, 0x2002); }
    CString GetCompany() const { return GetText(m_pDocSummary, 0x2001); }
    CString GetCategory() const { return GetText(m_pDocSummary, 0x2003); }
    BOOL SetTitle(const CString& s) { return SetText(m_pSummary, 2, s); }
    BOOL SetSubject(const CString& s) { return SetText(m_pSummary, 3, s); }
    BOOL SetAuthor(const CString& s) { return SetText(m_pSummary, 4, s); }
    BOOL SetKeywords(const CString& s) { return SetText(m_pSummary, 5, s); }
    BOOL SetComments(const CString& s) { return SetText(m_pSummary, 6, s); }
    BOOL SetManager(const CString& s) { return SetText(m_pDocSummary, 0x2002, s); }
    BOOL SetCompany(const CString& s) { return SetText(m_pDocSummary, 0x2001, s); }
    BOOL SetCategory(const CString& s) { return SetText(m_pDocSummary, 0x2003, s); }
    BOOL SetTemplate(const CString& s) { return SetText(m_pSummary, 7, s); }
    BOOL SetLastAuthor(const CString& s) { return SetText(m_pSummary, 8, s); }
    BOOL SetApplicationName(const CString& s) { return SetText(m_pSummary, 18, s); }

    BOOL IncrementRevision();
    BOOL StartEditTime();
    BOOL AccumulateEditTime();
    BOOL SetLastOpened() { return SetTime(0x1003, Now()); }
    BOOL SetLastSaved() { return SetTime(13, Now()); }
    BOOL SetPageCount(long n) { return SetLong(14, n); }
    BOOL SetWordCount(long n) { return SetLong(15, n); }
    BOOL SetCharCount(long n) { return SetLong(16, n); }
    BOOL SetSecurity(long n) { return SetLong(0x80000002, n); }
    // The document's own counts, written with every store.
    BOOL SetObjectCount(long n) { return SetLong(0x1100, n); }
    BOOL SetVariableCount(long n) { return SetLong(0x1101, n); }
    BOOL SetOleItemCount(long n) { return SetLong(0x1102, n); }
    BOOL SetImageCount(long n) { return SetLong(0x1103, n); }
    BOOL SetFigureCount(long n) { return SetLong(0x1104, n); }
    BOOL SetTextCount(long n) { return SetLong(0x1105, n); }
    BOOL SetBarcodeCount(long n) { return SetLong(0x1106, n); }
    BOOL HasThumbnail();

    BOOL WriteToStorage(IStorage* pStorage);
    BOOL ReadFromStorage(IStorage* pStorage);
    // Files older than version 700 kept 8-bit text inside the string values.
    void ConvertOldTexts();

    // The built-in property of index 1 to 8, or NULL.
    CProperty* GetBuiltIn(int index) const;
    // What Item answers for an index or a name (NULL when not found).
    CProperty* FindItem(int index) const;
    CProperty* FindItem(const CString& name) const;

    CPropertySet* GetSummarySet() const { return m_pSummarySet.get(); }
    CPropertySet* GetDocSummarySet() const { return m_pDocSummarySet.get(); }
    CPropertySection* GetSummarySection() const { return m_pSummary; }
    CPropertySection* GetDocSummarySection() const { return m_pDocSummary; }
    ULONGLONG GetEditStart() const { return m_editStart; }

    // FILETIME of the present moment (100 ns since 1601-01-01 UTC).
    static ULONGLONG Now();

    // Automation members.
    short GetCount();
    LPDISPATCH GetApplication();
    LPDISPATCH GetParent();
    LPDISPATCH Item(const VARIANT& index);
    LPUNKNOWN GetNewEnum();
    // Where Item reports its error 1414 (the engine's automation error holder).
    static void SetErrorHandler(void (*pfn)(WORD code));
    static constexpr WORD kErrorBuiltInType = 1414; // "Incorrect builtindocument type"

    // Enumerators made here register so they never use this object after it is gone.
    void AttachEnum(COLEPropertiesEnum* e);
    void DetachEnum(COLEPropertiesEnum* e);

protected:
    DECLARE_DISPATCH_MAP()
    static CString GetText(CPropertySection* sec, DWORD id);
    static BOOL SetText(CPropertySection* sec, DWORD id, const CString& text);
    BOOL SetTime(DWORD id, ULONGLONG ft);
    BOOL SetLong(DWORD id, long n);

    CCmdTarget* m_pDocument;
    std::unique_ptr<CPropertySet> m_pSummarySet;
    std::unique_ptr<CPropertySet> m_pDocSummarySet;
    CPropertySection* m_pSummary = nullptr;
    CPropertySection* m_pDocSummary = nullptr;
    ULONGLONG m_editStart = 0;
    std::vector<COLEPropertiesEnum*> m_enums;
};
