/*
 * Gives the named collections their run-time class records, registers the storable ones, and
 * defines the members that differ from the templates' own. Object and byte arrays are stored as a
 * count followed by their contents, and loading replaces what the array held. The LetGoOfLoaded
 * overrides take a set of object addresses and drop the entries that match, comparing pointers
 * without touching the objects.
 */
#include "platform/foundation/Collections.h"

IMPLEMENT_SERIAL(CObArray, CObject, 0)
IMPLEMENT_DYNAMIC(CPtrArray, CObject)
IMPLEMENT_SERIAL(CDWordArray, CObject, 0)
IMPLEMENT_SERIAL(CWordArray, CObject, 0)
IMPLEMENT_SERIAL(CByteArray, CObject, 0)
IMPLEMENT_DYNAMIC(CUIntArray, CObject)
IMPLEMENT_SERIAL(CStringArray, CObject, 0)
IMPLEMENT_SERIAL(CObList, CObject, 0)
IMPLEMENT_DYNAMIC(CPtrList, CObject)
IMPLEMENT_SERIAL(CStringList, CObject, 0)
IMPLEMENT_DYNAMIC(CMapStringToPtr, CObject)
IMPLEMENT_SERIAL(CMapStringToOb, CObject, 0)
IMPLEMENT_SERIAL(CMapStringToString, CObject, 0)
IMPLEMENT_DYNAMIC(CMapPtrToPtr, CObject)
IMPLEMENT_DYNAMIC(CMapWordToPtr, CObject)
IMPLEMENT_DYNAMIC(CMapPtrToWord, CObject)
IMPLEMENT_SERIAL(CMapWordToOb, CObject, 0)

void AfxRegisterFoundationClasses() {
    // The initializer of a local static runs once, even with several threads calling, so repeated
    // calls register nothing twice. The list matches the IMPLEMENT_SERIAL classes above; a new one
    // belongs in both.
    static const bool done = [] {
        for (CRuntimeClass* c : {RUNTIME_CLASS(CObArray), RUNTIME_CLASS(CDWordArray), RUNTIME_CLASS(CWordArray),
                                 RUNTIME_CLASS(CByteArray), RUNTIME_CLASS(CStringArray), RUNTIME_CLASS(CObList),
                                 RUNTIME_CLASS(CStringList), RUNTIME_CLASS(CMapStringToOb),
                                 RUNTIME_CLASS(CMapStringToString), RUNTIME_CLASS(CMapWordToOb)})
            AfxRegisterClass(c);
        return true;
    }();
    (void)done;
}

void CObArray::Serialize(CArchive& ar) {
    // Elements are read without a class check, as any CObject may be stored.
    if (ar.IsStoring()) {
        ar.WriteCount(DWORD_PTR(m_data.size()));
        for (CObject* p : m_data) ar << p;
    } else {
        DWORD_PTR n = ar.ReadCount();
        m_data.clear();
        // Nothing is reserved from the stored count. If a read throws, the objects already read
        // stay in the array.
        for (DWORD_PTR i = 0; i < n; ++i) {
            CObject* p;
            ar >> p;
            m_data.push_back(p);
        }
    }
}

void CObArray::LetGoOfLoaded(const std::unordered_set<const CObject*>& going) {
    // Runs from the end because RemoveAt shifts later entries down: removing index 3 of 5 moves
    // entry 4, already checked, to 3.
    for (INT_PTR i = GetSize(); i-- > 0;)
        if (going.count(GetAt(i))) RemoveAt(i);
}

void CObList::LetGoOfLoaded(const std::unordered_set<const CObject*>& going) {
    for (POSITION pos = GetHeadPosition(); pos;) {
        POSITION here = pos;
        // GetNext moves pos on before the node at here is removed, so the walk never continues
        // from a removed node.
        if (going.count(GetNext(pos))) RemoveAt(here);
    }
}

void CMapStringToOb::LetGoOfLoaded(const std::unordered_set<const CObject*>& going) {
    // Keys are gathered first, since removing an entry during the walk would take away the pair
    // PGetNextAssoc continues from.
    std::vector<CString> keys;
    for (const CPair* p = PGetFirstAssoc(); p; p = PGetNextAssoc(p))
        if (going.count(p->value)) keys.push_back(p->key);
    for (const CString& key : keys) RemoveKey(key);
}

void CMapWordToOb::LetGoOfLoaded(const std::unordered_set<const CObject*>& going) {
    std::vector<WORD> keys;
    for (const CPair* p = PGetFirstAssoc(); p; p = PGetNextAssoc(p))
        if (going.count(p->value)) keys.push_back(p->key);
    // An object held under several keys loses all of them.
    for (WORD key : keys) RemoveKey(key);
}

void CByteArray::Serialize(CArchive& ar) {
    // The bytes go as one block.
    if (ar.IsStoring()) {
        ar.WriteCount(DWORD_PTR(m_data.size()));
        ar.Write(m_data.data(), UINT(m_data.size()));
    } else {
        DWORD_PTR n = ar.ReadCount();
        m_data.clear();
        // Grows by at most 1 MiB per read, so a false count fails in EnsureRead before the array
        // is sized to it. A count of 2.5 MiB takes steps of 1, 1 and 0.5 MiB.
        constexpr DWORD_PTR kStep = 1 << 20;
        for (DWORD_PTR done = 0; done < n;) {
            DWORD_PTR step = std::min(kStep, n - done);
            m_data.resize(size_t(done + step));
            ar.EnsureRead(m_data.data() + done, UINT(step));
            done += step;
        }
    }
}
