// The automation members common to drawing objects and those of figures, driven through
// IDispatch by name.
#include "DrawingFixture.h"

#include "core/CAppData.h"
#include "drawing/CDrawEllipse.h"
#include "drawing/CDrawLine.h"
#include "drawing/CDrawPolygon.h"
#include "drawing/CDrawRectangle.h"
#include "platform/automation/COleDispatchDriver.h"

#include <gtest/gtest.h>

using namespace drawing_test;

namespace {

// Invokes a member by name: a property get, a property put or a method call.
struct ByName {
    explicit ByName(CDrawObject* o) : disp(o->GetIDispatch(FALSE)) {}
    DISPID Id(const char16_t* name)
    {
        LPOLESTR n = const_cast<LPOLESTR>(name);
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &n, 1, 0, &id), S_OK) << CString(name).ToUtf8();
        return id;
    }
    HRESULT Call(const char16_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result = nullptr)
    {
        DISPID id = Id(name);
        std::reverse(args.begin(), args.end());
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS dp{args.data(), flags == DISPATCH_PROPERTYPUT ? &named : nullptr, UINT(args.size()),
                      flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        VARIANT r;
        VariantInit(&r);
        const HRESULT hr = disp->Invoke(id, IID_NULL, 0, flags, &dp, result ? result : &r, nullptr, nullptr);
        if (!result)
            VariantClear(&r);
        return hr;
    }
    LONG Get(const char16_t* name)
    {
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(Call(name, DISPATCH_PROPERTYGET, {}, &r), S_OK);
        VARIANT l;
        VariantInit(&l);
        VariantChangeType(&l, &r, 0, VT_I4);
        VariantClear(&r);
        return l.lVal;
    }
    void Put(const char16_t* name, LONG v) { EXPECT_EQ(Call(name, DISPATCH_PROPERTYPUT, {I4(v)}), S_OK); }
    static VARIANT I4(LONG v)
    {
        VARIANT x;
        VariantInit(&x);
        x.vt = VT_I4;
        x.lVal = v;
        return x;
    }
    LPDISPATCH disp;
};

// A 1-D VARIANT array of numbers; the caller clears it (an argument stays its caller's).
struct AutomationTest : ::testing::Test {
    void SetUp() override
    {
        services.environment = &env;
        doc.SetPrintServices(&services);
        saved = g_pAppData;
        g_pAppData = &appData;
    }
    void TearDown() override
    {
        g_pAppData = saved;
        doc.SetPrintServices(nullptr);
    }
    CDrawRectangle* Rectangle()
    {
        auto* r = new CDrawRectangle(&doc);
        r->SetBaseRect(CRect(1000, 1000, 5000, 3000));
        r->Recalc();
        doc.AddObject(r);
        return r;
    }
    TestEnvironment env;
    CDocPrintServices services;
    CAppData appData;
    CAppData* saved = nullptr;
    CLabelDoc doc;
};

} // namespace

