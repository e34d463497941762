/*
 * Tests how user files get their names, how rights are locked by a mask, how the kernel object and
 * its dispatch clients share one lifetime, and how a font setting is parsed. The naming, mask and
 * font tests call the classes directly. The others go through client objects attached to dispatch
 * pointers, where the references matter: the kernel lives until the last client lets go, and the
 * store's held values are written then. These tests therefore end by checking that GetInstance()
 * is null, which also gives the next one a fresh kernel.
 */
#include "components/access/UserAccess.h"
#include "core/CVokKernelInfo.h"
#include "core/CVokProfiles.h"
#include "core/CVokSettings.h"
#include "core/CVokUserRights.h"
#include "core/CVokUserSettings.h"
#include "core/KernelClients.h"
#include "platform/automation/DispatchMap.h"
#include "engine/settings/SettingsFixture.h"

#include <gtest/gtest.h>

using namespace settings_test;

// A name of up to eight characters is kept in upper case. A longer one gives its first seven
// characters and a check character: STATION01 becomes STATION and I. Slashes, backslashes and
// control characters turn into underscores, and the user name comes back in full length.
TEST(CVokUserSettings, FileNamesOfNames) {
    struct Case { const char* name; const char* file; const char* user; };
    const Case cases[] = {
        {"", "USER.INI", "USER"},
        {"STATION01", "STATIONI.INI", "STATION01"},
        {"ABCDEFGH", "ABCDEFGH.INI", "ABCDEFGH"},
        {"ADMINISTRATOR", "ADMINISQ.INI", "ADMINISTRATOR"},
        {"johnsmith", "JOHNSMIH.INI", "JOHNSMITH"},
        {"Mr__Smith", "MR__SMIP.INI", "MR__SMITH"},
        // Network and computer names are not filtered: other stations name their files so.
        {"john.smith", "JOHN.SMI.INI", "JOHN.SMITH"},
        {"John Smith", "JOHN SMJ.INI", "JOHN SMITH"},
        // ... but they cannot leave the users folder.
        {"..\\..\\x", ".._.._X.INI", ".._.._X"},
        {"../etc/passwd", ".._ETC_J.INI", ".._ETC_PASSWD"},
        {"..", "...INI", ".."},
        {"a\tb", "A_B.INI", "A_B"},
    };
    for (const Case& c : cases) {
        CString file, user;
        CVokUserSettings::MakeFileName(CString(c.name), file, user);
        EXPECT_EQ(s(file), c.file) << c.name;
        EXPECT_EQ(s(user), c.user) << c.name;
    }
    // The check character on its own, the same one that ends ADMINISQ.INI and JOHNSMIH.INI above.
    EXPECT_EQ(CVokUserSettings::NameCheckChar(u"ADMINISTRATOR"), u'Q');
    EXPECT_EQ(CVokUserSettings::NameCheckChar(u"JOHNSMITH"), u'H');
}

TEST(CVokUserSettings, ModesGiveTheirNames) {
    TempInstall inst;
    CVokUserSettings us;
    CString file, user;
    // 7 is no known mode and must act like mode 0, giving the common user file.
    for (WORD mode : {WORD(0), WORD(7)}) {
        us.ResolveUserIni(mode, inst.startupWin(), file, user);
        EXPECT_EQ(s(file), "USER.INI");
        EXPECT_EQ(s(user), "USER");
    }
    us.ResolveUserIni(1, inst.startupWin(), file, user);
    CString expectedFile, expectedUser;
    CVokUserSettings::MakeFileName(IDNGetUserName(), expectedFile, expectedUser);
    EXPECT_EQ(s(file), s(expectedFile));
    EXPECT_FALSE(user.IsEmpty());
    // Mode 2 uses the computer name, which differs between stations, so just the form of the
    // result is checked: at most eight characters and ".INI", 12 in all.
    us.ResolveUserIni(2, inst.startupWin(), file, user);
    EXPECT_TRUE(file.Right(4) == u".INI");
    EXPECT_LE(file.GetLength(), 12);
    EXPECT_LT(file.FindOneOf(u"/\\."), 8);
}

