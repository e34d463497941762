/*
 * Presents a barcode's two-dimensional symbology settings to automation clients, both as typed
 * properties and as options looked up by name. Getters fetch the current description through
 * Current, test the symbology code where the value depends on it, and unpack the answer from the
 * description's fields or bits. Setters make the same null check, then hand a lambda to the
 * barcode's ChangeDescription, and the new value is written only inside that lambda. The option
 * table and the switches in SetOption and GetOption share their index numbers, so the three must
 * be kept in step. Conversions between lengths and dots go through the document's printer.
 */
#include "drawing/COLEExtended2D.h"

#include "automation/COLEStringCollection.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawBarcode.h"
#include "drawing/QnBarcode.h"
#include "printing/QnPrinter.h"

#include <algorithm>
#include <cstdlib>

// The numbers are DISPIDs, which clients may have bound at compile time, so a member must keep its
// number even if the map is reordered.
BEGIN_DISPATCH_MAP(COLEExtended2D, CCmdTarget)
    DISP_PROPERTY_EX_ID(COLEExtended2D, "ModuleX", 1, GetModuleX, SetModuleX, VT_I4)
    DISP_PROPERTY_EX_ID(COLEExtended2D, "ModuleY", 2, GetModuleY, SetModuleY, VT_I4)
    DISP_PROPERTY_EX_ID(COLEExtended2D, "Columns", 3, GetColumns, SetColumns, VT_I4)
    DISP_PROPERTY_EX_ID(COLEExtended2D, "Rows", 4, GetRows, SetRows, VT_I4)
    DISP_PROPERTY_EX_ID(COLEExtended2D, "ECC", 5, GetECC, SetECC, VT_BSTR)
    DISP_FUNCTION_ID(COLEExtended2D, "SetOption", 6, SetOption, VT_EMPTY, VTS_BSTR VTS_VARIANT, "name value")
    DISP_FUNCTION_ID(COLEExtended2D, "GetOption", 7, GetOption, VT_VARIANT, VTS_BSTR, "name")
    DISP_PROPERTY_EX_ID(COLEExtended2D, "ModuleXDot", 8, GetModuleXDot, SetModuleXDot, VT_I4)
    DISP_PROPERTY_EX_ID(COLEExtended2D, "ModuleYDot", 9, GetModuleYDot, SetModuleYDot, VT_I4)
    DISP_PROPERTY_EX_ID(COLEExtended2D, "OptionsAvailable", 10, GetOptionsAvailable, SetNotSupported, VT_DISPATCH)
END_DISPATCH_MAP()

