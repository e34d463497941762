/*
 * Checks how engine texts are found by number and language, first on a string table object, then
 * through the application's m_hResource, then through theGlossaHook, which takes the table's path.
 * The table is either the product's own file or a small one written by the test. The language
 * index and g_pAppData are process-wide, so tests that change them put the index back to 0 and the
 * pointer back to its old value. The last test covers the conversion of optional automation
 * arguments and uses none of that state.
 */
#include "core/CAppData.h"
#include "engine/core/TraceCapture.h"
#include "core/CGlossaHook.h"
#include "core/CStringTableLibrary.h"
#include "core/ResString.h"
#include "core/VariantArgs.h"
#include "platform/system/Locale.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

namespace {
// The macro is joined to the literal at compile time, so the tests read the table in the source
// tree and not an installed copy.
const CString kProductLibrary = CString(MARLO_SOURCE_DIR "/product/MarloRes.ini");

// Restores the process-wide state the tests below change.
struct ResourceState {
    CAppData data;
    // Initialised before the constructor body replaces the pointer, so it holds the earlier
    // object, or null if there was none.
    CAppData* saved = g_pAppData;
    ResourceState() {
        g_pAppData = &data;
        InstallResStringLoader();
    }
    // The body runs before data is destroyed, so g_pAppData does not point at a dead object. The
    // language goes back to index 0, not to whatever index was set before.
    ~ResourceState() {
        g_pAppData = saved;
        theGlossaHook.SetLanguageIndex(0);
    }
};
} // namespace

TEST(StringTable, ProductLibraryHoldsEveryIdTheEngineLoads) {
    CStringTableLibrary* lib = CStringTableLibrary::Load(kProductLibrary);
    ASSERT_NE(lib, nullptr);
    // These ids are written in hexadecimal or decimal as they come; the table is asked by value,
    // so the notation makes no difference.
    std::vector<UINT> ids = {1, 0x400, 0x402, 0x403, 0x436, 0x4F9, 0x56D, 0x572, 0x579, 0x57A, 0x57B, 0x57C,
                             0x57D, 0x583, 0x586, 0x5AA, 0x5AE, 0x5AF, 0x5FA, 0x695, 0x6A0, 0x710, 0x7C4,
                             1068, 1478, 1961, 1979, 1980, 1981, 1982, 1983, 59180, 0xF001, 0xF004, 0xF101, 0xF120};
    // The three runs add 7, 7 and 24 ids. The Glossa test below reads 10200 as "Sunday" and 10234
    // as "janvier".
    for (UINT id = 10200; id <= 10206; ++id) ids.push_back(id);
    for (UINT id = 10217; id <= 10223; ++id) ids.push_back(id);
    for (UINT id = 10234; id <= 10257; ++id) ids.push_back(id);
    for (UINT id : ids) {
        CString s;
        // An id that is present with an empty text fails as well as one that is absent.
        EXPECT_TRUE(lib->GetString(id, 0x0409, s) && !s.IsEmpty()) << "id " << id;
    }
    // Texts that take the printer or file name have exactly one argument.
    for (UINT id : {0x57Au, 0x57Cu, 0x5FAu}) {
        CString s;
        lib->GetString(id, 0x0409, s);
        // With no %s the name would be lost from the message, and with two a printf-style
        // formatter would read an argument nobody passed.
        EXPECT_EQ(s.qstr().count(QStringLiteral("%s")), 1) << id;
    }
    // The same file is found again, whatever the case of its name and separators.
    EXPECT_EQ(CStringTableLibrary::Load(CString(MARLO_SOURCE_DIR "\\product\\marlores.INI")), lib);
}

