// Recording fakes of what the document's print path and notifications call: printer,
// print-record manager, variables, merge database, application and RFID sink. Every fake
// appends what it is asked to do to one shared call log; queries are not logged.
#pragma once
#include "core/CAppData.h"
#include "document/CFillerGrid.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"

#include <QtCore/QString>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace printfakes {

using CallLog = std::vector<std::string>;

// The conversion stops at the first null character, so text after an embedded null does not reach
// the log.
inline std::string Utf8(const CString& s) { return QString::fromUtf16(s.GetString()).toStdString(); }
// A null pointer is logged as "NULL", which keeps it apart from an empty string in the expected
// entries.
inline std::string Utf8(LPCTSTR s) { return s ? Utf8(CString(s)) : std::string("NULL"); }

struct FakePrinter : QnPrinter {
    explicit FakePrinter(CallLog& l) : log(l) {}
    BOOL ReportPrinterError(BOOL) override { return cannotPrint; }
    BOOL IsKrvPrinter() override { return krv; }
    BOOL ResetDC() override
    {
        log.push_back("printer.ResetDC");
        return TRUE;
    }
    // A non-null output is read as a DOCINFO, so callers may pass nothing else there. The document
    // name is copied into the entry during the call. A number of -1 is answered with
    // knowsBatchCopies, while other numbers get 1; for example, code 7 with number 3 and no output
    // logs "printer.Escape(7,3)" and returns 1.
    long Escape(int code, long number, LPCSTR, void* output) override
    {
        std::string entry = "printer.Escape(" + std::to_string(code) + "," + std::to_string(number);
        if (output)
            entry += "," + Utf8(static_cast<const DOCINFO*>(output)->lpszDocName);
        log.push_back(entry + ")");
        return number == -1 ? knowsBatchCopies : 1;
    }
    // Held by reference, so the log must outlive the fake; sharing one log is what lets a test
    // check the order of calls across different fakes.
    CallLog& log;
    BOOL cannotPrint = FALSE;
    BOOL krv = TRUE;
    long knowsBatchCopies = 1;
};

struct FakeRecordManager : IPrintRecordManager {
    explicit FakeRecordManager(CallLog& l) : log(l) {}
    void SetOutputFile(const CString& name) override { log.push_back("prm.SetOutputFile(" + Utf8(name) + ")"); }
    BOOL StartJob(QnPrinter*, BOOL bMerge, BOOL bPageFlag, DWORD flags) override
    {
        log.push_back("prm.StartJob(" + std::to_string(bMerge) + "," + std::to_string(bPageFlag) + "," +
                      std::to_string(flags) + ")");
        return startAnswer;
    }
    // Logs the job's quantities as they stand at the moment of printing. A job with quantity 3,
    // one label copy, one page copy and cut interval 0 gives "prm.PrintRecord(q3 lc1 pc1 cut0)",
    // with " prompted" before the bracket when bPrompted is set.
    BOOL PrintRecord(CLabelJob* job, BOOL bPrompted) override
    {
        std::string entry = "prm.PrintRecord(q" + std::to_string(job->GetQuantity()) + " lc" +
                            std::to_string(job->GetLabelCopies()) + " pc" + std::to_string(job->GetPageCopies()) +
                            " cut" + std::to_string(job->GetCutInterval()) + (bPrompted ? " prompted" : "");
        // The hook runs inside the call, so it can capture state that the next record will
        // overwrite. Its text is appended as it is and must bring its own leading separator.
        if (describeRecord)
            entry += describeRecord();
        log.push_back(entry + ")");
        // The entry is already logged when this throws, and no queued answer has been used up.
        if (throwOnPrint)
            throw std::runtime_error("print failed");
        if (printAnswers.empty())
            return TRUE;
        const BOOL answer = printAnswers.front();
        printAnswers.pop_front();
        return answer;
    }
    BOOL IsAborted() override { return aborted; }
    BOOL EndJob() override
    {
        log.push_back("prm.EndJob");
        // GetDocInfo hands out a pointer into docName, so code that needs the name after the job
        // must copy it before this call. Asking again afterwards gives "(ended)".
        docName = u"(ended)"; // the job's texts do not outlive it
        return endAnswer;
    }
    // The name pointer belongs to docName and holds only until that string is changed or
    // destroyed.
    void GetDocInfo(DOCINFO* info) override
    {
        info->lpszDocName = docName.GetString();
        info->lpszOutput = nullptr;
        info->lpszDatatype = u"raw";
        info->fwType = 0;
    }
    BOOL GeneratePOF(QnPrinter*, LPCTSTR file) override
    {
        log.push_back("prm.GeneratePOF(" + Utf8(file) + ")");
        return TRUE;
    }
    void SetClientPocFile(const CString& file) override
    {
        // A call with an empty name leaves no entry, so a log without this entry does not prove
        // that the call was not made.
        if (!file.IsEmpty())
            log.push_back("prm.ClientPocFile(" + Utf8(file) + ")");
    }

