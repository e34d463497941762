// Class factories, ProgID lookup, creation by ProgID through the dispatch driver,
// registration records in the registry stand-in, object lifetime and the lock count.
#include "TestObjects.h"
#include "platform/automation/COleDispatchDriver.h"
#include "platform/automation/COleObjectFactory.h"
#include "platform/system/SysErrors.h"
#include "platform/system/Registry.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <cstdlib>

using namespace testobj;

namespace {

// Exercises a small COM-style automation layer through its public calls, with two factories that
// live exactly as long as one test. The fixture points the user and machine registries at files in
// a temporary directory, so each fixture test starts without records of its own. Creation, the
// dispatch driver and direct interface calls then work on the objects those factories make. The
// live object count and the lock count tie the tests together: TearDown compares both with their
// starting state, so a reference leaked anywhere in a test body fails there. CLSID_Elsewhere has
// no factory, which separates what the records know from what can be created.
const CLSID CLSID_TestWidget = marlo::MakeGuid("{2B8E5C41-7D3A-4E19-8F60-1A2B3C4D5E6F}");
const CLSID CLSID_TestNamed = marlo::MakeGuid("{2B8E5C41-7D3A-4E19-8F60-1A2B3C4D5E70}");
const CLSID CLSID_Elsewhere = marlo::MakeGuid("{9A0B1C2D-3E4F-5061-7283-94A5B6C7D8E9}");

// Made by class name through its run-time class record.
class CTestCreatable : public CTestNamed {
    DECLARE_DYNCREATE(CTestCreatable)
public:
    // Creation through the run-time class passes no arguments, so a constructor callable without
    // any is required. The fixed name lets a test recognise an object made this way.
    CTestCreatable() : CTestNamed(u"made by name") {}
};
// The run-time record names CCmdTarget as its base although the C++ base is CTestNamed, so
// run-time type checks on this class do not see CTestNamed in the chain.
IMPLEMENT_DYNCREATE(CTestCreatable, CCmdTarget)

class ClassRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Must come before any registry access in a test body. setenv copies the text, so the
        // temporary byte array may die at the end of the statement.
        setenv("MARLO_REGISTRY_USER", (m_dir.path() + "/user.reg.ini").toUtf8().constData(), 1);
        setenv("MARLO_REGISTRY_MACHINE", (m_dir.path() + "/machine.reg.ini").toUtf8().constData(), 1);
        // Taken after the factory members are constructed, so anything they add to the count is
        // already part of the baseline.
        m_live = CCmdTarget::GetLiveObjectCount();
    }
    void TearDown() override {
        // Runs while the factory members still exist, matching the moment the baseline was taken.
        // Drivers local to the test body have released their objects by now.
        EXPECT_EQ(CCmdTarget::GetLiveObjectCount(), m_live);
        EXPECT_EQ(AfxOleGetLockCount(), 0);
        unsetenv("MARLO_REGISTRY_USER");
        unsetenv("MARLO_REGISTRY_MACHINE");
    }
    QTemporaryDir m_dir;
    long m_live = 0;
    // The two factories cover both ways of making an object: a callable that returns a new
    // CCmdTarget, and a run-time class record. The cast gives the lambda the base pointer as its
    // return type.
    COleObjectFactory m_widgets{CLSID_TestWidget, [] { return static_cast<CCmdTarget*>(new CTestWidget); },
                                u"Marlo.TestWidget"};
    COleObjectFactory m_named{CLSID_TestNamed, RUNTIME_CLASS(CTestCreatable), FALSE, u"Marlo.TestNamed"};
};

