// The Document object's events reach a client's sink with their arguments while the
// Application's EnableEvents is on: a sink that cancels in the progress event ends the print
// with PrintEnded 2; a driver event raised on another thread than the engine's is not sent
// from there. Also IPersistFile and IParseDisplayName of the Document object.
#include "engine/automation/AppFixture.h"

#include "automation/COLEOptions.h"
#include "automation/CollectionIds.h"
#include "automation/ILabelDoc.h"
#include "platform/automation/CConnectionPoint.h"
#include "printing/CKrvEventRelay.h"

#include <thread>

using namespace apptest;

namespace {

using Calls = std::vector<std::string>;

std::string Utf8(LPCTSTR s) { return s ? CString(s).ToUtf8() : std::string("(null)"); }

class CSink : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CSink() { EnableAutomation(); }
    void Modified() { log.push_back("1"); }
    void Started(LPCTSTR title) { log.push_back("2 " + Utf8(title)); }
    void Progress(short percent, short* cancel)
    {
        percents.push_back(percent);
        if (cancelAt && long(percents.size()) == cancelAt)
            *cancel = 1;
    }
    void Ended(short state) { log.push_back("4 " + std::to_string(state)); }
    void Driver(short code, short* answer)
    {
        log.push_back("5 " + std::to_string(code) + " " + std::to_string(*answer));
        *answer = 0;
    }
    void Closed() { log.push_back("6"); }
    void DocInfo(LPCTSTR, LPCTSTR, LPCTSTR, long) { log.push_back("8"); }

    Calls log;
    std::vector<short> percents;
    long cancelAt = 0;

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override { return iid == IID_DocumentEvents ? GetIDispatch(FALSE) : nullptr; }
};

BEGIN_DISPATCH_MAP(CSink, CCmdTarget)
    DISP_FUNCTION_ID(CSink, "DocModified", 1, Modified, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(CSink, "PrintStarted", 2, Started, VT_EMPTY, VTS_BSTR)
    DISP_FUNCTION_ID(CSink, "PrintProgress", 3, Progress, VT_EMPTY, VTS_I2 VTS_PI2)
    DISP_FUNCTION_ID(CSink, "PrintEnded", 4, Ended, VT_EMPTY, VTS_I2)
    DISP_FUNCTION_ID(CSink, "DriverEvent", 5, Driver, VT_EMPTY, VTS_I2 VTS_PI2)
    DISP_FUNCTION_ID(CSink, "DocClosed", 6, Closed, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(CSink, "StartDocInfo", 8, DocInfo, VT_EMPTY, VTS_BSTR VTS_BSTR VTS_BSTR VTS_I4)
END_DISPATCH_MAP()

// Connects the sink to the Document object through its connection-point container.
DWORD Advise(IDispatch* document, CSink* sink)
{
    IConnectionPointContainer* container = nullptr;
    EXPECT_EQ(document->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    IConnectionPoint* point = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(IID_DocumentEvents, &point), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink->GetIDispatch(FALSE), &cookie), S_OK);
    point->Release();
    container->Release();
    return cookie;
}

size_t Count(const Calls& log, const std::string& entry) { return size_t(std::count(log.begin(), log.end(), entry)); }

} // namespace

TEST_F(AppTest, EventsOneToFiveReachASinkAndACancelInProgressEndsThePrintWithTwo)
{
    const QString label = MakeLabel("events.lab");
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    auto* sink = new CSink;
    Advise(document, sink);

    // Off: nothing is sent, and the sink cannot stop a print.
    sink->cancelAt = 1;
    EXPECT_EQ(Call(document, u"PrintLabel", {I4(2), Missing(), Missing(), Missing(), Missing(), Str(dir.filePath("off.pdf"))}).Long(), 1);
    EXPECT_EQ(Call(document, u"FormFeed").Long(), 1);
    EXPECT_TRUE(sink->log.empty() && sink->percents.empty());

    ASSERT_EQ(Put(application, u"EnableEvents", Bool(true)).hr, S_OK);
    EXPECT_EQ(Get(application, u"EnableEvents").True(), true);
    Call(document, u"Passwords", {Str("x"), NullStr()});
    Call(document, u"Passwords", {NullStr(), Str("y")});
    EXPECT_EQ(Count(sink->log, "1"), 2u) << "each modification sends event 1";

    // A whole print: started with the title, progress up to 100, ended normally.
    sink->log.clear();
    sink->cancelAt = 0;
    EXPECT_EQ(Call(document, u"PrintDocument", {I4(3)}).Long(), 1);
    ASSERT_FALSE(sink->log.empty());
    EXPECT_EQ(Count(sink->log, "2 events.lab"), 1u);
    EXPECT_EQ(sink->log.back(), "4 1");
    ASSERT_FALSE(sink->percents.empty());
    EXPECT_EQ(sink->percents.back(), 100);

    // Cancelled in the first progress event: the print fails and ends with 2.
    sink->log.clear();
    sink->percents.clear();
    sink->cancelAt = 1;
    EXPECT_EQ(Call(document, u"PrintDocument", {I4(3)}).Long(), 0);
    EXPECT_EQ(sink->percents.size(), 1u);
    EXPECT_EQ(Count(sink->log, "4 2"), 1u);
    EXPECT_EQ(Count(sink->log, "4 1"), 0u);

    // A driver's question: the code and -1 reach the sink, whose answer comes back.
    CLabelDoc* doc = static_cast<IMarlo*>(CCmdTarget::FromIDispatch(application))->GetDocument();
    sink->log.clear();
    EXPECT_EQ(doc->FireDriverEvent(4, 2), 0);
    EXPECT_EQ(sink->log, Calls{"5 4 -1"});
    // Raised on a thread of its own, the event is not sent from there (the driver relay hands
    // questions to the engine's thread): the sink is not called and the answer stays -1.
    CKrvEventRelay::Install();
    short answer = 0;
    std::thread driver([&] { answer = doc->FireDriverEvent(4, 2); });
    driver.join();
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(sink->log.size(), 1u);

    // Closing sends event 6.
    Call(document, u"Close", {Bool(false)});
    EXPECT_EQ(sink->log.back(), "6");
    document->Release();
    application->Release();
    sink->InternalRelease();
}

