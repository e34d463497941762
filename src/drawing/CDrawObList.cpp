#include "drawing/CDrawObList.h"

#include "automation/CIDrawObList.h"

#include "core/CDbgReport.h"
#include "document/CLabelDoc.h"
#include "document/CObjectsManager.h"
#include "drawing/CDrawEllipse.h"
#include "drawing/CDrawControl.h"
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

#include <QtCore/QtEndian>

#include <algorithm>
#include <new>
#include <optional>
#include <unordered_set>
#include <vector>

IMPLEMENT_SERIAL(CDrawObList, CObList, 1)

namespace {

// The work one load may spend looking for OLE items' record ends (a position looked at counts
// one, a reading on trial kTrialCost): searches nested inside searches multiply, and a stream
// built to make them do so must not hold the load.
constexpr ULONGLONG kMaxSearchWork = ULONGLONG(1) << 22;
constexpr ULONGLONG kTrialCost = 64;
thread_local ULONGLONG t_nSearchWork = 0;
thread_local int t_nListDepth = 0;

// Checked outside the tries of a search, so that a search out of work ends every search it
// sits in.
void SpendSearchWork(ULONGLONG work)
{
    t_nSearchWork += work;
    if (t_nSearchWork > kMaxSearchWork)
        AfxThrowArchiveException(CArchiveException::badIndex);
}

} // namespace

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
        RegisterControlClasses();
        return true;
    }();
    (void)once;
}

CDrawObList::CDrawObList() : CDrawObList(nullptr)
{
    m_bOwnsRead = true;
}

CDrawObList::CDrawObList(CLabelDoc* pDoc) : CObList(10), m_pDocument(pDoc)
{
    RegisterDrawingClasses();
}

CDrawObList::~CDrawObList()
{
    if (!m_bOwnsRead)
        return;
    CDrawObList* kept = m_pDocument ? m_pDocument->GetObjectList() : nullptr;
    std::vector<CDrawObject*> going;
    for (POSITION pos = GetHeadPosition(); pos;) {
        auto* o = static_cast<CDrawObject*>(GetNext(pos));
        if (o && kept != this && !(kept && kept->Find(o)) &&
            std::find(m_notOwned.begin(), m_notOwned.end(), o) == m_notOwned.end() &&
            std::find(going.begin(), going.end(), o) == going.end())
            going.push_back(o);
    }
    RemoveAll();
    for (CDrawObject* o : going)
        delete o;
}

LPDISPATCH CDrawObList::CreateDispatch()
{
    auto* objects = new CIDrawObList(this);
    return objects->GetIDispatch(FALSE);
}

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
    std::vector<CDrawObject*> read;
    // The search budget is the outermost list's: a list read inside an object does not renew it.
    struct SearchScope {
        SearchScope() { if (t_nListDepth++ == 0) t_nSearchWork = 0; }
        ~SearchScope() { --t_nListDepth; }
    } scope;
    // Everything the stream makes belongs to the outermost list's load until the list has
    // taken what it keeps: the objects it holds, with what they own. What nothing keeps (what a
    // failed read made, what a reader did not take) is freed by the load, once, when the list
    // is read, whether the stream could be read whole or not.
    std::optional<CArchive::OwnedLoad> load;
    if (t_nListDepth == 1)
        load.emplace(ar);
    try {
        ReadElements(ar, 0, n, read, FALSE);
    } catch (...) {
        // What was read stays in the list; an OLE object whose item record could not be
        // delimited does not (the document keeps the stream as read).
        if (!read.empty()) {
            if (auto* control = dynamic_cast<CDrawControl*>(read.back());
                control && control->GetItem() && control->GetItem()->IsRecordPending())
                read.pop_back();
        }
        TakeRead(read);
        if (load)
            KeepTaken(*load);
        throw;
    }
    TakeRead(read);
    if (load)
        KeepTaken(*load);
    TRACE_EXIT(this);
}

