/*
 * Runs the Windows registry calls and the marlo helpers against a registry kept in two text files,
 * one for the user and one for the machine. The fixture names both files through environment
 * variables before each test, in a new directory, so every test starts with an empty registry. The
 * tests then write through one call and read back through another, often with different case or
 * another root, to show that both reach the same stored key.
 */
#include "platform/system/Registry.h"
#include "platform/system/SysErrors.h"

#include "platform/system/TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testutil;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Must run before the first registry call of a test. The last argument lets setenv replace a
    // value that is already set, so a registry file named in the caller's environment is not
    // touched.
    void SetUp() override {
        setenv("MARLO_REGISTRY_USER", QFile::encodeName(dir.path() + "/user.reg.ini").constData(), 1);
        setenv("MARLO_REGISTRY_MACHINE", QFile::encodeName(dir.path() + "/machine.reg.ini").constData(), 1);
    }
    // Removes the variables, as the directory they point into is about to be deleted. A value set
    // before the test is not brought back.
    void TearDown() override {
        unsetenv("MARLO_REGISTRY_USER");
        unsetenv("MARLO_REGISTRY_MACHINE");
    }
};

const char16_t kProductKey[] = u"Software\\Vok.Applications\\Current Vare";

TEST_F(RegistryTest, ProductPathFromUserThenMachine) {
    CString v;
    EXPECT_FALSE(marlo::RegGetString(HKEY_CURRENT_USER, kProductKey, u"Product Path", &v));
    ASSERT_EQ(marlo::RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Product Path", u"C:\\Prod"), ERROR_SUCCESS);
    // The machine's value does not show through under the user root: a caller that wants the
    // fallback has to ask both roots in turn.
    EXPECT_FALSE(marlo::RegGetString(HKEY_CURRENT_USER, kProductKey, u"Product Path", &v));
    // Key and value names match without regard to case, while the file keeps the spelling of the
    // first write, as the check on its bytes shows.
    ASSERT_TRUE(marlo::RegGetString(HKEY_LOCAL_MACHINE, u"software\\vok.applications\\current vare", u"product path", &v));
    EXPECT_EQ(v, CString(u"C:\\Prod"));
    // the file stays readable by a person
    EXPECT_TRUE(ReadBytes(dir.path() + "/machine.reg.ini").contains("[Software\\Vok.Applications\\Current Vare]\r\nProduct Path=sz:C:\\Prod\r\n"));

    // the Windows calls, sizes first as callers do
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // With a null data pointer the call only reports the type and the size needed.
    ASSERT_EQ(RegQueryValueEx(k, u"Product Path", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(size, DWORD(8 * 2)); // seven characters and the NUL, in bytes
    char16_t small[3];
    // Six bytes against the 16 needed. The size goes in as the room available and comes out as the
    // room required, even when the call fails.
    DWORD smallSize = sizeof small;
    EXPECT_EQ(RegQueryValueEx(k, u"Product Path", nullptr, &type, reinterpret_cast<LPBYTE>(small), &smallSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(smallSize, size);
    char16_t buf[16];
    // Has to be set again, because the size query left 16 in it while the buffer holds 32 bytes.
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueEx(k, u"Product Path", nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size), ERROR_SUCCESS);
    EXPECT_EQ(QString::fromUtf16(buf), "C:\\Prod");
    EXPECT_EQ(RegQueryValueEx(k, u"Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    // k still held the handle closed above; a failed open must overwrite it with null.
    EXPECT_EQ(k, nullptr);
}

TEST_F(RegistryTest, ValueTypesRoundTrip) {
    HKEY k = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    const DWORD dword = 0xDEADBEEF;
    // A zero byte, "=" and a line feed would each break a "name=value" line if they were stored
    // raw, so binary data has to be encoded in the file.
    const BYTE binary[] = {0, 1, 0xFF, '=', '\n'};
    // sizeof counts the literal's own NUL as well: "one", NUL, "two", NUL, NUL is 9 characters or
    // 18 bytes, a complete list.
    const char16_t multi[] = u"one\0two\0";
    // Holds what a text file tends to lose: blanks at both ends, quotes, a percent sign, a line
    // break and a character outside the ANSI code page.
    const QString tricky = QString::fromUtf16(u"  50% = \"half\"\r\n\u00e9\u65e5  ");
    struct Value {
        const char16_t* name;
        DWORD type;
        QByteArray data;
    } values[] = {
        {u"Count", REG_DWORD, QByteArray(reinterpret_cast<const char*>(&dword), 4)},
        {u"Blob", REG_BINARY, QByteArray(reinterpret_cast<const char*>(binary), sizeof binary)},
        {u"List", REG_MULTI_SZ, QByteArray(reinterpret_cast<const char*>(multi), sizeof multi)},
        {u"", REG_SZ, Utf16Le(QStringLiteral("default value"), false) + QByteArray(2, '\0')},
        {u"a=b; [c] %", REG_SZ, Utf16Le(tricky, false) + QByteArray(2, '\0')},
        {u"@", REG_EXPAND_SZ, Utf16Le(QStringLiteral("%TEMP%\\x"), false) + QByteArray(2, '\0')},
    };
    // All values are written before the first is read, so two names that fell on the same entry
    // would show. The empty name and "@" in particular must stay two values.
    for (const Value& v : values)
        ASSERT_EQ(RegSetValueEx(k, v.name, 0, v.type, reinterpret_cast<const BYTE*>(v.data.constData()), DWORD(v.data.size())),
                  ERROR_SUCCESS);
    for (const Value& v : values) {
        SCOPED_TRACE(QString::fromUtf16(v.name).toStdString());
        DWORD type = 0, size = 64;
        BYTE buf[64];
        ASSERT_EQ(RegQueryValueEx(k, v.name, nullptr, &type, buf, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, v.type);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buf), int(size)), v.data);
    }
    // values enumerate in the order they were written, by their real names
    QStringList names;
    for (DWORD i = 0;; ++i) {
        char16_t name[32];
        // Goes in as the room including the NUL and comes out as the length without it.
        DWORD nameSize = 32;
        LSTATUS s = RegEnumValue(k, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (s == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(s, ERROR_SUCCESS);
        EXPECT_EQ(nameSize, DWORD(std::char_traits<char16_t>::length(name)));
        names << QString::fromUtf16(name);
    }
    EXPECT_EQ(names, QStringList({"Count", "Blob", "List", "", "a=b; [c] %", "@"}));
    EXPECT_EQ(RegDeleteValue(k, u"count"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(k, u"Count"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(k);
    // The same key in other case must be found, not created a second time; the disposition tells
    // which happened.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"software\\TEST", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    RegCloseKey(k);
}

TEST_F(RegistryTest, SubkeysEnumerateAndDelete) {
    // Only the three leaves are created by name, their parents come along. "devicemap" must join
    // the existing DeviceMap.
    for (const char16_t* path : {u"Hardware\\DeviceMap\\SerialComm", u"Hardware\\Description", u"Hardware\\devicemap\\Video"}) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    HKEY hw = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"HARDWARE", 0, KEY_READ, &hw), ERROR_SUCCESS);
    QStringList children;
    // Exactly enough for "DeviceMap", nine letters and the NUL; "Description" needs 12.
    char16_t name[10];
    for (DWORD i = 0;; ++i) {
        // Set again in each round, as the call changes it.
        DWORD size = 10;
        LSTATUS s = RegEnumKeyEx(hw, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (s == ERROR_NO_MORE_ITEMS) break;
        if (s == ERROR_MORE_DATA) { // "Description" needs more room than 10
            children << "(more)";
            continue;
        }
        children << QString::fromUtf16(name);
    }
    // Subkeys come sorted by name: Description is listed first although DeviceMap was created
    // before it.
    EXPECT_EQ(children, QStringList({"(more)", "DeviceMap"}));
    EXPECT_EQ(RegDeleteKey(hw, u"DeviceMap"), ERROR_ACCESS_DENIED); // has subkeys
    // Keys have to be deleted from the leaves upwards; DeviceMap can go only after both children
    // have.
    EXPECT_EQ(RegDeleteKey(hw, u"DeviceMap\\Video"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(hw, u"DeviceMap\\SerialComm"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(hw, u"DeviceMap"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(hw, u"DeviceMap"), ERROR_FILE_NOT_FOUND);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Hardware\\DeviceMap", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    RegCloseKey(hw);

    // HKEY_CLASSES_ROOT is the machine's Software\Classes
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, u"CLSID\\{1}\\InProcServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    // "{1}" was never created by name, only as the parent of InProcServer32, and is found here
    // through the other root.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{1}", 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
}

} // namespace