TEST(Guid, BracedTextRoundTrips) {
    GUID g;
    // The lower-case c000 is deliberate: parsing accepts either case, while the formatted text
    // below comes back in upper case.
    ASSERT_TRUE(marlo::ParseGuid("{00020400-0000-0000-c000-000000000046}", g));
    EXPECT_EQ(g, IID_IDispatch);
    OLECHAR text[GUID_STRING_CHARS];
    // The returned count includes the terminator: 32 digits, 4 hyphens and 2 braces make 38, plus
    // one is 39.
    EXPECT_EQ(StringFromGUID2(IID_IDispatch, text, GUID_STRING_CHARS), GUID_STRING_CHARS);
    EXPECT_EQ(CString(text), CString(u"{00020400-0000-0000-C000-000000000046}"));
    // Room for 38 characters holds the text but not its terminator, so the answer is 0. The buffer
    // must keep the earlier text, because the next step parses it again.
    EXPECT_EQ(StringFromGUID2(IID_IDispatch, text, 38), 0);
    CLSID c;
    EXPECT_EQ(CLSIDFromString(text, &c), S_OK);
    EXPECT_EQ(c, IID_IDispatch);
    // In order: a last group one digit short, one digit too long, no opening brace, an underscore
    // in place of a hyphen, and a G that is not a hexadecimal digit.
    for (const char16_t* bad : {u"{00020400-0000-0000-C000-00000000004}", u"{00020400-0000-0000-C000-0000000000467}",
                                u"00020400-0000-0000-C000-000000000046}", u"{00020400_0000-0000-C000-000000000046}",
                                u"{0002040G-0000-0000-C000-000000000046}"})
        EXPECT_EQ(CLSIDFromString(bad, &c), CO_E_CLASSSTRING) << CString(bad);
    // The string is allocated for the caller, who gives it back with CoTaskMemFree.
    LPOLESTR s = nullptr;
    ASSERT_EQ(StringFromCLSID(IID_IUnknown, &s), S_OK);
    EXPECT_EQ(CString(s), CString(u"{00000000-0000-0000-C000-000000000046}"));
    CoTaskMemFree(s);
}

