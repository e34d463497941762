/*
 * Implements item monikers, reference-counted objects that hold a delimiter and an item name and
 * join them into a display name. CreateItemMoniker hands one out as a plain IMoniker, and
 * GetItemMonikerParts gets back from that interface to the stored texts, using the class id as the
 * type check. IsEqual relies on the same function to look inside the other moniker.
 */
#include "platform/automation/Moniker.h"

#include "platform/automation/Guid.h"

#include <atomic>

const IID IID_IPersist = marlo::MakeGuid("{0000010C-0000-0000-C000-000000000046}");
const IID IID_IPersistFile = marlo::MakeGuid("{0000010B-0000-0000-C000-000000000046}");
const IID IID_IMoniker = marlo::MakeGuid("{0000000F-0000-0000-C000-000000000046}");
const IID IID_IParseDisplayName = marlo::MakeGuid("{0000011A-0000-0000-C000-000000000046}");
const CLSID CLSID_ItemMoniker = marlo::MakeGuid("{00000304-0000-0000-C000-000000000046}");

namespace {

class CItemMoniker final : public IMoniker {
public:
    CItemMoniker(const CString& delimiter, const CString& item) : m_delimiter(delimiter), m_item(item) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // All three interfaces lie on one single-inheritance chain, so one pointer serves each of
        // them.
        if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMoniker) {
            *ppv = static_cast<IMoniker*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_ref); }
    ULONG Release() override
    {
        // The count is kept in a local because the member is gone once the object deletes itself.
        const long n = --m_ref;
        if (n == 0)
            delete this;
        return ULONG(n);
    }
    HRESULT GetClassID(CLSID* pClassID) override
    {
        if (!pClassID)
            return E_POINTER;
        *pClassID = CLSID_ItemMoniker;
        return S_OK;
    }
    HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override
    {
        if (!ppszDisplayName)
            return E_POINTER;
        *ppszDisplayName = CoTaskStringCopy(m_delimiter + m_item);
        return *ppszDisplayName ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT IsEqual(IMoniker* other) override
    {
        CString delimiter, item;
        // A null or foreign moniker ends here as unequal. The delimiter is fetched but not
        // compared, so "!A" and "/a" are equal.
        if (!GetItemMonikerParts(other, &delimiter, &item))
            return S_FALSE;
        // Item names compare without regard to case, as containers look items up.
        return item.CompareNoCase(m_item) == 0 ? S_OK : S_FALSE;
    }

    // Public so that GetItemMonikerParts can read them, and const so the name stays fixed for the
    // object's life.
    const CString m_delimiter;
    const CString m_item;

private:
    ~CItemMoniker() = default;
    // Starts at one: that is the creator's reference, so CreateItemMoniker does not call AddRef.
    std::atomic<long> m_ref{1};
};

} // namespace

LPOLESTR CoTaskStringCopy(const CString& text)
{
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((size_t(text.GetLength()) + 1) * sizeof(OLECHAR)));
    if (!out)
        return nullptr;
    // Copies by length, with the terminator added separately: a text of 3 units takes 4 units of
    // memory.
    std::char_traits<char16_t>::copy(out, text.GetString(), size_t(text.GetLength()));
    out[text.GetLength()] = 0;
    return out;
}

HRESULT CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, LPMONIKER* ppmk)
{
    if (!ppmk)
        return E_POINTER;
    *ppmk = new CItemMoniker(CString(lpszDelim ? lpszDelim : u""), CString(lpszItem ? lpszItem : u""));
    return S_OK;
}

BOOL GetItemMonikerParts(IMoniker* moniker, CString* delimiter, CString* item)
{
    CLSID clsid{};
    // This test must come before the cast below, which has no run-time check of its own.
    if (!moniker || FAILED(moniker->GetClassID(&clsid)) || clsid != CLSID_ItemMoniker)
        return FALSE;
    // Only our own class answers that class id here.
    auto* mine = static_cast<CItemMoniker*>(moniker);
    if (delimiter)
        *delimiter = mine->m_delimiter;
    if (item)
        *item = mine->m_item;
    return TRUE;
}
