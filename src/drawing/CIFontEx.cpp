#include "drawing/CIFontEx.h"

#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawObject.h"
#include "drawing/QnFont.h"
#include "printing/CPrinterDatas.h"
#include "printing/QnPrinter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

IMPLEMENT_DYNCREATE(CIFontEx, CCmdTarget)

// clang-format off
BEGIN_DISPATCH_MAP(CIFontEx, CCmdTarget)
    DISP_PROPERTY_EX_ID(CIFontEx, "Name", 0, AutoGetName, AutoSetName, VT_BSTR)
    DISP_PROPERTY_EX_ID(CIFontEx, "Size", 2, AutoGetSize, AutoSetSize, VT_CY)
    DISP_PROPERTY_EX_ID(CIFontEx, "Bold", 3, AutoGetBold, AutoSetBold, VT_BOOL)
    DISP_PROPERTY_EX_ID(CIFontEx, "Italic", 4, AutoGetItalic, AutoSetItalic, VT_BOOL)
    DISP_PROPERTY_EX_ID(CIFontEx, "Underline", 5, AutoGetUnderline, AutoSetUnderline, VT_BOOL)
    DISP_PROPERTY_EX_ID(CIFontEx, "Strikethrough", 6, AutoGetStrikethrough, AutoSetStrikethrough, VT_BOOL)
    DISP_PROPERTY_EX_ID(CIFontEx, "Weight", 7, AutoGetWeight, AutoSetWeight, VT_I2)
    DISP_PROPERTY_EX_ID(CIFontEx, "Charset", 8, AutoGetCharset, AutoSetCharset, VT_I2)
    DISP_PROPERTY_EX_ID(CIFontEx, "OutPrecision", 9, AutoGetOutPrecision, AutoSetOutPrecision, VT_I2)
    DISP_PROPERTY_EX_ID(CIFontEx, "PitchAndFamily", 12, AutoGetPitchAndFamily, AutoSetPitchAndFamily, VT_I2)
    DISP_PROPERTY_EX_ID(CIFontEx, "WidthRatio", 13, AutoGetWidthRatio, AutoSetWidthRatio, VT_I4)
    DISP_PROPERTY_EX_ID(CIFontEx, "HFONT", 14, AutoGetHFONT, AutoSetHFONT, VT_I4)
    DISP_PROPERTY_EX_ID(CIFontEx, "Height", 15, AutoGetHeight, AutoSetHeight, VT_I4)
    DISP_DEFVALUE(CIFontEx, "Name")
END_DISPATCH_MAP()
// clang-format on

namespace {

// Points x 10000 per 0.01 mm, and 0.01 mm per points x 10000.
constexpr double kPointsPerMetric = 0.028346456692913385;
constexpr double kMetricPerSizeUnit = 0.003527777777777778;

CIFontEx::RunApplier& RunApplierHook()
{
    static CIFontEx::RunApplier hook;
    return hook;
}
CIFontEx::RunDocument& RunDocumentHook()
{
    static CIFontEx::RunDocument hook;
    return hook;
}

QnPrinter* PrinterOf(CLabelDoc* doc)
{
    CDocPrintServices* services = doc ? doc->GetPrintServices() : nullptr;
    return services ? services->printer : nullptr;
}

CString FaceOf(const LOGFONTW& lf)
{
    return CString(lf.lfFaceName, int(std::char_traits<char16_t>::length(lf.lfFaceName)));
}


// A length computed in floating point, kept within what a LONG holds (a client may put any
// size); the most negative value is left out so that it can be negated.
LONG ClampedLong(double v)
{
    if (!(v == v))
        return 0;
    return LONG(std::clamp(std::trunc(v), double(-INT_MAX), double(INT_MAX)));
}

bool SameLogFont(const LOGFONTW& a, const LOGFONTW& b)
{
    return a.lfHeight == b.lfHeight && a.lfWidth == b.lfWidth && a.lfEscapement == b.lfEscapement &&
           a.lfOrientation == b.lfOrientation && a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic &&
           a.lfUnderline == b.lfUnderline && a.lfStrikeOut == b.lfStrikeOut && a.lfCharSet == b.lfCharSet &&
           a.lfOutPrecision == b.lfOutPrecision && a.lfClipPrecision == b.lfClipPrecision &&
           a.lfQuality == b.lfQuality && a.lfPitchAndFamily == b.lfPitchAndFamily &&
           std::memcmp(a.lfFaceName, b.lfFaceName, sizeof a.lfFaceName) == 0;
}

// Reads one property of a foreign automation object by DISPID; FALSE when it has none.
bool GetProperty(LPDISPATCH disp, DISPID id, VARTYPE vt, VARIANT* out)
{
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT r;
    VariantInit(&r);
    if (FAILED(disp->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr)))
        return false;
    VariantInit(out);
    const HRESULT hr = VariantChangeType(out, &r, 0, vt);
    VariantClear(&r);
    return SUCCEEDED(hr);
}

} // namespace

