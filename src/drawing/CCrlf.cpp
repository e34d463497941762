/*
 * Stores, loads, searches and edits the ordered break records that divide a run's text into lines.
 * Access by line number and the exact and forward searches go through a cached vector of list
 * positions, which UpdateIndex rebuilds once the list's shape counter or size no longer matches;
 * backward searches and counts walk the list itself. Insert patches the cache in place, while
 * Shift rewrites keys without relinking a node and so has to drop it. Insert, Remove and Shift
 * also renumber records sharing a position, because a break is addressed by its (position,
 * ordinal) pair.
 */
#include "drawing/CCrlf.h"
#include "drawing/LayoutSteps.h"

#include <algorithm>

#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CException.h"

IMPLEMENT_SERIAL(CCrlf, CObject, 1)
IMPLEMENT_SERIAL(CCrlfList, CObList, 1)

// ---- CCrlf

CCrlf::CCrlf(CLabelDoc* doc) : m_pDocument(doc) {}

// The kind is cut to 16 bits because Serialize writes it as a WORD.
CCrlf::CCrlf(CLabelDoc* doc, LONG position, LONG ordinal, DWORD kind)
    : m_nKind(kind & 0xFFFF), m_nPosition(position), m_nOrdinal(ordinal), m_pDocument(doc)
{
}

// The source's document wins; doc is only the fallback for a source without one. Left, top,
// natural size and width ratio keep their defaults.
CCrlf::CCrlf(CLabelDoc* doc, const CCrlf& source)
    : CObject(), m_nKind(source.m_nKind), m_nPosition(source.m_nPosition), m_nOrdinal(source.m_nOrdinal),
      m_nWidth(source.m_nWidth), m_nHeight(source.m_nHeight), m_pDocument(source.m_pDocument ? source.m_pDocument : doc)
{
}

// The target keeps its own extent and m_bDirty. Assigning to a record already in a list changes
// its sort key without changing the list's shape, so the cached index does not notice.
CCrlf& CCrlf::operator=(const CCrlf& other)
{
    m_nKind = other.m_nKind;
    m_nPosition = other.m_nPosition;
    m_nOrdinal = other.m_nOrdinal;
    m_pDocument = other.m_pDocument;
    return *this;
}

void CCrlf::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // Positions and ordinals are 16-bit in the file: a value beyond that range is refused
        // rather than wrapped onto another character.
        if (m_nPosition < -1 || m_nPosition > kMaxStoredPosition || m_nOrdinal < -1 || m_nOrdinal > kMaxStoredPosition)
            AfxThrowArchiveException(CArchiveException::genericException);
        ar << WORD(m_nKind) << WORD(m_nPosition) << WORD(m_nOrdinal);
    } else {
        WORD kind;
        // Read as signed values so that the end record's -1, stored as 0xFFFF, comes back as -1
        // and not as 65535.
        short position, ordinal;
        ar >> kind >> position >> ordinal;
        m_nKind = kind;
        m_nPosition = position;
        m_nOrdinal = ordinal;
        m_pDocument = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
        // The extent is not in the file, so a loaded record starts dirty.
        m_bDirty = TRUE;
    }
}

// ---- CCrlfList

void CCrlfList::Serialize(CArchive& ar)
{
    m_pDocument = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
    if (ar.IsStoring()) {
        CObList::Serialize(ar);
        return;
    }
    DeleteAll();
    // Each record belongs to one list and is written once: a back reference to a record read
    // before (in this list or another) would give two owners to one record, so it is refused.
    for (DWORD_PTR n = ar.ReadCount(); n; --n) {
        // The loaded count rises only when a new object is read; if it is unchanged after
        // ReadObject, the archive answered with an earlier object.
        const DWORD before = ar.GetLoadedCount();
        CObject* o = ar.ReadObject(RUNTIME_CLASS(CCrlf));
        if (!o || ar.GetLoadedCount() == before)
            AfxThrowArchiveException(CArchiveException::badIndex);
        AddTail(o);
    }
    // Files before version 405 hold no end record, so one is appended here. Without a document the
    // version is taken as current and nothing is added.
    const WORD version = m_pDocument ? m_pDocument->GetFileVersion() : CLabelDoc::kCurrentFileVersion;
    if (version < kEndRecordVersion)
        AddEnd();
}

