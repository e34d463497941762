// The ordered list of the drawing objects of one label document: drawing order, the
// "Objects" stream (archive form) and the "ObjList" section of the label text form. The list
// owns its objects.
#pragma once
#include "drawing/CDrawObject.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/Collections.h"

#include <vector>

class CDrawObject;
class CLabelDoc;
class QnPrinter;

class CDrawObList : public CObList {
    DECLARE_SERIAL(CDrawObList)
public:
    CDrawObList();
    explicit CDrawObList(CLabelDoc* pDoc);
    ~CDrawObList() override;

    void Serialize(CArchive& ar) override;
    // Reads the "ObjList" section (always with bRead TRUE); the engine never writes it.
    void ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead);

    CLabelDoc* GetDocument() const { return m_pDocument; }
    void SetDocument(CLabelDoc* pDoc) { m_pDocument = pDoc; }
    // A new DocObjects collection over the list, with the reference of its creation.
    LPDISPATCH CreateDispatch();
    // 1 <= index <= count: that object from the head; NULL otherwise.
    CDrawObject* GetAt(LONG index) const;
    CDrawObject* Lookup(const CString& name) const;
    LONG CountPrintable() const;
    LONG CountOfType(LONG type) const;
    LONG CountTexts() const { return CountOfType(0); }
    LONG CountBarcodes() const { return CountOfType(1); }
    LONG CountImages() const { return CountOfType(2); }
    LONG CountFigures() const;
    void DeleteAll();
    // Walks the objects head to tail until fn answers true.
    template <class F> void ForEach(F&& fn) const
    {
        for (POSITION pos = GetHeadPosition(); pos;)
            if (fn(static_cast<CDrawObject*>(GetNext(pos))))
                return;
    }

    // Draws one label at a label position: for every printable object that meets the label,
    // its value for label n (counted from 1 in the job) and then its drawing, repeated for the
    // object with the next pass number (from 1) while its Draw answers TRUE. On a spooler
    // printer objects whose computed rectangle is empty are passed over.
    void DrawLabel(QnPrinter* printer, LONG labelIndex, const POINT* labelOffset, BOOL bForce);
    // The passes of one object are bounded, so that an object that always asks again cannot
    // hold the print.
    static constexpr LONG kMaxPasses = 64;

    // How many objects the last archive load declared and how many it kept.
    WORD GetDeclaredCount() const { return m_wDeclared; }
    // How many entries the last text-form read named with a kind that could not be made
    // (texts, barcodes and images until their kinds exist).
    int GetSkippedCount() const { return m_nSkipped; }

    // How many archive slots an OLE item's record may take beyond its own when its end is
    // looked for.
    static constexpr UINT kMaxRecordSlots = 2;

private:
    // A list the archive made (read where the document's list holds single objects, a damaged
    // file) owns the objects it read new and frees them with itself; a paragraph it names by
    // back reference belongs elsewhere. The document's own list is emptied by the document.
    bool m_bOwnsRead = false;
    std::vector<const CDrawObject*> m_notOwned;
    // Reads the elements from..n-1 into out. With bStrict only new drawing objects are
    // accepted (a reading on trial). An OLE object whose item record's end is not known yet
    // hands the rest of the list to FindItemRecordEnd.
    void ReadElements(CArchive& ar, WORD from, WORD n, std::vector<CDrawObject*>& out, BOOL bStrict);
    // The objects read take their places at the end of the list, each once; a barcode's free
    // text paragraph that no list holds follows its barcode.
    void TakeRead(const std::vector<CDrawObject*>& read);
    // The outermost list's end of the load: what this list and the document's list hold is
    // kept with what those objects own, the rest of what the stream made is freed.
    void KeepTaken(CArchive::OwnedLoad& load);
    // Tries the end offsets of the item's record in increasing order, at most
    // COleQNCntrItem::kMaxRecord past its start: an end counts where the objects from..n-1 read
    // completely as new drawing objects and the stream ends right after them. The load map is
    // set back, and the objects read are deleted, after each failed try. Takes the first end
    // that reads; throws the archive exception when none does.
    void FindItemRecordEnd(CArchive& ar, class CDrawControl* control, WORD from, WORD n,
                           std::vector<CDrawObject*>& out);
    // TRUE when the bytes at that position begin a drawing object (a class tag of a drawing
    // class, new or read before); the archive is left anywhere.
    static BOOL StartsDrawingObject(CArchive& ar, ULONGLONG at);

    CLabelDoc* m_pDocument = nullptr;
    WORD m_wDeclared = 0;
    int m_nSkipped = 0;
};

// Registers the stored classes of drawing objects with the archive's class registry. A static
// library drops the registration of a class nobody names, so the list calls it before it reads.
// Other kinds add their classes through RegisterDrawingClass.
void RegisterDrawingClasses();
void RegisterDrawingClass(struct CRuntimeClass* pClass);
