/*
 * Holds an OLE item on a label and draws it from a stored snapshot picture. Loading takes two
 * stages: the archive creates the control and its item, which notes only where its record begins,
 * and AttachItemStorages later pairs the items with the storages of the file and has each paired
 * item load its snapshot. Draw needs that snapshot and skips a control without one. The control
 * owns its item and deletes it, so an item must never have two controls.
 */
#include "drawing/CDrawControl.h"

#include "components/picture/PictureHandles.h"
#include "components/picture/PictureIds.h"
#include "components/picture/PictureLimits.h"
#include "core/CDbgReport.h"
#include "core/Units.h"
#include "document/CLabelDoc.h"
#include "drawing/CDrawObList.h"
#include "platform/automation/COleObjectFactory.h"
#include "platform/automation/Guid.h"
#include "platform/foundation/CArchive.h"
#include "platform/storage/Storage.h"
#include "printing/CUnitScaler.h"
#include "printing/QnPrinter.h"

#include <QtCore/QtEndian>

#include <algorithm>
#include <cstring>
#include <vector>

IMPLEMENT_SERIAL(COleQNCntrItem, CObject, 0)
IMPLEMENT_SERIAL(CDrawControl, CDrawObject, 1)

// clang-format off
BEGIN_DISPATCH_MAP(CDrawControl, CDrawObject)
    DISP_PROPERTY_EX_ID(CDrawControl, "Object", 257, AutoGetObject, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(CDrawControl, "EmbedFile", 258, AutoEmbedFile, VT_BOOL, VTS_BSTR, "fileName")
    DISP_FUNCTION_ID(CDrawControl, "LinkFile", 259, AutoLinkFile, VT_BOOL, VTS_BSTR, "fileName")
    DISP_FUNCTION_ID(CDrawControl, "ConnectServer", 260, AutoConnectServer, VT_BOOL, VTS_BSTR, "fileName")
    DISP_PROPERTY_EX_ID(CDrawControl, "ConnectedServer", 261, AutoGetConnectedServer, AutoSetConnectedServer, VT_BSTR)
    DISP_PROPERTY_EX_ID(CDrawControl, "LinkedFileName", 262, AutoGetLinkedFileName, AutoSetLinkedFileName, VT_BSTR)
END_DISPATCH_MAP()
// clang-format on

namespace {

// The persistent form of an OLE picture: the magic "lt\0\0", a 32-bit byte count, then the
// picture's own bytes (a bitmap file, a metafile...).
constexpr char kPictureHeader[4] = {'l', 't', 0, 0};

// Largest and smallest values a device coordinate is given.
constexpr int64_t kMaxCoord = 0x3FFFFFFF;
// The limit is about half the 32-bit range, so the distance between two clamped coordinates, at
// most 0x7FFFFFFE, still fits a LONG.
LONG Clamp(int64_t v) { return LONG(std::clamp<int64_t>(v, -kMaxCoord, kMaxCoord)); }

// The number n of an item storage named "Embedding <n>" (decimal), or -1.
long long ItemNumberOf(const CString& name)
{
    static const CString prefix(u"Embedding ");
    // At least one and at most ten characters may follow the prefix, so the number cannot overflow
    // a long long. "Embedding 12" gives 12, while "Embedding " and "Embedding 1a" give -1.
    if (name.GetLength() <= prefix.GetLength() || name.GetLength() > prefix.GetLength() + 10 ||
        name.Left(prefix.GetLength()) != prefix)
        return -1;
    long long n = 0;
    for (int i = prefix.GetLength(); i < name.GetLength(); ++i) {
        const char16_t c = name[i];
        if (c < u'0' || c > u'9')
            return -1;
        n = n * 10 + (c - u'0');
    }
    return n;
}

CString ProgIDOf(const CLSID& clsid)
{
    if (IsEqualGUID(clsid, GUID_NULL))
        return CString();
    LPOLESTR progId = nullptr;
    if (FAILED(ProgIDFromCLSID(clsid, &progId)) || !progId)
        return CString();
    // The text is copied first because the string returned by COM belongs to the caller and is
    // freed on the next line.
    CString s(progId);
    CoTaskMemFree(progId);
    return s;
}

} // namespace

void RegisterControlClasses()
{
    RegisterDrawingClass(RUNTIME_CLASS(CDrawControl));
    RegisterDrawingClass(RUNTIME_CLASS(COleQNCntrItem));
}

// ---------------------------------------------------------------- the item

void COleQNCntrItem::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        if (!m_record.isEmpty())
            ar.Write(m_record.constData(), UINT(m_record.size()));
        // The record goes out as raw bytes, so the archive cannot count the slots it uses. The
        // number given to SetRecord is reserved in their place.
        ar.ReserveSlots(m_nRecordSlots);
        return;
    }
    if (ar.m_pDocument)
        m_pDocument = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
    // No byte of the record is consumed here. The item stays pending from this position until
    // SetRecord supplies the bytes and their slot count.
    m_nRecordStart = ar.GetLoadPosition();
    m_bPending = TRUE;
}