TEST_F(AppTest, TheDocumentObjectLoadsAndSavesThroughIPersistFileAndParsesItemNames)
{
    const QString label = MakeLabel("persist.lab");
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = Get(application, u"ActiveDocument").TakeDispatch();
    IPersistFile* persist = nullptr;
    ASSERT_EQ(document->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
    LPOLESTR current = nullptr;
    EXPECT_EQ(persist->GetCurFile(&current), S_OK);
    CoTaskMemFree(current);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);

    const QString missing = dir.filePath("missing.lab");
    EXPECT_EQ(persist->Load(reinterpret_cast<LPCOLESTR>(missing.utf16()), STGM_READ), E_FAIL);
    EXPECT_EQ(persist->Load(reinterpret_cast<LPCOLESTR>(label.utf16()), STGM_READ), S_OK);
    EXPECT_EQ(Get(document, u"Name").Text(), "persist.lab");
    // A save that cannot be written fails: a folder that does not exist.
    const QString nowhere = dir.filePath("no/such/folder/x.lab");
    EXPECT_EQ(persist->Save(reinterpret_cast<LPCOLESTR>(nowhere.utf16()), TRUE), E_FAIL);
    const QString copy = dir.filePath("persist-copy.lab");
    EXPECT_EQ(persist->Save(reinterpret_cast<LPCOLESTR>(copy.utf16()), FALSE), S_OK);
    EXPECT_TRUE(QFileInfo::exists(copy));
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), E_FAIL);
    persist->Release();

    IParseDisplayName* parser = nullptr;
    ASSERT_EQ(document->QueryInterface(IID_IParseDisplayName, reinterpret_cast<void**>(&parser)), S_OK);
    ULONG eaten = 0;
    IMoniker* moniker = nullptr;
    char16_t name[] = u"\\\\item!x";
    EXPECT_EQ(parser->ParseDisplayName(nullptr, name, &eaten, &moniker), S_OK);
    EXPECT_EQ(eaten, 6u);
    CString delimiter, item;
    ASSERT_TRUE(GetItemMonikerParts(moniker, &delimiter, &item));
    EXPECT_EQ(item.ToUtf8(), "item");
    EXPECT_EQ(delimiter.ToUtf8(), "\\");
    moniker->Release();
    // A name longer than 511 characters is cut there.
    std::u16string longName(100000, u'a');
    EXPECT_EQ(parser->ParseDisplayName(nullptr, longName.data(), &eaten, &moniker), S_OK);
    EXPECT_EQ(eaten, 511u);
    moniker->Release();
    EXPECT_EQ(parser->ParseDisplayName(nullptr, nullptr, &eaten, &moniker), E_INVALIDARG);
    parser->Release();
    document->Release();
    application->Release();
}

// Each object answers QueryInterface for its own interface id with its dispatch interface: the
// Application, the Options object, the Document, DocObjects and Texts.
TEST_F(AppTest, ObjectsAnswerTheirOwnInterfaceIds)
{
    const QString label = MakeLabel("ids.lab");
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* options = Get(application, u"Options").TakeDispatch();
    IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
    ASSERT_TRUE(options && document);
    IDispatch* objects = Get(document, u"DocObjects").TakeDispatch();
    ASSERT_NE(objects, nullptr);
    IDispatch* texts = Get(objects, u"Texts").TakeDispatch();
    ASSERT_NE(texts, nullptr);
    const struct {
        const char* what;
        IDispatch* object;
        IID iid;
    } cases[] = {{"Application", application, IID_IMarlo}, {"Options", options, IID_IOptions},
                 {"Document", document, IID_ILabelDoc},     {"DocObjects", objects, IID_IDocObjects},
                 {"Texts", texts, IID_ITexts}};
    for (const auto& c : cases) {
        void* got = nullptr;
        EXPECT_EQ(c.object->QueryInterface(c.iid, &got), S_OK) << c.what;
        ASSERT_NE(got, nullptr) << c.what;
        IDispatch* d = static_cast<IDispatch*>(got);
        // The same object: its members answer through what came back.
        EXPECT_EQ(CCmdTarget::FromIDispatch(d), CCmdTarget::FromIDispatch(c.object)) << c.what;
        d->Release();
        // Another object's id is not its own.
        got = nullptr;
        const IID& foreign = c.iid == IID_IOptions ? IID_IMarlo : IID_IOptions;
        EXPECT_EQ(c.object->QueryInterface(foreign, &got), E_NOINTERFACE) << c.what;
    }
    texts->Release();
    objects->Release();
    document->Release();
    options->Release();
    application->Release();
}
