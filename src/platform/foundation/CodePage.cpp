#include "platform/foundation/CodePage.h"

#include <atomic>
#include <cerrno>
#include <iconv.h>
#include <QtCore/QStringDecoder>
#include <QtCore/QStringEncoder>
#include <mutex>
#include <unordered_map>

namespace marlo {

namespace {
std::atomic<UINT> g_ansi{1252};

// iconv descriptors are costly to open: keep one per direction and code page.
struct Converters {
    std::mutex mu;
    std::unordered_map<uint64_t, iconv_t> map;
    // Per code page: whether it writes each ASCII character as that one byte and reads the
    // byte back as that character (found by converting the 128 of them once).
    std::unordered_map<UINT, bool> asciiSame;
    ~Converters() {
        for (auto& [k, cd] : map) iconv_close(cd);
    }
    iconv_t get(UINT cp, bool decode) {
        uint64_t key = (uint64_t(cp) << 1) | (decode ? 1 : 0);
        auto it = map.find(key);
        if (it != map.end()) return it->second;
        QByteArray name = CodePageName(cp);
        iconv_t cd = (iconv_t)-1;
        if (!name.isEmpty())
            cd = decode ? iconv_open("UTF-16LE", name.constData()) : iconv_open(name.constData(), "UTF-16LE");
        map.emplace(key, cd);
        return cd;
    }
};
Converters& converters() {
    static Converters c;
    return c;
}

UINT resolve(UINT cp) { return cp == CP_ACP ? g_ansi.load() : cp; }

bool IsAscii(const char16_t* p, qsizetype n) {
    char16_t any = 0;
    for (qsizetype i = 0; i < n; ++i) any |= p[i];
    return any < 0x80;
}
bool IsAscii(const char* p, size_t n) {
    unsigned char any = 0;
    for (size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
    return any < 0x80;
}

QString DecodeThroughIconv(const char* data, size_t len, UINT cp, bool* invalid);
QByteArray EncodeThroughIconv(const QString& text, UINT cp, bool* lossy, char replacement);

// Whether ASCII text converts to and from the code page (a resolved one) unchanged, so that it
// can be copied instead of converted. Every thread keeps the last code page it asked about,
// which spares the lock in a run of texts of one code page.
bool AsciiSame(UINT cp) {
    thread_local UINT lastCp = CP_ACP;
    thread_local bool lastSame = false;
    if (cp == lastCp)
        return lastSame;
    Converters& c = converters();
    bool same = false;
    {
        std::lock_guard<std::mutex> lock(c.mu);
        const auto it = c.asciiSame.find(cp);
        if (it != c.asciiSame.end()) {
            same = it->second;
        } else {
            char bytes[128];
            char16_t units[128];
            for (int i = 0; i < 128; ++i) {
                bytes[i] = char(i);
                units[i] = char16_t(i);
            }
            const QString ascii = QString::fromUtf16(units, 128);
            bool invalid = false, lossy = false;
            same = EncodeThroughIconv(ascii, cp, &lossy, '?') == QByteArray(bytes, 128) && !lossy &&
                   DecodeThroughIconv(bytes, 128, cp, &invalid) == ascii && !invalid;
            c.asciiSame.emplace(cp, same);
        }
    }
    lastCp = cp;
    lastSame = same;
    return same;
}
} // namespace

UINT GetAnsiCodePage() { return g_ansi.load(); }
void SetAnsiCodePage(UINT cp) {
    if (cp != CP_ACP && !CodePageName(cp).isEmpty()) g_ansi.store(cp);
}

QByteArray CodePageName(UINT cp) {
    switch (cp) {
    case CP_UTF8: return "UTF-8";
    case CP_UTF16LE: return "UTF-16LE";
    case CP_UTF16BE: return "UTF-16BE";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 874: return "CP874";
    case 437: return "CP437";
    case 850: return "CP850";
    case 866: return "CP866";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    default:
        if (cp >= 1250 && cp <= 1258) return "CP" + QByteArray::number(cp);
        return QByteArray();
    }
}

QString DecodeCodePage(const char* data, size_t len, UINT cp, bool* invalid) {
    cp = resolve(cp);
    if (invalid) *invalid = false;
    if (len == 0) return QString();
    if (cp == CP_UTF8) {
        QStringDecoder dec(QStringDecoder::Utf8);
        QString s = dec.decode(QByteArrayView(data, qsizetype(len)));
        if (invalid && dec.hasError()) *invalid = true;
        return s;
    }
    if (IsAscii(data, len) && AsciiSame(cp))
        return QString::fromLatin1(data, qsizetype(len));
    Converters& c = converters();
    std::lock_guard<std::mutex> lock(c.mu);
    return DecodeThroughIconv(data, len, cp, invalid);
}

namespace {
// The caller holds the converters' lock.
QString DecodeThroughIconv(const char* data, size_t len, UINT cp, bool* invalid) {
    if (invalid) *invalid = false;
    iconv_t cd = converters().get(cp, true);
    if (cd == (iconv_t)-1) return QString::fromLatin1(data, qsizetype(len));
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    QString out;
    out.resize(qsizetype(len) * 2 + 4);
    char* in = const_cast<char*>(data);
    size_t inLeft = len;
    char* op = reinterpret_cast<char*>(out.data());
    size_t outLeft = size_t(out.size()) * 2;
    while (inLeft > 0) {
        size_t r = iconv(cd, &in, &inLeft, &op, &outLeft);
        if (r != size_t(-1)) break;
        if (errno == EILSEQ || errno == EINVAL) {
            // one undecodable byte becomes a replacement character
            if (invalid) *invalid = true;
            ++in; --inLeft;
            if (outLeft < 2) break;
            char16_t rep = 0xFFFD;
            memcpy(op, &rep, 2);
            op += 2; outLeft -= 2;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else {
            break;
        }
    }
    // stateful decoders (CP1258 holds a base letter back for a combining mark) flush here
    iconv(cd, nullptr, nullptr, &op, &outLeft);
    out.resize(qsizetype((op - reinterpret_cast<char*>(out.data())) / 2));
    return out;
}
} // namespace

QByteArray EncodeCodePage(const QString& text, UINT cp, bool* lossy, char replacement) {
    cp = resolve(cp);
    if (lossy) *lossy = false;
    if (text.isEmpty()) return QByteArray();
    if (cp == CP_UTF8) {
        QStringEncoder enc(QStringEncoder::Utf8);
        QByteArray b = enc.encode(text);
        if (lossy && enc.hasError()) *lossy = true; // a lone surrogate
        return b;
    }
    if (IsAscii(reinterpret_cast<const char16_t*>(text.constData()), text.size()) && AsciiSame(cp))
        return text.toLatin1();
    Converters& c = converters();
    std::lock_guard<std::mutex> lock(c.mu);
    return EncodeThroughIconv(text, cp, lossy, replacement);
}

namespace {
// The caller holds the converters' lock.
QByteArray EncodeThroughIconv(const QString& text, UINT cp, bool* lossy, char replacement) {
    if (lossy) *lossy = false;
    iconv_t cd = converters().get(cp, false);
    if (cd == (iconv_t)-1) {
        if (lossy) *lossy = true;
        return text.toLatin1();
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    QByteArray out;
    out.resize(text.size() * 4 + 8);
    char* in = reinterpret_cast<char*>(const_cast<QChar*>(text.constData()));
    size_t inLeft = size_t(text.size()) * 2;
    char* op = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        size_t r = iconv(cd, &in, &inLeft, &op, &outLeft);
        if (r != size_t(-1)) break;
        if (errno == EILSEQ) {
            // skip the whole character (two units for a surrogate pair)
            char16_t u;
            memcpy(&u, in, 2);
            // (a lone high surrogate is one character: the unit after it is kept)
            char16_t next = 0;
            if (inLeft >= 4) memcpy(&next, in + 2, 2);
            size_t skip = (u >= 0xD800 && u < 0xDC00 && next >= 0xDC00 && next < 0xE000) ? 4 : 2;
            in += skip; inLeft -= skip;
            if (outLeft < 1) break;
            *op++ = replacement; --outLeft;
            if (lossy) *lossy = true;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else if (errno == E2BIG) {
            size_t used = size_t(op - out.data());
            out.resize(out.size() * 2);
            op = out.data() + used;
            outLeft = size_t(out.size()) - used;
        } else {
            if (lossy) *lossy = true;
            // an incomplete character at the end (a lone high surrogate) still shows as one
            if (errno == EINVAL && outLeft >= 1) { *op++ = replacement; --outLeft; }
            break;
        }
    }
    // flush any shift state
    iconv(cd, nullptr, nullptr, &op, &outLeft);
    out.resize(qsizetype(op - out.data()));
    return out;
}
} // namespace

QByteArray EncodeCodePageTruncated(const QString& text, size_t maxBytes, UINT cp, bool* lossy, qsizetype* used) {
    // encodings of growing prefixes grow with them: find the longest prefix that fits
    auto boundary = [&](qsizetype n) {
        // step back off the second half of a surrogate pair
        if (n > 0 && n < text.size() && text[n].isLowSurrogate() && text[n - 1].isHighSurrogate()) --n;
        return n;
    };
    QByteArray whole = EncodeCodePage(text, cp, lossy);
    if (size_t(whole.size()) <= maxBytes) {
        if (used) *used = text.size();
        return whole;
    }
    qsizetype lo = 0, hi = text.size(); // prefix lo fits, prefix hi does not
    while (hi - lo > 1) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (size_t(EncodeCodePage(text.left(mid), cp).size()) <= maxBytes)
            lo = mid;
        else
            hi = mid;
    }
    lo = boundary(lo);
    if (used) *used = lo;
    return EncodeCodePage(text.left(lo), cp, lossy);
}

} // namespace marlo