TEST(CVokUserRights, MaskBits) {
    CVokUserRights rights;
    for (LONG n : {0, 1, 9, 100})
        EXPECT_FALSE(rights.IsDefinedByUserMask(n)) << "not in force: nothing locked";
    rights.SetRightsInForce(TRUE);
    EXPECT_TRUE(rights.IsDefinedByUserMask(1)) << "in force without a mask: all locked";
    // Everything is locked here, yet the rights do not count as active, because no mask has been
    // given.
    EXPECT_FALSE(rights.IsActivUserRights());
    // Right n is bit n - 1, counted from the highest bit of the first byte, and a set bit locks
    // it. 0x40 locks right 2 and 0x80 in the second byte locks right 9. Right 17 lies past the two
    // bytes and is locked as well, while 0 and negative numbers never are.
    rights.SetMask({0x40, 0x80});
    EXPECT_TRUE(rights.IsActivUserRights());
    struct Case { LONG n; BOOL locked; };
    for (Case c : {Case{0, FALSE}, Case{-3, FALSE}, Case{1, FALSE}, Case{2, TRUE}, Case{8, FALSE},
                   Case{9, TRUE}, Case{10, FALSE}, Case{16, FALSE}, Case{17, TRUE}})
        EXPECT_EQ(rights.IsDefinedByUserMask(c.n), c.locked) << c.n;
}

// Rights from the product folder's rights file, through the kernel's Initialize.
TEST(CVokUserRights, FromTheRightsFile) {
    TempInstall inst;
    const QString file = inst.startup + "UserRights.ini";
    // The rights file lists users by login name, so the cases need the name of whoever runs the
    // test.
    const QByteArray me = IDNGetUserName().ToUtf8().c_str();
    // In the file the mask is text with one digit for each right: "01" leaves right 1 free, locks
    // right 2, and locks right 20 because the text ends before it. Without a file, or with
    // Enabled=0, nothing is locked; a file that yields no usable mask for this user locks
    // everything.
    struct Case { QByteArray text; BOOL active; BOOL locked1; BOOL locked2; BOOL locked20; };
    const Case cases[] = {
        {"", FALSE, FALSE, FALSE, FALSE},                                     // no file
        {"[Rights]\nEnabled=0\n[Users]\n" + me + "=11\n", FALSE, FALSE, FALSE, FALSE},
        {"[Users]\n" + me + "=01\n", TRUE, FALSE, TRUE, TRUE},
        {"[Users]\nsomebody-else=0\n", FALSE, TRUE, TRUE, TRUE},              // no mask: all locked
        {"[Users]\n" + me + "=0x\n", FALSE, TRUE, TRUE, TRUE},                // unreadable mask
        {"garbage\n", FALSE, TRUE, TRUE, TRUE},                               // unreadable file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The file of the previous case has to go first, since the case with the empty text stands
        // for no file at all.
        QFile::remove(file);
        if (!c.text.isEmpty())
            writeFile(file, c.text);
        IVokKernelInfo kernel;
        kernel.AttachDispatch(GetKernelInfoDispatch(TRUE));
        // Initialize is what reads the rights file, so the file must be in place before this call.
        kernel.Initialize();
        IVokUserRights rights;
        rights.AttachDispatch(kernel.GetUserRights());
        EXPECT_EQ(rights.IsActivUserRights(), c.active);
        EXPECT_EQ(rights.IsDefinedByUserMask(1, CString()), c.locked1);
        EXPECT_EQ(rights.IsDefinedByUserMask(2, CString()), c.locked2);
        EXPECT_EQ(rights.IsDefinedByUserMask(20, CString()), c.locked20);
        kernel.ReleaseDispatch();
        EXPECT_EQ(rights.IsDefinedByUserMask(2, CString()), c.locked2) << "the object keeps its kernel";
        rights.ReleaseDispatch();
        // With the last client gone the kernel is destroyed, so the next case reads its own file
        // instead of keeping these rights.
        EXPECT_EQ(CVokKernelInfo::GetInstance(), nullptr);
    }
}

