// Little-endian bytes for the property-set tests' streams, written from the published layout.
#pragma once
#include "platform/foundation/CString.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QtEndian>

namespace propbytes {

// The 32-bit value at a byte offset.
inline DWORD Dw(const QByteArray& b, qsizetype at) { return qFromLittleEndian<quint32>(b.constData() + at); }

struct Bytes {
    QByteArray b;
    Bytes& u16(WORD v) { char t[2]; qToLittleEndian<quint16>(v, t); b.append(t, 2); return *this; }
    Bytes& u32(DWORD v) { char t[4]; qToLittleEndian<quint32>(v, t); b.append(t, 4); return *this; }
    Bytes& raw(const QByteArray& r) { b.append(r); return *this; }
    Bytes& utf16(const QString& s) { for (QChar c : s) u16(c.unicode()); return *this; }
    Bytes& pad() { while (b.size() % 4) b.append('\0'); return *this; }
};

} // namespace propbytes
