// Small helpers shared by the system-layer tests: a scratch folder and raw file access.
#pragma once
#include "platform/foundation/CString.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace testutil {

inline QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

inline QByteArray Utf16Le(const QString& s, bool bom = true) {
    QByteArray b = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    b.append(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    return b;
}

// A NUL-separated list (double NUL at the end) as strings.
inline QStringList SplitList(const char16_t* buf, DWORD len) {
    QStringList r;
    QString cur;
    for (DWORD i = 0; i < len; ++i) {
        if (buf[i] == 0) {
            r << cur;
            cur.clear();
        } else {
            cur += QChar(buf[i]);
        }
    }
    return r;
}

inline const char16_t* W(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

} // namespace testutil
