// Connection points: sinks called in order, by-reference answers passed along,
// sinks that fail or disconnect while an event runs.
#include "TestObjects.h"
#include "platform/automation/COleDispatchDriver.h"
#include "platform/automation/EventDelivery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testobj;

namespace {

const IID IID_ITestEvents = marlo::MakeGuid("{6F1C2A10-5B3E-4C7D-9A21-0B7E3C9D4F11}");

class CTestSource : public CCmdTarget {
public:
    CTestSource() {
        EnableAutomation();
        m_pEvents = AddConnectionPoint(IID_ITestEvents);
    }
    CConnectionPoint* m_pEvents;
};

class CTestSink : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    enum Behaviour { Answer, Throw, UnadviseSelf, UnadviseOther };
    CTestSink(std::u16string tag, std::u16string* log, Behaviour b = Answer, short answer = 0)
        : m_tag(std::move(tag)), m_log(log), m_behaviour(b), m_answer(answer) {
        EnableAutomation();
    }
    void Progress(short percent, short* cancel) {
        *m_log += m_tag + u"(" + std::u16string(1, char16_t(u'0' + *cancel)) + u")";
        m_lastPercent = percent;
        switch (m_behaviour) {
        case Answer: *cancel = m_answer; break;
        case Throw: AfxThrowOleDispatchException(1, u"sink failed");
        case UnadviseSelf: m_point->Unadvise(m_cookie); break;
        case UnadviseOther: m_point->Unadvise(m_otherCookie); break;
        }
    }
    void Started(LPCTSTR title) { *m_log += m_tag + u":" + std::u16string(title); }

    std::u16string m_tag;
    std::u16string* m_log;
    Behaviour m_behaviour;
    short m_answer;
    short m_lastPercent = -1;
    IConnectionPoint* m_point = nullptr;
    DWORD m_cookie = 0, m_otherCookie = 0;

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override {
        return iid == IID_ITestEvents ? GetIDispatch(FALSE) : nullptr;
    }
};

BEGIN_DISPATCH_MAP(CTestSink, CCmdTarget)
    DISP_FUNCTION_ID(CTestSink, "Started", 2, Started, VT_EMPTY, VTS_BSTR)
    DISP_FUNCTION_ID(CTestSink, "Progress", 3, Progress, VT_EMPTY, VTS_I2 VTS_PI2)
END_DISPATCH_MAP()

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_live = CCmdTarget::GetLiveObjectCount();
        m_source = new CTestSource;
        IConnectionPointContainer* cpc = nullptr;
        ASSERT_EQ(m_source->GetIDispatch(FALSE)->QueryInterface(IID_IConnectionPointContainer,
                                                                reinterpret_cast<void**>(&cpc)), S_OK);
        ASSERT_EQ(cpc->FindConnectionPoint(IID_ITestEvents, &m_point), S_OK);
        cpc->Release();
    }
    void TearDown() override {
        m_point->Release();
        m_source->ExternalRelease();   // destroys the source, which lets its sinks go
        EXPECT_EQ(CCmdTarget::GetLiveObjectCount(), m_live);
    }
    // Connects a new sink; the point holds the only reference to it.
    CTestSink* Connect(CTestSink* sink) {
        sink->m_point = m_point;
        EXPECT_EQ(m_point->Advise(sink->GetIDispatch(FALSE), &sink->m_cookie), S_OK);
        sink->ExternalRelease();
        return sink;
    }
    short FireProgress(short percent) {
        short cancel = 0;
        m_source->m_pEvents->FireEvent(3, VTS_I2 VTS_PI2, percent, &cancel);
        return cancel;
    }

    long m_live = 0;
    CTestSource* m_source = nullptr;
    IConnectionPoint* m_point = nullptr;
    std::u16string m_log;
};

