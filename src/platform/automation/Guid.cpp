/*
 * Converts GUIDs between their binary fields and text, and supplies the malloc-backed task memory
 * that carries such text to callers. The UTF-16 ParseGuid does the parsing: the narrow overload
 * widens its input for it, and CLSIDFromString and IIDFromString turn its false into their own
 * error codes. In the other direction StringFromGUID2 fills a caller's buffer, while
 * StringFromCLSID allocates one first.
 */
#include "platform/automation/Guid.h"

#include <cstdlib>

// Built from constants, so it is ready before static initialisers in other files call MakeGuid,
// which reads it.
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// A zero size becomes one byte, so a null result means only that the allocation failed.
LPVOID CoTaskMemAlloc(size_t cb) { return std::malloc(cb ? cb : 1); }
LPVOID CoTaskMemRealloc(LPVOID pv, size_t cb) { return std::realloc(pv, cb ? cb : 1); }
void CoTaskMemFree(LPVOID pv) { std::free(pv); }

namespace {
int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool ReadHex(const char16_t* p, int digits, uint64_t& out) {
    out = 0;
    for (int i = 0; i < digits; ++i) {
        int v = HexValue(p[i]);
        if (v < 0) return false;
        out = (out << 4) | unsigned(v);
    }
    return true;
}

size_t Length(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}
} // namespace

namespace marlo {
bool ParseGuid(const char16_t* text, size_t len, GUID& out) {
    if (!text) return false;
    // Stepping past the opening brace makes the offsets below the same for both forms.
    if (len == 38) {
        if (text[0] != u'{' || text[37] != u'}') return false;
        ++text;
        len = 36;
    }
    if (len != 36) return false;
    if (text[8] != u'-' || text[13] != u'-' || text[18] != u'-' || text[23] != u'-') return false;
    uint64_t v;
    GUID g{};
    if (!ReadHex(text, 8, v)) return false;
    g.Data1 = uint32_t(v);
    if (!ReadHex(text + 9, 4, v)) return false;
    g.Data2 = uint16_t(v);
    if (!ReadHex(text + 14, 4, v)) return false;
    g.Data3 = uint16_t(v);
    // Data4 is read byte by byte, two digits each, so its bytes keep the order of the text.
    for (int i = 0; i < 2; ++i) {
        if (!ReadHex(text + 19 + 2 * i, 2, v)) return false;
        g.Data4[i] = uint8_t(v);
    }
    for (int i = 0; i < 6; ++i) {
        if (!ReadHex(text + 24 + 2 * i, 2, v)) return false;
        g.Data4[2 + i] = uint8_t(v);
    }
    // Written only after every field has parsed, so a failure leaves the caller's value untouched.
    out = g;
    return true;
}

bool ParseGuid(const char* text, GUID& out) {
    if (!text) return false;
    char16_t buf[40];
    size_t n = 0;
    // Copies at most 39 units, one more than the longest valid form; anything longer leaves
    // text[n] non-zero and is refused.
    while (text[n] && n < 39) {
        buf[n] = char16_t(static_cast<unsigned char>(text[n]));
        ++n;
    }
    if (text[n]) return false;
    return ParseGuid(buf, n, out);
}

GUID MakeGuid(const char* text) {
    GUID g = GUID_NULL;
    bool ok = ParseGuid(text, g);
    assert(ok && "malformed GUID literal");
    (void)ok;
    return g;
}
} // namespace marlo

int StringFromGUID2(REFGUID g, LPOLESTR lpsz, int cchMax) {
    if (!lpsz || cchMax < GUID_STRING_CHARS) return 0;
    static const char16_t digits[] = u"0123456789ABCDEF";
    int pos = 0;
    // Writes the low n hex digits of v, highest first: 0x1AB with n = 4 shifts by 12, 8, 4 and 0,
    // giving 01AB.
    auto put = [&](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) lpsz[pos++] = digits[(v >> (4 * i)) & 0xF];
    };
    lpsz[pos++] = u'{';
    put(g.Data1, 8);
    lpsz[pos++] = u'-';
    put(g.Data2, 4);
    lpsz[pos++] = u'-';
    put(g.Data3, 4);
    lpsz[pos++] = u'-';
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    lpsz[pos++] = u'-';
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    lpsz[pos++] = u'}';
    lpsz[pos++] = 0;
    return pos;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (!lplpsz) return E_INVALIDARG;
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(GUID_STRING_CHARS * sizeof(OLECHAR)));
    if (!*lplpsz) return E_OUTOFMEMORY;
    StringFromGUID2(rclsid, *lplpsz, GUID_STRING_CHARS);
    return S_OK;
}

HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return StringFromCLSID(riid, lplpsz); }

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    // Empty text succeeds with GUID_NULL, whereas IIDFromString rejects it as malformed; null text
    // clears the result but still fails.
    if (!lpsz || !*lpsz) {
        *pclsid = GUID_NULL;
        return lpsz ? S_OK : E_INVALIDARG;
    }
    if (!marlo::ParseGuid(lpsz, Length(lpsz), *pclsid)) return CO_E_CLASSSTRING;
    return S_OK;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpiid || !lpsz) return E_INVALIDARG;
    if (!marlo::ParseGuid(lpsz, Length(lpsz), *lpiid)) return CO_E_IIDSTRING;
    return S_OK;
}
