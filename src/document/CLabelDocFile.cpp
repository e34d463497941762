// The label file container: the root record in "Contents", one stream per part of the
// document in a fixed order, and the two summary property sets.
#include "document/CLabelDoc.h"

#include "core/CDbgReport.h"
#include "core/EngineMessageBox.h"
#include "core/ResString.h"
#include "document/CFillerGrid.h"
#include "document/CLabelPassword.h"
#include "document/IDocumentProperties.h"
#include "document/PrintServices.h"
#include "drawing/CDrawControl.h"
#include "drawing/CDrawObList.h"
#include "drawing/CDrawImage.h"
#include "drawing/CDrawPaint.h"
#include "platform/foundation/CMemFile.h"
#include "platform/storage/COleStreamFile.h"
#include "variables/CVariableFieldManager.h"

#include <algorithm>
#include <iterator>

namespace {

// Every element a save replaces. Destroyed before each save, so that no stream of an older
// layout (an "RFTagData" beside a new "RfTagObject") outlives it.
const char16_t* const kKnownElements[] = {
    u"General", u"Printer", u"Format",  u"Variables", u"RfTagObject", u"RFTagData",
    u"Form",    u"Objects", u"Database", IDocumentProperties::kSummaryStreamName,
    IDocumentProperties::kDocSummaryStreamName,
};

} // namespace

template <class F> void CLabelDoc::StoreStream(const char16_t* name, F&& write)
{
    COleStreamFile file;
    CFileException fe;
    if (!file.CreateStream(m_lpRootStg, name, kCreateMode, &fe))
        throw fe;
    ArchiveOnStream(file, CArchive::store, this, write);
}

template <class F> void CLabelDoc::LoadStream(const char16_t* name, F&& read)
{
    COleStreamFile file;
    // A read-only storage gives its streams for reading only.
    if (!file.OpenStream(m_lpRootStg, name, kOpenMode) &&
        !file.OpenStream(m_lpRootStg, name, CFile::modeRead | CFile::shareExclusive))
        return;
    try {
        ArchiveOnStream(file, CArchive::load, this, read);
    } catch (CException& e) {
        // A damaged stream stops its own reader only; what it read before stays.
        TRACE_TEXT(this, CString(u"CLabelDoc::Serialize : stream ") + name + u" : " + e.GetErrorMessage());
    }
}

void CLabelDoc::StoreKeptStream(CKeptStream& stream)
{
    StoreStream(stream.GetName(), [&](CArchive& a) { stream.Store(a); });
}

void CLabelDoc::StoreVariables()
{
    // A stream the manager could not read whole goes back as it was read.
    if (m_variables.IsPresent() || !m_pVariableManager) {
        StoreKeptStream(m_variables);
        return;
    }
    StoreStream(u"Variables", [&](CArchive& a) { m_pVariableManager->Serialize(a); });
}

void CLabelDoc::LoadVariables(BOOL bKeepUnread)
{
    // An inserted file's stream never replaces the one kept for the document's own file.
    CKeptStream stream(u"Variables");
    LoadKeptStream(stream);
    if (bKeepUnread)
        m_variables.Clear();
    if (!stream.IsPresent())
        return;
    if (!m_pVariableManager) {
        if (bKeepUnread)
            m_variables = stream;
        return;
    }
    QByteArray bytes = stream.GetBytes();
    CMemFile file(reinterpret_cast<BYTE*>(bytes.data()), UINT(bytes.size()));
    BOOL whole = FALSE;
    try {
        CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete);
        ar.m_pDocument = this;
        m_pVariableManager->Serialize(ar);
        // Bytes after the reserved words are not understood: the stream is kept for them.
        whole = ar.IsBufferEmpty() && file.GetPosition() == ULONGLONG(bytes.size());
        ar.Close();
        if (!whole)
            TRACE_TEXT(this, u"CLabelDoc::Serialize : stream Variables : bytes after the variables kept as read");
    } catch (CException& e) {
        TRACE_TEXT(this, CString(u"CLabelDoc::Serialize : stream Variables kept as read : ") + e.GetErrorMessage());
    }
    if (!whole && bKeepUnread)
        m_variables = stream;
}