// The index counts the end record too, so the last valid value is GetCount() - 1; anything outside
// answers null.
CCrlf* CCrlfList::GetRecordAt(INT_PTR index) const
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    UpdateIndex();
    return GetRecord(m_lineIndex[size_t(index)]);
}

void CCrlfList::UpdateIndex() const
{
    // Both tests see only linking and unlinking. Code that changes a position or ordinal in place
    // must keep the order intact or call ForgetIndex.
    if (m_indexedShape == GetShapeChanges() && m_lineIndex.size() == size_t(GetCount()))
        return;
    marlo::drawing::CountLayoutSteps(uint64_t(GetCount()));
    m_lineIndex.clear();
    m_lineIndex.reserve(size_t(GetCount()));
    for (POSITION pos = GetHeadPosition(); pos; GetNext(pos))
        m_lineIndex.push_back(pos);
    m_indexedShape = GetShapeChanges();
    // Records are kept ascending, but a list read from a file may not be: searches use the
    // index only when they would find what a walk from the head finds.
    INT_PTR sorted = INT_PTR(m_lineIndex.size());
    // The end record's key (-1, -1) would sort first although it stands last, so it is left out of
    // the sorted part. Records (3,0), (5,0), (5,1), end give 3.
    if (sorted > 0 && GetRecord(m_lineIndex.back())->IsEnd())
        --sorted;
    for (INT_PTR i = 0; i < sorted && sorted >= 0; ++i) {
        const CCrlf* r = GetRecord(m_lineIndex[size_t(i)]);
        if (r->IsEnd())
            sorted = -1;
        else if (i > 0) {
            const CCrlf* p = GetRecord(m_lineIndex[size_t(i - 1)]);
            // Equal keys count as unsorted as well, since a binary search could not tell which of
            // the two a walk would meet first.
            if (p->m_nPosition > r->m_nPosition ||
                (p->m_nPosition == r->m_nPosition && p->m_nOrdinal >= r->m_nOrdinal))
                sorted = -1;
        }
    }
    m_nSortedRecords = sorted;
}

// Looks at the tail only: an end record standing anywhere else is not reported.
CCrlf* CCrlfList::GetEnd() const
{
    if (IsEmpty())
        return nullptr;
    CCrlf* last = GetRecord(GetTailPosition());
    return last->IsEnd() ? last : nullptr;
}

INT_PTR CCrlfList::IndexOf(POSITION target) const
{
    INT_PTR i = 0;
    for (POSITION pos = GetHeadPosition(); pos; ++i) {
        marlo::drawing::CountLayoutSteps(1);
        if (pos == target)
            return i;
        GetNext(pos);
    }
    return -1;
}

POSITION CCrlfList::Find(LONG position, LONG ordinal) const
{
    UpdateIndex();
    if (m_nSortedRecords >= 0) {
        const auto end = m_lineIndex.begin() + m_nSortedRecords;
        // Finds the first record not below the key; the test after it tells an exact match from a
        // mere successor.
        const auto it = std::partition_point(m_lineIndex.begin(), end, [&](POSITION pos) {
            const CCrlf* r = GetRecord(pos);
            return r->m_nPosition < position || (r->m_nPosition == position && r->m_nOrdinal < ordinal);
        });
        if (it != end && GetRecord(*it)->m_nPosition == position && GetRecord(*it)->m_nOrdinal == ordinal)
            return *it;
        return nullptr;
    }
    for (POSITION pos = GetHeadPosition(); pos;) {
        marlo::drawing::CountLayoutSteps(1);
        POSITION at = pos;
        const CCrlf* r = GetRecord(at);
        GetNext(pos);
        // The walk stops at the first end record, so records behind a misplaced one are not found.
        if (r->IsEnd())
            break;
        if (r->m_nPosition == position && r->m_nOrdinal == ordinal)
            return at;
    }
    return nullptr;
}

