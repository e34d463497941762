/*
 * Checks how the filler grid's settings survive their two stored forms, a binary archive and a
 * section of a text profile. Binary input is built as 32-bit values and loaded with a file
 * version, because loading corrects some values and the version affects how. The text form is
 * written and read back through a temporary file, without those corrections.
 */
#include "document/CFillerGrid.h"

#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "platform/system/Profile.h"

#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Writes each value low byte first, so 50 becomes 32 00 00 00 in hex. The DWORD cast lets negative
// values such as -5 be shifted as plain bits.
QByteArray Stream(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        for (int i = 0; i < 4; ++i)
            b.append(char((DWORD(v) >> (8 * i)) & 0xFF));
    return b;
}

void Load(CFillerGrid& g, QByteArray bytes, int version)
{
    CMemFile f(reinterpret_cast<BYTE*>(bytes.data()), UINT(bytes.size()));
    CArchive ar(&f, CArchive::load);
    g.Serialize(ar, version);
}

} // namespace

TEST(CFillerGrid, LoadCorrectsByVersion)
{
    // Percentages above 100 load as 100, and those of 0 or less as 50. In version 701 prompt 2
    // becomes 3 and 3 becomes 1, while version 704 keeps both.
    struct Case {
        int percent, prompt, version;
        int expectPercent, expectPrompt;
    } cases[] = {
        {50, 0, 701, 50, 1}, {50, 0, 702, 50, 1}, {50, 2, 701, 50, 3}, {50, 3, 701, 50, 1},
        {50, 3, 704, 50, 3}, {250, 1, 704, 100, 1}, {-5, 1, 704, 50, 1}, {0, 1, 704, 50, 1},
        {100, 1, 704, 100, 1}, {1, 2, 704, 1, 2},
    };
    for (const Case& c : cases) {
        CFillerGrid g;
        Load(g, Stream({70, c.percent, 0, 0, 1, 1, 0, c.prompt}), c.version);
        EXPECT_EQ(g.Col1PourcentWidth, c.expectPercent) << c.percent;
        EXPECT_EQ(g.PromptMode, c.expectPrompt) << c.prompt << " v" << c.version;
        EXPECT_EQ(g.WidthCol1, 70);
        EXPECT_EQ(g.DisplayRowHeader, 0);
        EXPECT_EQ(g.LockForm, 1);
    }
}

TEST(CFillerGrid, StoreReloadAndShortStream)
{
    CFillerGrid g;
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        g.Serialize(ar, 704);
        ar.Close();
    }
    // Eight values of four bytes each.
    ASSERT_EQ(f.GetLength(), 32u);
    QByteArray bytes(32, '\0');
    f.SeekToBegin();
    f.Read(bytes.data(), 32);
    EXPECT_EQ(bytes, Stream({50, 50, 1, 1, 0, 0, 1, 0}));
    CFillerGrid back;
    Load(back, bytes, 704);
    EXPECT_EQ(back.PromptMode, 1); // the stored 0 comes back as 1
    EXPECT_EQ(back.MoveLines, 1);

    CFillerGrid cut;
    cut.LockForm = 9;
    // Twelve bytes hold three values, so the load throws at the fourth; fields already read keep
    // their new values.
    EXPECT_ANY_THROW(Load(cut, Stream({10, 20, 0}), 704));
    EXPECT_EQ(cut.WidthCol1, 10);
    EXPECT_EQ(cut.DisplayRowHeader, 0);
    EXPECT_EQ(cut.LockForm, 9); // not reached
}

TEST(CFillerGrid, TextForm)
{
    QTemporaryDir dir;
    const CString file(dir.filePath("label.txt"));
    CFillerGrid g;
    g.PromptMode = 2;
    g.Col1PourcentWidth = 250; // taken as it is in the text form
    g.FitTextToCellHeight = 1;
    g.ReadWrite(nullptr, file, u"Form", FALSE);
    EXPECT_EQ(marlo::GetProfileStringCS(u"Form", u"Col1PourcentWidth", u"", file), CString("250"));
    CFillerGrid back;
    back.ReadWrite(nullptr, file, u"Form", TRUE);
    EXPECT_EQ(back.PromptMode, 2);
    EXPECT_EQ(back.Col1PourcentWidth, 250);
    EXPECT_EQ(back.FitTextToCellHeight, 1);

    CFillerGrid none;
    none.PromptMode = 3;
    none.LockForm = 1;
    // Reading a missing section resets the fields to defaults instead of leaving them alone, so
    // prompt mode 3 becomes 0.
    none.ReadWrite(nullptr, file, u"NoSuchSection", TRUE);
    EXPECT_EQ(none.PromptMode, 0);
    EXPECT_EQ(none.LockForm, 0);
    EXPECT_EQ(none.WidthCol1, 50);
    EXPECT_EQ(none.MoveLines, 1);
}
