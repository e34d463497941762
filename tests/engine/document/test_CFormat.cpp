/*
 * Exercises CFormat, the description of a label sheet, through the forms it can be stored in:
 * comma-separated stock lines in profile files, the binary "Format" stream, and a keyed text
 * section. Most tests set fields directly, write them out, read them into a second CFormat and
 * compare the two with IsDifferent. A fake document supplies the file version, the unit and the
 * stock file paths, and records change notifications. Creating, saving and loading a format can
 * read or write the stock file named by the document, so the order of these calls within a test
 * matters.
 */
#include "document/CFormat.h"

#include "DispHelpers.h"
#include "core/CAppData.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "platform/system/Profile.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <climits>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Stand-in for the label document until it exists.
struct FakeDoc : CFormat::IDocumentLink {
    CString custom;
    std::vector<CString> others;
    // Decides whether the stream carries the automatic size: 704 includes it, and tests that need
    // it left out switch to 410 before loading.
    int version = 704;
    BYTE unit = 0;
    int notified = 0;
    // Starts at -1, which is neither TRUE nor FALSE but still counts as true in a condition, so
    // read it together with notified.
    BOOL lastChanged = -1;
    // Copies the flag during the call, because NotifyChanged has already cleared m_bChanged by the
    // time it returns to the test.
    void OnFormatChanged(CFormat* f) override { ++notified; lastChanged = f->m_bChanged; }
    int GetFileVersion() const override { return version; }
    BYTE GetUnit() const override { return unit; }
    CString GetCustomStockFile() const override { return custom; }
    std::vector<CString> GetCustomStockFiles() const override { return others; }
    CCmdTarget documentObject;
    // TRUE adds a reference, so whoever receives the pointer has to release it; the automation
    // test does so with VariantClear.
    LPDISPATCH GetDocumentDispatch() override { return documentObject.GetIDispatch(TRUE); }
    FakeDoc() { documentObject.EnableAutomation(); }
};

// Gives each test its own temporary directory, deleted with the fixture, so stock registered by
// one test never becomes the default in another.
class CFormatFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeDoc doc;
    // Sets only a path. CUSTOM.LFM does not exist until a test or a CFormat call writes to it.
    void SetUp() override { doc.custom = CString(dir.filePath("CUSTOM.LFM")); }
    QString FileText(const CString& f) const
    {
        QFile file(f.qstr());
        file.open(QIODevice::ReadOnly);
        return QString::fromLatin1(file.readAll());
    }
    // A missing section or key comes back as an empty string, which is how tests check that
    // nothing was written.
    CString Value(LPCTSTR section, LPCTSTR key) const { return marlo::GetProfileStringCS(section, key, u"", doc.custom); }
};

// Returns the bytes f writes as its "Format" stream, with no tag definition after them. The
// archive buffers its output, so it is closed and destroyed in the inner block before the memory
// file is measured.
QByteArray Store(CFormat& f)
{
    CMemFile mem;
    {
        CArchive ar(&mem, CArchive::store);
        f.Serialize(ar, nullptr);
        ar.Close();
    }
    QByteArray b(qsizetype(mem.GetLength()), '\0');
    // Writing left the position at the end; without the seek, Read would deliver nothing.
    mem.SeekToBegin();
    mem.Read(b.data(), UINT(b.size()));
    return b;
}

// Takes the array by value because CMemFile works directly on a writable buffer, and b must
// outlive both mem and ar. An exception from a stream that is too short passes through to the
// caller.
void LoadInCFormat(CFormat& f, QByteArray b)
{
    CMemFile mem(reinterpret_cast<BYTE*>(b.data()), UINT(b.size()));
    CArchive ar(&mem, CArchive::load);
    f.Serialize(ar, nullptr);
}

// The stock line of an untouched CFormat. The order is orientation, page height, page width, two
// margins, label width and height, columns, rows, two gaps, corner, device printer, paper code,
// support type, comment, automatic size. An empty comment is written as one space, since an empty
// field would be skipped on reading and shift the later ones.
const char kA4Line[] = "1,29700,21000,0,0,6000,6000,3,2,0,0,0,0,9,-1, ,0,0,0,0,0";

} // namespace

// Without a document there is no stock file to take a default from, so the built-in values apply:
// lengths in hundredths of a millimetre, and 3 columns by 2 rows, giving 6 labels.
TEST(CFormat, NewStockWithoutStockFileIsA4)
{
    CFormat f;
    EXPECT_EQ(f.m_nPageWidth, 21000);
    EXPECT_EQ(f.m_nPageHeight, 29700);
    EXPECT_EQ(f.m_nOrientation, 1);
    EXPECT_EQ(f.m_nLabelWidth, 6000);
    EXPECT_EQ(f.m_nLabelHeight, 6000);
    EXPECT_EQ(f.GetLabelsPerPage(), 6);
    EXPECT_EQ(f.m_nPaperCode, 9);
    EXPECT_EQ(f.m_nSupportType, -1);
    EXPECT_EQ(f.FormatStockLine(FALSE), CString(kA4Line));
}

