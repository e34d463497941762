#include "drawing/CDrawBarcode.h"
#include "drawing/StoredGeometry.h"
#include "automation/IVokPicture.h"
#include "components/picture/CVokPicture.h"
#include "components/picture/PictureHandles.h"
#include "components/barcode/QnSymbology.h"

#include "core/CAppData.h"
#include "core/CDbgReport.h"
#include "core/CStringEx.h"
#include "core/EngineSettings.h"
#include "core/Units.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/COLEExtended2D.h"
#include "drawing/CDrawObList.h"
#include "drawing/CDrawString.h"
#include "drawing/CDrawText.h"
#include "drawing/CIFontEx.h"
#include "drawing/QnFont.h"
#include "drawing/TextRunBitmap.h"
#include "platform/foundation/CArchive.h"
#include "platform/graphics/CBitmapImage.h"
#include "platform/system/Profile.h"
#include "printing/QnCodeBinding.h"
#include "printing/QnPrinter.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

#include <QtGui/QImage>
#include <QtGui/QTransform>

#include <algorithm>
#include <climits>
#include <limits>
#include <cstdlib>
#include <cstring>

IMPLEMENT_SERIAL(CDrawBarcode, CDrawObject, 1)

BEGIN_DISPATCH_MAP(CDrawBarcode, CDrawObject)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "BarHeight", 257, AutoGetBarHeight, AutoSetBarHeight, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "NarrowBarWidth", 258, AutoGetNarrowBarWidth, AutoSetNarrowBarWidth, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "Ratio", 259, AutoGetRatio, AutoSetRatio, VT_I2)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "CheckMode", 260, AutoGetCheckMode, AutoSetCheckMode, VT_I2)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "Device", 261, AutoGetDevice, AutoSetDevice, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "Code2D", 262, AutoGetCode2D, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "Value", 263, AutoGetValue, AutoSetValue, VT_BSTR)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "VariableName", 264, AutoGetVariableName, AutoSetVariableName, VT_BSTR)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "Symbology", 265, AutoGetSymbology, AutoSetSymbology, VT_I2)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "VariableObject", 266, AutoGetVariableObject, AutoSetVariableObject, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "HRGap", 267, AutoGetHRGap, AutoSetHRGap, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "HRAlignment", 268, AutoGetHRAlignment, AutoSetHRAlignment, VT_I2)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "HRPosition", 269, AutoGetHRPosition, AutoSetHRPosition, VT_I2)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "HRCheckCharacter", 270, AutoGetHRCheckCharacter, AutoSetHRCheckCharacter, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "HRFont", 271, AutoGetHRFont, AutoSetHRFont, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "HRFreeTextObject", 272, AutoGetHRFreeTextObject, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "HRDevice", 273, AutoGetHRDevice, AutoSetHRDevice, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "CheckValue", 274, AutoGetCheckValue, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "ExtendedDescenders", 278, AutoGetExtendedDescenders, AutoSetExtendedDescenders, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "Is2D", 275, AutoGetIs2D, SetNotSupported, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "HROutputMask", 276, AutoGetHROutputMask, AutoSetHROutputMask, VT_BSTR)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "NarrowBarWidthDot", 277, AutoGetNarrowBarWidthDot, AutoSetNarrowBarWidthDot, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "Shape", 279, AutoGetShape, AutoSetShape, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "InnerRadius", 280, AutoGetInnerRadius, AutoSetInnerRadius, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "BeginAngle", 281, AutoGetBeginAngle, AutoSetBeginAngle, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawBarcode, "Angle", 282, AutoGetAngle, AutoSetAngle, VT_I4)
END_DISPATCH_MAP()

namespace {

BOOL IsTurned(LONG rotation) { return rotation == 900 || rotation == 2700; }

// The size a negative dot count stands for, held at the largest LONG (-INT_MIN does not fit).
LONG SaturatedMagnitude(long v)
{
    return LONG(std::min<int64_t>(-int64_t(v), std::numeric_limits<LONG>::max()));
}

// A size in dots to 0.01 mm through the printer's scaler, with the axes of the turned symbol.
CSize SizeToMetric(QnPrinter* printer, CSize dots, LONG rotation)
{
    POINT p = IsTurned(rotation) ? POINT{std::abs(dots.cy), std::abs(dots.cx)} : POINT{std::abs(dots.cx), std::abs(dots.cy)};
    printer->GetScaler().ToMetric(p);
    return IsTurned(rotation) ? CSize(p.y, p.x) : CSize(p.x, p.y);
}

} // namespace

// ---------------------------------------------------------------- construction

CDrawBarcode::CDrawBarcode() : CDrawObject(nullptr, kDrawBarcode) { Init(); }

CDrawBarcode::CDrawBarcode(CLabelDoc* pDoc, QnBarcode* description, QnFont* font) : CDrawObject(pDoc, kDrawBarcode)
{
    if (description && font) {
        SetPrototypeFlag(TRUE);
        SetLinksNotRegistered(TRUE);
    }
    Init();
    if (!IsPrototype())
        RegisterName();
    m_pHRFont = font;
    m_pDescription = description;
}

CDrawBarcode::CDrawBarcode(CLabelDoc* pDoc, POINT origin) : CDrawObject(pDoc, kDrawBarcode)
{
    Init();
    RegisterName();
    m_strData = u"0";
    if (pDoc)
        CopyFrom(pDoc->GetBarcodePrototype());
    m_ptOrigin = origin;
}

void CDrawBarcode::Init()
{
    m_nType = kDrawBarcode;
    SetOwner(static_cast<CDrawObject*>(this));
    SetOwnerType(1);
    m_rcSymbol.SetRectEmpty();
    EnableAutomation();
    m_pFontObject = new CIFontEx(static_cast<CDrawObject*>(this));
}

void CDrawBarcode::LetGoOfLoaded(const std::unordered_set<const CObject*>& going)
{
    CDrawObject::LetGoOfLoaded(going);
    if (going.count(m_pFreeText))
        m_pFreeText = nullptr;
}

CDrawBarcode::~CDrawBarcode()
{
    if (!IsPrototype() && m_pDocument && m_pDocument->GetObjectList())
        m_pDocument->RemoveObject(this);
    // The free text paragraph stays in the document, owned by no barcode.
    if (m_pFreeText) {
        m_pFreeText->SetOwnerBarcode(nullptr);
        m_pFreeText = nullptr;
    }
    ReleaseDescription();
    // A client may still hold the 2D options object: it reaches nothing from now on.
    if (m_p2DOptions) {
        m_p2DOptions->DetachBarcode();
        m_p2DOptions->InternalRelease();
        m_p2DOptions = nullptr;
    }
    DeleteLines();
    ReleaseHRFont();
    FreeSymbol();
    // A client may still hold the Font object: it reaches nothing from now on.
    if (m_pFontObject) {
        m_pFontObject->DetachOwner();
        if (m_pFontObject->InternalRelease() != 0)
            m_pFontObject = nullptr;
    }
}

void CDrawBarcode::DeleteFreeText()
{
    if (!m_pFreeText)
        return;
    CDrawText* text = m_pFreeText;
    m_pFreeText = nullptr;
    text->SetOwnerBarcode(nullptr);
    // A paragraph read by the same archive stays a plain paragraph of the document.
    if (!m_bLoading)
        delete text;
}

void CDrawBarcode::DropFreeText()
{
    m_pFreeText = nullptr;
    if (IsLocked() || !m_pDescription || m_pDescription->GetHumanReadable() == 0)
        return;
    ChangeDescription([](QnBarcode& d) { d.SetHumanReadable(0); });
    SetDocModified();
}

void CDrawBarcode::LayoutFreeText(QnBarcode* desc, const CString& text)
{
    if (!m_pDocument)
        return;
    HQNCODE ctx = InstallQnCodeLibrary();
    QnCodeHumanLines* set = text.IsEmpty() ? nullptr : QnCodeGetHumanLines(ctx, text.GetString(), desc->GetHROutputMask().GetString());
    // While values are hidden a bound barcode's text reads as placeholders.
    CVariableFieldManager* manager = m_pDocument->GetVariableManager();
    const BOOL hidden = IsLinked() && manager && !manager->ShowsValues();
    CString joined;
    const LONG n = set ? set->count : 0;
    for (LONG i = 0; i < n; ++i) {
        CString line(reinterpret_cast<const char16_t*>(set->texts[i]));
        if (hidden)
            line = CString(std::u16string(size_t(line.GetLength()), kPlaceholder).c_str());
        if (i)
            joined += u"\r\n";
        joined += line;
    }
    if (set)
        QnCodeFreeHumanLines(set);
    if (joined.IsEmpty()) {
        DeleteFreeText();
        return;
    }
    if (!m_pFreeText) {
        const POINT origin = m_ptOrigin;
        auto* paragraph = new CDrawText(m_pDocument, &origin);
        m_pDocument->AddObject(paragraph);
        m_pFreeText = paragraph;
        paragraph->SetOwnerBarcode(this);
        if (IsLinked())
            paragraph->InsertVariableRun(GetSlot());
    }
    // The runs take the document's default text font, measured on the printer where it is
    // handed out: the paragraph has the extent it has when it is read back.
    m_pFreeText->SetSingleText(joined);
    m_pFreeText->Recalc();
}

