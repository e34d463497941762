/*
 * Starts the application object against a throw-away installation and checks what it then hands
 * out: folders, file lists, locks, rights and its global application data. A test builds a
 * TempInstall first, because that sets the registry paths the application reads at start, and
 * writes its INI files before the application that is to read them. StartedApp then brackets the
 * run with InitInstance and ExitInstance. Paths are compared in the engine's backslash form, with
 * parent standing for the folder above the startup folder.
 */
#include "automation/COLEErrorManager.h"
#include "core/CAppData.h"
#include "core/CMarloApp.h"
#include "document/CArrayConverter.h"
#include "document/IDocumentProperties.h"
#include "drawing/DrawingPrototypes.h"
#include "engine/settings/SettingsFixture.h"

#include <gtest/gtest.h>

using namespace settings_test;

namespace {

// An application started against a temporary installation, shut down at the end.
struct StartedApp {
    std::unique_ptr<CMarloApp> app = std::make_unique<CMarloApp>();
    StartedApp() { EXPECT_TRUE(app->InitInstance()); }
    ~StartedApp() {
        // A test may shut the application down itself and reset the pointer; the check keeps
        // ExitInstance from running a second time.
        if (app)
            app->ExitInstance();
    }
};

// In each value the first two backslashes make one and the last belongs to the line break, so the
// file reads "Document=.\" and then a new line.
const char kDotPaths[] = "[INITIALIZE]\nLabelUnit=0\n[PATH]\nDocument=.\\\nImage=.\\\nOdbc=.\\\nDescriber=.\\\nGlobal=.\\\nFilePrint=.\\\nData=.\\\n";

} // namespace

TEST(CMarloApp, FoldersFromTheSettings) {
    {
        TempInstall inst; // no PATH keys: the application folder, unchanged
        // Declared after the installation and so destroyed before it: shut-down still finds the
        // temporary folder in place.
        StartedApp a;
        const CString appFolder = a.app->GetProfiles()->GetAppPath();
        for (const CString& f : {a.app->GetDefaultDocumentPath(), a.app->GetDefaultImagePath(), a.app->GetDefaultDataPath(),
                                 a.app->GetDefaultQueryPath(), a.app->GetDefaultSharedVarPath(),
                                 a.app->GetDefaultDescriberPath(), a.app->GetDefaultPrintOutPath(), a.app->GetDocumentFolder()})
            EXPECT_EQ(s(f), s(appFolder));
        EXPECT_FALSE(a.app->GetOpenReadOnly());
        EXPECT_TRUE(a.app->GetCreateBackup()); // table default of setting 58
        EXPECT_TRUE(a.app->GetLoadPrinterSetup());
        EXPECT_EQ(a.app->GetAutoSaveTimeout(), 0);
        EXPECT_EQ(s(g_pAppData->GetDefaultExt()), ".lab");
        EXPECT_FALSE(a.app->GetTempPath().IsEmpty());
    }
    {
        TempInstall inst; // ".\" keys: the parent of the startup folder, shared folder the startup folder
        writeFile(inst.users + "USER.INI", kDotPaths);
        // Taken before the start, and compared only after the inner block has ended, so that both
        // start-up and shut-down have had their chance to write the file.
        const QByteArray before = readFile(inst.users + "USER.INI");
        {
            StartedApp a;
            const CString parent = a.app->GetProfiles()->GetStartupPath(TRUE);
            EXPECT_EQ(s(a.app->GetDefaultDocumentPath()), s(parent));
            EXPECT_EQ(s(a.app->GetDefaultImagePath()), s(parent));
            EXPECT_EQ(s(a.app->GetDefaultPrintOutPath()), s(parent));
            EXPECT_EQ(s(a.app->GetDefaultSharedVarPath()), s(inst.startupWin()));
        }
        // The folders were not written back: ".\" stays relative.
        EXPECT_EQ(readFile(inst.users + "USER.INI"), before);
    }
    {
        TempInstall inst; // a missing shared folder stays empty, the others are set
        writeFile(inst.users + "USER.INI", "[PATH]\nGlobal=.\\NoSuchFolder\\\nOdbc=.\\prod\n");
        StartedApp a;
        EXPECT_TRUE(a.app->GetDefaultSharedVarPath().IsEmpty());
        // ".\prod" is taken from the parent folder, which gives the startup folder itself, and the
        // missing backslash at the end is added.
        EXPECT_EQ(s(a.app->GetDefaultQueryPath()), s(inst.startupWin()));
        EXPECT_FALSE(a.app->GetDefaultDocumentPath().IsEmpty());
    }
}

