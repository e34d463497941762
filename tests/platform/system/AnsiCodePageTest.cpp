// The configured ANSI code page is what ANSI text decodes with once the engine has started.
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "platform/foundation/CodePage.h"
#include "platform/system/Locale.h"
#include "platform/system/Registry.h"
#include "platform/system/SysErrors.h"

#include "platform/system/TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <QtCore/QTemporaryDir>

namespace {

// An ANSI archive string ("\xB3\xF3d\x9F": Polish in Windows-1250) read back as text.
CString ReadAnsiArchiveString() {
    BYTE bytes[] = {0x04, 0xB3, 0xF3, 0x64, 0x9F};
    CMemFile file(bytes, sizeof bytes);
    CArchive ar(&file, CArchive::load);
    CString s;
    ar >> s;
    return s;
}

TEST(AnsiCodePage, TheSettingIsAppliedAtStartUp) {
    QTemporaryDir dir;
    setenv("MARLO_REGISTRY_MACHINE", (dir.path() + "/machine.reg.ini").toUtf8().constData(), 1);
    setenv("MARLO_REGISTRY_USER", (dir.path() + "/user.reg.ini").toUtf8().constData(), 1);
    unsetenv("MARLO_ANSI_CODEPAGE");
    struct Step {
        const char* env;      // nullptr: unset
        const char16_t* acp;  // registry value, nullptr: none
        UINT expected;
    } steps[] = {
        {nullptr, nullptr, 1252},   // the default
        {nullptr, u"1250", 1250},   // where Windows keeps it
        {"932", u"1250", 932},      // the environment first
        {"abc", nullptr, 1252},     // not a code page: the default, not the previous one
        {"99999", nullptr, 1252},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.expected);
        if (s.env) setenv("MARLO_ANSI_CODEPAGE", s.env, 1);
        else unsetenv("MARLO_ANSI_CODEPAGE");
        if (s.acp) {
            ASSERT_EQ(marlo::RegSetString(HKEY_LOCAL_MACHINE, CString(u"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage"),
                                          CString(u"ACP"), CString(s.acp)),
                      ERROR_SUCCESS);
        } else {
            QFile::remove(dir.path() + "/machine.reg.ini");
        }
        EXPECT_EQ(marlo::ApplyAnsiCodePageSetting(), s.expected);
        EXPECT_EQ(marlo::GetAnsiCodePage(), s.expected);
        if (s.expected == 1250) {
            EXPECT_EQ(ReadAnsiArchiveString(), CString(u"\u0142\u00f3d\u017a"));
        }
    }
    unsetenv("MARLO_ANSI_CODEPAGE");
    marlo::SetAnsiCodePage(1252);
    unsetenv("MARLO_REGISTRY_MACHINE");
    unsetenv("MARLO_REGISTRY_USER");
}

} // namespace

// A UTF-16 code page cannot be the ANSI code page: ANSI text is bytes, one or two per character.
TEST(AnsiCodePage, UnicodeCodePagesAreRefusedAsTheAnsiCodePage) {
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