namespace {

// The option table: name and the symbologies it lists (OptionsAvailable).
struct OptionRow {
    // The case label used by SetOption and GetOption, not the position in the table. No row has
    // index 10, so ZipCode stands at position 10 but carries 11.
    int index;
    const char16_t* name;
    // Unused places are zero and end the list, so 0 cannot serve as a symbology code. A row
    // without codes, such as ZipCode, is still found by name but is offered for no symbology.
    int codes[10];
};

const OptionRow kOptions[] = {
    {0, u"SpaceCorrectionWidth", {59, 122, 124, 125}},
    {1, u"SpaceCorrectionHeight", {59, 122, 124, 125}},
    {2, u"ConstructionMode", {59, 122, 120, 123, 53, 78, 72, 124, 125}},
    {3, u"WidthDensity", {59, 122, 120}},
    {4, u"HeightDensity", {59, 122, 120}},
    {5, u"TruncatedMode", {122}},
    {6, u"AspectRatio", {122}},
    {7, u"DataFormat", {120}},
    {8, u"Model", {123, 124, 125}},
    {9, u"StartMode", {123}},
    {11, u"ZipCode", {}},
    {12, u"ZipCodeExtend", {}},
    {13, u"CountryCode", {}},
    {14, u"ServiceClass", {}},
    {15, u"SegmentPerRow", {124, 125}},
    {16, u"SeparatorRowHeight", {124, 125}},
    {17, u"ReaderInitialisationSymbol", {128, 129}},
    {18, u"BarrierSymbol", {129}},
    {19, u"SymbologyHost", {129}},
    {20, u"SymetryConfiguration", {129}},
    {21, u"Compression", {135}},
    {22, u"LeftOriented", {133}},
    {23, u"VerticallyFlip", {133, 128}},
};

// The scan stops at the first zero; the bound of 10 covers a row that fills every place and so has
// no closing zero.
bool Lists(const int* codes, int code)
{
    for (int i = 0; i < 10 && codes[i]; ++i)
        if (codes[i] == code)
            return true;
    return false;
}

// Case is ignored, so "model" finds Model. The row returned lives in the static table and need not
// be freed; an unknown name gives null.
const OptionRow* FindOption(const CString& name)
{
    for (const OptionRow& row : kOptions)
        if (name.CompareNoCase(row.name) == 0)
            return &row;
    return nullptr;
}

// The leading decimal number of a text (optional sign); false when it holds none.
bool LeadingNumber(const CString& text, int start, long* out)
{
    int i = start;
    while (i < text.GetLength() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.GetLength() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    long long v = 0;
    bool any = false;
    while (i < text.GetLength() && text[i] >= u'0' && text[i] <= u'9') {
        // Capping after each digit keeps the value within a 32-bit long however many digits
        // follow: 99999999999 ends as 1000000000.
        v = std::min<long long>(v * 10 + (text[i] - u'0'), 1000000000LL);
        ++i;
        any = true;
    }
    // Without a digit *out is left untouched, so a caller's preset value survives.
    if (!any)
        return false;
    *out = long(negative ? -v : v);
    return true;
}

// The word must occur in the text, since the result of Find is not checked here. When no digits
// follow the word the answer is 0, which the callers' clamps raise to 1: "Percent" alone means 1
// percent.
long NumberAfter(const CString& text, const char16_t* word)
{
    const int at = text.Find(word);
    long v = 0;
    LeadingNumber(text, at + int(std::char_traits<char16_t>::length(word)), &v);
    return v;
}

// A value that cannot be converted counts as 0, so SetOption then stores what 0 means for that
// option. The result is a plain integer that owns no memory, so v needs no VariantClear.
long ToLong(const VARIANT& value)
{
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, const_cast<VARIANT*>(&value), 0, VT_I4)))
        return 0;
    return v.lVal;
}

// Any nonzero v sets the bit, so an automation True, which converts to -1, works like 1. For
// example Bit(0, 3, -1) gives 8.
LONG Bit(LONG word, int bit, long v) { return v ? (word | (1L << bit)) : (word & ~(1L << bit)); }

} // namespace

// The name collection is created once and kept for the object's life; the destructor releases the
// reference held here.
COLEExtended2D::COLEExtended2D(CLabelDoc* pDoc) : m_pDocument(pDoc), m_pNames(new COLEStringCollection)
{
    EnableAutomation();
    m_pNames->SetParent(this);
}

COLEExtended2D::~COLEExtended2D()
{
    if (m_pNames)
        m_pNames->Release();
}

// Fetched afresh at each call because a change may replace the barcode's description, so a pointer
// kept from an earlier call must not be used. A non-null answer also proves that m_pBarcode is
// set, which the setters rely on before they dereference it.
QnBarcode* COLEExtended2D::Current()
{
    m_pDescription = m_pBarcode ? m_pBarcode->GetDescription() : nullptr;
    return m_pDescription;
}

// ---- ECC texts

CString COLEExtended2D::EccText(int code, int s)
{
    auto num = [](int v) { return CString(std::to_string(v).c_str()); };
    switch (code) {
    case 120: {
        static const char16_t* const texts[] = {u"0", u"50", u"80", u"100", u"140", u"200"};
        return s >= 0 && s <= 5 ? CString(texts[s]) : CString();
    }
    case 122:
    case 135:
        return num(s);
    case 123: {
        static const char16_t* const texts[] = {u"L", u"M", u"Q", u"H"};
        return s >= 0 && s <= 3 ? CString(texts[s]) : CString();
    }
    // One number carries several kinds of level: 0 is the default, 1 to 99 a percentage, 101 to
    // 104 Compact1 to Compact4, 201 to 232 Range1 to Range32, and 250 Rune. Compact and Rune exist
    // for 128 only; for 129 the same numbers give an empty text, as do the gaps between the
    // ranges.
    case 128:
    case 129:
        if (s == 0)
            return CString(u"Default");
        if (s >= 1 && s <= 99)
            return CString(u"Percent") + num(s);
        if (code == 128 && s >= 101 && s <= 104)
            return CString(u"Compact") + num(s - 100);
        if (s >= 201 && s <= 232)
            return CString(u"Range") + num(s - 200);
        if (code == 128 && s == 250)
            return CString(u"Rune");
        return CString();
    default:
        return CString();
    }
}

