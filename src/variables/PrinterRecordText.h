// Texts written into the fixed record that describes a variable to a thermal-printer driver.
#pragma once
#include "platform/foundation/CodePage.h"
#include "variables/CVariableObject.h"

#include <QtCore/QChar>
#include <cstring>

// Where a counter's, a lookup's and a formula's prefix and suffix go.
constexpr int kPrinterRecordPrefixOffset = 2060;
constexpr int kPrinterRecordSuffixOffset = 3084;

// An ANSI text into a record field of size bytes, cut on a character boundary to size - 1 bytes
// and ended by a zero byte.
inline void PutAnsi(BYTE* record, int offset, int size, const CString& text)
{
    const QByteArray bytes = marlo::EncodeCodePageTruncated(text.qstr(), size_t(size - 1));
    std::memcpy(record + offset, bytes.constData(), size_t(bytes.size()));
    record[offset + bytes.size()] = 0;
}

// A text written into a record field of 1024 bytes: ANSI, at most 1023 bytes, never cut inside
// a character, ended by a zero byte.
inline void WriteAnsiField(BYTE* field, const CString& text)
{
    QByteArray bytes;
    for (int i = 0; i < text.GetLength(); ++i) {
        const int n = QChar(text[i]).isHighSurrogate() && i + 1 < text.GetLength() ? 2 : 1;
        const QByteArray one = text.Mid(i, n).ToAnsi();
        if (bytes.size() + one.size() > kPrinterRecordTextField - 1)
            break;
        bytes += one;
        i += n - 1;
    }
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
    field[bytes.size()] = 0;
}
