#include "document/CPropertySet.h"
#include "engine/document/PropertyBytes.h"

#include <QtCore/QtEndian>
#include <cstring>
#include <gtest/gtest.h>

using namespace marlo;

namespace {

const GUID kSection{0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};

using propbytes::Bytes;
using propbytes::Dw;

// A one-section stream with the given values, each at its own offset in the given order.
QByteArray OneSection(const std::vector<std::pair<DWORD, QByteArray>>& values)
{
    const qsizetype tableEnd = 8 + 8 * qsizetype(values.size());
    Bytes table, body;
    for (const auto& [id, v] : values) {
        table.u32(id).u32(DWORD(tableEnd + body.b.size()));
        body.raw(v);
    }
    const QByteArray section =
        Bytes().u32(DWORD(tableEnd + body.b.size())).u32(DWORD(values.size())).raw(table.b).raw(body.b).b;
    QByteArray guid(16, '\0');
    qToLittleEndian<quint32>(kSection.Data1, guid.data());
    qToLittleEndian<quint16>(kSection.Data2, guid.data() + 4);
    qToLittleEndian<quint16>(kSection.Data3, guid.data() + 6);
    memcpy(guid.data() + 8, kSection.Data4, 8);
    return Bytes().u16(0xFFFE).u16(0).u32(0x00020006).raw(QByteArray(16, '\0')).u32(1).raw(guid).u32(48).raw(section).b;
}

// The bytes of value id in a written one-section stream, up to the next value.
QByteArray WrittenValue(const QByteArray& s, DWORD id)
{
    const qsizetype sec = Dw(s, 44);
    const DWORD n = Dw(s, sec + 4);
    for (DWORD i = 0; i < n; ++i)
        if (Dw(s, sec + 8 + 8 * i) == id) {
            const qsizetype start = sec + Dw(s, sec + 12 + 8 * i);
            qsizetype end = sec + Dw(s, sec);
            for (DWORD j = 0; j < n; ++j) {
                const qsizetype o = sec + Dw(s, sec + 12 + 8 * j);
                if (o > start && o < end)
                    end = o;
            }
            return s.mid(start, end - start);
        }
    return {};
}

} // namespace

// Values of types the document does not interpret, or interprets and writes again, come back
// in a save with the bytes they were read with.
TEST(CPropertySetRoundTrip, ValuesOfEveryKindComeBackByteForByte)
{
    const std::vector<std::pair<DWORD, QByteArray>> values = {
        {1, Bytes().u32(2).u16(1252).u16(0).b},                                        // code page
        {2, Bytes().u32(17).raw(QByteArray("\x7F", 1)).pad().b},                       // VT_UI1
        {3, Bytes().u32(18).u16(0xBEEF).pad().b},                                      // VT_UI2
        {4, Bytes().u32(19).u32(0xFFFFFFF5).b},                                        // VT_UI4
        {5, Bytes().u32(21).u32(1).u32(2).b},                                          // VT_UI8
        {6, Bytes().u32(10).u32(0x80004005).b},                                        // VT_ERROR
        {7, Bytes().u32(65).u32(5).raw(QByteArray("\x01\x02\x03\x04\x05", 5)).pad().b}, // VT_BLOB
        {8, Bytes().u32(14).u16(0).u16(0).u32(0).u32(123).u32(0).b},                   // VT_DECIMAL
        {9, Bytes().u32(0x1003).u32(3).u32(1).u32(0xFFFFFFFF).u32(7).b},               // vector of VT_I4
        {10, Bytes().u32(0x1002).u32(3).u16(1).u16(2).u16(3).pad().b},                 // vector of VT_I2
        {11, Bytes().u32(0x101E).u32(2).u32(3).raw(QByteArray("ab\0", 3)).pad().u32(4)
                 .raw(QByteArray("cde\0", 4)).b},                                       // vector of VT_LPSTR
        {12, Bytes().u32(0x100C).u32(2).u32(30).u32(6).raw(QByteArray("Title\0", 6)).pad().u32(3).u32(1).b},
        {13, Bytes().u32(30).u32(5).raw(QByteArray("\x81\x8D\x8F\x90\0", 5)).pad().b}, // undefined CP1252 bytes
        {14, Bytes().u32(0x1011).u32(3).raw(QByteArray("\x01\x02\x03", 3)).pad().b},   // vector of VT_UI1
    };
    CPropertySet set;
    ASSERT_TRUE(set.ReadFromBuffer(OneSection(values)));
    QByteArray out;
    ASSERT_TRUE(set.WriteToBuffer(out));
    for (const auto& [id, bytes] : values) {
        SCOPED_TRACE(id);
        EXPECT_EQ(WrittenValue(out, id).toHex(), bytes.toHex());
    }
}
