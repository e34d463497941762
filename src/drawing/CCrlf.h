// The line-break records of a text run. A run keeps its text without line-break characters;
// where a line ends it holds a CCrlf in its sorted CCrlfList. Record n closes line n; the end
// record (kind CRLF_END, position -1, ordinal -1) closes the last line and is always last.
// Each record carries the measured extent of its line.
//
// A caret position inside a run is a pair (character index, ordinal): ordinal -1 stands for
// the character itself, ordinal m for the m-th break at that index.
#pragma once
#include "platform/foundation/CObject.h"
#include "platform/foundation/CRect.h"
#include "platform/foundation/Collections.h"
#include "platform/foundation/WinTypes.h"

#include <vector>

class CArchive;
class CLabelDoc;

enum : DWORD {
    CRLF_HARD = 0,  // a carriage return or line feed of the text
    CRLF_SOFT = 1,  // inserted by word wrap
    CRLF_VALUE = 2, // a line break inside a variable's value
    CRLF_END = 3,   // the end record
};

class CCrlf : public CObject {
    DECLARE_SERIAL(CCrlf)
public:
    // Positions and ordinals are stored as signed 16-bit values.
    static constexpr LONG kMaxStoredPosition = 32767;

    CCrlf() = default;
    explicit CCrlf(CLabelDoc* doc);
    CCrlf(CLabelDoc* doc, LONG position, LONG ordinal, DWORD kind);
    // Takes kind, position, ordinal and document, copies width and height; dirty.
    CCrlf(CLabelDoc* doc, const CCrlf& source);
    // Copies kind, position, ordinal and document only.
    CCrlf& operator=(const CCrlf& other);

    // 6 bytes: kind, position, ordinal (WORD each). Storing a position or ordinal outside the
    // 16-bit range throws rather than wrap around.
    void Serialize(CArchive& ar) override;

    BOOL IsEnd() const { return m_nKind == CRLF_END; }
    CRect GetRect() const { return CRect(m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight); }

    DWORD m_nKind = CRLF_HARD;
    LONG m_nPosition = 0;
    LONG m_nOrdinal = 0;
    BOOL m_bDirty = TRUE;
    LONG m_nLeft = 0;
    LONG m_nTop = 0;
    LONG m_nWidth = 0;
    LONG m_nHeight = 0;
    LONG m_nNaturalWidth = 0;
    LONG m_nNaturalHeight = 0;
    float m_fWidthRatio = 1.0f;
    CLabelDoc* m_pDocument = nullptr;
};

// The sorted records of one run, ascending by (position, ordinal), the end record last. Each
// record belongs to one list: the run empties it (DeleteAll), and a list freed on its own (one a
// damaged file holds where another object belongs) frees what it still holds.
class CCrlfList : public CObList {
    DECLARE_SERIAL(CCrlfList)
public:
    // The first file version that stores the end record.
    static constexpr WORD kEndRecordVersion = 405;

    CCrlfList() = default;
    explicit CCrlfList(CLabelDoc* doc) : m_pDocument(doc) {}
    CCrlfList(const CCrlfList&) = delete;
    CCrlfList& operator=(const CCrlfList&) = delete;
    ~CCrlfList() override { DeleteAll(); }

    void Serialize(CArchive& ar) override;
    BOOL OwnsLoaded(const CObject* pOb) const override { return pOb && CObList::Find(const_cast<CObject*>(pOb)) ? TRUE : FALSE; }

    CCrlf* GetRecord(POSITION pos) const { return static_cast<CCrlf*>(const_cast<CCrlfList*>(this)->GetAt(pos)); }
    CCrlf* GetRecordAt(INT_PTR index) const;
    CCrlf* GetEnd() const;

    POSITION Find(LONG position, LONG ordinal) const;
    POSITION FindNext(LONG position, LONG ordinal) const;
    POSITION FindPrevious(LONG position, LONG ordinal) const;
    LONG GetLastOrdinal(LONG position) const;
    LONG GetLineOfPosition(LONG position, LONG ordinal) const;
    LONG CountBefore(LONG position, LONG ordinal) const;
    BOOL IsHardBreak(LONG position, LONG ordinal) const;
    BOOL IsSoftBreak(LONG position, LONG ordinal) const;
    // The list index of a record position (-1 for none).
    INT_PTR IndexOf(POSITION pos) const;

    POSITION Insert(LONG position, LONG ordinal, DWORD kind);
    // FALSE when no such record exists (nothing changes).
    BOOL Remove(LONG position, LONG ordinal);
    void Shift(LONG position, LONG ordinal, LONG delta);
    void RemoveSoftBreaks();
    // Appends a new end record.
    void AddEnd();
    // Deletes every record and empties the list.
    void DeleteAll();
    void MarkAllDirty();

    CLabelDoc* GetDocument() const { return m_pDocument; }
    void SetDocument(CLabelDoc* doc) { m_pDocument = doc; }

private:
    // Renumbers the records at a position 0, 1, 2... from the first one.
    void Renumber(LONG position);

    CLabelDoc* m_pDocument = nullptr;
    // The records' positions by line, rebuilt when the list has changed its shape since: word
    // wrap asks for records by line number many times between two changes.
    mutable std::vector<POSITION> m_lineIndex;
    mutable uint64_t m_indexedShape = ~uint64_t(0);
    // The number of records before the end record when they are ascending by (position,
    // ordinal) and the end record, if any, is last; -1 otherwise (searches then walk the list).
    mutable INT_PTR m_nSortedRecords = -1;
    // Brings the index up to date with the list; Forget makes the next use rebuild it (after
    // positions or ordinals of records changed in place).
    void UpdateIndex() const;
    void ForgetIndex() const { m_indexedShape = ~uint64_t(0); }
    // Where a record stands in the up-to-date index (its size for none), found without walking
    // the index where the list's order allows.
    INT_PTR IndexInIndex(POSITION pos) const;
    // Takes a record just linked at index i (before the record that stood there) into the index.
    void IndexInserted(POSITION at, INT_PTR i) const;
};
