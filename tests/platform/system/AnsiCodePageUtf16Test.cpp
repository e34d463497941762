// A UTF-16 code page cannot be the ANSI code page: ANSI text is bytes, one or two per character.
#include "platform/foundation/CodePage.h"
#include "platform/system/Locale.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Review14AnsiCodePage, UnicodeCodePagesAreRefusedAsTheAnsiCodePage) {
    QTemporaryDir dir;
    setenv("MARLO_REGISTRY_MACHINE", (dir.path() + "/machine.reg.ini").toUtf8().constData(), 1);
    setenv("MARLO_REGISTRY_USER", (dir.path() + "/user.reg.ini").toUtf8().constData(), 1);
    struct Case {
        const char* env;
        UINT expected;
    } cases[] = {{"1200", 1252}, {"1201", 1252}, {"65001", 65001}, {"1250", 1250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        setenv("MARLO_ANSI_CODEPAGE", c.env, 1);
        EXPECT_EQ(marlo::ApplyAnsiCodePageSetting(), c.expected);
    }
    unsetenv("MARLO_ANSI_CODEPAGE");
    marlo::SetAnsiCodePage(1252);
}
