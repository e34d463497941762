// The OLE object: a drawing object holding an embedded or linked OLE item made on a Windows
// station. There is no OLE server here, so the item is never run or rendered: the object shows
// the item's snapshot picture (the stream "<item storage>_bmp" of the storage
// "COleClientItem_Bitmaps"), drawn through the picture server, and keeps what it cannot read
// for the next save:
// - the item's record inside "Objects" is the Windows class library's client-item record, whose
//   layout this engine does not read: it is kept as opaque bytes and written back verbatim after
//   a class tag written through the archive (so later class and object numbers stay right);
// - the item's storage ("Embedding <n>") and its snapshot stay in the compound file untouched
//   (the document copies elements it does not write).
// Where an item record ends is found by the object list (CDrawObList): the first end at which
// the rest of the list reads completely.
#pragma once
#include "automation/IVokPicture.h"
#include "drawing/CDrawObject.h"

#include <QtCore/QByteArray>

class CDrawControl;
class CDrawObList;
struct IStorage;

class COleQNCntrItem : public CObject {
    DECLARE_SERIAL(COleQNCntrItem)
public:
    // The storage holding the items' snapshot pictures.
    static constexpr const char16_t* kSnapshotStorage = u"COleClientItem_Bitmaps";
    // An item record is looked for at most this far past its class tag.
    static constexpr ULONGLONG kMaxRecord = 64 * 1024;

    COleQNCntrItem() = default;
    explicit COleQNCntrItem(CLabelDoc* pDoc) : m_pDocument(pDoc) {}
    ~COleQNCntrItem() override = default;

    // Loading reads nothing: it notes where the record starts, and the object list hands the
    // record over once it has found its end (SetRecord). Storing writes the record verbatim.
    void Serialize(CArchive& ar) override;

    void SetOwner(CDrawControl* owner) { m_pOwner = owner; }
    CDrawControl* GetOwner() const { return m_pOwner; }

    // ---- the record in "Objects"
    BOOL IsRecordPending() const { return m_bPending; }
    ULONGLONG GetRecordStart() const { return m_nRecordStart; }
    // The record's bytes and how many archive slots it took (objects or classes written inside
    // it by the class library; none in the records seen so far).
    void SetRecord(const QByteArray& bytes, UINT nSlots);
    const QByteArray& GetRecord() const { return m_record; }
    UINT GetRecordSlots() const { return m_nRecordSlots; }

    // ---- the item's storage and snapshot
    void SetStorageName(const CString& name) { m_strStorage = name; }
    const CString& GetStorageName() const { return m_strStorage; }
    // The item's storage name followed by "_bmp" (empty while the storage is not known).
    CString GetSnapshotName() const;
    // Reads the snapshot stream from the root storage into the picture server; TRUE when a
    // picture was taken. A picture the server cannot read leaves none (the reason traced).
    BOOL LoadSnapshot(IStorage* root);
    // The snapshot picture, or NULL without one.
    IVokPicture* GetSnapshot() { return m_snapshot.Get4() > 0 ? &m_snapshot : nullptr; }
    const CString& GetSnapshotError() const { return m_strSnapshotError; }
    // No OLE server runs here: no item answers with a dispatch interface.
    LPDISPATCH GetObjectDispatch() { return nullptr; }
    // The item's class as a ProgID, from the class the item's storage is stamped with
    // (empty when the storage or the class is not known).
    CString GetProgID() const { return m_strProgID; }
    void SetProgID(const CString& id) { m_strProgID = id; }
    // A linked item's source: the link is not read here (empty).
    CString GetLinkSource() const { return CString(); }

private:
    CLabelDoc* m_pDocument = nullptr;
    CDrawControl* m_pOwner = nullptr;
    BOOL m_bPending = FALSE;
    ULONGLONG m_nRecordStart = 0;
    QByteArray m_record;
    UINT m_nRecordSlots = 0;
    CString m_strStorage;
    CString m_strProgID;
    CString m_strSnapshotError;
    IVokPicture m_snapshot;
    // Eight values kept as zero and unused, as the item has always had.
    DWORD m_reserved[8] = {};
};

class CDrawControl : public CDrawObject {
    DECLARE_SERIAL(CDrawControl)
    DECLARE_DISPATCH_MAP()
public:
    CDrawControl();
    explicit CDrawControl(CLabelDoc* pDoc);
    ~CDrawControl() override;

    // ---- CDrawObject
    void Serialize(CArchive& ar) override;
    BOOL OwnsLoaded(const CObject* pOb) const override { return pOb && pOb == m_pItem; }
    void LetGoOfLoaded(const std::unordered_set<const CObject*>& going) override;
    CString GetTypeName() const override { return CString(u"Control"); }
    void SetForeColor(COLORREF) override;
    void SetBackColor(COLORREF) override;
    void Recalc() override {}
    BOOL QueryState(LONG) override { return TRUE; }
    BOOL Draw(QnPrinter* printer, LONG labelIndex, const POINT* labelOffset, LONG pass, LONG flag) override;
    // The angle is added to the object's rotation (an OLE object turns relative to itself).
    void Rotate(LONG angle, BOOL bForce, const POINT* pivot) override;
    BOOL IsEmpty() override;

    COleQNCntrItem* GetItem() const { return m_pItem; }
    // Takes an item (the object owns it; a previous one is deleted).
    void SetItem(COleQNCntrItem* item);

    // Gives every OLE object of the list its item storage and loads its snapshot from the root
    // storage of the file the list was read from.
    static void AttachItemStorages(CDrawObList* list, IStorage* root);

    // automation
    LPDISPATCH AutoGetObject();
    BOOL AutoEmbedFile(LPCTSTR) { return FALSE; }
    BOOL AutoLinkFile(LPCTSTR) { return FALSE; }
    BOOL AutoConnectServer(LPCTSTR) { return FALSE; }
    CString AutoGetConnectedServer();
    void AutoSetConnectedServer(LPCTSTR) {}
    CString AutoGetLinkedFileName();
    void AutoSetLinkedFileName(LPCTSTR) {}

private:
    COleQNCntrItem* m_pItem = nullptr;
};

void RegisterControlClasses();
