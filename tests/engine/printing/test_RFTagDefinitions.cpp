// The RFID tag definitions of older labels: the tag record after the stock, the block list in
// its stream and text forms, and the bounds on what a file may ask for.
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "platform/system/Profile.h"
#include "printing/CRFTagData.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <gtest/gtest.h>

namespace {

// A document of variables, and a printer whose description of types 1 and 2 gives the chip
// kinds 2 and 1, the flag word and the default retries of the test.
struct Host : IRFTagDocument {
    Host()
    {
        RegisterVariableKinds();
        doc = std::make_unique<CLabelDoc>();
        code = doc->GetVariableManager()->CreateVariable(kVarTypeImport, u"CODE", 40, FALSE, -1, FALSE);
    }
    void DescribeTagType(const QByteArray& typeText, BYTE description[32]) override
    {
        const WORD chip = typeText == "1" ? 2 : typeText == "2" ? 1 : 0;
        std::memcpy(description, &chip, 2);
        std::memcpy(description + 12, &flagWord, 2);
        std::memcpy(description + 16, &retries, 4);
        asked.push_back(typeText);
    }
    CVariableField* FindVariableByString(const CString& name) override
    {
        return doc->GetVariableManager()->FindVariableByString(name);
    }
    BOOL IsRFTagTypeSupported(LONG) override { return FALSE; }
    RfidObjectClient* NewRFTag(LONG) override { return nullptr; }

    std::unique_ptr<CLabelDoc> doc;
    CVariableField* code = nullptr;
    WORD flagWord = 0;
    DWORD retries = 3;
    std::vector<QByteArray> asked;
};

template <class F> QByteArray Stored(F&& write)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        write(ar);
        ar.Close();
    }
    QByteArray bytes(qsizetype(file.GetLength()), '\0');
    file.SeekToBegin();
    file.Read(bytes.data(), UINT(bytes.size()));
    return bytes;
}

template <class F> void Load(QByteArray bytes, F&& read)
{
    CMemFile f(reinterpret_cast<BYTE*>(bytes.data()), UINT(bytes.size()));
    CArchive ar(&f, CArchive::load);
    read(ar);
}

QByteArray TagRecord(WORD type, int total, int reserved, int gap)
{
    return Stored([&](CArchive& ar) { ar << type << total << reserved << gap; });
}

TEST(RFTagDefinitions, StreamFormReadsTheTagAndItsBlocks)
{
    Host host;
    CRFTag tag(&host);
    Load(TagRecord(1, 6, 2, 7), [&](CArchive& ar) { tag.Serialize(ar); });
    EXPECT_EQ(tag.m_nNbBlock, 6);
    EXPECT_EQ(tag.m_nNbBlockReserved, 2);
    EXPECT_EQ(tag.m_nAntennaGap, 7);
    EXPECT_EQ(tag.GetChipKind(), 2);
    ASSERT_EQ(host.asked, std::vector<QByteArray>{"1"});

    // The stored object list (two empty entries and a block), then the entries.
    const QByteArray blocks = Stored([&](CArchive& ar) {
        ar.WriteCount(3);
        ar.WriteObject(nullptr);
        ar.WriteObject(nullptr);
        CBlock stored;
        ar.WriteObject(&stored);
        struct Entry {
            int position;
            const char16_t* name;
            WORD protection, retries;
            int rest;
            const char16_t* fixed;
        } entries[] = {
            {3, u"", 1, 5, 9, u"12345"},
            {4, u"code", 0, 2, 0, u""},
            {5, u"NOSUCH", 0, 2, 0, u"x"},
            {6, u"", 0, 4, 0, u"1234"},
            {1, u"", 0, 9, 0, u"reserved"},
            {99, u"", 0, 9, 0, u"outside"},
        };
        ar << int(std::size(entries));
        for (const Entry& e : entries)
            ar << e.position << CString(e.name) << e.protection << e.retries << e.rest << CString(e.fixed);
    });
    CRFTagData data(&host, &tag);
    Load(blocks, [&](CArchive& ar) { data.Serialize(ar); });
    const CBlockList& list = *data.GetBlockList();
    ASSERT_EQ(list.GetCount(), 6);
    EXPECT_EQ(list.GetBlock(1), nullptr);
    EXPECT_EQ(list.GetBlock(2), nullptr);
    const CBlock* fixed = list.GetBlock(3);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->m_strFixed, CString(u"12345"));
    EXPECT_EQ(fixed->m_bNumeric, 1);
    EXPECT_EQ(fixed->m_wProtection, 1);
    EXPECT_EQ(fixed->m_wRetries, 5);
    EXPECT_EQ(list.GetBlock(4)->m_pVariable, host.code);
    EXPECT_EQ(list.GetBlock(4)->m_bNumeric, 0);
    // A name that names no variable clears the block (the type's default retries).
    EXPECT_TRUE(list.GetBlock(5)->m_strFixed.IsEmpty());
    EXPECT_EQ(list.GetBlock(5)->m_wRetries, 3);
    EXPECT_EQ(list.GetBlock(6)->m_bNumeric, 0);
}

