// The Font automation object driven through Invoke: its properties, what it applies to its
// owner (through the printer's font lists of a real file printer), foreign font objects and
// the HFONT member's tokens.
#include "DrawingFixture.h"
#include "engine/printing/PrintingFixture.h"

#include "drawing/CIFontEx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

using namespace drawing_test;

namespace {

// An owner that records the font choices it is given.
class CFontOwner : public CDrawObject {
public:
    explicit CFontOwner(CLabelDoc* doc) : CDrawObject(doc, kDrawImage) {}
    void SetCommonFont(const LOGFONTW* lf, DWORD merge) override
    {
        applied.push_back(*lf);
        merges.push_back(merge);
    }
    std::vector<LOGFONTW> applied;
    std::vector<DWORD> merges;
};

VARIANT V(LONG v, VARTYPE vt = VT_I4)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    if (vt != VT_I4) {
        VARIANT y;
        VariantInit(&y);
        VariantChangeType(&y, &x, 0, vt);
        return y;
    }
    return x;
}

VARIANT Text(const char16_t* s)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(s);
    return x;
}

VARIANT Points(double pt)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_CY;
    x.cyVal.int64 = LONGLONG(pt * 10000);
    return x;
}

struct Invoker {
    LPDISPATCH disp;
    HRESULT Put(DISPID id, VARIANT v)
    {
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS dp{&v, &named, 1, 1};
        const HRESULT hr = disp->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr);
        VariantClear(&v);
        return hr;
    }
    VARIANT Get(DISPID id)
    {
        DISPPARAMS dp{nullptr, nullptr, 0, 0};
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(disp->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &dp, &r, nullptr, nullptr), S_OK) << id;
        return r;
    }
    LONG GetLong(DISPID id)
    {
        VARIANT r = Get(id);
        VARIANT l;
        VariantInit(&l);
        VariantChangeType(&l, &r, 0, VT_I4);
        VariantClear(&r);
        return l.lVal;
    }
    CString GetText(DISPID id)
    {
        VARIANT r = Get(id);
        CString s(r.bstrVal ? r.bstrVal : u"");
        VariantClear(&r);
        return s;
    }
};

enum : DISPID { kName = 0, kSize = 2, kBold = 3, kItalic = 4, kWeight = 7, kWidthRatio = 13, kHFONT = 14, kFontHeight = 15 };

} // namespace

class FontObject : public PrintingTest {
protected:
    void SetUp() override
    {
        PrintingTest::SetUp();
        printer = MakePrinter(marlo::gfx::kPngPrinterName, 300);
        services.printer = printer.get();
        doc.SetPrintServices(&services);
        owner = new CFontOwner(&doc);
        doc.AddObject(owner);
        // A face the printer lists (its Windows-font list comes from fontconfig).
        for (BOOL device : {TRUE, FALSE})
            if (CFontMap* map = printer->GetDeviceMap(device); map && !map->empty() && face.IsEmpty())
                face = map->begin()->first;
        ASSERT_FALSE(face.IsEmpty());
    }
    void TearDown() override { doc.SetPrintServices(nullptr); }

    std::unique_ptr<QnPrinter> printer;
    CDocPrintServices services;
    CLabelDoc doc;
    CFontOwner* owner = nullptr;
    CString face;
};