TEST_F(ClassRegistryTest, CreateByProgIdAndDriveThroughTheDriver) {
    CLSID clsid;
    // The lower-case spelling shows that ProgIDs match without regard to case. UpdateRegistry has
    // not been called here, so the live factory is enough for the lookup in both directions.
    ASSERT_EQ(CLSIDFromProgID(u"marlo.testwidget", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestWidget);
    EXPECT_EQ(CLSIDFromProgID(u"Marlo.Nothing", &clsid), CO_E_CLASSSTRING);
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestNamed, &progId), S_OK);
    EXPECT_EQ(CString(progId), CString(u"Marlo.TestNamed"));
    CoTaskMemFree(progId);

    {
        // The inner block ends the lives of these drivers, and with them their references, before
        // the later steps create anything else.
        COleDispatchDriver drv;
        ASSERT_TRUE(drv.CreateDispatch(u"Marlo.TestWidget"));
        EXPECT_EQ(AfxOleGetLockCount(), 1) << "a created object keeps the server running";
        drv.SetProperty(1, VT_I4, 12);
        long count = 0;
        drv.GetProperty(1, VT_I4, &count);
        EXPECT_EQ(count, 12);
        long sum = 0;
        // The VTS string lists one declared type for each argument that follows it. Member 2 adds
        // its arguments: 1 + 2 gives 3.
        drv.InvokeHelper(2, DISPATCH_METHOD, VT_I4, &sum, VTS_I4 VTS_VARIANT, 1, COleVariant(LONG(2)));
        EXPECT_EQ(sum, 3);
        short n = 4;
        BSTR s = SysAllocString(u"x");
        COleVariant v(2.5);
        // Member 3 changes all three variables in place: 4 is doubled to 8, "x" gains an
        // exclamation mark, and the variant 2.5 becomes the text "2.5". The string stays the
        // caller's to free afterwards.
        drv.InvokeHelper(3, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_PI2 VTS_PBSTR VTS_PVARIANT, &n, &s, &v);
        EXPECT_EQ(n, 8);
        EXPECT_EQ(CString(s), CString(u"x!"));
        EXPECT_EQ(VariantText(v), CString(u"2.5"));
        SysFreeString(s);
        CString text;
        // The high word counts base maps and the low word is the position, so 0x10002 is the
        // second entry one base map up. A null type list means no arguments.
        drv.InvokeHelper(0x10002, DISPATCH_METHOD, VT_BSTR, &text, nullptr);
        EXPECT_EQ(text, CString(u"named:widget"));
        // Starts at 5 so that a get which stored nothing would fail. The value travels as
        // VARIANT_TRUE, which is -1, and must arrive as TRUE, which is 1.
        BOOL visible = 5;
        drv.SetProperty(9, VT_BOOL, TRUE);
        drv.GetProperty(9, VT_BOOL, &visible);
        EXPECT_EQ(visible, TRUE);

        // Objects handed out by the server come with their own reference.
        LPDISPATCH items = nullptr;
        drv.GetProperty(50, VT_DISPATCH, &items);
        // The driver takes over the reference that came with the pointer, so items is not released
        // separately.
        COleDispatchDriver coll(items);
        long itemCount = 0;
        coll.GetProperty(1, VT_I4, &itemCount);
        EXPECT_EQ(itemCount, 3);

        // Failures come back as exceptions.
        try {
            drv.InvokeHelper(6, DISPATCH_METHOD, VT_EMPTY, nullptr, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const COleDispatchException& e) {
            EXPECT_EQ(e.m_wCode, 1001);
            EXPECT_EQ(e.m_strDescription, CString(u"boom"));
        }
        try {
            drv.InvokeHelper(77, DISPATCH_METHOD, VT_EMPTY, nullptr, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const COleException& e) {
            EXPECT_EQ(e.m_sc, DISP_E_MEMBERNOTFOUND);
        }
        // Values that cannot stand for the declared types are refused before the call.
        EXPECT_THROW(drv.InvokeHelper(2, DISPATCH_METHOD, VT_I4, &sum, VTS_I4 VTS_VARIANT, 1), COleException);
        long wide = 0;
        // The first type promises a pointer to a short, and a pointer to a long does not fit it.
        EXPECT_THROW(drv.InvokeHelper(3, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_PI2 VTS_PBSTR VTS_PVARIANT, &wide, &s, &v),
                     COleException);

        // A copy holds its own reference; a detached pointer is the caller's.
        COleDispatchDriver copy(drv);
        // After the detach the object has two holders, raw and copy. The explicit Release gives up
        // the first, and copy lets go at the end of the block.
        LPDISPATCH raw = drv.DetachDispatch();
        EXPECT_EQ(drv.m_lpDispatch, nullptr);
        copy.GetProperty(1, VT_I4, &count);
        EXPECT_EQ(count, 12);
        raw->Release();
    }

    // The class created through its run-time class record.
    COleDispatchDriver named;
    // With an error object supplied, a failed CreateDispatch returns FALSE and leaves its code in
    // m_sc, as the two failures below show.
    COleException error;
    ASSERT_TRUE(named.CreateDispatch(CLSID_TestNamed, &error));
    CString name;
    named.GetProperty(1, VT_BSTR, &name);
    EXPECT_EQ(name, CString(u"made by name"));
    named.ReleaseDispatch();

    COleDispatchDriver none;
    // The two failures differ: an unknown ProgID cannot be turned into a CLSID at all, while a
    // valid CLSID without a factory reports an unregistered class.
    EXPECT_FALSE(none.CreateDispatch(u"Marlo.Nothing", &error));
    EXPECT_EQ(error.m_sc, CO_E_CLASSSTRING);
    EXPECT_FALSE(none.CreateDispatch(CLSID_Elsewhere, &error));
    EXPECT_EQ(error.m_sc, REGDB_E_CLASSNOTREG);
    // An empty driver does nothing and answers empty values.
    long count = 99;
    CString text = u"old";
    // A non-null pointer that is no object. GetProperty must overwrite it without releasing it,
    // and the old values of count and text make their resetting visible too.
    LPDISPATCH disp = reinterpret_cast<LPDISPATCH>(&count);
    none.GetProperty(1, VT_I4, &count);
    none.GetProperty(2, VT_BSTR, &text);
    none.GetProperty(3, VT_DISPATCH, &disp);
    none.SetProperty(1, VT_I4, 5);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(text, CString());
    EXPECT_EQ(disp, nullptr);
}

TEST_F(ClassRegistryTest, LocalServerContextFollowsRegisterAndRevoke) {
    IUnknown* unk = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unk)), REGDB_E_CLASSNOTREG);
    // A local server class is visible only between Register and RevokeAll, whereas the in-process
    // context below needs neither.
    ASSERT_TRUE(m_widgets.Register());
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unk)), S_OK);
    unk->Release();
    COleObjectFactory::RevokeAll();
    EXPECT_FALSE(m_widgets.IsRegistered());
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&unk)), REGDB_E_CLASSNOTREG);
    // In process the class stays creatable, as a server library's classes do.
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&unk)), S_OK);
    unk->Release();
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, unk, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk)),
              CLASS_E_NOAGGREGATION);
    IEnumVARIANT* wrong = nullptr;
    // An object has to exist before it can refuse an interface, so this failure must also free
    // what it made. The live count in TearDown checks that.
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IEnumVARIANT,
                               reinterpret_cast<void**>(&wrong)), E_NOINTERFACE);
    EXPECT_EQ(wrong, nullptr);

    // The factory's own count never deletes it; LockServer holds the process.
    IClassFactory* cf = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&cf)), S_OK);
    // Each lock needs its matching unlock, or the lock count would still be above zero in
    // TearDown.
    cf->LockServer(TRUE);
    EXPECT_FALSE(AfxOleCanExitApp());
    cf->LockServer(FALSE);
    EXPECT_TRUE(AfxOleCanExitApp());
    cf->Release();
}