TEST(RFTagDefinitions, TextFormReadsTheTagAndItsBlocks)
{
    QTemporaryDir dir;
    const CString file(dir.filePath("label.txt"));
    QFile f(file.qstr());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[RFTag]\r\nType=2\r\nNbBlock=4\r\nNbBlockReserved=1\r\nAntennaGap=3\r\n"
            "[RFTagData]\r\nSizeList=3\r\nBlockIndex1=2\r\nFixValueBlock1=99999\r\nNbRetriesBlock1=6\r\n"
            "BlockIndex2=3\r\nBlockVarName2= Code \r\nBlockIndex3=1\r\nFixValueBlock3=reserved\r\n");
    f.close();
    Host host;
    host.flagWord = 0x2;
    CRFTag tag(&host);
    tag.ReadWrite(nullptr, file, u"RFTag", TRUE);
    EXPECT_EQ(tag.GetChipKind(), 1);
    EXPECT_EQ(tag.m_nNbBlock, 4);
    CRFTagData data(&host, &tag);
    data.LoadText(file, u"RFTagData", TRUE);
    const CBlockList& list = *data.GetBlockList();
    ASSERT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.GetBlock(1), nullptr);
    EXPECT_EQ(list.GetBlock(2)->m_strFixed, CString(u"99999"));
    EXPECT_EQ(list.GetBlock(2)->m_wRetries, 6);
    EXPECT_EQ(list.GetBlock(3)->m_pVariable, host.code);
    EXPECT_FALSE(list.GetBlock(4)->HasContent());
}

// Block counts outside 0 .. 4096 (or more reserved blocks than blocks) are refused: no list is
// built, and the tag keeps the record as it was read.
TEST(RFTagDefinitions, BlockCountsAreBounded)
{
    struct Case {
        int total, reserved;
        bool built;
    } cases[] = {{0, 0, true}, {4096, 4000, true}, {4097, 0, false}, {-1, 0, false},
                 {0x7FFFFFFF, 0, false}, {10, 11, false}, {10, -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        Host host;
        CRFTag tag(&host);
        Load(TagRecord(1, c.total, c.reserved, 0), [&](CArchive& ar) { tag.Serialize(ar); });
        EXPECT_EQ(tag.m_nNbBlock, c.total);
        EXPECT_EQ(tag.m_nNbBlockReserved, c.reserved);
        CBlockList list(&host, &tag);
        EXPECT_EQ(list.Build(), c.built ? (c.total != 0 || c.reserved != 0 ? TRUE : FALSE) : FALSE);
        EXPECT_EQ(list.GetCount(), c.built ? c.total : 0);
    }
}

// A text form that claims two thousand million entries is read as far as a tag can go.
TEST(RFTagDefinitions, AHugeEntryCountEnds)
{
    QTemporaryDir dir;
    const CString file(dir.filePath("label.txt"));
    QFile f(file.qstr());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[RFTag]\r\nType=1\r\nNbBlock=3\r\n[RFTagData]\r\nSizeList=2147483647\r\nBlockIndex7=1\r\n");
    f.close();
    Host host;
    CRFTag tag(&host);
    tag.LoadText(file, u"RFTag", TRUE);
    CRFTagData data(&host, &tag);
    QElapsedTimer timer;
    timer.start();
    data.LoadText(file, u"RFTagData", TRUE);
    EXPECT_LT(timer.elapsed(), 30000);
    EXPECT_EQ(data.GetBlockList()->GetCount(), 3);
}

// A stream that ends inside the tag record raises the archive's end-of-file failure.
TEST(RFTagDefinitions, AShortRecordRaisesEndOfFile)
{
    Host host;
    CRFTag tag(&host);
    QByteArray bytes = TagRecord(1, 4, 0, 0);
    bytes.chop(3);
    EXPECT_THROW(Load(bytes, [&](CArchive& ar) { tag.Serialize(ar); }), CArchiveException);
}

} // namespace