    CallLog& log;
    BOOL startAnswer = TRUE;
    BOOL endAnswer = TRUE;
    BOOL aborted = FALSE;
    bool throwOnPrint = false;
    std::deque<BOOL> printAnswers;      // answers of the next PrintRecord calls, then TRUE
    CString docName = u"Label1";
    std::function<std::string()> describeRecord;
};

// Only Compute is logged, and it leaves the value as it was. Reading or setting the text happens
// silently, so tests check the value field itself.
struct FakeVariable : IDocVariable {
    FakeVariable(CallLog& l, CString n, int t, BOOL shown, CString v)
        : log(l), name(std::move(n)), type(t), shownInForm(shown), value(std::move(v))
    {
    }
    int GetTypeCode() override { return type; }
    BOOL IsShownInForm() override { return shownInForm; }
    CString GetValueText() override { return value; }
    BOOL SetValueText(const CString& text) override
    {
        value = text;
        return TRUE;
    }
    void Compute(BOOL bNotify) override { log.push_back("var.Compute(" + Utf8(name) + "," + std::to_string(bNotify) + ")"); }
    CallLog& log;
    CString name;
    int type;
    BOOL shownInForm;
    CString value;
};

// The reserved quantity names, without "@".
inline const char* const kQuantityWords[] = {"SERIALQTY", "LABELCPY", "PAGECPY", "INTERCUT"};