TEST(StringTable, FormatLanguagesAndFallback) {
    // FromText gives the caller an object to delete, held here by unique_ptr, while the pointer
    // from Load above is left alone. Keys may be hexadecimal or decimal: 0x10 in the English
    // section and 16 in the French one are the same id. The key that is no number is skipped and
    // the sections after it are still read.
    std::unique_ptr<CStringTableLibrary> lib(CStringTableLibrary::FromText(QStringLiteral(
        "; comment\n"
        "[0409]\n"
        "0x10=sixteen\n"
        "17=  \"  padded  \"  \n"
        "18=line\\none\\ttab \\\\ \\\"q\\\"\n"
        "19=only English\n"
        "bad=ignored\n"
        "[040C]\n"
        "16=seize\n"
        "[080C]\n"
        "19=Belgian French\n"), CString(u"mem")));
    CString s;
    EXPECT_TRUE(lib->GetString(16, 0x0409, s));
    EXPECT_EQ(s, "sixteen");
    EXPECT_TRUE(lib->GetString(17, 0x0409, s));
    // Blanks outside the quotes are dropped, the quotes themselves too, and blanks inside them are
    // kept.
    EXPECT_EQ(s, "  padded  ");
    EXPECT_TRUE(lib->GetString(18, 0x0409, s));
    EXPECT_EQ(s, "line\none\ttab \\ \"q\"");
    EXPECT_FALSE(lib->GetString(19, 0x040C, s)); // the exact language only

    theGlossaHook.SetLanguageIndex(1); // French
    EXPECT_TRUE(lib->LoadString(16, s));
    EXPECT_EQ(s, "seize");
    // Id 19 is absent from 040C. The low ten bits of 040C and 080C are both 00C, so the Belgian
    // text is taken before the English one.
    EXPECT_TRUE(lib->LoadString(19, s)); // same primary language next
    EXPECT_EQ(s, "Belgian French");
    EXPECT_TRUE(lib->LoadString(17, s)); // then English
    EXPECT_FALSE(lib->LoadString(99, s));
    theGlossaHook.SetLanguageIndex(0);
}

TEST(ResString, LoadsThroughTheApplicationsLibrary) {
    ResourceState state;
    // With no library the loader gives an empty text, while CString::LoadString reports the
    // failure by its result.
    EXPECT_EQ(LoadResString(0x403), ""); // no library loaded yet
    CString viaCString;
    EXPECT_FALSE(viaCString.LoadString(0x403));

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("MarloRes.ini"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The text of 300 characters would come back short if the loader cut it at a 256-character
    // buffer.
    f.write("[0409]\n0x403=mm\n0x404=" + QByteArray(300, 'x') + "\n[0407]\n0x403=Millimeter\n");
    // QFile buffers its writes, so the file must be closed before the library reads it.
    f.close();
    state.data.m_hResource = LoadStringTableLibrary(CString(path));
    ASSERT_NE(state.data.m_hResource, nullptr);
    EXPECT_EQ(LoadResString(0x403), "mm");
    EXPECT_EQ(LoadResString(0x404).GetLength(), 300);
    EXPECT_EQ(LoadResString(0x999), "");
    EXPECT_TRUE(viaCString.LoadString(0x403));
    EXPECT_EQ(viaCString, "mm");
    theGlossaHook.SetLanguageIndex(2);
    // The library is not loaded again: the language is applied at lookup, so the same table now
    // answers from its 0407 section.
    EXPECT_EQ(LoadResString(0x403), "Millimeter");
}

TEST(ResString, MissingLibraryIsReportedOnStandardErrorAndTrace) {
    QTemporaryDir dir;
    // The engine hands the path over in its stored form; the message shows it as the user's
    // system writes it.
    const QString native = dir.filePath(QStringLiteral("MarloRes.ini"));
    // Turns the slashes into backslashes, so a message that merely repeated its argument would not
    // contain the native path.
    CString missing = CString(QString(native).replace(u'/', u'\\'));
    TraceCapture capture;
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadStringTableLibrary(missing), nullptr);
    // Ends the capture before the checks, so that their own failure output reaches the real
    // standard error.
    std::string err = testing::internal::GetCapturedStderr();
    QString trace = capture.Text();
    std::string want = "Cannot load, String Table dll at :\n" + native.toStdString();
    EXPECT_NE(err.find(want), std::string::npos) << err;
    EXPECT_TRUE(trace.contains(QString::fromStdString(want)));
}