void CDrawBarcode::DeleteLines()
{
    for (CDrawString* run : m_lines)
        delete run;
    m_lines.clear();
}

void CDrawBarcode::ReleaseHRFont()
{
    if (m_pHRFont && m_pDocument && m_pHRFont != m_pDocument->GetDefaultHRFont())
        m_pDocument->GetFontPool().Release(m_pHRFont);
    m_pHRFont = nullptr;
}

void CDrawBarcode::EnsureHRFont(QnBarcode* desc)
{
    if (!m_pDocument || !desc)
        return;
    if (!desc->HasHumanReadable() || desc->IsHRDevice()) {
        ReleaseHRFont();
        return;
    }
    if (m_pHRFont)
        return;
    QnFont working(*m_pDocument->GetDefaultHRFont());
    working.SetOwner(m_pDocument);
    working.SetRotation(m_nRotation);
    working.SetForeColor(desc->GetForeColor());
    working.SetBackColor(desc->GetBackColor());
    // The document's default carries the stored sizes only: measured on the printer before it
    // is pooled, so that the layout (the guard bars' reach, the text above the bars) reads the
    // height the text really takes.
    working.Recalc(QnFont::kRecalcTakeFace);
    m_pHRFont = m_pDocument->GetFontPool().Share(working);
}

void CDrawBarcode::MeasureHRFont(LONG angle)
{
    if (!m_pHRFont || !m_pDocument || m_pHRFont == m_pDocument->GetDefaultHRFont()) {
        ReleaseHRFont();
        return;
    }
    QnFont working(*m_pHRFont);
    working.SetOwner(m_pDocument);
    working.SetRotation(angle);
    // Measured at the new angle, as a printer with dots that are not square prints it.
    working.Recalc(QnFont::kRecalcTakeFace);
    QnFont* shared = m_pDocument->GetFontPool().Share(working);
    ReleaseHRFont();
    m_pHRFont = shared;
}

void CDrawBarcode::LayoutHumanLines(QnPrinter* printer, QnBarcode* desc, const CString& text, CRect& s, CRect& u)
{
    u.SetRectEmpty();
    EnsureHRFont(desc);
    const LONG symbolHeight = s.Height();
    const LONG gap = desc->GetDrawnHRGap();
    if (m_pHRFont) {
        // Guard bars reach down into the text: by the whole text height and the gap with
        // extended descenders, else by half the text height.
        const WORD code = desc->GetSymbology();
        const LONG fontHeight = m_pHRFont->GetMeasuredHeight();
        if (QnBarcode::HasGuardBars(code) && desc->GetDrawnShape() == 0) {
            const LONG ext = desc->GetExtendedDescenders() ? fontHeight + gap : fontHeight / 2;
            desc->SetDescenderExtension(ext);
            s.bottom += ext;
        } else if (code == 125) {
            const LONG o = desc->GetOptions();
            if (o == 7 || o == 8 || o == 9 || (o >= 12 && o <= 20)) {
                desc->SetDescenderExtension(fontHeight / 2);
                s.bottom += desc->GetDescenderExtension();
            }
        }
    }
    if (!m_pHRFont || text.IsEmpty()) {
        DeleteLines();
        return;
    }
    HQNCODE ctx = InstallQnCodeLibrary();
    QnCodeHumanLines* set = QnCodeGetHumanLines(ctx, text.GetString(), desc->GetHROutputMask().GetString());
    const LONG n = set ? set->count : 0;
    if (n <= 0) {
        DeleteLines();
        if (set)
            QnCodeFreeHumanLines(set);
        return;
    }
    const LONG fontHeight = m_pHRFont->GetMeasuredHeight();
    // A two-dimensional symbol's line keeps clear of its quiet zone: the encoder puts the line
    // that far from the symbol, and a smaller gap is widened to it (above the symbol as below).
    LONG clear = gap;
    if (desc->Is2D() && desc->GetSymbology() != 124 && desc->GetSymbology() != 125) {
        const CSize top = SizeToMetric(printer, CSize(0, std::abs(set->rects[0].top)), m_nRotation);
        clear = std::max(gap, top.cy - symbolHeight);
    }
    LONG y0 = 0;
    if (desc->IsHRBelow()) {
        y0 = clear + symbolHeight;
    } else if (desc->IsHRAbove()) {
        s.OffsetRect(0, fontHeight + clear);
    }
    if (LONG(m_lines.size()) != n)
        DeleteLines();
    // A bound barcode whose values are hidden shows its lines as 'x' characters.
    CVariableFieldManager* manager = m_pDocument->GetVariableManager();
    const BOOL hidden = IsLinked() && manager && !manager->ShowsValues();
    for (LONG i = 0; i < n; ++i) {
        CString line(reinterpret_cast<const char16_t*>(set->texts[i]));
        if (hidden)
            line = CString(std::u16string(size_t(line.GetLength()), u'x').c_str());
        CDrawString* run;
        if (LONG(m_lines.size()) == n) {
            run = m_lines[size_t(i)];
            run->SetFont(m_pHRFont);
            run->SetValueText(line);
        } else {
            run = new CDrawString(m_pDocument, this, m_pHRFont, line, nullptr);
            m_lines.push_back(run);
        }
        run->MeasureAll();
        // The encoder's rectangle in 0.01 mm, corner by corner.
        const RECT dr = set->rects[i];
        const CSize tl = SizeToMetric(printer, CSize(std::abs(dr.left), std::abs(dr.top)), m_nRotation);
        const CSize br = SizeToMetric(printer, CSize(std::abs(dr.right), std::abs(dr.bottom)), m_nRotation);
        const CRect r(dr.left < 0 ? -tl.cx : tl.cx, dr.top < 0 ? -tl.cy : tl.cy, dr.right < 0 ? -br.cx : br.cx,
                      dr.bottom < 0 ? -br.cy : br.cy);
        const LONG w = run->GetLineSize(0).cx;
        LONG x = r.left;
        if (desc->GetHRAlignment() == 1)
            x = r.left + (r.right - w - r.left) / 2;
        else if (desc->GetHRAlignment() == 2)
            x = r.right - w;
        const LONG y = r.top != 0 ? y0 : 0;
        if (x < 0 && s.left < -x)
            s.OffsetRect(-x - s.left, 0);
        POINT at{x, y};
        run->PlaceLine(0, at);
        const CRect lr = run->GetLineRect(0);
        if (u.IsRectEmpty())
            u = lr;
        else
            u |= lr;
    }
    QnCodeFreeHumanLines(set);
}

void CDrawBarcode::ReleaseDescription()
{
    if (m_pDescription && m_pDocument && m_pDescription != m_pDocument->GetDefaultBarcode())
        QnBarcode::ReleasePooled(m_pDescription);
    else if (m_pDescription && !m_pDocument && !m_pDescription->GetPool())
        delete m_pDescription;
    m_pDescription = nullptr;
}

void CDrawBarcode::FreeSymbol()
{
    if (m_hSymbol)
        GlobalFree(m_hSymbol);
    m_hSymbol = nullptr;
}

// ---------------------------------------------------------------- data and description

void CDrawBarcode::SetData(const CString& text)
{
    if (IsLocked())
        return;
    m_strData = text;
}

void CDrawBarcode::ChangeInRange(long value, long low, long high, WORD error,
                                 const std::function<void(QnBarcode&)>& change, BOOL bUpdateDerived)
{
    if (IsLocked())
        return;
    if (value < low || value > high) {
        if (error)
            RecordError(error);
        return;
    }
    ChangeDescription(change, bUpdateDerived);
}

void CDrawBarcode::ChangeDescription(const std::function<void(QnBarcode&)>& change, BOOL bUpdateDerived)
{
    if (IsLocked() || !m_pDescription)
        return;
    QnBarcode::Exchange(m_pDocument, &m_pDescription, change);
    if (bUpdateDerived)
        UpdateDerived(4);
    Recalc();
}

CDrawBarcode* CDrawBarcode::CopyFrom(CDrawBarcode* other)
{
    if (!other || other == this || IsLocked())
        return this;
    CDrawBarcode* proto = m_pDocument ? m_pDocument->GetBarcodePrototype() : nullptr;
    if (m_pDocument && this != proto && other != proto)
        CDrawVariable::CopyFrom(other);
    CDrawObject::CopyFrom(other);
    if (!other->m_strData.IsEmpty())
        m_strData = other->m_strData;
    if (m_pDocument && this != proto) {
        ReleaseDescription();
        if (other->m_pDescription)
            m_pDescription = QnBarcode::SharePooled(m_pDocument, *other->m_pDescription);
        ReleaseHRFont();
        QnFont* font = other->m_pHRFont;
        if (other == proto && !(m_pDescription && m_pDescription->HasHumanReadable() && !m_pDescription->IsHRDevice()))
            font = nullptr;
        if (font)
            m_pHRFont = m_pDocument->GetFontPool().Share(*font);
    }
    return this;
}

CDrawBarcode* CLabelDoc::GetBarcodePrototype()
{
    if (!m_pBarcodePrototype) {
        auto* proto = new CDrawBarcode(this, GetDefaultBarcode(), GetDefaultHRFont());
        proto->LoadDefaults();
        m_pBarcodePrototype.reset(proto);
    }
    return static_cast<CDrawBarcode*>(m_pBarcodePrototype.get());
}

