// The document's RFID tag object: made by the printer's driver for a tag type (or again from the
// bytes it wrote into a label file), kept while the label is open, connected to the document's
// sink so that it can ask for the variables' values of each label, and written into the stream
// "RfTagObject" by itself. Older labels' tag definitions ("RFTagData" with the tag record after
// the stock, or the text form's sections) are turned into such a tag object when read.
#include "document/CLabelDoc.h"

#include "automation/CIRfTagEvent.h"
#include "automation/RfidObjectClient.h"
#include "core/CAppData.h"
#include "core/CDbgReport.h"
#include "document/PrintServices.h"
#include "platform/automation/COleException.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "platform/storage/COleStreamFile.h"
#include "platform/system/Profile.h"
#include "printing/CRFTagData.h"
#include "printing/QnPrinter.h"
#include "variables/CVariableFieldManager.h"

// What an older label's tag definition asks of the document while it is read.
struct CLabelDoc::RfTagLink : IRFTagDocument {
    explicit RfTagLink(CLabelDoc* doc) : m_doc(doc) {}
    void DescribeTagType(const QByteArray& typeText, BYTE description[32]) override
    {
        if (QnPrinter* printer = QnPrinter::OfDocument(m_doc))
            printer->Escape(0x201E, long(typeText.size()), typeText.constData(), description);
    }
    CVariableField* FindVariableByString(const CString& name) override
    {
        CVariableFieldManager* vars = m_doc->GetVariableManager();
        return vars ? vars->FindVariableByString(name) : nullptr;
    }
    BOOL IsRFTagTypeSupported(LONG type) override { return m_doc->IsRFTagTypeSupported(type); }
    RfidObjectClient* NewRFTag(LONG type) override { return m_doc->NewRFTag(type); }
    CLabelDoc* m_doc;
};

void CLabelDoc::ConstructRFTag()
{
    m_pRfTag = std::make_unique<RfidObjectClient>();
    m_pRfTagSink = new CObjectRfTagEvent(this);
    m_pRfTagLink = new RfTagLink(this);
}

void CLabelDoc::DestroyRFTag()
{
    DropRFTag();
    delete m_pRfTagLink;
    m_pRfTagLink = nullptr;
    if (m_pRfTagSink) {
        m_pRfTagSink->Unadvise();
        // A tag object of a driver may still hold the sink: it goes with the last reference.
        m_pRfTagSink->InternalRelease();
        m_pRfTagSink = nullptr;
    }
    m_pRfTag.reset();
}

BOOL CLabelDoc::HasRFTag() const { return m_pRfTag && m_pRfTag->IsAttached(); }

CString CLabelDoc::GetRFTagList() const
{
    QnPrinter* printer = QnPrinter::OfDocument(this);
    return printer && printer->HasRFID() ? printer->RFIDGetNames() : CString();
}

BOOL CLabelDoc::IsRFTagTypeSupported(LONG type) const
{
    QnPrinter* printer = QnPrinter::OfDocument(this);
    if (!printer || !printer->HasRFID() || type == -1)
        return FALSE;
    return (printer->RFIDGetNames() + u";").Find(CString::Formatted(u"=%ld;", long(type))) >= 0;
}

LPDISPATCH CLabelDoc::GetRFTag(BOOL bAddRef)
{
    if (!HasRFTag())
        return nullptr;
    LPDISPATCH tag = m_pRfTag->m_lpDispatch;
    if (bAddRef)
        tag->AddRef();
    return tag;
}

void CLabelDoc::DropRFTag()
{
    if (!HasRFTag())
        return;
    if (m_pRfTagSink)
        m_pRfTagSink->Unadvise();
    m_pRfTag->ReleaseDispatch();
}

BOOL CLabelDoc::SetRFTag(LPDISPATCH tag, BOOL bRelease)
{
    QnPrinter* printer = QnPrinter::OfDocument(this);
    if (!printer || !printer->HasRFID()) {
        // The document takes no tag; one handed to it is not kept.
        if (tag && !bRelease)
            tag->Release();
        return FALSE;
    }
    if (bRelease) {
        if (tag && tag == m_pRfTag->m_lpDispatch)
            DropRFTag();
        return TRUE;
    }
    if (tag && tag == m_pRfTag->m_lpDispatch) {
        // The attached tag again: the reference handed over is one too many.
        tag->Release();
        return TRUE;
    }
    DropRFTag();
    if (tag) {
        // The document holds the reference the driver handed out.
        m_pRfTag->AttachDispatch(tag, TRUE);
        m_pRfTagSink->Advise(tag);
        m_pRfTag->Put20(g_pAppData && g_pAppData->m_nUnitSystem == 1 ? 1 : 0);
        // The tag supersedes what was kept of the file's tag: the next save writes it.
        m_rfTagObject.Clear();
        m_rfTagData.Clear();
    }
    SetModifiedFlag(TRUE);
    return TRUE;
}

