// Records of an ASCII data file (delimited or fixed width), read as a stream: the file is
// read through a window and only the offsets of every 64th record are kept, so a file of
// any length uses the same memory. Moving back re-reads from the nearest kept offset.
#pragma once
#include "components/database/AsciiDescriptor.h"
#include "components/database/RecordSource.h"

#include <QtCore/QFile>
#include <array>
#include <memory>

namespace marlo::db {

class AsciiSource : public RecordSource {
public:
    AsciiSource() = default;
    ~AsciiSource() override = default;

    // Opens the data file with the given layout and goes to the first record.
    bool Open(const QString& dataFile, const AsciiDescriptor& layout);

    QVariant Value(int field) const override;
    bool TextOnly() const override { return true; }
    // The text of a field of the current record; empty without one.
    QString Text(int field) const override;
    // Number of records, once the end of the file has been reached; -1 before.
    int64_t KnownCount() const { return m_total; }
    UINT CodePage() const { return m_codePage; }
    char16_t Separator() const { return m_separator; }

protected:
    bool FetchRecord(Fetch op, int64_t n) override;

private:
    enum class Parse { Record, NoRecord, NeedMore };
    struct Span {
        uint32_t begin; // units from the record start
        uint32_t length;
        bool quoted;
    };

    bool Window(uint64_t offset, size_t want);
    // Reads the record that starts at or after offset (blank lines skipped); fills the
    // spans when asked. Sets m_recStart and m_recEnd (file offsets).
    Parse ReadRecordAt(uint64_t offset, bool spans);
    template <typename U> Parse ParseUnits(const U* p, size_t n, bool final, bool spans, size_t& start, size_t& end);
    bool ReadIndexed(int64_t index); // record index counted from 0
    bool ReadForward(int64_t index); // from the nearest kept offset; past the end finds the count
    void Mark(int64_t index);
    QString SpanText(size_t span) const;
    QString Decode(const char* p, size_t units) const;
    QString LineText() const;

    std::unique_ptr<QFile> m_file;
    QString m_path;
    uint64_t m_size = 0;   // taken at open; a file whose size changes ends the run
    bool m_broken = false; // the file changed under the reader: nothing more is read
    uint64_t m_dataStart = 0;
    UINT m_codePage = CP_UTF8;
    int m_unit = 1;      // bytes per code unit: 1 or 2
    bool m_swap = false; // UTF-16 big endian
    bool m_singleByte = false;
    std::array<char16_t, 256> m_table{};
    char16_t m_separator = u',';
    char16_t m_quote = u'"';
    bool m_fixed = false;
    bool m_lineMode = false; // a record is a whole line (fixed layout, separator guess)
    std::vector<int> m_widths;

    std::vector<char> m_buf;
    uint64_t m_winStart = 0;
    size_t m_winLen = 0;

    static constexpr int64_t kMarkEvery = 64;
    std::vector<uint64_t> m_marks; // offset where the search for record k*64 starts
    int64_t m_scanned = 0;         // records whose start is known in sequence
    int64_t m_total = -1;

    int64_t m_index = -1;          // current record index, -1 none
    uint64_t m_recStart = 0, m_recEnd = 0;
    std::vector<Span> m_spans;
    mutable int64_t m_lineIndex = -1; // fixed layout: decoded line of the current record
    mutable QString m_line;
};

} // namespace marlo::db