// ---------------------------------------------------------------- archive and text form

void CDrawBarcode::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    SetOwner(static_cast<CDrawObject*>(this));
    if (CLabelDoc* doc = dynamic_cast<CLabelDoc*>(ar.m_pDocument))
        m_pDocument = doc;
    const WORD version = ar.IsStoring() || !m_pDocument ? CLabelDoc::kCurrentFileVersion : m_pDocument->GetFileVersion();
    if (version >= 405) {
        CDrawObject::Serialize(ar);
        CDrawVariable::Serialize(ar);
    } else {
        CDrawVariable::Serialize(ar);
        CDrawObject::Serialize(ar);
    }
    if (ar.IsStoring()) {
        ar << static_cast<const CObject*>(m_pDescription);
        ar.WriteCString(m_strData);
        // The human-readable font while the engine draws the text, and the free text paragraph.
        const BOOL engineText = m_pDescription && m_pDescription->HasHumanReadable() && !m_pDescription->IsHRDevice();
        ar << static_cast<const CObject*>(engineText ? m_pHRFont : nullptr);
        ar << static_cast<const CObject*>(m_pFreeText);
        Revalidate();
        TRACE_EXIT(this);
        return;
    }
    const DWORD descBefore = ar.GetLoadedCount();
    CObject* read = ar.ReadObject(RUNTIME_CLASS(QnBarcode));
    if (auto* desc = dynamic_cast<QnBarcode*>(read)) {
        ReleaseDescription();
        m_pDescription = QnBarcode::SharePooled(m_pDocument, *desc);
        // No pool to keep the instance first read here: the copy is ours, the read one goes.
        if (!m_pDocument && ar.ReadSince(descBefore, desc))
            CLabelDoc::DropReadObject(ar, nullptr, desc, descBefore);
    }
    ar.ReadCString(m_strData);
    IEngineSettings* settings = GetEngineSettings();
    const CString delEmpty = settings ? settings->GetStrValue(122) : CString(u"0");
    if (m_strData.IsEmpty() && delEmpty != u"1")
        m_strData = u"0";
    // The human-readable font: its pooled equal (the instance read stays on the pool's list of
    // loaded fonts for later references of this archive).
    const DWORD fontBefore = ar.GetLoadedCount();
    CObject* readFont = ar.ReadObject(nullptr);
    if (auto* font = dynamic_cast<QnFont*>(readFont)) {
        ReleaseHRFont();
        if (m_pDocument) {
            m_pHRFont = m_pDocument->GetFontPool().Share(*font);
        } else if (ar.ReadSince(fontBefore, font)) {
            // No pool to keep the instance first read here: it goes.
            CLabelDoc::DropReadObject(ar, nullptr, font, fontBefore);
        }
    } else if (readFont && ar.ReadSince(fontBefore, readFont)) {
        // An object of another class first read in the font's place (a damaged file) has no
        // owner: it goes, as in the free text's place below.
        CLabelDoc::DropReadObject(ar, m_pDocument, readFont, fontBefore);
    }
    // The free text paragraph (also in the document's list): this barcode owns it again.
    // A paragraph that another barcode of the archive already owns stays with that barcode.
    const DWORD loadedBefore = ar.GetLoadedCount();
    CObject* readText = ar.ReadObject(nullptr);
    auto* paragraph = dynamic_cast<CDrawText*>(readText);
    if (paragraph && (!paragraph->HasOwnerBarcode() || paragraph == m_pFreeText)) {
        if (m_pFreeText && m_pFreeText != paragraph)
            m_pFreeText->SetOwnerBarcode(nullptr);
        m_pFreeText = paragraph;
        paragraph->SetOwnerBarcode(this);
    }
    // Whether the object in this place was first read here: no one else holds it yet.
    const bool readHere = ar.ReadSince(loadedBefore, readText);
    if (readHere && !paragraph) {
        // Any other object here has no owner: it goes.
        CLabelDoc::DropReadObject(ar, m_pDocument, readText, loadedBefore);
    }
    m_bLoading = TRUE;
    {
        // Laying the free text out again frees the line-break records its runs were read with:
        // their slots are marked gone, so a later back reference is refused, not handed them.
        CFreedObjects freed;
        try {
            TakeLinkedValue();
        } catch (...) {
            m_bLoading = FALSE;
            ar.ForgetFreedObjects(0, freed);
            throw;
        }
        ar.ForgetFreedObjects(0, freed);
    }
    m_bLoading = FALSE;
    // A paragraph read here that the barcode does not keep (no free text mode, no text) is a
    // plain paragraph of the document from now on; without a list nothing would hold it.
    if (paragraph && readHere && paragraph != m_pFreeText && !paragraph->HasOwnerBarcode()) {
        CDrawObList* list = m_pDocument ? m_pDocument->GetObjectList() : nullptr;
        if (list) {
            if (!list->Find(paragraph))
                list->AddTail(paragraph);
        } else {
            CLabelDoc::DropReadObject(ar, m_pDocument, paragraph, loadedBefore);
        }
    }
    Revalidate();
    TRACE_EXIT(this);
}

void CDrawBarcode::ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead)
{
    if (!bRead)
        return;
    TRACE_ENTER(this);
    CDrawObject::ReadWrite(pDoc, file, section, bRead);
    CDrawVariable::ReadWrite(pDoc, file, section, bRead);
    QnBarcode desc(m_pDocument);
    desc.ReadWrite(m_pDocument, file, section, TRUE);
    if (m_pDocument)
        m_pDocument->GetBarcodePool().TakeLoaded(&desc);
    ReleaseDescription();
    m_pDescription = QnBarcode::SharePooled(m_pDocument, desc);
    const CString data = marlo::GetProfileStringCS(section, u"Data", u"", file).Left(259);
    if (!data.IsEmpty()) {
        m_strData = data;
    } else {
        m_strData.Empty();
        // Continued data: "Data1", "Data2", ... up to the first empty one.
        for (int i = 1; i < 100000; ++i) {
            const CString key = CString(u"Data") + CString(std::to_string(i).c_str());
            const CString part = marlo::GetProfileStringCS(section, key, u"", file).Left(259);
            if (part.IsEmpty())
                break;
            m_strData += part;
        }
    }
    TakeLinkedValue();
    TRACE_EXIT(this);
}

void CDrawBarcode::TakeLinkedValue()
{
    UpdateDerived(0);
    if (IsLinked()) {
        CString text;
        GetSlot()->GetDisplayText(&text);
        SetValue(text, 0);
    } else {
        Recalc();
    }
}

// ---------------------------------------------------------------- base overrides

void CDrawBarcode::Recalc()
{
    UpdateDerived(4);
    CRect symbol, box;
    LayoutBarcode(m_pDescription, &symbol, &box);
    if (m_pDescription) {
        m_rcSymbol = symbol;
        m_rect = box;
    }
}

void CDrawBarcode::UpdateDerived(LONG flags)
{
    if (m_pDescription && m_pDocument) {
        if (m_pDescription == m_pDocument->GetDefaultBarcode() || !m_pDescription->GetPool()) {
            m_pDescription->Recalc(kBarcodeRecalcFull);
        } else {
            const LONG rotation = m_nRotation;
            QnBarcode::Exchange(m_pDocument, &m_pDescription, [rotation](QnBarcode& d) {
                d.Recalc(kBarcodeRecalcFull);
                d.SetRotation(rotation);
            });
        }
    }
    // On another printer the barcode's own human-readable font is measured again, as when the
    // label is opened there: its text takes that printer's widths, not the last printer's.
    if ((flags & QnFont::kRecalcTakeFace) && m_pHRFont && m_pDocument && m_pHRFont != m_pDocument->GetDefaultHRFont())
        MeasureHRFont(m_nRotation);
    if (m_pDescription && !AcceptsRotation(m_nRotation) && m_nRotation != 0)
        Rotate(0, FALSE, nullptr);
}

BOOL CDrawBarcode::AcceptsRotation(LONG angle)
{
    // A description never recalculated against a printer (no capabilities at all, not even the
    // printer-barcode bit) allows the quarter turns. Once a printer answered, the description
    // says: a printer barcode turns only as far as the printer turns it.
    if (!m_pDescription || m_pDescription->GetCaps() == 0)
        return angle == 0 || angle == 900 || angle == 1800 || angle == 2700;
    return m_pDescription->IsRotationAllowed(angle);
}

void CDrawBarcode::Rotate(LONG angle, BOOL bForce, const POINT* /*pivot*/)
{
    if (IsLocked())
        return;
    // A client's turn that the description cannot take is refused: the box would turn while the
    // printer prints the symbol straight, beside its place.
    if (bForce && angle != m_nRotation && !AcceptsRotation(angle)) {
        RecordError(kErrorRotation);
        return;
    }
    if (!bForce && (angle == m_nRotation || !AcceptsRotation(angle)))
        return;
    // The lines are made again by the layout; the human-readable font turns with the barcode and
    // stays its own (made from the document's default only when it has none).
    DeleteLines();
    MeasureHRFont(angle);
    if (!m_rect.IsRectEmpty()) {
        POINT c{(m_rect.left + m_rect.right) / 2, (m_rect.top + m_rect.bottom) / 2};
        const int by = int(((angle - m_nRotation) % 3600 + 3600) % 3600);
        POINT o = m_ptOrigin;
        RotatePoint(o, c, by);
        m_ptOrigin = o;
        CRect r = m_rect;
        RotateRect(r, c, by);
        r.NormalizeRect();
        m_rect = r;
    }
    m_nRotation = angle;
    UpdateDerived(0);
    Recalc();
    SetDocModified();
}