TEST_F(FontObject, PropertiesApplyToTheOwnerAtOnce)
{
    CIFontEx font(owner);
    Invoker f{font.GetIDispatch(FALSE)};
    ASSERT_EQ(f.Put(kName, Text(face.qstr().toUpper().toStdU16String().c_str())), S_OK);
    ASSERT_EQ(owner->applied.size(), 1u);
    // The face as the printer writes it, the merge flag off.
    EXPECT_EQ(CString(owner->applied[0].lfFaceName), face);
    EXPECT_EQ(owner->merges[0], 0u);

    // The same name in another case applies nothing.
    EXPECT_EQ(f.Put(kName, Text(face.qstr().toLower().toStdU16String().c_str())), S_OK);
    EXPECT_EQ(owner->applied.size(), 1u);

    // 12 points: 423 hundredths of a millimetre (423.33 cut), the width ratio negated.
    EXPECT_EQ(f.Put(kSize, Points(12)), S_OK);
    ASSERT_EQ(owner->applied.size(), 2u);
    EXPECT_EQ(owner->applied.back().lfHeight, 423);
    EXPECT_EQ(owner->applied.back().lfWidth, -100);
    EXPECT_EQ(font.GetLogFont().lfHeight, -50); // 12 points at 300 dpi, in dots
    EXPECT_EQ(f.GetLong(kFontHeight), 0);

    // A height governs until the size is set again.
    EXPECT_EQ(f.Put(kFontHeight, V(600)), S_OK);
    EXPECT_EQ(owner->applied.back().lfHeight, 600);
    EXPECT_EQ(f.Put(kSize, Points(10)), S_OK);
    EXPECT_EQ(f.GetLong(kFontHeight), 0);
    EXPECT_EQ(owner->applied.back().lfHeight, 352);

    EXPECT_EQ(f.Put(kBold, V(VARIANT_TRUE, VT_BOOL)), S_OK);
    EXPECT_EQ(f.GetLong(kWeight), 700);
    EXPECT_EQ(owner->applied.back().lfWeight, 700);
    EXPECT_EQ(f.Put(kWeight, V(600, VT_I2)), S_OK);
    EXPECT_EQ(f.GetLong(kBold), 0);
    const size_t before = owner->applied.size();
    EXPECT_EQ(f.Put(kWeight, V(600, VT_I2)), S_OK); // unchanged: nothing applied
    EXPECT_EQ(owner->applied.size(), before);
    EXPECT_EQ(f.Put(kWidthRatio, V(150)), S_OK);
    EXPECT_EQ(owner->applied.back().lfWidth, -150);
    font.DetachOwner();
}

TEST_F(FontObject, NamesAreCutAndUnknownFacesChangeNothing)
{
    CIFontEx font(owner);
    Invoker f{font.GetIDispatch(FALSE)};
    const char16_t* forty = u"NoSuchFaceNoSuchFaceNoSuchFaceNoSuchFace";
    EXPECT_EQ(f.Put(kName, Text(forty)), S_OK);
    EXPECT_EQ(f.GetText(kName), CString(forty).Left(31));
    // The printer does not know the face: the object keeps it, the owner gets nothing.
    EXPECT_TRUE(owner->applied.empty());
    EXPECT_EQ(f.Put(kItalic, V(VARIANT_TRUE, VT_BOOL)), S_OK);
    EXPECT_TRUE(owner->applied.empty());
    EXPECT_EQ(f.GetLong(kItalic), -1);

    // Once its owner has gone every call answers the object-gone error and changes nothing.
    font.DetachOwner();
    EXPECT_EQ(f.Put(kName, Text(face.qstr().toStdU16String().c_str())), DISP_E_EXCEPTION);
    EXPECT_TRUE(owner->applied.empty());
    EXPECT_EQ(CString(font.GetLogFont().lfFaceName), CString(forty).Left(31));
}

