/*
 * Looks elements up by pointer, not by content, and frees them on replacement or, in the removing
 * calls, when bDelete is set.
 */
#include "variables/CObArrayEx.h"

#include "core/CDbgReport.h"

IMPLEMENT_SERIAL(CObArrayEx, CObArray, 1)

INT_PTR CObArrayEx::Add(CObject* object, BOOL bAllowRepeats)
{
    if (!bAllowRepeats) {
        const INT_PTR found = Find(object, 0);
        if (found >= 0)
            return found;
    }
    return CObArray::Add(object);
}

INT_PTR CObArrayEx::Find(const CObject* object, INT_PTR start) const
{
    const INT_PTR n = GetSize();
    CObject* const* data = GetData();
    for (INT_PTR i = start < 0 ? 0 : start; i < n; ++i)
        if (data[i] == object)
            return i;
    return -1;
}

void CObArrayEx::SetAt(INT_PTR index, CObject* object)
{
    CObject* old = GetAt(index);
    // Storing the pointer that is already there must not delete it, or the array would be left
    // holding a freed object.
    if (old && old != object)
        delete old;
    CObArray::SetAt(index, object);
}

void CObArrayEx::RemoveAt(INT_PTR index, INT_PTR count, BOOL bDelete)
{
    if (bDelete)
        for (INT_PTR i = index; i < index + count && i < GetSize(); ++i)
            delete GetAt(i);
    CObArray::RemoveAt(index, count);
}

void CObArrayEx::RemoveAll(BOOL bDelete)
{
    if (bDelete)
        for (INT_PTR i = 0; i < GetSize(); ++i)
            delete GetAt(i);
    CObArray::RemoveAll();
}

void CObArrayEx::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    // The base class writes and reads the elements; the flag byte is not archived, so loading
    // leaves it as it was.
    CObArray::Serialize(ar);
    TRACE_EXIT(this);
}