void CDrawObList::KeepTaken(CArchive::OwnedLoad& load)
{
    CDrawObList* kept = m_pDocument ? m_pDocument->GetObjectList() : nullptr;
    std::vector<CDrawObList*> lists{this};
    if (kept && kept != this)
        lists.push_back(kept);
    // An object of a list that another object read and owns (a figure's fill picture that the
    // list names again) stays the list's: that object lets go of it, so that one owner frees it.
    std::unordered_set<const CObject*> roots;
    for (CDrawObList* list : lists)
        for (POSITION pos = list->GetHeadPosition(); pos;) {
            CObject* o = list->GetNext(pos);
            if (CObject* owner = load.OwnerOf(o))
                owner->LetGoOfLoaded({o});
            roots.insert(o);
        }
    const std::unordered_set<const CObject*> going = load.Unheld(roots);
    if (!going.empty()) {
        TRACE_TEXT(this, u"CDrawObList::Serialize : objects the stream made that nothing keeps freed");
        for (CDrawObList* list : lists)
            list->LetGoOfLoaded(going);
        load.Free(going);
    }
    load.Commit();
}

void CDrawObList::TakeRead(const std::vector<CDrawObject*>& read)
{
    for (CDrawObject* o : read)
        if (!Find(o))
            AddTail(o);
    // A barcode's free text paragraph lives in a list too, where the stream names it after the
    // barcode. One that no list took (a damaged stream whose list ends before it) follows its
    // barcode here: the barcode does not free it, so nothing else would.
    std::unordered_set<const CObject*> listed;
    bool looked = false;
    for (CDrawObject* o : read) {
        auto* barcode = dynamic_cast<CDrawBarcode*>(o);
        CDrawText* text = barcode ? barcode->GetFreeText() : nullptr;
        if (!text)
            continue;
        if (!looked) {
            looked = true;
            CDrawObList* kept = m_pDocument ? m_pDocument->GetObjectList() : nullptr;
            for (const CDrawObList* list : {static_cast<const CDrawObList*>(this), static_cast<const CDrawObList*>(kept)})
                for (POSITION pos = list ? list->GetHeadPosition() : nullptr; pos;)
                    listed.insert(list->GetNext(pos));
        }
        if (listed.insert(text).second)
            if (POSITION at = Find(barcode))
                InsertAfter(at, text);
    }
}

void CDrawObList::ReadElements(CArchive& ar, WORD from, WORD n, std::vector<CDrawObject*>& out, BOOL bStrict)
{
    const WORD version = m_pDocument ? m_pDocument->GetFileVersion() : WORD(CLabelDoc::kCurrentFileVersion);
    // An object the list drops goes now (an old figure gives its name back to the register):
    // it leaves the archive's map and the document's pools before it is freed, with what it
    // owns and the variables read inside it that nothing holds; a later back reference to it
    // reads as the null object, one to what went with it is refused. It leaves the load too.
    auto drop = [&](CObject* o, DWORD readFrom) { CLabelDoc::FreeReadObject(ar, m_pDocument, o, readFrom); };
    for (WORD i = from; i < n; ++i) {
        // Every object read on trial counts against the search's work.
        if (bStrict)
            SpendSearchWork(kTrialCost);
        const DWORD loadedBefore = ar.GetLoadedCount();
        CObject* read = ar.ReadObject(nullptr);
        // A back reference names an object read before: it is in the list already or belongs
        // to the object that read it; the list neither takes nor frees it. A barcode's free
        // text paragraph is the exception: the barcode reads it first, yet it lives in the list.
        // Where the list is read on trial after an item record, only new drawing objects count
        // as a match.
        if (!read || ar.GetLoadedCount() == loadedBefore) {
            if (bStrict)
                AfxThrowArchiveException(CArchiveException::badIndex);
            // It takes its place in the list where the archive names it.
            if (auto* paragraph = dynamic_cast<CDrawText*>(read);
                paragraph && !Find(paragraph) && std::find(out.begin(), out.end(), paragraph) == out.end()) {
                out.push_back(paragraph);
                if (m_bOwnsRead)
                    m_notOwned.push_back(paragraph);
            }
            continue;
        }
        CDrawObject* obj = dynamic_cast<CDrawObject*>(read);
        if (!obj) {
            drop(read, loadedBefore);
            if (bStrict)
                AfxThrowArchiveException(CArchiveException::badClass);
            continue;
        }
        if (auto* control = dynamic_cast<CDrawControl*>(obj);
            control && control->GetItem() && control->GetItem()->IsRecordPending()) {
            out.push_back(obj);
            FindItemRecordEnd(ar, control, WORD(i + 1), n, out);
            return;
        }
        obj->ResizeSpecific();
        if (obj->GetType() == kDrawBarcode && obj->HasEmptyValue() && !obj->HasVariable()) {
            drop(obj, loadedBefore);
            continue;
        }
        if (version < 405 && obj->GetRuntimeClass() == RUNTIME_CLASS(CDrawForm)) {
            // Its converted line or rectangle is already in the document; deleting it gives
            // its name back to the register.
            drop(obj, loadedBefore);
            continue;
        }
        if (std::find(out.begin(), out.end(), obj) == out.end())
            out.push_back(obj);
    }
}

