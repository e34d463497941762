// The printer record of a label file: the "Printer" stream of every layout read onto the file
// printers and written back, its text form, and stored device modes whose sizes lie.
#include "engine/document/LabelDocFixture.h"
#include "engine/printing/PrintingFixture.h"

#include "platform/system/Profile.h"
#include "printing/CPrinterDatas.h"
#include "printing/CPrintersManager.h"

#include <cstring>

using namespace labeldoc_test;

namespace {

// A device mode as a Windows station stores it: the standard part, then private bytes.
QByteArray StoredDevMode(WORD dmSize, WORD extra, SHORT copies, SHORT widthTenths, char seed = 'a')
{
    // The block is laid out byte by byte in little-endian order rather than through DEVMODEA, so
    // the caller can choose a dmSize that differs from the structure in use. Whatever is not set
    // below stays zero.
    QByteArray b(dmSize + extra, '\0');
    auto put16 = [&](int at, int v) {
        b[at] = char(v & 0xFF);
        b[at + 1] = char((v >> 8) & 0xFF);
    };
    // Exactly the 20 characters of the name are copied, without a terminator; the zero fill behind
    // them ends the string within its 32-byte field.
    std::memcpy(b.data(), "Some Windows Printer", 20);
    put16(36, dmSize);
    put16(38, extra);
    const DWORD fields = DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH | DM_COPIES;
    // dmFields is a DWORD at offset 40 and is written as two words, low word first. It must name
    // each value set below, as a field counts only when its bit is set.
    put16(40, int(fields & 0xFFFF));
    put16(42, int(fields >> 16));
    put16(46, DMPAPER_USER);
    put16(48, 500);
    put16(50, widthTenths);
    put16(54, copies);
    // The private bytes are a rising run from the seed, so a shifted or truncated copy shows up:
    // with 'a' and 24 bytes they go from 'a' to 'x'.
    for (int i = 0; i < extra; ++i)
        b[dmSize + i] = char(seed + i);
    return b;
}

// Builds the record as strings, a WORD block length, then the raw block and an optional tail.
// Below version 420 there is no model string, so the model argument is dropped without notice. The
// length is a WORD, so a block must stay under 64 KB.
QByteArray PrinterStream(WORD version, const CString& model, const CString& name, const CString& port,
                         const QByteArray& block, const QByteArray& tail = QByteArray())
{
    QByteArray bytes = archiveBytes([&](CArchive& ar) {
        if (version >= 420)
            ar.WriteCString(model);
        ar.WriteCString(name);
        ar.WriteCString(port);
        ar << WORD(block.size());
    });
    return bytes + block + tail;
}

// Holds one PDF printer that the documents of a test share through the services, so a device mode
// loaded by one Open is still in use at the next. Tests that open several files therefore set or
// note the page width before each one.
class PrinterRecordTest : public PrintingTest {
protected:
    void SetUp() override
    {
        PrintingTest::SetUp();
        printer = MakePrinter(marlo::gfx::kPdfPrinterName);
        printer->SetLoadOptions({TRUE, TRUE, TRUE});
        services.printer = printer.get();
    }
    // Opens a label file of that version holding the stream, in a document on the PDF printer.
    std::unique_ptr<TestLabelDoc> Open(WORD version, const QByteArray& stream, const QString& name = u"in.lab"_qs)
    {
        // The version goes into the Contents stream only. The Printer stream must already have
        // been built for the same version, or its strings are read at the wrong places.
        const QString file = dir.filePath(name);
        EXPECT_TRUE(makeOle(file, {{u"Contents"_qs, contentsRecord(version)},
                                   {u"General"_qs, QByteArray(14, '\0')},
                                   {u"Printer"_qs, stream},
                                   {u"Format"_qs, formatRecord(5000, 3000)}}));
        auto doc = std::make_unique<TestLabelDoc>();
        doc->SetPrintServices(&services);
        EXPECT_TRUE(doc->Open(file));
        return doc;
    }
    QByteArray SavedStream(TestLabelDoc& doc, const QString& name = u"out.lab"_qs)
    {
        const QString file = dir.filePath(name);
        EXPECT_TRUE(doc.Save(CString(file)));
        return oleStreams(file)[u"Printer"_qs];
    }
    // Asks the printer again on each call, so a check after a load reads the block in use then and
    // not one fetched earlier.
    const DEVMODEA& InUse() { return *printer->GetDevMode(); }

