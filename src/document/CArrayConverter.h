// A list of converters in the order they were added; the index is a converter's identity
// (-1: none). The list owns its records.
#pragma once
#include "document/CDataConverter.h"

#include <vector>

class CArrayConverter {
public:
    CArrayConverter() = default;
    virtual ~CArrayConverter();
    CArrayConverter(const CArrayConverter&) = delete;
    CArrayConverter& operator=(const CArrayConverter&) = delete;

    // Appends an empty record for the caller to fill.
    CDataConverter* AddConverter();
    // NULL when index is outside the list.
    CDataConverter* GetConverter(int index) const;
    int GetCount() const { return int(m_converters.size()); }
    // The first record whose extension equals ext without regard to case; a missing leading
    // "." is supplied. -1 for NULL, empty or no match.
    int FindByExtension(LPCTSTR ext) const;
    void RemoveAll();

private:
    std::vector<CDataConverter*> m_converters;
};
