// The document's notifications reach a client's sink through a Document object with a real
// connection point; by-reference answers come back to the document. Also the variable
// exchange and the view members that the engine answers without a view.
#include "PrintFakes.h"

#include "platform/automation/CConnectionPoint.h"
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/DispatchMap.h"
#include "platform/automation/Guid.h"

#include <gtest/gtest.h>

using namespace printfakes;
using Calls = std::vector<std::string>;

namespace {

const IID IID_IDocumentEvents = marlo::MakeGuid("{3B0F6A52-8C1D-4E27-9F40-5A6C7D8E9F01}");

// Stands for the Document object: fires to its connected sinks while events are enabled.
class CFakeDocumentObject : public CCmdTarget, public ILabelDocEvents {
public:
    CFakeDocumentObject()
    {
        EnableAutomation();
        m_pEvents = AddConnectionPoint(IID_IDocumentEvents);
    }
    // Passes the arguments on as they are, so what a sink writes through a by-reference argument
    // reaches the document's own variable. While events are disabled the call returns without
    // touching them, and the preset stays.
    void FireDocumentEvent(DISPID event, const char* params, const marlo::DispArg* args, size_t count) override
    {
        if (g_pAppData && g_pAppData->m_bEventsEnabled)
            m_pEvents->FireEventV(event, params, args, count);
    }
    CConnectionPoint* m_pEvents;
};

// A client's sink: logs every event with its arguments and answers the by-reference ones.
class CDocumentSink : public CCmdTarget {
    // The log is what the tests compare: each entry is the event's dispatch number followed by its
    // arguments. By-reference arguments are logged with the value they arrive with, before the
    // sink answers, so the log also shows the document's preset.
    DECLARE_DISPATCH_MAP()
public:
    explicit CDocumentSink(Calls* log) : m_log(log) { EnableAutomation(); }
    void Modified() { m_log->push_back("1()"); }
    void PrintStart(LPCTSTR title) { m_log->push_back("2(" + Utf8(title) + ")"); }
    // Always answers, with 0 unless a test sets m_cancelAnswer, and so overwrites whatever the
    // caller passed in.
    void LabelPrinted(short percent, short* cancel)
    {
        m_log->push_back("3(" + std::to_string(percent) + "," + std::to_string(*cancel) + ")");
        *cancel = m_cancelAnswer;
    }
    void PrintState(short state) { m_log->push_back("4(" + std::to_string(state) + ")"); }
    void DriverEvent(short kind, short* answer)
    {
        m_log->push_back("5(" + std::to_string(kind) + "," + std::to_string(*answer) + ")");
        // Without an answer set, the argument is left alone and the caller gets its own preset
        // back.
        if (m_driverAnswer)
            *answer = *m_driverAnswer;
    }
    void Closed() { m_log->push_back("6()"); }
    void PrinterEvent(LPCTSTR name, LPCTSTR output, LPCTSTR dataType, long type)
    {
        m_log->push_back("8(" + Utf8(name) + "," + Utf8(output) + "," + Utf8(dataType) + "," + std::to_string(type) + ")");
    }