// Ordinal -1 means the character itself, which comes after every break at its index. With (5,0),
// (5,1), (9,0), FindNext(5, 0) answers (5,1), but FindNext(5, -1) answers (9,0).
POSITION CCrlfList::FindNext(LONG position, LONG ordinal) const
{
    UpdateIndex();
    if (m_nSortedRecords >= 0) {
        const auto end = m_lineIndex.begin() + m_nSortedRecords;
        const auto it = std::partition_point(m_lineIndex.begin(), end, [&](POSITION pos) {
            const CCrlf* r = GetRecord(pos);
            return !(r->m_nPosition > position ||
                     (ordinal != -1 && r->m_nPosition == position && r->m_nOrdinal > ordinal));
        });
        return it != end ? *it : nullptr;
    }
    for (POSITION pos = GetHeadPosition(); pos;) {
        marlo::drawing::CountLayoutSteps(1);
        POSITION at = pos;
        const CCrlf* r = GetRecord(at);
        GetNext(pos);
        if (r->IsEnd())
            break;
        if (r->m_nPosition > position || (ordinal != -1 && r->m_nPosition == position && r->m_nOrdinal > ordinal))
            return at;
    }
    return nullptr;
}

POSITION CCrlfList::FindPrevious(LONG position, LONG ordinal) const
{
    POSITION pos = GetTailPosition();
    // The end record is skipped first: its position -1 is below every character index and would
    // match as a predecessor.
    if (pos && GetRecord(pos)->IsEnd())
        GetPrev(pos);
    while (pos) {
        marlo::drawing::CountLayoutSteps(1);
        POSITION at = pos;
        const CCrlf* r = GetRecord(at);
        GetPrev(pos);
        // Mirrors FindNext: for ordinal -1 each break at the position counts as before it. With
        // (5,0), (5,1), FindPrevious(5, -1) answers (5,1) and FindPrevious(5, 1) answers (5,0).
        if (r->m_nPosition < position ||
            (r->m_nPosition == position && (ordinal == -1 || r->m_nOrdinal < ordinal)))
            return at;
    }
    return nullptr;
}

// Takes the maximum over the whole list, so it does not depend on order; -1 means no break at that
// position.
LONG CCrlfList::GetLastOrdinal(LONG position) const
{
    LONG last = -1;
    for (POSITION pos = GetHeadPosition(); pos;) {
        marlo::drawing::CountLayoutSteps(1);
        const CCrlf* r = GetRecord(pos);
        GetNext(pos);
        if (!r->IsEnd() && r->m_nPosition == position)
            last = std::max(last, r->m_nOrdinal);
    }
    return last;
}

LONG CCrlfList::GetLineOfPosition(LONG position, LONG ordinal) const
{
    POSITION found = FindPrevious(position, ordinal);
    return found ? LONG(IndexOf(found) + 1) : 0;
}

LONG CCrlfList::CountBefore(LONG position, LONG ordinal) const
{
    LONG n = 0;
    for (POSITION pos = GetHeadPosition(); pos; ++n) {
        marlo::drawing::CountLayoutSteps(1);
        const CCrlf* r = GetRecord(pos);
        GetNext(pos);
        if (r->IsEnd())
            break;
        // Stops at the exact record, not at the first greater ordinal. With (5,0), (5,1), (9,0),
        // CountBefore(5, 1) is 1, while ordinal -1 gives 2, as does an ordinal that does not exist
        // there.
        if (r->m_nPosition > position || (ordinal != -1 && r->m_nPosition == position && r->m_nOrdinal == ordinal))
            break;
    }
    return n;
}

