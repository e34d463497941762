// CList: a doubly linked list with POSITION iteration, as in the class library.
// Head and tail access on an empty list throws CInvalidArgException.
#pragma once
#include "platform/foundation/SerializeElements.h"

#include <cstdint>

template <class TYPE, class ARG_TYPE = const TYPE&> class CList : public CObject {
protected:
    struct CNode {
        CNode* pNext;
        CNode* pPrev;
        TYPE data;
    };

public:
    explicit CList(INT_PTR nBlockSize = 10) { (void)nBlockSize; }
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;
    ~CList() override { RemoveAll(); }

    INT_PTR GetCount() const { return m_nCount; }
    INT_PTR GetSize() const { return m_nCount; }
    // Counts the changes of the list's shape (nodes linked or unlinked): an index of positions
    // kept beside the list is valid while this stays the same.
    uint64_t GetShapeChanges() const { return m_nShapeChanges; }
    BOOL IsEmpty() const { return m_nCount == 0; }

    TYPE& GetHead() { return NonEmpty(m_pNodeHead)->data; }
    const TYPE& GetHead() const { return NonEmpty(m_pNodeHead)->data; }
    TYPE& GetTail() { return NonEmpty(m_pNodeTail)->data; }
    const TYPE& GetTail() const { return NonEmpty(m_pNodeTail)->data; }

    TYPE RemoveHead() {
        CNode* p = NonEmpty(m_pNodeHead);
        TYPE v = std::move(p->data);
        Unlink(p);
        return v;
    }
    TYPE RemoveTail() {
        CNode* p = NonEmpty(m_pNodeTail);
        TYPE v = std::move(p->data);
        Unlink(p);
        return v;
    }

    POSITION AddHead(ARG_TYPE newElement) { return Pos(Link(nullptr, m_pNodeHead, newElement)); }
    POSITION AddTail(ARG_TYPE newElement) { return Pos(Link(m_pNodeTail, nullptr, newElement)); }
    void AddHead(const CList* pNewList) {
        if (!pNewList || pNewList == this) AfxThrowInvalidArgException();
        for (CNode* p = pNewList->m_pNodeTail; p; p = p->pPrev) AddHead(p->data);
    }
    void AddTail(const CList* pNewList) {
        if (!pNewList || pNewList == this) AfxThrowInvalidArgException();
        for (CNode* p = pNewList->m_pNodeHead; p; p = p->pNext) AddTail(p->data);
    }

    void RemoveAll() {
        for (CNode* p = m_pNodeHead; p;) {
            CNode* next = p->pNext;
            delete p;
            p = next;
        }
        m_pNodeHead = m_pNodeTail = nullptr;
        m_nCount = 0;
        ++m_nShapeChanges;
    }

    POSITION GetHeadPosition() const { return Pos(m_pNodeHead); }
    POSITION GetTailPosition() const { return Pos(m_pNodeTail); }
    // The element at rPosition; rPosition moves on (nullptr after the last).
    TYPE& GetNext(POSITION& rPosition) { return Step(rPosition, &CNode::pNext)->data; }
    const TYPE& GetNext(POSITION& rPosition) const { return Step(rPosition, &CNode::pNext)->data; }
    TYPE& GetPrev(POSITION& rPosition) { return Step(rPosition, &CNode::pPrev)->data; }
    const TYPE& GetPrev(POSITION& rPosition) const { return Step(rPosition, &CNode::pPrev)->data; }
    TYPE& GetAt(POSITION position) { return Node(position)->data; }
    const TYPE& GetAt(POSITION position) const { return Node(position)->data; }
    void SetAt(POSITION pos, ARG_TYPE newElement) { Node(pos)->data = newElement; }
    void RemoveAt(POSITION position) { Unlink(Node(position)); }

    // A null position inserts at the head (before) or the tail (after).
    POSITION InsertBefore(POSITION position, ARG_TYPE newElement) {
        if (!position) return AddHead(newElement);
        CNode* p = Node(position);
        return Pos(Link(p->pPrev, p, newElement));
    }
    POSITION InsertAfter(POSITION position, ARG_TYPE newElement) {
        if (!position) return AddTail(newElement);
        CNode* p = Node(position);
        return Pos(Link(p, p->pNext, newElement));
    }

    // Searches from after startAfter (from the head when null); nullptr when absent.
    POSITION Find(ARG_TYPE searchValue, POSITION startAfter = nullptr) const {
        CNode* p = startAfter ? Node(startAfter)->pNext : m_pNodeHead;
        for (; p; p = p->pNext)
            if (p->data == searchValue) return Pos(p);
        return nullptr;
    }
    // The position of the nIndex-th element; nullptr when out of range.
    POSITION FindIndex(INT_PTR nIndex) const {
        if (nIndex < 0 || nIndex >= m_nCount) return nullptr;
        CNode* p = m_pNodeHead;
        while (nIndex--) p = p->pNext;
        return Pos(p);
    }

    // Count, then the elements from head to tail.
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteCount(DWORD_PTR(m_nCount));
            for (CNode* p = m_pNodeHead; p; p = p->pNext) SerializeElements<TYPE>(ar, &p->data, 1);
        } else {
            for (DWORD_PTR n = ar.ReadCount(); n; --n) {
                TYPE v{};
                SerializeElements<TYPE>(ar, &v, 1);
                AddTail(v);
            }
        }
    }

protected:
    static POSITION Pos(CNode* p) { return reinterpret_cast<POSITION>(p); }
    static CNode* Node(POSITION pos) {
        if (!pos) AfxThrowInvalidArgException();
        return reinterpret_cast<CNode*>(pos);
    }
    // The node at rPosition; rPosition moves on to the node that link names.
    static CNode* Step(POSITION& rPosition, CNode* CNode::*link) {
        CNode* p = Node(rPosition);
        rPosition = Pos(p->*link);
        return p;
    }
    static CNode* NonEmpty(CNode* p) {
        if (!p) AfxThrowInvalidArgException();
        return p;
    }
    CNode* Link(CNode* prev, CNode* next, ARG_TYPE value) {
        CNode* p = new CNode{next, prev, TYPE(value)};
        (prev ? prev->pNext : m_pNodeHead) = p;
        (next ? next->pPrev : m_pNodeTail) = p;
        ++m_nCount;
        ++m_nShapeChanges;
        return p;
    }
    void Unlink(CNode* p) {
        (p->pPrev ? p->pPrev->pNext : m_pNodeHead) = p->pNext;
        (p->pNext ? p->pNext->pPrev : m_pNodeTail) = p->pPrev;
        delete p;
        --m_nCount;
        ++m_nShapeChanges;
    }

    CNode* m_pNodeHead = nullptr;
    CNode* m_pNodeTail = nullptr;
    INT_PTR m_nCount = 0;
    uint64_t m_nShapeChanges = 0;
};