TEST(CFormat, LabelCornersRowByRow)
{
    // Labels count from 1, left to right and then down. The column is (n - 1) % cols and the row
    // (n - 1) / cols, each multiplied by label size plus gap and added to the margin. With 4
    // columns, label 10 is in column 1, row 2: x = 1000 + 4750 = 5750, y = 1500 + 2 * 3000 = 7500.
    struct Layout {
        LONG cols, left, top, width, height, hgap, vgap;
        std::vector<std::tuple<int, LONG, LONG>> corners; // n, x, y (hand-computed)
    } layouts[] = {
        {3, 500, 700, 6000, 4000, 200, 300, {{1, 500, 700}, {3, 12900, 700}, {4, 500, 5000}, {6, 12900, 5000}, {7, 500, 9300}}},
        {1, 0, 0, 10000, 2500, 0, 100, {{1, 0, 0}, {2, 0, 2600}, {5, 0, 10400}}},
        {4, 1000, 1500, 4500, 3000, 250, 0, {{4, 15250, 1500}, {5, 1000, 4500}, {10, 5750, 7500}, {12, 15250, 7500}}},
        {0, 100, 100, 1000, 1000, 0, 0, {{3, 100, 2100}}}, // a damaged count of 0 acts as 1
    };
    for (const Layout& l : layouts) {
        CFormat f;
        f.m_nColumns = l.cols;
        f.m_nMarginLeft = l.left;
        f.m_nMarginTop = l.top;
        f.m_nLabelWidth = l.width;
        f.m_nLabelHeight = l.height;
        f.m_nHorzGap = l.hgap;
        f.m_nVertGap = l.vgap;
        for (auto [n, x, y] : l.corners) {
            // No expected corner is negative, so a coordinate that GetLabelOrigin failed to set
            // would show up.
            LONG px = -1, py = -1;
            f.GetLabelOrigin(px, py, n);
            EXPECT_EQ(px, x) << l.cols << " columns, label " << n;
            EXPECT_EQ(py, y) << l.cols << " columns, label " << n;
        }
    }
    CFormat f;
    // The setters refuse counts below 1 and leave the old ones, so the sheet still has 3 * 2
    // labels. Assigning the field directly, as the loop above does, bypasses that check.
    EXPECT_FALSE(f.SetColumnCount(0));
    EXPECT_FALSE(f.SetRowCount(-3));
    EXPECT_EQ(f.GetLabelsPerPage(), 6);
    EXPECT_TRUE(f.SetRowCount(5));
    EXPECT_EQ(f.GetLabelsPerPage(), 15);
    EXPECT_TRUE(f.SetRowCount(65535)); // the largest counts a stream holds
    EXPECT_TRUE(f.SetColumnCount(65535));
    // 65535 * 65535 is 4294836225, more than an int holds, so the product stops at INT_MAX instead
    // of wrapping.
    EXPECT_EQ(f.GetLabelsPerPage(), INT_MAX);
}

TEST(CFormat, StockLines)
{
    // Expected state after parsing one line into a new CFormat. A refused line may still have
    // overwritten numbers: with "x" as label height the width is already 5000 and the missing
    // paper code has become 0. The comment, however, stays "before".
    struct Case {
        const char* line;
        BOOL ok;
        LONG labelWidth, columns, devicePrinter, paperCode, supportType;
        const char* comment;
        BOOL autoSize;
    } cases[] = {
        {kA4Line, TRUE, 6000, 3, 0, 9, -1, " ", FALSE},
        // field 12 empty: 13 and later move one place left
        {"1,29700,21000,0,0,6000,6000,3,2,0,0,,7,9,-1, ,1,0,0,0,0", TRUE, 6000, 3, 9, -1, 0, "1", FALSE},
        {"1,29700,21000,0,0,0,6000,3,2,0,0,0,0,9,-1, ,0,0,0,0,0", FALSE, 0, 3, 0, 9, -1, "before", FALSE},
        {"2,1,1,0,0,5000,x,3,2", FALSE, 5000, 3, 0, 0, 0, "before", FALSE},
        {"2,1,1,0,0,5000,100,0,-4", TRUE, 5000, 1, 0, 0, 0, "", FALSE}, // counts below 1 load as 1
        {"1,1,1,0,0,5,5,1,1,0,0,0,0,9,-1,a\\_b\\\\c\\d,1", TRUE, 5, 1, 0, 9, -1, "a,b\\c\\d", TRUE},
        {"", FALSE, 0, 3, 0, 9, -1, "before", FALSE},
    };
    for (const Case& c : cases) {
        CFormat f;
        // A marker that shows whether the parser reached the comment; a short but valid line
        // replaces it with an empty string.
        f.m_strComment = CString("before");
        EXPECT_EQ(f.ParseStockLine(CString(c.line), FALSE), c.ok) << c.line;
        // For the empty line only the result, the comment and the automatic size are checked; the
        // numbers in its table row are not compared.
        if (*c.line) {
            EXPECT_EQ(f.m_nLabelWidth, c.labelWidth) << c.line;
            EXPECT_EQ(f.m_nColumns, c.columns) << c.line;
            EXPECT_EQ(f.m_nDevicePrinter, c.devicePrinter) << c.line;
            EXPECT_EQ(f.m_nPaperCode, c.paperCode) << c.line;
            EXPECT_EQ(f.m_nSupportType, c.supportType) << c.line;
        }
        EXPECT_EQ(f.m_strComment, CString(c.comment)) << c.line;
        EXPECT_EQ(f.m_bAutoSize, c.autoSize) << c.line;
    }
    // the "DEFAULT" section never gives an automatic size
    CFormat d;
    // The same seventeenth field of 1 that switches automatic size on in an ordinary line is
    // ignored when the second argument is TRUE.
    EXPECT_TRUE(d.ParseStockLine(CString("1,1,1,0,0,5,5,1,1,0,0,0,0,9,-1,x,1"), TRUE));
    EXPECT_FALSE(d.m_bAutoSize);

    // comment escapes round-trip through the line
    CFormat e;
    // A comma is written as \_ and a backslash as \\, so no comma of the comment can split the
    // field. The text ends in a literal \_, which becomes \\_; reading pairs from the left gives a
    // backslash and then _, not a comma.
    e.m_strComment = CString("a, b\\c,,\\_");
    e.m_bAutoSize = TRUE;
    const CString line = e.FormatStockLine(FALSE);
    EXPECT_EQ(line, CString("1,29700,21000,0,0,6000,6000,3,2,0,0,0,0,9,-1,a\\_ b\\\\c\\_\\_\\\\_,1,0,0,0,0"));
    CFormat r;
    ASSERT_TRUE(r.ParseStockLine(line, FALSE));
    EXPECT_EQ(r.m_strComment, e.m_strComment);
    EXPECT_TRUE(r.m_bAutoSize);
    EXPECT_FALSE(r.IsDifferent(e));
    // The line for the "DEFAULT" section has neither the comment nor the automatic size: after the
    // support type of -1 come only the four closing zeros.
    EXPECT_TRUE(e.FormatStockLine(TRUE).qstr().endsWith(",-1,0,0,0,0"));
}

