// Clients that keep what the Application handed out after the Application went, and sinks that
// call back into the engine from the print events (close the document, open another file,
// remove objects, release the Application): every later call answers an error or an empty
// result, the print ends, and nothing reaches freed memory (the sanitizer build runs these).
#include "engine/automation/AppFixture.h"

#include "automation/ILabelDoc.h"
#include "platform/automation/CConnectionPoint.h"

#include <functional>

using namespace apptest;

namespace {

// Every member of the object read or called without arguments, by identifier (the engine's
// objects number their members in these ranges): the answer does not matter, only that there
// is one. The object is not asked what it is: the client's pointer is all there is.
void TouchEveryMember(IDispatch* d)
{
    std::vector<DISPID> ids;
    for (DISPID id = -4; id <= 40; ++id)
        ids.push_back(id);
    for (DISPID id = 256; id <= 290; ++id)
        ids.push_back(id);
    for (DISPID id = 337; id <= 342; ++id)
        ids.push_back(id);
    for (DISPID id : ids) {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT r;
        VariantInit(&r);
        EXCEPINFO info{};
        d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, &r, &info, nullptr);
        if (r.vt == VT_UNKNOWN && r.punkVal) {
            // An enumerator: walk it.
            IEnumVARIANT* e = nullptr;
            if (SUCCEEDED(r.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e))) && e) {
                VARIANT item;
                VariantInit(&item);
                ULONG got = 0;
                while (e->Next(1, &item, &got) == S_OK && got == 1)
                    VariantClear(&item);
                e->Release();
            }
        }
        VariantClear(&r);
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
    }
}

class CHookSink : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CHookSink() { EnableAutomation(); }
    void Started(LPCTSTR) { Fire(2); }
    void Progress(short, short*) { Fire(3); }
    void Ended(short state)
    {
        ended.push_back(state);
        Fire(4);
    }
    void Closed() { Fire(6); }

    // Runs once, at the first event of that number.
    DISPID at = 0;
    std::function<void()> hook;
    std::vector<short> ended;

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override { return iid == IID_DocumentEvents ? GetIDispatch(FALSE) : nullptr; }

private:
    void Fire(DISPID event)
    {
        if (event == at && hook) {
            auto run = std::move(hook);
            hook = nullptr;
            run();
        }
    }
};

BEGIN_DISPATCH_MAP(CHookSink, CCmdTarget)
    DISP_FUNCTION_ID(CHookSink, "PrintStarted", 2, Started, VT_EMPTY, VTS_BSTR)
    DISP_FUNCTION_ID(CHookSink, "PrintProgress", 3, Progress, VT_EMPTY, VTS_I2 VTS_PI2)
    DISP_FUNCTION_ID(CHookSink, "PrintEnded", 4, Ended, VT_EMPTY, VTS_I2)
    DISP_FUNCTION_ID(CHookSink, "DocClosed", 6, Closed, VT_EMPTY, VTS_NONE)
END_DISPATCH_MAP()

void AdviseInHostileClients(IDispatch* document, CHookSink* sink)
{
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(document->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(IID_DocumentEvents, &point), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink->GetIDispatch(FALSE), &cookie), S_OK);
    point->Release();
    container->Release();
}

} // namespace