TEST(CMarloApp, FolderSetters) {
    TempInstall inst;
    QDir().mkpath(inst.root + "Docs");
    StartedApp a;
    CMarloApp& app = *a.app;
    const std::string parent = s(app.GetProfiles()->GetStartupPath(TRUE));
    CString out;
    struct Case { const char16_t* text; BYTE parent; bool ok; std::string expected; };
    // The last argument picks the base for a leading dot: TRUE the parent of the startup folder,
    // FALSE the startup folder. A result ends in exactly one backslash, so ".\Docs" and ".\Docs\\"
    // both give parent + "Docs\". A folder that does not exist and an empty text are refused.
    const Case cases[] = {
        {u".\\Docs", TRUE, true, parent + "Docs\\"},
        {u".", TRUE, true, parent},
        {u".\\Docs\\\\", TRUE, true, parent + "Docs\\"},
        {u".\\", FALSE, true, s(inst.startupWin())},
        {u".\\Missing", TRUE, false, ""},
        {u"", TRUE, false, ""},
    };
    for (const Case& c : cases) {
        // A marker value, set anew for each case, shows that a refused folder leaves the output as
        // it was.
        out = u"unchanged";
        EXPECT_EQ(app.ResolveFolder(c.text, out, c.parent), c.ok ? TRUE : FALSE) << s(c.text);
        EXPECT_EQ(s(out), c.ok ? c.expected : "unchanged") << s(c.text);
    }
    EXPECT_FALSE(app.ResolveFolder(nullptr, out, TRUE));

    // A refused folder keeps the previous one; persist writes the resolved folder.
    ASSERT_TRUE(app.SetDefaultPrintOutPath(u".\\Docs", FALSE));
    EXPECT_FALSE(app.SetDefaultPrintOutPath(u".\\Missing", TRUE));
    EXPECT_EQ(s(app.GetDefaultPrintOutPath()), parent + "Docs\\");
    // Unlike the other folders, the shared one takes ".\" from the startup folder; setting 38 then
    // holds the full path and no longer the relative one.
    EXPECT_TRUE(app.SetDefaultSharedVarPath(u".\\", TRUE));
    EXPECT_EQ(s(app.GetDefaultSharedVarPath()), s(inst.startupWin()));
    EXPECT_EQ(s(app.GetProfiles()->GetStrValue(38)), s(inst.startupWin()));
    const CString image = app.GetDefaultImagePath();
    EXPECT_TRUE(app.SetDefaultImagePath(u".\\Docs", FALSE));
    EXPECT_EQ(s(app.GetDefaultImagePath()), s(image)) << "without persist the getter is unchanged";
    // The stored document folder, which the Application hands to MakeDocumentPath, follows
    // only a persisted change; the current one follows every change.
    const CString stored = app.GetDocumentFolder();
    EXPECT_TRUE(app.SetDefaultDocumentPath(u".\\Docs", FALSE));
    EXPECT_EQ(s(app.GetDefaultDocumentPath()), parent + "Docs\\");
    EXPECT_EQ(s(app.GetDocumentFolder()), s(stored));
    EXPECT_TRUE(app.SetDefaultDocumentPath(u".\\Docs", TRUE));
    EXPECT_EQ(s(app.GetDocumentFolder()), parent + "Docs\\");
    EXPECT_EQ(s(app.GetProfiles()->GetStrValue(34)), parent + "Docs\\");
    // Checked through the data folder's getter: setting the describer folder moves the data folder
    // too, even without persist.
    EXPECT_TRUE(app.SetDefaultDescriberPath(u".\\Docs", FALSE));
    EXPECT_EQ(s(app.GetDefaultDataPath()), parent + "Docs\\");

    // 99 is the greatest value taken; 100 and -1 are refused and leave the 99 in place.
    EXPECT_TRUE(app.SetAutoSaveTimeout(99, FALSE));
    EXPECT_FALSE(app.SetAutoSaveTimeout(100, FALSE));
    EXPECT_FALSE(app.SetAutoSaveTimeout(-1, FALSE));
    EXPECT_EQ(app.GetAutoSaveTimeout(), 99);

    // The result is no success flag: the same kind of call gives FALSE first and TRUE once the
    // option is on. Any non-zero value counts as on, so 5 is stored as 1.
    EXPECT_FALSE(app.SetOpenReadOnly(TRUE, TRUE));
    EXPECT_TRUE(app.SetOpenReadOnly(5, TRUE));
    EXPECT_EQ(app.GetProfiles()->GetLngValue(72), 1);

    for (int n : {0, 4, -1}) { // nothing happens, nothing blocks
        app.Lock(n);
        app.Unlock(n);
    }
    // The same thread takes lock 1 twice, so the second call must not wait for the first; each
    // Lock has its own Unlock.
    app.Lock(1);
    app.Lock(1);
    app.Unlock(1);
    app.Unlock(1);
}