TEST(Glossa, LanguageTableAndModuleStrings) {
    EXPECT_EQ(CGlossaHook::LanguageFromIndex(0), 0x0409);
    EXPECT_EQ(CGlossaHook::LanguageFromIndex(19), 0x3801);
    EXPECT_EQ(CGlossaHook::LanguageFromIndex(27), 0x0424);
    EXPECT_EQ(CString(CGlossaHook::LanguageName(4)), "Spanish - Spain (Modern Sort)");
    theGlossaHook.SetLanguageIndex(2);
    EXPECT_EQ(theGlossaHook.GetLanguage(), 0x0407);
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    // Index 27 is the highest one used above; 28 and -1 lie outside the table and must leave
    // German in force.
    for (int bad : {28, -1}) {
        theGlossaHook.SetLanguageIndex(bad);
        EXPECT_EQ(theGlossaHook.GetLanguage(), 0x0407);
    }

    // Day and month names in the requested language; the current language is restored.
    CString out = u"untouched";
    // The last argument says how to read the second one: TRUE takes 1 as a language index, here
    // French, and FALSE takes 0x0409 as a language identifier.
    EXPECT_TRUE(theGlossaHook.HookModule(kProductLibrary, 1, 10234, out, TRUE));
    EXPECT_EQ(out, "janvier");
    EXPECT_TRUE(theGlossaHook.HookModule(kProductLibrary, 0x0409, 10200, out, FALSE));
    EXPECT_EQ(out, "Sunday");
    EXPECT_EQ(theGlossaHook.GetLanguage(), 0x0407);
    out = u"untouched";
    EXPECT_FALSE(theGlossaHook.HookModule(kProductLibrary, 30, 10200, out, TRUE));   // no such index
    EXPECT_FALSE(theGlossaHook.HookModule(kProductLibrary, 0x0411, 10200, out, FALSE)); // no Japanese names
    EXPECT_FALSE(theGlossaHook.HookModule(u"/nonexistent/MarloRes.ini", 0, 10200, out, TRUE));
    // Checked once after three failures of different kinds, as none of them may write to the
    // output.
    EXPECT_EQ(out, "untouched");
    theGlossaHook.SetLanguageIndex(0);
}

TEST(VariantArgs, OptionalArgumentsAndConversions) {
    VARIANT missing;
    VariantInit(&missing);
    V_VT(&missing) = VT_ERROR;
    V_ERROR(&missing) = SCODE(0x80020004); // the argument was left out
    VARIANT dest;
    VariantInit(&dest);
    // A left-out argument is no conversion error to repair: the result is FALSE, the source keeps
    // its error type and the destination stays empty.
    EXPECT_FALSE(VariantToString(VT_BSTR, &missing, &dest));
    EXPECT_EQ(V_VT(&missing), VT_ERROR);
    EXPECT_EQ(V_VT(&dest), VT_EMPTY);

    VARIANT text;
    VariantInit(&text);
    V_VT(&text) = VT_BSTR;
    V_BSTR(&text) = SysAllocString(u"12");
    // Without a destination the source is overwritten. It ends as a plain number, so there is no
    // string left to free.
    EXPECT_TRUE(VariantToString(VT_I4, &text, nullptr)); // in place
    EXPECT_EQ(V_VT(&text), VT_I4);
    EXPECT_EQ(V_I4(&text), 12);

    VARIANT word;
    VariantInit(&word);
    V_VT(&word) = VT_BSTR;
    V_BSTR(&word) = SysAllocString(u"twelve");
    EXPECT_FALSE(VariantToString(VT_I4, &word, &dest));
    // The failed conversion went to dest, so word still owns its string.
    VariantClear(&word);

    VARIANT number;
    VariantInit(&number);
    V_VT(&number) = VT_I4;
    V_I4(&number) = 7;
    EXPECT_TRUE(VariantToString(VT_BSTR, &number, &dest));
    EXPECT_EQ(CString(V_BSTR(&dest)), "7");
    VariantClear(&dest);
}
