#include "drawing/TextCharset.h"

#include "platform/foundation/CodePage.h"

#include <array>
#include <mutex>

namespace {

// The UTF-16 unit each byte 0x80..0xFF stands for in the ANSI code page; 0 for a byte that
// is no character on its own there (a lead byte of a double-byte code page, an unused byte).
struct AnsiHighBytes {
    UINT codePage = ~0u;
    std::array<char16_t, 128> unit{};
};

const AnsiHighBytes& HighBytesOfAnsi()
{
    static AnsiHighBytes table;
    static std::mutex lock;
    const UINT cp = marlo::GetAnsiCodePage();
    std::lock_guard<std::mutex> guard(lock);
    if (table.codePage != cp) {
        table.codePage = cp;
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char byte = char(b);
            bool invalid = false;
            const QString s = marlo::DecodeCodePage(&byte, 1, CP_ACP, &invalid);
            table.unit[size_t(b - 0x80)] =
                (!invalid && s.size() == 1 && s.at(0) != QChar(0xFFFD)) ? char16_t(s.at(0).unicode()) : u'\0';
        }
    }
    return table;
}

// The ANSI byte of a character that is a single byte there; -1 otherwise.
int AnsiByteOf(char16_t c, const AnsiHighBytes& table)
{
    if (c <= 0x7F)
        return int(c);
    if (c >= 0xD800 && c <= 0xDFFF)
        return -1;
    for (size_t i = 0; i < table.unit.size(); ++i)
        if (table.unit[i] == c)
            return int(0x80 + i);
    return -1;
}

} // namespace

UINT TextCodePageOfCharset(BYTE charset)
{
    switch (charset) {
    case 2: return 42;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
    }
}

CString ConvertTextForCharset(const CString& text, BYTE charset)
{
    const UINT cp = TextCodePageOfCharset(charset);
    if (cp == 0 || cp == 42 || text.IsEmpty())
        return text;
    // A code page this system cannot convert leaves the text as stored.
    if (marlo::CodePageName(cp).isEmpty())
        return text;
    const AnsiHighBytes& table = HighBytesOfAnsi();
    const QString source = text.qstr();
    QString out;
    out.reserve(source.size());
    QByteArray stretch;
    auto flush = [&]() {
        if (stretch.isEmpty())
            return;
        out += marlo::DecodeCodePage(stretch.constData(), size_t(stretch.size()), cp);
        stretch.clear();
    };
    for (QChar qc : source) {
        const int b = AnsiByteOf(char16_t(qc.unicode()), table);
        if (b >= 0) {
            stretch.append(char(b));
        } else {
            flush();
            out += qc;
        }
    }
    flush();
    return CString(out);
}

QByteArray TextForDriver(const CString& text)
{
    QByteArray bytes = marlo::EncodeCodePage(text.qstr(), CP_ACP);
    return bytes;
}