TEST_F(AutomationTest, CommonMembersByName)
{
    CDrawRectangle* r = Rectangle();
    ByName o(r);
    EXPECT_EQ(o.Get(u"type"), 5);
    EXPECT_EQ(o.Get(u"Left"), 1000);
    EXPECT_EQ(o.Get(u"Width"), 4000);
    // Thousandths of an inch: 2540 hundredths of a millimetre answer 1000.
    appData.m_nUnitSystem = 1;
    o.Put(u"Left", 1000);
    EXPECT_EQ(r->GetOrigin().x, 2540);
    EXPECT_EQ(o.Get(u"LEFT"), 1000);
    // Bound takes hundredths of a millimetre whatever the unit.
    EXPECT_EQ(o.Call(u"Bound", DISPATCH_METHOD, {ByName::I4(0), ByName::I4(0), ByName::I4(1000), ByName::I4(500)}), S_OK);
    EXPECT_EQ(r->GetObjectRect(), CRect(0, 0, 1000, 500));
    appData.m_nUnitSystem = 0;
    // Rotation counts the other way round; 450 is refused with 1401, 3600 turns like 0.
    o.Put(u"Rotation", 900);
    EXPECT_EQ(r->GetRotation(), 2700);
    EXPECT_EQ(o.Get(u"Rotation"), 900);
    o.Put(u"Rotation", 450);
    EXPECT_EQ(env.errors, std::vector<WORD>{1401});
    EXPECT_EQ(r->GetRotation(), 2700);
    o.Put(u"Rotation", 3600);
    EXPECT_EQ(r->GetRotation(), 0);
    // Anchor points by position number; 10 is refused with 1405.
    o.Put(u"AnchorPoint", 9);
    EXPECT_EQ(r->GetAnchorPoint(), 0x44);
    EXPECT_EQ(o.Get(u"AnchorPoint"), 9);
    EXPECT_EQ(CPoint(r->GetOrigin()), CPoint(1000, 500));
    o.Put(u"AnchorPoint", 10);
    EXPECT_EQ(env.errors.back(), 1405);
    // Names through the document's register.
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(u"Frame");
    EXPECT_EQ(o.Call(u"Name", DISPATCH_PROPERTYPUT, {name}), S_OK);
    VariantClear(&name);
    EXPECT_EQ(r->GetName(), "Frame");
    EXPECT_EQ(doc.GetObjectList()->Lookup(u"FRAME"), r);
    // Colours: a back colour makes the figure opaque.
    o.Put(u"BackColor", 0x00FF00);
    EXPECT_EQ(r->GetBackColor(), COLORREF(0x00FF00));
    EXPECT_TRUE(r->IsFilled());
    EXPECT_EQ(o.Get(u"BackMode"), 2);
    VARIANT dialog;
    VariantInit(&dialog);
    EXPECT_EQ(o.Call(u"ShowDialog", DISPATCH_METHOD, {dialog}), S_OK);
}

TEST_F(AutomationTest, FigureMembers)
{
    CDrawRectangle* r = Rectangle();
    ByName o(r);
    // LineWidth is stored as given, below the setter's minimum too; a width beyond the stored
    // 16-bit field is cut to it, so that the file reads back what the figure holds.
    o.Put(u"LineWidth", 5);
    EXPECT_EQ(r->GetLineWidth(), 5);
    o.Put(u"LineWidth", 70000);
    EXPECT_EQ(r->GetLineWidth(), 32767);
    o.Put(u"LineWidth", 40);
    EXPECT_EQ(o.Get(u"LineWidth"), 40);
    EXPECT_EQ(o.Get(u"Closed"), -1); // VARIANT_TRUE
    // GetPoints of a rectangle: left, top / right, bottom.
    VARIANT pts;
    VariantInit(&pts);
    ASSERT_EQ(o.Call(u"GetPoints", DISPATCH_METHOD, {}, &pts), S_OK);
    ASSERT_EQ(pts.vt, VT_ARRAY | VT_VARIANT);
    const LONG expected[2][2] = {{1000, 1000}, {5000, 3000}};
    for (LONG i = 0; i < 2; ++i)
        for (LONG j = 0; j < 2; ++j) {
            const LONG idx[2] = {i, j};
            VARIANT v;
            VariantInit(&v);
            ASSERT_EQ(SafeArrayGetElement(pts.parray, idx, &v), S_OK);
            EXPECT_EQ(v.vt, VT_I4);
            EXPECT_EQ(v.lVal, expected[i][j]);
        }
    VariantClear(&pts);
    // SetPoints on an ellipse uses the first four of five numbers.
    auto* e = new CDrawEllipse(&doc);
    doc.AddObject(e);
    ByName oe(e);
    VARIANT five = Numbers({100, 200, 300, 400, 999});
    EXPECT_EQ(oe.Call(u"SetPoints", DISPATCH_METHOD, {five}), S_OK);
    VariantClear(&five);
    EXPECT_EQ(e->GetObjectRect(), CRect(100, 200, 300, 400));
    // A polygon whose last point is its first is closed.
    auto* p = new CDrawPolygon(&doc, POINT{0, 0});
    doc.AddObject(p);
    ByName op(p);
    VARIANT closed = Numbers({0, 0, 100, 0, 100, 100, 0, 0});
    EXPECT_EQ(op.Call(u"SetPoints", DISPATCH_METHOD, {closed}), S_OK);
    VariantClear(&closed);
    EXPECT_EQ(p->GetPointCount(), 4);
    EXPECT_TRUE(p->IsClosed());
    EXPECT_EQ(op.Get(u"Type"), 7);
    // A polygon's turn marks the document modified.
    doc.SetModifiedFlag(FALSE);
    op.Put(u"Rotation", 2700);
    EXPECT_TRUE(doc.IsModified());
    // Lines turn once more at every put, and read 0.
    auto* line = new CDrawLine(&doc, POINT{1000, 1000}, TRUE);
    line->SetLinePoints(CPoint(1000, 1000), CPoint(2000, 1000), TRUE);
    line->Recalc();
    doc.AddObject(line);
    ByName ol(line);
    EXPECT_EQ(ol.Get(u"Type"), 8);
    ol.Put(u"Rotation", 2700);
    ol.Put(u"Rotation", 2700);
    EXPECT_EQ(ol.Get(u"Rotation"), 0);
    EXPECT_EQ(line->GetStart().x, 2000); // turned twice by 900 about the centre: reversed
    EXPECT_EQ(line->GetEnd().x, 1000);
}