RfidObjectClient* CLabelDoc::NewRFTag(LONG type)
{
    QnPrinter* printer = QnPrinter::OfDocument(this);
    if (!printer || !printer->HasRFID())
        return m_pRfTag.get();
    if (HasRFTag() && m_pRfTag->Get2() == type)
        return m_pRfTag.get();
    if (!HasRFTag() && type == -1)
        return m_pRfTag.get();
    LPDISPATCH tag = nullptr;
    if (type != -1) {
        VARIANT v;
        v.vt = VT_I4;
        v.lVal = type;
        tag = printer->RFIDGetObject(&v);
    }
    SetRFTag(tag, FALSE);
    return m_pRfTag.get();
}

void CLabelDoc::SetRFTagOption(LONG value)
{
    if (HasRFTag())
        m_pRfTag->Call31(value);
}

// ---- label files

void CLabelDoc::LoadRFTag()
{
    QnPrinter* printer = QnPrinter::OfDocument(this);
    // Without a tag-capable printer nothing is interpreted; the bytes are kept as they were.
    if (!printer || !printer->HasRFID())
        return;
    if (m_rfTagData.IsPresent()) {
        // An older definition: the tag record the stock's stream ended with, then the blocks.
        CRFTag definition(m_pRfTagLink);
        std::vector<BYTE> record = m_pFormat->m_keptTail;
        try {
            CMemFile file(record.data(), UINT(record.size()));
            CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete);
            ar.m_pDocument = this;
            definition.Serialize(ar);
            ar.Close();
        } catch (CException& e) {
            // A stream that ends before the record leaves the definition empty.
            TRACE_TEXT(this, CString(u"CLabelDoc::Serialize : tag record after the stock : ") + e.GetErrorMessage());
        }
        QByteArray bytes = m_rfTagData.GetBytes();
        try {
            CMemFile file(reinterpret_cast<BYTE*>(bytes.data()), UINT(bytes.size()));
            CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete);
            ar.m_pDocument = this;
            CRFTagData data(m_pRfTagLink, &definition);
            data.Serialize(ar);
            ar.Close();
        } catch (CException& e) {
            TRACE_TEXT(this, CString(u"CLabelDoc::Serialize : stream RFTagData : ") + e.GetErrorMessage());
        }
        // A tag made from it took the definition over (its bytes went with it); otherwise the
        // stream stays for the next save.
        return;
    }
    if (!m_rfTagObject.IsPresent() || m_rfTagObject.GetBytes().isEmpty())
        return;
    COleStreamFile file;
    if (!file.OpenStream(m_lpRootStg, u"RfTagObject", kOpenMode) &&
        !file.OpenStream(m_lpRootStg, u"RfTagObject", CFile::modeRead | CFile::shareExclusive))
        return;
    VARIANT stream;
    stream.vt = VT_UNKNOWN;
    stream.punkVal = file.GetStream();
    LPDISPATCH tag = printer->RFIDGetObject(&stream);
    file.Close();
    if (!tag) {
        TRACE_TEXT(this, u"CLabelDoc::Serialize : stream RfTagObject kept as read: the printer makes no tag of it");
        return;
    }
    const QByteArray kept = m_rfTagObject.GetBytes();
    SetRFTag(tag, FALSE);
    if (!IsRFTagTypeSupported(m_pRfTag->Get2())) {
        SetRFTag(nullptr, FALSE);
        m_rfTagObject.SetBytes(kept);
    }
}

void CLabelDoc::StoreRFTag()
{
    if (!HasRFTag()) {
        // No tag object: the bytes kept of the file's tag go back as read (none: empty).
        StoreKeptStream(m_rfTagObject);
        if (m_rfTagData.IsPresent())
            StoreKeptStream(m_rfTagData);
        return;
    }
    COleStreamFile file;
    CFileException fe;
    if (!file.CreateStream(m_lpRootStg, u"RfTagObject", kCreateMode, &fe))
        throw fe;
    // A tag that does not write itself fails the save: the label would lose its tag.
    const BOOL written = m_pRfTag->Call10(file.GetStream(), 1);
    file.Close();
    if (!written)
        AfxThrowFileException(CFileException::genericException, -1, u"RfTagObject");
}

BOOL CLabelDoc::ImportRFTagText(LPCTSTR lpszFile)
{
    QnPrinter* printer = QnPrinter::OfDocument(this);
    if (!printer || !printer->HasRFID())
        return FALSE;
    CRFTag definition(m_pRfTagLink);
    definition.LoadText(lpszFile, u"RFTag", TRUE);
    CRFTagData data(m_pRfTagLink, &definition);
    data.LoadText(lpszFile, u"RFTagData", TRUE);
    return HasRFTag();
}