void CLabelDoc::LoadKeptStream(CKeptStream& stream)
{
    try {
        stream.Load(m_lpRootStg);
    } catch (CException& e) {
        stream.Clear();
        TRACE_TEXT(this, CString(u"CLabelDoc::Serialize : stream ") + stream.GetName() + u" : " + e.GetErrorMessage());
    }
}

HRESULT CLabelDoc::CopyOtherElements(IStorage* from, IStorage* to)
{
    if (!from || !to || from == to)
        return S_OK;
    LPCTSTR excluded[std::size(kKnownElements) + 2] = {u"Contents"};
    std::copy(std::begin(kKnownElements), std::end(kKnownElements), excluded + 1);
    return from->CopyTo(0, nullptr, excluded, to);
}

void CLabelDoc::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        SerializeStore(ar);
    else
        SerializeLoad(ar);
}

void CLabelDoc::SerializeStore(CArchive& ar)
{
    TRACE_ENTER(this);
    // Nothing is committed here: the save commits once, after every stream was written, so a
    // failure leaves the file as it was.
    for (const char16_t* name : kKnownElements)
        m_lpRootStg->DestroyElement(name);

    ar << WORD(kCurrentFileVersion) << m_wProductCode;
    m_pPassword->Serialize(ar, kCurrentFileVersion);
    ar.Flush();

    StoreStream(u"General", [](CArchive&) {});
    // The stored record goes back as it was read while the printer is as it was loaded: a
    // record made on another station (a printer not known here, a device mode this printer did
    // not take) is not lost by saving the label here.
    if (QnPrinter* printer = QnPrinter::OfDocument(this); printer && !(m_printer.IsPresent() && printer->IsAsLoaded()))
        StoreStream(u"Printer", [&](CArchive& a) { printer->Serialize(a); });
    else
        StoreKeptStream(m_printer);
    StoreStream(u"Format", [&](CArchive& a) { m_pFormat->Serialize(a, nullptr); });
    StoreVariables();
    // The tag writes itself; without one the kept bytes go back (an older file's tag data
    // stays until a tag takes it over).
    StoreRFTag();
    StoreStream(u"Form", [&](CArchive& a) { m_pFillerGrid->Serialize(a, kCurrentFileVersion); });
    if (m_bObjectsKept) {
        // Objects of kinds this engine cannot read yet: the stream goes back as it was read.
        TRACE_TEXT(this, u"CLabelDoc::Serialize : stream Objects written back as read (objects not read)");
        StoreKeptStream(m_objects);
    } else {
        StoreStream(u"Objects", [&](CArchive& a) { m_pObjects->Serialize(a); });
    }
    StoreStream(u"Database", [&](CArchive& a) { m_pDatabase->Serialize(a); });
    // A save into another file takes along what the engine does not write itself, above all
    // the storages of the OLE items that "Objects" refers to.
    const HRESULT hr = CopyOtherElements(GetSaveSourceStorage(), m_lpRootStg);
    if (FAILED(hr))
        AfxThrowFileException(COleStreamFile::CauseFromHResult(hr), LONG(hr));

    if (m_pProperties) {
        WriteCounts();
        if (!m_pProperties->WriteToStorage(m_lpRootStg))
            AfxThrowFileException(CFileException::genericException, -1, IDocumentProperties::kSummaryStreamName);
    }
    TRACE_EXIT(this);
}

