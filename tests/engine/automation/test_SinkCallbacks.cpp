// Sinks that call back into the engine from inside an event: every member that fires events is
// driven with a sink that, at the first event of each number (1 to 8), opens another label,
// closes the document, removes, renames, inserts, adds or loads. While the event is out the
// engine refuses each of these (they could free what the firing member goes on using) and
// serves what reads; the firing member ends, and the engine answers afterwards. The sanitizer
// build runs this table: nothing may reach freed memory.
#include "engine/automation/AppFixture.h"

#include "automation/ILabelDoc.h"
#include "platform/automation/CConnectionPoint.h"

#include <functional>
#include <map>
#include <set>

using namespace apptest;

namespace {

// Connects a sink to a document's events and records what the engine answers when the sink calls
// back into it. The engine invokes the sink through its dispatch map, each handler passes its
// event number to On, and On runs the hook the test installed and keeps the HRESULT under that
// number. The tests look at those answers once the firing call has returned. Handles carries the
// interface pointers that the test, the hook and the sink's own reads share; the test owns the
// references, so it clears the hook before it releases them.
struct Handles {
    IDispatch* application = nullptr;
    IDispatch* document = nullptr;
    IDispatch* objects = nullptr;
    IDispatch* variables = nullptr;
};

// A sink of every document event: at the first event of each number it runs the hook once
// and reads a few values.
class CCallbackSink : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    // GetIDispatch works only on a CCmdTarget that has enabled automation, and both the interface
    // hook and the advise helper call it.
    CCallbackSink() { EnableAutomation(); }
    void Modified() { On(1); }
    void Started(LPCTSTR) { On(2); }
    // The short the engine passes by pointer is left unwritten, here and in Driver, so the engine
    // finds its own value there afterwards.
    void Progress(short, short*) { On(3); }
    void Ended(short) { On(4); }
    void Driver(short, short*) { On(5); }
    void Closed() { On(6); }
    void DocInfo(LPCTSTR, LPCTSTR, LPCTSTR, long) { On(8); }

    // An empty hook switches the sink off: On then returns before it records or reads anything.
    std::function<HRESULT()> hook;
    // Borrowed from the test and must outlive the events. Null is allowed and leaves out the reads
    // that follow the hook.
    Handles* handles = nullptr;
    std::map<DISPID, HRESULT> answers;   // the hook's answer at each event number
    int failedReads = 0;

protected:
    // Advise asks the sink for the interface of the connection point, which is an event interface
    // known only by its IID. The hook answers it with the sink's dispatch interface; FALSE means
    // no reference is added here.
    LPUNKNOWN GetInterfaceHook(REFIID iid) override { return iid == IID_DocumentEvents ? GetIDispatch(FALSE) : nullptr; }

private:
    void On(DISPID event)
    {
        // The entry in answers doubles as the "already ran" mark. It is written before the hook is
        // called, so if the hook's own call makes the engine fire the same number again, the inner
        // event returns here instead of recursing.
        if (!hook || answers.count(event))
            return;
        answers[event] = E_FAIL;   // until the hook answers
        answers[event] = hook();
        // Reading is served while the event is out.
        if (handles && handles->objects) {
            // These reads come after the hook's refused change but before the handler returns, so
            // they also show that a refusal leaves the document readable. They add up over the
            // event numbers in failedReads.
            if (Get(handles->objects, u"Count").hr != S_OK)
                ++failedReads;
            if (Get(handles->document, u"FullName").hr != S_OK)
                ++failedReads;
        }
    }
};

// Each id equals the number its handler hands to On, and the VTS list must match the handler's
// parameters one for one, because the arguments are unpacked by that list.
BEGIN_DISPATCH_MAP(CCallbackSink, CCmdTarget)
    DISP_FUNCTION_ID(CCallbackSink, "DocModified", 1, Modified, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(CCallbackSink, "PrintStarted", 2, Started, VT_EMPTY, VTS_BSTR)
    DISP_FUNCTION_ID(CCallbackSink, "PrintProgress", 3, Progress, VT_EMPTY, VTS_I2 VTS_PI2)
    DISP_FUNCTION_ID(CCallbackSink, "PrintEnded", 4, Ended, VT_EMPTY, VTS_I2)
    DISP_FUNCTION_ID(CCallbackSink, "DriverEvent", 5, Driver, VT_EMPTY, VTS_I2 VTS_PI2)
    DISP_FUNCTION_ID(CCallbackSink, "DocClosed", 6, Closed, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(CCallbackSink, "StartDocInfo", 8, DocInfo, VT_EMPTY, VTS_BSTR VTS_BSTR VTS_BSTR VTS_I4)
END_DISPATCH_MAP()

void AdviseInSinkCallbacks(IDispatch* document, CCallbackSink* sink)
{
    // The ASSERT macros return from this helper only; the calling test goes on after a failure.
    // The container and the point are needed just for the connection and are released at once,
    // while the sink stays connected.
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(document->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(IID_DocumentEvents, &point), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink->GetIDispatch(FALSE), &cookie), S_OK);
    point->Release();
    container->Release();
}

// For calls that may answer with an object: TakeDispatch passes the reference to the caller, so it
// is released here and only the HRESULT is left to judge.
HRESULT Released(Result r)
{
    if (IDispatch* d = r.TakeDispatch())
        d->Release();
    return r.hr;
}

} // namespace