// The inverse of EccText, though more lenient about the text around the value. *security is
// written only when the answer is TRUE.
BOOL COLEExtended2D::EccFromText(int code, const CString& t, int* security)
{
    long n = 0;
    switch (code) {
    case 120: {
        if (!LeadingNumber(t, 0, &n))
            return FALSE;
        // The level stored is the position in this list, which must match the texts in EccText:
        // "140" gives 4. A number that is not listed is refused, not rounded.
        static const long levels[] = {0, 50, 80, 100, 140, 200};
        for (int i = 0; i < 6; ++i)
            if (levels[i] == n) {
                *security = i;
                return TRUE;
            }
        return FALSE;
    }
    case 122:
        // PDF417 security levels 0 to 8; anything else (-1 included) changes nothing.
        if (!LeadingNumber(t, 0, &n) || n < 0 || n > 8)
            return FALSE;
        *security = int(n);
        return TRUE;
    case 123: {
        if (t.IsEmpty())
            return FALSE;
        // Only the first character counts, and in upper case: "High" gives 3, while "h" is
        // refused.
        const char16_t c = t[0];
        const int v = c == u'L' ? 0 : c == u'M' ? 1 : c == u'Q' ? 2 : c == u'H' ? 3 : -1;
        if (v < 0)
            return FALSE;
        *security = v;
        return TRUE;
    }
    case 128:
    case 129: {
        if (t.Find(u"Default") >= 0) {
            *security = 0;
            return TRUE;
        }
        // Default and Rune are complete in themselves and return at once, ahead of the words that
        // take a number.
        if (code == 128 && t.Find(u"Rune") >= 0) {
            *security = 250;
            return TRUE;
        }
        BOOL any = FALSE;
        // The remaining words are tested in turn and a later one overwrites an earlier one, so
        // "Percent20 Range5" ends as 205. Numbers are clamped, not refused: "Range40" becomes 32
        // and is stored as 232.
        if (t.Find(u"Percent") >= 0) {
            *security = int(std::clamp(NumberAfter(t, u"Percent"), 1L, 99L));
            any = TRUE;
        }
        if (code == 128 && t.Find(u"Compact") >= 0) {
            *security = int(std::clamp(NumberAfter(t, u"Compact"), 1L, 4L)) + 100;
            any = TRUE;
        }
        if (t.Find(u"Range") >= 0) {
            *security = int(std::clamp(NumberAfter(t, u"Range"), 1L, 32L)) + 200;
            any = TRUE;
        }
        // A text with none of the words leaves the level as it is.
        return any;
    }
    // This symbology never refuses a text: a missing number or one outside 0 to 4 falls back to
    // level 3.
    case 135:
        *security = LeadingNumber(t, 0, &n) && n >= 0 && n <= 4 ? int(n) : 3;
        return TRUE;
    default:
        return FALSE;
    }
}

// ---- members

namespace {
// With no document, print services or printer there is no scale, and the dots come back
// unconverted.
LONG HorizontalDotsToMetric(CLabelDoc* doc, LONG dots)
{
    CDocPrintServices* s = doc ? doc->GetPrintServices() : nullptr;
    POINT p{dots, 0};
    if (s && s->printer)
        s->printer->GetScaler().ToMetric(p);
    return p.x;
}
// The unused axis is passed as 0 and only the requested one is returned, because the scaler works
// on whole points. Without a printer the metric value comes back unchanged.
LONG MetricToDotsAxis(CLabelDoc* doc, LONG metric, BOOL bY)
{
    CDocPrintServices* s = doc ? doc->GetPrintServices() : nullptr;
    POINT p{bY ? 0 : metric, bY ? metric : 0};
    if (s && s->printer)
        s->printer->GetScaler().ToDevice(p);
    return bY ? p.y : p.x;
}
} // namespace

