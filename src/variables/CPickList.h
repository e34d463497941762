// The list of values offered for a form or free variable: private (kept in the label file) or
// shared (kept in a pick-list file of the shared folder, the document holding a copy).
#pragma once
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"
#include "platform/foundation/Collections.h"

#include <memory>

class CArchive;
class CSharedLists;
class IPickList;
struct IDispatch;

class CPickList : public CObject {
    DECLARE_SERIAL(CPickList)
public:
    explicit CPickList(BOOL bShared = FALSE);
    ~CPickList() override;
    CPickList& operator=(const CPickList& other);

    // default value, list name, shared flag (32-bit), values (count, then each string).
    void Serialize(CArchive& ar) override;

    void Clear();
    LONG RemoveAll();
    void SetListName(const CString& text) { m_strListName = text; }
    const CString& GetListName() const { return m_strListName; }
    void SetDefaultValue(const CString& text) { m_strDefaultValue = text; }
    const CString& GetDefaultValue() const { return m_strDefaultValue; }
    void SetShared(BOOL b) { m_bShared = b ? TRUE : FALSE; }
    BOOL IsShared() const { return m_bShared; }
    CStringArray& GetValues() { return m_values; }
    LONG GetCount() const { return LONG(m_values.GetSize()); }

    LONG GetDefaultIndex() const;
    void SetDefaultIndex(LONG index);
    BOOL AddValue(const CString& text);
    BOOL DeleteValue(const CString& text);
    // Indexes outside 0 to count-1 read nothing (an empty text) and change nothing.
    BOOL DeleteValueAt(LONG index);
    CString GetValueAt(LONG index) const;
    BOOL SetValueAt(LONG index, const CString& text);
    BOOL IsValidIndex(LONG index) const { return index >= 0 && index < GetCount(); }

    CSharedLists* GetSharedList() const { return m_bShared ? m_pSharedList.get() : nullptr; }
    BOOL LoadShared();
    BOOL LoadSharedByName(const CString& name);
    BOOL SaveShared();
    BOOL IsSharedListMissing();
    // Adds a value to the shared list's file and to this copy, under one hold of the file,
    // so that values other stations added meanwhile are kept.
    BOOL AddSharedValue(const CString& text);

    // The list's automation face with a reference for the caller; none without a requester. The
    // first request makes it, with the requesting variable as its parent, and the list keeps it
    // until it goes.
    IDispatch* GetIDispatch(IDispatch* parent);

private:
    // Detaches the face (a client's reference then reaches nothing of the list) and drops the
    // list's reference.
    void ReleaseFace();
    BOOL TakeFromList(const CSharedLists& list);

    CString m_strDefaultValue;
    CString m_strListName;
    BOOL m_bShared = FALSE;
    CStringArray m_values;
    IPickList* m_pFace = nullptr;
    std::unique_ptr<CSharedLists> m_pSharedList;
};