// At namespace scope because the callback lambda captures nothing and can reach only variables
// with static storage.
int g_releasedAll = 0;

TEST_F(ClassRegistryTest, ObjectsAreFreedExactlyWithTheLastReference) {
    AfxOleSetOnReleaseAllObjects([] { ++g_releasedAll; });
    g_releasedAll = 0;
    IDispatch* d = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
    // Counted with the widget alive, so the final release must lower it by exactly one.
    long live = CCmdTarget::GetLiveObjectCount();
    IUnknown* unk = nullptr;
    ASSERT_EQ(d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(d), unk) << "one identity";
    // Creation gave one reference and QueryInterface a second, so AddRef answers 3. The releases
    // then step through 2, 1 and 0, and only the last frees the object.
    EXPECT_EQ(d->AddRef(), 3u);
    EXPECT_EQ(d->Release(), 2u);
    EXPECT_EQ(unk->Release(), 1u);
    EXPECT_EQ(CCmdTarget::GetLiveObjectCount(), live);
    EXPECT_EQ(g_releasedAll, 0);
    EXPECT_EQ(d->Release(), 0u);
    EXPECT_EQ(CCmdTarget::GetLiveObjectCount(), live - 1);
    EXPECT_EQ(g_releasedAll, 1) << "the last object let the server go";
    // The callback is process-wide and would otherwise fire in later tests.
    AfxOleSetOnReleaseAllObjects(nullptr);
}