// Two maps hold quantities and must not be confused: a job's quantities are read from reserved and
// written to system. SetSystemVariable fills both, as a merge record does.
struct FakeVariables : IVariableFieldServices {
    explicit FakeVariables(CallLog& l) : log(l) {}
    // The name is stored as given, but FindVariable looks up a trimmed, upper-case key, so names
    // must be added in that form to be found. The returned reference stays valid while the map
    // owns the variable; adding the same name again destroys the earlier one.
    FakeVariable& Add(const char* name, int type, BOOL shown = FALSE, const char* value = "")
    {
        auto v = std::make_unique<FakeVariable>(log, CString(name), type, shown, CString(value));
        FakeVariable& ref = *v;
        variables[CString(name)] = std::move(v);
        return ref;
    }
    // The quantities come from the reserved quantity values a record set, and go into the
    // quantity system variables.
    void TakeQuantitiesFromVariables(CLabelJob* job) override
    {
        log.push_back("vars.Take");
        // Testing count first keeps operator[] from creating a zero entry. A quantity with no
        // reserved value leaves the job's own number alone: with only SERIALQTY at 5, the quantity
        // becomes 5 and both copy counts and the cut interval stay.
        if (reserved.count("SERIALQTY")) job->SetQuantity(DWORD(reserved["SERIALQTY"]));
        if (reserved.count("LABELCPY")) job->SetLabelCopies(DWORD(reserved["LABELCPY"]));
        if (reserved.count("PAGECPY")) job->SetPageCopies(DWORD(reserved["PAGECPY"]));
        if (reserved.count("INTERCUT")) job->SetCutInterval(reserved["INTERCUT"]);
    }
    // Leaves reserved untouched, so a later TakeQuantitiesFromVariables still reads the record's
    // values and not the job's.
    void SetQuantitySystemVariables(CLabelJob* job) override
    {
        log.push_back("vars.SetQuantities");
        system["SERIALQTY"] = long(job->GetQuantity());
        system["LABELCPY"] = long(job->GetLabelCopies());
        system["PAGECPY"] = long(job->GetPageCopies());
        system["INTERCUT"] = job->GetCutInterval();
    }
    int CountPromptedVariables() override { return prompted; }
    BOOL AreFormValuesValid() override { return valid; }
    void RefreshQuantitySystemVariables() override { log.push_back("vars.Refresh"); }
    // Answers the number of variables but changes none of their values; the log entry is the only
    // trace.
    int RestoreSavedValues() override
    {
        log.push_back("vars.RestoreSavedValues");
        return int(variables.size());
    }
    int GetCount() override { return int(variables.size()); }
    // Visits in the map's key order, not in the order of the Add calls. The visitor must not
    // remove variables, since the loop is iterating over the map.
    void ForEachVariable(const std::function<void(const CString&, IDocVariable*)>& visit) override
    {
        for (auto& [name, variable] : variables)
            visit(name, variable.get());
    }
    // Works on a copy of the name, so " code " finds "CODE" and the caller's string is unchanged.
    // An unknown name gives null.
    IDocVariable* FindVariable(const CString& name) override
    {
        CString key(name);
        key.Trim();
        key.MakeUpper();
        const auto it = variables.find(key);
        return it == variables.end() ? nullptr : it->second.get();
    }
    // Matches the exact spelling, without the trimming and upper-casing that FindVariable does.
    BOOL IsDatabaseField(const CString& name) override { return databaseFields.count(Utf8(name)) ? TRUE : FALSE; }
    void GetFormVariableNames(CString& names) override { names = formNames; }
    WORD GetDisplayMode() override { return displayMode; }
    // What the merge database does with a record's reserved quantity fields.
    void SetSystemVariable(const std::string& word, const CString& text)
    {
        // Blank text counts as 0, which also keeps std::stol from throwing on it. Text that does
        // not start with a number still throws, which ends the test with an error.
        system[word] = reserved[word] = CString(text).Trim().IsEmpty() ? 0 : std::stol(Utf8(text));
    }

    CallLog& log;
    std::map<CString, std::unique_ptr<FakeVariable>> variables;
    std::map<std::string, long> system;
    std::map<std::string, long> reserved; // the reserved quantity variables' values
    std::set<std::string> databaseFields;
    int prompted = 0;
    BOOL valid = TRUE;
    WORD displayMode = 0x801A;
    CString formNames;
};

// A merge source over rows of (field, value) pairs. Each move copies the record it arrives at
// into the variables of the same names and its reserved quantity fields into the system
// variables ("@" form last, so it wins).
struct FakeMergeDatabase : IMergeDatabase {
    using Row = std::vector<std::pair<std::string, std::string>>;
    FakeMergeDatabase(CallLog& l, FakeVariables& v) : log(l), vars(v) {}
    BOOL HasOpenRecordset() override { return open; }
    // With no rows it answers FALSE and copies nothing, so variables keep their earlier values.
    BOOL MoveFirst() override
    {
        log.push_back("db.MoveFirst");
        if (rows.empty())
            return FALSE;
        current = 0;
        CopyRecord();
        return TRUE;
    }
    BOOL MoveNext(BOOL bNoEndRule) override
    {
        log.push_back("db.MoveNext(" + std::to_string(bNoEndRule) + ")");
        // Adding to current instead of subtracting from size() keeps an empty table from wrapping
        // the unsigned count. With three rows, moves from 0 and 1 succeed and a move from 2
        // answers FALSE without copying again. bNoEndRule is logged but does not affect the
        // result.
        if (current + 1 >= rows.size())
            return FALSE; // the last record stays current
        ++current;
        CopyRecord();
        return TRUE;
    }
    // Needs current to be a valid row index, which both moves ensure before calling it. A field
    // missing from the row leaves the value of the previous record in place.
    void CopyRecord()
    {
        const Row& row = rows[current];
        // Only variables of type 0 take a field's value. The cast holds because FakeVariables
        // stores nothing but FakeVariable objects.
        for (const auto& [field, value] : row)
            if (auto* v = static_cast<FakeVariable*>(vars.FindVariable(CString(field.c_str()))); v && v->type == 0)
                v->value = CString(value.c_str());
        // Going through the names in the outer loops makes the result independent of field order:
        // a row with "@LABELCPY" 4 before "LABELCPY" 2 sets 2 first and then 4.
        for (const char* word : kQuantityWords)
            for (const std::string& name : {std::string(word), "@" + std::string(word)})
                for (const auto& [field, value] : row)
                    if (field == name)
                        vars.SetSystemVariable(word, CString(value.c_str()));
    }
    CallLog& log;
    FakeVariables& vars;
    std::vector<Row> rows;
    size_t current = 0;
    BOOL open = TRUE;
};