BOOL CDrawObList::StartsDrawingObject(CArchive& ar, ULONGLONG at)
{
    ar.SeekLoad(at);
    WORD tag = 0;
    if (ar.Read(&tag, 2) != 2)
        return FALSE;
    tag = qFromLittleEndian(tag);
    const CRuntimeClass* cls = nullptr;
    if (tag == 0xFFFF) {
        WORD head[2] = {};
        if (ar.Read(head, 4) != 4)
            return FALSE;
        const WORD schema = qFromLittleEndian(head[0]), length = qFromLittleEndian(head[1]);
        char name[64];
        if (length == 0 || length >= sizeof(name) || ar.Read(name, length) != length)
            return FALSE;
        name[length] = '\0';
        cls = CRuntimeClass::FromName(static_cast<LPCSTR>(name));
        if (cls && (cls->m_wSchema & ~VERSIONABLE_SCHEMA) != schema && !(cls->m_wSchema & VERSIONABLE_SCHEMA))
            return FALSE;
    } else if (tag == 0x7FFF) {
        DWORD big = 0;
        if (ar.Read(&big, 4) != 4)
            return FALSE;
        big = qFromLittleEndian(big);
        if (!(big & 0x80000000u))
            return FALSE;
        cls = ar.GetLoadedClass(big & ~0x80000000u);
    } else if (tag & 0x8000) {
        cls = ar.GetLoadedClass(tag & 0x7FFFu);
    }
    return cls && cls->IsDerivedFrom(RUNTIME_CLASS(CDrawObject));
}

