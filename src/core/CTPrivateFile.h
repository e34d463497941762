// An INI file read once into memory, its sections kept in a 1000-bucket hash table, and
// answered with typed getters. Bytes are read as the characters of the same value.
#pragma once
#include "core/CTTextMemFile.h"
#include "platform/foundation/Collections.h"

#include <cstddef>
#include <type_traits>
#include <vector>

class CTPair : public CObject {
public:
    CString m_strKey;
    CString m_strValue;
    CTPair* m_pNext = nullptr;
    CTPair* m_pPrev = nullptr;
};

class CTSection : public CObject {
public:
    ~CTSection() override;
    void Append(CTPair* pair);
    CTPair* Find(const CString& key) const;

    CString m_strName;
    CTSection* m_pNextInBucket = nullptr;
    CTSection* m_pNextInFile = nullptr;
    CTPair* m_pFirst = nullptr;
    CTPair* m_pLast = nullptr;
};

class CTSectionList : public CObject {
public:
    ~CTSectionList() override;
    void Append(CTSection* section);
    CTSection* Find(const CString& name) const;

    CTSection* m_pFirst = nullptr;
    CTSection* m_pLast = nullptr;
};

class CTHashTable : public CObject {
public:
    enum { BucketCount = 1000 };
    CTHashTable();
    ~CTHashTable() override;

    static UINT Hash(const CString& name);
    CTSection* Find(const CString& name) const;
    // Adds a new section to its bucket and to the file order.
    void Add(CTSection* section);
    void RemoveAll();

    CTSection* m_pCurrent = nullptr;
    CString m_strCurrentName;
    CTSection* m_pFirst = nullptr;
    CTSection* m_pLast = nullptr;

private:
    std::unique_ptr<CTSectionList*[]> m_pBuckets;
};

// The destination of one conversion of CTPrivateFile::GetFields, checked against its letter.
class CTField {
public:
    enum Kind { Byte, Short, Int, Text, Char, Buffer };
    CTField(BYTE* p) : m_kind(Byte), m_p(p) {}
    CTField(short* p) : m_kind(Short), m_p(p) {}
    CTField(WORD* p) : m_kind(Short), m_p(p) {}
    CTField(int* p) : m_kind(Int), m_p(p) {}
    CTField(CString* p) : m_kind(Text), m_p(p) {}
    // One character ("c", "U"), or a buffer of unknown size for "s" (bounded by the width).
    // (Arrays never take this form: they come with their size below.)
    template <class P>
        requires std::is_same_v<std::remove_cvref_t<P>, char16_t*>
    CTField(P&& p) : m_kind(Char), m_p(p) {}
    // A character buffer whose size is known: "s" never writes past it.
    template <size_t N> CTField(char16_t (&buffer)[N]) : m_kind(Buffer), m_p(buffer), m_nCapacity(N) {}

    Kind m_kind;
    void* m_p;
    size_t m_nCapacity = 0;
};

class CTPrivateFile : public CTTextMemFile {
public:
    CTPrivateFile() = default;
    ~CTPrivateFile() override = default;

    CTPrivateFile& Open(LPCTSTR fileName);
    CTPrivateFile& SetSection(LPCTSTR name);

    LONG GetInt(LPCTSTR key, LONG def) const;
    CString GetString(LPCTSTR key, LPCTSTR def, BOOL keepQuotes = FALSE) const;
    // Splits the key's value at "," and stores field i by part i of the format ("%S%S%B%d",
    // "%32s"...). Nothing is stored when the key is missing or the counts differ; a
    // destination whose type does not fit its letter is skipped. TRUE when the fields were stored.
    template <class... T> BOOL GetFields(LPCTSTR key, LPCTSTR format, T&&... targets) const {
        const CTField fields[] = {CTField(targets)..., CTField(static_cast<int*>(nullptr))};
        return GetFieldList(key, format, fields, sizeof...(T));
    }
    BOOL GetFieldList(LPCTSTR key, LPCTSTR format, const CTField* targets, size_t count) const;
    // Appends the current section's keys and values in file order; answers the smaller new size.
    LONG GetKeyList(CStringArray& keys, CStringArray& values) const;

    BOOL Load() override;
    void ParseLine(const BYTE* start, const BYTE* end) override;

    // The fields of a text: separator "," for values, "%" for formats.
    static std::vector<CString> SplitFields(const CString& text, TCHAR separator);

private:
    const CTPair* FindPair(LPCTSTR key) const;

    CTHashTable m_table;
    TCHAR m_chSeparator = u',';
};