TEST(CFormat, EveryFieldCountsForIsDifferentAndCopy)
{
    // Each entry gives one field a value that differs from a new CFormat's. A field added to
    // IsDifferent and Copy needs an entry here too. The label width is set to 1, not 0, because
    // Copy replaces an empty size with the defaults.
    const std::function<void(CFormat&)> changes[] = {
        [](CFormat& f) { f.m_strStockType = CString("T"); },
        [](CFormat& f) { f.m_strStockName = CString("N"); },
        [](CFormat& f) { f.m_strComment = CString("c"); },
        [](CFormat& f) { f.m_nLabelWidth = 1; },
        [](CFormat& f) { f.m_nLabelHeight = 1; },
        [](CFormat& f) { f.m_nCorner = 1; },
        [](CFormat& f) { f.m_nPageWidth = 1; },
        [](CFormat& f) { f.m_nPageHeight = 1; },
        [](CFormat& f) { f.m_nColumns = 9; },
        [](CFormat& f) { f.m_nRows = 9; },
        [](CFormat& f) { f.m_nMarginLeft = 1; },
        [](CFormat& f) { f.m_nMarginTop = 1; },
        [](CFormat& f) { f.m_nHorzGap = 1; },
        [](CFormat& f) { f.m_nVertGap = 1; },
        [](CFormat& f) { f.m_nOrientation = 2; },
        [](CFormat& f) { f.m_nDevicePrinter = 1; },
        [](CFormat& f) { f.m_nSupportType = 4; },
        [](CFormat& f) { f.m_nPaperCode = 256; },
        [](CFormat& f) { f.m_bAutoSize = TRUE; },
    };
    int i = 0;
    for (const auto& change : changes) {
        // A new pair for each pass keeps the difference to a single field, so a failure points at
        // the entry numbered i.
        CFormat base, other;
        change(other);
        EXPECT_TRUE(base.IsDifferent(other)) << "field " << i;
        base.Copy(other);
        EXPECT_FALSE(base.IsDifferent(other)) << "field " << i;
        ++i;
    }
    CFormat a, b;
    b.m_strStockName = CString("n");
    a.m_strStockName = CString("N");
    EXPECT_TRUE(a.IsDifferent(b)); // names compare exactly
    a.m_bChanged = TRUE;
    b.Copy(a);
    EXPECT_FALSE(b.m_bChanged); // the changed flag is not copied
}