TEST(CVokKernelInfo, OneInstanceAndFacesThatKeepIt) {
    TempInstall inst;
    LPDISPATCH a = GetKernelInfoDispatch(TRUE);
    LPDISPATCH b = GetKernelInfoDispatch(TRUE);
    EXPECT_EQ(a, b);
    // Both calls gave the same object, and each added a reference that its caller has to give
    // back.
    EXPECT_EQ(CVokKernelInfo::GetInstance()->m_dwRef, 2);
    EXPECT_FALSE(CVokKernelInfo::GetInstance()->HasAppLock());
    // Gives back the second reference. The first passes to the client below, whose ReleaseDispatch
    // returns it.
    b->Release();
    IVokKernelInfo kernel;
    kernel.AttachDispatch(a);
    IVokProfiles profiles;
    profiles.AttachDispatch(kernel.GetProfiles());
    CString text;
    profiles.GetProperty(8, VT_BSTR, &text);
    EXPECT_EQ(s(text), "USER.INI");
    EXPECT_EQ(s(profiles.QueryProfileName(1, TRUE)), s(inst.startupWin()) + "System\\Users\\USER.INI");
    text = u"x";
    // File number 3 does not exist. The text is filled beforehand so that an empty result proves
    // the call wrote to it.
    profiles.InvokeHelper(11, DISPATCH_METHOD, VT_BSTR, &text, VTS_I4, 3L);
    EXPECT_TRUE(text.IsEmpty());
    kernel.GetProperty(4, VT_BSTR, &text);
    EXPECT_EQ(s(text), "Quintara");
    LONG program = 0;
    kernel.GetProperty(9, VT_I4, &program);
    EXPECT_EQ(program, 1);
    // Property 1 of the kernel and setting 59 are the same value, stored under Country in the user
    // file, as the last file check shows.
    kernel.SetProperty(1, VT_I4, 2L);
    EXPECT_EQ(profiles.GetLngValue(59), 2);
    // A negative setting keeps its sign through the client ("DbgReportFileSize").
    profiles.SetLngValue(227, -11);
    EXPECT_EQ(profiles.GetLngValue(227), -11);
    // Names reach the same members, without regard to case.
    LPOLESTR name = const_cast<LPOLESTR>(u"strarrayvalue");
    DISPID id = 0;
    ASSERT_EQ(profiles.m_lpDispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 15);
    // The engine lets its kernel client go first: the settings object still works and the
    // store's final write happens when the last face goes.
    kernel.ReleaseDispatch();
    // The settings object holds a reference of its own, so the kernel outlives its client.
    ASSERT_NE(CVokKernelInfo::GetInstance(), nullptr);
    // A property put with arguments: setting 32, element 2, then the new value, which comes last.
    profiles.InvokeHelper(15, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, VTS_I4 VTS_I4 VTS_BSTR, 32L, 2L, u"FILE:");
    profiles.InvokeHelper(15, DISPATCH_PROPERTYGET, VT_BSTR, &text, VTS_I4 VTS_I4, 32L, 2L);
    EXPECT_EQ(s(text), "FILE:");
    profiles.ReleaseDispatch();
    EXPECT_EQ(CVokKernelInfo::GetInstance(), nullptr);
    EXPECT_EQ(readIni(inst.qnIni())["ADDEDPORTS/Port_2"], "FILE:");
    // Country was put through the kernel client long before; it must still reach the file when the
    // settings client, the last one, is released.
    EXPECT_EQ(readIni(inst.users + "USER.INI")["INITIALIZE/Country"], "2");

    IVokProfiles none; // a settings object without a store
    // FALSE adds no reference, so the client takes over the one from new and destroys the object
    // when it lets go.
    none.AttachDispatch((new CVokProfiles(nullptr))->GetIDispatch(FALSE));
    EXPECT_TRUE(none.GetAppPath().IsEmpty());
    none.SetLngValue(22, 5);
    // Without a store the put is dropped and the get answers 0; a client with no object attached
    // behaves alike.
    EXPECT_EQ(none.GetLngValue(22), 0);
    IVokProfiles unbound;
    EXPECT_EQ(unbound.GetLngValue(22), 0);
}

TEST(CVokKernelInfo, DialogFontSetting) {
    CAppData::FontDescription f;
    // After the face name come height, width, escapement, orientation and weight, followed by the
    // style fields. This text stops at the weight, so the remaining fields must be zero.
    CVokKernelInfo::ParseFontSetting(u"Arial,-11,0,0,0,400", f);
    EXPECT_EQ(s(f.faceName), "Arial");
    EXPECT_EQ(f.height, -11);
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.weight, 400);
    EXPECT_EQ(f.italic + f.underline + f.strikeOut + f.charSet + f.quality + f.pitchAndFamily, 0);
    CVokKernelInfo::ParseFontSetting(u"A very long face name that goes on and on,12,3,0,0,700,1,0,0,256,0,0,0,34", f);
    // Windows font descriptions hold 32 characters for the face name including the closing zero,
    // which leaves 31.
    EXPECT_EQ(f.faceName.GetLength(), 31);
    EXPECT_EQ(f.italic, 1);
    EXPECT_EQ(f.charSet, 0) << "low 8 bits";
    EXPECT_EQ(f.pitchAndFamily, 34);
    // Numbers are read as the runtime reads them: blanks, a sign, the leading digits.
    CVokKernelInfo::ParseFontSetting(u"Courier, -13 ,2px,0,0,700bold", f);
    EXPECT_EQ(f.height, -13);
    EXPECT_EQ(f.width, 2);
    EXPECT_EQ(f.weight, 700);
}
