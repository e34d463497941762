/*
 * Owns heap-allocated converter records, so a pointer handed out stays valid while the list grows,
 * until the list is emptied or destroyed.
 */
#include "document/CArrayConverter.h"

CArrayConverter::~CArrayConverter()
{
    RemoveAll();
}

CDataConverter* CArrayConverter::AddConverter()
{
    m_converters.push_back(new CDataConverter);
    return m_converters.back();
}

CDataConverter* CArrayConverter::GetConverter(int index) const
{
    return index >= 0 && index < GetCount() ? m_converters[size_t(index)] : nullptr;
}

int CArrayConverter::FindByExtension(LPCTSTR ext) const
{
    if (!ext || !*ext)
        return -1;
    CString wanted(ext);
    // With the dot supplied, "abc" and ".abc" find the same record.
    if (wanted[0] != u'.')
        wanted = CString(u".") + wanted;
    for (int i = 0; i < GetCount(); ++i)
        if (wanted.CompareNoCase(m_converters[size_t(i)]->GetExtName()) == 0)
            return i;
    return -1;
}

void CArrayConverter::RemoveAll()
{
    // Clearing the vector frees only the pointers, so the records go first.
    for (CDataConverter* converter : m_converters)
        delete converter;
    m_converters.clear();
}