TEST_F(AppTest, ASinkCallingBackFromAnyEventOfAnyMemberIsRefusedAndTheEngineGoesOn)
{
    const QString label = MakeLabel("callbacks.lab");
    const QString other = MakeLabel("callbacks-other.lab");
    const QString pdf = dir.filePath("callbacks.pdf");

    struct Member {
        const char* what;
        std::function<void(Handles&)> run;
    };
    // What fires the events. The results of these calls are dropped, since the test judges by the
    // sink's answers. Some entries capture the label and PDF paths by reference, so the table must
    // not outlive this scope.
    const std::vector<Member> members = {
        {"DocObjects.Add", [](Handles& h) { Released(Call(h.objects, u"Add", {I2(1), Str("T9")})); }},
        {"rename a text",
         [](Handles& h) {
             IDispatch* text = Call(h.objects, u"Item", {I4(1)}).TakeDispatch();
             ASSERT_NE(text, nullptr);
             Put(text, u"Name", Str("Renamed"));
             text->Release();
         }},
        {"a text's value",
         [](Handles& h) {
             IDispatch* text = Call(h.objects, u"Item", {I4(1)}).TakeDispatch();
             ASSERT_NE(text, nullptr);
             Put(text, u"Value", Str("changed"));
             text->Release();
         }},
        {"DocObjects.Remove", [](Handles& h) { Call(h.objects, u"Remove", {I4(1)}); }},
        {"Variables.Add", [](Handles& h) { Released(Call(h.variables, u"Add", {Str("V9")})); }},
        {"Variables.Remove", [](Handles& h) { Call(h.variables, u"Remove", {Str("CODE")}); }},
        {"Passwords", [](Handles& h) { Call(h.document, u"Passwords", {Str("x"), NullStr()}); }},
        {"Insert", [&](Handles& h) { Call(h.document, u"Insert", {Str(other)}); }},
        {"PrintLabel and FormFeed",
         [&](Handles& h) {
             Call(h.document, u"PrintLabel", {I4(2), Missing(), Missing(), Missing(), Missing(), Str(pdf)});
             Call(h.document, u"FormFeed");
         }},
        {"PrintDocument", [](Handles& h) { Call(h.document, u"PrintDocument", {I4(2)}); }},
        {"a driver's question",
         [](Handles& h) {
             // Fires the event on the C++ document behind the dispatch pointer, without going
             // through an automation call.
             static_cast<IMarlo*>(CCmdTarget::FromIDispatch(h.application))->GetDocument()->FireDriverEvent(4, 2);
         }},
        {"Close", [](Handles& h) { Call(h.document, u"Close", {Bool(false)}); }},
        {"OpenDocument", [&](Handles& h) { Released(Call(h.application, u"OpenDocument", {Str(other), Bool(true)})); }},
    };
    struct Action {
        const char* what;
        std::function<HRESULT(Handles&)> run;
    };
    // What the hook tries while an event is out. Each entry reduces its call to one HRESULT, and
    // any failure code counts as a refusal.
    const std::vector<Action> actions = {
        {"open", [&](Handles& h) { return Released(Call(h.application, u"OpenDocument", {Str(other), Bool(true)})); }},
        {"print a file", [&](Handles& h) { return Call(h.application, u"PrintDocument", {Str(other), Bool(true)}).hr; }},
        {"close", [](Handles& h) { return Call(h.document, u"Close", {Bool(false)}).hr; }},
        {"remove", [](Handles& h) { return Call(h.objects, u"Remove", {I4(1)}).hr; }},
        {"remove a variable", [](Handles& h) { return Call(h.variables, u"Remove", {Str("NAME")}).hr; }},
        {"rename",
         [](Handles& h) {
             IDispatch* text = Call(h.objects, u"Item", {I4(1)}).TakeDispatch();
             if (!text)
                 return E_FAIL;
             const HRESULT hr = Put(text, u"Name", Str("Sunk")).hr;
             text->Release();
             return hr;
         }},
        {"insert", [&](Handles& h) { return Call(h.document, u"Insert", {Str(other)}).hr; }},
        {"add", [](Handles& h) { return Released(Call(h.objects, u"Add", {I2(1), Str("S1")})); }},
        {"add a variable", [](Handles& h) { return Released(Call(h.variables, u"Add", {Str("V8")})); }},
        {"load through IPersistFile",
         [&](Handles& h) {
             IPersistFile* persist = nullptr;
             if (FAILED(h.document->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))))
                 return E_FAIL;
             // Called on the interface itself and not through Invoke, so the refusal has to come
             // from Load too. The path pointer stays valid because the string outlives the call.
             const HRESULT hr = persist->Load(reinterpret_cast<LPCOLESTR>(other.utf16()), STGM_READ);
             persist->Release();
             return hr;
         }},
    };

    // Gathered over all 130 runs (13 members by 10 actions), because one member fires only some of
    // the events. The check after the loops wants each number at least once.
    std::set<DISPID> reached;
    for (const Member& m : members) {
        for (const Action& a : actions) {
            SCOPED_TRACE(std::string(m.what) + " / " + a.what);
            Handles h;
            // Every pair gets its own application and document, so a member that closes or removes
            // something cannot change what the next pair starts from.
            h.application = CreateApplication();
            ASSERT_NE(h.application, nullptr);
            ASSERT_EQ(Put(h.application, u"EnableEvents", Bool(true)).hr, S_OK);
            h.document = Call(h.application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
            ASSERT_NE(h.document, nullptr);
            h.objects = Get(h.document, u"DocObjects").TakeDispatch();
            h.variables = Get(h.document, u"Variables").TakeDispatch();
            ASSERT_TRUE(h.objects && h.variables);
            // The test keeps the sink's first reference until InternalRelease at the end, so the
            // answers can still be read after a member such as Close has ended the document.
            auto* sink = new CCallbackSink;
            sink->handles = &h;
            // Connected after the label was opened, so that opening does not reach the sink;
            // events count only once the hook is set on the next line.
            AdviseInSinkCallbacks(h.document, sink);
            sink->hook = [&] { return a.run(h); };

            m.run(h);

            // Every change asked from inside an event was refused; reading went on.
            for (const auto& [event, hr] : sink->answers) {
                reached.insert(event);
                EXPECT_TRUE(FAILED(hr)) << "event " << event << " answered " << std::hex << hr;
            }
            EXPECT_EQ(sink->failedReads, 0);
            // From here on the sink ignores events. Otherwise the Add below could run the action
            // again, and events during the releases could use handles already given up.
            sink->hook = nullptr;

            // The engine answers afterwards: the same objects, and a label opened again.
            Get(h.objects, u"Count");
            // Neither count is checked, as the member may have closed this document; what matters
            // is that calls through pointers still held come back.
            Get(h.variables, u"Count");
            IDispatch* again = Call(h.application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
            EXPECT_NE(again, nullptr);
            if (again) {
                IDispatch* objects = Get(again, u"DocObjects").TakeDispatch();
                ASSERT_NE(objects, nullptr);
                // Nothing in the run saves the label, so the reopened document has the file's two
                // objects even after a member such as DocObjects.Add or DocObjects.Remove changed
                // the first one.
                EXPECT_EQ(Get(objects, u"Count").Long(), 2);
                // And a change outside any event is served again.
                EXPECT_EQ(Released(Call(objects, u"Add", {I2(1), Str("After")})), S_OK);
                objects->Release();
                again->Release();
            }
            h.objects->Release();
            h.variables->Release();
            h.document->Release();
            h.application->Release();
            sink->InternalRelease();
        }
    }
    // The table reached the events a document fires (7 is no event of the document).
    EXPECT_EQ(reached, (std::set<DISPID>{1, 2, 3, 4, 5, 6, 8}));
}

// What a sink reads (an item by name, its value) is served while the event is out.
TEST_F(AppTest, ASinkReadsValuesInsideAnEvent)
{
    const QString label = MakeLabel("cancel.lab");
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    ASSERT_EQ(Put(application, u"EnableEvents", Bool(true)).hr, S_OK);
    IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    IDispatch* variables = Get(document, u"Variables").TakeDispatch();
    ASSERT_NE(variables, nullptr);
    auto* sink = new CCallbackSink;
    QString read;
    // The sink's handles stay null in this test, so the hook does all the reading. It runs once
    // for each event number, and a later event overwrites the text read by an earlier one.
    sink->hook = [&] {
        IDispatch* name = Call(variables, u"Item", {Str("NAME")}).TakeDispatch();
        if (!name)
            return E_FAIL;
        read = Get(name, u"Value").Text();
        name->Release();
        return S_OK;
    };
    AdviseInSinkCallbacks(document, sink);
    const QString pdf = dir.filePath("cancel.pdf");
    EXPECT_EQ(Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Str(pdf)}).Long(), 1);
    Call(document, u"FormFeed");
    EXPECT_EQ(sink->answers[2], S_OK);
    EXPECT_EQ(read, QStringLiteral("nobody"));
    // The hook captures the variables pointer by reference, so it must be gone before that pointer
    // is released.
    sink->hook = nullptr;
    variables->Release();
    document->Release();
    application->Release();
    sink->InternalRelease();
}