void CDrawBarcode::SetRect(const RECT* rect, BOOL bView)
{
    if (IsLocked() || !rect || !marlo::drawing::IsStorableRect(*rect))
        return;
    if (!EqualRect(rect, &m_rect)) {
        FitBarcodeToFrame();
        SetDocModified();
    }
    const CRect measured = m_rect;
    CDrawObject::SetRect(rect, bView);
    if (!GetMeasuringPrinter() && !measured.IsRectEmpty()) {
        // Nothing to measure on: the box keeps the size the last printer measured and moves to
        // the new origin, as a measured layout would place it.
        CRect box;
        const BOOL turned = IsTurned(m_nRotation);
        PlaceByAnchor(&box, turned ? measured.Height() : measured.Width(), turned ? measured.Width() : measured.Height());
        box.NormalizeRect();
        m_rect = box;
    }
    Recalc();
}

void CDrawBarcode::SetBounds(LONG left, LONG top, LONG right, LONG bottom)
{
    const RECT r{left, top, right, bottom};
    if (IsLocked() || !marlo::drawing::IsStorableRect(r))
        return;
    CDrawObject::SetRect(&r, FALSE);
    FitBarcodeToFrame();
    Recalc();
}

BOOL CDrawBarcode::IsEmpty() { return m_rect.IsRectEmpty() && m_strData.IsEmpty() && !IsLinked(); }

// The colour and back-mode setters: the document's default description takes the value, and
// this barcode's own description changes by copy-on-write when its value differs.
template <class T>
void CDrawBarcode::SetDrawingAttribute(T value, T (QnBarcode::*get)() const, void (QnBarcode::*set)(T))
{
    if (IsLocked())
        return;
    if (m_pDocument)
        (m_pDocument->GetDefaultBarcode()->*set)(value);
    if (m_pDescription && (m_pDescription->*get)() != value)
        QnBarcode::Exchange(m_pDocument, &m_pDescription, [&](QnBarcode& d) { (d.*set)(value); });
    Recalc();
    SetDocModified();
}

void CDrawBarcode::SetForeColor(COLORREF c) { SetDrawingAttribute(c, &QnBarcode::GetForeColor, &QnBarcode::SetForeColor); }

void CDrawBarcode::SetBackColor(COLORREF c) { SetDrawingAttribute(c, &QnBarcode::GetBackColor, &QnBarcode::SetBackColor); }

void CDrawBarcode::SetBackMode(LONG mode) { SetDrawingAttribute(mode, &QnBarcode::GetBackMode, &QnBarcode::SetBackMode); }

void CDrawBarcode::AutoSetForeColor(COLORREF c)
{
    ChangeDescription([c](QnBarcode& d) { d.SetForeColor(c); });
}

void CDrawBarcode::AutoSetBackColor(COLORREF c)
{
    ChangeDescription([c](QnBarcode& d) { d.SetBackColor(c); });
}

// ---------------------------------------------------------------- link overrides

BSTR CDrawBarcode::GetValueBSTR()
{
    if (IsLinked() && GetSlot()->GetVariable())
        return SysAllocString(GetSlot()->GetVariable()->GetValueText().GetString());
    return SysAllocString(m_strData.GetString());
}

LONG CDrawBarcode::SetValue(const CString& value, LONG)
{
    if (!m_pDocument)
        return 0;
    CVariableFieldManager* manager = m_pDocument->GetVariableManager();
    if (!manager || manager->ShowsValues() || !GetSlot())
        m_strData = value;
    else
        m_strData = CString(std::u16string(size_t(std::max<LONG>(GetSlot()->GetMaxLength(), 0)), kPlaceholder).c_str());
    Recalc();
    // Taking a label's value while the document prints is no edit of the document: it is not
    // marked modified and fires no change event for every label.
    if (!m_pDocument->IsPrinting())
        SetDocModified();
    return 1;
}

BOOL CDrawBarcode::NeedsEngineRendering()
{
    if (!m_pDescription)
        return TRUE;
    if (m_pDescription->IsHRFreeText())
        return IsLinked();
    return !(m_pDescription->IsDevice() && m_pDescription->IsHRDevice());
}

BOOL CDrawBarcode::CanPrinterCount()
{
    QnPrinter* printer = GetMeasuringPrinter();
    if (!printer || !m_pDescription)
        return TRUE;
    // Drawn as a picture because it hangs over the label's edge.
    if (m_pDescription->IsDevice() && printer->IsKrvPrinter()
        && HangsOverLabelEdge(SymbolRectInDots(printer->GetScaler(), nullptr)))
        return FALSE;
    BYTE raw[144];
    std::memcpy(raw, &m_pDescription->GetBlock(), sizeof raw);
    return printer->CanCountInCode(raw);
}

CRect CDrawBarcode::SymbolRectInDots(const CUnitScaler& scaler, const POINT* labelOffset) const
{
    POINT corner;
    GetOriginCorner(&corner);
    CRect dest = m_rcSymbol;
    dest.OffsetRect(corner.x, corner.y);
    RotateRect(dest, corner, int(m_nRotation));
    if (labelOffset)
        dest.OffsetRect(labelOffset->x, labelOffset->y);
    RECT dr = dest;
    scaler.RectToDevice(dr);
    CRect D(dr);
    D.NormalizeRect();
    return D;
}

// ---------------------------------------------------------------- printer-specific block

BOOL CDrawBarcode::EnsureSpecificBlock()
{
    if (!m_pDocument || !m_pDocument->UsePrinterMetrics(FALSE) || NeedsEngineRendering())
        return FALSE;
    return EnsureSpecificBlockOf(1);
}

void CDrawBarcode::BuildSpecific(QnPrinter* printer, BOOL bFill)
{
    if (printer && m_pDescription) {
        BYTE raw[144];
        std::memcpy(raw, &m_pDescription->GetBlock(), sizeof raw);
        printer->SelectCode(raw);
    }
    BuildSpecificBlock(printer, bFill, 1);
}

void CDrawBarcode::ResizeSpecific() { ResizeSpecificBlock(1); }

// ---------------------------------------------------------------- human-readable font

LONG CDrawBarcode::GetCommonFont(LOGFONTW* record, BYTE* first)
{
    BYTE wasFirst = first ? *first : 1;
    LOGFONTW known{};
    if (record)
        known = *record;
    CDrawObject::GetCommonFont(record, first);
    QnFont* font = m_pHRFont ? m_pHRFont : (m_pDocument ? m_pDocument->GetDefaultHRFont() : nullptr);
    if (!record || !font)
        return 0;
    LOGFONTW own;
    font->BuildLogFont(&own, FALSE);
    own.lfHeight = font->GetCharHeight();
    // Merged with the choice of the objects before: a field that differs becomes unknown.
    MergeFontChoice(record, known, own, wasFirst);
    return 0;
}

void CDrawBarcode::SetCommonFont(const LOGFONTW* record, DWORD merge)
{
    if (!record || !m_pDocument || IsLocked())
        return;
    QnFont* current = m_pHRFont ? m_pHRFont : m_pDocument->GetDefaultHRFont();
    if (!current)
        return;
    // The marker bits of the strike-out byte take no part in the font.
    LOGFONTW choice = *record;
    choice.lfStrikeOut &= 0x3F;
    QnFont working(*current);
    working.SetOwner(current->GetOwner() ? current->GetOwner() : m_pDocument);
    LOGFONTW lf;
    if (merge) {
        working.BuildLogFont(&lf, FALSE);
        if (choice.lfWidth != -1) lf.lfWidth = choice.lfWidth;
        if (choice.lfEscapement != -1) lf.lfEscapement = choice.lfEscapement;
        if (choice.lfOrientation != -1) lf.lfOrientation = choice.lfOrientation;
        if (choice.lfWeight != -1) lf.lfWeight = choice.lfWeight;
        if (choice.lfItalic != 0xFF) lf.lfItalic = choice.lfItalic;
        if (choice.lfUnderline != 0xFF) lf.lfUnderline = choice.lfUnderline;
        if ((record->lfStrikeOut & 0x3F) != 0x3F) lf.lfStrikeOut = choice.lfStrikeOut;
        if (choice.lfCharSet != 0xFF) lf.lfCharSet = choice.lfCharSet;
        if (choice.lfOutPrecision != 0xFF) lf.lfOutPrecision = choice.lfOutPrecision;
        if (choice.lfClipPrecision != 0xFF) lf.lfClipPrecision = choice.lfClipPrecision;
        if (choice.lfQuality != 0xFF) lf.lfQuality = choice.lfQuality;
        if (choice.lfPitchAndFamily != 0xFF) lf.lfPitchAndFamily = choice.lfPitchAndFamily;
        if (choice.lfFaceName[0]) std::memcpy(lf.lfFaceName, choice.lfFaceName, sizeof(lf.lfFaceName));
        if (choice.lfHeight != -1)
            working.SetSize(choice.lfHeight, TRUE);
    } else {
        lf = choice;
        working.SetSize(choice.lfHeight, TRUE);
    }
    working.SetLogFont(&lf, working.GetCellHeight() - working.GetInternalLeading(), working.GetWidth(), TRUE);
    if (m_pHRFont && m_pHRFont != m_pDocument->GetDefaultHRFont()) {
        QnFont* shared = m_pDocument->GetFontPool().Share(working);
        ReleaseHRFont();
        m_pHRFont = shared;
    }
    // The last font a client chose becomes the document's default for new barcodes.
    *m_pDocument->GetDefaultHRFont() = working;
    Recalc();
    SetDocModified();
}