TEST(CMarloApp, MakeDocumentPath) {
    struct Case { const char16_t* path; const char* expected; };
    // A bare name goes into the document folder after a further backslash, hence the double one in
    // "C:\Docs\\label.lab". A path with a folder in it gets only the drive: "Sub\label.txt"
    // becomes "C:\Sub\label.txt", without "Docs". Paths with a drive, a server or a leading "/"
    // keep their place. ".lab" is added only if the last part has no extension; the dot in
    // "labels.d" does not count.
    const Case cases[] = {
        {u"  label  ", "C:\\Docs\\\\label.lab"},
        {u".\\label", "C:\\Docs\\\\label.lab"},
        {u"\\Sub\\label", "C:\\Sub\\label.lab"},
        {u"Sub\\label.txt", "C:\\Sub\\label.txt"},
        {u"\\\\server\\share\\label", "\\\\server\\share\\label.lab"},
        {u"D:\\label.lab", "D:\\label.lab"},
        {u"./label", "C:\\Docs\\/label.lab"},
        {u"Sub/label", "C:\\Sub/label.lab"},
        {u"/srv/labels/x.lab", "/srv/labels/x.lab"},
        {u"/srv/labels.d/x", "/srv/labels.d/x.lab"},
        {u"//server/share/label", "//server/share/label.lab"},
    };
    for (const Case& c : cases) {
        CString path(c.path);
        CMarloApp::MakeDocumentPath(path, u"C:\\Docs\\");
        EXPECT_EQ(s(path), c.expected) << s(CString(c.path));
    }
    CString bare(u"label");
    // Without a document folder there is nothing to put in front, and only the extension is added.
    CMarloApp::MakeDocumentPath(bare, nullptr);
    EXPECT_EQ(s(bare), "label.lab");

    // With a Linux document folder, no drive is made up.
    const Case linuxCases[] = {
        {u"label", "/srv/docs/\\label.lab"},
        {u"/srv/labels/x.lab", "/srv/labels/x.lab"},
        {u"\\srv\\labels\\x.lab", "\\srv\\labels\\x.lab"},
        {u"sub/x", "\\sub/x.lab"},
    };
    // "sub/x" still gets the backslash that would follow a drive, but no drive, because
    // "/srv/docs/" has none to give.
    for (const Case& c : linuxCases) {
        CString path(c.path);
        CMarloApp::MakeDocumentPath(path, u"/srv/docs/");
        EXPECT_EQ(s(path), c.expected) << s(CString(c.path));
    }
}