// FALSE covers a missing record and the other kinds too, so a break that is not hard need not be
// soft: CRLF_VALUE fails both tests.
BOOL CCrlfList::IsHardBreak(LONG position, LONG ordinal) const
{
    POSITION pos = Find(position, ordinal);
    return pos && GetRecord(pos)->m_nKind == CRLF_HARD;
}

BOOL CCrlfList::IsSoftBreak(LONG position, LONG ordinal) const
{
    POSITION pos = Find(position, ordinal);
    return pos && GetRecord(pos)->m_nKind == CRLF_SOFT;
}

// The new record takes the given key and pushes an equal one back: with (5,0), (5,1), Insert(5, 0)
// leaves the old two as (5,1), (5,2). With no record at or after the key it goes before the end
// record, or to the tail if there is none.
POSITION CCrlfList::Insert(LONG position, LONG ordinal, DWORD kind)
{
    CCrlf* record = new CCrlf(m_pDocument, position, ordinal, kind);
    POSITION before = Find(position, ordinal);
    if (!before)
        before = FindNext(position, ordinal);
    if (!before && GetEnd())
        before = GetTailPosition();
    // The searches above brought the index up to date: it takes the new record in place
    // instead of being built again (word wrap inserts many records one after the other).
    const bool indexed = m_indexedShape == GetShapeChanges() && m_lineIndex.size() == size_t(GetCount());
    // Must be asked before linking, while index and list still agree.
    const INT_PTR where = indexed ? IndexInIndex(before) : -1;
    POSITION at = before ? InsertBefore(before, record) : AddTail(record);
    POSITION pos = at;
    GetNext(pos);
    while (pos) {
        marlo::drawing::CountLayoutSteps(1);
        CCrlf* r = GetRecord(pos);
        GetNext(pos);
        if (r->IsEnd() || r->m_nPosition != position)
            break;
        ++r->m_nOrdinal;
    }
    // Runs after the renumbering above: before it, the new record and its successor could carry
    // equal keys, and the index would be marked unsorted.
    if (indexed)
        IndexInserted(at, where);
    return at;
}

INT_PTR CCrlfList::IndexInIndex(POSITION pos) const
{
    const INT_PTR n = INT_PTR(m_lineIndex.size());
    // Null stands for an append, which lands one past the last entry.
    if (!pos)
        return n;
    // Word wrap inserts before the end record, one record after the other: that one is last. A
    // record of the sorted part is found by its key; anything else by a walk of the index.
    if (n > 0 && m_lineIndex.back() == pos)
        return n - 1;
    if (m_nSortedRecords > 0) {
        const CCrlf* key = GetRecord(pos);
        const auto end = m_lineIndex.begin() + m_nSortedRecords;
        const auto it = std::partition_point(m_lineIndex.begin(), end, [&](POSITION p) {
            const CCrlf* r = GetRecord(p);
            return r->m_nPosition < key->m_nPosition || (r->m_nPosition == key->m_nPosition && r->m_nOrdinal < key->m_nOrdinal);
        });
        if (it != end && *it == pos)
            return INT_PTR(it - m_lineIndex.begin());
    }
    marlo::drawing::CountLayoutSteps(uint64_t(n));
    return INT_PTR(std::find(m_lineIndex.begin(), m_lineIndex.end(), pos) - m_lineIndex.begin());
}