    // Not owned. It points to the fixture's event list, which has to outlive the sink.
    Calls* m_log;
    short m_cancelAnswer = 0;
    std::optional<short> m_driverAnswer;

protected:
    // Answers a request for the event interface with the plain dispatch interface, so the
    // connection point can accept this sink although it has no separate class for the events.
    // FALSE means that no reference is added here.
    LPUNKNOWN GetInterfaceHook(REFIID iid) override
    {
        return iid == IID_IDocumentEvents ? GetIDispatch(FALSE) : nullptr;
    }
};

// Events arrive by number, so each number here must equal the one the document fires; the names
// play no part in these calls. VTS_PI2 marks the short that the sink may change. Number 7 has no
// entry.
BEGIN_DISPATCH_MAP(CDocumentSink, CCmdTarget)
    DISP_FUNCTION_ID(CDocumentSink, "Modified", 1, Modified, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(CDocumentSink, "PrintStart", 2, PrintStart, VT_EMPTY, VTS_BSTR)
    DISP_FUNCTION_ID(CDocumentSink, "LabelPrinted", 3, LabelPrinted, VT_EMPTY, VTS_I2 VTS_PI2)
    DISP_FUNCTION_ID(CDocumentSink, "PrintState", 4, PrintState, VT_EMPTY, VTS_I2)
    DISP_FUNCTION_ID(CDocumentSink, "DriverEvent", 5, DriverEvent, VT_EMPTY, VTS_I2 VTS_PI2)
    DISP_FUNCTION_ID(CDocumentSink, "Closed", 6, Closed, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(CDocumentSink, "PrinterEvent", 8, PrinterEvent, VT_EMPTY, VTS_BSTR VTS_BSTR VTS_BSTR VTS_I4)
END_DISPATCH_MAP()

class DocNotifications : public ::testing::Test {
protected:
    // Builds the whole path an event takes: document, fake Document object, connection point,
    // sink. The ASSERT lines stop a test at the first broken link, since the later steps use the
    // pointers gained before.
    void SetUp() override
    {
        rig.appData.m_bEventsEnabled = TRUE;
        rig.doc->SetTitle(u"Label1");
        m_source = new CFakeDocumentObject;
        // From here on the document finds an object to fire at; the tests set this to null to show
        // what happens without one.
        rig.services.documentObject = m_source;
        IConnectionPointContainer* cpc = nullptr;
        ASSERT_EQ(m_source->GetIDispatch(FALSE)->QueryInterface(IID_IConnectionPointContainer,
                                                                reinterpret_cast<void**>(&cpc)), S_OK);
        ASSERT_EQ(cpc->FindConnectionPoint(IID_IDocumentEvents, &m_point), S_OK);
        // The container was needed only to find the point. The point's own reference is kept until
        // TearDown.
        cpc->Release();
        sink = new CDocumentSink(&events);
        DWORD cookie = 0;
        ASSERT_EQ(m_point->Advise(sink->GetIDispatch(FALSE), &cookie), S_OK);
        sink->ExternalRelease(); // the connection holds it now
    }
    // The document loses its pointer first, so nothing can be fired at the object once it is
    // released.
    void TearDown() override
    {
        rig.services.documentObject = nullptr;
        m_point->Release();
        m_source->ExternalRelease();
    }

    PrintRig rig;
    Calls events;
    // Holds no reference after SetUp: the pointer is good only as long as the connection keeps the
    // sink alive.
    CDocumentSink* sink = nullptr;
    CFakeDocumentObject* m_source = nullptr;
    IConnectionPoint* m_point = nullptr;
};

TEST_F(DocNotifications, EventsCarryTheirNumbersAndArguments)
{
    DOCINFO info;
    info.lpszDocName = u"Job 7";
    info.lpszOutput = u"/tmp/out.prn";
    info.lpszDatatype = u"RAW";
    info.fwType = 3;
    short cancel = 0;
    // The rows share one rig and one DOCINFO and run in order, so what a row changes stays
    // changed: aborted remains TRUE after the fifth row. For driver events, a second argument of 2
    // presets the answer to -1, while 0 and 1 preset 0. The kinds 3 and 7 pass through, but 9 and
    // 1 are sent as 0. A null DOCINFO sends nothing, and a null output name is sent as empty text.
    const struct {
        std::function<void()> action;
        Calls expected;
    } cases[] = {
        {[&] { rig.doc->FireModified(); }, {"1()"}},
        {[&] { rig.doc->FirePrintStart(); }, {"2(Label1)"}},
        {[&] { rig.doc->FireLabelPrinted(40, &cancel); }, {"3(40,0)"}},
        {[&] { rig.doc->FirePrintState(); }, {"4(1)"}},
        {[&] { rig.prm.aborted = TRUE; rig.doc->FirePrintState(); }, {"4(2)"}},
        {[&] { rig.doc->FireDriverEvent(3, 0); }, {"5(3,0)"}},
        {[&] { rig.doc->FireDriverEvent(7, 2); }, {"5(7,-1)"}},
        {[&] { rig.doc->FireDriverEvent(9, 2); }, {"5(0,-1)"}},
        {[&] { rig.doc->FireDriverEvent(1, 1); }, {"5(0,0)"}},
        {[&] { rig.doc->FireClosed(); }, {"6()"}},
        {[&] { rig.doc->FirePrinterEvent(&info); }, {"8(Job 7,/tmp/out.prn,RAW,3)"}},
        {[&] { rig.doc->FirePrinterEvent(nullptr); }, {}},
        {[&] { info.lpszOutput = nullptr; rig.doc->FirePrinterEvent(&info); }, {"8(Job 7,,RAW,3)"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Cleared for each row, so that an event fired too often or by the wrong call shows in its
        // own row.
        events.clear();
        cases[i].action();
        EXPECT_EQ(events, cases[i].expected);
    }
}

TEST_F(DocNotifications, SinkAnswersComeBackToTheCaller)
{
    // FireDriverEvent returns what the sink wrote: 6 here, where the preset would have been -1.
    sink->m_driverAnswer = 6;
    EXPECT_EQ(rig.doc->FireDriverEvent(4, 2), 6);
    sink->m_driverAnswer.reset();
    EXPECT_EQ(rig.doc->FireDriverEvent(4, 2), -1) << "an unanswered question keeps its preset";

    // The cancel answer comes back through the caller's own variable and not as a return value.
    sink->m_cancelAnswer = 1;
    short cancel = 0;
    rig.doc->FireLabelPrinted(50, &cancel);
    EXPECT_EQ(cancel, 1);

    // With events off, or without a Document object, nothing is sent and the preset comes back.
    rig.appData.m_bEventsEnabled = FALSE;
    // The sink still has an answer of 6 ready, so getting -1 back proves that it was not asked.
    events.clear();
    sink->m_driverAnswer = 6;
    EXPECT_EQ(rig.doc->FireDriverEvent(9, 2), -1);
    rig.appData.m_bEventsEnabled = TRUE;
    // Events are on again here, so the missing Document object alone is the reason for the
    // silence.
    rig.services.documentObject = nullptr;
    EXPECT_EQ(rig.doc->FireDriverEvent(9, 2), -1);
    // With 0 as second argument the preset is 0, so the value that comes back depends on the
    // question even when nobody is asked.
    EXPECT_EQ(rig.doc->FireDriverEvent(9, 0), 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(DocNotifications, ModifiedFlagFollowsTheSaveRights)
{
    // The rights in locked are withheld from the user. With 53 or 54 locked a change neither sets
    // the flag nor fires, unless the variables are saved with the document; locking 12 has no
    // effect. Setting the flag fires each time, even if it is already set, while clearing it fires
    // nothing: TRUE, TRUE gives two events and TRUE, FALSE gives one.
    struct Case {
        std::set<long> locked;
        BOOL saveVariables;
        std::vector<BOOL> changes;
        BOOL modified;
        Calls expected;
    };
    const Case cases[] = {
        {{}, FALSE, {TRUE, TRUE}, TRUE, {"1()", "1()"}},
        {{}, FALSE, {TRUE, FALSE}, FALSE, {"1()"}},
        {{54}, FALSE, {TRUE}, FALSE, {}},
        {{53}, FALSE, {TRUE}, FALSE, {}},
        {{12}, FALSE, {TRUE}, TRUE, {"1()"}},
        // With the variables saved with the document, such a user's changes are kept.
        {{54}, TRUE, {TRUE}, TRUE, {"1()"}},
        {{53, 54}, TRUE, {TRUE, FALSE}, FALSE, {"1()"}},
    };
    // The document is not reset between cases and its flag carries over. The two cases that expect
    // a blocked change each follow one that ended with FALSE, so keep that order when adding rows.
    for (const Case& c : cases) {
        events.clear();
        rig.env.lockedRights = c.locked;
        rig.env.saveVariables = c.saveVariables;
        for (BOOL change : c.changes)
            rig.doc->UpdateModifiedFlag(change);
        EXPECT_EQ(rig.doc->IsModified(), c.modified);
        EXPECT_EQ(events, c.expected);
    }
}

TEST(DocVariableExchange, ReadVariablesByKind)
{
    PrintRig rig;
    rig.vars.Add("COUNT", 1, FALSE, "7");
    rig.vars.Add("LOOK", 2, FALSE, "l");
    rig.vars.Add("DAY", 3, FALSE, "2026-12-16");
    rig.vars.Add("SUM", 4, FALSE, "14");
    rig.vars.Add("FREE", 0, FALSE, "f");
    rig.vars.Add("ASKED", 0, TRUE, "a");
    rig.vars.Add("FIELD", 0, FALSE, "x");
    rig.vars.variables[CString(u"EMPTY")] = nullptr; // a slot without a variable
    // COUNT is listed as a database field as well, but it is of type 1. The row for kind 7 expects
    // FIELD alone, so the list counts only for variables of type 0.
    rig.vars.databaseFields = {"FIELD", "COUNT"};
    using Map = std::map<std::string, std::string>;
    const std::pair<short, Map> table[] = {
        // The counter and every kind built on it (formula, form, free and database, lookup).
        {1, {{"COUNT", "7"}, {"LOOK", "l"}, {"SUM", "14"}, {"FREE", "f"}, {"ASKED", "a"}, {"FIELD", "x"}}},
        {2, {{"LOOK", "l"}}},
        {3, {{"DAY", "2026-12-16"}}},
        {4, {{"SUM", "14"}}},
        {5, {{"FIELD", "x"}, {"FREE", "f"}}},
        {6, {{"ASKED", "a"}}},
        {7, {{"FIELD", "x"}}},
        {9, {}},
        {0, {}},
    };
    // The request kind is not simply the variable's type. Type 0 is split: ASKED, added with TRUE,
    // comes under kind 6, while FREE and FIELD come under 5. Kind 1 gathers everything except DAY,
    // and unknown kinds give an empty map. The slot without a variable must not turn up in any of
    // them.
    for (const auto& [kind, expected] : table) {
        Map got;
        for (const auto& [name, value] : rig.doc->ReadVariables(kind))
            got[Utf8(name)] = Utf8(value);
        EXPECT_EQ(got, expected) << "kind " << kind;
    }
    // Without a variable service the answer is an empty map, even for the kind that returned the
    // most before.
    rig.services.variables = nullptr;
    EXPECT_TRUE(rig.doc->ReadVariables(1).empty());
}

TEST(DocVariableExchange, WriteVariablesSetsAndComputesEachKnownName)
{
    PrintRig rig;
    rig.vars.Add("NAME", 0);
    rig.vars.Add("PRICE", 0);
    rig.vars.variables[CString(u"EMPTY")] = nullptr;
    // The key " name " has to find NAME, so blanks around a name and its case are ignored. MISSING
    // has no slot and EMPTY has a slot without a variable; both are passed over, which leaves a
    // count of 2.
    std::map<CString, CString> values = {
        {CString(u" name "), CString(u"Apple")}, {CString(u"PRICE"), CString(u"2.50")},
        {CString(u"MISSING"), CString(u"?")}, {CString(u"EMPTY"), CString(u"?")}};
    EXPECT_EQ(rig.doc->WriteVariables(values), 2);
    EXPECT_EQ(Utf8(rig.vars.variables[CString(u"NAME")]->value), "Apple");
    EXPECT_EQ(Utf8(rig.vars.variables[CString(u"PRICE")]->value), "2.50");
    // One Compute for each value written, and none for the two names that were passed over.
    EXPECT_EQ(rig.log, (Calls{"var.Compute(NAME,1)", "var.Compute(PRICE,1)"}));

    rig.vars.formNames = u"NAME;PRICE";
    EXPECT_EQ(rig.doc->VariablesForEAN(), CString(u"NAME;PRICE"));
}

TEST(DocViewMembers, AnsweredWithoutAView)
{
    PrintRig rig;
    // The four display values map to 1 to 4 in order; any other value, such as 0x1234, counts as
    // mode 1.
    const std::pair<WORD, short> modes[] = {{0x801A, 1}, {0x801B, 2}, {0x801C, 3}, {0x801D, 4}, {0x1234, 1}};
    for (auto [display, mode] : modes) {
        rig.vars.displayMode = display;
        EXPECT_EQ(rig.doc->GetViewMode(), mode) << display;
    }
    rig.doc->SetViewMode(3);
    // The display mode is set to the value for 1, so a stored 3 from SetViewMode would show up in
    // the next check.
    rig.vars.displayMode = 0x801A;
    EXPECT_EQ(rig.doc->GetViewMode(), 1) << "setting the view mode changes nothing";

    // The orientation is checked in both directions: the number set gives the rotation, and
    // reading it back gives the same number.
    const std::pair<short, LONG> orientations[] = {{2, 1800}, {1, 2700}, {3, 900}, {0, 0}};
    for (auto [orientation, rotation] : orientations) {
        rig.doc->SetViewOrientation(orientation);
        EXPECT_EQ(rig.doc->GetScreenRotation(), rotation);
        EXPECT_EQ(rig.doc->GetViewOrientation(), orientation);
    }
    // The loop ended with rotation 0. Setting 2 first gives 1800, so the check can tell
    // "unchanged" from "set back to 0".
    rig.doc->SetViewOrientation(2);
    rig.doc->SetViewOrientation(4);
    EXPECT_EQ(rig.doc->GetScreenRotation(), 1800) << "an unknown orientation changes nothing";

    rig.doc->SetTriggerForm(3);
    EXPECT_EQ(rig.doc->GetTriggerForm(), 3);
    // The trigger form is visible in the filler grid too; both must show the same number.
    EXPECT_EQ(rig.doc->GetFillerGrid()->PromptMode, 3);
    EXPECT_EQ(rig.doc->GetWindowState(), 1);
    EXPECT_TRUE(rig.doc->CopyImageToFile(u"a.png", u"png", 24, 0, 100).IsEmpty());

    // The expected answers are the settings before each call: TRUE at the start, then the FALSE
    // that was just set.
    EXPECT_TRUE(rig.doc->SetRemember(FALSE));
    EXPECT_FALSE(rig.doc->SetRemember(TRUE));
}

} // namespace