// ---------------------------------------------------------------- layout

void CDrawBarcode::PrepareEncoder(QnPrinter* printer, LONG* dpcmX, LONG* dpcmY)
{
    HQNCODE ctx = InstallQnCodeLibrary();
    LONG pair[2] = {118, 118};
    if (printer) {
        const int hr = printer->GetDeviceCaps(8), hs = printer->GetDeviceCaps(4);
        const int vr = printer->GetDeviceCaps(10), vs = printer->GetDeviceCaps(6);
        if (hr > 0 && hs > 0)
            pair[0] = LONG((int64_t(hr) * 10 + hs / 2) / hs);
        if (vr > 0 && vs > 0)
            pair[1] = LONG((int64_t(vr) * 10 + vs / 2) / vs);
        printer->SetCodeContext(ctx);
    }
    ctx->lDpcmX = pair[0];
    ctx->lDpcmY = pair[1];
    if (m_pDocument)
        m_pDocument->SetBarcodeContext(pair);
    if (dpcmX)
        *dpcmX = pair[0];
    if (dpcmY)
        *dpcmY = pair[1];
}

void CDrawBarcode::LayoutBarcode(QnBarcode* desc, RECT* symbol, RECT* box)
{
    if (!desc)
        return;
    QnPrinter* printer = GetMeasuringPrinter();
    if (!printer && !m_rect.IsRectEmpty()) {
        // No printer to measure on: the symbol, its text, the paragraph and the box stay as the
        // last printer measured them, so a label opened and saved without one keeps its bytes.
        // Only what the mode no longer shows goes, and the lines of text, which may show other
        // data than the barcode's now: a printer lays them out again before it draws.
        if (!desc->IsHRFreeText())
            DeleteFreeText();
        if (desc == m_pDescription)
            DeleteLines();
        if (!desc->HasHumanReadable())
            ReleaseHRFont();
        m_bLayoutPending = TRUE;
        if (symbol)
            *symbol = m_rcSymbol;
        if (box)
            *box = m_rect;
        return;
    }
    CRect s(0, 0, 0, 0);
    BOOL refused = FALSE;
    if (printer && desc == m_pDescription)
        m_bLayoutPending = FALSE;
    if (printer) {
        PrepareEncoder(printer);
        // The guard-bar extension is the layout's own (added below), never part of the extent.
        QnCodeBlock measured = desc->GetBlock();
        if (QnBarcode::HasGuardBars(measured.wSymbology))
            measured.lOptions = 0;
        BYTE raw[144];
        std::memcpy(raw, &measured, sizeof raw);
        refused = !printer->SelectCode(raw);
        if (!refused) {
            CString text = m_strData;
            if (printer->IsValidCodeData(text.GetString()) < 0) {
                CVariableFieldManager* manager = m_pDocument ? m_pDocument->GetVariableManager() : nullptr;
                if (IsLinked() && manager && manager->ShowsValues())
                    text = CString(std::u16string(size_t(std::max<LONG>(GetSlot()->GetMaxLength(), 0)), kPlaceholder).c_str());
            }
            const CSize dots = printer->GetCodeExtent(text.GetString(), text.GetLength());
            const CSize metric = SizeToMetric(printer, dots, m_nRotation);
            s = CRect(0, 0, metric.cx, metric.cy);
        }
    } else {
        // Never measured: the description's own size, and the encoder set to this description
        // for the human-readable lines (no printer selects it).
        PrepareEncoder(nullptr);
        QnCodeBlock own = desc->GetBlock();
        own.bDevice = 0;
        refused = !QnCodeSelect(InstallQnCodeLibrary(), &own);
    }
    if (!printer || refused)
        s = CRect(0, 0, desc->GetWidth(), desc->GetHeight());
    // A description that neither the printer nor the encoder takes leaves the barcode selected
    // before in force: everything they answer now is about that other barcode. The data counts
    // as refused: no text lines, a box of the description's own sizes, and a free text paragraph
    // that a file gave it keeps the text it came with.
    CRect f = s;
    if (!desc->IsHRFreeText())
        DeleteFreeText();
    else if (!refused)
        LayoutFreeText(desc, m_strData);
    if (printer && desc->HasHumanReadable() && !desc->IsHRDevice()) {
        CRect u;
        LayoutHumanLines(printer, desc, refused ? CString() : m_strData, s, u);
        f = s;
        if (!u.IsRectEmpty())
            f |= u;
    } else {
        DeleteLines();
        if (!desc->HasHumanReadable()) {
            ReleaseHRFont();
            if (!desc->Is2D())
                desc->SetDescenderExtension(0);
        }
        f = s;
    }
    PlaceByAnchor(&f, f.Width(), f.Height());
    f.NormalizeRect();
    if (symbol)
        *symbol = s;
    if (box)
        *box = f;
}

void CDrawBarcode::FitBarcodeToFrame()
{
    // Without a printer nothing can be measured against the frame.
    if (!m_pDescription || IsLocked() || !GetMeasuringPrinter())
        return;
    const LONG H = std::labs(m_rect.bottom - m_rect.top);
    const LONG W = std::labs(m_rect.right - m_rect.left);
    if (H == 0 || W == 0)
        return;
    QnBarcode c(*m_pDescription);
    c.SetOwner(m_pDocument);
    BOOL turned = IsTurned(m_nRotation);
    CRect s, box;
    LayoutBarcode(&c, &s, &box);
    // The text's height and gap as the first layout made them.
    const LONG f = m_pHRFont ? m_pHRFont->GetMeasuredHeight() : 0;
    const LONG g = c.HasHumanReadable() ? c.GetDrawnHRGap() : 0;
    const int code = c.GetSymbology();
    const BOOL stacked = code == 54 || code == 66 || code == 121 || code == 134;
    // The rows of a stacked symbol; a symbol lower than one row still counts one.
    LONG rows = 1;
    if (code == 54 && c.GetHeight() > 0)
        rows = std::max<LONG>(1, s.Height() / c.GetHeight());

    auto relayout = [&] { LayoutBarcode(&c, &s, &box); };
    auto heightByValue = [&] {
        if (turned)
            c.SetWidth(H);
        else
            c.SetHeight(H - g - f);
        relayout();
        if (!stacked)
            return;
        LONG e = f;
        for (int guard = 0; guard < 64 && box.Height() > H && e < H; ++guard) {
            e += rows + (box.Height() - H) / rows;
            if (turned)
                c.SetWidth(H);
            else
                c.SetHeight(H - g - e);
            relayout();
        }
    };
    auto widthByValue = [&] {
        if (turned)
            c.SetHeight(W - g - f);
        else
            c.SetWidth(W);
        relayout();
        if (!stacked)
            return;
        LONG e = f;
        for (int guard = 0; guard < 64 && box.Width() > W && e < W; ++guard) {
            e += rows + (box.Width() - W) / rows;
            if (turned)
                c.SetHeight(W - g - e);
            else
                c.SetWidth(W);
            relayout();
        }
    };
    auto byMultipliers = [&](BOOL height) {
        const LONG limit = height ? H : W;
        auto size = [&] { return height ? box.Height() : box.Width(); };
        const BOOL useX = height ? turned : !turned;
        for (int guard = 0; guard < 32 && size() < limit && (useX ? c.IncModuleX() : c.IncModuleY()); ++guard)
            relayout();
        for (int guard = 0; guard < 32 && size() > limit && (useX ? c.DecModuleX() : c.DecModuleY()); ++guard)
            relayout();
    };
    if (code == 120 || code == 123 || code == 128 || code == 135) {
        turned = W > H;
        byMultipliers(turned);
    } else if (!c.Is2D()) {
        if (!turned) {
            byMultipliers(FALSE);
            heightByValue();
        } else {
            byMultipliers(TRUE);
            widthByValue();
        }
    } else if (c.GetOptions() == 2) {
        widthByValue();
        heightByValue();
    } else {
        byMultipliers(FALSE);
        byMultipliers(TRUE);
    }
    if (s != m_rcSymbol) {
        m_rcSymbol = s;
        QnBarcode::Exchange(m_pDocument, &m_pDescription, [&c](QnBarcode& d) { d = c; });
    }
}

// ---------------------------------------------------------------- drawing