struct FakeEnvironment : IDocumentEnvironment {
    explicit FakeEnvironment(CallLog& l) : log(l) {}
    void SetError(WORD code) override { log.push_back("error(" + std::to_string(code) + ")"); }
    CString GetAppPath() override { return appPath; }
    void SetStrValue(long id, const CString& value) override
    {
        log.push_back("setting(" + std::to_string(id) + "," + Utf8(value) + ")");
    }
    // A right is reported as locked only when the test has put its number into lockedRights.
    BOOL IsDefinedByUserMask(long n) override { return lockedRights.count(n) ? TRUE : FALSE; }
    BOOL GetSaveVariables() override { return saveVariables; }
    CallLog& log;
    CString appPath = u"/opt/marlo/";
    std::set<long> lockedRights;
    BOOL saveVariables = FALSE;
};

struct FakeRfTag : IRfTagPrinting {
    explicit FakeRfTag(CallLog& l) : log(l) {}
    void SetPrintingFlag(LONG flag) override { log.push_back("rf.printing(" + std::to_string(flag) + ")"); }
    CallLog& log;
};

// A job whose update flags a test chooses.
struct TestJob : CLabelJob {
    using CLabelJob::CLabelJob;
    void SetUpdateFlags(DWORD flags) { UpdateFlags = flags; }
    void SetBatchCopies(LONG n) { BatchCopies = n; }
};

// A document wired to one set of fakes, with application data of its own.
struct PrintRig {
    PrintRig()
    {
        // The global is switched before the document is made, so whatever the document reads
        // through it comes from this rig. Rigs that overlap must end in reverse order, or the
        // wrong pointer is put back.
        previousAppData = g_pAppData;
        g_pAppData = &appData;
        services.printer = &printer;
        services.variables = &vars;
        services.database = &db;
        services.rfTag = &rf;
        services.environment = &env;
        doc = std::make_unique<CLabelDoc>(nullptr, &prm, nullptr, nullptr);
        doc->SetPrintServices(&services);
        doc->GetFillerGrid()->PromptMode = 0;
    }
    ~PrintRig()
    {
        // The document goes first, while the global still points to this rig's data and the fakes
        // are alive. Left to member destruction, it would run after the global had been put back.
        doc.reset();
        g_pAppData = previousAppData;
    }
    BOOL MergeEnabled() const { return (appData.m_dwRunFlags & APPDATA_RUN_MERGE_ENABLED) ? TRUE : FALSE; }

    // Declaration order matters here: the log precedes the fakes that bind to it, vars precedes
    // the db that refers to it, and doc comes last because it uses them all.
    CallLog log;
    CAppData appData;
    CAppData* previousAppData = nullptr;
    FakePrinter printer{log};
    FakeRecordManager prm{log};
    FakeVariables vars{log};
    FakeMergeDatabase db{log, vars};
    FakeEnvironment env{log};
    FakeRfTag rf{log};
    CDocPrintServices services;
    std::unique_ptr<CLabelDoc> doc;
};

} // namespace printfakes
