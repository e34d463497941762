/*
 * Converts text between UTF-16 and code pages under the Windows calling rules. Both Windows-style
 * functions go the same way: resolve the code page placeholder, check the arguments, convert the
 * whole input into a temporary, then answer the size or copy. Since the output is complete before
 * dst is touched, a buffer that is too small is left unwritten. The marlo helpers skip the last
 * error and give plain results.
 */
#include "platform/system/TextConversion.h"

#include "platform/system/SysErrors.h"

#include <cstring>

namespace {

UINT ResolveCodePage(UINT cp) {
    if (cp == CP_ACP) return marlo::GetAnsiCodePage();
    if (cp == CP_OEMCP) return GetOEMCP();
    return cp;
}

} // namespace

UINT GetACP() { return marlo::GetAnsiCodePage(); }

UINT GetOEMCP() {
    switch (marlo::GetAnsiCodePage()) {
    case 1250: return 852;
    case 1251: return 866;
    case 1253: return 737;
    case 1254: return 857;
    case 1255: return 862;
    case 1256: return 720;
    case 1257: return 775;
    // These pages serve as both the ANSI and the OEM page.
    case 932: case 936: case 949: case 950: case 874: return marlo::GetAnsiCodePage();
    default: return 850;
    }
}

BOOL IsValidCodePage(UINT codePage) {
    // CP_ACP is a placeholder, not a page, so it is refused here although the conversions accept
    // it.
    return codePage != CP_ACP && !marlo::CodePageName(codePage).isEmpty();
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen) {
    const UINT cp = ResolveCodePage(codePage);
    if (!src || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst) || marlo::CodePageName(cp).isEmpty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the NUL is converted too: "abc" gives len 4 and a result of 4. An explicit length
    // gets no NUL added.
    const size_t len = srcLen == -1 ? strlen(src) + 1 : size_t(srcLen);
    if (len == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool invalid = false;
    QString text = marlo::DecodeCodePage(src, len, cp, &invalid);
    // Tested before the size query, so asking for the size fails on invalid input as well.
    if (invalid && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    const int need = int(text.size());
    if (dstLen == 0) return need;
    if (dstLen < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(dst, text.utf16(), size_t(need) * sizeof(WCHAR));
    return need;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen, LPCSTR defaultChar,
                        LPBOOL usedDefault) {
    const UINT cp = ResolveCodePage(codePage);
    const bool utf = cp == CP_UTF8;
    if (!src || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst) || marlo::CodePageName(cp).isEmpty() ||
        (utf && (defaultChar || usedDefault))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const qsizetype len = srcLen == -1 ? qsizetype(std::char_traits<char16_t>::length(src)) + 1 : srcLen;
    if (len == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool lossy = false;
    const QString text = QString::fromUtf16(src, len);
    QByteArray bytes = marlo::EncodeCodePage(text, cp, &lossy, defaultChar ? defaultChar[0] : '?');
    if (srcLen == -1 && !bytes.endsWith('\0')) bytes.append('\0');
    if (lossy && utf && (flags & WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // Set before the size checks, so a size query already reports a replacement.
    if (usedDefault) *usedDefault = lossy ? TRUE : FALSE;
    const int need = int(bytes.size());
    if (dstLen == 0) return need;
    if (dstLen < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(dst, bytes.constData(), size_t(need));
    return need;
}

namespace marlo {

int WideToMultiByteTruncated(const CString& text, char* dst, int size, UINT codePage) {
    if (!dst || size <= 0) return 0;
    // One byte is held back for the NUL: "aéé" as UTF-8 with size 4 has room for 3, so "aé" is
    // kept and 3 returned.
    QByteArray b = EncodeCodePageTruncated(text.qstr(), size_t(size - 1), codePage);
    memcpy(dst, b.constData(), size_t(b.size()));
    dst[b.size()] = 0;
    return int(b.size());
}

CString MultiByteToCString(const char* src, int len, UINT codePage) {
    if (!src) return CString();
    // A negative len stops before the NUL, unlike -1 in MultiByteToWideChar, which counts it.
    return CString(DecodeCodePage(src, len < 0 ? strlen(src) : size_t(len), codePage));
}

QByteArray CStringToMultiByte(const CString& text, UINT codePage) { return EncodeCodePage(text.qstr(), codePage); }

} // namespace marlo