void CCrlfList::IndexInserted(POSITION at, INT_PTR i) const
{
    marlo::drawing::CountLayoutSteps(uint64_t(m_lineIndex.size()) - uint64_t(i) + 1);
    const auto where = m_lineIndex.begin() + i;
    m_lineIndex.insert(where, at);
    m_indexedShape = GetShapeChanges();
    if (m_nSortedRecords < 0)
        return;
    // The records after the new one at its position move up by one ordinal together: only the
    // new record's neighbours need a look.
    auto ascending = [this](INT_PTR a, INT_PTR b) {
        const CCrlf* p = GetRecord(m_lineIndex[size_t(a)]);
        const CCrlf* r = GetRecord(m_lineIndex[size_t(b)]);
        return p->m_nPosition < r->m_nPosition || (p->m_nPosition == r->m_nPosition && p->m_nOrdinal < r->m_nOrdinal);
    };
    // With 3 sorted records and an end record, index 3 is just before the end and still fine;
    // index 4 would lie behind it, and the order is lost.
    if (GetRecord(at)->IsEnd() || i > m_nSortedRecords) {
        m_nSortedRecords = -1;
        return;
    }
    ++m_nSortedRecords;
    if ((i > 0 && !ascending(i - 1, i)) || (i + 1 < m_nSortedRecords && !ascending(i, i + 1)))
        m_nSortedRecords = -1;
}

// Later breaks at the same position move down one ordinal, closing the gap. The changed count
// makes the next search rebuild the index.
BOOL CCrlfList::Remove(LONG position, LONG ordinal)
{
    POSITION at = Find(position, ordinal);
    if (!at)
        return FALSE;
    POSITION pos = at;
    GetNext(pos);
    while (pos) {
        CCrlf* r = GetRecord(pos);
        GetNext(pos);
        if (r->IsEnd() || r->m_nPosition != position)
            break;
        --r->m_nOrdinal;
    }
    delete GetRecord(at);
    RemoveAt(at);
    return TRUE;
}

// Moves every record from the given key on by delta. With (3,0), (5,0), (5,1), (8,0), Shift(5, 1,
// 1) gives (3,0), (5,0), (6,0), (9,0), and Shift(5, 0, -2) gives (3,0), (3,1), (3,2), (6,0).
void CCrlfList::Shift(LONG position, LONG ordinal, LONG delta)
{
    POSITION from = Find(position, ordinal);
    if (!from)
        from = FindNext(position, ordinal);
    if (!from)
        return;
    for (POSITION pos = from; pos;) {
        CCrlf* r = GetRecord(pos);
        GetNext(pos);
        if (r->IsEnd())
            break;
        r->m_nPosition += delta;
    }
    // Records sharing a position stay numbered 0, 1, 2...: a group moved right starts again at 0,
    // a group moved onto the position of the record before continues its numbering.
    LONG last = LONG(0x80000000);
    LONG next = 0;
    for (POSITION pos = GetHeadPosition(); pos;) {
        CCrlf* r = GetRecord(pos);
        GetNext(pos);
        if (r->IsEnd())
            break;
        if (r->m_nPosition != last) {
            last = r->m_nPosition;
            next = 0;
        }
        r->m_nOrdinal = next++;
    }
    ForgetIndex();
}

void CCrlfList::RemoveSoftBreaks()
{
    BOOL removed = FALSE;
    marlo::drawing::CountLayoutSteps(uint64_t(GetCount()));
    for (POSITION pos = GetHeadPosition(); pos;) {
        POSITION at = pos;
        CCrlf* r = GetRecord(at);
        GetNext(pos);
        if (r->m_nKind == CRLF_SOFT) {
            delete r;
            RemoveAt(at);
            removed = TRUE;
        } else if (removed) {
            // The first record kept after a run of removed ones now closes a longer line, so only
            // it is marked dirty; this can be the end record.
            r->m_bDirty = TRUE;
            removed = FALSE;
        }
    }
}

void CCrlfList::AddEnd() { AddTail(new CCrlf(m_pDocument, -1, -1, CRLF_END)); }

// The records are freed first, as RemoveAll only drops the list's nodes.
void CCrlfList::DeleteAll()
{
    for (POSITION pos = GetHeadPosition(); pos;)
        delete GetNext(pos);
    RemoveAll();
}

void CCrlfList::MarkAllDirty()
{
    for (POSITION pos = GetHeadPosition(); pos;)
        GetRecord(pos)->m_bDirty = TRUE, GetNext(pos);
}