BOOL CDrawBarcode::EncodeBarcode(const QnCodeBlock& block, const CString& text, LONG dpcmX, LONG dpcmY, COLORREF fore,
                                 COLORREF back)
{
    FreeSymbol();
    if (text.IsEmpty())
        return FALSE;
    HQNCODE ctx = InstallQnCodeLibrary();
    ctx->lDpcmX = dpcmX;
    ctx->lDpcmY = dpcmY;
    if (!QnCodeSelect(ctx, &block))
        return FALSE;
    m_hSymbol = QnCodeRender(ctx, text.GetString(), fore, back);
    return m_hSymbol != nullptr;
}

BOOL CDrawBarcode::Draw(QnPrinter* T, LONG labelIndex, const POINT* labelOffset, LONG, LONG flag)
{
    m_bValueRefused = FALSE;
    if (!T || !m_pDescription)
        return FALSE;
    if (flag == 1 && !m_pDescription->IsDevice())
        return FALSE;
    if (!IsPrintable() || (m_pDocument && m_pDocument->IsPrintAborted()))
        return FALSE;
    TRACE_ENTER(this);
    if (m_bLayoutPending && GetMeasuringPrinter())
        Recalc();
    LONG dpcmX = 118, dpcmY = 118;
    PrepareEncoder(T, &dpcmX, &dpcmY);
    const QnBarcode& d = *m_pDescription;
    BYTE raw[144];
    std::memcpy(raw, &d.GetBlock(), sizeof raw);
    // A refused description leaves another barcode selected: its data counts as refused.
    const BOOL selected = T->SelectCode(raw);
    T->SetVarInfo(nullptr, IsLinked() ? GetSlot() : nullptr, int(labelIndex), TRUE);
    const BOOL valid = selected && T->IsValidCodeData(m_strData.GetString()) >= 0;
    m_bValueRefused = !valid && !m_strData.IsEmpty();
    HandSpecificToPrinter(T);
    const CString text = valid ? m_strData : CString();

    // The working block: lengths in the target's dots, unrotated.
    QnCodeBlock work = d.GetBlock();
    work.lRotation = 0;
    work.lShape = d.GetDrawnShape();
    const CUnitScaler& scaler = T->GetScaler();
    auto dotsX = [&](LONG v) { POINT p{std::abs(v), 0}; scaler.ToDevice(p); return LONG(p.x); };
    auto dotsY = [&](LONG v) { POINT p{0, std::abs(v)}; scaler.ToDevice(p); return LONG(p.y); };
    if (d.Is2D()) {
        if (d.GetOptions() == 0) {
            work.lModuleX = std::max<LONG>(dotsX(d.GetNarrowBarWidth()), 1);
            work.lModuleY = std::max<LONG>(dotsY(d.GetModuleY()), 1);
        } else if (d.GetOptions() == 2) {
            work.lWidth = dotsX(d.GetWidth());
            work.lHeight = dotsY(d.GetHeight());
        }
    } else {
        work.lModuleX = std::max<LONG>(dotsX(d.GetNarrowBarWidth()), 1);
        work.lHeight = dotsY(d.GetHeight());
        work.lInnerRadius = dotsX(d.GetInnerRadius());
    }
    if (d.HasHumanReadable())
        work.lHRGap = dotsY(d.GetDrawnHRGap());
    // The guard-bar extension the layout set, in dots.
    if (QnBarcode::HasGuardBars(d.GetSymbology()) && m_pHRFont)
        work.lOptions = dotsY(d.GetDescenderExtension());
    else if (d.GetSymbology() == 125)
        // Without the line a composite keeps the extension it last had; it draws none.
        work.lSpaceAdjust = m_pHRFont ? dotsY(d.GetDescenderExtension()) : 0;
    // An add-on's digits stand above its bars: the bars start below the digits' height and gap.
    if (const QnSymbology* info = QnFindSymbology(d.GetSymbology()); info && info->addOn)
        work.lOption2 = m_pHRFont && d.HasHumanReadable() && !d.IsHRDevice()
                            ? dotsY(m_pHRFont->GetMeasuredHeight() + d.GetDrawnHRGap())
                            : 0;

    // The destination rectangle.
    POINT corner;
    GetOriginCorner(&corner);
    const CRect D = SymbolRectInDots(scaler, labelOffset);
    T->SetAnchorPoint(GetAnchorPoint());
    // The line of text the engine writes (placed from the symbol's left edge) and the free text,
    // after the symbol, whoever draws the symbol.
    auto drawText = [&] {
        if (d.HasHumanReadable() && !d.IsHRDevice()) {
            POINT origin{corner.x + m_rcSymbol.left, corner.y};
            RotatePoint(origin, corner, int(m_nRotation));
            if (labelOffset) {
                origin.x += labelOffset->x;
                origin.y += labelOffset->y;
            }
            for (CDrawString* run : m_lines) {
                LONG limit = 0;
                POINT o = origin;
                run->DrawRun(T, labelIndex, o, limit, m_nRotation, GetBackMode(), m_nRop, FALSE);
            }
        }
        if (valid && m_pFreeText)
            m_pFreeText->Draw(T, labelIndex, labelOffset, -1, 0);
    };

    // A printer barcode hanging over the label's top or left edge would be moved onto the label
    // by the printer: the engine draws it, as on a printer without the barcode, into its box,
    // and the picture is cut at the edge as any other.
    const BOOL overEdge = d.IsDevice() && T->IsKrvPrinter() && HangsOverLabelEdge(D);
    if (d.IsDevice() && T->IsPrinterCode() && !overEdge) {
        T->SetTextColor(d.GetForeColor());
        T->SetBkColor(d.GetBackColor());
        T->SetBkMode(int(d.GetBackMode()));
        T->SetAnchorPoint(GetAnchorPoint());
        POINT at{D.left, D.top};
        if (m_nRotation == 900)
            at = POINT{D.left, D.bottom};
        else if (m_nRotation == 1800)
            at = POINT{D.right, D.bottom};
        else if (m_nRotation == 2700)
            at = POINT{D.right, D.top};
        T->CodeOut(at.x, at.y, text.GetString(), text.GetLength());
        if (valid)
            drawText();
        TRACE_EXIT(this);
        return FALSE;
    }
    {
        const QByteArray ansi = text.ToAnsi();
        T->Escape(0x2012, 2, ansi.constData(), nullptr);
    }
    if (text.IsEmpty()) {
        TRACE_EXIT(this);
        return FALSE;
    }
    // Colours and raster operation.
    DWORD rop = 0xCC0020;
    int bkMode = 2;
    COLORREF fore = d.GetForeColor(), back = d.GetBackColor();
    BOOL secondPass = FALSE;
    if (T->IsWindowsPrinter()) {
        if (d.GetBackMode() == 1) {
            bkMode = 1;
            if (scaler.GetColorCount() > 2) {
                secondPass = TRUE;
                fore = 0;
                back = 0xFFFFFF;
            } else if (fore == 0xFFFFFF) {
                rop = 0xEE0086;
            }
        }
    } else if (T->IsKrvPrinter()) {
        const DWORD caps = DWORD(T->GetDriverCaps(2, 1));
        DWORD colourCaps = HIWORD(caps);
        if (fore == 0xFFFFFF)
            colourCaps = LOWORD(caps) == 0 ? HIWORD(caps) : caps;
        auto bw = [](COLORREF c) { return c == 0 || c == 0xFFFFFF; };
        if (bw(fore) && bw(back)) {
            if (LOWORD(caps) != 0)
                fore = 0;
            if (colourCaps & 0x7)
                back = fore == 0 ? 0xFFFFFF : 0;
        }
        if (colourCaps & 0x1)
            rop = 0x990066;
    }
    // The line of text the printer writes beside the bars of such a barcode: the bars take the
    // box but that strip, where the engine writes the line.
    CRect bars = D, strip;
    if (overEdge && d.HasHumanReadable() && d.IsHRDevice() && !d.Is2D()) {
        const BOOL turned = m_nRotation == 900 || m_nRotation == 2700;
        const LONG across = turned ? D.Width() : D.Height();
        const LONG line = std::clamp<LONG>(across - work.lHeight, 0, across);
        // The side the line lies on: under the bars unturned, turned with the barcode.
        const int side = (int(m_nRotation / 900) + (d.IsHRAbove() ? 2 : 0)) % 4;
        strip = D;
        switch (side) {
        case 0: bars.bottom -= line; strip.top = bars.bottom; break;
        case 1: bars.right -= line; strip.left = bars.right; break;
        case 2: bars.top += line; strip.bottom = bars.top; break;
        default: bars.left += line; strip.right = bars.left; break;
        }
    }
    const int oldStretch = T->SetStretchMode(1);
    try {
        if (!EncodeBarcode(work, text, dpcmX, dpcmY, fore, back) || !m_hSymbol)
            throw 1;
        T->SetBkMode(bkMode);
        T->SetBkColor(back);
        T->SetRop(rop);
        // An opaque copy goes through the picture server. The server draws no transparent
        // background and knows no brush: those modes, and a printer that takes no pictures of
        // the server, keep the engine's own bitmap drawing.
        const BOOL served = bkMode != 1 && rop == 0xCC0020 && !secondPass &&
                            (FillSymbolMarks(T, text, bars, fore, back) || DrawSymbolPicture(T, bars));
        if (!served) {
            CBitmapImage picture;
            const BYTE* dib = static_cast<const BYTE*>(GlobalLock(m_hSymbol));
            const BOOL loaded = dib && picture.LoadPackedDib(dib, GlobalSize(m_hSymbol));
            GlobalUnlock(m_hSymbol);
            if (!loaded)
                throw 2;
            if (m_nRotation != 0) {
                // Counter-clockwise on the label, as the object's rectangle turns.
                QImage turned = picture.GetImage().transformed(QTransform().rotate(-double(m_nRotation) / 10.0));
                picture = CBitmapImage(turned);
            }
            T->DrawBitmap(&picture, bars, FALSE);
            if (secondPass) {
                const LOGBRUSH brush{BS_SOLID, d.GetForeColor(), 0};
                T->SelectBrush(&brush);
                T->SetRop(0xBA0B09);
                T->DrawBitmap(&picture, bars, FALSE);
            }
        }
    } catch (...) {
        TRACE_TEXT(this, u"CDrawBarcode::Draw : symbol not rendered");
    }
    T->SetStretchMode(oldStretch);
    if (!strip.IsRectEmpty())
        DrawPrinterLine(T, text, strip, fore, back);
    drawText();
    TRACE_EXIT(this);
    return FALSE;
}

