// The document's print requests: the print run in the print-record manager, merges over a
// merge source, the print step by prompt mode, document prints with batch copies and print
// output files. Each case compares the fakes' call log with the expected sequence.
#include "PrintFakes.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace printfakes;
using Calls = std::vector<std::string>;

namespace {

// A merge runs inside a single job: the output file is set before the job starts, then the print
// step runs once for each of the three rows, with a move to the next row after it. The variables
// must hold a row's values before the quantities are set and the record printed, so the order of
// the log matters as much as its entries.
TEST(PrintRequests, MergePrintsOneStepPerRecordWithTheRecordsValues)
{
    PrintRig rig;
    rig.vars.Add("NAME", 0, TRUE);
    rig.vars.Add("CODE", 0);
    // Each print shows the variables as the record left them and whether merges were enabled.
    rig.prm.describeRecord = [&rig] {
        // This text is appended to the logged PrintRecord call, so it captures the state at the
        // moment of printing. No expected entry ends in "merge-enabled", which proves that merging
        // is switched off while the records print.
        return " NAME=" + Utf8(rig.vars.variables[CString(u"NAME")]->value) +
               " CODE=" + Utf8(rig.vars.variables[CString(u"CODE")]->value) +
               (rig.MergeEnabled() ? " merge-enabled" : "");
    };
    // These rows exercise the reserved fields. Row 1 sets quantity 2. Row 2 has no quantity field
    // and still prints q2, because the value carries over from row 1; it sets 3 label copies and 2
    // page copies, which carry over to row 3. Row 3 has both spellings of two fields, and the one
    // with "@" wins: quantity 4 over 9, cut 6 over 5.
    rig.db.rows = {
        {{"NAME", "Apple"}, {"CODE", "11"}, {"SERIALQTY", "2"}},
        {{"NAME", "Pear"}, {"CODE", "12"}, {"@LABELCPY", "3"}, {"PAGECPY", "2"}},
        {{"NAME", "Plum"}, {"CODE", "13"}, {"@SERIALQTY", "4"}, {"SERIALQTY", "9"}, {"INTERCUT", "5"}, {"@INTERCUT", "6"}},
    };
    TestJob job;
    EXPECT_TRUE(rig.doc->PrintLabel(&job, TRUE, TRUE, CString(u"out.prn")));

    const Calls expected = {
        "prm.SetOutputFile(out.prn)",
        "prm.StartJob(1,1,0)",
        "db.MoveFirst",
        "vars.Take", "vars.SetQuantities",
        "prm.PrintRecord(q2 lc1 pc1 cut0 NAME=Apple CODE=11)",
        "vars.Refresh",
        "db.MoveNext(0)",
        "vars.Take", "vars.SetQuantities",
        "prm.PrintRecord(q2 lc3 pc2 cut0 NAME=Pear CODE=12)",
        "vars.Refresh",
        "db.MoveNext(0)",
        "vars.Take", "vars.SetQuantities",
        "prm.PrintRecord(q4 lc3 pc2 cut6 NAME=Plum CODE=13)",
        "vars.Refresh",
        "db.MoveNext(0)",
    };
    EXPECT_EQ(rig.log, expected);
    // A run flag of 0 means a print run is open and 1 means none is, the reverse of what the name
    // suggests.
    EXPECT_EQ(rig.prm.GetRunFlag(), 0) << "the merge leaves the print run open";
    // MoveNext is logged three times for three rows, but the last call finds no further row and
    // leaves the position at index 2.
    EXPECT_EQ(rig.db.current, 2u) << "the run ends on the last record";
    EXPECT_TRUE(rig.MergeEnabled()) << "merges are enabled again after the run";

    // A form feed ends the run.
    rig.log.clear();
    EXPECT_TRUE(rig.doc->FormFeed());
    EXPECT_EQ(rig.log, Calls{"prm.EndJob"});
    EXPECT_EQ(rig.prm.GetRunFlag(), 1);
}

// A merge can fail before the job, on its first move or part way through. Once StartJob has been
// logged, the failure must also log one EndJob; the refusal without an open recordset logs
// neither.
TEST(PrintRequests, MergeFailures)
{
    struct Case {
        const char* name;
        BOOL open;
        size_t rows;
        // Answers are used up one per printed record, in order. With an empty queue the prints
        // succeed, so {TRUE, FALSE} fails exactly the second record.
        std::deque<BOOL> printAnswers;
        Calls expected;
    };
    const Case cases[] = {
        {"no open recordset: refused before the job starts", FALSE, 2, {}, {"error(1600)"}},
        {"empty source: nothing printed, the job ends", TRUE, 0, {}, {"prm.StartJob(1,1,0)", "db.MoveFirst", "prm.EndJob"}},
        {"second record fails: the run stops there", TRUE, 3, {TRUE, FALSE},
         {"prm.StartJob(1,1,0)", "db.MoveFirst", "vars.Take", "vars.SetQuantities", "prm.PrintRecord(q1 lc1 pc1 cut0)",
          "vars.Refresh", "db.MoveNext(0)", "vars.Take", "vars.SetQuantities", "prm.PrintRecord(q1 lc1 pc1 cut0)",
          "prm.EndJob"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintRig rig;
        rig.db.open = c.open;
        // The rows have no fields, so nothing overrides the job's own quantity and the records
        // print as q1.
        rig.db.rows.assign(c.rows, FakeMergeDatabase::Row{});
        rig.prm.printAnswers = c.printAnswers;
        TestJob job;
        EXPECT_FALSE(rig.doc->PrintLabel(&job, TRUE, TRUE, CString()));
        EXPECT_EQ(rig.log, c.expected);
        EXPECT_EQ(rig.prm.GetRunFlag(), 1) << "a failed merge does not mark the run open";
        // Merging has to be enabled again on the failure paths too, or the document would stay
        // unable to merge after one bad request.
        EXPECT_TRUE(rig.MergeEnabled());
    }
}

// The exception still reaches the caller, but only after the job has been ended and merging
// enabled again. The log stops at the first of the two rows, with no vars.Refresh after the record
// that threw.
TEST(PrintRequests, StepThatThrowsInAMergeEndsTheJobAndRestoresMerging)
{
    PrintRig rig;
    rig.db.rows.assign(2, FakeMergeDatabase::Row{});
    rig.prm.throwOnPrint = true;
    TestJob job;
    EXPECT_THROW(rig.doc->PrintLabel(&job, TRUE, TRUE, CString()), std::runtime_error);
    EXPECT_EQ(rig.log, (Calls{"prm.StartJob(1,1,0)", "db.MoveFirst", "vars.Take", "vars.SetQuantities",
                              "prm.PrintRecord(q1 lc1 pc1 cut0)", "prm.EndJob"}));
    EXPECT_TRUE(rig.MergeEnabled());
}

// PrintStep is called directly, so no StartJob appears here, yet a failed step still ends the job
// itself. Mode 0 checks the form only when there are prompted variables, mode 1 leaves prompting
// to the record print, and mode 2 prints single labels, taking the variables again before each
// one. vars.Refresh comes once, after the whole step has succeeded. Quantity 0 counts as success
// although nothing prints.
TEST(PrintRequests, PrintStepByPromptMode)
{
    struct Case {
        const char* name;
        int promptMode; // as stored in the form grid
        DWORD quantity;
        // Number of prompted variables. At 0 the form check is skipped, so invalid values don't
        // stop a mode 0 print.
        int prompted;
        BOOL valid;
        std::deque<BOOL> printAnswers;
        // An abort is noticed after the record has printed: PrintRecord is logged and succeeds,
        // but the step still returns FALSE and ends the job without a refresh.
        BOOL aborted;
        BOOL result;
        Calls expected;
    };
    const Case cases[] = {
        {"new grid (0): form check, not prompted", 0, 2, 1, TRUE, {}, FALSE, TRUE,
         {"vars.Take", "vars.SetQuantities", "prm.PrintRecord(q2 lc1 pc1 cut0)", "vars.Refresh"}},
        {"loaded 1 is mode 0", 1, 2, 0, TRUE, {}, FALSE, TRUE,
         {"vars.Take", "vars.SetQuantities", "prm.PrintRecord(q2 lc1 pc1 cut0)", "vars.Refresh"}},
        {"loaded 2 is mode 1: prompted, no form check", 2, 2, 1, FALSE, {}, FALSE, TRUE,
         {"vars.Take", "vars.SetQuantities", "prm.PrintRecord(q2 lc1 pc1 cut0 prompted)", "vars.Refresh"}},
        {"loaded 3 is mode 2: one label at a time", 3, 3, 0, TRUE, {}, FALSE, TRUE,
         {"vars.Take", "vars.SetQuantities", "prm.PrintRecord(q1 lc1 pc1 cut0 prompted)", "vars.Take",
          "vars.SetQuantities", "prm.PrintRecord(q1 lc1 pc1 cut0 prompted)", "vars.Take", "vars.SetQuantities",
          "prm.PrintRecord(q1 lc1 pc1 cut0 prompted)", "vars.Refresh"}},
        {"mode 0, quantity 0: skipped", 0, 0, 0, TRUE, {}, FALSE, TRUE, {"vars.Take", "vars.SetQuantities"}},
        {"mode 1, quantity 0: skipped", 2, 0, 0, TRUE, {}, FALSE, TRUE, {"vars.Take", "vars.SetQuantities"}},
        {"mode 2, quantity 0: skipped too", 3, 0, 0, TRUE, {}, FALSE, TRUE, {"vars.Take", "vars.SetQuantities"}},
        {"mode 0, invalid form: no error code, job ended", 1, 2, 2, FALSE, {}, FALSE, FALSE,
         {"vars.Take", "vars.SetQuantities", "prm.EndJob"}},
        {"mode 0, invalid values but no prompted variable: printed", 1, 1, 0, FALSE, {}, FALSE, TRUE,
         {"vars.Take", "vars.SetQuantities", "prm.PrintRecord(q1 lc1 pc1 cut0)", "vars.Refresh"}},
        {"mode 2 stops at the first failed label", 3, 3, 0, TRUE, {TRUE, FALSE}, FALSE, FALSE,
         {"vars.Take", "vars.SetQuantities", "prm.PrintRecord(q1 lc1 pc1 cut0 prompted)", "vars.Take",
          "vars.SetQuantities", "prm.PrintRecord(q1 lc1 pc1 cut0 prompted)", "prm.EndJob"}},
        {"aborted: job ended", 0, 1, 0, TRUE, {}, TRUE, FALSE,
         {"vars.Take", "vars.SetQuantities", "prm.PrintRecord(q1 lc1 pc1 cut0)", "prm.EndJob"}},
        {"unknown mode: nothing", 7, 1, 0, TRUE, {}, FALSE, FALSE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintRig rig;
        // The grid holds the stored value, not the mode, so a case that wants mode 2 has to store
        // 3.
        rig.doc->GetFillerGrid()->PromptMode = c.promptMode;
        rig.vars.prompted = c.prompted;
        rig.vars.valid = c.valid;
        rig.prm.printAnswers = c.printAnswers;
        rig.prm.aborted = c.aborted;
        TestJob job(c.quantity);
        EXPECT_EQ(rig.doc->PrintStep(&job), c.result);
        EXPECT_EQ(rig.log, c.expected);
    }
}

// The mode is checked ahead of everything that has an effect. Not even the output file is set,
// although a name is passed, and the refusal is the same with and without a merge.
TEST(PrintRequests, UnknownPromptModeIsRefusedBeforeTheJobStarts)
{
    for (const int promptMode : {4, 7, -1}) {
        SCOPED_TRACE(promptMode);
        for (const BOOL merge : {FALSE, TRUE}) {
            PrintRig rig;
            // Two rows are supplied so that the merge request can't be refused merely for having
            // an empty source.
            rig.db.rows.assign(2, FakeMergeDatabase::Row{});
            rig.doc->GetFillerGrid()->PromptMode = promptMode;
            TestJob job;
            EXPECT_FALSE(rig.doc->PrintLabel(&job, merge, TRUE, CString(u"out.prn")));
            EXPECT_TRUE(rig.log.empty()) << "no job started, nothing to end";
            EXPECT_EQ(rig.prm.GetRunFlag(), 1);
        }
    }
}

TEST(PrintRequests, OneLabelAtATimeTakesEachRecordsOwnQuantity)
{
    // Mode 2 over three records with a request for 5: each record prints its own quantity, its
    // reserved quantity field when it has one, else the 5 asked for.
    PrintRig rig;
    rig.doc->GetFillerGrid()->PromptMode = 3;
    // No row has a quantity field, so 3 records at 5 labels each give 15 single-label prints.
    rig.db.rows = {{}, {}, {}};
    TestJob job(5);
    EXPECT_TRUE(rig.doc->PrintLabel(&job, TRUE, TRUE, CString()));
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "prm.PrintRecord(q1 lc1 pc1 cut0 prompted)"), 15);

    PrintRig fields;
    fields.doc->GetFillerGrid()->PromptMode = 3;
    // The rows ask for 2, 3 and 1 labels, 6 prints in all. The requested 5 is not used, and the
    // plain and "@" spellings both count as the record's own quantity.
    fields.db.rows = {{{"SERIALQTY", "2"}}, {{"SERIALQTY", "3"}}, {{"@SERIALQTY", "1"}}};
    TestJob request(5);
    EXPECT_TRUE(fields.doc->PrintLabel(&request, TRUE, TRUE, CString()));
    EXPECT_EQ(std::count(fields.log.begin(), fields.log.end(), "prm.PrintRecord(q1 lc1 pc1 cut0 prompted)"), 6);
}

TEST(PrintRequests, PromptModeMapping)
{
    // Stored 0 and 1 both give mode 0, while 2 and 3 shift down by one. Other values pass through
    // unchanged, so 4 and -1 stay outside modes 0 to 2 and are refused when printing. The mapping
    // must be applied only once: a stored 3 gives 2, and mapping that again would give 1.
    const std::pair<int, int> table[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 4}, {-1, -1}};
    for (auto [stored, mode] : table)
        EXPECT_EQ(CLabelDoc::PrintModeFromPromptMode(stored), mode) << stored;
}

// The second PrintLabel joins the run opened by the first, so the log holds one StartJob for two
// records. The run ends only at the form feed, and a second form feed returns FALSE without
// logging another EndJob.
TEST(PrintRequests, PrintRunStaysOpenAcrossPrintLabelUntilFormFeed)
{
    PrintRig rig;
    TestJob job;
    EXPECT_TRUE(rig.doc->PrintLabel(&job, FALSE, TRUE, CString()));
    EXPECT_TRUE(rig.doc->PrintLabel(&job, FALSE, TRUE, CString()));
    EXPECT_TRUE(rig.doc->FormFeed());
    EXPECT_FALSE(rig.doc->FormFeed()) << "no open run";
    const Calls expected = {"prm.StartJob(0,1,0)", "vars.Take", "vars.SetQuantities", "prm.PrintRecord(q1 lc1 pc1 cut0)",
                            "vars.Refresh", "vars.Take", "vars.SetQuantities", "prm.PrintRecord(q1 lc1 pc1 cut0)",
                            "vars.Refresh", "prm.EndJob"};
    EXPECT_EQ(rig.log, expected);
    EXPECT_EQ(rig.prm.GetRunFlag(), 1);

    // The flag word's high byte goes to the job start.
    PrintRig other;
    TestJob flagged;
    // Only the high byte is passed on: 0x1201 loses its low byte and becomes 0x1200, logged as
    // 4608.
    flagged.SetUpdateFlags(0x1201);
    EXPECT_TRUE(other.doc->PrintLabel(&flagged, FALSE, FALSE, CString()));
    EXPECT_EQ(other.log.front(), "prm.StartJob(0,0,4608)");
}

TEST(PrintRequests, FailedRequestInAnOpenRunEndsTheRun)
{
    // A run left open by one request, then a request that fails: the job ends once, a form
    // feed has nothing more to end, and the next request starts a new job.
    struct Case {
        const char* name;
        // Applied after a first request has printed and left its run open, so the failure happens
        // inside that run.
        std::function<void(PrintRig&)> breakIt;
        BOOL merge;
        bool throws;
        // Log of the failing request alone. It has no StartJob because the run is already open,
        // even when the request is a merge.
        Calls failing;
    };
    const Calls record = {"vars.Take", "vars.SetQuantities", "prm.PrintRecord(q1 lc1 pc1 cut0)"};
    // Takes the list by value, so extending it leaves the shared record sequence unchanged for the
    // other cases.
    auto then = [](Calls calls, std::initializer_list<std::string> more) {
        calls.insert(calls.end(), more);
        return calls;
    };
    const Case cases[] = {
        {"record fails", [](PrintRig& r) { r.prm.printAnswers = {FALSE}; }, FALSE, false, then(record, {"prm.EndJob"})},
        {"aborted", [](PrintRig& r) { r.prm.aborted = TRUE; }, FALSE, false, then(record, {"prm.EndJob"})},
        {"invalid form", [](PrintRig& r) { r.vars.prompted = 1; r.vars.valid = FALSE; }, FALSE, false,
         {"vars.Take", "vars.SetQuantities", "prm.EndJob"}},
        {"empty merge source", [](PrintRig& r) { r.db.rows.clear(); }, TRUE, false, {"db.MoveFirst", "prm.EndJob"}},
        {"step throws", [](PrintRig& r) { r.prm.throwOnPrint = true; }, FALSE, true, then(record, {"prm.EndJob"})},
        {"step throws in a merge", [](PrintRig& r) { r.prm.throwOnPrint = true; }, TRUE, true,
         then({"db.MoveFirst"}, {"vars.Take", "vars.SetQuantities", "prm.PrintRecord(q1 lc1 pc1 cut0)", "prm.EndJob"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintRig rig;
        // One row lets the throwing merge case get as far as a print; the empty source case clears
        // it again.
        rig.db.rows.assign(1, FakeMergeDatabase::Row{});
        TestJob job;
        ASSERT_TRUE(rig.doc->PrintLabel(&job, FALSE, TRUE, CString()));
        // The rest of the case means something only if a run really is open, hence ASSERT rather
        // than EXPECT.
        ASSERT_EQ(rig.prm.GetRunFlag(), 0);

        c.breakIt(rig);
        // Drops the entries of the first, successful request so that the comparison covers only
        // the failing one.
        rig.log.clear();
        if (c.throws) {
            EXPECT_THROW(rig.doc->PrintLabel(&job, c.merge, TRUE, CString()), std::runtime_error);
        } else
            EXPECT_FALSE(rig.doc->PrintLabel(&job, c.merge, TRUE, CString()));
        EXPECT_EQ(rig.log, c.failing);
        EXPECT_EQ(rig.prm.GetRunFlag(), 1);
        EXPECT_TRUE(rig.MergeEnabled());

        // Undoes what breakIt changed, so that the next request can succeed. The prompted count
        // may stay at 1, since a valid form passes the check, and the cleared rows don't matter
        // because that request is not a merge.
        rig.prm.printAnswers.clear();
        rig.prm.aborted = FALSE;
        rig.prm.throwOnPrint = false;
        rig.vars.valid = TRUE;
        rig.log.clear();
        EXPECT_FALSE(rig.doc->FormFeed());
        EXPECT_TRUE(rig.log.empty()) << "the ended job is not ended again";
        EXPECT_TRUE(rig.doc->PrintLabel(&job, FALSE, TRUE, CString()));
        // The leading StartJob shows that the failed run was really closed; a run still open would
        // have been joined without one.
        EXPECT_EQ(rig.log, then({"prm.StartJob(0,1,0)"}, {"vars.Take", "vars.SetQuantities",
                                                            "prm.PrintRecord(q1 lc1 pc1 cut0)", "vars.Refresh"}));
    }
}

// PrintLabel and PrintDocument refuse for the same reasons. A null job is refused silently, a
// missing or unusable printer reports error 1300, and a refused start logs no EndJob because no
// job was opened.
TEST(PrintRequests, PrintLabelRefusals)
{
    struct Case {
        const char* name;
        bool job;
        bool printer;
        BOOL cannotPrint;
        BOOL startAnswer;
        Calls expected;
    };
    const Case cases[] = {
        {"no job", false, true, FALSE, TRUE, {}},
        {"no printer", true, false, FALSE, TRUE, {"error(1300)"}},
        {"printer cannot print", true, true, TRUE, TRUE, {"error(1300)"}},
        {"start refused", true, true, FALSE, FALSE, {"prm.StartJob(0,1,0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintRig rig;
        if (!c.printer)
            rig.services.printer = nullptr;
        rig.printer.cannotPrint = c.cannotPrint;
        rig.prm.startAnswer = c.startAnswer;
        TestJob job;
        EXPECT_FALSE(rig.doc->PrintLabel(c.job ? &job : nullptr, FALSE, TRUE, CString()));
        EXPECT_FALSE(rig.doc->PrintDocument(c.job ? &job : nullptr, FALSE, TRUE, CString()));
        Calls twice = c.expected;
        // Copies from c.expected rather than from twice itself, because inserting a vector's own
        // range into it is not allowed.
        twice.insert(twice.end(), c.expected.begin(), c.expected.end());
        // Only the refused start gets as far as the sink. The flag is set before the start attempt
        // and cleared again although the start failed.
        if (c.job && c.printer && !c.cannotPrint) // PrintDocument marks the RFID sink around its print
            twice = {c.expected[0], "rf.printing(1)", c.expected[0], "rf.printing(0)"};
        EXPECT_EQ(rig.log, twice);
        EXPECT_EQ(rig.prm.GetRunFlag(), 1);
    }
}

// Unlike PrintLabel, PrintDocument ends its own run, so no form feed is needed. The sink's flag is
// raised before the job starts and cleared as the last step, after any restoring of variables or
// batch copies.
TEST(PrintRequests, PrintDocument)
{
    struct Case {
        const char* name;
        LONG batchCopies;
        DWORD updateFlags;
        // The printer's answer to the escape logged with -1. The copy count is sent only when the
        // answer is not 0; otherwise the count is dropped and the print still succeeds.
        long knowsBatchCopies;
        Calls tail; // after the record's print
    };
    const Calls head = {"rf.printing(1)", "prm.StartJob(0,1,0)", "vars.Take", "vars.SetQuantities",
                        "prm.PrintRecord(q1 lc1 pc1 cut0)", "vars.Refresh"};
    const Case cases[] = {
        {"plain", 0, 1, 1, {"prm.EndJob", "rf.printing(0)"}},
        {"variables restored when the job does not update them", 0, 0, 1,
         {"prm.EndJob", "vars.RestoreSavedValues", "rf.printing(0)"}},
        {"batch copies after the run, with the job's document name", 3, 1, 1,
         {"prm.EndJob", "printer.ResetDC", "printer.Escape(8235,-1)", "printer.Escape(8235,3,Label1)", "rf.printing(0)"}},
        {"printer without the batch command", 3, 1, 0,
         {"prm.EndJob", "printer.ResetDC", "printer.Escape(8235,-1)", "rf.printing(0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintRig rig;
        rig.printer.knowsBatchCopies = c.knowsBatchCopies;
        TestJob job;
        job.SetBatchCopies(c.batchCopies);
        // With flags 0 the variables go back to their saved values once the job has ended; with
        // flags 1 they keep what the print left in them.
        job.SetUpdateFlags(c.updateFlags);
        EXPECT_TRUE(rig.doc->PrintDocument(&job, FALSE, TRUE, CString()));
        Calls expected = head;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(rig.log, expected);
        EXPECT_EQ(rig.prm.GetRunFlag(), 1);
    }

    // A failed print ends nothing more and clears the sink's flag.
    PrintRig rig;
    // The failing print step has already ended the job, so PrintDocument must not end it a second
    // time: the log holds exactly one EndJob.
    rig.prm.printAnswers = {FALSE};
    TestJob job;
    EXPECT_FALSE(rig.doc->PrintDocument(&job, FALSE, TRUE, CString()));
    EXPECT_EQ(rig.log, (Calls{"rf.printing(1)", "prm.StartJob(0,1,0)", "vars.Take", "vars.SetQuantities",
                              "prm.PrintRecord(q1 lc1 pc1 cut0)", "prm.EndJob", "rf.printing(0)"}));
}

// The folder is handed to the manager before the file is generated. A bare name such as "pof"
// becomes /opt/marlo/pof, while "C:\out" goes through unchanged. An empty folder leaves out the
// ClientPocFile call, and an empty file name reaches the manager as NULL rather than as an empty
// string.
TEST(PrintRequests, GeneratePOF)
{
    struct Case {
        const char* name;
        BOOL krv;
        const char16_t* file;
        const char16_t* folder;
        BOOL result;
        Calls expected;
    };
    const Case cases[] = {
        // The client's description file goes to the manager for that file only; the station's
        // setting is never written.
        {"bare folder name goes under the application folder", TRUE, u"a.pof", u"pof", TRUE,
         {"prm.ClientPocFile(/opt/marlo/pof)", "prm.GeneratePOF(a.pof)"}},
        {"a path is passed as given", TRUE, u"a.pof", u"C:\\out", TRUE,
         {"prm.ClientPocFile(C:\\out)", "prm.GeneratePOF(a.pof)"}},
        {"empty folder names none, empty file passes none", TRUE, u"", u"", TRUE, {"prm.GeneratePOF(NULL)"}},
        {"not a Krv printer", FALSE, u"a.pof", u"pof", FALSE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintRig rig;
        // When this is FALSE the request is refused before the manager is called, which is why
        // that case expects an empty log.
        rig.printer.krv = c.krv;
        EXPECT_EQ(rig.doc->GeneratePOF(CString(c.file), CString(c.folder)), c.result);
        EXPECT_EQ(rig.log, c.expected);
    }
}

} // namespace
