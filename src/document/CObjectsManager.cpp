/*
 * Keeps the names of a document's drawing objects unique without regard to case. Names lie in two
 * parallel lists, as written and in upper case; look-ups use the upper-case one, and each change
 * must touch both at the same index. Registering gives a nameless object a default name, numbers a
 * taken name, and writes the result back to the object. Unregistering finds the entry by the
 * object's current name, so it must run while the object still bears its registered name.
 */
#include "document/CObjectsManager.h"

namespace {

struct KindRow {
    const char* name;
    int type;
};
// The row order gives the index shared by m_kinds and m_kindNames. It is not the type number:
// "Ellipse" is row 6 but type 5, so look-ups go through FindKind.
constexpr KindRow kKinds[CObjectsManager::kKindCount] = {
    {"Unknow", -1}, {"Text", 0},      {"Barcode", 1}, {"Image", 2},   {"Line", 3},       {"Line free", 9},
    {"Ellipse", 5}, {"Polygon", 6},   {"Control", 7}, {"Plugin", 11}, {"Rectangle", 4},  {"Roundrect", 10},
};

CString Upper(const CString& s)
{
    CString u(s);
    u.MakeUpper();
    return u;
}

bool IsSpace(TCHAR c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

} // namespace

CObjectsManager::CObjectsManager(IDocumentAccess* pDocument) : m_pDocument(pDocument)
{
    for (const KindRow& k : kKinds) {
        m_kinds.push_back({k.type, 0});
        m_kindNames.emplace_back(k.name);
    }
}

CObjectsManager::~CObjectsManager() = default;

int CObjectsManager::FindKind(int nType) const
{
    for (size_t i = 0; i < m_kinds.size(); ++i)
        if (m_kinds[i].nType == nType)
            return int(i);
    return -1;
}

int CObjectsManager::FindUpper(const CString& upper) const
{
    for (size_t i = 0; i < m_upperNames.size(); ++i)
        if (m_upperNames[i] == upper)
            return int(i);
    return -1;
}

BOOL CObjectsManager::IsNameRegistered(const CString& name) const { return FindUpper(Upper(name)) >= 0; }

// Asks the registry first, which spares the walk for unknown names. An object whose name is not
// registered is therefore not found, even if it bears that name.
CDrawObject* CObjectsManager::IsNameUsed(const CString& name) const
{
    if (!IsNameRegistered(name) || !m_pDocument)
        return nullptr;
    CDrawObject* found = nullptr;
    m_pDocument->ForEachObject([&](CDrawObject* p) {
        if (m_pDocument->GetObjectName(p).CompareNoCase(name) == 0) {
            found = p;
            return true;
        }
        return false;
    });
    return found;
}

int CObjectsManager::GetKindCounter(int nType, CString* pKindName, BOOL bIncrement)
{
    int k = FindKind(nType);
    if (k < 0)
        return 0;
    if (pKindName)
        *pKindName = m_kindNames[size_t(k)];
    if (bIncrement)
        ++m_kinds[size_t(k)].nCounter;
    return m_kinds[size_t(k)].nCounter;
}

void CObjectsManager::SetDefaultName(CDrawObject* pObj)
{
    int k = FindKind(m_pDocument->GetObjectType(pObj));
    if (k < 0)
        k = FindKind(-1); // a type without a kind counts as "Unknow" rather than a bare number
    CString name;
    // The counter moves on past taken names: with the counter at 2 and "Text3" registered, the
    // result is "Text4". The name is only set on the object here; RegisterObject enters it in the
    // lists.
    do {
        name.Format(_T("%s%d"), m_kindNames[size_t(k)], ++m_kinds[size_t(k)].nCounter);
    } while (IsNameRegistered(name));
    m_pDocument->SetObjectName(pObj, name);
}

void CObjectsManager::SplitNumberedName(const CString& name, CString& stemOut, int& number)
{
    CString s(name);
    s.Trim();
    number = 0;
    const int len = s.GetLength();
    if (len > 2 && s[len - 1] == ')') {
        // For "Box (12)" the scan starts at index 5 and stops at the "(" at 4, which gives the
        // digits "12" and, once the blank is cut, the stem "Box".
        int i = len - 3;
        while (i >= 0 && s[i] >= '0' && s[i] <= '9')
            --i;
        if (i >= 0 && s[i] == '(') {
            const CString digits = s.Mid(i + 1, len - 2 - i);
            int n = 0;
            for (int j = 0; j < digits.GetLength() && digits[j] >= '0' && digits[j] <= '9'; ++j) {
                const int d = digits[j] - '0';
                // Tested before multiplying, so a long digit run ends at INT32_MAX instead of
                // overflowing. RegisterObject takes that value as the sign that counting on is
                // impossible.
                if (n > (INT32_MAX - d) / 10) {
                    n = INT32_MAX;
                    break;
                }
                n = n * 10 + d;
            }
            number = n;
            CString stem = s.Left(i);
            while (!stem.IsEmpty() && IsSpace(stem[stem.GetLength() - 1]))
                stem.Truncate(stem.GetLength() - 1);
            stemOut = stem;
            return;
        }
    }
    stemOut = s;
}

BOOL CObjectsManager::RegisterObject(CDrawObject* pObj)
{
    if (!pObj)
        return FALSE;
    CString name = m_pDocument->GetObjectName(pObj);
    if (name.IsEmpty()) {
        SetDefaultName(pObj);
        name = m_pDocument->GetObjectName(pObj);
    } else if (IsNameUsed(name) == pObj) {
        return TRUE;
    }
    CString stem;
    int number = 0;
    SplitNumberedName(name, stem, number);
    while (IsNameRegistered(name)) {
        if (number == INT32_MAX) { // no number left: number the whole name instead
            stem = name;
            stem.Trim();
            number = 0;
        }
        // Concatenated, not formatted: the stem is user text and may hold '%'.
        name = stem + CString::Formatted(_T("(%d)"), ++number);
    }
    m_pDocument->SetObjectName(pObj, name);
    m_names.push_back(name);
    m_upperNames.push_back(Upper(name));
    return TRUE;
}

BOOL CObjectsManager::UnregisterObject(CDrawObject* pObj)
{
    if (!pObj)
        return FALSE;
    int i = FindUpper(Upper(m_pDocument->GetObjectName(pObj)));
    // A name that is not registered is no error; the call still answers TRUE.
    if (i >= 0) {
        m_names.erase(m_names.begin() + i);
        m_upperNames.erase(m_upperNames.begin() + i);
    }
    return TRUE;
}

BOOL CObjectsManager::RenameObject(CDrawObject* pObj, const CString& newName)
{
    if (!pObj || newName.IsEmpty())
        return FALSE;
    const CString oldName = m_pDocument->GetObjectName(pObj);
    if (newName.CompareNoCase(oldName) == 0)
        return TRUE;
    auto it = std::find(m_names.begin(), m_names.end(), oldName);
    if (it == m_names.end())
        return FALSE;
    if (IsNameRegistered(newName))
        return FALSE;
    if (m_pDocument->IsValidName(newName) != 1)
        return FALSE;
    // All checks lie above this point, so a refused rename leaves the object, the lists and the
    // modified flag as they were.
    m_pDocument->SetObjectName(pObj, newName);
    m_pDocument->SetModifiedFlag();
    const size_t i = size_t(it - m_names.begin());
    m_names[i] = newName;
    m_upperNames[i] = Upper(newName);
    return TRUE;
}
