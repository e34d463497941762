/*
 * Holds counted references to items in order and finds them by position or by name. Names go
 * through a hash from case-folded name to position, which Find and Add bring up to date when the
 * global rename count has moved; automation's Item and Append pass through the same At, Find and
 * Add.
 */
#include "components/database/CVokCollection.h"

#include "components/database/VokDatabaseIds.h"

namespace marlo::db {

BEGIN_DISPATCH_MAP(CVokCollection, CCmdTarget)
    DISP_PROPERTY_EX_ID(CVokCollection, "Count", dispid::kCount, Count, SetNotSupported, VT_I4)
    DISP_FUNCTION_ID(CVokCollection, "Item", dispid::kItem, Item, VT_DISPATCH, VTS_VARIANT, "indexOrName")
    DISP_FUNCTION_ID(CVokCollection, "Append", dispid::kAppend, Append, VT_EMPTY, VTS_DISPATCH, "object")
END_DISPATCH_MAP()

CVokCollection::CVokCollection() { EnableAutomation(); }

CVokCollection::~CVokCollection() { Clear(); }

void CVokCollection::Clear()
{
    std::vector<CVokItem*> items;
    // The members are emptied before the releases, so a destructor that runs here finds no
    // half-cleared collection.
    items.swap(m_items);
    m_index.clear();
    for (CVokItem* p : items) p->InternalRelease();
}

CVokItem* CVokCollection::At(long index) const
{
    return index >= 0 && size_t(index) < m_items.size() ? m_items[size_t(index)] : nullptr;
}

void CVokCollection::Reindex() const
{
    if (m_indexedRenames == CVokItem::RenameCount()) return;
    m_index.clear();
    for (size_t i = 0; i < m_items.size(); ++i) {
        const QString key = m_items[i]->GetItemName().qstr().toCaseFolded();
        // Renames can leave two items with one name: the first keeps it, and unnamed ones are
        // reached by position only.
        if (!key.isEmpty() && !m_index.contains(key)) m_index.insert(key, i);
    }
    m_indexedRenames = CVokItem::RenameCount();
}

CVokItem* CVokCollection::Find(const CString& name) const
{
    // through the name index: a collection of any size is searched in constant time
    Reindex();
    auto it = m_index.constFind(name.qstr().toCaseFolded());
    return it != m_index.constEnd() ? m_items[*it] : nullptr;
}

void CVokCollection::Add(CVokItem* item)
{
    if (!item) return;
    // This reference comes before the release of the replaced item, which may be the same object
    // and could otherwise be destroyed.
    item->InternalAddRef();
    const CString name = item->GetItemName();
    // an item of the same name is replaced, and so is the item itself when added again
    CVokItem* same = name.IsEmpty() ? nullptr : Find(name);
    if (!same && name.IsEmpty())
        for (CVokItem* p : m_items)
            if (p == item) same = p;
    if (same) {
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i] != same) continue;
            // The new item takes the old position, so the index entry stays right.
            m_items[i] = item;
            same->InternalRelease();
            return;
        }
    }
    Reindex();
    const QString key = name.qstr().toCaseFolded();
    if (!key.isEmpty() && !m_index.contains(key)) m_index.insert(key, m_items.size());
    m_items.push_back(item);
}

LPDISPATCH CVokCollection::Item(const VARIANT& index)
{
    const VARIANT* v = &index;
    while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    CVokItem* found = nullptr;
    if (v->vt == VT_I4) {
        found = At(v->lVal);
    } else if (v->vt == VT_BSTR) {
        found = Find(CString(v->bstrVal ? v->bstrVal : u"", int(SysStringLen(v->bstrVal))));
    } else {
        // A string is only ever a name, even "2"; other types, such as VT_I2, are turned into a
        // position.
        VARIANT n;
        VariantInit(&n);
        if (SUCCEEDED(VariantChangeType(&n, v, 0, VT_I4))) found = At(n.lVal);
        VariantClear(&n);
    }
    return found ? found->GetIDispatch(TRUE) : nullptr;
}

void CVokCollection::Append(LPDISPATCH item)
{
    // only the layer's own objects have a place in its collections
    Add(dynamic_cast<CVokItem*>(CCmdTarget::FromIDispatch(item)));
}

} // namespace marlo::db