void CDrawObList::FindItemRecordEnd(CArchive& ar, CDrawControl* control, WORD from, WORD n,
                                    std::vector<CDrawObject*>& out)
{
    COleQNCntrItem* item = control->GetItem();
    const ULONGLONG start = item->GetRecordStart();
    const ULONGLONG length = ar.GetFile() ? ar.GetFile()->GetLength() : 0;
    const ULONGLONG last = std::min(length, start + COleQNCntrItem::kMaxRecord);
    auto take = [&](ULONGLONG end, UINT nSlots) {
        // The archive stands at the end of the stream: the record's bytes are read from the
        // file and the archive is put back there.
        const ULONGLONG here = ar.GetLoadPosition();
        QByteArray bytes(qsizetype(end - start), '\0');
        ar.SeekLoad(start);
        ar.EnsureRead(bytes.data(), UINT(bytes.size()));
        ar.SeekLoad(here);
        item->SetRecord(bytes, nSlots);
    };
    if (from >= n) {
        // The item is the list's last object: its record runs to the end of the stream.
        if (length < start || length > last)
            AfxThrowArchiveException(CArchiveException::badIndex);
        ar.SeekLoad(length);
        take(length, 0);
        return;
    }
    for (ULONGLONG end = start; end < last; ++end) {
        SpendSearchWork(1);
        if (!StartsDrawingObject(ar, end))
            continue;
        for (UINT nSlots = 0; nSlots <= kMaxRecordSlots; ++nSlots) {
            SpendSearchWork(kTrialCost);
            const CArchive::LoadMark mark = ar.MarkLoad();
            CArchive::OwnedLoad* load = ar.GetLoad();
            const size_t madeBefore = load ? load->GetMadeCount() : 0;
            CDrawObList* kept = m_pDocument ? m_pDocument->GetObjectList() : nullptr;
            const INT_PTR keptBefore = kept ? kept->GetCount() : 0;
            const CObject* keptTail = keptBefore ? kept->GetTail() : nullptr;
            std::vector<CDrawObject*> rest;
            try {
                ar.SeekLoad(end);
                ar.ReserveSlots(nSlots);
                ReadElements(ar, from, n, rest, TRUE);
                if (ar.IsLoadAtEnd()) {
                    take(end, nSlots);
                    out.insert(out.end(), rest.begin(), rest.end());
                    return;
                }
            } catch (CException&) {
            } catch (std::bad_alloc&) {
                // Bytes read on trial may claim sizes no real object has.
            }
            ar.RollbackLoad(mark);
            // Everything the try made goes with it, also what a reader put elsewhere while it
            // read (a barcode that a paragraph read on trial gave to the document's list): the
            // lists let go of it first, so that no object of a failed try stays in the label.
            if (load) {
                const std::vector<CObject*> tried = load->GetObjects(madeBefore);
                const std::unordered_set<const CObject*> going(tried.begin(), tried.end());
                // Objects a reader made on trial and gave to the document's list (the free
                // text paragraph a barcode in that mode makes) go too: the list only grows at
                // its end while a try reads.
                std::vector<CObject*> made;
                if (kept && kept->GetCount() > keptBefore) {
                    POSITION pos = kept->GetTailPosition();
                    for (INT_PTR n = kept->GetCount() - keptBefore; n > 0 && pos; --n) {
                        POSITION here = pos;
                        CObject* o = kept->GetPrev(pos);
                        if (!going.count(o) && !load->Made(o)) {
                            made.push_back(o);
                            kept->RemoveAt(here);
                        }
                    }
                    // The list must still end where it ended before the try; else nothing of
                    // it is taken for the try's.
                    const CObject* tail = pos ? kept->CObList::GetAt(pos) : nullptr;
                    if (tail != keptTail) {
                        for (auto it = made.rbegin(); it != made.rend(); ++it)
                            kept->AddTail(*it);
                        made.clear();
                    }
                }
                LetGoOfLoaded(going);
                if (kept && kept != this)
                    kept->LetGoOfLoaded(going);
                load->Free(going);
                for (CObject* o : made)
                    delete o;
            } else {
                for (auto it = rest.rbegin(); it != rest.rend(); ++it)
                    delete *it;
            }
        }
    }
    TRACE_TEXT(this, u"CDrawObList::Serialize : the end of an OLE item's record was not found");
    AfxThrowArchiveException(CArchiveException::badIndex);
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
        if (word.Find(u"PARAGRAPH") >= 0)
            obj = new CDrawText();
        else if (word.Find(u"BARCODE") >= 0)
            obj = new CDrawBarcode();
        else if (word.Find(u"GRAPHIC") >= 0)
            obj = new CDrawImage();
        else if (word.Find(u"FIGURE") >= 0) {
            switch (GetPrivateProfileInt(value, u"Shape", 1, file)) {
            case 1: case 5: obj = new CDrawLine(m_pDocument); break;
            case 2: case 3: obj = new CDrawRectangle(m_pDocument); break;
            case 4: obj = new CDrawEllipse(m_pDocument); break;
            case 6: obj = new CDrawPolygon(m_pDocument); break;
            default: break;
            }
        }
        if (!obj) {
            // A kind or shape this engine does not know is not read; it counts as skipped, which
            // keeps the text form from being saved over (the object would be lost).
            ++m_nSkipped;
            TRACE_TEXT(this, CString(u"CDrawObList::ReadWrite : object not read : ") + value);
            continue;
        }
        obj->SetDocument(m_pDocument);
        if (m_pDocument)
            m_pDocument->AddObject(obj);
        else
            AddTail(obj);
        obj->ReadWrite(m_pDocument, file, value, TRUE);
        // An object placed beyond what a label file holds could be saved but never read back
        // (the label would open without its objects): it is not taken, and counts as skipped,
        // which keeps the text form from being saved over.
        if (!obj->HoldsStorableGeometry()) {
            if (POSITION at = Find(obj))
                RemoveAt(at);
            delete obj;
            ++m_nSkipped;
        }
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