void CLabelDoc::SerializeLoad(CArchive& ar)
{
    TRACE_ENTER(this);
    m_bVersionRefused = FALSE;
    WORD version = 400;
    try {
        ar >> version;
    } catch (CException&) {
        version = 400;
    }
    if (version < kOldestFileVersion) {
        m_wFileVersion = kCurrentFileVersion;
        m_bVersionRefused = TRUE;
        EngineMessageBox(14, LoadResString(0x572), MB_OK);
        TRACE_EXIT(this);
        return;
    }
    m_wFileVersion = version;
    try {
        WORD productCode = 0;
        ar >> productCode;
        // The file's password record becomes the document's, so that a save keeps it; an
        // inserted file's record is dropped and the document keeps its own.
        CLabelPassword record(nullptr);
        record.Serialize(ar, version);
        if (!IsPartialLoad())
            *m_pPassword = record;
    } catch (CException&) {
    }

    const BOOL partial = IsPartialLoad();
    if (!partial) {
        LoadStream(u"General", [&](CArchive& a) {
            short rotation = 0;
            a >> rotation;
            m_nScreenRotation = rotation;
            int x = 0, y = 0;
            a >> x;
            m_nPrintOffsetX = x;
            a >> y;
            m_nPrintOffsetY = y;
            WORD promptMode = 0;
            a >> promptMode;
            if (version < 600)
                m_pFillerGrid->PromptMode = int(promptMode) + 1;
        });
        LoadKeptStream(m_printer);
        if (m_printer.IsPresent()) {
            QByteArray bytes = m_printer.GetBytes();
            // The record kept for the save is in the layout written now.
            if (version < kCurrentFileVersion)
                m_printer.SetBytes(QnPrinter::UpgradeRecord(bytes, version));
            if (QnPrinter* printer = QnPrinter::OfDocument(this)) {
                CMemFile file(reinterpret_cast<BYTE*>(bytes.data()), UINT(bytes.size()));
                try {
                    CArchive pa(&file, CArchive::load | CArchive::bNoFlushOnDelete);
                    pa.m_pDocument = this;
                    printer->Serialize(pa);
                    pa.Close();
                } catch (CException& e) {
                    TRACE_TEXT(this, CString(u"CLabelDoc::Serialize : stream Printer : ") + e.GetErrorMessage());
                }
                printer->NoteLoadedState();
            }
        }
        LoadStream(u"Format", [&](CArchive& a) { m_pFormat->Serialize(a, nullptr); });
    }
    // An inserted file's variables merge into the document's; a stream that cannot be read
    // whole is kept only for the document's own file.
    LoadVariables(!partial);
    if (!partial) {
        // Kept as read until a tag object takes them (LoadRFTag).
        LoadKeptStream(m_rfTagData);
        LoadKeptStream(m_rfTagObject);
        LoadRFTag();
    }
    LoadStream(u"Form", [&](CArchive& a) { m_pFillerGrid->Serialize(a, version); });
    if (!partial) {
        LoadKeptStream(m_objects);
        if (m_objects.IsPresent())
            LoadObjectsFromBytes(m_objects.GetBytes());
        // OLE objects show their items' snapshot pictures from this file's storages.
        CDrawControl::AttachItemStorages(m_pObjects, m_lpRootStg);
    }
    // Read while the file version is the loaded file's: the merge database and its older
    // source objects choose their layout by it.
    if (!partial)
        LoadStream(u"Database", [&](CArchive& a) { m_pDatabase->Serialize(a); });

    if (m_pProperties && !partial && m_pProperties->ReadFromStorage(m_lpRootStg)) {
        m_bThumbnail = m_pProperties->HasThumbnail();
        if (version < 700)
            m_pProperties->ConvertOldTexts();
    }
    ReleasePendingObjects();
    ComputeAfterLoad(version < 702, FALSE);
    if (!partial)
        NoteReadState();
    TRACE_EXIT(this);
}

void CLabelDoc::ComputeAfterLoad(BOOL bOldFile, BOOL bTextForm)
{
    if (!m_pVariableManager)
        return;
    const UINT mode = m_pVariableManager->GetDisplayMode();
    const BOOL notify = mode == kDisplayValues || mode == kDisplayValues2;
    if (!bOldFile)
        m_pVariableManager->ComputeAll(2, notify);
    else if (!bTextForm)
        m_pVariableManager->RecomputeAll(TRUE, notify);
    else if (notify)
        m_pVariableManager->RecomputeAll(TRUE, FALSE);
}