    std::unique_ptr<QnPrinter> printer;
    CDocPrintServices services;
};

TEST_F(PrinterRecordTest, EveryLayoutLoadsItsDeviceModeAndGoesBackAsStored)
{
    const CString pdf = marlo::gfx::kPdfPrinterName;
    const QByteArray block = StoredDevMode(148, 24, 5, 777);
    const QByteArray emptyModel = archiveBytes([](CArchive& ar) { ar.WriteCString(CString()); });
    // The cases sit on both sides of two borders: 419/420, where the model string appears, and
    // 503/504, from where the stored copy count is honoured. The block always stores 5 copies, yet
    // records below 504 load as 1.
    struct Case {
        WORD version;
        SHORT copies; // as loaded
    } cases[] = {{403, 1}, {419, 1}, {420, 1}, {503, 1}, {504, 5}, {704, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Puts another page in the shared printer first, so that the width of 777 checked below
        // can only come from this record and not from the previous case.
        SetPage(printer->GetDevMode(), 300, 1000, 500);
        const QByteArray stream = PrinterStream(c.version, pdf, pdf, u"PDF:", block);
        auto doc = Open(c.version, stream);
        EXPECT_FALSE(printer->IsSaveDevMode());
        EXPECT_TRUE(printer->IsRecordApplied());
        EXPECT_EQ(InUse().dmPaperWidth, 777);
        EXPECT_EQ(InUse().dmCopies, c.copies);
        ASSERT_EQ(InUse().dmDriverExtra, 24);
        // Private bytes start dmSize bytes into the block, not at a fixed offset; the stored
        // standard part is 148 bytes long, hence mid(148).
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&InUse()) + InUse().dmSize, 24), block.mid(148));
        // Saved as the layout of today: older records gain the empty model they lacked and the
        // one copy they meant; every other byte is the stored one.
        QByteArray expected = stream;
        // The stream ends with the block, so its size less the block's gives the block's start,
        // and dmCopies lies 54 bytes further on. Setting the low byte is enough because 5 leaves
        // the high byte zero. This must come before the prepend, which would shift the offset.
        if (c.version < 504)
            expected[qsizetype(stream.size() - block.size() + 54)] = 1;
        if (c.version < 420)
            expected.prepend(emptyModel);
        const QByteArray saved = SavedStream(*doc);
        EXPECT_EQ(saved.toHex(), expected.toHex());
        // And the saved file reads to the same device mode.
        SetPage(printer->GetDevMode(), 300, 100, 100);
        // Opened as 704 whatever the case's version was, because the save has brought the record
        // to the present layout. A 403 record now holds one copy explicitly, so it still loads as
        // 1.
        auto again = Open(704, saved, u"again.lab"_qs);
        EXPECT_EQ(InUse().dmPaperWidth, 777);
        EXPECT_EQ(InUse().dmCopies, c.copies);
    }
}

TEST_F(PrinterRecordTest, ARecordOfAPrinterNotKnownHereIsKeptOnSave)
{
    // The four bytes of tail lie beyond the counted block; they show that the stream is kept whole
    // and not rebuilt from the fields that were read.
    const QByteArray stream =
        PrinterStream(704, u"Zebra ZT410", u"Zebra ZT410 (Office)", u"USB001", StoredDevMode(148, 40, 3, 999), "tail");
    const CString before = printer->GetPrinterSpec();
    auto doc = Open(704, stream);
    // The switch fails: the printer in use stays and its device mode is untouched.
    EXPECT_EQ(printer->GetPrinterSpec(), before);
    // The flag tells a kept record from an applied one: it is FALSE after the loads of the
    // previous test, whose printer is known here.
    EXPECT_TRUE(printer->IsSaveDevMode());
    EXPECT_NE(InUse().dmPaperWidth, 999);
    EXPECT_EQ(SavedStream(*doc).toHex(), stream.toHex());
    // Once the user picks another printer the label is saved for that one.
    ASSERT_TRUE(printer->SelectPrinter(marlo::gfx::kPngPrinterName + u",PNG:", nullptr, nullptr, FALSE));
    const QByteArray fresh = SavedStream(*doc, u"fresh.lab"_qs);
    CMemFile file(reinterpret_cast<BYTE*>(const_cast<char*>(fresh.constData())), UINT(fresh.size()));
    CArchive ar(&file, CArchive::load);
    QnPrinter::StoredRecord record;
    // The identity has to be read first: it takes the strings and leaves the archive at the block
    // length, where ReadRecordDevMode goes on.
    QnPrinter::ReadRecordIdentity(ar, 704, record);
    QnPrinter::ReadRecordDevMode(ar, record);
    EXPECT_EQ(record.name, marlo::gfx::kPngPrinterName);
    EXPECT_EQ(record.port, CString(u"PNG:"));
    EXPECT_FALSE(record.refused);
}