// The width is stored in printer dots, so the length answered depends on the document's printer.
long COLEExtended2D::GetModuleX()
{
    QnBarcode* d = Current();
    return d ? CDrawObject::ToAutomationUnit(HorizontalDotsToMetric(m_pDocument, d->GetBlock().lModuleX)) : 0;
}

// The length goes from automation units to the internal metric and then to whole dots before the
// description is changed, so reading it back may give a slightly different length.
void COLEExtended2D::SetModuleX(long v)
{
    if (!Current())
        return;
    const LONG dots = MetricToDotsAxis(m_pDocument, CDrawObject::FromAutomationUnit(v), FALSE);
    m_pBarcode->ChangeDescription([dots](QnBarcode& d) { d.SetModuleXDots(dots); });
}

// Here the description supplies the length itself, so no printer conversion is made, unlike in
// GetModuleX.
long COLEExtended2D::GetModuleY()
{
    QnBarcode* d = Current();
    return d ? CDrawObject::ToAutomationUnit(d->GetModuleY()) : 0;
}

void COLEExtended2D::SetModuleY(long v)
{
    if (!Current())
        return;
    const LONG dots = MetricToDotsAxis(m_pDocument, CDrawObject::FromAutomationUnit(v), TRUE);
    m_pBarcode->ChangeDescription([dots](QnBarcode& d) { d.SetModuleYDots(dots); });
}

// The Dot members bypass units and printer and read the stored dots directly.
long COLEExtended2D::GetModuleXDot()
{
    QnBarcode* d = Current();
    return d ? d->GetBlock().lModuleX : 0;
}

void COLEExtended2D::SetModuleXDot(long v)
{
    if (!Current())
        return;
    const LONG dots = LONG(v);
    m_pBarcode->ChangeDescription([dots](QnBarcode& d) { d.SetModuleXDots(dots); });
}

long COLEExtended2D::GetModuleYDot()
{
    QnBarcode* d = Current();
    return d ? d->GetBlock().lModuleY : 0;
}

void COLEExtended2D::SetModuleYDot(long v)
{
    if (!Current())
        return;
    const LONG dots = LONG(v);
    m_pBarcode->ChangeDescription([dots](QnBarcode& d) { d.SetModuleYDots(dots); });
}

long COLEExtended2D::GetColumns()
{
    QnBarcode* d = Current();
    return d ? d->GetColumnCount() : 0;
}

void COLEExtended2D::SetColumns(long v)
{
    if (!Current())
        return;
    m_pBarcode->ChangeDescription([v](QnBarcode& d) { d.SetColumnCount(LONG(v)); });
}

long COLEExtended2D::GetRows()
{
    QnBarcode* d = Current();
    return d ? d->GetRowCount() : 0;
}

void COLEExtended2D::SetRows(long v)
{
    if (!Current())
        return;
    m_pBarcode->ChangeDescription([v](QnBarcode& d) { d.SetRowCount(LONG(v)); });
}

CString COLEExtended2D::GetECC()
{
    QnBarcode* d = Current();
    return d ? EccText(d->GetSymbology(), d->GetCheck()) : CString();
}

void COLEExtended2D::SetECC(LPCTSTR v)
{
    QnBarcode* desc = Current();
    if (!desc)
        return;
    // The text is parsed before the change, for the symbology the barcode has now; the lambda
    // captures only the results.
    int security = 0;
    const BOOL apply = EccFromText(desc->GetSymbology(), CString(v), &security);
    // The commit runs even when the text changes nothing.
    m_pBarcode->ChangeDescription([apply, security](QnBarcode& d) {
        if (apply)
            d.SetCheck(BYTE(security));
    });
}