TEST(CMarloApp, ConverterAndStockLists) {
    TempInstall inst;
    // The converters and stock folders lie in the application folder, the test program's own:
    // the test puts its files there and takes them away again.
    StartedApp a;
    CMarloApp& app = *a.app;
    const QString appFolder = QString(app.GetProfiles()->GetAppPath().qstr()).replace(u'\\', u'/');
    const QString tools = appFolder + "Tools";
    // Must be asked before writeFile below, which creates the folder; the clean-up depends on the
    // answer.
    const bool hadTools = QFileInfo::exists(tools);
    const QString filters = appFolder + "Tools/Converter/Filters.inf";
    const QByteArray saved = readFile(filters);
    // An absent file and an empty one both read as empty bytes, so presence is kept apart from the
    // saved content.
    const bool had = QFile::exists(filters);
    // Only entry 1 is to give a converter. Entry 2 lacks the extension in parentheses, and entry 4
    // comes after the empty entry 3 by number, although it stands before it in the file.
    writeFile(filters, "[Filters]\n1=Old labels (*.lbl) OLDCONV\n2=Broken entry\n4=Never read (*.x) X\n3=\n");
    // Called by hand, since start-up ran before this file was written.
    app.LoadFilterList();
    const QString lfm = appFolder + "Lfm";
    const bool hadLfm = QFileInfo::exists(lfm);
    // An existing folder is left alone, because the clean-up below deletes the whole folder.
    if (!hadLfm) {
        // Two of the four names are expected in the list: CUSTOM.LFM and the text file are left
        // out, the extension matches in either case, and a.lfm comes first although b.LFM is
        // written before it.
        for (const char* name : {"/CUSTOM.LFM", "/b.LFM", "/a.lfm", "/notes.txt"})
            writeFile(lfm + name, "[TYPE]\n");
        app.LoadCustomStockFiles();
        QDir(lfm).removeRecursively();
        ASSERT_EQ(app.GetCustomStockFiles().size(), 2u);
        EXPECT_EQ(s(app.GetCustomStockFiles()[0]), s(app.GetProfiles()->GetLfmPath()) + "a.lfm");
        EXPECT_EQ(s(app.GetCustomStockFiles()[1]), s(app.GetProfiles()->GetLfmPath()) + "b.LFM");
    }
    // Puts back one of three states: no folder, a folder with the earlier file, or a folder
    // without the file.
    if (!hadTools)
        QDir(tools).removeRecursively();
    else if (had)
        writeFile(filters, saved);
    else
        QFile::remove(filters);
    // The lists are the document's converter lists: the open flow finds a converter by
    // extension in the very list start-up filled.
    CArrayConverter* filterList = app.GetFilterList();
    ASSERT_EQ(filterList->GetCount(), 1);
    // The name is the text up to the parenthesis, its space included, which is why the filter text
    // below has two spaces. The DLL name is the last word with ".DLL" added.
    EXPECT_EQ(s(filterList->GetConverter(0)->GetFilterName()), "Old labels ");
    EXPECT_EQ(s(filterList->GetConverter(0)->GetExtName()), ".lbl");
    EXPECT_EQ(s(filterList->GetConverter(0)->GetDllName()), "OLDCONV.DLL");
    // The search ignores case and does not need the dot; it returns the index, or -1 if nothing
    // matches.
    EXPECT_EQ(filterList->FindByExtension(u"LBL"), 0);
    EXPECT_EQ(s(filterList->GetConverter(0)->GetFilterText()), "Old labels  (*.lbl)|*.lbl|");
    EXPECT_EQ(app.GetConverterList()->GetCount(), 0);
    EXPECT_EQ(app.GetConverterList()->FindByExtension(u".lbl"), -1);
    EXPECT_EQ(CountPrototypes(), 6);
    a.app->ExitInstance();
    EXPECT_EQ(CountPrototypes(), 0);
    EXPECT_EQ(g_pAppData, nullptr);
    // The reference is still valid here: ExitInstance empties the application, and only the reset
    // below destroys it.
    EXPECT_EQ(app.GetPrintersManager(), nullptr);
    EXPECT_EQ(app.GetFilterList(), nullptr);
    a.app.reset();
}

TEST(CMarloApp, RightsClientWithoutItsObjectDenies) {
    TempInstall inst;
    auto app = std::make_unique<CMarloApp>(); // never started: no rights object
    EXPECT_FALSE(app->IsDefinedByUserMask(3)) << "no rights configured";
    // The same object changes its answer once this file exists, so the file is looked for at the
    // call and not only at start-up.
    writeFile(inst.startup + "UserRights.ini", "[Users]\nnobody=0\n");
    EXPECT_TRUE(app->IsDefinedByUserMask(3)) << "configured but not readable through the kernel";
    app.reset();
}

// An application, started or not, takes the application data it made with it; one that goes
// while a later one lives leaves the later one's data in place.
TEST(CMarloApp, ApplicationDataGoesWithItsApplication) {
    TempInstall inst;
    auto first = std::make_unique<CMarloApp>();
    CAppData* const firstData = g_pAppData;
    ASSERT_NE(firstData, nullptr);
    auto second = std::make_unique<CMarloApp>();
    CAppData* const secondData = g_pAppData;
    ASSERT_NE(secondData, nullptr);
    // Both applications are alive here, so the second cannot have been given the first one's freed
    // address.
    EXPECT_NE(secondData, firstData);
    first.reset();
    EXPECT_EQ(g_pAppData, secondData);
    second.reset();
    EXPECT_EQ(g_pAppData, nullptr);
    {
        StartedApp started;
        EXPECT_NE(g_pAppData, nullptr);
    }
    EXPECT_EQ(g_pAppData, nullptr);
}

// The application sends the errors of the built-in document properties and of the merge
// database to the automation error holder.
TEST(CMarloApp, ObjectErrorsReachTheErrorHolder) {
    TempInstall inst;
    StartedApp a;
    // The holder is shared by the whole process; clearing it keeps an error left by an earlier
    // test from passing as this one's.
    COLEErrorManager::Get().SetError(0);
    IDocumentProperties properties(nullptr);
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(u"No such property");
    EXPECT_EQ(properties.Item(name), nullptr);
    // The test made the string and frees it itself, after Item has finished with it.
    VariantClear(&name);
    EXPECT_EQ(COLEErrorManager::Get().GetError(), 1414);
}