void COleQNCntrItem::SetRecord(const QByteArray& bytes, UINT nSlots)
{
    m_record = bytes;
    m_nRecordSlots = nSlots;
    m_bPending = FALSE;
}

CString COleQNCntrItem::GetSnapshotName() const
{
    // The storage "Embedding 3" has its snapshot in the stream "Embedding 3_bmp". Without a
    // storage name there is no snapshot name, and LoadSnapshot gives up.
    return m_strStorage.IsEmpty() ? CString() : m_strStorage + u"_bmp";
}

// Reads the snapshot stream, strips the picture header if there is one and hands the bytes to
// m_snapshot. A missing root, name, storage or stream returns FALSE with no error text; a stream
// that opens but yields no picture also leaves a reason or the picture's own error text and a
// trace.
BOOL COleQNCntrItem::LoadSnapshot(IStorage* root)
{
    m_strSnapshotError.Empty();
    const CString name = GetSnapshotName();
    if (!root || name.IsEmpty())
        return FALSE;
    IStorage* pictures = nullptr;
    // Compound files require the storages and streams inside them to be opened with exclusive
    // sharing.
    if (FAILED(root->OpenStorage(kSnapshotStorage, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &pictures)) ||
        !pictures)
        return FALSE;
    IStream* stream = nullptr;
    HRESULT hr = pictures->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    pictures->Release();
    if (FAILED(hr) || !stream)
        return FALSE;
    STATSTG stat;
    QByteArray bytes;
    if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) {
        // The size is tested before the buffer is allocated, so a damaged size cannot ask for huge
        // memory. The extra 8 bytes leave room for the header.
        if (stat.cbSize > ULONGLONG(marlo::pic::kMaxPictureFile) + 8) {
            m_strSnapshotError = u"the snapshot is larger than a picture may be";
        } else {
            bytes.resize(qsizetype(stat.cbSize));
            ULONG got = 0;
            if (FAILED(stream->Read(bytes.data(), ULONG(bytes.size()), &got)))
                got = 0;
            // A short read keeps only the bytes received, and a failed one leaves the buffer
            // empty.
            bytes.truncate(qsizetype(got));
        }
    }
    stream->Release();
    // The header is optional: bytes that do not start with the magic are passed on whole.
    if (bytes.size() >= 8 && std::memcmp(bytes.constData(), kPictureHeader, 4) == 0) {
        DWORD n = 0;
        std::memcpy(&n, bytes.constData() + 4, 4);
        n = qFromLittleEndian(n);
        // A count past the stream is a damaged header: the picture is refused.
        if (ULONGLONG(n) > ULONGLONG(bytes.size() - 8)) {
            m_strSnapshotError = u"the snapshot's picture header counts more bytes than the stream holds";
            bytes.clear();
        } else {
            // Bytes after the counted ones are dropped: in a stream of 120 bytes with a count of
            // 100, the picture is bytes 8 to 107 and the last 12 are left out.
            bytes = bytes.mid(8, qsizetype(n));
        }
    }
    BOOL ok = FALSE;
    if (!bytes.isEmpty()) {
        if (!m_snapshot.IsCreated())
            m_snapshot.Create();
        // The handle lives only for this call. CException is caught inside, so the Free below runs
        // after a refusal or such an exception as well as after success.
        const LONG handle = marlo::pic::PictureHandles::PutBytes(bytes);
        try {
            ok = m_snapshot.Call114(handle, marlo::pic::kHandleBytes, 0);
            if (!ok)
                m_strSnapshotError = m_snapshot.GetErrorText();
        } catch (CException& e) {
            m_strSnapshotError = e.GetErrorMessage();
        }
        marlo::pic::PictureHandles::Free(handle);
        if (!ok) {
            try {
                m_snapshot.Call109();
            } catch (CException&) {
            }
        }
    } else if (m_strSnapshotError.IsEmpty()) {
        // Reached also when Stat or Read failed, since both leave no bytes. A reason recorded
        // earlier, such as an oversized stream, is kept.
        m_strSnapshotError = u"the snapshot is empty";
    }
    if (!ok)
        TRACE_TEXT(this, CString(u"COleQNCntrItem::LoadSnapshot : ") + name + u" not taken : " + m_strSnapshotError);
    return ok;
}