TEST_F(CFormatFiles, SaveStockAndDefaultUpkeep)
{
    CFormat f(&doc);
    // The surrounding spaces are there to be trimmed: SaveStock changes the field itself and uses
    // the trimmed text as section and key name.
    f.m_strStockType = CString("  Avery ");
    f.m_strStockName = CString("L7160");
    f.m_nLabelWidth = 6350;
    f.m_strComment = CString("21 per sheet, 63.5 x 38.1");
    // an old "DEFAULT" section with more keys is replaced whole
    WritePrivateProfileString(u"DEFAULT", u"Old", u"x", doc.custom);
    f.SaveStock();
    EXPECT_EQ(f.m_strStockType, CString("Avery"));
    // A type is listed in "TYPE" with its name as both key and value. Its stocks are kept in a
    // section named after the type, one key per stock name.
    EXPECT_EQ(Value(u"TYPE", u"Avery"), CString("Avery"));
    EXPECT_EQ(Value(u"Avery", u"L7160"), f.FormatStockLine(FALSE));
    const std::vector<CString> keys = marlo::GetProfileKeyNamesCS(u"DEFAULT", doc.custom);
    // The old key is gone, and the order is fixed: first the geometry under "default", then a key
    // named after the type whose value is the stock name.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], CString("default"));
    EXPECT_EQ(keys[1], CString("Avery"));
    EXPECT_EQ(Value(u"DEFAULT", u"default"), f.FormatStockLine(TRUE));
    EXPECT_EQ(Value(u"DEFAULT", u"Avery"), CString("L7160"));

    // the next new document starts from that stock
    CFormat next(&doc);
    // The "default" line holds no names and no comment. The type and name come from the key
    // Avery=L7160, and the comment from the stock line that this pair points to.
    EXPECT_EQ(next.m_strStockType, CString("Avery"));
    EXPECT_EQ(next.m_strStockName, CString("L7160"));
    EXPECT_EQ(next.m_nLabelWidth, 6350);
    EXPECT_EQ(next.m_strComment, f.m_strComment);
    EXPECT_TRUE(next.m_bChanged);

    // a stock line longer than 255 characters reads whole
    CFormat longer(&doc);
    longer.m_strComment = CString(QString(600, QChar('c')));
    ASSERT_TRUE(CFormat::WriteStockLine(longer, u"Avery", u"Long", doc.custom));
    CFormat back(&doc);
    ASSERT_TRUE(CFormat::ReadStockLine(back, u"Avery", u"Long", doc.custom));
    EXPECT_EQ(back.m_strComment.GetLength(), 600);

    // look-up by type and name, other stock files first
    const CString other(dir.filePath("other.lfm"));
    // The same type and name now exist twice, with a width of 1234 in the other file and 6350 in
    // the custom one. Reading 1234 shows which file was searched first.
    CFormat elsewhere;
    elsewhere.m_nLabelWidth = 1234;
    CFormat::WriteStockLine(elsewhere, u"Avery", u"L7160", other);
    doc.others = {other};
    CFormat look(&doc);
    look.m_strStockType = CString("Avery");
    look.m_strStockName = CString("L7160");
    EXPECT_TRUE(look.LookupStock());
    EXPECT_EQ(look.m_nLabelWidth, 1234);
    // Stock is found whatever the case of its type and name.
    EXPECT_TRUE(look.IsStockInFiles(CString("avery"), CString("l7160")));
    look.m_strStockName = CString("Missing");
    // A failed look-up must leave the geometry alone, which the odd width of 77 makes visible.
    look.m_nLabelWidth = 77;
    EXPECT_FALSE(look.LookupStock());
    EXPECT_EQ(look.m_nLabelWidth, 77);
}

TEST_F(CFormatFiles, DefaultLineWithoutLabelSizeGivesA4)
{
    // Fields six and seven, the label width and height, are 0. Such a line is dropped whole,
    // including its 1 by 1 layout, and the format is not marked as changed.
    WritePrivateProfileString(u"DEFAULT", u"default", u"1,100,100,0,0,0,0,1,1", doc.custom);
    CFormat f(&doc);
    EXPECT_EQ(f.m_nLabelWidth, 6000);
    EXPECT_EQ(f.GetLabelsPerPage(), 6);
    EXPECT_FALSE(f.m_bChanged);
}

TEST_F(CFormatFiles, FormatStreamRoundTripAndDefaultUpkeep)
{
    CFormat f(&doc);
    f.m_strStockType = CString("Rolls");
    f.m_strStockName = CString("100x50");
    f.m_nLabelWidth = 10000;
    f.m_nLabelHeight = 5000;
    f.m_nColumns = 2;
    f.m_nRows = 7;
    f.m_nOrientation = 2;
    f.m_nDevicePrinter = 1;
    f.m_nSupportType = 3;
    f.m_nPaperCode = 256;
    f.m_bAutoSize = TRUE;
    f.m_strComment = CString("thermal");
    const QByteArray bytes = Store(f);

    CFormat g(&doc);
    LoadInCFormat(g, bytes);
    EXPECT_FALSE(g.IsDifferent(f));
    // Loading compares the stream with what the object held before: g held other values and is
    // marked, while the copy loaded below already matches and is not.
    EXPECT_TRUE(g.m_bChanged);
    // loading registered the stock and made it the default for new documents
    EXPECT_EQ(Value(u"TYPE", u"Rolls"), CString("Rolls"));
    EXPECT_EQ(Value(u"Rolls", u"100x50"), f.FormatStockLine(FALSE));
    EXPECT_EQ(Value(u"DEFAULT", u"Rolls"), CString("100x50"));

    CFormat same(&doc);
    same.Copy(f);
    LoadInCFormat(same, bytes);
    EXPECT_FALSE(same.m_bChanged);

    // version 410: no automatic size in the stream; it keeps its value
    doc.version = 410;
    CFormat old(&doc);
    old.m_bAutoSize = FALSE;
    // The automatic size is the last 16-bit value of the stream, so cutting two bytes yields the
    // older form. Loading it with FALSE and then with TRUE set beforehand shows that the field is
    // left untouched.
    LoadInCFormat(old, bytes.left(bytes.size() - 2));
    EXPECT_FALSE(old.m_bAutoSize);
    old.m_bAutoSize = TRUE;
    LoadInCFormat(old, bytes.left(bytes.size() - 2));
    EXPECT_TRUE(old.m_bAutoSize);
    doc.version = 704;

    // counts of 0 in a file load as 1; a cut stream throws
    CFormat z(&doc);
    z.Copy(f);
    // Set directly, because SetColumnCount and SetRowCount would refuse 0. The zeros are written
    // as they are and raised to 1 only on loading.
    z.m_nColumns = 0;
    z.m_nRows = 0;
    const QByteArray zeroCounts = Store(z);
    CFormat zl(&doc);
    LoadInCFormat(zl, zeroCounts);
    EXPECT_EQ(zl.m_nColumns, 1);
    EXPECT_EQ(zl.m_nRows, 1);
    CFormat cut(&doc);
    // The first string takes 14 bytes, a 4-byte prefix and five 2-byte characters, so byte 20
    // falls just after the first character of the second string.
    EXPECT_ANY_THROW(LoadInCFormat(cut, bytes.left(20)));

    // an older stream goes on with the tag definition, which reads the rest itself
    struct Tag : CFormat::ITagDefinition {
        WORD type = 0;
        int a = 0, b = 0, c = 0;
        CString section;
        // Reads 14 bytes, a WORD and three ints. They come out as 7, 1, 2 and 3 only if CFormat
        // consumed exactly its own part of the stream first.
        void Serialize(CArchive& ar) override { ar >> type >> a >> b >> c; }
        void ReadWrite(CFormat::IDocumentLink*, LPCTSTR, LPCTSTR s, BOOL) override { section = s; }
    } tag;
    QByteArray withTag = bytes;
    withTag.append(QByteArray::fromHex("0700" "01000000" "02000000" "03000000"));
    // Built by hand because LoadInCFormat passes no tag definition.
    CMemFile mem(reinterpret_cast<BYTE*>(withTag.data()), UINT(withTag.size()));
    CArchive ar(&mem, CArchive::load);
    CFormat tagged(&doc);
    tagged.Serialize(ar, &tag);
    EXPECT_EQ(tag.type, 7);
    EXPECT_EQ(tag.c, 3);
    EXPECT_FALSE(tagged.IsDifferent(f));
    // FALSE writes. The tag definition is handed the section "RFTag", not the "Label" section that
    // the format itself uses.
    tagged.ReadWrite(&doc, &tag, CString(dir.filePath("t.txt")), u"Label", FALSE);
    EXPECT_EQ(tag.section, CString("RFTag"));
}

