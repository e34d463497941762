/*
 * Reads the INI text that describes a delimited or fixed-width text file and turns it into an
 * AsciiDescriptor. Load fetches the text from a path and hands it to Parse, which reads the Format
 * section through the small value parsers below and then the numbered keys of the Fields section.
 * Parse builds a local descriptor and stops at the first bad value, with a message for the caller.
 * PlainCsv makes a descriptor without any text, leaving separator and code page to detection.
 */
#include "components/database/AsciiDescriptor.h"

#include "components/database/IniText.h"
#include "platform/foundation/CodePage.h"

#include <QtCore/QHash>

namespace marlo::db {

AsciiDescriptor AsciiDescriptor::PlainCsv()
{
    AsciiDescriptor d;
    d.detectSeparator = true;
    d.detectCodePage = true;
    return d;
}

namespace {

// Names are tried before literals, since Tab and Space lie outside the literal range 0x21 to 0x7E
// and can only be given by name. None yields 0, accepted only where allowNone is set. On failure
// out keeps its value.
bool ParseChar(const QString& v, char16_t& out, bool allowNone)
{
    static const struct { const char16_t* name; char16_t ch; } names[] = {
        {u"Tab", u'\t'}, {u"Comma", u','}, {u"Semicolon", u';'}, {u"Pipe", u'|'},
        {u"Space", u' '}, {u"DoubleQuote", u'"'}, {u"Quote", u'\''}, {u"None", 0},
    };
    for (const auto& n : names) {
        if (v.compare(QString::fromUtf16(n.name), Qt::CaseInsensitive) == 0) {
            if (n.ch == 0 && !allowNone) return false;
            out = n.ch;
            return true;
        }
    }
    // one printable ASCII character: the parser works on code units of any encoding
    if (v.size() != 1 || v[0].unicode() < 0x21 || v[0].unicode() > 0x7E) return false;
    out = v[0].unicode();
    return true;
}

// Accepts the Unicode names, ANSI, or a number with an optional prefix: "windows-1252" is
// upper-cased, loses 8 characters and parses as 1252. A number that CodePageName has no name for
// is refused.
bool ParseCodePage(const QString& v, UINT& cp)
{
    QString s = v.trimmed().toUpper();
    if (s == u"UTF-8" || s == u"UTF8") { cp = CP_UTF8; return true; }
    if (s == u"UTF-16" || s == u"UTF-16LE" || s == u"UNICODE") { cp = CP_UTF16LE; return true; }
    if (s == u"UTF-16BE") { cp = CP_UTF16BE; return true; }
    if (s == u"ANSI") { cp = GetAnsiCodePage(); return true; }
    if (s.startsWith(u"WINDOWS-")) s = s.mid(8);
    else if (s.startsWith(u"CP")) s = s.mid(2);
    bool ok = false;
    uint n = s.toUInt(&ok);
    if (!ok || CodePageName(n).isEmpty()) return false;
    cp = n;
    return true;
}

bool ParseBool(const QString& v, bool& out)
{
    QString s = v.trimmed();
    if (s == u"1" || s.compare(u"Yes", Qt::CaseInsensitive) == 0 || s.compare(u"True", Qt::CaseInsensitive) == 0) {
        out = true;
        return true;
    }
    if (s == u"0" || s.compare(u"No", Qt::CaseInsensitive) == 0 || s.compare(u"False", Qt::CaseInsensitive) == 0) {
        out = false;
        return true;
    }
    return false;
}

// Always answers false, so a caller can report and return in one statement; error may be null.
bool Fail(QString* error, const QString& text)
{
    if (error) *error = text;
    return false;
}

} // namespace

bool AsciiDescriptor::Parse(const QString& text, AsciiDescriptor& out, QString* error)
{
    IniText ini;
    ini.Parse(text);
    AsciiDescriptor d;
    d.header = false;
    const QString fmt = QStringLiteral("Format");
    QString layout = ini.Value(fmt, QStringLiteral("Layout"), QStringLiteral("Delimited"));
    if (layout.compare(u"Delimited", Qt::CaseInsensitive) == 0) d.layout = Layout::Delimited;
    else if (layout.compare(u"Fixed", Qt::CaseInsensitive) == 0) d.layout = Layout::Fixed;
    else return Fail(error, QStringLiteral("unknown Layout \"%1\"").arg(layout));

    if (ini.Has(fmt, QStringLiteral("Separator")) &&
        !ParseChar(ini.Value(fmt, QStringLiteral("Separator")), d.separator, false))
        return Fail(error, QStringLiteral("bad Separator"));
    if (ini.Has(fmt, QStringLiteral("Quote")) && !ParseChar(ini.Value(fmt, QStringLiteral("Quote")), d.quote, true))
        return Fail(error, QStringLiteral("bad Quote"));
    // Tested after both keys are read, so a value left at its default takes part in the comparison
    // too. A quote of 0 means no quoting and cannot clash.
    if (d.quote != 0 && d.quote == d.separator) return Fail(error, QStringLiteral("Quote equals Separator"));
    if (ini.Has(fmt, QStringLiteral("Header")) && !ParseBool(ini.Value(fmt, QStringLiteral("Header")), d.header))
        return Fail(error, QStringLiteral("bad Header"));
    if (ini.Has(fmt, QStringLiteral("CodePage")) &&
        !ParseCodePage(ini.Value(fmt, QStringLiteral("CodePage")), d.codePage))
        return Fail(error, QStringLiteral("unknown CodePage \"%1\"").arg(ini.Value(fmt, QStringLiteral("CodePage"))));

    // Field1=NAME[,WIDTH], Field2=..., up to the first missing number. The section's keys are
    // indexed once (the first value of a key counts), so a long section reads in linear time.
    QHash<QString, QString> fieldKeys;
    // Walks backwards because insert replaces an earlier value: the first entry in the text is
    // written last and wins. Keys are case-folded to match the lower-case lookup below.
    if (const IniText::Section* fs = ini.Find(QStringLiteral("Fields")))
        for (auto it = fs->entries.rbegin(); it != fs->entries.rend(); ++it) fieldKeys.insert(it->first.toCaseFolded(), it->second);
    // Runs one number past the limit so that a surplus field is reported instead of silently
    // dropped.
    for (int n = 1; n <= kMaxFields + 1; ++n) {
        QString v = fieldKeys.value(QStringLiteral("field%1").arg(n));
        // An empty value ends the list just like a missing key, so later numbers are not read.
        if (v.isEmpty()) break;
        if (n > kMaxFields) return Fail(error, QStringLiteral("more than %1 fields").arg(kMaxFields));
        AsciiFieldDef f;
        f.name = v;
        // Splitting at the last comma lets names contain commas: "Last, First,20" gives the name
        // "Last, First" and width 20, while "City,State" stays whole because "State" is no number.
        qsizetype comma = v.lastIndexOf(u',');
        if (comma >= 0) {
            bool ok = false;
            int w = v.mid(comma + 1).trimmed().toInt(&ok);
            if (ok) {
                if (w < 1 || w > kMaxFieldWidth) return Fail(error, QStringLiteral("bad width of Field%1").arg(n));
                f.width = w;
                f.name = v.left(comma);
            }
        }
        f.name = f.name.trimmed();
        if (f.name.isEmpty()) return Fail(error, QStringLiteral("Field%1 has no name").arg(n));
        d.fields.push_back(f);
    }
    if (d.layout == Layout::Fixed) {
        if (d.fields.empty()) return Fail(error, QStringLiteral("a fixed layout needs its fields"));
        // Widths below 1 were refused above, so 0 here means that none was given.
        for (const AsciiFieldDef& f : d.fields)
            if (f.width == 0) return Fail(error, QStringLiteral("field %1 has no width").arg(f.name));
    }
    // Assigned only after every check has passed, so a failed parse leaves the caller's descriptor
    // unchanged.
    out = d;
    return true;
}

bool AsciiDescriptor::Load(const QString& path, AsciiDescriptor& out, QString* error)
{
    QString text;
    if (!ReadTextFile(path, text, error)) return false;
    return Parse(text, out, error);
}

} // namespace marlo::db
