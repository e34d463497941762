/*
 * Turns an ASCII data file into numbered records and decoded field texts without loading it whole.
 * Open works out code page, separator and field list; after that FetchRecord changes a cursor move
 * into a record index, ReadIndexed or ReadForward finds its offset, and ReadRecordAt loads the
 * window there and lets ParseUnits split it. The result is a set of spans, positions rather than
 * copies, which Text and Value decode on request. A span therefore holds only while m_recStart,
 * m_buf and m_index belong to the same record.
 */
#include "components/database/AsciiSource.h"

#include "components/database/SafeFile.h"
#include "platform/foundation/CodePage.h"

#include <unistd.h>

#include <QtCore/QStringDecoder>

namespace marlo::db {

namespace {

constexpr size_t kChunk = 1 << 20;

bool IsDoubleByte(UINT cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

// Chooses the separator of a plain CSV file from its first line: the most frequent of
// comma, semicolon, tab and "|" outside quotes; comma when none occurs.
char16_t GuessSeparator(const QString& firstLine)
{
    // On a tie the earlier candidate wins, as only a higher count replaces it. In a;b;c,d the
    // semicolon counts 2 and the comma 1, so the semicolon is chosen.
    const char16_t candidates[] = {u',', u';', u'\t', u'|'};
    int counts[4] = {};
    bool inQuote = false;
    for (QChar c : firstLine) {
        if (c == u'"') inQuote = !inQuote;
        if (inQuote) continue;
        for (int i = 0; i < 4; ++i)
            if (c == candidates[i]) ++counts[i];
    }
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (counts[i] > counts[best]) best = i;
    return candidates[best];
}

// Removes the quoting of a field: a quote opens or closes quoting, two quotes inside
// quoting stand for one quote.
QString Unquote(const QString& raw, char16_t quote)
{
    // As an example, "5"" pipe" becomes 5" pipe: the outer quotes only switch the state, the inner
    // pair adds one quote.
    QString out;
    out.reserve(raw.size());
    bool inQuote = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QChar c = raw[i];
        if (c == quote) {
            if (inQuote && i + 1 < raw.size() && raw[i + 1] == quote) {
                out += c;
                ++i;
            } else {
                inQuote = !inQuote;
            }
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace

bool AsciiSource::Open(const QString& dataFile, const AsciiDescriptor& layout)
{
    m_file.reset();
    m_broken = false;
    m_error.clear();
    // a regular file only, opened without blocking; stored names may be in Windows form
    const QString path = FileSystemPath(dataFile, &m_error);
    const int fd = path.isEmpty() ? -1 : OpenRegularFile(path, &m_error);
    if (fd < 0) return false;
    m_path = dataFile;
    m_file = std::make_unique<QFile>();
    if (!m_file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        m_error = QStringLiteral("cannot open %1").arg(dataFile);
        m_file.reset();
        return false;
    }
    m_size = uint64_t(RegularFileSize(fd));
    m_fixed = layout.layout == AsciiDescriptor::Layout::Fixed;
    m_lineMode = m_fixed;
    m_separator = layout.separator;
    m_quote = m_fixed ? 0 : layout.quote;

    // The sample serves the byte-order marks and the UTF-8 check alike. A character cut off at its
    // end is no error to the stateful decoder, but bytes after the first 64 KiB have no say in the
    // choice.
    QByteArray head = m_file->read(64 * 1024);
    m_dataStart = 0;
    m_codePage = layout.codePage;
    if (head.startsWith("\xEF\xBB\xBF")) {
        m_codePage = CP_UTF8;
        m_dataStart = 3;
    } else if (head.startsWith("\xFF\xFE")) {
        m_codePage = CP_UTF16LE;
        m_dataStart = 2;
    } else if (head.startsWith("\xFE\xFF")) {
        m_codePage = CP_UTF16BE;
        m_dataStart = 2;
    } else if (layout.detectCodePage) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        QString sample = utf8.decode(head); // the decoder works when its result is taken
        Q_UNUSED(sample);
        m_codePage = utf8.hasError() ? GetAnsiCodePage() : CP_UTF8;
    }
    m_unit = (m_codePage == CP_UTF16LE || m_codePage == CP_UTF16BE) ? 2 : 1;
    m_swap = m_codePage == CP_UTF16BE;
    // Code pages with one byte per character are decoded through a table filled once here; a byte
    // that does not give exactly one UTF-16 unit is shown as U+FFFD.
    m_singleByte = m_unit == 1 && m_codePage != CP_UTF8 && !IsDoubleByte(m_codePage);
    if (m_singleByte) {
        for (int b = 0; b < 256; ++b) {
            char c = char(b);
            QString s = DecodeCodePage(&c, 1, m_codePage);
            m_table[size_t(b)] = s.size() == 1 ? s[0].unicode() : char16_t(0xFFFD);
        }
    }

    m_marks.assign(1, m_dataStart);
    m_scanned = 0;
    m_total = -1;
    m_index = -1;
    // Opening again may leave bytes of the former file in m_buf; a window length of 0 forces a
    // fresh read.
    m_winLen = 0;
    m_fields.clear();
    m_widths.clear();
    m_error.clear();

    if (layout.detectSeparator && !m_fixed) {
        // the first line, read as one field, shows the separator
        m_lineMode = true;
        if (ReadRecordAt(m_dataStart, true) == Parse::Record && !m_spans.empty())
            m_separator = GuessSeparator(SpanText(0));
        m_lineMode = false;
    }

    std::vector<QString> headerNames;
    if (layout.header && ReadRecordAt(m_dataStart, true) == Parse::Record) {
        // a fixed layout names its fields in the descriptor: its header line is only skipped
        if (!m_fixed)
            for (size_t i = 0; i < m_spans.size(); ++i) headerNames.push_back(SpanText(i).trimmed());
        // The start of the data and the first mark move together past the header, so that index 0
        // is the first data record.
        m_marks[0] = m_dataStart = m_recEnd;
    }

    if (!layout.fields.empty()) {
        for (const AsciiFieldDef& f : layout.fields) {
            FieldInfo fi;
            fi.name = f.name;
            fi.sqlType = kSqlWVarChar;
            fi.size = f.width;
            fi.sizeApplies = f.width > 0;
            m_fields.push_back(fi);
            m_widths.push_back(f.width);
        }
    } else {
        // Without names from either side, the first data record is read just to count the fields;
        // m_dataStart stays, so it is still delivered as record 0.
        if (headerNames.empty() && ReadRecordAt(m_dataStart, true) == Parse::Record)
            headerNames.resize(m_spans.size());
        for (size_t i = 0; i < headerNames.size(); ++i) {
            FieldInfo fi;
            fi.name = headerNames[i].isEmpty() ? QStringLiteral("FIELD%1").arg(i + 1) : headerNames[i];
            fi.sqlType = kSqlWVarChar;
            m_fields.push_back(fi);
        }
    }
    // An empty file sets no error here and opens as a source without records, while an overlong
    // header line fails the open.
    if (!m_error.isEmpty()) return false; // the first lines could not be read
    Start();
    return true;
}

// Makes m_buf hold the file from offset on, for at least want bytes or up to the end of the file.
// The offset must be below m_size, since the length is worked out by unsigned subtraction.
bool AsciiSource::Window(uint64_t offset, size_t want)
{
    if (m_broken) return false;
    if (offset >= m_winStart && offset < m_winStart + m_winLen) {
        uint64_t have = m_winStart + m_winLen - offset;
        if (have >= want || m_winStart + m_winLen >= m_size) return true;
    }
    size_t len = size_t(std::min<uint64_t>(std::max(want, kChunk), m_size - offset));
    if (m_buf.size() < len) m_buf.resize(len);
    if (!m_file->seek(qint64(offset))) {
        m_error = QStringLiteral("cannot seek in %1").arg(m_path);
        return false;
    }
    qint64 got = m_file->read(m_buf.data(), qint64(len));
    if (got < 0) {
        m_error = QStringLiteral("read error in %1").arg(m_path);
        m_winLen = 0;
        return false;
    }
    // Another program may cut the file short or add to it during a run: the records counted
    // and marked so far no longer hold, so the run ends with an error instead of reading on.
    if (size_t(got) != len || RegularFileSize(m_file->handle()) != qint64(m_size)) {
        m_error = QStringLiteral("%1 changed size while it was read").arg(m_path);
        m_broken = true;
        m_winLen = 0;
        return false;
    }
    m_winStart = offset;
    m_winLen = size_t(got);
    // UTF-16 big endian is brought to little endian once for each load, so the parser and Decode
    // need no case for it. Record offsets are even in such files, so the byte pairs stay aligned.
    if (m_swap)
        for (size_t i = 0; i + 1 < m_winLen; i += 2) std::swap(m_buf[i], m_buf[i + 1]);
    return true;
}

// Finds one record in n units from p and returns its start and end counted from p. Where the
// answer depends on what follows the window, it returns NeedMore unless final says that the file
// ends there; the caller then starts over with a larger window. Fields past kMaxFields are still
// parsed, to find the record's end, but get no span.
template <typename U>
AsciiSource::Parse AsciiSource::ParseUnits(const U* p, size_t n, bool final, bool spans, size_t& start, size_t& end)
{
    const U sep = m_lineMode ? U('\n') : U(m_separator);
    const U quote = m_lineMode ? U(0) : U(m_quote);
    size_t i = 0;
    while (i < n && (p[i] == U('\r') || p[i] == U('\n'))) ++i; // blank lines
    if (i == n) return final ? Parse::NoRecord : Parse::NeedMore;
    start = i;
    if (spans) m_spans.clear();
    for (;;) {
        if (i >= n) {
            // a separator at the very end: the record ends with one more, empty field
            if (!final) return Parse::NeedMore;
            if (spans && m_spans.size() < size_t(kMaxFields))
                m_spans.push_back(Span{uint32_t(i - start), 0, false});
            end = n;
            return Parse::Record;
        }
        size_t fs = i;
        bool quoted = false;
        // Quoting counts only when the quote is the first unit of the field. Inside it, separators
        // and line breaks are data, so a record may cover several lines.
        if (quote && p[i] == quote) {
            quoted = true;
            bool inQuote = true;
            ++i;
            for (;;) {
                if (i >= n) {
                    if (!final) return Parse::NeedMore;
                    break;
                }
                U c = p[i];
                if (inQuote) {
                    if (c == quote) {
                        if (i + 1 >= n && !final) return Parse::NeedMore;
                        if (i + 1 < n && p[i + 1] == quote) i += 2;
                        else { inQuote = false; ++i; }
                    } else {
                        ++i;
                    }
                } else {
                    // Text after the closing quote stays in the field up to the next separator or
                    // line end: "a"b is one span and Unquote makes it ab.
                    if (c == sep || c == U('\r') || c == U('\n')) break;
                    ++i;
                }
            }
        } else {
            while (i < n && p[i] != sep && p[i] != U('\r') && p[i] != U('\n')) ++i;
            if (i >= n && !final) return Parse::NeedMore;
        }
        if (spans && m_spans.size() < size_t(kMaxFields))
            m_spans.push_back(Span{uint32_t(fs - start), uint32_t(i - fs), quoted});
        if (i >= n) {
            end = n;
            return Parse::Record;
        }
        U c = p[i++];
        if (c == U('\r')) {
            if (i >= n && !final) return Parse::NeedMore;
            if (i < n && p[i] == U('\n')) ++i;
        } else if (c != U('\n')) {
            continue; // the separator
        }
        end = i;
        return Parse::Record;
    }
}

AsciiSource::Parse AsciiSource::ReadRecordAt(uint64_t offset, bool spans)
{
    size_t want = 1; // whatever the window holds; more only when the record runs past it
    for (;;) {
        if (offset >= m_size || !m_file) return Parse::NoRecord;
        if (!Window(offset, want)) return Parse::NoRecord;
        size_t skip = size_t(offset - m_winStart);
        const char* p = m_buf.data() + skip;
        size_t avail = m_winLen - skip;
        bool final = m_winStart + m_winLen >= m_size;
        size_t start = 0, end = 0;
        Parse r = m_unit == 1
                      ? ParseUnits(reinterpret_cast<const uint8_t*>(p), avail, final, spans, start, end)
                      : ParseUnits(reinterpret_cast<const char16_t*>(p), avail / 2, final, spans, start, end);
        if (r == Parse::NeedMore) {
            if (avail >= size_t(kMaxRecordBytes)) {
                m_error = QStringLiteral("a record of %1 is longer than %2 bytes").arg(m_path).arg(kMaxRecordBytes);
                return Parse::NoRecord;
            }
            // The window grows from 1 MiB to 4 and then 16 MiB, each time read again from offset;
            // a record still unfinished in 16 MiB is refused above.
            want = std::min(std::max(kChunk, avail * 4), size_t(kMaxRecordBytes));
            continue;
        }
        if (r == Parse::Record) {
            m_recStart = offset + start * size_t(m_unit);
            m_recEnd = offset + end * size_t(m_unit);
        }
        return r;
    }
}

void AsciiSource::Mark(int64_t index)
{
    // index was just read; the frontier moves on when it was the next unknown record
    if (index != m_scanned) return;
    ++m_scanned;
    // After record 63 m_scanned is 64, and the end of that record becomes m_marks[1], where the
    // search for record 64 starts.
    if (m_scanned % kMarkEvery == 0) m_marks.push_back(m_recEnd);
}

bool AsciiSource::ReadForward(int64_t index)
{
    // from the kept offset at or before the record, reading only the target's fields
    int64_t k = std::min<int64_t>(index / kMarkEvery, int64_t(m_marks.size()) - 1);
    // For index 130 with three marks kept, k is 2 and reading starts at record 128. With fewer
    // marks it starts from the last one and adds the marks it passes.
    int64_t i = k * kMarkEvery;
    uint64_t off = m_marks[size_t(k)];
    m_index = -1;
    for (;; ++i) {
        if (ReadRecordAt(off, i == index) != Parse::Record) {
            // A stop at or past m_scanned sets the count to i, as records 0 to i - 1 have been
            // read; a stop before it leaves the count alone.
            if (i >= m_scanned) m_total = i;
            return false;
        }
        Mark(i);
        off = m_recEnd;
        if (i == index) return true;
    }
}

// m_index is set only when the read worked, as m_recEnd and the spans belong to the current record
// only then; a failed move leaves no current record.
bool AsciiSource::ReadIndexed(int64_t index)
{
    bool ok = false;
    if (index < 0 || (m_total >= 0 && index >= m_total)) {
        ok = false;
    } else if (m_index >= 0 && index == m_index + 1) {
        // the usual step: the next record starts where the current one ends
        if (ReadRecordAt(m_recEnd, true) == Parse::Record) {
            Mark(index);
            ok = true;
        } else if (index >= m_scanned) {
            m_total = index;
        }
    } else {
        ok = ReadForward(index);
    }
    m_index = ok ? index : -1;
    return ok;
}

bool AsciiSource::FetchRecord(Fetch op, int64_t n)
{
    bool ok = false;
    switch (op) {
    case Fetch::First: ok = ReadIndexed(0); break;
    case Fetch::Next: ok = m_index >= 0 && ReadIndexed(m_index + 1); break;
    case Fetch::Prior: ok = m_index > 0 && ReadIndexed(m_index - 1); break;
    case Fetch::Absolute: ok = ReadIndexed(n - 1); break;
    case Fetch::Last:
        // An index no file reaches makes the scan run to the end and set m_total. It fills no
        // spans, so the last record is then read once more.
        if (m_total < 0) ReadForward(std::numeric_limits<int64_t>::max());
        ok = m_total > 0 && ReadIndexed(m_total - 1);
        break;
    }
    if (!ok) m_index = -1;
    m_record = m_index + 1;
    return ok;
}

QString AsciiSource::Decode(const char* p, size_t units) const
{
    if (units == 0) return QString();
    if (m_unit == 2) return QString(reinterpret_cast<const QChar*>(p), qsizetype(units));
    if (m_codePage == CP_UTF8) return QString::fromUtf8(p, qsizetype(units));
    if (m_singleByte) {
        QString s(qsizetype(units), Qt::Uninitialized);
        char16_t* d = reinterpret_cast<char16_t*>(s.data());
        for (size_t i = 0; i < units; ++i) d[i] = m_table[uint8_t(p[i])];
        return s;
    }
    return DecodeCodePage(p, units, m_codePage);
}

QString AsciiSource::LineText() const
{
    // Text asks for the line once for each field; it is decoded at the first request and kept
    // until m_index changes.
    if (m_lineIndex != m_index) {
            m_line = m_spans.empty() ? QString() : SpanText(0);
        m_lineIndex = m_index;
    }
    return m_line;
}

QString AsciiSource::Text(int field) const
{
    if (m_index < 0 || field < 0 || field >= int(m_fields.size())) return QString();
    if (m_fixed) {
        QString line = LineText();
        qsizetype pos = 0;
        // Widths count UTF-16 units of the decoded line, not bytes. With widths 5, 3 and 10 the
        // third field starts at 8; a line that ends before it gives an empty text.
        for (int i = 0; i < field; ++i) pos += m_widths[size_t(i)];
        if (pos >= line.size()) return QString();
        QString s = line.mid(pos, m_widths[size_t(field)]);
        qsizetype e = s.size();
        while (e > 0 && s[e - 1] == u' ') --e;
        s.truncate(e);
        return s;
    }
    return SpanText(size_t(field));
}

QString AsciiSource::SpanText(size_t i) const
{
    if (i >= m_spans.size()) return QString();
    const Span& sp = m_spans[i];
    const char* p = m_buf.data() + (m_recStart - m_winStart) + size_t(sp.begin) * size_t(m_unit);
    QString s = Decode(p, sp.length);
    return sp.quoted ? Unquote(s, m_quote) : s;
}

QVariant AsciiSource::Value(int field) const
{
    // No current record gives an invalid QVariant, while a field missing from a short record gives
    // an empty text.
    if (m_index < 0 || field < 0 || field >= int(m_fields.size())) return QVariant();
    return QVariant(Text(field));
}

} // namespace marlo::db