// The "Format" stream laid out field by field as a stored label file holds it.
TEST_F(CFormatFiles, FormatStreamByteLayout)
{
    // Builds a stream by hand, independent of CArchive. Numbers go low byte first, and a 32-bit
    // value is two 16-bit halves, low half first.
    struct Bytes {
        QByteArray b;
        Bytes& u16(WORD v) { b.append(char(v & 0xFF)).append(char(v >> 8)); return *this; }
        Bytes& u32(DWORD v) { return u16(WORD(v & 0xFFFF)).u16(WORD(v >> 16)); }
        Bytes& str(const QString& s) // an archive string in its Unicode form
        {
            // The length fits in one byte only for strings under 255 characters; longer ones have
            // another form that this helper does not build.
            b.append(char(0xFF)).append(char(0xFE)).append(char(0xFF)).append(char(s.size()));
            for (QChar c : s)
                u16(c.unicode());
            return *this;
        }
    };
    // The order differs from the stock line: here the page width comes before the height, and the
    // top margin before the left one.
    const QByteArray fields = Bytes()
                                  .str("Rolls").str("100x50")
                                  .u32(10000).u32(5000).u32(150).u32(21000).u32(29700) // label w, h, corner, page w, h
                                  .u16(2).u16(7)                                        // columns, rows
                                  .u32(700).u32(500).u32(200).u32(300)                  // top, left, gaps
                                  .u16(2).u16(0xFFFF)                                   // orientation, device printer
                                  .str("thermal")
                                  .u16(0xFFFF).u16(256)                                 // support type, paper code
                                  .b;
    const QByteArray stream = fields + Bytes().u16(1).b; // automatic size, from version 420

    CFormat f(&doc);
    LoadInCFormat(f, stream);
    EXPECT_EQ(f.m_strStockType, CString("Rolls"));
    EXPECT_EQ(f.m_strStockName, CString("100x50"));
    // The device printer and the support type both hold 0xFFFF in the stream but load differently,
    // as 65535 and as -1. Changing the width or sign of either read changes what existing files
    // mean.
    const std::pair<LONG, LONG> numbers[] = {
        {f.m_nLabelWidth, 10000}, {f.m_nLabelHeight, 5000}, {f.m_nCorner, 150},    {f.m_nPageWidth, 21000},
        {f.m_nPageHeight, 29700}, {f.m_nColumns, 2},        {f.m_nRows, 7},        {f.m_nMarginTop, 700},
        {f.m_nMarginLeft, 500},   {f.m_nHorzGap, 200},      {f.m_nVertGap, 300},   {f.m_nOrientation, 2},
        {f.m_nDevicePrinter, 0xFFFF}, // widened without sign
        {f.m_nSupportType, -1},       // widened with sign
        {f.m_nPaperCode, 256},    {f.m_bAutoSize, 1},
    };
    for (size_t i = 0; i < std::size(numbers); ++i)
        EXPECT_EQ(numbers[i].first, numbers[i].second) << "field " << i;
    EXPECT_EQ(f.m_strComment, CString("thermal"));
    // Storing again must give the same bytes, so the write order is checked as well as the read
    // order.
    EXPECT_EQ(Store(f).toHex(), stream.toHex());

    doc.version = 410; // no automatic size in the stream
    CFormat old(&doc);
    LoadInCFormat(old, fields);
    EXPECT_EQ(old.m_nPaperCode, 256);
    EXPECT_FALSE(old.m_bAutoSize);
    doc.version = 704;
}