// ---------------------------------------------------------------- the object

CDrawControl::CDrawControl() : CDrawControl(nullptr) {}

CDrawControl::CDrawControl(CLabelDoc* pDoc) : CDrawObject(pDoc, kDrawControl)
{
    RegisterName();
}

CDrawControl::~CDrawControl()
{
    delete m_pItem;
}

void CDrawControl::LetGoOfLoaded(const std::unordered_set<const CObject*>& going)
{
    CDrawObject::LetGoOfLoaded(going);
    // The pointer is cleared without a delete, so the destructor does not delete an item that is
    // in the set.
    if (going.count(m_pItem))
        m_pItem = nullptr;
}

void CDrawControl::SetItem(COleQNCntrItem* item)
{
    // Setting the same item again must do nothing, since the delete below would destroy the item
    // about to be kept. Any other item passes into this control's ownership, and null just removes
    // the old one.
    if (item == m_pItem)
        return;
    delete m_pItem;
    m_pItem = item;
    if (m_pItem)
        m_pItem->SetOwner(this);
}

void CDrawControl::Serialize(CArchive& ar)
{
    CDrawObject::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteObject(m_pItem);
        return;
    }
    // A newly read object raises the loaded count and a back reference does not, so comparing the
    // counts tells the two apart.
    const DWORD before = ar.GetLoadedCount();
    CObject* read = ar.ReadObject(RUNTIME_CLASS(COleQNCntrItem));
    if (!read)
        return;
    // A back reference names an item another object owns: two owners of one item is a broken
    // archive.
    if (ar.GetLoadedCount() == before)
        AfxThrowArchiveException(CArchiveException::badIndex);
    SetItem(static_cast<COleQNCntrItem*>(read));
}

void CDrawControl::SetForeColor(COLORREF)
{
    if (!IsLocked())
        SetDocModified();
}

void CDrawControl::SetBackColor(COLORREF)
{
    if (!IsLocked())
        SetDocModified();
}

BOOL CDrawControl::IsEmpty()
{
    return m_pItem == nullptr;
}

// The angle is a turn added to the present rotation, unlike CDrawBase::Rotate, which takes the
// final angle.
void CDrawControl::Rotate(LONG angle, BOOL bForce, const POINT* pivot)
{
    if (IsLocked() || (angle == 0 && !bForce))
        return;
    const POINT c = PivotOrCentre(pivot);
    // Brings negative and large turns into 0 to 3599: -900 becomes 2700, and a rotation of 1800
    // then ends at 4500 - 3600 = 900.
    const int turn = ((int(angle) % 3600) + 3600) % 3600;
    m_nRotation = LONG((int(m_nRotation) + turn) % 3600);
    // The origin and the rectangle turn about the same pivot, fixed before either changes, so they
    // keep their places relative to each other.
    POINT o = m_ptOrigin;
    RotatePoint(o, c, turn);
    m_ptOrigin = o;
    CRect r = m_rect;
    RotateRect(r, c, turn);
    r.NormalizeRect();
    m_rect = r;
    SetDocModified();
}