// The objects a Document object hands out, and their items and enumerators, kept by a client
// after it released the Application: calls on them answer, none reaches what went.
TEST_F(AppTest, WhatTheDocumentHandedOutOutlivesTheApplication)
{
    const QString label = MakeLabel("kept.lab");
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    std::vector<IDispatch*> kept;
    for (const char16_t* member : {u"Printer", u"Format", u"DataBase", u"SelectedDocObjects", u"Variables", u"DocObjects"}) {
        IDispatch* d = Get(document, member).TakeDispatch();
        EXPECT_NE(d, nullptr) << CString(member).ToUtf8();
        if (d)
            kept.push_back(d);
    }
    IDispatch* objects = Get(document, u"DocObjects").TakeDispatch();
    IDispatch* variables = Get(document, u"Variables").TakeDispatch();
    ASSERT_TRUE(objects && variables);
    kept.push_back(Get(objects, u"Texts").TakeDispatch());
    kept.push_back(Call(objects, u"Item", {I4(1)}).TakeDispatch());
    kept.push_back(Call(variables, u"Item", {Str("NAME")}).TakeDispatch());
    kept.push_back(Get(variables, u"FreeVariables").TakeDispatch());
    IUnknown* enumerator = nullptr;
    {
        Result e = Get(objects, u"_NewEnum");
        ASSERT_EQ(e.value.vt, VT_UNKNOWN);
        enumerator = e.value.punkVal;
        enumerator->AddRef();
    }
    objects->Release();
    variables->Release();
    for (IDispatch* d : kept)
        ASSERT_NE(d, nullptr);

    EXPECT_EQ(application->Release(), 0u);
    for (IDispatch* d : kept)
        TouchEveryMember(d);
    IEnumVARIANT* walk = nullptr;
    ASSERT_EQ(enumerator->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&walk)), S_OK);
    VARIANT item;
    VariantInit(&item);
    ULONG got = 0;
    EXPECT_NE(walk->Next(1, &item, &got), S_OK);
    EXPECT_EQ(got, 0u);
    walk->Release();
    enumerator->Release();
    TouchEveryMember(document);
    for (IDispatch* d : kept)
        d->Release();
    document->Release();
}

