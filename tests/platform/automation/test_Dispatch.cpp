// A test automation object driven only through IDispatch: names and identifiers,
// properties, methods, optional and by-reference arguments, a base map, the
// default member and an enumerable collection.
#include "TestObjects.h"

#include <gtest/gtest.h>

using namespace testobj;

namespace {

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_live = CCmdTarget::GetLiveObjectCount();
        m_bstrs = marlo::LiveBstrCount();
        m_disp = (new CTestWidget)->GetIDispatch(FALSE);
    }
    void TearDown() override {
        EXPECT_EQ(m_disp->Release(), 0u);
        EXPECT_EQ(CCmdTarget::GetLiveObjectCount(), m_live) << "every object freed";
        EXPECT_EQ(marlo::LiveBstrCount(), m_bstrs) << "every BSTR freed";
        EXPECT_EQ(AfxOleGetLockCount(), 0);
    }
    long m_live = 0, m_bstrs = 0;
    IDispatch* m_disp = nullptr;
};

TEST_F(DispatchTest, IdentifiersFollowPositionAndBaseMapDepth) {
    struct { const char16_t* name; DISPID id; } cases[] = {
        {u"Count", 1},        {u"count", 1},      {u"ADD", 2},          {u"Scale", 3},
        {u"Items", 50},       {u"Fail", 6},       {u"Cell", 7},         {u"Twice", 8},
        {u"Visible", 9},      // own map: index + 1, the default-value entry counting as the 4th
        {u"Name", 0x10001},   {u"describe", 0x10002}, {u"Kind", 0x10003},   // one base map away
    };
    for (const auto& c : cases) EXPECT_EQ(IdOf(m_disp, c.name), c.id) << CString(c.name);

    LPOLESTR names[2] = {const_cast<LPOLESTR>(u"Nope"), const_cast<LPOLESTR>(u"Count")};
    DISPID ids[2];
    EXPECT_EQ(m_disp->GetIDsOfNames(IID_NULL, names, 1, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    names[0] = const_cast<LPOLESTR>(u"Add");
    names[1] = const_cast<LPOLESTR>(u"a");   // parameter names are not known
    EXPECT_EQ(m_disp->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);

    // The same base class seen directly: its entries sit at depth 0 there.
    IDispatch* base = (new CTestNamed(u"b"))->GetIDispatch(FALSE);
    EXPECT_EQ(IdOf(base, u"Name"), 1);
    EXPECT_EQ(IdOf(base, u"Kind"), 3);
    base->Release();
}

TEST_F(DispatchTest, PropertiesByNameAndById) {
    COleVariant n(LONG(41));
    ASSERT_EQ(Invoke(m_disp, IdOf(m_disp, u"Count"), DISPATCH_PROPERTYPUT, {&n}), S_OK);
    COleVariant r;
    ASSERT_EQ(Invoke(m_disp, 1, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 41);
    // The default member, asked the way a script asks.
    ASSERT_EQ(Invoke(m_disp, DISPID_VALUE, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &r), S_OK);
    EXPECT_EQ(r.lVal, 41);
    // A text that holds a number converts to the declared type; one that does not is refused.
    COleVariant text(u"17");
    ASSERT_EQ(Invoke(m_disp, 1, DISPATCH_PROPERTYPUT, {&text}), S_OK);
    ASSERT_EQ(Invoke(m_disp, 1, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.lVal, 17);
    COleVariant junk(u"x");
    UINT argErr = 99;
    EXPECT_EQ(Invoke(m_disp, 1, DISPATCH_PROPERTYPUT, {&junk}, nullptr, nullptr, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);
    COleVariant tooBig(1e12);
    EXPECT_EQ(Invoke(m_disp, 1, DISPATCH_PROPERTYPUT, {&tooBig}), DISP_E_OVERFLOW);

    // A member variable of the base class, as text.
    COleVariant name(u"renamed");
    ASSERT_EQ(Invoke(m_disp, 0x10001, DISPATCH_PROPERTYPUT, {&name}), S_OK);
    ASSERT_EQ(Invoke(m_disp, IdOf(m_disp, u"describe"), DISPATCH_METHOD, {}, &r), S_OK);
    EXPECT_EQ(VariantText(r), CString(u"named:renamed"));

    // BOOL travels as VARIANT_TRUE / FALSE, whatever non-zero the client sent.
    COleVariant seven(LONG(7));
    ASSERT_EQ(Invoke(m_disp, 9, DISPATCH_PROPERTYPUT, {&seven}), S_OK);
    ASSERT_EQ(Invoke(m_disp, 9, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(r.boolVal, VARIANT_TRUE);
    EXPECT_EQ(static_cast<CTestWidget*>(CCmdTarget::FromIDispatch(m_disp))->m_visible, TRUE);

    // An indexed property: the index first, the value last.
    COleVariant idx(short(1)), cell(u"B");
    ASSERT_EQ(Invoke(m_disp, 7, DISPATCH_PROPERTYPUT, {&idx, &cell}), S_OK);
    ASSERT_EQ(Invoke(m_disp, 7, DISPATCH_PROPERTYGET, {&idx}, &r), S_OK);
    EXPECT_EQ(VariantText(r), CString(u"B"));
}

TEST_F(DispatchTest, ReadOnlyPropertyAndMemberErrors) {
    COleVariant v(short(3));
    EXCEPINFO info{};
    EXPECT_EQ(Invoke(m_disp, IdOf(m_disp, u"Kind"), DISPATCH_PROPERTYPUT, {&v}, nullptr, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, CTL_E_SETNOTSUPPORTED);
    FreeExcepInfo(info);
    COleVariant r;
    ASSERT_EQ(Invoke(m_disp, 0x10003, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_I2);
    EXPECT_EQ(r.iVal, 7);

    // A member's own error reaches the client as a dispatch exception.
    ASSERT_EQ(Invoke(m_disp, 6, DISPATCH_METHOD, {}, nullptr, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.wCode, 1001);
    EXPECT_EQ(CString(info.bstrDescription), CString(u"boom"));
    FreeExcepInfo(info);
    EXPECT_EQ(Invoke(m_disp, 6, DISPATCH_METHOD, {}), DISP_E_EXCEPTION) << "also without an EXCEPINFO";

    struct { DISPID id; WORD flags; HRESULT hr; } calls[] = {
        {77, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND},
        {2, DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND},   // a method cannot be set
        {2, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT},          // required argument missing
        {1, 0, DISP_E_MEMBERNOTFOUND},
    };
    for (const auto& c : calls) EXPECT_EQ(Invoke(m_disp, c.id, c.flags, {}), c.hr) << c.id;
    COleVariant a(LONG(1)), b(LONG(2)), c(LONG(3));
    EXPECT_EQ(Invoke(m_disp, 2, DISPATCH_METHOD, {&a, &b, &c}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(m_disp->Invoke(2, IID_IDispatch, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, OptionalAndByReferenceArguments) {
    COleVariant a(LONG(5)), b(u"3"), r;
    ASSERT_EQ(Invoke(m_disp, 2, DISPATCH_METHOD, {&a, &b}, &r), S_OK);
    EXPECT_EQ(r.lVal, 8);
    // Left out at the end: the member sees VT_ERROR / DISP_E_PARAMNOTFOUND.
    ASSERT_EQ(Invoke(m_disp, 2, DISPATCH_METHOD, {&a}, &r), S_OK);
    EXPECT_EQ(r.lVal, 15);
    // Left out explicitly, the way scripts pass a skipped argument.
    COleVariant missing(LONG(DISP_E_PARAMNOTFOUND), VT_ERROR);
    ASSERT_EQ(Invoke(m_disp, 2, DISPATCH_METHOD, {&a, &missing}, &r), S_OK);
    EXPECT_EQ(r.lVal, 15);
    // A required argument cannot be skipped that way.
    UINT argErr = 99;
    EXPECT_EQ(Invoke(m_disp, 2, DISPATCH_METHOD, {&missing, &a}, &r, nullptr, &argErr), DISP_E_PARAMNOTOPTIONAL);
    EXPECT_EQ(argErr, 1u) << "rgvarg index of the first argument";

    // By reference: the member writes into the caller's variables.
    short n = 21;
    BSTR s = SysAllocString(u"hey");
    COleVariant inner(LONG(12));
    VARIANT pn, ps, pv;
    VariantInit(&pn);
    VariantInit(&ps);
    VariantInit(&pv);
    pn.vt = VT_BYREF | VT_I2;
    pn.piVal = &n;
    ps.vt = VT_BYREF | VT_BSTR;
    ps.pbstrVal = &s;
    pv.vt = VT_BYREF | VT_VARIANT;
    pv.pvarVal = &inner;
    ASSERT_EQ(Invoke(m_disp, 3, DISPATCH_METHOD, {&pn, &ps, &pv}), S_OK);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(CString(s), CString(u"hey!"));
    EXPECT_EQ(inner.vt, VT_BSTR);
    EXPECT_EQ(VariantText(inner), CString(u"12"));

    // A short held in a by-reference VARIANT is reached through it.
    COleVariant boxed(short(4));
    VARIANT pboxed;
    VariantInit(&pboxed);
    pboxed.vt = VT_BYREF | VT_VARIANT;
    pboxed.pvarVal = &boxed;
    ASSERT_EQ(Invoke(m_disp, 3, DISPATCH_METHOD, {&pboxed, &ps, &pv}), S_OK);
    EXPECT_EQ(boxed.iVal, 8);

    // Passed by value, a by-reference parameter works on a copy and the caller's value stays.
    COleVariant byValue(short(5)), text(u"t"), var(LONG(1));
    ASSERT_EQ(Invoke(m_disp, 3, DISPATCH_METHOD, {&byValue, &text, &var}), S_OK);
    EXPECT_EQ(byValue.iVal, 5);
    EXPECT_EQ(VariantText(text), CString(u"t"));
    SysFreeString(s);
    inner.Clear();
}

TEST_F(DispatchTest, LambdaMemberAndResultConversion) {
    COleVariant x(u"1.25"), r;
    ASSERT_EQ(Invoke(m_disp, 8, DISPATCH_METHOD, {&x}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_R8);
    EXPECT_EQ(r.dblVal, 2.5);
    // A caller that ignores the result does not leak it.
    ASSERT_EQ(Invoke(m_disp, 0x10002, DISPATCH_METHOD, {}), S_OK);
    ASSERT_EQ(Invoke(m_disp, 50, DISPATCH_PROPERTYGET, {}), S_OK);
}

TEST_F(DispatchTest, CollectionByPositionNameAndEnumerator) {
    COleVariant items;
    ASSERT_EQ(Invoke(m_disp, IdOf(m_disp, u"Items"), DISPATCH_PROPERTYGET, {}, &items), S_OK);
    ASSERT_EQ(items.vt, VT_DISPATCH);
    IDispatch* coll = items.pdispVal;
    COleVariant r;
    ASSERT_EQ(Invoke(coll, IdOf(coll, u"Count"), DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.lVal, 3);

    // Item by position and by name, through the default member.
    COleVariant two(LONG(2)), name(u"GAMMA"), item, text;
    ASSERT_EQ(Invoke(coll, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {&two}, &item), S_OK);
    ASSERT_EQ(Invoke(item.pdispVal, IdOf(item.pdispVal, u"Name"), DISPATCH_PROPERTYGET, {}, &text), S_OK);
    EXPECT_EQ(VariantText(text), CString(u"beta"));
    ASSERT_EQ(Invoke(coll, IdOf(coll, u"Item"), DISPATCH_METHOD, {&name}, &item), S_OK);
    ASSERT_EQ(Invoke(item.pdispVal, 1, DISPATCH_PROPERTYGET, {}, &text), S_OK);
    EXPECT_EQ(VariantText(text), CString(u"gamma"));
    COleVariant four(LONG(4));
    EXCEPINFO info{};
    EXPECT_EQ(Invoke(coll, DISPID_VALUE, DISPATCH_METHOD, {&four}, &item, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, DISP_E_BADINDEX);
    EXPECT_EQ(item.vt, VT_EMPTY);
    FreeExcepInfo(info);

    // _NewEnum gives an IEnumVARIANT; the collection may go before the enumerator.
    COleVariant e;
    ASSERT_EQ(Invoke(coll, DISPID_NEWENUM, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &e), S_OK);
    ASSERT_EQ(e.vt, VT_UNKNOWN);
    IEnumVARIANT* en = nullptr;
    ASSERT_EQ(e.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&en)), S_OK);
    e.Clear();
    items.Clear();
    EXPECT_EQ(AfxOleGetLockCount(), 1) << "an enumerator keeps the server running";

    VARIANT got[5];
    ULONG fetched = 99;
    EXPECT_EQ(en->Next(2, got, nullptr), E_INVALIDARG);
    ASSERT_EQ(en->Next(1, got, nullptr), S_OK);
    VariantClear(&got[0]);
    IEnumVARIANT* clone = nullptr;
    ASSERT_EQ(en->Clone(&clone), S_OK);
    EXPECT_EQ(en->Next(5, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    ASSERT_EQ(got[0].vt, VT_DISPATCH);
    ASSERT_EQ(Invoke(got[0].pdispVal, 1, DISPATCH_PROPERTYGET, {}, &text), S_OK);
    EXPECT_EQ(VariantText(text), CString(u"beta"));
    for (ULONG i = 0; i < fetched; ++i) VariantClear(&got[i]);
    EXPECT_EQ(en->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    // The clone kept its own position (after the first item).
    EXPECT_EQ(clone->Skip(1), S_OK);
    ASSERT_EQ(clone->Next(1, got, &fetched), S_OK);
    ASSERT_EQ(Invoke(got[0].pdispVal, 1, DISPATCH_PROPERTYGET, {}, &text), S_OK);
    EXPECT_EQ(VariantText(text), CString(u"gamma"));
    VariantClear(&got[0]);
    EXPECT_EQ(clone->Skip(1), S_FALSE);
    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(clone->Skip(3), S_OK);
    EXPECT_EQ(clone->Release(), 0u);
    EXPECT_EQ(en->Release(), 0u);
    EXPECT_EQ(AfxOleGetLockCount(), 0);
}

TEST_F(DispatchTest, ObjectConvertsThroughItsDefaultMember) {
    static_cast<CTestWidget*>(CCmdTarget::FromIDispatch(m_disp))->m_count = 2024;
    VARIANT obj;
    VariantInit(&obj);
    obj.vt = VT_DISPATCH;
    obj.pdispVal = m_disp;   // borrowed: not cleared below
    COleVariant text;
    ASSERT_EQ(VariantChangeType(&text, &obj, 0, VT_BSTR), S_OK);
    EXPECT_EQ(VariantText(text), CString(u"2024"));
    EXPECT_EQ(VariantChangeType(&text, &obj, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    COleVariant unk;
    ASSERT_EQ(VariantChangeType(&unk, &obj, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(unk.punkVal, static_cast<IUnknown*>(m_disp));
}

// Taking and dropping references to itself while being destroyed must not start
// a second destruction.
class CSelfReferencing : public CCmdTarget {
public:
    explicit CSelfReferencing(int* destroyed) : m_destroyed(destroyed) { EnableAutomation(); }
    ~CSelfReferencing() override {
        GetIDispatch(TRUE)->Release();
        ++*m_destroyed;
    }
    int* m_destroyed;
};

TEST(Lifetime, DestructorMayTouchItsOwnCount) {
    int destroyed = 0;
    IDispatch* d = (new CSelfReferencing(&destroyed))->GetIDispatch(FALSE);
    d->AddRef();
    EXPECT_EQ(d->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(d->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

// A map entry whose declared types do not fit its C++ member is refused rather
// than called with the wrong amount of memory behind a pointer.
class CMismatched : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CMismatched() { EnableAutomation(); }
    void Wide(long long* p) { *p = 1; }   // 8 bytes behind a VTS_PI4
    void Fine(LONG* p) { *p = 2; }
};

BEGIN_DISPATCH_MAP(CMismatched, CCmdTarget)
    DISP_FUNCTION(CMismatched, "Wide", Wide, VT_EMPTY, VTS_PI4)
    DISP_FUNCTION(CMismatched, "Fine", Fine, VT_EMPTY, VTS_PI4)
END_DISPATCH_MAP()

TEST(DispatchMap, EntryWithMismatchedTypesIsDropped) {
    IDispatch* d = (new CMismatched)->GetIDispatch(FALSE);
    EXPECT_EQ(IdOf(d, u"Wide"), DISPID_UNKNOWN);
    EXPECT_EQ(Invoke(d, 1, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
    LONG v = 0;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &v;
    ASSERT_EQ(Invoke(d, IdOf(d, u"Fine"), DISPATCH_METHOD, {&ref}), S_OK);
    EXPECT_EQ(v, 2);
    d->Release();
}

// A collection laid out the way the engine's view collections are (positional
// members, the default-member entry after them, the enumerator by its fixed id),
// a class derived from it and one more level below that.
class CViewItems : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CViewItems() { EnableAutomation(); }
    short GetCount() { return 3; }
    LPDISPATCH GetParent() { return nullptr; }
    LPDISPATCH GetApplication() { return nullptr; }
    LPDISPATCH Item(const VARIANT& v) {
        m_last = CString(u"item ") + VariantText(v);
        return nullptr;
    }
    LPDISPATCH Add(const VARIANT&) { return nullptr; }
    void Remove(const VARIANT& v) { m_last = CString(u"remove ") + VariantText(v); }
    LPUNKNOWN NewEnum() { return (new CVariantListEnum({}))->GetIEnumVARIANT(FALSE); }
    CString m_last;
};

BEGIN_DISPATCH_MAP(CViewItems, CCmdTarget)
    DISP_PROPERTY_EX(CViewItems, "Count", GetCount, SetNotSupported, VT_I2)
    DISP_PROPERTY_EX(CViewItems, "Parent", GetParent, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX(CViewItems, "Application", GetApplication, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION(CViewItems, "Item", Item, VT_DISPATCH, VTS_VARIANT)
    DISP_FUNCTION(CViewItems, "Add", Add, VT_DISPATCH, VTS_VARIANT)
    DISP_FUNCTION(CViewItems, "Remove", Remove, VT_EMPTY, VTS_VARIANT)
    DISP_DEFVALUE(CViewItems, "Item")
    DISP_PROPERTY_EX_ID(CViewItems, "_NewEnum", DISPID_NEWENUM, NewEnum, SetNotSupported, VT_UNKNOWN)
END_DISPATCH_MAP()

class CFigureItems : public CViewItems {
    DECLARE_DISPATCH_MAP()
public:
    long AddLine(long n) { return n + 1; }
};

BEGIN_DISPATCH_MAP(CFigureItems, CViewItems)
    DISP_FUNCTION(CFigureItems, "AddLine", AddLine, VT_I4, VTS_I4)
END_DISPATCH_MAP()

class CBoxItems : public CFigureItems {
    DECLARE_DISPATCH_MAP()
public:
    long AddBox(long n) { return n + 2; }
};

BEGIN_DISPATCH_MAP(CBoxItems, CFigureItems)
    DISP_FUNCTION(CBoxItems, "AddBox", AddBox, VT_I4, VTS_I4)
    DISP_FUNCTION(CBoxItems, "AddFrame", AddBox, VT_I4, VTS_I4)
END_DISPATCH_MAP()

TEST(DispatchMap, CollectionLayoutAndTwoBaseMapsAway) {
    IDispatch* d = (new CBoxItems)->GetIDispatch(FALSE);
    struct { const char16_t* name; DISPID id; } cases[] = {
        {u"AddBox", 1},          {u"AddFrame", 2},        {u"AddLine", 0x10001},
        {u"Count", 0x20001},     {u"Parent", 0x20002},    {u"Application", 0x20003},
        {u"Item", 0x20004},      {u"Add", 0x20005},       {u"Remove", 0x20006},
        {u"_NewEnum", DISPID_NEWENUM},
    };
    for (const auto& c : cases) EXPECT_EQ(IdOf(d, c.name), c.id) << CString(c.name);
    auto* items = static_cast<CViewItems*>(CCmdTarget::FromIDispatch(d));

    // The default member is Item, reached with one argument as a script asks.
    COleVariant two(u"2"), r;
    ASSERT_EQ(Invoke(d, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {&two}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_DISPATCH);
    EXPECT_EQ(r.pdispVal, nullptr);
    EXPECT_EQ(items->m_last, CString(u"item 2"));
    // A read-only property of a base map refuses a put with the fixed error.
    COleVariant v(short(1));
    EXCEPINFO info{};
    EXPECT_EQ(Invoke(d, 0x20001, DISPATCH_PROPERTYPUT, {&v}, nullptr, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, CTL_E_SETNOTSUPPORTED);
    FreeExcepInfo(info);
    // The optional argument left out arrives as the missing-argument error value.
    ASSERT_EQ(Invoke(d, 0x20006, DISPATCH_METHOD, {}), S_OK);
    EXPECT_EQ(items->m_last, CString(u"remove "));
    ASSERT_EQ(Invoke(d, DISPID_NEWENUM, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_UNKNOWN);
    r.Clear();
    EXPECT_EQ(d->Release(), 0u);

    // Seen as an object of its own class, the collection's members sit at depth 0.
    IDispatch* plain = (new CViewItems)->GetIDispatch(FALSE);
    EXPECT_EQ(IdOf(plain, u"Count"), 1);
    EXPECT_EQ(IdOf(plain, u"Remove"), 6);
    EXPECT_EQ(plain->Release(), 0u);
}

} // namespace
