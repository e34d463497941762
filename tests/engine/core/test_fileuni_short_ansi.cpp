#include "core/CFileUni.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QStringDecoder>
#include <QtCore/QTemporaryDir>

namespace {
QByteArray Cp1252(const QString& text) {
    QByteArray out;
    for (QChar c : text) {
        switch (c.unicode()) {
        case 0x20AC: out.append(char(0x80)); break; // euro sign
        default: out.append(char(c.unicode() & 0xFF)); break;
        }
    }
    return out;
}
} // namespace

// Short value files of a Western station, written in CP1252 without a mark: a temperature, a
// price, a diameter. Each is a whole text of an even byte count; none of them is UTF-16, yet
// read as 16-bit units they would pass the statistics test ("10\u00b0C" as U+3031 U+43B0).
TEST(Review15FileUni, ShortCp1252ValueFilesStayAnsi) {
    const char16_t* texts[] = {u"10\u00b0C", u"+4\u00b0C", u"12,5\u00b0C", u"\u20ac 9,99", u"20\u20ac ",
                               u"\u00d8 10", u"caf\u00e9"};
    QTemporaryDir dir;
    for (const char16_t* t : texts) {
        const QString text = QString::fromUtf16(t);
        SCOPED_TRACE(text.toStdString());
        const QByteArray bytes = Cp1252(text);
        ASSERT_EQ(bytes.size() % 2, 0);
        const QString path = dir.filePath(QStringLiteral("v.txt"));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        CFileUni f;
        f.SetCodePage(1252);
        ASSERT_TRUE(f.Open(CString(path), CFile::modeRead));
        EXPECT_FALSE(f.IsUnicode());
        CString read;
        f.ReadString(&read, int(f.GetLength()));
        EXPECT_EQ(read.qstr(), text);
    }
}
