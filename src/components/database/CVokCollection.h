// Collections of the database layer (connections of a kind, tables, fields, parameters,
// properties, a query file's recordsets): Count (1), Item (2) by 0-based index or by name,
// Append (101). A missing item answers NULL, never an error.
#pragma once
#include "platform/automation/CCmdTarget.h"

#include <QtCore/QHash>

#include <vector>

namespace marlo::db {

// An object that can stand in a collection and be found there by name.
class CVokItem : public CCmdTarget {
public:
    virtual CString GetItemName() const = 0;
    // Counts the renames of items anywhere: a collection rebuilds its name index when it moved.
    static uint64_t RenameCount() { return s_renames; }

protected:
    // An item whose name changes after it was made calls this.
    static void NameChanged() { ++s_renames; }

private:
    static inline uint64_t s_renames = 0;
};

class CVokCollection : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CVokCollection();
    ~CVokCollection() override;

    long GetCount() const { return long(m_items.size()); }
    // The item, without reference added; null when absent.
    CVokItem* At(long index) const;
    CVokItem* Find(const CString& name) const;
    // Adds an item (the collection takes a reference); an item of the same name is replaced.
    void Add(CVokItem* item);
    void Clear();

    // automation
    LPDISPATCH Item(const VARIANT& index);
    void Append(LPDISPATCH item);

private:
    long Count() { return GetCount(); }
    std::vector<CVokItem*> m_items; // each holds one reference
    void Reindex() const;
    // case-folded name: the first item of that name; rebuilt after any item was renamed
    mutable QHash<QString, size_t> m_index;
    mutable uint64_t m_indexedRenames = 0;
};

} // namespace marlo::db
