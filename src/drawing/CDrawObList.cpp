#include "drawing/CDrawObList.h"

#include "core/CDbgReport.h"
#include "document/CLabelDoc.h"
#include "document/CObjectsManager.h"
#include "drawing/CDrawEllipse.h"
#include "drawing/CDrawImage.h"
#include "components/picture/CImage.h"
#include "drawing/CDrawLine.h"
#include "drawing/CDrawPolygon.h"
#include "drawing/CDrawRectangle.h"
#include "drawing/CDrawBarcode.h"
#include "drawing/CDrawText.h"
#include "drawing/QnBarcode.h"
#include "drawing/QnFont.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "printing/QnPrinter.h"

IMPLEMENT_SERIAL(CDrawObList, CObList, 1)

void RegisterDrawingClass(CRuntimeClass* pClass)
{
    AfxRegisterClass(pClass);
}

void RegisterDrawingClasses()
{
    static const bool once = [] {
        for (CRuntimeClass* c : {RUNTIME_CLASS(CDrawObject), RUNTIME_CLASS(CSpecificOption), RUNTIME_CLASS(CDrawForm),
                                 RUNTIME_CLASS(CDrawPaint), RUNTIME_CLASS(CDrawBase), RUNTIME_CLASS(CDrawLine),
                                 RUNTIME_CLASS(CDrawRectangle), RUNTIME_CLASS(CDrawEllipse),
                                 RUNTIME_CLASS(CDrawPolygon), RUNTIME_CLASS(CDrawObList),
                                 RUNTIME_CLASS(CDrawImage), RUNTIME_CLASS(CImage),
                                 RUNTIME_CLASS(QnBarcode), RUNTIME_CLASS(CDrawBarcode)})
            AfxRegisterClass(c);
        RegisterTextClasses();
        return true;
    }();
    (void)once;
}

CDrawObList::CDrawObList() : CDrawObList(nullptr) {}

CDrawObList::CDrawObList(CLabelDoc* pDoc) : CObList(10), m_pDocument(pDoc)
{
    RegisterDrawingClasses();
}

CDrawObList::~CDrawObList() = default;

CDrawObject* CDrawObList::GetAt(LONG index) const
{
    if (index < 1 || index > LONG(GetCount()))
        return nullptr;
    POSITION pos = GetHeadPosition();
    CObject* o = nullptr;
    for (LONG i = 0; i < index && pos; ++i)
        o = GetNext(pos);
    return static_cast<CDrawObject*>(o);
}

CDrawObject* CDrawObList::Lookup(const CString& name) const
{
    if (!m_pDocument || !m_pDocument->GetObjectsManager())
        return nullptr;
    return m_pDocument->GetObjectsManager()->IsNameUsed(name);
}

LONG CDrawObList::CountPrintable() const
{
    LONG n = 0;
    ForEach([&](CDrawObject* o) {
        if (!o->IsEmpty() && o->IsPrintable() && o->IntersectsLabel())
            ++n;
        return false;
    });
    return n;
}

LONG CDrawObList::CountOfType(LONG type) const
{
    LONG n = 0;
    ForEach([&](CDrawObject* o) {
        n += o->GetType() == type ? 1 : 0;
        return false;
    });
    return n;
}

LONG CDrawObList::CountFigures() const
{
    return CountOfType(kDrawLine) + CountOfType(kDrawOldLine) + CountOfType(kDrawEllipse) +
           CountOfType(kDrawPolygon) + CountOfType(kDrawRectangle) + CountOfType(kDrawRoundRect);
}

void CDrawObList::DeleteAll()
{
    while (!IsEmpty())
        delete static_cast<CDrawObject*>(RemoveHead());
}

