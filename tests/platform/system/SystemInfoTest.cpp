/*
 * Checks a Win32-style system layer through its public calls: critical sections, user and computer
 * names, ticks, the OS version, locale data and profile strings. Expected values come from outside
 * that layer where possible, such as getpwuid, gethostname or tables written out here. Calls that
 * fill a buffer are checked for their text, for the length they report and, in several cases, for
 * the last error when the buffer is too small. The length rules differ between calls, so the exact
 * counts matter.
 */
#include "platform/system/Locale.h"
#include "platform/system/Paths.h"
#include "platform/system/Profile.h"
#include "platform/system/Sync.h"
#include "platform/system/SysErrors.h"
#include "platform/system/SystemInfo.h"

#include "platform/system/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pwd.h>
#include <thread>
#include <unistd.h>

using namespace testutil;

namespace {

TEST(SyncTest, CriticalSectionsAreRecursiveAndExclusive) {
    CCriticalSection cs;
    // Plain long on purpose: only the lock keeps the two threads from losing increments, so 2 x
    // 20000 passes must give exactly 40000.
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CSingleLock lock(&cs, TRUE);
            EnterCriticalSection(cs); // the holder may enter again
            ++counter;
            // Undoes only the nested entry. The section stays held until the CSingleLock
            // destructor runs at the end of the pass.
            LeaveCriticalSection(cs);
        }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    EXPECT_EQ(counter, 40000);

    // held is set only after the holder has the lock, so the attempts below are certain to meet an
    // owned section. The holder then keeps it until release is set.
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        cs.Lock();
        held = true;
        while (!release) std::this_thread::yield();
        cs.Unlock();
    });
    while (!held) std::this_thread::yield();
    // Must be tried from a thread other than the holder, because a recursive section would let its
    // owner straight in. The timed lock gives up and returns false instead of blocking forever.
    EXPECT_FALSE(cs.Lock(50));
    EXPECT_FALSE(TryEnterCriticalSection(cs));
    release = true;
    holder.join();
    EXPECT_TRUE(cs.Lock(1000));
    cs.Unlock();
}

TEST(SystemInfoTest, NamesAndTime) {
    // the account, never the environment
    const char* oldUser = getenv("USER");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = oldUser ? oldUser : "";
    setenv("USER", "someone-else", 1);
    setenv("USERNAME", "someone-else", 1);
    char16_t buf[UNLEN + 1];
    DWORD size = UNLEN + 1;
    // size carries the capacity in and the length out.
    ASSERT_TRUE(GetUserName(buf, &size));
    const struct passwd* pw = getpwuid(geteuid());
    // An account without a passwd entry is expected to appear as its numeric user id.
    const QString expected = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(geteuid());
    EXPECT_EQ(QString::fromUtf16(buf), expected);
    EXPECT_EQ(size, DWORD(expected.size() + 1)); // with the NUL, as on Windows
    // One unit has room for the NUL alone, so any real name fails, and small comes back as the
    // capacity needed.
    DWORD small = 1;
    EXPECT_FALSE(GetUserName(buf, &small));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(small, DWORD(expected.size() + 1));
    if (oldUser) setenv("USER", saved.c_str(), 1); else unsetenv("USER");
    unsetenv("USERNAME");

    char host[256] = {};
    // The array is zero-filled and its last byte is withheld, so the name stays terminated even if
    // gethostname cuts it short.
    gethostname(host, sizeof host - 1);
    // Only the part before the first dot counts: "box.lan" becomes "box".
    const QString shortHost = QString::fromLocal8Bit(host).section(u'.', 0, 0);
    size = UNLEN + 1;
    ASSERT_TRUE(GetComputerName(buf, &size));
    EXPECT_EQ(QString::fromUtf16(buf), shortHost);
    EXPECT_EQ(size, DWORD(shortHost.size())); // without the NUL
    small = 1;
    EXPECT_FALSE(GetComputerName(buf, &small));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BUFFER_OVERFLOW));

    // The unsigned difference stays right even if the tick count wraps to zero between the two
    // readings.
    const DWORD t0 = GetTickCount();
    Sleep(30);
    EXPECT_GE(GetTickCount() - t0, 30u);
    OSVERSIONINFO v = {};
    // The structure size has to be filled in before the call, as the Win32 contract requires.
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionEx(&v));
    EXPECT_EQ(v.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
}