void CDrawBarcode::DrawPrinterLine(QnPrinter* T, const CString& text, const CRect& strip, COLORREF fore, COLORREF back)
{
    QnCodeHumanLines* set =
        QnCodeGetHumanLines(InstallQnCodeLibrary(), text.GetString(), m_pDescription->GetHROutputMask().GetString());
    CString line;
    for (LONG i = 0; set && i < set->count; ++i)
        line += CString(reinterpret_cast<const char16_t*>(set->texts[i]));
    if (set)
        QnCodeFreeHumanLines(set);
    if (line.IsEmpty())
        return;
    // A plain font as high as the strip, centred along it at its own width.
    const BOOL turned = m_nRotation == 900 || m_nRotation == 2700;
    const LONG height = turned ? strip.Width() : strip.Height(), length = turned ? strip.Height() : strip.Width();
    LOGFONTW lf{};
    lf.lfHeight = -std::max<LONG>(height, 1);
    lf.lfWeight = 400;
    const CUnitScaler& scaler = T->GetScaler();
    const double dpiY = scaler.GetResolutionY() > 0 ? scaler.GetResolutionY() : 203.0;
    const double dpiX = scaler.GetResolutionX() > 0 ? scaler.GetResolutionX() : dpiY;
    CBitmapImage measured;
    if (!RenderTextPicture(lf, line, fore, back, 2, 0, dpiX, dpiY, measured))
        return;
    const LONG width = std::min<LONG>(measured.GetWidth(), length);
    CRect at = strip;
    if (turned) {
        at.top = strip.top + (length - width) / 2;
        at.bottom = at.top + width;
    } else {
        at.left = strip.left + (length - width) / 2;
        at.right = at.left + width;
    }
    const CRunColours colours = ChooseRunColours(fore, back, T->GetDriverCaps(2, 1), TRUE);
    DrawLinePicture(T, lf, line, at, colours, 0, m_nRotation);
}

BOOL CDrawBarcode::FillSymbolMarks(QnPrinter* T, const CString& text, const RECT& box, COLORREF fore, COLORREF back)
{
    // Other angles than quarter turns are smoothed by the picture server.
    if (m_nRotation % 900 != 0)
        return FALSE;
    // The marks of the encoding just rendered: the context still holds its block and resolution.
    QnCodeGeometry marks;
    if (QnCodeGetGeometry(InstallQnCodeLibrary(), text.GetString(), &marks) <= 0)
        return FALSE;
    marks = QnCodeRotateGeometry(marks, m_nRotation);
    // A box of another size than the symbol's image stretches the picture: the server does that.
    if (marks.cx != std::abs(box.right - box.left) || marks.cy != std::abs(box.bottom - box.top))
        return FALSE;
    return T->FillSymbol(box, QnCodeBands(marks), fore, back);
}

BOOL CDrawBarcode::DrawSymbolPicture(QnPrinter* T, const RECT& box)
{
    const BYTE* dib = m_hSymbol ? static_cast<const BYTE*>(GlobalLock(m_hSymbol)) : nullptr;
    if (!dib)
        return FALSE;
    QByteArray bytes(reinterpret_cast<const char*>(dib), qsizetype(GlobalSize(m_hSymbol)));
    GlobalUnlock(m_hSymbol);
    const LONG handle = marlo::pic::PictureHandles::PutBytes(std::move(bytes));
    BOOL ok = FALSE;
    try {
        if (!m_pSymbolPicture) {
            // The server is in this process: its class is known once it is registered.
            marlo::pic::RegisterPictureClasses();
            m_pSymbolPicture = std::make_unique<IVokPicture>(FALSE);
        }
        if (m_pSymbolPicture->IsCreated() || m_pSymbolPicture->Create()) {
            const LONG width = std::abs(box.right - box.left), height = std::abs(box.bottom - box.top);
            // The bitmap (a barcode symbol), turned in hundredths of a degree, of the barcode
            // kind, at the rectangle's size.
            ok = m_pSymbolPicture->CallWithArray(4, {114, handle, 1, 0, 14, LONG(m_nRotation) * 10, 16, 3, 117,
                                                     width, height}) == 0 &&
                 T->DrawBitmap(m_pSymbolPicture.get(), box, nullptr, FALSE);
        }
    } catch (CException& e) {
        TRACE_TEXT(this, CString(u"CDrawBarcode::DrawSymbolPicture : ") + e.GetErrorMessage());
        ok = FALSE;
    }
    marlo::pic::PictureHandles::Free(handle);
    return ok;
}

// ---------------------------------------------------------------- automation

long CDrawBarcode::AutoGetBarHeight() { return m_pDescription ? ToAutomationUnit(m_pDescription->GetHeight()) : 0; }

void CDrawBarcode::AutoSetBarHeight(long v)
{
    if (!m_pDescription)
        return;
    LONG metric;
    if (v < 0) {
        QnPrinter* printer = GetPrinter();
        POINT p{0, SaturatedMagnitude(v)};
        if (printer)
            printer->GetScaler().ToMetric(p);
        metric = p.y;
    } else {
        metric = FromAutomationUnit(v);
    }
    ChangeDescription([metric](QnBarcode& d) { d.SetHeight(metric); });
}

long CDrawBarcode::AutoGetNarrowBarWidth() { return m_pDescription ? ToAutomationUnit(m_pDescription->GetNarrowBarWidth()) : 0; }

void CDrawBarcode::AutoSetNarrowBarWidth(long v)
{
    if (!m_pDescription)
        return;
    LONG dots;
    if (v < 0) {
        dots = SaturatedMagnitude(v);
    } else {
        POINT p{FromAutomationUnit(v), 0};
        if (QnPrinter* printer = GetPrinter())
            printer->GetScaler().ToDevice(p);
        dots = p.x;
    }
    ChangeDescription([dots](QnBarcode& d) { d.SetModuleXDots(dots); });
}

short CDrawBarcode::AutoGetRatio() { return m_pDescription ? short(m_pDescription->GetRatio()) : 0; }

void CDrawBarcode::AutoSetRatio(short v)
{
    ChangeInRange(v, 20, 35, 0, [v](QnBarcode& d) { d.SetRatio(v); });
}

short CDrawBarcode::AutoGetCheckMode() { return m_pDescription ? short(m_pDescription->GetCheck()) : 0; }

void CDrawBarcode::AutoSetCheckMode(short v)
{
    ChangeInRange(v, 0, 3, kErrorCheck, [v](QnBarcode& d) { d.SetCheck(BYTE(v)); });
}

BOOL CDrawBarcode::AutoGetDevice() { return m_pDescription && m_pDescription->IsDevice(); }

void CDrawBarcode::AutoSetDevice(BOOL b)
{
    if (!m_pDescription)
        return;
    QnCodeBlock block = m_pDescription->GetBlock();
    block.bDevice = b ? 1 : 0;
    ChangeDescription([block](QnBarcode& d) { d.SetSymbology(block); });
}

LPDISPATCH CDrawBarcode::AutoGetCode2D()
{
    if (!m_pDescription || !(m_pDescription->Is2D() || m_pDescription->GetSymbology() == 133))
        return nullptr;
    if (!m_p2DOptions) {
        m_p2DOptions = new COLEExtended2D(m_pDocument);
        m_p2DOptions->SetBarcode(this);
    }
    // A counted reference: a client that releases what it was given never ends the object,
    // and one that keeps it past the barcode's end keeps a live object.
    return m_p2DOptions->GetIDispatch(TRUE);
}

CString CDrawBarcode::AutoGetValue()
{
    if (IsLinked() && GetSlot()->GetVariable())
        return GetSlot()->GetVariable()->GetValueText();
    return m_strData;
}

void CDrawBarcode::AutoSetValue(LPCTSTR v)
{
    if (IsLocked())
        return;
    if (!IsLinked())
        SetData(CString(v));
    Recalc();
}