TEST_F(CFormatFiles, NamesFromFilesCannotInjectLines)
{
    // Pairs of type and name with line breaks or brackets. Written unchanged into a profile file,
    // they would end their own line and begin a new section or key.
    const char* bad[][2] = {
        {"Evil]\r\n[TYPE", "x"},
        {"T", "name=1,2\r\n[DEFAULT]\r\ndefault"},
        {"T", "[Section"},
        {"T\n", "n"},
    };
    for (auto& b : bad) {
        // Starts from no file, so the section count below covers only this pair.
        QFile::remove(doc.custom.qstr());
        CFormat f(&doc);
        f.m_strStockType = CString(b[0]);
        f.m_strStockName = CString(b[1]);
        // Covers both routes into the stock file: loading a stream registers its stock, and
        // SaveStock writes it directly.
        LoadInCFormat(f, Store(f));
        f.SaveStock();
        const QString text = FileText(doc.custom);
        EXPECT_FALSE(text.contains("Evil")) << b[0];
        EXPECT_FALSE(text.contains("[Section")) << b[1];
        // An ordinary save makes three sections: "TYPE", the section of the type, and "DEFAULT".
        // One more would mean that a name had opened its own.
        EXPECT_LE(marlo::GetProfileSectionNamesCS(doc.custom).size(), 3u) << text.toStdString();
    }
    CFormat c(&doc);
    c.m_strStockType = CString("T");
    c.m_strStockName = CString("N");
    c.m_strComment = CString("line\r\n[DEFAULT]\r\ndefault=1");
    // A comment with line breaks is not altered to fit; WriteStockLine refuses the whole line and
    // returns FALSE.
    EXPECT_FALSE(CFormat::WriteStockLine(c, u"T", u"N", doc.custom));
}

TEST_F(CFormatFiles, TextForm)
{
    const CString file(dir.filePath("label.txt"));
    doc.unit = 1; // thousandths of an inch
    CFormat f(&doc);
    f.m_strStockType = CString("T");
    f.m_strStockName = CString("N");
    f.m_nColumns = 4;
    f.m_nRows = 9;
    // 2540 hundredths of a millimetre are one inch, written as 1000. The page width of 20 is 7.87
    // thousandths, written as 8, and 8 reads back as 20.32, rounded to 20.
    f.m_nLabelWidth = 2540;
    f.m_nPageWidth = 20;
    f.m_nSupportType = 2;
    f.m_strComment = CString("a,b");
    f.ReadWrite(&doc, nullptr, file, u"Label", FALSE);
    EXPECT_EQ(marlo::GetProfileStringCS(u"Label", u"HorzNumber", u"", file), CString("4"));
    EXPECT_EQ(marlo::GetProfileStringCS(u"Label", u"VertNumber", u"", file), CString("9"));
    EXPECT_EQ(marlo::GetProfileStringCS(u"Label", u"LabelWidth", u"", file), CString("1000"));
    EXPECT_EQ(marlo::GetProfileStringCS(u"Label", u"PageWidth", u"", file), CString("8"));
    // The printer value is not written into "Label". On reading it is taken from "General", which
    // is why the next line puts it there by hand.
    EXPECT_EQ(marlo::GetProfileStringCS(u"Label", u"KrvPrinter", u"none", file), CString("none"));
    WritePrivateProfileString(u"General", u"KrvPrinter", u"1", file);

    CFormat g(&doc);
    g.ReadWrite(&doc, nullptr, file, u"Label", TRUE);
    EXPECT_EQ(g.m_nColumns, 4);
    EXPECT_EQ(g.m_nRows, 9);
    EXPECT_EQ(g.m_nLabelWidth, 2540);
    EXPECT_EQ(g.m_nPageWidth, 20);
    EXPECT_EQ(g.m_nSupportType, 2);
    EXPECT_EQ(g.m_nDevicePrinter, 1);
    EXPECT_EQ(g.m_strComment, CString("a,b"));
    // an unknown stock registers only its type
    EXPECT_EQ(Value(u"TYPE", u"T"), CString("T"));
    EXPECT_TRUE(Value(u"T", u"N").IsEmpty());

    // no label height: nothing is read
    CFormat h(&doc);
    h.m_nLabelWidth = 4321;
    // The section does not exist, so its label height is missing and the read stops before it
    // changes a field.
    h.ReadWrite(&doc, nullptr, file, u"Nothing", TRUE);
    EXPECT_EQ(h.m_nLabelWidth, 4321);
}