TEST_F(FontObject, HfontIsATokenThatOnlyTheEngineResolves)
{
    CIFontEx a(owner), b(owner);
    Invoker fa{a.GetIDispatch(FALSE)}, fb{b.GetIDispatch(FALSE)};
    fa.Put(kName, Text(face.qstr().toStdU16String().c_str()));
    fa.Put(kSize, Points(12));
    fa.Put(kItalic, V(VARIANT_TRUE, VT_BOOL));
    const LONG token = fa.GetLong(kHFONT);
    EXPECT_GT(token, 0);
    EXPECT_EQ(fa.GetLong(kHFONT), token); // the same font, the same token
    // No address of anything: a small number that resolves to the LOGFONT.
    EXPECT_LT(token, 1 << 20);

    owner->applied.clear();
    EXPECT_EQ(fb.Put(kHFONT, V(token)), S_OK);
    EXPECT_EQ(fb.GetText(kName), face);
    EXPECT_EQ(fb.GetLong(kItalic), -1);
    EXPECT_EQ(fb.GetLong(kFontHeight), 423); // 50 dots at 300 dpi
    EXPECT_EQ(owner->applied.size(), 1u);

    // Values no Font object handed out are refused without touching the object.
    for (LONG bogus : {0, -1, token + 100000, LONG(0x7FFFFFFF)}) {
        EXPECT_EQ(fb.Put(kHFONT, V(bogus)), S_OK);
        EXPECT_EQ(fb.GetText(kName), face) << bogus;
    }
    EXPECT_EQ(owner->applied.size(), 1u);
    a.DetachOwner();
    b.DetachOwner();
}

TEST_F(FontObject, ForeignFontObjectsAreRead)
{
    CIFontEx source(owner), target(owner);
    Invoker fs{source.GetIDispatch(FALSE)};
    fs.Put(kName, Text(u"Some Face"));
    fs.Put(kSize, Points(9));
    fs.Put(kWeight, V(700, VT_I2));
    EXPECT_FALSE(target.SetFromDispatch(nullptr, printer.get()));
    ASSERT_TRUE(target.SetFromDispatch(source.GetIDispatch(FALSE), printer.get()));
    EXPECT_EQ(CString(target.GetLogFont().lfFaceName), CString(u"Some Face"));
    EXPECT_EQ(target.GetLogFont().lfWeight, 700);
    EXPECT_EQ(target.GetSize().int64, 90000);

    // An object that is no font is refused and brings nothing.
    CFontOwner other(nullptr);
    CIFontEx fresh;
    EXPECT_FALSE(fresh.SetFromDispatch(other.GetIDispatch(FALSE), printer.get()));
    EXPECT_EQ(fresh.GetLogFont().lfFaceName[0], 0);
    source.DetachOwner();
    target.DetachOwner();
}

// The token table keeps the fonts asked for most recently: a token of a font pushed out is
// retired, never handed out again, so an old value names its own font or nothing.
TEST(FontTokens, KeptForRecentFontsRetiredForOldOnesNeverReused)
{
    auto font = [](LONG height) {
        LOGFONTW lf{};
        lf.lfHeight = height;
        lf.lfWeight = 400;
        lf.lfFaceName[0] = u'T';
        return lf;
    };
    const LONG first = CIFontEx::FontToken(font(-1));
    const LONG recent = CIFontEx::FontToken(font(-2));
    LOGFONTW got{};
    std::set<LONG> handedOut{first, recent};
    const auto t0 = std::chrono::steady_clock::now();
    for (LONG h = 3; h < 20003; ++h) {
        handedOut.insert(CIFontEx::FontToken(font(-h)));
        if (h % 1000 == 0) { // a font in use keeps its token
            EXPECT_EQ(CIFontEx::FontToken(font(-2)), recent);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    RecordProperty("seconds", std::to_string(seconds));
    EXPECT_EQ(handedOut.size(), 20002u); // every font its own token

    ASSERT_TRUE(CIFontEx::ResolveFontToken(recent, &got));
    EXPECT_EQ(got.lfHeight, -2);
    ASSERT_TRUE(CIFontEx::ResolveFontToken(CIFontEx::FontToken(font(-20002)), &got));
    EXPECT_EQ(got.lfHeight, -20002);
    // The first font was pushed out: its token resolves to nothing, and the font gets a new one.
    EXPECT_FALSE(CIFontEx::ResolveFontToken(first, &got));
    const LONG again = CIFontEx::FontToken(font(-1));
    EXPECT_EQ(handedOut.count(again), 0u);
    ASSERT_TRUE(CIFontEx::ResolveFontToken(again, &got));
    EXPECT_EQ(got.lfHeight, -1);
    EXPECT_FALSE(CIFontEx::ResolveFontToken(first, &got));
}