CString CDrawBarcode::AutoGetVariableName()
{
    if (!IsLinked() || !GetSlot()->GetVariable())
        return CString();
    return GetSlot()->GetVariable()->GetName();
}

void CDrawBarcode::AutoSetVariableName(LPCTSTR v)
{
    if (IsLocked())
        return;
    const CString name(v);
    if (name.IsEmpty()) {
        SetVariable(nullptr, TRUE);
        return;
    }
    CVariableField* slot = m_pDocument ? m_pDocument->FindVariable(name) : nullptr;
    if (slot)
        BindAndTakeValue(slot, TRUE);
}

short CDrawBarcode::AutoGetSymbology() { return m_pDescription ? short(m_pDescription->GetSymbology()) : 0; }

BOOL CDrawBarcode::FindPrinterCode(int symbology, QnCodeBlock* out)
{
    QnPrinter* printer = GetPrinter();
    if (!printer || !m_pDescription)
        return FALSE;
    const BOOL first = m_pDescription->IsDevice();
    for (BOOL kind : {first, BOOL(!first)}) {
        CCodeMap* map = printer->GetDeviceNames(kind);
        if (!map)
            continue;
        for (const auto& entry : *map) {
            const BYTE* block = entry.second->m_record;
            if (WORD(block[0] | (block[1] << 8)) == symbology) {
                std::memcpy(out, block, sizeof *out);
                return TRUE;
            }
        }
    }
    return FALSE;
}

void CDrawBarcode::AutoSetSymbology(short v)
{
    if (IsLocked())
        return;
    if (v < 49 || v > 136) {
        RecordError(kErrorSymbology);
        return;
    }
    QnCodeBlock block{};
    // A code the printer offers in neither list (an unassigned one included) changes nothing.
    if (!FindPrinterCode(v, &block))
        return;
    ChangeDescription([block](QnBarcode& d) { d.SetSymbology(block); });
}

LPDISPATCH CDrawBarcode::AutoGetVariableObject()
{
    if (!IsLinked() || !GetSlot()->GetVariable())
        return nullptr;
    // The result carries a reference for the client, who releases it: the variable's face
    // then lives exactly as long as the client holds it.
    return GetSlot()->GetVariable()->GetIDispatch(TRUE);
}

void CDrawBarcode::AutoSetVariableObject(LPDISPATCH v)
{
    if (IsLocked())
        return;
    if (!v) {
        if (!IsLinked())
            return;
        CString text;
        GetSlot()->GetDisplayText(&text);
        SetVariable(nullptr, TRUE);
        SetData(text);
        Recalc();
        return;
    }
    // Only a variable of this document: another document's would leave a dangling binding
    // when that document closes.
    CVariableField* slot = CVariableObject::SlotIn(m_pDocument, v);
    if (!slot)
        return;
    BindAndTakeValue(slot, TRUE);
    Recalc();
}

long CDrawBarcode::AutoGetHRGap() { return m_pDescription ? ToAutomationUnit(m_pDescription->GetHRGap()) : 0; }

void CDrawBarcode::AutoSetHRGap(long v)
{
    const LONG metric = FromAutomationUnit(v);
    ChangeDescription([metric](QnBarcode& d) { d.SetHRGap(metric); });
}

short CDrawBarcode::AutoGetHRAlignment() { return m_pDescription ? short(m_pDescription->GetHRAlignment()) : 0; }

void CDrawBarcode::AutoSetHRAlignment(short v)
{
    ChangeInRange(v, 0, 2, kErrorAlignment, [v](QnBarcode& d) { d.SetHRAlignment(BYTE(v)); });
}

short CDrawBarcode::AutoGetHRPosition() { return m_pDescription ? short(m_pDescription->GetHumanReadable()) : 0; }

void CDrawBarcode::AutoSetHRPosition(short v)
{
    ChangeInRange(v, 0, 3, kErrorPosition, [v](QnBarcode& d) { d.SetHumanReadable(BYTE(v)); }, TRUE);
}

BOOL CDrawBarcode::AutoGetHRCheckCharacter() { return m_pDescription && m_pDescription->GetCheckInHR(); }

void CDrawBarcode::AutoSetHRCheckCharacter(BOOL b)
{
    ChangeDescription([b](QnBarcode& d) { d.SetCheckInHR(b); });
}

LPDISPATCH CDrawBarcode::AutoGetHRFont()
{
    LOGFONTW lf;
    GetCommonFont(&lf, nullptr);
    QnFont* f = m_pHRFont ? m_pHRFont : (m_pDocument ? m_pDocument->GetDefaultHRFont() : nullptr);
    if (f)
        m_pFontObject->LoadFromValues(&f->GetLogFont(), f->GetWidthRatio(), f->GetHorizontalMultiplier(),
                                      f->GetVerticalMultiplier(), f->GetCharHeight());
    return m_pFontObject->GetDispatch();
}

void CDrawBarcode::AutoSetHRFont(LPDISPATCH font)
{
    if (IsLocked())
        return;
    if (m_pFontObject->TakeClientFont(font, GetPrinter(), m_pDocument, this) == CIFontEx::kNotAFont)
        RecordError(kErrorFont);
}

LPDISPATCH CDrawBarcode::AutoGetHRFreeTextObject() { return m_pFreeText ? m_pFreeText->GetIDispatch(TRUE) : nullptr; }

BOOL CDrawBarcode::AutoGetHRDevice() { return m_pDescription && m_pDescription->IsHRDevice(); }

void CDrawBarcode::AutoSetHRDevice(BOOL b)
{
    ChangeDescription([b](QnBarcode& d) { d.SetHRDevice(b); });
}

CString CDrawBarcode::AutoGetCheckValue()
{
    QnPrinter* printer = GetPrinter();
    if (!printer || !m_pDescription)
        return CString();
    // The barcode's own description is selected first, so the answer is about this barcode and
    // not the last one the printer laid out; a description they refuse has no check characters.
    PrepareEncoder(printer);
    BYTE raw[144];
    std::memcpy(raw, &m_pDescription->GetBlock(), sizeof raw);
    if (!printer->SelectCode(raw) || printer->IsValidCodeData(m_strData.GetString()) < 0)
        return CString();
    HQNCODE ctx = InstallQnCodeLibrary();
    QnCodeBlock block = m_pDescription->GetBlock();
    block.bDevice = 0;
    if (!QnCodeSelect(ctx, &block))
        return CString();
    LPCWSTR check = QnCodeGetCheckText(ctx, m_strData.GetString());
    if (!check)
        return CString();
    int n = 0;
    while (n < 9 && check[n])
        ++n;
    return CString(reinterpret_cast<const char16_t*>(check), n);
}

BOOL CDrawBarcode::AutoGetExtendedDescenders() { return m_pDescription && m_pDescription->GetExtendedDescenders(); }

void CDrawBarcode::AutoSetExtendedDescenders(BOOL b)
{
    ChangeDescription([b](QnBarcode& d) { d.SetExtendedDescenders(b); });
}

BOOL CDrawBarcode::AutoGetIs2D() { return m_pDescription && m_pDescription->Is2D(); }

CString CDrawBarcode::AutoGetHROutputMask() { return m_pDescription ? m_pDescription->GetHROutputMask() : CString(); }

void CDrawBarcode::AutoSetHROutputMask(LPCTSTR v)
{
    const CString mask(v);
    ChangeDescription([mask](QnBarcode& d) { d.SetHROutputMask(mask); }, TRUE);
}

long CDrawBarcode::AutoGetNarrowBarWidthDot() { return m_pDescription ? m_pDescription->GetBlock().lModuleX : 0; }

void CDrawBarcode::AutoSetNarrowBarWidthDot(long v)
{
    // A module narrower than one dot cannot be printed.
    const LONG dots = LONG(v);
    ChangeInRange(v, 1, INT_MAX, 0, [dots](QnBarcode& d) { d.SetModuleXDots(dots); });
}

long CDrawBarcode::AutoGetShape() { return m_pDescription ? m_pDescription->GetShape() : 0; }

void CDrawBarcode::AutoSetShape(long v)
{
    const LONG s = LONG(v);
    ChangeInRange(v, 0, 1, 0, [s](QnBarcode& d) { d.SetShape(s); }, TRUE);
}

long CDrawBarcode::AutoGetInnerRadius() { return m_pDescription ? ToAutomationUnit(m_pDescription->GetInnerRadius()) : 0; }

void CDrawBarcode::AutoSetInnerRadius(long v)
{
    const LONG metric = FromAutomationUnit(v);
    ChangeDescription([metric](QnBarcode& d) { d.SetInnerRadius(metric); }, TRUE);
}

long CDrawBarcode::AutoGetBeginAngle() { return m_pDescription ? m_pDescription->GetBeginAngle() : 0; }

void CDrawBarcode::AutoSetBeginAngle(long v)
{
    const LONG a = LONG(v);
    ChangeDescription([a](QnBarcode& d) { d.SetBeginAngle(a); }, TRUE);
}

long CDrawBarcode::AutoGetAngle() { return m_pDescription ? m_pDescription->GetAngle() : 0; }

void CDrawBarcode::AutoSetAngle(long v)
{
    const LONG a = LONG(v);
    ChangeDescription([a](QnBarcode& d) { d.SetAngle(a); }, TRUE);
}
