// The layout of an ASCII merge file: read from a descriptor file, or the plain CSV defaults.
// The file format is described in docs/merge-files.md.
#pragma once
#include "platform/foundation/CodePage.h"

#include <QtCore/QString>
#include <vector>

namespace marlo::db {

struct AsciiFieldDef {
    QString name;
    int width = 0; // characters; 0 when not given (delimited files only)
};

struct AsciiDescriptor {
    enum class Layout { Delimited, Fixed };
    Layout layout = Layout::Delimited;
    char16_t separator = u',';
    char16_t quote = u'"';     // 0: no quoting
    bool header = true;        // the first line holds the field names
    bool detectSeparator = false; // plain CSV: choose the separator from the first line
    UINT codePage = CP_UTF8;   // data without byte-order mark; a BOM in the file wins
    bool detectCodePage = false; // plain CSV: UTF-8 when valid, else the ANSI code page
    std::vector<AsciiFieldDef> fields; // empty: names from the header line

    // The layout of a plain CSV file read without descriptor: header line, quotes, separator
    // chosen among comma, semicolon, tab and "|", UTF-8 or ANSI.
    static AsciiDescriptor PlainCsv();
    // Reads a descriptor file; false with a message when it is unusable.
    static bool Load(const QString& path, AsciiDescriptor& out, QString* error);
    // Builds from the text of a descriptor file.
    static bool Parse(const QString& text, AsciiDescriptor& out, QString* error);
};

// Limits on outside data: a descriptor names at most this many fields, a record is cut after
// as many, and a record longer than kMaxRecordBytes ends the file with an error.
constexpr int kMaxFields = 1024;
constexpr qint64 kMaxRecordBytes = 16 << 20;
constexpr int kMaxFieldWidth = 32767;

} // namespace marlo::db