// ---- the font tokens of the HFONT member

namespace {
// The table keeps the fonts asked for most recently, up to kMaxFontTokens; the token of a font
// pushed out is retired. Tokens only grow and are never handed out twice, so a value a client
// still holds names the font it was given for or nothing; asking for a retired font again
// gives it a new token.
constexpr size_t kMaxFontTokens = 4096;

// Every field of a LOGFONT, as SameLogFont compares them, as bytes for hashing.
std::string FontKey(const LOGFONTW& lf)
{
    std::string key;
    auto put = [&key](const auto& v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(lf.lfHeight), put(lf.lfWidth), put(lf.lfEscapement), put(lf.lfOrientation), put(lf.lfWeight);
    put(lf.lfItalic), put(lf.lfUnderline), put(lf.lfStrikeOut), put(lf.lfCharSet), put(lf.lfOutPrecision);
    put(lf.lfClipPrecision), put(lf.lfQuality), put(lf.lfPitchAndFamily), put(lf.lfFaceName);
    return key;
}

struct FontTokens {
    struct Entry {
        LONG token;
        LOGFONTW font;
        std::string key;
    };
    std::mutex lock;
    std::list<Entry> recent; // most recently asked for first
    std::unordered_map<std::string, std::list<Entry>::iterator> byFont;
    std::unordered_map<LONG, std::list<Entry>::iterator> byToken;
    LONG next = 1;

    void Touch(std::list<Entry>::iterator it) { recent.splice(recent.begin(), recent, it); }
};
FontTokens& Tokens()
{
    static FontTokens t;
    return t;
}
} // namespace

LONG CIFontEx::FontToken(const LOGFONTW& lf)
{
    FontTokens& t = Tokens();
    std::lock_guard<std::mutex> guard(t.lock);
    std::string key = FontKey(lf);
    if (auto it = t.byFont.find(key); it != t.byFont.end()) {
        t.Touch(it->second);
        return it->second->token;
    }
    // Every positive LONG handed out once: none is left to give (no value is ever reused).
    if (t.next <= 0)
        return 0;
    const LONG token = t.next;
    t.next = token == std::numeric_limits<LONG>::max() ? 0 : token + 1;
    t.recent.push_front({token, lf, std::move(key)});
    t.byFont.emplace(t.recent.front().key, t.recent.begin());
    t.byToken.emplace(t.recent.front().token, t.recent.begin());
    if (t.recent.size() > kMaxFontTokens) {
        const FontTokens::Entry& old = t.recent.back();
        t.byFont.erase(old.key);
        t.byToken.erase(old.token);
        t.recent.pop_back();
    }
    return t.recent.front().token;
}

BOOL CIFontEx::ResolveFontToken(LONG token, LOGFONTW* out)
{
    FontTokens& t = Tokens();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto it = t.byToken.find(token);
    if (it == t.byToken.end())
        return FALSE;
    t.Touch(it->second);
    *out = it->second->font;
    return TRUE;
}

// ---- IFontDispEx

void IFontDispEx::Attach(LPDISPATCH font, QnPrinter* printer, CY* size)
{
    Detach();
    m_pFont = font;
    Load(printer, size);
}

LPDISPATCH IFontDispEx::Detach()
{
    LPDISPATCH old = m_pFont;
    m_pFont = nullptr;
    return old;
}

void IFontDispEx::Load(QnPrinter* printer, CY* size)
{
    if (!m_pFont || !size)
        return;
    if (auto* ours = dynamic_cast<CIFontEx*>(CCmdTarget::FromIDispatch(m_pFont))) {
        m_logFont = ours->GetLogFont();
        *size = ours->GetSize();
        return;
    }
    // Any other font object is read through the standard OLE font members.
    VARIANT v;
    if (!GetProperty(m_pFont, 2, VT_CY, &v))
        return;
    *size = v.cyVal;
    LOGFONTW lf = m_logFont;
    if (GetProperty(m_pFont, 0, VT_BSTR, &v)) {
        QnFont::CopyFaceName(lf, CString(v.bstrVal ? v.bstrVal : u""));
        VariantClear(&v);
    }
    if (GetProperty(m_pFont, 7, VT_I2, &v))
        lf.lfWeight = v.iVal;
    else if (GetProperty(m_pFont, 3, VT_BOOL, &v))
        lf.lfWeight = v.boolVal ? FW_BOLD : FW_NORMAL;
    if (GetProperty(m_pFont, 4, VT_BOOL, &v))
        lf.lfItalic = v.boolVal ? 1 : 0;
    if (GetProperty(m_pFont, 5, VT_BOOL, &v))
        lf.lfUnderline = v.boolVal ? 1 : 0;
    if (GetProperty(m_pFont, 6, VT_BOOL, &v))
        lf.lfStrikeOut = v.boolVal ? 1 : 0;
    if (GetProperty(m_pFont, 8, VT_I2, &v))
        lf.lfCharSet = BYTE(v.iVal);
    float dots = 0, points = float(double(size->int64) / 10000.0);
    if (printer)
        printer->GetScaler().PointsToDots(dots, points);
    else
        points = 0;
    lf.lfHeight = -ClampedLong(points);
    m_logFont = lf;
}

// ---- CIFontEx

CIFontEx::CIFontEx() { Init(); }

CIFontEx::CIFontEx(CDrawObject* owner)
{
    Init();
    m_pOwnerObject = owner;
    m_bOwned = owner != nullptr;
}

CIFontEx::CIFontEx(CDrawString* run)
{
    Init();
    m_pOwnerRun = run;
    m_bOwned = run != nullptr;
}

void CIFontEx::Init()
{
    EnableAutomation();
    m_bNameChanged = 0;
    m_nHeight = 0;
    m_nWidthRatio = 100;
    m_pFontDisp = new IFontDispEx;
    std::memset(&m_logFont, 0, sizeof m_logFont);
    m_size.int64 = 0;
}

CIFontEx::~CIFontEx() { delete m_pFontDisp; }

void CIFontEx::OnFinalRelease()
{
    // An object of a text, run or barcode lives as long as its owner; only one made by a
    // client (no owner, never attached) goes with its last reference.
    if (m_pOwnerObject || m_pOwnerRun)
        return;
    CCmdTarget::OnFinalRelease();
}

void CIFontEx::SetRunApplier(RunApplier applier) { RunApplierHook() = std::move(applier); }
void CIFontEx::SetRunDocument(RunDocument document) { RunDocumentHook() = std::move(document); }

void CIFontEx::DetachOwner()
{
    m_pOwnerObject = nullptr;
    m_pOwnerRun = nullptr;
}

QnPrinter* CIFontEx::GetPrinter() const
{
    if (m_pOwnerObject)
        return m_pOwnerObject->GetPrinter();
    if (m_pOwnerRun && RunDocumentHook())
        return PrinterOf(RunDocumentHook()(m_pOwnerRun));
    return nullptr;
}

void CIFontEx::LoadFromValues(const LOGFONTW* lf, LONG widthRatio, LONG xMultiplier, LONG yMultiplier, LONG charHeight)
{
    if (lf)
        m_logFont = *lf;
    else
        std::memset(&m_logFont, 0, sizeof m_logFont);
    m_nWidthRatio = widthRatio != 0 ? widthRatio : (yMultiplier != 0 ? xMultiplier * 100 / yMultiplier : 100);
    m_size.int64 = LONGLONG(std::trunc(double(charHeight) * kPointsPerMetric * 10000.0));
    m_nHeight = charHeight;
}

void CIFontEx::LoadFromFont(const LOGFONTW* lf)
{
    if (lf)
        m_logFont = *lf;
    else
        std::memset(&m_logFont, 0, sizeof m_logFont);
    m_size.int64 = 0;
    m_nHeight = 0;
    const LONG dots = std::abs(m_logFont.lfHeight);
    if (QnPrinter* printer = GetPrinter(); printer && dots) {
        float x = 0, y = float(dots);
        printer->GetScaler().ToPoints(x, y);
        m_size.int64 = LONGLONG(std::trunc(double(y) * 10000.0));
        POINT p{0, dots};
        printer->GetScaler().ToMetric(p);
        m_nHeight = p.y;
    }
}

LPDISPATCH CIFontEx::GetDispatch() { return GetIDispatch(TRUE); }

BOOL CIFontEx::IsFontDispatch(LPDISPATCH font)
{
    if (!font)
        return FALSE;
    // Our own objects: only the Font object is a font (drawing objects answer DISPID 2 too).
    if (CCmdTarget* ours = CCmdTarget::FromIDispatch(font))
        return dynamic_cast<CIFontEx*>(ours) ? TRUE : FALSE;
    VARIANT v;
    return GetProperty(font, 2, VT_CY, &v) ? TRUE : FALSE;
}

BOOL CIFontEx::SetFromDispatch(LPDISPATCH font, QnPrinter* printer)
{
    // Refused before anything is read: another object would leave an empty face and size behind.
    if (!font || !IsFontDispatch(font))
        return FALSE;
    m_pFontDisp->Attach(font, printer, &m_size);
    m_pFontDisp->Detach();
    m_pFontDisp->GetLogFont(&m_logFont);
    return TRUE;
}

CIFontEx::TakeResult CIFontEx::TakeClientFont(LPDISPATCH font, QnPrinter* printer, CLabelDoc* doc, CDrawObject* target)
{
    const bool owned = m_pOwnerObject || m_pOwnerRun;
    // Held for the call: an owner that goes meanwhile lets this object go too.
    InternalAddRef();
    const BOOL read = SetFromDispatch(font, printer);
    const TakeResult result = owned && !m_pOwnerObject && !m_pOwnerRun ? kOwnerGone : read ? kTaken : kNotAFont;
    if (result == kTaken)
        ApplyToFont(doc, target);
    InternalRelease();
    return result;
}

void CIFontEx::Apply(BOOL bChanged)
{
    if (!bChanged)
        return;
    CLabelDoc* doc = nullptr;
    if (m_pOwnerObject)
        doc = m_pOwnerObject->GetDocument();
    else if (m_pOwnerRun && RunDocumentHook())
        doc = RunDocumentHook()(m_pOwnerRun);
    ApplyToFont(doc, nullptr);
}

void CIFontEx::ApplyToFont(CLabelDoc* doc, CDrawObject* target)
{
    if (!doc)
        return;
    LOGFONTW lf = m_logFont;
    const DWORD merge = FALSE;
    QnPrinter* printer = PrinterOf(doc);
    if (!printer)
        return;
    CFontMap* codeMap = printer->GetDeviceMap(FALSE);
    CFontMap* fontMap = printer->GetDeviceMap(TRUE);
    const CString face = FaceOf(lf);
    CString spelled;
    const CFontBasic* record = CPrinterDatas::FindFace(fontMap, face, &spelled);
    lf.lfOutPrecision = record ? 3 : 5;
    if (!record)
        record = CPrinterDatas::FindFace(codeMap, face, &spelled);
    // A face the printer does not know changes nothing that is drawn.
    if (!record)
        return;
    QnFont::CopyFaceName(lf, spelled);
    if (m_bNameChanged) {
        lf.lfPitchAndFamily = record->m_logFont.lfPitchAndFamily;
        lf.lfOutPrecision = record->m_logFont.lfOutPrecision;
        lf.lfCharSet = record->m_logFont.lfCharSet;
        m_bNameChanged = 0;
    }
    // Heights beyond ten metres are no font the arithmetic downstream can hold.
    const LONG h = std::clamp<LONG>(
        m_nHeight != 0 ? m_nHeight : ClampedLong(double(m_size.int64) * kMetricPerSizeUnit), -1000000, 1000000);
    lf.lfHeight = h;
    // A client may put any ratio: the font takes it within what its width arithmetic holds.
    lf.lfWidth = -std::clamp<LONG>(m_nWidthRatio, -100000, 100000);
    if (target) {
        target->SetCommonFont(&lf, merge);
    } else if (m_pOwnerObject) {
        m_pOwnerObject->SetCommonFont(&lf, merge);
    } else if (m_pOwnerRun && RunApplierHook()) {
        RunApplierHook()(m_pOwnerRun, lf, h, m_nWidthRatio);
    }
}

// ---- automation members

BSTR CIFontEx::AutoGetName() { return SysAllocString(m_logFont.lfFaceName); }

void CIFontEx::AutoSetName(LPCTSTR name)
{
    const CString requested(name ? name : u"");
    const CString current = FaceOf(m_logFont);
    const BOOL differs = requested.CompareNoCase(current) != 0;
    QnFont::CopyFaceName(m_logFont, requested);
    m_bNameChanged = BYTE(differs ? 1 : 0);
    Apply(differs);
}

CY CIFontEx::AutoGetSize() { return m_size; }

void CIFontEx::AutoSetSize(CY size)
{
    const BOOL differs = size.int64 != m_size.int64;
    m_size = size;
    float x = 0, y = float(double(size.int64) / 10000.0);
    if (QnPrinter* printer = GetPrinter())
        printer->GetScaler().PointsToDots(x, y);
    else
        y = 0;
    m_logFont.lfHeight = -ClampedLong(y);
    m_nHeight = 0;
    Apply(differs);
}

BOOL CIFontEx::AutoGetBold() { return m_logFont.lfWeight >= FW_BOLD; }
void CIFontEx::AutoSetBold(BOOL b) { AutoSetWeight(short(b ? FW_BOLD : FW_NORMAL)); }

void CIFontEx::SetByte(BYTE& field, short value)
{
    const BYTE v = BYTE(value);
    const BOOL differs = v != field;
    field = v;
    Apply(differs);
}

BOOL CIFontEx::AutoGetItalic() { return m_logFont.lfItalic != 0; }
void CIFontEx::AutoSetItalic(BOOL b) { SetByte(m_logFont.lfItalic, short(b ? 1 : 0)); }
BOOL CIFontEx::AutoGetUnderline() { return m_logFont.lfUnderline != 0; }
void CIFontEx::AutoSetUnderline(BOOL b) { SetByte(m_logFont.lfUnderline, short(b ? 1 : 0)); }
BOOL CIFontEx::AutoGetStrikethrough() { return m_logFont.lfStrikeOut != 0; }
void CIFontEx::AutoSetStrikethrough(BOOL b) { SetByte(m_logFont.lfStrikeOut, short(b ? 1 : 0)); }

short CIFontEx::AutoGetWeight() { return short(m_logFont.lfWeight); }
void CIFontEx::AutoSetWeight(short w)
{
    const LONG v = w;
    const BOOL differs = v != m_logFont.lfWeight;
    m_logFont.lfWeight = v;
    Apply(differs);
}

short CIFontEx::AutoGetCharset() { return m_logFont.lfCharSet; }
void CIFontEx::AutoSetCharset(short v) { SetByte(m_logFont.lfCharSet, v); }
short CIFontEx::AutoGetOutPrecision() { return m_logFont.lfOutPrecision; }
void CIFontEx::AutoSetOutPrecision(short v) { SetByte(m_logFont.lfOutPrecision, v); }
short CIFontEx::AutoGetPitchAndFamily() { return m_logFont.lfPitchAndFamily; }
void CIFontEx::AutoSetPitchAndFamily(short v) { SetByte(m_logFont.lfPitchAndFamily, v); }

long CIFontEx::AutoGetWidthRatio() { return m_nWidthRatio; }
void CIFontEx::AutoSetWidthRatio(long v)
{
    const BOOL differs = v != m_nWidthRatio;
    m_nWidthRatio = v;
    Apply(differs);
}

long CIFontEx::AutoGetHFONT() { return FontToken(m_logFont); }

void CIFontEx::AutoSetHFONT(long token)
{
    LOGFONTW lf;
    // A value that no Font object handed out names no font: nothing is read through it.
    if (!ResolveFontToken(token, &lf))
        return;
    const BOOL differs = !SameLogFont(lf, m_logFont);
    LoadFromFont(&lf);
    Apply(differs);
}

long CIFontEx::AutoGetHeight() { return m_nHeight; }
void CIFontEx::AutoSetHeight(long v)
{
    const BOOL differs = v != m_nHeight;
    m_nHeight = v;
    Apply(differs);
}