// A "Label" section as an older label text file holds it, every key by name,
// and one with only a label height: the read defaults.
TEST_F(CFormatFiles, TextFormKeysAndDefaults)
{
    // The document's unit is 0 in this test, so lengths are in hundredths of a millimetre and pass
    // through unconverted.
    const CString file(dir.filePath("old.txt"));
    QFile f(file.qstr());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Label]\r\nFormatType=T\r\nFormatName=N\r\nLabelHeight=3000\r\nLabelWidth=4000\r\nLabelRadius=50\r\n"
            "PageHeight=29000\r\nPageWidth=20000\r\nHorzNumber=3\r\nVertNumber=8\r\nPageLeftMargin=100\r\n"
            "PageTopMargin=200\r\nHorzGap=10\r\nVertGap=20\r\nPageOrient=2\r\nPaperType=5\r\nPageSize=9\r\n"
            "Comment=c\r\n[Bare]\r\nLabelHeight=3000\r\n"
            "[Wide]\r\nLabelHeight=3000\r\nHorzNumber=70000\r\nVertNumber=65536\r\nPageOrient=40000\r\n"
            "PaperType=-40000\r\nPageSize=40000\r\n"
            "[Edge]\r\nLabelHeight=3000\r\nHorzNumber=65535\r\nVertNumber=0\r\nPageOrient=-32768\r\n"
            "PaperType=32767\r\nPageSize=-1\r\n");
    f.close();
    // PaperType fills m_nSupportType and PageSize fills m_nPaperCode. "Bare" shows that missing
    // keys have their own defaults, such as a width of 10000 and one label per page, not the 6000
    // and 3 by 2 of a new format. "Edge" holds limits that still fit: 65535 for a count, -32768
    // and 32767 for the signed codes. Its row count of 0 loads as 1.
    struct Case {
        const char16_t* section;
        LONG lw, lh, corner, ph, pw, cols, rows, left, top, hgap, vgap, orient, support, paper;
    } cases[] = {
        {u"Label", 4000, 3000, 50, 29000, 20000, 3, 8, 100, 200, 10, 20, 2, 5, 9},
        {u"Bare", 10000, 3000, 0, 29700, 21000, 1, 1, 0, 0, 0, 0, 1, 1, 256},
        // Values the "Format" stream cannot hold are refused: their keys read as the defaults.
        {u"Wide", 10000, 3000, 0, 29700, 21000, 1, 1, 0, 0, 0, 0, 1, 1, 256},
        {u"Edge", 10000, 3000, 0, 29700, 21000, 65535, 1, 0, 0, 0, 0, -32768, 32767, -1},
    };
    for (const Case& c : cases) {
        CFormat g(&doc);
        g.ReadWrite(&doc, nullptr, file, c.section, TRUE);
        const LONG got[] = {g.m_nLabelWidth, g.m_nLabelHeight, g.m_nCorner, g.m_nPageHeight, g.m_nPageWidth,
                            g.m_nColumns, g.m_nRows, g.m_nMarginLeft, g.m_nMarginTop, g.m_nHorzGap,
                            g.m_nVertGap, g.m_nOrientation, g.m_nSupportType, g.m_nPaperCode};
        // Must list the values in the same order as got, since the two arrays are compared by
        // index.
        const LONG want[] = {c.lw, c.lh, c.corner, c.ph, c.pw, c.cols, c.rows, c.left,
                             c.top, c.hgap, c.vgap, c.orient, c.support, c.paper};
        for (size_t i = 0; i < std::size(want); ++i)
            EXPECT_EQ(got[i], want[i]) << CString(c.section).qstr().toStdString() << " field " << i;
        // The saved stream holds what was read.
        CFormat back(&doc);
        LoadInCFormat(back, Store(g));
        EXPECT_FALSE(back.IsDifferent(g)) << CString(c.section).qstr().toStdString();
    }
    // written back: the same keys in the same order
    CFormat g(&doc);
    g.ReadWrite(&doc, nullptr, file, u"Label", TRUE);
    const CString out(dir.filePath("out.txt"));
    g.ReadWrite(&doc, nullptr, out, u"Label", FALSE);
    // The order of the keys is compared too, so reordering the writes in ReadWrite breaks this
    // test.
    EXPECT_EQ(marlo::GetProfileKeyNamesCS(u"Label", out), marlo::GetProfileKeyNamesCS(u"Label", file));
    EXPECT_EQ(marlo::GetProfileSectionCS(u"Label", out), marlo::GetProfileSectionCS(u"Label", file));
}

TEST_F(CFormatFiles, NotifyAndCopy)
{
    CFormat f(&doc);
    f.NotifyChanged(TRUE);
    EXPECT_EQ(doc.notified, 1);
    EXPECT_TRUE(doc.lastChanged);
    // The flag is raised only for the duration of the document's callback.
    EXPECT_FALSE(f.m_bChanged);
    CFormat empty(&doc);
    empty.m_nLabelWidth = 0;
    empty.m_strStockName = CString("kept");
    f.Copy(empty);
    EXPECT_EQ(f.m_nLabelWidth, 6000); // an empty size falls back to the defaults, names kept
    EXPECT_EQ(f.m_strStockName, CString("kept"));
}