TEST_F(EventsTest, SinksRunInOrderAndPassTheByReferenceAnswerOn) {
    CTestSink* first = Connect(new CTestSink(u"A", &m_log, CTestSink::Answer, 3));
    Connect(new CTestSink(u"B", &m_log, CTestSink::Answer, 5));
    EXPECT_EQ(FireProgress(40), 5) << "the value left by the last sink is what the caller reads";
    EXPECT_EQ(m_log, u"A(0)B(3)") << "the second sink saw the first one's answer";
    EXPECT_EQ(first->m_lastPercent, 40);

    m_log.clear();
    m_source->m_pEvents->FireEvent(2, VTS_BSTR, u"job");
    EXPECT_EQ(m_log, u"A:jobB:job");

    // Arguments that do not match the declared types are not sent at all.
    m_log.clear();
    EXPECT_EQ(m_source->m_pEvents->FireEventV(3, VTS_I2 VTS_PI2, nullptr, 0), 0);
    long wrong = 0;
    m_source->m_pEvents->FireEvent(3, VTS_I2 VTS_PI2, short(1), &wrong);
    EXPECT_EQ(m_log, u"");

    DWORD firstCookie = first->m_cookie;
    ASSERT_EQ(m_point->Unadvise(firstCookie), S_OK);   // frees the first sink
    EXPECT_EQ(m_point->Unadvise(firstCookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(FireProgress(50), 5);
    EXPECT_EQ(m_log, u"B(0)");
}

TEST_F(EventsTest, FailingSinkDoesNotStopTheOthers) {
    Connect(new CTestSink(u"A", &m_log, CTestSink::Throw));
    Connect(new CTestSink(u"B", &m_log, CTestSink::Answer, 1));
    EXPECT_EQ(FireProgress(10), 1);
    EXPECT_EQ(m_log, u"A(0)B(0)");
}

TEST_F(EventsTest, SinkUnadvisingDuringTheEvent) {
    // The first sink disconnects itself while it runs; the point held the only
    // reference, and the event goes on to the next sink regardless.
    Connect(new CTestSink(u"A", &m_log, CTestSink::UnadviseSelf));
    Connect(new CTestSink(u"B", &m_log, CTestSink::Answer, 2));
    long liveDuring = CCmdTarget::GetLiveObjectCount();
    EXPECT_EQ(FireProgress(10), 2);
    EXPECT_EQ(m_log, u"A(0)B(0)");
    EXPECT_EQ(CCmdTarget::GetLiveObjectCount(), liveDuring - 1) << "the disconnected sink is gone after the event";

    // A sink that disconnects the one after it: that one is not called any more.
    m_log.clear();
    CTestSink* c = Connect(new CTestSink(u"C", &m_log, CTestSink::UnadviseOther));
    CTestSink* d = Connect(new CTestSink(u"D", &m_log, CTestSink::Answer, 4));
    c->m_otherCookie = d->m_cookie;
    EXPECT_EQ(FireProgress(20), 2);
    EXPECT_EQ(m_log, u"B(0)C(2)");
}

TEST_F(EventsTest, AdviseChecksTheSinkAndEnumeratesConnections) {
    // A sink must answer the event interface.
    IDispatch* plain = (new CTestNamed(u"x"))->GetIDispatch(FALSE);
    DWORD cookie = 99;
    EXPECT_EQ(m_point->Advise(plain, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    plain->Release();

    CTestSink* a = Connect(new CTestSink(u"A", &m_log));
    CTestSink* b = Connect(new CTestSink(u"B", &m_log));
    EXPECT_NE(a->m_cookie, b->m_cookie);
    IEnumConnections* en = nullptr;
    ASSERT_EQ(m_point->EnumConnections(&en), S_OK);
    CONNECTDATA cd[3];
    ULONG n = 0;
    EXPECT_EQ(en->Next(3, cd, &n), S_FALSE);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(cd[0].dwCookie, a->m_cookie);
    EXPECT_EQ(cd[1].dwCookie, b->m_cookie);
    for (ULONG i = 0; i < n; ++i) cd[i].pUnk->Release();
    en->Release();

    IID iid;
    ASSERT_EQ(m_point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_ITestEvents);
    IConnectionPointContainer* cpc = nullptr;
    ASSERT_EQ(m_point->GetConnectionPointContainer(&cpc), S_OK);
    IConnectionPoint* other = nullptr;
    EXPECT_EQ(cpc->FindConnectionPoint(IID_IDispatch, &other), CONNECT_E_NOCONNECTION);
    cpc->Release();
    EXPECT_EQ(m_source->m_pEvents->GetConnectionCount(), 2);
}

// The way a document sends its events: one call per connection through a driver
// that does not own the sink; a failing sink is skipped and the answer given by
// reference goes on from sink to sink.
TEST_F(EventsTest, SinksCalledOneByOneThroughADriver) {
    Connect(new CTestSink(u"A", &m_log, CTestSink::Answer, 3));
    Connect(new CTestSink(u"B", &m_log, CTestSink::Throw));
    Connect(new CTestSink(u"C", &m_log, CTestSink::Answer, 7));
    short answer = -1;
    int failed = 0;
    for (const auto& sink : m_source->m_pEvents->GetConnections()) {
        COleDispatchDriver drv(static_cast<IDispatch*>(sink.Get()), FALSE);
        try {
            drv.InvokeHelper(3, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_I2 VTS_PI2, short(10), &answer);
        } catch (const COleDispatchException&) {
            ++failed;
        }
    }
    EXPECT_EQ(answer, 7);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(m_log, u"A(/)B(3)C(3)") << "-1 on entry, then what the previous sink left";
    EXPECT_EQ(m_source->m_pEvents->GetConnectionCount(), 3) << "a failing sink stays connected";
}

} // namespace

namespace {

// A source whose member fires an event and goes on with an object it owns afterwards, and a
// member that frees that object: a sink calling Drop from inside the event must not free what
// Work goes on using.
class CWorkSource : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CWorkSource() {
        EnableAutomation();
        m_pEvents = AddConnectionPoint(IID_ITestEvents);
    }
    ~CWorkSource() override { delete m_part; }
    long Work() {
        short cancel = 0;
        m_pEvents->FireEvent(3, VTS_I2 VTS_PI2, short(50), &cancel);
        return m_part ? long(m_part->size()) : -1;   // goes on with what it owns
    }
    void Drop() {
        delete m_part;
        m_part = nullptr;
    }
    long GetValue() { return m_value; }
    void SetValue(long v) { m_value = v; }
    long Item(long n) { return n * 2; }

    CConnectionPoint* m_pEvents;
    std::u16string* m_part = new std::u16string(u"owned");
    long m_value = 7;
};

BEGIN_DISPATCH_MAP(CWorkSource, CCmdTarget)
    DISP_FUNCTION_ID(CWorkSource, "Work", 1, Work, VT_I4, VTS_NONE)
    DISP_FUNCTION_ID(CWorkSource, "Drop", 2, Drop, VT_EMPTY, VTS_NONE)
    DISP_PROPERTY_EX_ID(CWorkSource, "Value", 3, GetValue, SetValue, VT_I4)
    DISP_FUNCTION_ID(CWorkSource, "Item", 4, Item, VT_I4, VTS_I4)
END_DISPATCH_MAP()

// In its progress event it calls back into the source: every call's outcome is logged.
class CCallingSink : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    explicit CCallingSink(IDispatch* source) : m_source(source) { EnableAutomation(); }
    void Progress(short, short* cancel) {
        COleDispatchDriver source(m_source, FALSE);
        auto attempt = [&](const char* what, auto&& call) {
            try {
                call();
                m_log.push_back(std::string(what) + " served");
            } catch (const COleDispatchException& e) {
                m_log.push_back(std::string(what) + (e.m_scError == RPC_E_CALL_REJECTED ? " refused" : " failed"));
            }
        };
        attempt("Drop", [&] { source.InvokeHelper(2, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE); });
        attempt("put Value", [&] { source.SetProperty(3, VT_I4, LONG(9)); });
        attempt("get Value", [&] {
            LONG v = 0;
            source.GetProperty(3, VT_I4, &v);
            m_read = v;
        });
        attempt("Item", [&] {
            LONG v = 0;
            source.InvokeHelper(4, DISPATCH_METHOD, VT_I4, &v, VTS_I4, LONG(21));
            m_item = v;
        });
        source.DetachDispatch();
        *cancel = 1;   // the by-reference answer still goes back
    }
    std::vector<std::string> m_log;
    long m_read = 0, m_item = 0;

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override { return iid == IID_ITestEvents ? GetIDispatch(FALSE) : nullptr; }

private:
    IDispatch* m_source;
};

BEGIN_DISPATCH_MAP(CCallingSink, CCmdTarget)
    DISP_FUNCTION_ID(CCallingSink, "Progress", 3, Progress, VT_EMPTY, VTS_I2 VTS_PI2)
END_DISPATCH_MAP()

} // namespace

// While an event is out, a sink's calls that could change or free what the firing member goes
// on using (a method that is not a reading one, a property put) are refused; reads are served,
// the by-reference answer comes back, and once the event has been answered the same calls are
// served again.
TEST(EventsOut, ChangesFromInsideAnEventAreRefusedAndReadsServed) {
    const long live = CCmdTarget::GetLiveObjectCount();
    auto* source = new CWorkSource;
    IDispatch* disp = source->GetIDispatch(FALSE);
    auto* sink = new CCallingSink(disp);
    IConnectionPointContainer* cpc = nullptr;
    ASSERT_EQ(disp->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(cpc->FindConnectionPoint(IID_ITestEvents, &point), S_OK);
    cpc->Release();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink->GetIDispatch(FALSE), &cookie), S_OK);

    COleDispatchDriver client(disp, FALSE);
    LONG worked = 0;
    client.InvokeHelper(1, DISPATCH_METHOD, VT_I4, &worked, VTS_NONE);
    EXPECT_EQ(worked, 5) << "Work went on with the object it owns";
    EXPECT_EQ(sink->m_log, (std::vector<std::string>{"Drop refused", "put Value refused", "get Value served", "Item served"}));
    EXPECT_EQ(sink->m_read, 7);
    EXPECT_EQ(sink->m_item, 42);
    LONG value = 0;
    client.GetProperty(3, VT_I4, &value);
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(AfxIsEventOut());

    // Outside an event the same calls are served.
    client.SetProperty(3, VT_I4, LONG(9));
    client.GetProperty(3, VT_I4, &value);
    EXPECT_EQ(value, 9);
    client.InvokeHelper(2, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE);
    EXPECT_EQ(source->m_part, nullptr);
    client.DetachDispatch();

    point->Unadvise(cookie);
    point->Release();
    sink->ExternalRelease();
    source->ExternalRelease();
    EXPECT_EQ(CCmdTarget::GetLiveObjectCount(), live);
}
