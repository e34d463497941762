#include "document/CLabelDoc.h"
#include "platform/system/Handles.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

// A converter time-out that is not a number (a blank value, a typo, a unit) keeps the default
// limit: only a number of 0 or less takes the limit away.
TEST(Review15Converter, TimeoutThatIsNoNumberKeepsTheDefault)
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("Qn.ini"));
    const struct {
        const char* value;
        DWORD expected;
    } cases[] = {
        {"", 600000u}, {"abc", 600000u}, {"ten", 600000u}, {" ", 600000u},
        {"30", 30000u}, {"30s", 30000u}, {"0", INFINITE}, {"-1", INFINITE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[GENERAL]\r\nConverterTimeout=") + c.value + "\r\n");
        f.close();
        EXPECT_EQ(CLabelDoc::ConverterTimeoutSetting(CString(settings)), c.expected);
    }
}