void COLEExtended2D::SetOption(LPCTSTR name, const VARIANT& value)
{
    QnBarcode* desc = Current();
    if (!desc)
        return;
    // An optional argument the client left out arrives in this form; it is dropped before any
    // change is started.
    if (value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND)
        return;
    const OptionRow* row = FindOption(CString(name));
    // An unknown name gives -1, which matches no case; ChangeDescription still runs, with nothing
    // altered.
    const int index = row ? row->index : -1;
    const long v = ToLong(value);
    const int code = desc->GetSymbology();
    auto in = [code](std::initializer_list<int> codes) { return std::find(codes.begin(), codes.end(), code) != codes.end(); };
    // The lambda captures locals by reference, so ChangeDescription has to run it before this
    // method returns. Inside it, values are read from d, the description being changed, and not
    // from desc.
    m_pBarcode->ChangeDescription([&](QnBarcode& d) {
        // Option word 1 as stored (also for 124 and 125, so the saved word is the one set).
        const LONG acc = d.GetOptions();
        switch (index) {
        case 0:
            if (in({59, 122, 124, 125})) {
                long w = std::clamp(v, 0L, 7L);
                // The correction must stay below the module's own width: with a module of 3 dots,
                // a request for 5 is stored as 2. A module of 0 dots gives 0, not -1.
                if (w >= d.GetBlock().lModuleX)
                    w = std::max<long>(d.GetBlock().lModuleX - 1, 0);
                d.SetOption2((d.GetOption2() & 0x38) | LONG(w));
            }
            break;
        case 1:
            if (in({59, 122, 124, 125})) {
                long h = std::clamp(v, 0L, 7L);
                if (h >= d.GetBlock().lModuleY)
                    h = std::max<long>(d.GetBlock().lModuleY - 1, 0);
                // The height occupies bits 3 to 5 beside the width in bits 0 to 2, so a height of
                // 2 adds 0x10 and the mask 0x7 preserves the width.
                d.SetOption2((d.GetOption2() & 0x7) | LONG((h & 0xFF) << 3));
            }
            break;
        case 2:
            if (in({59, 122, 120, 123, 53, 78, 72, 124, 125}))
                d.SetOptions((acc & ~7L) | LONG(v & 7));
            break;
        case 3:
            if (in({59, 122, 120}))
                d.SetWidth(CDrawObject::FromAutomationUnit(v));
            break;
        case 4:
            if (in({59, 122, 120}))
                d.SetHeight(CDrawObject::FromAutomationUnit(v));
            break;
        case 5:
            if (in({122}))
                d.SetOptions(Bit(acc, 3, v));
            break;
        case 6:
            // The ratio is stored as a single set bit, 5 to 15 for values 1 to 11: 3 sets bit 7.
            // The mask 0xF keeps the construction mode and the truncated flag and clears the
            // previous ratio bit.
            if (in({122}))
                d.SetOptions((acc & 0xF) | LONG(1L << (std::clamp(v, 1L, 11L) + 4)));
            break;
        case 7:
            if (in({120}))
                d.SetDataFormat(BYTE(v));
            break;
        case 8:
            // For 123 the model is bit 4 alone, and its neighbours stay. For 124 and 125 the whole
            // word becomes the value plus one, which GetOption takes off again.
            if (in({123}))
                d.SetOptions((acc & ~0x10L) | LONG((v & 1) << 4));
            else if (in({124, 125}))
                d.SetOptions(LONG(v + 1));
            else if (in({126}))
                d.SetOptions(LONG(v));
            break;
        case 9:
            // Bits 5 to 7 hold the start mode; 0x1F keeps the construction mode and the model
            // below them. A value of 3 adds 0x60.
            if (in({123}))
                d.SetOptions((acc & 0x1F) | LONG((v & 7) << 5));
            break;
        case 15:
            // A count outside 2 to 22 becomes 22, not the nearest limit, so 1 also gives 22.
            if (in({124, 125}))
                d.SetColumnCount(v >= 2 && v <= 22 ? LONG(v) : 22);
            break;
        case 16:
            if (in({124, 125}))
                d.SetRowCount(LONG(v));
            break;
        case 17:
            if (in({128, 129}))
                d.SetOptionsDirect(Bit(acc, 6, v));
            break;
        case 18:
            if (in({129}))
                d.SetOptionsDirect(Bit(acc, 4, v));
            break;
        case 19:
            if (in({129}))
                d.SetOptionsDirect((acc & ~7L) | LONG(v & 7));
            break;
        case 20:
            if (in({129}))
                d.SetOptionsDirect(Bit(acc, 5, v));
            break;
        case 21:
            if (in({135}))
                d.SetOptionsDirect(LONG(v));
            break;
        case 22:
            if (in({133}))
                d.SetOptionsDirect(Bit(acc, 0, v));
            break;
        case 23:
            if (in({133}))
                d.SetOptionsDirect(Bit(acc, 1, v));
            break;
        default:
            break;
        }
    });
}