TEST(LocaleTest, LanguageTableAndLocaleItems) {
    // the engine's language table, in its order
    const LCID table[] = {0x0409, 0x040C, 0x0407, 0x0410, 0x0C0A, 0x0406, 0x041D, 0x0411, 0x040E, 0x0413,
                          0x0405, 0x0414, 0x040B, 0x0816, 0x0804, 0x0C04, 0x0412, 0x0415, 0x041F, 0x3801,
                          0x040D, 0x0419, 0x0416, 0x041A, 0x0425, 0x0426, 0x0427, 0x0424};
    const char* names[] = {"en-US", "fr-FR", "de-DE", "it-IT", "es-ES", "da-DK", "sv-SE", "ja-JP", "hu-HU", "nl-NL",
                           "cs-CZ", "nb-NO", "fi-FI", "pt-PT", "zh-CN", "zh-HK", "ko-KR", "pl-PL", "tr-TR", "ar-AE",
                           "he-IL", "ru-RU", "pt-BR", "hr-HR", "et-EE", "lv-LV", "lt-LT", "sl-SI"};
    // table and names are parallel arrays, so an entry added to one needs its partner at the same
    // index in the other. Each pass goes from LCID to name and back, which also catches two
    // entries sharing a name.
    for (size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE(names[i]);
        char16_t buf[32];
        // The returned count includes the NUL: "en-US" gives 6.
        ASSERT_EQ(LCIDToLocaleName(MAKELCID(table[i], SORT_DEFAULT), buf, 32, 0), int(strlen(names[i]) + 1));
        EXPECT_EQ(QString::fromUtf16(buf), QString::fromLatin1(names[i]));
        EXPECT_EQ(LocaleNameToLCID(buf, 0), table[i]);
        EXPECT_TRUE(SetThreadLocale(MAKELCID(table[i], SORT_DEFAULT)));
        EXPECT_EQ(GetThreadLocale(), table[i]);
        // A count of 1 would be the NUL alone, so more than 1 means a separator was found.
        EXPECT_GT(GetLocaleInfo(table[i], LOCALE_SDECIMAL, buf, 32), 1);
    }
    // The loop leaves the thread on its last table entry; this puts it back on the user default.
    SetThreadLocale(LOCALE_USER_DEFAULT);
    // Lookup by name accepts lower case and an underscore in place of the hyphen.
    EXPECT_EQ(LocaleNameToLCID(u"de_de", 0), LCID(0x0407));
    EXPECT_FALSE(SetThreadLocale(0x7777));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    struct Item {
        LCID lcid;
        LCTYPE type;
        const char16_t* value;
    } items[] = {
        {0x0407, LOCALE_SDECIMAL, u","}, {0x0407, LOCALE_STHOUSAND, u"."}, {0x0407, LOCALE_IMEASURE, u"0"},
        {0x0409, LOCALE_SDECIMAL, u"."}, {0x0409, LOCALE_STHOUSAND, u","}, {0x0409, LOCALE_IMEASURE, u"1"},
        {0x0411, LOCALE_IDEFAULTANSICODEPAGE, u"932"}, {0x0405, LOCALE_IDEFAULTANSICODEPAGE, u"1250"},
        {0x040C, LOCALE_SNAME, u"fr-FR"}, {0x040C, LOCALE_SISO639LANGNAME, u"fr"}, {0x040C, LOCALE_SISO3166CTRYNAME, u"FR"},
        {0x0409, LOCALE_SENGLANGUAGE, u"English"}, {0x0407, LOCALE_SDAYNAME1, u"Montag"}, {0x0409, LOCALE_SMONTHNAME1, u"January"},
        {0x0407, LOCALE_ILANGUAGE | LOCALE_NOUSEROVERRIDE, u"0407"},
    };
    for (const Item& it : items) {
        SCOPED_TRACE(it.lcid);
        char16_t buf[64];
        // A null buffer of size 0 asks for the length only, NUL included: "Montag" needs 7. The
        // real call must then report the same number.
        const int need = GetLocaleInfo(it.lcid, it.type, nullptr, 0);
        EXPECT_EQ(need, int(std::char_traits<char16_t>::length(it.value) + 1));
        EXPECT_EQ(GetLocaleInfo(it.lcid, it.type, buf, 64), need);
        EXPECT_EQ(QString::fromUtf16(buf), QString::fromUtf16(it.value));
    }
    DWORD number = 0;
    // The value is written as a binary DWORD instead of text. Sizes are still counted in char16_t,
    // so its four bytes are 2 units both in and out.
    EXPECT_EQ(GetLocaleInfo(0x0411, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER, reinterpret_cast<LPTSTR>(&number), 2), 2);
    EXPECT_EQ(number, 932u);
    char16_t one[1];
    EXPECT_EQ(GetLocaleInfo(0x0409, LOCALE_SENGLANGUAGE, one, 1), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The buffer is as small as before, but an unknown item type is reported as a bad parameter,
    // not as lack of room.
    EXPECT_EQ(GetLocaleInfo(0x0409, 0x7FFF, one, 1), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(LocaleTest, SystemProfileIntlComesFromTheLocale) {
    QTemporaryDir dir;
    // A fresh, empty folder holds no win.ini, so the first reads can only be answered by the
    // locale or by the caller's default.
    setenv("MARLO_WINDIR", QFile::encodeName(dir.path()).constData(), 1);
    char16_t buf[16];
    GetProfileString(u"Intl", u"sDecimal", u"?", buf, 16);
    EXPECT_EQ(CString(buf), marlo::GetLocaleInfoCS(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL));
    // The default "none" is returned, and its count of 4 leaves out the NUL, unlike the locale
    // calls.
    EXPECT_EQ(GetProfileString(u"windows", u"device", u"none", buf, 16), 4u);
    // what win.ini says wins
    ASSERT_TRUE(WriteProfileString(u"intl", u"sDecimal", u";"));
    // Section and key are spelled in a different case from the write, so this also shows that
    // lookup ignores case.
    GetProfileString(u"Intl", u"SDECIMAL", u"?", buf, 16);
    EXPECT_EQ(QString::fromUtf16(buf), ";");
    EXPECT_TRUE(QFile::exists(dir.path() + "/win.ini"));
    // profile files named without a folder live there too
    ASSERT_TRUE(WritePrivateProfileString(u"S", u"k", u"v", u"Placewise.ini"));
    EXPECT_TRUE(QFile::exists(dir.path() + "/Placewise.ini"));
    unsetenv("MARLO_WINDIR");
}

} // namespace
