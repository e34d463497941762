// The named collection classes of the class library, over the CArray, CList and
// CMap templates. Those the library stores (object, string and number arrays,
// object and string lists, string and object maps) serialize in its format;
// the pointer collections are not serializable, as there.
#pragma once
#include "platform/foundation/CArray.h"
#include "platform/foundation/CList.h"
#include "platform/foundation/CMap.h"

class CObArray : public CArray<CObject*, CObject*> {
    DECLARE_SERIAL(CObArray)
public:
    void Serialize(CArchive& ar) override;
    // The entries name objects the collection does not own; those a load frees leave it.
    BOOL OwnsLoaded(const CObject*) const override { return FALSE; }
    void LetGoOfLoaded(const std::unordered_set<const CObject*>& going) override;
};

class CPtrArray : public CArray<void*, void*> {
    DECLARE_DYNAMIC(CPtrArray)
public:
    void Serialize(CArchive& ar) override { CObject::Serialize(ar); }
};

class CDWordArray : public CArray<DWORD, DWORD> {
    DECLARE_SERIAL(CDWordArray)
};

class CWordArray : public CArray<WORD, WORD> {
    DECLARE_SERIAL(CWordArray)
};

class CByteArray : public CArray<BYTE, BYTE> {
    DECLARE_SERIAL(CByteArray)
public:
    void Serialize(CArchive& ar) override;
};

class CUIntArray : public CArray<UINT, UINT> {
    DECLARE_DYNAMIC(CUIntArray)
public:
    void Serialize(CArchive& ar) override { CObject::Serialize(ar); }
};

class CStringArray : public CArray<CString, const CString&> {
    DECLARE_SERIAL(CStringArray)
public:
    using CArray<CString, const CString&>::Add;
    INT_PTR Add(LPCTSTR s) { return CArray::Add(CString(s)); }
};

class CObList : public CList<CObject*, CObject*> {
    DECLARE_SERIAL(CObList)
public:
    explicit CObList(INT_PTR nBlockSize = 10) : CList(nBlockSize) {}
    // The entries name objects the collection does not own; those a load frees leave it.
    BOOL OwnsLoaded(const CObject*) const override { return FALSE; }
    void LetGoOfLoaded(const std::unordered_set<const CObject*>& going) override;
};

class CPtrList : public CList<void*, void*> {
    DECLARE_DYNAMIC(CPtrList)
public:
    explicit CPtrList(INT_PTR nBlockSize = 10) : CList(nBlockSize) {}
    void Serialize(CArchive& ar) override { CObject::Serialize(ar); }
};

class CStringList : public CList<CString, const CString&> {
    DECLARE_SERIAL(CStringList)
public:
    explicit CStringList(INT_PTR nBlockSize = 10) : CList(nBlockSize) {}
};

// String keys compare case-sensitively.
class CMapStringToPtr : public marlo::HashMap<CString, LPCTSTR, void*, void*, marlo::StringKeyHash> {
    DECLARE_DYNAMIC(CMapStringToPtr)
public:
    explicit CMapStringToPtr(INT_PTR nBlockSize = 10) : HashMap(nBlockSize) {}
    void Serialize(CArchive& ar) override { CObject::Serialize(ar); }
};

class CMapStringToOb : public marlo::HashMap<CString, LPCTSTR, CObject*, CObject*, marlo::StringKeyHash> {
    DECLARE_SERIAL(CMapStringToOb)
public:
    explicit CMapStringToOb(INT_PTR nBlockSize = 10) : HashMap(nBlockSize) {}
    // The entries name objects the collection does not own; those a load frees leave it.
    BOOL OwnsLoaded(const CObject*) const override { return FALSE; }
    void LetGoOfLoaded(const std::unordered_set<const CObject*>& going) override;
};

class CMapStringToString : public marlo::HashMap<CString, LPCTSTR, CString, LPCTSTR, marlo::StringKeyHash> {
    DECLARE_SERIAL(CMapStringToString)
public:
    explicit CMapStringToString(INT_PTR nBlockSize = 10) : HashMap(nBlockSize) {}
};

class CMapPtrToPtr : public marlo::HashMap<void*, void*, void*, void*, marlo::ShiftKeyHash> {
    DECLARE_DYNAMIC(CMapPtrToPtr)
public:
    explicit CMapPtrToPtr(INT_PTR nBlockSize = 10) : HashMap(nBlockSize) {}
    void Serialize(CArchive& ar) override { CObject::Serialize(ar); }
};

class CMapWordToPtr : public marlo::HashMap<WORD, WORD, void*, void*, marlo::ShiftKeyHash> {
    DECLARE_DYNAMIC(CMapWordToPtr)
public:
    explicit CMapWordToPtr(INT_PTR nBlockSize = 10) : HashMap(nBlockSize) {}
    void Serialize(CArchive& ar) override { CObject::Serialize(ar); }
};

class CMapPtrToWord : public marlo::HashMap<void*, void*, WORD, WORD, marlo::ShiftKeyHash> {
    DECLARE_DYNAMIC(CMapPtrToWord)
public:
    explicit CMapPtrToWord(INT_PTR nBlockSize = 10) : HashMap(nBlockSize) {}
    void Serialize(CArchive& ar) override { CObject::Serialize(ar); }
};

class CMapWordToOb : public marlo::HashMap<WORD, WORD, CObject*, CObject*, marlo::ShiftKeyHash> {
    DECLARE_SERIAL(CMapWordToOb)
public:
    explicit CMapWordToOb(INT_PTR nBlockSize = 10) : HashMap(nBlockSize) {}
    // The entries name objects the collection does not own; those a load frees leave it.
    BOOL OwnsLoaded(const CObject*) const override { return FALSE; }
    void LetGoOfLoaded(const std::unordered_set<const CObject*>& going) override;
};