// A sink calls back into the engine from a print event and takes away what the print works on:
// the print ends (failed or whole), later calls answer, and the Application still works.
TEST_F(AppTest, ASinkThatChangesTheDocumentDuringAPrintEndsItSafely)
{
    const QString label = MakeLabel("busy.lab");
    const QString other = MakeLabel("other.lab");
    struct Case {
        const char* what;
        DISPID at;
        std::function<void(IDispatch* application, IDispatch* document)> action;
    };
    const std::vector<Case> cases = {
        {"open another file", 3, [&](IDispatch* a, IDispatch*) { Call(a, u"OpenDocument", {Str(other), Bool(true)}); }},
        {"print a file in one call", 3, [&](IDispatch* a, IDispatch*) { Call(a, u"PrintDocument", {Str(other), Bool(true)}); }},
        {"close the document", 3, [](IDispatch*, IDispatch* d) { Call(d, u"Close", {Bool(false)}); }},
        {"close when started", 2, [](IDispatch*, IDispatch* d) { Call(d, u"Close", {Bool(false)}); }},
        {"remove the objects", 3,
         [](IDispatch*, IDispatch* d) {
             IDispatch* objects = Get(d, u"DocObjects").TakeDispatch();
             Call(objects, u"Remove", {I4(1)});
             Call(objects, u"Remove", {I4(1)});
             objects->Release();
         }},
        {"load through IPersistFile", 3,
         [&](IDispatch*, IDispatch* d) {
             IPersistFile* persist = nullptr;
             d->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
             persist->Load(reinterpret_cast<LPCOLESTR>(other.utf16()), STGM_READ);
             persist->Release();
         }},
        {"release the application", 3, [](IDispatch* a, IDispatch*) { a->Release(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IDispatch* application = CreateApplication();
        ASSERT_NE(application, nullptr);
        ASSERT_EQ(Put(application, u"EnableEvents", Bool(true)).hr, S_OK);
        IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
        ASSERT_NE(document, nullptr);
        auto* sink = new CHookSink;
        AdviseInHostileClients(document, sink);
        bool released = false;
        sink->at = c.at;
        sink->hook = [&] {
            c.action(application, document);
            released = std::string(c.what) == "release the application";
        };
        const QString pdf = dir.filePath(QString("busy-%1.pdf").arg(c.at));
        Result printed = Call(document, u"PrintLabel", {I4(3), Missing(), Missing(), Missing(), Missing(), Str(pdf)});
        EXPECT_EQ(printed.hr, S_OK);
        Call(document, u"FormFeed");
        EXPECT_FALSE(sink->hook) << "the event came";
        TouchEveryMember(document);
        if (!released) {
            IDispatch* again = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
            EXPECT_NE(again, nullptr);
            if (again) {
                EXPECT_EQ(Call(again, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(),
                                                      Str(dir.filePath("after.pdf"))})
                              .Long(),
                          1);
                EXPECT_EQ(Call(again, u"FormFeed").Long(), 1);
                again->Release();
            }
            application->Release();
        }
        document->Release();
        sink->InternalRelease();
    }
}

// WriteVariables with arrays whose bounds sit at the ends of the index range: read like any
// other array, no index runs past the largest one.
TEST_F(AppTest, WriteVariablesTakesArraysAtTheEndsOfTheIndexRange)
{
    const QString label = MakeLabel("bounds.lab");
    IDispatch* application = CreateApplication();
    IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    struct Case {
        LONG rowLow;
        LONG columnLow;
        SHORT written;
    };
    // A second dimension from an odd bound swaps the columns' roles: the value comes first.
    const Case cases[] = {{INT_MAX, INT_MAX - 1, 1}, {INT_MIN, INT_MIN, 1}, {0, INT_MAX - 1, 1}, {INT_MAX - 1, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rowLow) + " " + std::to_string(c.columnLow));
        SAFEARRAYBOUND bounds[2] = {{1, c.rowLow}, {2, c.columnLow}};
        SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
        ASSERT_NE(psa, nullptr);
        const bool swapped = c.columnLow & 1;
        VARIANT name = Str("NAME"), value = Str("edge");
        const LONG at0[2] = {c.rowLow, c.columnLow}, at1[2] = {c.rowLow, LONG(int64_t(c.columnLow) + 1)};
        ASSERT_EQ(SafeArrayPutElement(psa, at0, swapped ? &value : &name), S_OK);
        ASSERT_EQ(SafeArrayPutElement(psa, at1, swapped ? &name : &value), S_OK);
        VariantClear(&name);
        VariantClear(&value);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_ARRAY | VT_VARIANT;
        v.parray = psa;
        EXPECT_EQ(Call(document, u"WriteVariables", {v}).Long(), c.written);
    }
    document->Release();
    application->Release();
}

// Figures made with coordinates at the ends of the 32-bit range, then printed and saved: the
// engine draws and stores them without arithmetic running out of range.
TEST_F(AppTest, FiguresAtTheEndsOfTheCoordinateRangePrintAndSave)
{
    const QString label = MakeLabel("figures.lab");
    IDispatch* application = CreateApplication();
    IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    IDispatch* objects = Get(document, u"DocObjects").TakeDispatch();
    IDispatch* shapes = Get(objects, u"Shapes").TakeDispatch();
    ASSERT_TRUE(objects && shapes);
    const LONG ends[][4] = {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {INT_MAX, INT_MAX, INT_MIN, INT_MIN},
                            {0, 0, INT_MAX, 0},                  {INT_MIN, 0, 0, INT_MIN}};
    for (const auto& e : ends) {
        for (const char16_t* add : {u"AddLine", u"AddOblique", u"AddRectangle", u"AddEllipse"})
            Call(shapes, add, {I4(e[0]), I4(e[1]), I4(e[2]), I4(e[3])});
        Call(shapes, u"AddRoundRect", {I4(e[0]), I4(e[1]), I4(e[2]), I4(e[3]), I4(INT_MIN)});
        Call(shapes, u"AddRoundRect", {I4(e[0]), I4(e[1]), I4(e[2]), I4(e[3]), I4(INT_MAX)});
    }
    SAFEARRAY* points = SafeArrayCreateVector(VT_I4, 0, 6);
    const LONG values[6] = {INT_MIN, INT_MIN, INT_MAX, 0, 0, INT_MAX};
    for (LONG i = 0; i < 6; ++i)
        SafeArrayPutElement(points, &i, const_cast<LONG*>(&values[i]));
    VARIANT polygon;
    VariantInit(&polygon);
    polygon.vt = VT_ARRAY | VT_I4;
    polygon.parray = points;
    Call(shapes, u"AddPolygon", {polygon});
    EXPECT_GT(Get(shapes, u"Count").Long(), 20);
    Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Str(dir.filePath("ends.pdf"))});
    Call(document, u"FormFeed");
    const QString saved = dir.filePath("ends.lab");
    EXPECT_EQ(Call(document, u"SaveAs", {Str(saved)}).Long(), 1);
    shapes->Release();
    objects->Release();
    document->Release();
    IDispatch* reopened = Call(application, u"OpenDocument", {Str(saved), Bool(true)}).TakeDispatch();
    EXPECT_NE(reopened, nullptr);
    if (reopened)
        reopened->Release();
    application->Release();
}