BOOL CDrawControl::Draw(QnPrinter* printer, LONG, const POINT* labelOffset, LONG, LONG flag)
{
    if (!printer || flag == 1 || IsEmpty() || !IsPrintable() || (m_pDocument && m_pDocument->IsPrintAborted()))
        return FALSE;
    // No OLE server renders the item here: without its snapshot nothing is drawn.
    IVokPicture* snapshot = m_pItem ? m_pItem->GetSnapshot() : nullptr;
    if (!snapshot)
        return FALSE;
    TRACE_ENTER(this);
    // The offsets are 64-bit so that the sums below cannot overflow before Clamp limits them.
    const int64_t ox = labelOffset ? labelOffset->x : 0, oy = labelOffset ? labelOffset->y : 0;
    RECT device{Clamp(m_rect.left + ox), Clamp(m_rect.top + oy), Clamp(m_rect.right + ox), Clamp(m_rect.bottom + oy)};
    printer->GetScaler().RectToDevice(device);
    CRect dst(device);
    dst.NormalizeRect();
    // A failing picture is only traced: the exception stops here, TRACE_EXIT still runs and the
    // caller can go on with the label.
    try {
        IVokPicture picture(TRUE);
        picture.Call108(snapshot->m_lpDispatch);
        // The picture takes the angle in units ten times finer: a quarter turn, 900 here, is
        // passed as 9000.
        picture.Put14(m_nRotation * 10);
        picture.Put16(2);
        if (!printer->DrawBitmap(&picture, dst, nullptr, FALSE))
            TRACE_TEXT(this, u"CDrawControl::Draw : the snapshot was not drawn");
    } catch (CException& e) {
        TRACE_TEXT(this, CString(u"CDrawControl::Draw : ") + e.GetErrorMessage());
    }
    TRACE_EXIT(this);
    return FALSE;
}

LPDISPATCH CDrawControl::AutoGetObject()
{
    return m_pItem ? m_pItem->GetObjectDispatch() : nullptr;
}

CString CDrawControl::AutoGetConnectedServer()
{
    return m_pItem ? m_pItem->GetProgID() : CString();
}

CString CDrawControl::AutoGetLinkedFileName()
{
    return m_pItem ? m_pItem->GetLinkSource() : CString();
}

// Which item storage belongs to which OLE object. The class library names an item's storage
// "Embedding <n>" after the item's number; the number itself lies inside the item's record,
// which this engine keeps without reading. The numbers are handed out in increasing order as
// items are made, and the list keeps objects in the order they were added, so the item
// storages sorted by number are matched to the OLE objects in list order. A label with one
// OLE object (the usual case) is matched without doubt; storages left over (more storages
// than objects) are kept in the file and not shown.
void CDrawControl::AttachItemStorages(CDrawObList* list, IStorage* root)
{
    if (!list || !root)
        return;
    struct Found {
        long long number;
        CString name;
        CLSID clsid;
    };
    std::vector<Found> storages;
    IEnumSTATSTG* it = nullptr;
    if (SUCCEEDED(root->EnumElements(0, nullptr, 0, &it)) && it) {
        STATSTG stat;
        ULONG fetched = 0;
        while (it->Next(1, &stat, &fetched) == S_OK && fetched == 1) {
            if (stat.type != STGTY_STORAGE)
                continue;
            // Storages with other names give -1 and are left out, so they cannot shift the
            // pairing.
            const long long n = ItemNumberOf(stat.pwcsName);
            if (n >= 0)
                storages.push_back({n, stat.pwcsName, stat.clsid});
        }
        it->Release();
    }
    // Sorting by number puts "Embedding 2" before "Embedding 10"; sorting by name would reverse
    // them and pair the wrong items.
    std::sort(storages.begin(), storages.end(), [](const Found& a, const Found& b) { return a.number < b.number; });
    size_t next = 0;
    list->ForEach([&](CDrawObject* o) {
        auto* control = dynamic_cast<CDrawControl*>(o);
        // Other objects and controls without an item use up no storage.
        COleQNCntrItem* item = control ? control->GetItem() : nullptr;
        if (!item)
            return false;
        if (next >= storages.size())
            return true;
        // The name has to be set before LoadSnapshot, which builds the stream name from it.
        item->SetStorageName(storages[next].name);
        item->SetProgID(ProgIDOf(storages[next].clsid));
        // The storage counts as used whether or not its snapshot loads, so one damaged picture
        // does not shift the items after it.
        ++next;
        item->LoadSnapshot(root);
        return false;
    });
}
