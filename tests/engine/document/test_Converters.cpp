// Format detection of label files and the converter lists.
#include "document/CArchiveFormat.h"
#include "document/CArrayConverter.h"
#include "engine/document/LabelDocFixture.h"

#include <gtest/gtest.h>
#include "document/CLabelDoc.h"
#include "platform/system/Handles.h"
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

using namespace labeldoc_test;

TEST(ArchiveFormat, DetectsEachKindOfFile)
{
    QTemporaryDir dir;
    const QString label = dir.filePath(u"a.lab"_qs);
    ASSERT_TRUE(makeLabelFile(label, "p", "v", "o", "d"));
    const QString noVariables = dir.filePath(u"b.lab"_qs);
    // A compound file too, but the table expects it as a flat file: being a compound file is not
    // enough to count as label storage.
    ASSERT_TRUE(makeOle(noVariables, {{u"Contents"_qs, contentsRecord(704)}, {u"General"_qs, ""},
                                      {u"Printer"_qs, "p"}, {u"Format"_qs, "f"}}));
    // "MX" stops one character short of the MX9 mark and is expected as a plain flat file; "MX9
    // anything" shows that text may follow the mark.
    writeFile(dir.filePath(u"mx"_qs), "MX");
    writeFile(dir.filePath(u"mx9"_qs), "MX9 anything");
    writeFile(dir.filePath(u"q320"_qs), "QNZ  320rest");
    writeFile(dir.filePath(u"empty"_qs), "");

    struct Case {
        QString path;
        BYTE flat, mx9, storage, s320;
    } cases[] = {
        {label, 0, 0, 1, 0},
        {noVariables, 1, 0, 0, 0},
        {dir.filePath(u"mx"_qs), 1, 0, 0, 0},
        {dir.filePath(u"mx9"_qs), 1, 1, 0, 0},
        {dir.filePath(u"q320"_qs), 1, 0, 0, 1},
        {dir.filePath(u"empty"_qs), 1, 0, 0, 0},
        {dir.filePath(u"missing"_qs), 0, 0, 0, 0},
    };
    // Each file is checked against all four answers, so a wrong extra match fails as well. An
    // empty file still counts as flat, while a path that does not exist gets 0 for everything and
    // does not throw.
    for (const Case& c : cases) {
        CArchiveFormat f(CString(c.path));
        EXPECT_EQ(f.IsFlatFile(), c.flat) << c.path.toStdString();
        EXPECT_EQ(f.IsMx9File(), c.mx9) << c.path.toStdString();
        EXPECT_EQ(f.IsLabelStorage(), c.storage) << c.path.toStdString();
        EXPECT_EQ(f.IsSignature320File(), c.s320) << c.path.toStdString();
    }
    CArchiveFormat none(nullptr);
    EXPECT_FALSE(none.IsFlatFile() || none.IsLabelStorage());
}

TEST(ArchiveFormat, UnreadableFileThrowsAndReleaseStorageClears)
{
    QTemporaryDir dir;
    // A folder exists but cannot be read as a flat file.
    EXPECT_THROW(CArchiveFormat(CString(dir.path())), CFileException);
    // A null storage pointer is accepted and gives 0. The release of a real storage gives 0 too,
    // so the cleared pointer is what tells the two apart.
    IStorage* stg = nullptr;
    EXPECT_EQ(CArchiveFormat::ReleaseStorage(&stg), 0u);
    ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                               0, &stg), S_OK);
    EXPECT_EQ(CArchiveFormat::ReleaseStorage(&stg), 0u);
    EXPECT_EQ(stg, nullptr);
}

TEST(ConverterList, FindByExtensionAndFilterText)
{
    CArrayConverter list;
    CDataConverter* a = list.AddConverter();
    a->SetExtName(u".MX9");
    a->SetFilterName(u"Old labels");
    a->SetDllName(u"OLDLAB.DLL");
    CDataConverter* b = list.AddConverter();
    // The second SetExtName replaces the first: the lookup of ".txl" below finds nothing, and
    // "ABC" finds this converter.
    b->SetExtName(u".txl");
    b->SetExtName(u".abc");
    EXPECT_EQ(a->GetFilterText(), CString(u"Old labels (*.MX9)|*.MX9|"));
    // Without a filter name the text still has the blank that separates name and pattern, so it
    // begins with a space.
    EXPECT_EQ(b->GetFilterText(), CString(u" (*.abc)|*.abc|"));
    a->SetExtName(nullptr);
    EXPECT_EQ(a->GetFilterText(), CString(u"Old labels (*)|*|"));
    // The extension is put back because the lookups below expect "mx9" to find converter 0.
    a->SetExtName(u".MX9");

    // Case and a leading dot do not matter to the lookup. An empty or null extension gives -1 and
    // does not match a converter by accident.
    const std::pair<const char16_t*, int> lookups[] = {
        {u"mx9", 0}, {u".mx9", 0}, {u"MX9", 0}, {u"ABC", 1}, {u".txl", -1}, {u"", -1}, {nullptr, -1}};
    for (const auto& [ext, index] : lookups)
        EXPECT_EQ(list.FindByExtension(ext), index) << (ext ? CString(ext).ToUtf8() : "NULL");
    EXPECT_EQ(list.GetConverter(1), b);
    // The list holds the indexes 0 and 1; one past either end gives null.
    EXPECT_EQ(list.GetConverter(2), nullptr);
    EXPECT_EQ(list.GetConverter(-1), nullptr);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
}

// A converter time-out that is not a number (a blank value, a typo, a unit) keeps the default
// limit: only a number of 0 or less takes the limit away.
TEST(ConverterTimeout, TimeoutThatIsNoNumberKeepsTheDefault)
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("Qn.ini"));
    // The setting is in seconds and the result in milliseconds: "30" gives 30000, and "30s" gives
    // the same because its leading digits are used. Text without leading digits gives the default
    // of 600000.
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
        // Truncate matters because all cases share one file: "0" is shorter than the "30s" written
        // before it and would leave old bytes at the end.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[GENERAL]\r\nConverterTimeout=") + c.value + "\r\n");
        f.close();
        EXPECT_EQ(CLabelDoc::ConverterTimeoutSetting(CString(settings)), c.expected);
    }
}