namespace {

class OpenRun : public AppTest {
public:
    IDispatch* NewApplication() { return CreateApplication(); }
};

// A print run left open (PrintLabel without FormFeed) while the client replaces, closes or
// empties the document: the run ends, nothing of the old contents is read afterwards, and the
// next Application prints.
void RunOpenRunCases(OpenRun* test, const QString& label, const QString& other, const QDir& dir, bool emptying)
{
    struct Case {
        const char* what;
        std::function<void(IDispatch* application, IDispatch* document)> action;
    };
    std::vector<Case> cases;
    if (!emptying) {
        cases = {
            {"open another file", [&](IDispatch* a, IDispatch*) { Call(a, u"OpenDocument", {Str(other), Bool(true)}); }},
            {"print another file in one call",
             [&](IDispatch* a, IDispatch*) { Call(a, u"PrintDocument", {Str(other), Bool(true)}); }},
        };
    } else {
        cases = {
            {"remove every object",
             [](IDispatch*, IDispatch* d) {
                 IDispatch* objects = Get(d, u"DocObjects").TakeDispatch();
                 while (Get(objects, u"Count").Long() > 0)
                     Call(objects, u"Remove", {I4(1)});
                 objects->Release();
             }},
            {"close the document", [](IDispatch*, IDispatch* d) { Call(d, u"Close", {Bool(false)}); }},
        };
    }
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IDispatch* application = test->NewApplication();
        ASSERT_NE(application, nullptr);
        // Each case prints its own copy: touching every member saves the document, and an
        // emptied one saved over the shared label would leave the next case nothing to print.
        const QString copy = dir.filePath(QString("run-%1-%2.lab").arg(emptying).arg(n + 1));
        ASSERT_TRUE(QFile::copy(label, copy));
        IDispatch* document = Call(application, u"OpenDocument", {Str(copy), Bool(true)}).TakeDispatch();
        ASSERT_NE(document, nullptr);
        const QString pdf = dir.filePath(QString("run-%1-%2.pdf").arg(emptying).arg(++n));
        EXPECT_EQ(Call(document, u"PrintLabel", {I4(2), Missing(), Missing(), Missing(), Missing(), Str(pdf)}).Long(), 1);
        c.action(application, document);
        Call(document, u"PrintLabel", {I4(1)});
        Call(document, u"FormFeed");
        TouchEveryMember(document);
        document->Release();
        application->Release();
    }
}

} // namespace

TEST_F(OpenRun, AnOpenPrintRunOutlivesTheContentsItPrinted)
{
    const QString label = MakeLabel("run.lab");
    const QString other = MakeLabel("run-other.lab");
    RunOpenRunCases(this, label, other, QDir(dir.path()), false);
}

// A document emptied or closed while its run was open, then released with its Application,
// leaves nothing behind that keeps later Applications of the process from printing.
TEST_F(OpenRun, AnEmptiedDocumentInAnOpenRunLeavesLaterApplicationsPrinting)
{
    const QString label = MakeLabel("run.lab");
    const QString other = MakeLabel("run-other.lab");
    RunOpenRunCases(this, label, other, QDir(dir.path()), true);
}