void CDrawObList::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    RegisterDrawingClasses();
    if (ar.m_pDocument)
        m_pDocument = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
    if (ar.IsStoring()) {
        ar << WORD(GetCount());
        ForEach([&](CDrawObject* o) {
            ar.WriteObject(o);
            return false;
        });
        TRACE_EXIT(this);
        return;
    }
    WORD n = 0;
    ar >> n;
    m_wDeclared = n;
    const WORD version = m_pDocument ? m_pDocument->GetFileVersion() : WORD(CLabelDoc::kCurrentFileVersion);
    // An object the list drops leaves the archive's map first: a later back reference to it
    // then reads as the null object.
    // A barcode or font description read with a document is kept by the document's pool until
    // the document goes: the list takes it back from the pool before it frees it.
    auto drop = [&](CObject* o) {
        ar.ForgetLoadedObject(o);
        if (m_pDocument) {
            if (auto* barcode = dynamic_cast<QnBarcode*>(o))
                m_pDocument->GetBarcodePool().TakeLoaded(barcode);
            else if (auto* font = dynamic_cast<QnFont*>(o))
                m_pDocument->GetFontPool().TakeLoaded(font);
        }
        delete o;
    };
    for (WORD i = 0; i < n; ++i) {
        const DWORD loadedBefore = ar.GetLoadedCount();
        CObject* read = ar.ReadObject(nullptr);
        if (!read)
            continue;
        // A back reference names an object read before: it is in the list already or belongs
        // to the object that read it; the list neither takes nor frees it. A barcode's free
        // text paragraph is the exception: the barcode reads it first, yet it lives in the list.
        if (ar.GetLoadedCount() == loadedBefore) {
            if (auto* paragraph = dynamic_cast<CDrawText*>(read); paragraph && !Find(paragraph))
                AddTail(paragraph);
            continue;
        }
        CDrawObject* obj = dynamic_cast<CDrawObject*>(read);
        if (!obj) {
            drop(read);
            continue;
        }
        obj->ResizeSpecific();
        if (obj->GetType() == kDrawBarcode && obj->HasEmptyValue() && !obj->HasVariable()) {
            drop(obj);
            continue;
        }
        if (version < 405 && obj->GetRuntimeClass() == RUNTIME_CLASS(CDrawForm)) {
            // Its converted line or rectangle is already in the document; deleting it gives
            // its name back to the register.
            drop(obj);
            continue;
        }
        if (!Find(obj))
            AddTail(obj);
    }
    TRACE_EXIT(this);
}

void CDrawObList::ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead)
{
    if (!bRead)
        return;
    TRACE_ENTER(this);
    if (pDoc)
        m_pDocument = pDoc;
    m_nSkipped = 0;
    for (int n = 1;; ++n) {
        const CString value =
            marlo::GetProfileStringCS(section, CString::Formatted(u"%d", n), u"", file).Left(260);
        if (value.IsEmpty())
            break;
        CString word = value;
        word.TrimLeft();
        word.TrimRight();
        word.MakeUpper();
        CDrawObject* obj = nullptr;
        if (word.Find(u"PARAGRAPH") >= 0 || word.Find(u"BARCODE") >= 0 || word.Find(u"GRAPHIC") >= 0) {
            // Texts, barcodes and images are made by their kinds once they exist.
            if (CRuntimeClass* c = CRuntimeClass::FromName(word.Find(u"PARAGRAPH") >= 0 ? "CDrawText"
                                                           : word.Find(u"BARCODE") >= 0 ? "CDrawBarcode"
                                                                                         : "CDrawImage"))
                obj = dynamic_cast<CDrawObject*>(c->CreateObject());
            if (!obj) {
                ++m_nSkipped;
                TRACE_TEXT(this, CString(u"CDrawObList::ReadWrite : kind not available : ") + value);
            } else
                obj->SetDocument(m_pDocument);
        } else if (word.Find(u"FIGURE") >= 0) {
            switch (GetPrivateProfileInt(value, u"Shape", 1, file)) {
            case 1: case 5: obj = new CDrawLine(m_pDocument); break;
            case 2: case 3: obj = new CDrawRectangle(m_pDocument); break;
            case 4: obj = new CDrawEllipse(m_pDocument); break;
            case 6: obj = new CDrawPolygon(m_pDocument); break;
            default: break;
            }
        }
        if (!obj)
            continue;
        if (m_pDocument)
            m_pDocument->AddObject(obj);
        else
            AddTail(obj);
        obj->ReadWrite(m_pDocument, file, value, TRUE);
    }
    TRACE_EXIT(this);
}

void CDrawObList::DrawLabel(QnPrinter* printer, LONG labelIndex, const POINT* labelOffset, BOOL bForce)
{
    if (!printer)
        return;
    const BOOL spooler = printer->IsWindowsPrinter();
    ForEach([&](CDrawObject* o) {
        if (!o->IsPrintable() || (m_pDocument && !o->IntersectsLabel()))
            return false;
        if (spooler && o->IsComputedRectEmpty())
            return false;
        o->UpdateFromVariable(labelIndex, bForce);
        // The object itself is drawn again while it asks for another pass.
        for (LONG pass = 1; pass <= kMaxPasses; ++pass)
            if (!o->Draw(printer, labelIndex, labelOffset, pass, 0))
                break;
        return false;
    });
}