TEST_F(CFormatFiles, AutomationMembers)
{
    using namespace doctest;
    CAppData appData;
    // appData is a local object, so the global pointer has to be put back before the test ends.
    CAppData* saved = g_pAppData;
    g_pAppData = &appData;
    // Automation lengths follow this application setting; the document's own unit is still 0 here.
    appData.m_nUnitSystem = 1; // thousandths of an inch
    CFormat f(&doc);
    VARIANT v;

    // a length: 8 thousandths of an inch are 20 hundredths of a millimetre
    EXPECT_EQ(Put(&f, 4, I4(8)), S_OK);
    EXPECT_EQ(f.m_nPageWidth, 20);
    ASSERT_EQ(Get(&f, 4, &v), S_OK);
    EXPECT_EQ(v.lVal, 8);
    EXPECT_EQ(doc.notified, 1);
    EXPECT_TRUE(doc.lastChanged);
    EXPECT_EQ(Put(&f, 4, I4(8)), S_OK); // same value: still notified, unchanged
    EXPECT_EQ(doc.notified, 2);
    EXPECT_FALSE(doc.lastChanged);

    // zero label sizes are ignored without a notification
    EXPECT_EQ(Put(&f, 6, I4(0)), S_OK);
    EXPECT_EQ(Put(&f, 5, I4(0)), S_OK);
    EXPECT_EQ(f.m_nLabelWidth, 6000);
    EXPECT_EQ(doc.notified, 2);

    // The property is a yes/no view of the orientation: false stores 2 and reads back as 0.
    EXPECT_EQ(Put(&f, 14, Bool(false)), S_OK);
    EXPECT_EQ(f.m_nOrientation, 2);
    ASSERT_EQ(Get(&f, 14, &v), S_OK);
    EXPECT_EQ(v.boolVal, 0);
    EXPECT_EQ(Put(&f, 15, Bool(true)), S_OK);
    EXPECT_EQ(f.m_bAutoSize, TRUE);

    // counts below 1 are refused and change nothing
    EXPECT_NE(Put(&f, 12, I4(0)), S_OK);
    EXPECT_NE(Put(&f, 13, I4(-2)), S_OK);
    EXPECT_EQ(f.GetLabelsPerPage(), 6);
    // Member 13 is the column count: 4 columns by the unchanged 2 rows give 8 labels.
    EXPECT_EQ(Put(&f, 13, I4(4)), S_OK);
    EXPECT_EQ(f.GetLabelsPerPage(), 8);

    // a new stock name loads that stock's geometry from the stock files
    CFormat stock;
    stock.m_nLabelWidth = 3810;
    CFormat::WriteStockLine(stock, u"Rolls", u"38mm", doc.custom);
    // The type must be set first, because putting the name looks up the pair of type and name.
    f.m_strStockType = CString("Rolls");
    EXPECT_EQ(Put(&f, 17, Str(u"38mm")), S_OK);
    EXPECT_EQ(f.m_nLabelWidth, 3810);
    EXPECT_TRUE(doc.lastChanged);
    const int before = doc.notified;
    // Names are compared without case here, so the geometry is not reported as changed and the old
    // spelling stays, although the document is still notified.
    EXPECT_EQ(Put(&f, 17, Str(u"38MM")), S_OK); // the same name in another case
    EXPECT_EQ(doc.notified, before + 1);
    EXPECT_FALSE(doc.lastChanged);
    EXPECT_EQ(f.m_strStockName, CString("38mm"));

    EXPECT_EQ(Put(&f, 1, I4(0)), CTL_E_SETNOTSUPPORTED);
    ASSERT_EQ(Get(&f, 2, &v), S_OK);
    EXPECT_EQ(CCmdTarget::FromIDispatch(v.pdispVal), &doc.documentObject);
    VariantClear(&v);
    g_pAppData = saved;
}

namespace {

// A minimal document with fixed answers. Version 704 keeps the automatic size in the stream, and
// the list of other stock files is empty.
struct StockLineDoc : CFormat::IDocumentLink {
    void OnFormatChanged(CFormat*) override {}
    int GetFileVersion() const override { return 704; }
    BYTE GetUnit() const override { return 0; }
    CString GetCustomStockFile() const override { return CString(); }
    std::vector<CString> GetCustomStockFiles() const override { return {}; }
    CCmdTarget documentObject;
    LPDISPATCH GetDocumentDispatch() override { return documentObject.GetIDispatch(TRUE); }
    StockLineDoc() { documentObject.EnableAutomation(); }
};

} // namespace

// A stock line of a stock file shared with other stations goes into the "Format" stream of
// every label that picks it: counts and codes too wide for that stream must not come back cut.
TEST(CFormat, WideStockLineValuesSurviveTheFormatStream)
{
    StockLineDoc doc;
    // orientation, page height and width, margins, label width and height, columns, rows,
    // gaps, corner, device printer, paper code, support type, comment, automatic size
    const char16_t* lines[] = {
        u"1,29700,21000,0,0,6000,6000,70000,2,0,0,0,0,9,1, ,0,0,0,0,0",
        u"1,29700,21000,0,0,6000,6000,3,65536,0,0,0,0,9,1, ,0,0,0,0,0",
        u"40000,29700,21000,0,0,6000,6000,3,2,0,0,0,0,9,1, ,0,0,0,0,0",
        u"1,29700,21000,0,0,6000,6000,3,2,0,0,0,70000,9,1, ,0,0,0,0,0",
        u"1,29700,21000,0,0,6000,6000,3,2,0,0,0,0,40000,1, ,0,0,0,0,0",
        u"1,29700,21000,0,0,6000,6000,3,2,0,0,0,0,9,-40000, ,0,0,0,0,0",
        u"1,29700,21000,0,0,6000,6000,3,2,0,0,0,0,9,1, ,70000,0,0,0,0",
    };
    for (const char16_t* line : lines) {
        SCOPED_TRACE(CString(line).qstr().toStdString());
        CFormat f(&doc);
        f.m_strStockType = u"T";
        f.m_strStockName = u"N";
        // The line as a whole must still be accepted. The test does not say what the wide value
        // turns into, only that the parsed result and the reloaded one agree.
        ASSERT_TRUE(f.ParseStockLine(CString(line), FALSE));
        CFormat back(&doc);
        LoadInCFormat(back, Store(f));
        EXPECT_FALSE(back.IsDifferent(f));
        EXPECT_EQ(back.m_nColumns, f.m_nColumns);
        EXPECT_EQ(back.m_nRows, f.m_nRows);
    }
}