// The answer is a 32-bit integer whatever the option. It is 0 for an unknown name, an absent
// barcode or an option that the symbology does not use, so a client cannot tell these from a
// stored 0.
VARIANT COLEExtended2D::GetOption(LPCTSTR name)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = 0;
    QnBarcode* d = Current();
    const OptionRow* row = FindOption(CString(name));
    if (!d || !row)
        return r;
    const int code = d->GetSymbology();
    auto in = [code](std::initializer_list<int> codes) { return std::find(codes.begin(), codes.end(), code) != codes.end(); };
    const LONG acc = d->GetOptions();
    const LONG o2 = d->GetOption2();
    long v = 0;
    switch (row->index) {
    case 0:
        if (in({59, 122})) v = o2 & 7;
        else if (in({124, 125})) v = static_cast<signed char>(o2 & 0xFF);
        break;
    case 1:
        if (in({59, 122})) v = (o2 >> 3) & 7;
        else if (in({124, 125})) v = static_cast<signed char>((o2 >> 8) & 0xFF);
        break;
    case 2:
        if (in({59, 122, 120, 123, 53, 78, 72, 124, 125})) v = acc & 7;
        break;
    case 3:
        if (in({59, 122, 120})) v = CDrawObject::ToAutomationUnit(d->GetWidth());
        break;
    case 4:
        if (in({59, 122, 120})) v = CDrawObject::ToAutomationUnit(d->GetHeight());
        break;
    case 5:
        if (in({122})) v = (acc >> 3) & 1;
        break;
    case 6:
        // Finds the highest set bit from 15 down to 5 and undoes the offset of SetOption: bit 7
        // answers 3. With none of these bits set the answer stays 0.
        if (in({122}))
            for (int bit = 15; bit >= 5; --bit)
                if (acc & (1L << bit)) {
                    v = bit - 4;
                    break;
                }
        break;
    case 7:
        if (in({120})) v = d->GetDataFormat();
        break;
    case 8:
        if (in({123})) v = (acc >> 4) & 1;
        else if (in({124, 125})) v = long(acc) - 1;
        break;
    case 9:
        if (in({123})) v = (acc >> 5) & 7;
        break;
    case 15:
        if (in({124, 125})) v = d->GetColumnCount();
        break;
    case 16:
        if (in({124, 125})) v = d->GetRowCount();
        break;
    case 17:
        if (in({128, 129})) v = (acc >> 6) & 1;
        break;
    case 18:
        if (in({129})) v = (acc >> 4) & 1;
        break;
    case 19:
        if (in({129})) v = acc & 7;
        break;
    case 20:
        if (in({129})) v = (acc >> 5) & 1;
        break;
    case 21:
        if (in({135})) v = acc;
        break;
    case 22:
        if (in({133})) v = acc & 1;
        break;
    case 23:
        if (in({133})) v = (acc >> 1) & 1;
        break;
    default:
        break;
    }
    r.lVal = LONG(v);
    return r;
}

std::vector<CString> COLEExtended2D::GetAvailableNames()
{
    std::vector<CString> names;
    QnBarcode* d = Current();
    if (!d)
        return names;
    for (const OptionRow& row : kOptions)
        if (Lists(row.codes, d->GetSymbology()))
            names.push_back(CString(row.name));
    return names;
}

// The same collection is refilled at each call, so a client that kept it from an earlier call sees
// the new names too. TRUE counts a reference for the caller.
LPDISPATCH COLEExtended2D::GetOptionsAvailable()
{
    m_pNames->GetArray() = GetAvailableNames();
    return m_pNames->GetIDispatch(TRUE);
}