TEST_F(ClassRegistryTest, RegistrationRecordsInTheRegistry) {
    // Writes the records in both directions, ProgID to CLSID and back, with the program path under
    // LocalServer32.
    ASSERT_TRUE(m_widgets.UpdateRegistry(TRUE, u"/opt/marlo/bin/marlou"));
    CString value;
    ASSERT_TRUE(marlo::RegGetString(HKEY_CLASSES_ROOT, u"Marlo.TestWidget\\CLSID", CString(), &value));
    EXPECT_EQ(value, CString(u"{2B8E5C41-7D3A-4E19-8F60-1A2B3C4D5E6F}"));
    const CString clsKey = u"CLSID\\{2B8E5C41-7D3A-4E19-8F60-1A2B3C4D5E6F}";
    ASSERT_TRUE(marlo::RegGetString(HKEY_CLASSES_ROOT, clsKey + u"\\ProgID", CString(), &value));
    EXPECT_EQ(value, CString(u"Marlo.TestWidget"));
    ASSERT_TRUE(marlo::RegGetString(HKEY_CLASSES_ROOT, clsKey + u"\\LocalServer32", CString(), &value));
    EXPECT_EQ(value, CString(u"/opt/marlo/bin/marlou"));
    EXPECT_TRUE(QFileInfo::exists(m_dir.path() + "/machine.reg.ini")) << "HKEY_CLASSES_ROOT lives in the machine file";

    // A class registered by another server is found through its records alone.
    ASSERT_TRUE(AfxOleRegisterServerClass(CLSID_Elsewhere, u"Other.Server", u"Other server",
                                          u"/usr/lib/other.so", TRUE));
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"Other.Server", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Elsewhere);
    ASSERT_TRUE(marlo::RegGetString(HKEY_CLASSES_ROOT, u"CLSID\\{9A0B1C2D-3E4F-5061-7283-94A5B6C7D8E9}\\InProcServer32",
                                    CString(), &value));
    EXPECT_EQ(value, CString(u"/usr/lib/other.so"));
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_Elsewhere, &progId), S_OK);
    EXPECT_EQ(CString(progId), CString(u"Other.Server"));
    CoTaskMemFree(progId);
    // Registered is not creatable: no factory serves it in this process.
    IUnknown* unk = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk)),
              REGDB_E_CLASSNOTREG);

    ASSERT_TRUE(AfxOleUnregisterServerClass(CLSID_Elsewhere, u"Other.Server"));
    EXPECT_EQ(CLSIDFromProgID(u"Other.Server", &clsid), CO_E_CLASSSTRING);
    EXPECT_FALSE(marlo::RegGetString(HKEY_CLASSES_ROOT, u"CLSID\\{9A0B1C2D-3E4F-5061-7283-94A5B6C7D8E9}\\InProcServer32",
                                     CString(), &value));
    ASSERT_TRUE(m_widgets.UpdateRegistry(FALSE));
    // Read from the registry directly, since CLSIDFromProgID could still answer from the live
    // factory.
    EXPECT_FALSE(marlo::RegGetString(HKEY_CLASSES_ROOT, u"Marlo.TestWidget\\CLSID", CString(), &value));
}

TEST_F(ClassRegistryTest, UnregisteringRemovesSubkeysWithLongNames) {
    ASSERT_TRUE(AfxOleRegisterServerClass(CLSID_Elsewhere, u"Other.Server", u"Other server",
                                          u"/usr/lib/other.so", TRUE));
    const CString clsKey = u"CLSID\\{9A0B1C2D-3E4F-5061-7283-94A5B6C7D8E9}";
    // children whose names do not fit a 256-character buffer, listed before the short ones
    for (int len : {256, 300, 1000}) {
        ASSERT_EQ(marlo::RegSetString(HKEY_CLASSES_ROOT, clsKey + u"\\" + CString(QString(len, u'A')), CString(),
                                      CString(u"x")),
                  ERROR_SUCCESS);
    }
    ASSERT_TRUE(AfxOleUnregisterServerClass(CLSID_Elsewhere, u"Other.Server"));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, clsKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // Removal that stopped at the first long name would leave this short child behind, so it is
    // looked for as well as its parent.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, clsKey + u"\\InProcServer32", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

} // namespace