TEST_F(AutomationTest, LockedObjectsRefuseEverySetter)
{
    // The state of an object as its archive writes it.
    auto state = [&](CDrawObject* o) { return Store(&doc, [&](CArchive& ar) { o->Serialize(ar); }); };
    auto tryAll = [&](CDrawObject* o) {
        ByName b(o);
        // Printable, LineWidth and Rotation are not kept by the lock (test_LockedObjectMembers).
        for (const char16_t* name : {u"Left", u"Top", u"Width", u"Height", u"AnchorPoint", u"BackColor", u"ForeColor",
                                     u"BackMode"})
            b.Put(name, 3);
        VARIANT text;
        VariantInit(&text);
        text.vt = VT_BSTR;
        text.bstrVal = SysAllocString(u"Other");
        b.Call(u"Name", DISPATCH_PROPERTYPUT, {text});
        VariantClear(&text);
        b.Call(u"Move", DISPATCH_METHOD, {ByName::I4(7), ByName::I4(8)});
        b.Call(u"Bound", DISPATCH_METHOD, {ByName::I4(1), ByName::I4(2), ByName::I4(3), ByName::I4(4)});
        VARIANT four = Numbers({1, 2, 3, 4});
        b.Call(u"SetPoints", DISPATCH_METHOD, {four});
        VariantClear(&four);
    };
    CDrawRectangle* r = Rectangle();
    r->SetName(u"Box", TRUE);
    r->Rotate(900, FALSE, nullptr);
    ByName o(r);
    o.Put(u"Locked", TRUE);
    EXPECT_TRUE(r->IsLocked());
    const QByteArray before = state(r);
    tryAll(r);
    EXPECT_EQ(state(r), before);
    // The bit can be cleared again; then setters work.
    o.Put(u"Locked", FALSE);
    o.Put(u"Printable", FALSE);
    EXPECT_FALSE(r->IsPrintable());

    // The user's right locking drawing objects refuses the same setters and Locked itself.
    env.locked.insert(CDrawObject::kRightLockObjects);
    CDrawLine* line = new CDrawLine(&doc, POINT{100, 100}, FALSE);
    doc.AddObject(line);
    const QByteArray lineBefore = state(line);
    tryAll(line);
    ByName(line).Put(u"Locked", TRUE);
    EXPECT_EQ(state(line), lineBefore);
    EXPECT_EQ(o.Get(u"Locked"), -1); // answered from the rights
    env.locked.clear();
    EXPECT_EQ(o.Get(u"Locked"), 0);
    EXPECT_TRUE(env.errors.empty());
}
