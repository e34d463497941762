/*
 * Keeps an ordered list of text values with a default, and copies it to and from a shared list
 * file when the list is marked shared. The editing methods change only the copy in memory;
 * SaveShared hands that copy to a new CSharedLists and writes it, while AddSharedValue edits
 * through the shared list object and then refreshes the copy. Loading empties the values and
 * refills them through TakeFromList. The default is held as text, so its index is looked up on
 * request.
 */
#include "variables/CPickList.h"

#include "automation/IPickList.h"
#include "core/CDbgReport.h"
#include "core/ResString.h"
#include "platform/automation/OleInterfaces.h"
#include "platform/foundation/CArchive.h"
#include "variables/CSharedCollection.h"

IMPLEMENT_SERIAL(CPickList, CObject, 1)

namespace {
constexpr UINT kIdsPrivateListName = 1961;
constexpr UINT kIdsUnnamedSharedList = 1068;
} // namespace

// A private list takes its name from the string resources; a shared one starts unnamed until a
// name is set, read or loaded.
CPickList::CPickList(BOOL bShared) : m_bShared(bShared ? TRUE : FALSE)
{
    if (!m_bShared)
        m_strListName = LoadResString(kIdsPrivateListName);
}

CPickList::~CPickList() { ReleaseFace(); }

CPickList& CPickList::operator=(const CPickList& other)
{
    // Without this test, assigning a list to itself would empty the values before they were
    // copied. The face and the shared list object are not copied.
    if (this != &other) {
        m_strDefaultValue = other.m_strDefaultValue;
        m_strListName = other.m_strListName;
        m_bShared = other.m_bShared;
        m_values.RemoveAll();
        for (LONG i = 0; i < other.GetCount(); ++i)
            m_values.Add(other.m_values[i]);
    }
    return *this;
}

void CPickList::ReleaseFace()
{
    if (m_pFace) {
        m_pFace->Release(TRUE);
        m_pFace = nullptr;
    }
}

void CPickList::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    if (ar.IsStoring()) {
        ar.WriteCString(m_strDefaultValue);
        ar.WriteCString(m_strListName);
        ar << m_bShared;
    } else {
        ar.ReadCString(m_strDefaultValue);
        ar.ReadCString(m_strListName);
        ar >> m_bShared;
    }
    // Reading must follow the storing order exactly, with the values last.
    m_values.Serialize(ar);
    TRACE_EXIT(this);
}

void CPickList::Clear()
{
    m_strDefaultValue.Empty();
    m_strListName.Empty();
    m_values.RemoveAll();
}

LONG CPickList::RemoveAll()
{
    // Counted first, since the count is 0 once the values are gone.
    const LONG n = GetCount();
    m_values.RemoveAll();
    return n;
}

// Gives the first match, or -1 for an empty default or one not among the values. With A, B, C and
// default B the result is 1; after A is deleted it is 0.
LONG CPickList::GetDefaultIndex() const
{
    if (m_strDefaultValue.IsEmpty())
        return -1;
    for (LONG i = 0; i < GetCount(); ++i)
        if (m_values[i] == m_strDefaultValue)
            return i;
    return -1;
}

void CPickList::SetDefaultIndex(LONG index)
{
    if (IsValidIndex(index))
        m_strDefaultValue = m_values[index];
}

BOOL CPickList::AddValue(const CString& text)
{
    for (LONG i = 0; i < GetCount(); ++i)
        if (m_values[i] == text)
            return FALSE;
    m_values.Add(text);
    return TRUE;
}

BOOL CPickList::DeleteValue(const CString& text)
{
    for (LONG i = 0; i < GetCount(); ++i)
        if (m_values[i] == text) {
            m_values.RemoveAt(i);
            return TRUE;
        }
    return FALSE;
}

BOOL CPickList::DeleteValueAt(LONG index)
{
    if (!IsValidIndex(index))
        return FALSE;
    m_values.RemoveAt(index);
    return TRUE;
}

CString CPickList::GetValueAt(LONG index) const { return IsValidIndex(index) ? m_values[index] : CString(); }

BOOL CPickList::SetValueAt(LONG index, const CString& text)
{
    if (!IsValidIndex(index))
        return FALSE;
    m_values[index] = text;
    return TRUE;
}

// Appends without clearing, so callers empty the values first. Entry 0 is passed over: a count of
// 4 adds entries 1 to 3. A null entry is skipped and makes the result FALSE.
BOOL CPickList::TakeFromList(const CSharedLists& list)
{
    m_strDefaultValue = list.GetDefaultValue();
    BOOL complete = TRUE;
    for (LONG i = 1; i < list.GetCount(); ++i) {
        if (const CShared* e = list.GetAtIndex(i))
            m_values.Add(e->GetValue());
        else
            complete = FALSE;
    }
    return complete;
}

BOOL CPickList::LoadShared()
{
    m_bShared = TRUE;
    m_values.RemoveAll();
    m_pSharedList = std::make_unique<CSharedLists>(m_strListName, CString(u".lst"), nullptr);
    return TakeFromList(*m_pSharedList);
}

BOOL CPickList::LoadSharedByName(const CString& name)
{
    if (!m_bShared)
        return FALSE;
    m_pSharedList = std::make_unique<CSharedLists>(name.IsEmpty() ? LoadResString(kIdsUnnamedSharedList) : name,
                                                   CString(u".lst"), nullptr);
    // The name is taken back from the list object, so that the stored name matches the one it
    // uses.
    m_strListName = m_pSharedList->GetName();
    m_values.RemoveAll();
    TakeFromList(*m_pSharedList);
    return TRUE;
}

BOOL CPickList::SaveShared()
{
    if (!m_bShared)
        return FALSE;
    m_pSharedList = std::make_unique<CSharedLists>(m_strListName, CString(u".lst"), this);
    return m_pSharedList->Write();
}

BOOL CPickList::IsSharedListMissing()
{
    if (!m_bShared)
        return FALSE;
    if (m_pSharedList)
        return m_pSharedList->IsFileMissing();
    // With no list loaded yet, a temporary one answers and is not kept.
    CSharedLists probe(m_strListName, CString(u".lst"), nullptr);
    return probe.IsFileMissing();
}

BOOL CPickList::AddSharedValue(const CString& text)
{
    if (!m_bShared || text.IsEmpty())
        return FALSE;
    if (!m_pSharedList)
        m_pSharedList = std::make_unique<CSharedLists>(m_strListName, CString(u".lst"), nullptr);
    BOOL added = FALSE;
    const BOOL written = m_pSharedList->Edit([&](CSharedLists& list) { added = list.AddValue(text) != nullptr; });
    // A failed edit leaves the copy as it was.
    if (!written)
        return FALSE;
    m_values.RemoveAll();
    TakeFromList(*m_pSharedList);
    // The copy is refreshed even when the list refused the value, so FALSE here can still come
    // with changed values.
    return added;
}

IDispatch* CPickList::GetIDispatch(IDispatch* parent)
{
    if (!parent)
        return nullptr;
    if (!m_pFace)
        m_pFace = new IPickList(this, CCmdTarget::FromIDispatch(parent));
    return m_pFace->GetDispatch();
}