TEST_F(PrinterRecordTest, HostileDeviceModeSizesAreRefusedAndTheStreamKept)
{
    const CString pdf = marlo::gfx::kPdfPrinterName;
    // Overwrites only dmSize and dmDriverExtra and leaves the block's real length alone, so the
    // sizes it claims and the bytes present can disagree.
    auto withSizes = [](QByteArray b, int dmSize, int extra) {
        b[36] = char(dmSize & 0xFF);
        b[37] = char(dmSize >> 8);
        b[38] = char(extra & 0xFF);
        b[39] = char(extra >> 8);
        return b;
    };
    // Here the sizes agree, 148 + 40 = 188 bytes; only the first two private bytes are changed, to
    // the signature, with no matching record behind them.
    QByteArray krvShort = StoredDevMode(148, 40, 2, 888);
    krvShort[148] = 0x40;
    krvShort[149] = 0x7E;
    // In the first two cases the claimed sizes still add up to the real 156 bytes (0 + 156 and 40
    // + 116), so comparing the sum with the length is not enough to refuse them. The next three
    // miss it: 65528, 4148 and 150. The last block ends at byte 20, before dmSize at offset 36.
    struct Case {
        const char* what;
        QByteArray block;
    } cases[] = {
        {"dmSize 0", withSizes(StoredDevMode(148, 8, 2, 888), 0, 156)},
        {"dmSize below the oldest layout", withSizes(StoredDevMode(148, 8, 2, 888), 40, 116)},
        {"huge dmSize", withSizes(StoredDevMode(148, 8, 2, 888), 0xFFF0, 8)},
        {"driver extra past the block", withSizes(StoredDevMode(148, 8, 2, 888), 148, 4000)},
        {"driver extra short of the block", withSizes(StoredDevMode(148, 8, 2, 888), 148, 2)},
        {"thermal signature without its record", krvShort},
        {"a block shorter than a header", QByteArray(20, '\x7F')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SHORT widthBefore = InUse().dmPaperWidth;
        const QByteArray stream = PrinterStream(704, pdf, pdf, u"PDF:", c.block);
        auto doc = Open(704, stream);
        EXPECT_FALSE(printer->IsRecordApplied());
        EXPECT_EQ(InUse().dmPaperWidth, widthBefore);
        // None of the claimed extra sizes may reach the printer, since whoever copies the device
        // mode trusts dmDriverExtra for its length.
        EXPECT_EQ(InUse().dmDriverExtra, 0);
        EXPECT_EQ(SavedStream(*doc).toHex(), stream.toHex());
    }
    // A block length that runs past the end of the stream.
    QByteArray cut = PrinterStream(704, pdf, pdf, u"PDF:", StoredDevMode(148, 8, 2, 888));
    // The block length still says 156 while only 126 bytes of it remain.
    cut.chop(30);
    auto doc = Open(704, cut);
    EXPECT_FALSE(printer->IsRecordApplied());
    EXPECT_EQ(SavedStream(*doc).toHex(), cut.toHex());
    // Read on its own, the cut record is refused, not a block of zeros that passes for read.
    CMemFile file(reinterpret_cast<BYTE*>(cut.data()), UINT(cut.size()));
    CArchive ar(&file, CArchive::load);
    QnPrinter::StoredRecord record;
    QnPrinter::ReadRecordIdentity(ar, 704, record);
    // The exception does not leave the record looking empty: it is already marked as having a
    // device mode and as refused, which the two checks after this rely on.
    EXPECT_THROW(QnPrinter::ReadRecordDevMode(ar, record), CArchiveException);
    EXPECT_TRUE(record.hasDevMode);
    EXPECT_TRUE(record.refused);
}

TEST_F(PrinterRecordTest, ASmallerStandardPartKeepsItsPrivateBytesBehindTheCurrentOne)
{
    const CString pdf = marlo::gfx::kPdfPrinterName;
    // A standard part of 124 bytes with 16 private ones, 140 in all, and so shorter than the 148
    // of the structure in use.
    const QByteArray block = StoredDevMode(124, 16, 4, 654, 'k');
    auto doc = Open(704, PrinterStream(704, pdf, pdf, u"PDF:", block));
    ASSERT_TRUE(printer->IsRecordApplied());
    EXPECT_EQ(InUse().dmSize, 148);
    ASSERT_EQ(InUse().dmDriverExtra, 0) << "the layout in use has no private bytes to fill";
    EXPECT_EQ(InUse().dmPaperWidth, 654);
    // The fields the stored layout lacked are zero, not private bytes.
    const BYTE* b = reinterpret_cast<const BYTE*>(&InUse());
    // Copying the 140 bytes straight over would put the private run starting at 'k' into bytes 124
    // to 139, where it would be read as standard fields.
    EXPECT_TRUE(std::all_of(b + 124, b + 148, [](BYTE x) { return x == 0; }));
}

TEST_F(PrinterRecordTest, SwitchingPrintersKeepsTheLabelsTagRecord)
{
    const CString pdf = marlo::gfx::kPdfPrinterName;
    const QString file = dir.filePath(u"tag.lab"_qs);
    // The content is a plain pattern, so the test asks only that the bytes survive the switch, not
    // that they mean anything.
    const QByteArray tag = pattern(300, 't');
    ASSERT_TRUE(makeOle(file, {{u"Contents"_qs, contentsRecord(704)},
                               {u"General"_qs, QByteArray(14, '\0')},
                               {u"Printer"_qs, PrinterStream(704, pdf, pdf, u"PDF:", StoredDevMode(148, 0, 1, 800))},
                               {u"Format"_qs, formatRecord(5000, 3000)},
                               {u"RfTagObject"_qs, tag}}));
    TestLabelDoc doc;
    doc.SetPrintServices(&services);
    ASSERT_TRUE(doc.Open(file));
    CPrintersManager manager;
    EXPECT_EQ(manager.SwitchDocumentPrinter(printer.get(), marlo::gfx::kPngPrinterName + u",PNG:", TRUE), 1);
    EXPECT_EQ(printer->GetPrinterSpec(), marlo::gfx::kPngPrinterName + u",PNG:");
    const QString saved = dir.filePath(u"tag-saved.lab"_qs);
    ASSERT_TRUE(doc.Save(CString(saved)));
    const auto streams = oleStreams(saved);
    ASSERT_TRUE(streams.count(u"RfTagObject"_qs));
    EXPECT_EQ(streams.at(u"RfTagObject"_qs), tag);
}

TEST_F(PrinterRecordTest, TheTextFormWritesAndReadsTheBlockInKeysOf32Bytes)
{
    struct Case {
        int size;
        int keys;
        // At two digits a byte, 212 bytes fill six keys of 32 and leave 20 bytes, or 40 digits,
        // for a seventh. 192 bytes fill six keys exactly, and no empty seventh may follow.
        int lastDigits;
    } cases[] = {{212, 7, 40}, {192, 6, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<BYTE> block(size_t(c.size));
        // Starting at 0x80 and stepping by 13 modulo 256 gives bytes with and without the high bit
        // and no value twice in a block, so sign extension or swapped bytes would show.
        for (int i = 0; i < c.size; ++i)
            block[size_t(i)] = BYTE(0x80 + i * 13);
        const std::vector<CString> keys = QnPrinter::DevModeKeys(block.data(), block.size());
        ASSERT_EQ(int(keys.size()), c.keys);
        EXPECT_EQ(keys.front().GetLength(), 64);
        EXPECT_EQ(keys.back().GetLength(), c.lastDigits);
        EXPECT_EQ(keys.front().qstr(), keys.front().qstr().toUpper());
        std::vector<BYTE> back;
        ASSERT_TRUE(QnPrinter::DecodeDevModeKeys(keys, back));
        EXPECT_EQ(back, block);
    }
    std::vector<BYTE> out;
    // The first key has an even length but a digit that is not hexadecimal, the second has valid
    // digits but an odd count; each alone must fail the decoding.
    EXPECT_FALSE(QnPrinter::DecodeDevModeKeys({CString(u"0G")}, out));
    EXPECT_FALSE(QnPrinter::DecodeDevModeKeys({CString(u"ABC")}, out));

    // The printer's own keys round trip through a file: written, read onto the printer.
    const CString file = CString(dir.filePath(u"label.txt"_qs));
    DEVMODEA* dm = printer->GetDevMode();
    dm->dmPaperWidth = 432;
    printer->ReadWrite(nullptr, file, u"General", FALSE);
    EXPECT_EQ(marlo::GetProfileStringCS(u"General", u"PrinterName", u"", file), marlo::gfx::kPdfPrinterName);
    // The last argument of ReadWrite chooses the direction, FALSE to write and TRUE to read.
    // Changing the width in between proves that 432 comes back from the file.
    printer->GetDevMode()->dmPaperWidth = 111;
    printer->ReadWrite(nullptr, file, u"General", TRUE);
    EXPECT_TRUE(printer->IsRecordApplied());
    EXPECT_EQ(InUse().dmPaperWidth, 432);
    // A key of odd digits: the block is refused, the printer keeps its own.
    WritePrivateProfileString(u"General", u"dm2", u"ABC", file);
    // The intact file held 432, so finding 111 afterwards shows that nothing of the damaged block
    // was applied.
    printer->GetDevMode()->dmPaperWidth = 111;
    printer->ReadWrite(nullptr, file, u"General", TRUE);
    EXPECT_FALSE(printer->IsRecordApplied());
    EXPECT_EQ(InUse().dmPaperWidth, 111);
}

} // namespace