void CLabelDoc::WriteCounts()
{
    long oleItems = 0;
    if (m_pObjects)
        m_pObjects->ForEach([&](CDrawObject* o) {
            if (auto* control = dynamic_cast<CDrawControl*>(o); control && control->GetItem())
                ++oleItems;
            return false;
        });
    m_pProperties->SetObjectCount(m_pObjects ? long(m_pObjects->GetCount()) : 0);
    m_pProperties->SetVariableCount(m_pVariableManager ? long(m_pVariableManager->GetCount()) : 0);
    m_pProperties->SetImageCount(m_pObjects ? m_pObjects->CountImages() : 0);
    m_pProperties->SetBarcodeCount(m_pObjects ? m_pObjects->CountBarcodes() : 0);
    m_pProperties->SetTextCount(m_pObjects ? m_pObjects->CountTexts() : 0);
    m_pProperties->SetFigureCount(m_pObjects ? m_pObjects->CountFigures() : 0);
    m_pProperties->SetOleItemCount(oleItems);
}

QByteArray CLabelDoc::StoredVariables()
{
    if (!m_pVariableManager)
        return QByteArray();
    CMemFile file;
    try {
        CArchive ar(&file, CArchive::store);
        ar.m_pDocument = this;
        m_pVariableManager->Serialize(ar);
        ar.Close();
    } catch (CException&) {
        return QByteArray();
    }
    QByteArray bytes(qsizetype(file.GetLength()), '\0');
    file.SeekToBegin();
    file.Read(bytes.data(), UINT(bytes.size()));
    return bytes;
}

void CLabelDoc::NoteReadState()
{
    m_nObjectChanges = 0;
    // Null while no read kept the stream (bytes a caller put in place have nothing to compare).
    m_variablesAsRead = m_variables.IsPresent() ? StoredVariables() : QByteArray();
}

BOOL CLabelDoc::CanWriteKeptStreams(CString* why)
{
    // A kept stream holds what its reader could not take; the reader's side cannot be merged
    // back into it (objects of an archive refer to each other by their place in the stream), so
    // a change of what the stream holds cannot be saved without losing either.
    if (m_bObjectsKept && m_objects.IsPresent() && m_nObjectChanges != 0) {
        *why = u"the label's objects were changed, and its file holds objects that cannot be read here; "
               u"saving would lose the change or those objects";
        return FALSE;
    }
    if (m_variables.IsPresent() && !m_variablesAsRead.isNull() && StoredVariables() != m_variablesAsRead) {
        *why = u"the label's variables were changed, and its file holds variables that cannot be read here; "
               u"saving would lose the change or those variables";
        return FALSE;
    }
    return TRUE;
}

BOOL CLabelDoc::LoadObjectsFromBytes(const QByteArray& bytes)
{
    m_bObjectsKept = FALSE;
    QByteArray copy(bytes.constData(), bytes.size());
    CMemFile file(reinterpret_cast<BYTE*>(copy.data()), UINT(copy.size()));
    BOOL complete = TRUE;
    try {
        CArchive ar(&file, CArchive::load);
        ar.m_pDocument = this;
        m_pObjects->Serialize(ar);
        // Bytes past the declared objects were not understood: the stream is kept like one
        // whose objects could not all be read.
        if (!ar.IsBufferEmpty() || file.GetPosition() < file.GetLength()) {
            TRACE_TEXT(this, u"CLabelDoc::Serialize : stream Objects : bytes past the declared objects");
            complete = FALSE;
        }
        // A figure's fill picture is kept but never written: its stream goes back as read.
        m_pObjects->ForEach([&](CDrawObject* o) {
            if (auto* paint = dynamic_cast<CDrawPaint*>(o); paint && paint->HasFillPicture())
                complete = FALSE;
            // An older file's picture the server could not take is not in the newest layout.
            if (auto* image = dynamic_cast<CDrawImage*>(o); image && image->HasUnstoredPicture())
                complete = FALSE;
            return !complete;
        });
        ar.Close();
    } catch (CException& e) {
        TRACE_TEXT(this, CString(u"CLabelDoc::Serialize : stream Objects : ") + e.GetErrorMessage());
        complete = FALSE;
    }
    if (!complete) {
        // What was read stays in the list; the stream's bytes are kept so that a save loses
        // none of the objects that could not be read.
        m_objects.SetBytes(bytes);
        m_bObjectsKept = TRUE;
        TRACE_TEXT(this, u"CLabelDoc::Serialize : stream Objects kept as read: not every object could be read");
    }
    // The list is as read: changes count from here.
    m_nObjectChanges = 0;
    return complete;
}
