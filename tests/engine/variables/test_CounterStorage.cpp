// The stored forms of counting rules: the archive record of every file version against bytes
// built here by hand, the INI keys, and the Krv driver record read back with Python's struct.
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "platform/system/Profile.h"
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/COutputFormat.h"
#include "variables/CShared.h"
#include "variables/CSharedCounter.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Bytes of an archive, written out field by field.
struct Bytes {
    QByteArray b;
    // Appends the low byte first whatever the host's own byte order, so 0x1234 becomes 34 12.
    // Returning the object lets a record be chained field after field.
    Bytes& u16(uint16_t v)
    {
        b.append(char(v & 0xFF)).append(char(v >> 8));
        return *this;
    }
    // The low half goes first, so the value 3 is stored as 03 00 00 00.
    Bytes& u32(uint32_t v) { return u16(uint16_t(v & 0xFFFF)).u16(uint16_t(v >> 16)); }
    // A short string in the archive's Unicode form: FF, FFFE, length byte, UTF-16 units.
    Bytes& str(const char16_t* s)
    {
        // The FFFE mark passes through u16 and so lands as FE FF: the text "0" becomes FF FE FF 01
        // 30 00. The length is cast to a single byte, so this helper must not be given 255 units
        // or more.
        const std::u16string t(s);
        b.append(char(0xFF));
        u16(0xFFFE);
        b.append(char(t.size()));
        for (char16_t c : t)
            u16(c);
        return *this;
    }
};

// The defaults describe the same counter that StoresTheNewestRecordByteForByte sets up through the
// setters, so a change on one side needs the same change on the other. The remaining tests
// override just the members they are about.
struct Record {
    uint32_t flags = CCounter::kInUse;
    uint16_t spare = 0x1234;
    uint16_t base = 16;
    const char16_t* custom = u"";
    const char16_t* increment = u"+1*";
    const char16_t* max = u"FFFF";
    const char16_t* reset = u"0";
    int32_t repeat = 3;
    int32_t repeatsLeft = 2;
    uint32_t shared = 0;
    uint32_t decimal = 1;
    // Name expected in the shared part when the counter is not shared: from version 700 on that
    // part is present even if the shared flag is 0.
    const char16_t* sharedName = u"nothing";
    const char16_t* sharedValue = u"";
};

// The record as a file of the given version holds it.
QByteArray Build(const Record& r, WORD version)
{
    // The versions differ by fields in the middle of the record, so one wrong condition here
    // shifts everything behind it. For the same texts, 702 is 2 bytes longer than 701 (the
    // carry-from slot) and 703 is 4 bytes longer than 702 (the decimal flag).
    Bytes x;
    x.u32(r.flags).u16(r.spare).u16(r.base).str(r.custom).str(r.increment).str(r.max).str(r.reset);
    x.u32(uint32_t(r.repeat));
    if (version < 700 || version >= 702)
        x.u16(0); // no carry-from slot: the null object reference
    x.u32(uint32_t(r.repeatsLeft)).u32(0).u32(0).u32(0).u32(0);
    if (version >= 700)
        x.u32(r.shared);
    // Older layouts get no flag although Record::decimal is 1, which is why
    // ReadsEveryVersionLayout expects FALSE for them and TRUE from 703 on.
    if (version >= 703)
        x.u32(r.decimal);
    if (version >= 700)
        x.str(r.sharedName).str(u"").str(u".cpt").str(r.sharedValue).u32(0xFFFFFFFF).u32(0).u32(0);
    return x.b;
}

QByteArray Store(CCounter& c)
{
    // The archive lives in its own scope and is closed before the length is taken, because it may
    // still hold buffered bytes that have not reached the file.
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        c.Serialize(ar, 704);
        ar.Close();
    }
    const ULONGLONG n = file.GetLength();
    QByteArray bytes(qsizetype(n), '\0');
    // Writing left the position at the end of the file; without the seek, Read would find nothing.
    file.SeekToBegin();
    file.Read(bytes.data(), UINT(n));
    return bytes;
}

// Loads the bytes as a file of a version; answers how many bytes the record took.
ULONGLONG Load(CCounter& c, const QByteArray& bytes, WORD version)
{
    CMemFile file;
    file.Write(bytes.constData(), UINT(bytes.size()));
    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    c.Serialize(ar, version);
    // A loading archive reads ahead into its buffer. Flush moves the file position back to the
    // first byte not consumed; otherwise the position returned would include the read-ahead
    // instead of just the record.
    ar.Flush();
    return file.GetPosition();
}

// Gives each test a temporary folder of its own and points the shared counters there, so that
// files such as serial.cpt do not land in a real folder or carry a value from one test into
// another.
class CounterStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterVariableKinds();
        CShared::SetDefaultFolder(CString(m_dir.path()));
    }
    QTemporaryDir m_dir;
};

TEST_F(CounterStorage, StoresTheNewestRecordByteForByte)
{
    // The setters repeat the Record defaults, so an untouched Record is the expected image. The
    // comparison is made on hex text so that a mismatch prints readable bytes.
    CCounterField field(nullptr, TRUE, u"0A");
    CCounter& c = *field.GetCounter();
    c.SetSpare(0x1234);
    c.SetBase(16);
    c.SetIncrement(u"+1*");
    c.SetLimits(u"0", u"FFFF");
    c.SetResetValue(u"0");
    c.SetMaxValue(u"FFFF");
    c.SetRepeatValue(3);
    c.SetRepeatsLeft(2);
    c.SetDecimalIncrement(TRUE);
    Record r;
    EXPECT_EQ(Store(c).toHex().toStdString(), Build(r, 704).toHex().toStdString());

    // a shared counter writes its own shared record in place of the placeholder
    field.SetName(u"Serial");
    // The counter is named before it is shared because the shared record carries the variable's
    // name in lower case: "Serial" is expected back as "serial".
    c.SetShared(TRUE);
    c.GetSharedCounter()->SetValue(u"0B");
    r.shared = 1;
    r.sharedName = u"serial";
    r.sharedValue = u"0B";
    EXPECT_EQ(Store(c).toHex().toStdString(), Build(r, 704).toHex().toStdString());
}

TEST_F(CounterStorage, ReadsEveryVersionLayout)
{
    struct Case {
        WORD version;
        // Raw bits as they stand in the file, not their meaning: kInUse alone has to load as
        // count-always in 650 but as not count-always in 703.
        uint32_t storedFlags;
        const char16_t* increment;
        const char16_t* max;
        const char16_t* reset;
        uint32_t shared;
        // expected
        BOOL countAlways;
        // In versions below 703 trailing asterisks are dropped, more than one if present: "+2**"
        // loads as "+2".
        const char16_t* wantIncrement;
        const char16_t* wantMax;
        const char16_t* wantReset;
        BOOL wantDecimal;
    } cases[] = {
        // below 702 the count-always bit is stored inverted
        {650, CCounter::kInUse, u"+1*", u"FFFF", u"0", 0, TRUE, u"+1", u"FFFF", u"0", FALSE},
        {650, CCounter::kInUse | CCounter::kCountAlways, u"+1", u"FFFF", u"0", 0, FALSE, u"+1", u"FFFF", u"0", FALSE},
        // 700 and 701 have no carry-from field, and a shared flag and record
        {700, CCounter::kInUse, u"+2**", u"FFFF", u"0", 0, TRUE, u"+2", u"FFFF", u"0", FALSE},
        {701, CCounter::kInUse, u"+1", u"FFFF", u"0", 1, TRUE, u"+1", u"FFFF", u"0", FALSE},
        // 702: the asterisk goes and bounds the wrong way round are exchanged
        {702, CCounter::kInUse | CCounter::kCountAlways, u"+1*", u"0", u"FFFF", 0, TRUE, u"+1", u"FFFF", u"0", FALSE},
        // 703 keeps both and reads the decimal-increment flag
        {703, CCounter::kInUse, u"+1*", u"0", u"FFFF", 0, FALSE, u"+1*", u"0", u"FFFF", TRUE},
        {704, CCounter::kInUse, u"+1*", u"FFFF", u"0", 1, FALSE, u"+1*", u"FFFF", u"0", TRUE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.version);
        Record r;
        r.flags = k.storedFlags;
        r.increment = k.increment;
        r.max = k.max;
        r.reset = k.reset;
        r.shared = k.shared;
        if (k.shared) {
            r.sharedName = u"lot";
            r.sharedValue = u"0C";
        }
        const QByteArray bytes = Build(r, k.version);
        CCounterField field(nullptr, TRUE, u"0");
        field.SetName(u"Lot");
        CCounter& c = *field.GetCounter();
        // The byte count proves that the layout was followed to its end. A field skipped or read
        // in the wrong version would leave bytes over or run past the record, even where the
        // values checked below still matched.
        EXPECT_EQ(Load(c, bytes, k.version), ULONGLONG(bytes.size()));
        EXPECT_EQ(c.IsCountAlways(), k.countAlways);
        EXPECT_TRUE(c.IsInUse());
        EXPECT_EQ(c.GetSpare(), 0x1234);
        EXPECT_EQ(c.GetBase(), 16);
        EXPECT_EQ(c.GetIncrement(), CString(k.wantIncrement));
        EXPECT_EQ(c.GetMaxValue(), CString(k.wantMax));
        EXPECT_EQ(c.GetResetValue(), CString(k.wantReset));
        EXPECT_EQ(c.GetRepeat(), 3);
        EXPECT_EQ(c.GetRepeatsLeft(), 2);
        EXPECT_EQ(c.IsDecimalIncrement(), k.wantDecimal);
        EXPECT_EQ(c.IsShared(), k.shared ? TRUE : FALSE);
        if (k.shared) {
            ASSERT_NE(c.GetSharedCounter(), nullptr);
            EXPECT_EQ(c.GetSharedCounter()->GetValue(), CString(u"0C"));
        } else {
            EXPECT_EQ(c.GetSharedCounter(), nullptr);
        }
        // The maximum is also kept as a number, which has to follow the text after any exchange of
        // bounds: the 702 row stores "0" as its maximum but must end with the number "FFFF".
        EXPECT_EQ(c.GetMaxNumber().GetText(), CString(k.wantMax));
    }
}

TEST_F(CounterStorage, CustomBaseWithoutSetLoadsCountingInZero)
{
    Record r;
    // Base 255 takes its digits from the custom set, which is empty here. Loading must supply the
    // one-digit set "0", and the empty bounds then become that digit instead of staying empty.
    r.base = 255;
    r.max = u"";
    r.reset = u"";
    const QByteArray bytes = Build(r, 704);
    CCounterField field(nullptr, TRUE, u"0");
    CCounter& c = *field.GetCounter();
    Load(c, bytes, 704);
    EXPECT_EQ(c.GetCustomSet(), CString(u"0"));
    EXPECT_EQ(c.GetMaxValue(), CString(u"0"));
    EXPECT_EQ(c.GetResetValue(), CString(u"0"));
}

TEST_F(CounterStorage, DamagedRecordThrows)
{
    Record r;
    QByteArray bytes = Build(r, 704);
    // The record ends in three four-byte numbers. Cutting 5 bytes removes the last one and a byte
    // of the one before, so loading gets through the texts and must fail in the tail instead of
    // accepting a short number.
    bytes.chop(5);
    CCounterField field(nullptr, TRUE, u"0");
    EXPECT_THROW(Load(*field.GetCounter(), bytes, 704), CArchiveException);
}

} // namespace

namespace {

QString ReadText(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromLatin1(f.readAll());
}

TEST_F(CounterStorage, WritesTheEightKeysOfACounterInUse)
{
    const QString ini = m_dir.filePath(u"vars.ini"_qs);
    const CString file(ini);
    CCounterField field(nullptr, TRUE, u"7");
    CCounter& c = *field.GetCounter();
    c.SetBase(36);
    c.SetCustomSet(u"XY");
    c.SetIncrement(u"+2");
    c.SetMaxValue(u"ZZ");
    c.SetResetValue(u"10");
    c.SetRepeatValue(4);
    c.SetCountAlways(TRUE);
    ASSERT_TRUE(c.WriteProfile(u"Variable1", file));
    // Carriage returns are removed so that the check holds for either line ending. The custom set
    // is written although base 36 does not use it, and the carry-from key is written empty when
    // there is no link.
    EXPECT_EQ(ReadText(ini).remove(u'\r'),
              u"[Variable1]\nCounterBase=36\nCustom=XY\nIncrement=+2\nMaxValue=ZZ\nResetValue=10\nRepeat=4\n"
              u"CarryFromCounter=\nCountAlways=1\n"_qs);

    // A counter not in use writes no section at all, yet the call still reports success.
    c.SetInUse(FALSE);
    EXPECT_TRUE(c.WriteProfile(u"Variable2", file));
    EXPECT_FALSE(ReadText(ini).contains(u"Variable2"_qs));
}

TEST_F(CounterStorage, ReadsTheKeysWithTheirDefaults)
{
    const QString ini = m_dir.filePath(u"read.ini"_qs);
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A missing, empty or zero increment means the counter is not in use, and the section's other
    // keys are then ignored: base 16 in the first three sections still yields 10. In "Plain" the
    // increment 5 gains its plus sign, the unsupported base 7 falls back to 10 and repeat 0 is
    // raised to 1.
    f.write("[Absent]\nCounterBase=16\n"
            "[Empty]\nIncrement=\nCounterBase=16\n"
            "[Zero]\nIncrement=+0\nCounterBase=16\n"
            "[Plain]\nIncrement=5\nCounterBase=7\nRepeat=0\nCountAlways=1\n"
            "[Hex]\nIncrement=-1\nCounterBase=16\nMaxValue=FF\nResetValue=\nRepeat=3\n"
            "[Custom]\nIncrement=+1\nCounterBase=255\n");
    // Closing writes out the buffered text before ReadProfile opens the file by its name.
    f.close();
    const CString file(ini);
    struct Case {
        const char16_t* section;
        BOOL inUse;
        const char16_t* increment;
        WORD base;
        const char16_t* max;
        const char16_t* reset;
        LONG repeat;
        BOOL countAlways;
    } cases[] = {
        {u"Absent", FALSE, u"+1", 10, u"9999", u"0", 1, FALSE},
        {u"Empty", FALSE, u"+1", 10, u"9999", u"0", 1, FALSE},
        {u"Zero", FALSE, u"+1", 10, u"9999", u"0", 1, FALSE},
        {u"Plain", TRUE, u"+5", 10, u"9999", u"0", 1, TRUE},
        {u"Hex", TRUE, u"-1", 16, u"FF", u"0", 3, FALSE},
        {u"Custom", TRUE, u"+1", 255, u"0", u"0", 1, FALSE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(CString(k.section).ToUtf8());
        CCounterField field(nullptr, TRUE, u"0");
        CCounter& c = *field.GetCounter();
        // No manager is needed because none of these sections names a carry-from counter. The call
        // succeeds even for the sections that leave the counter unused.
        EXPECT_TRUE(c.ReadProfile(k.section, file, nullptr));
        EXPECT_EQ(c.IsInUse(), k.inUse);
        EXPECT_EQ(c.GetIncrement(), CString(k.increment));
        EXPECT_EQ(c.GetBase(), k.base);
        EXPECT_EQ(c.GetMaxValue(), CString(k.max));
        EXPECT_EQ(c.GetResetValue(), CString(k.reset));
        EXPECT_EQ(c.GetRepeat(), k.repeat);
        EXPECT_EQ(c.IsCountAlways(), k.countAlways);
    }
}

// The record fields as Python's struct module reads them from the bytes.
QJsonObject RecordFields(const QString& path)
{
    // The offsets are written out here instead of taken from the C++ constants, so a shifted field
    // cannot go unnoticed. Fields touch one another: increment at 7188 plus 256 gives the letter
    // at 7444. Texts travel as hex because ANSI bytes need not be valid in JSON. A field with no
    // terminating zero makes index raise, and nothing is printed.
    static const char* script =
        "import struct, sys, json\n"
        "rec = open(sys.argv[1], 'rb').read()\n"
        "def text(off, size):\n"
        "    (raw,) = struct.unpack_from('<%ds' % size, rec, off)\n"
        "    end = raw.index(b'\\0')\n"
        "    return raw[:end].hex(), end\n"
        "out = {'size': len(rec), 'letter': struct.unpack_from('<B', rec, 7444)[0],\n"
        "       'pad': struct.unpack_from('<B', rec, 7701)[0], 'unused': list(rec[10006:10008]),\n"
        "       'customZero': not any(rec[7445:7701])}\n"
        "for name, off, size in [('increment', 7188, 256), ('custom', 7445, 256), ('repeat', 7702, 256),\n"
        "                        ('reset', 7958, 1024), ('max', 8982, 1024), ('prefix', 2060, 1024),\n"
        "                        ('suffix', 3084, 1024)]:\n"
        "    out[name], out[name + 'Len'] = text(off, size)\n"
        "print(json.dumps(out))\n";
    QProcess py;
    py.start(u"/usr/bin/python3"_qs, {u"-c"_qs, QString::fromUtf8(script), path});
    py.waitForFinished(30000);
    // If Python is absent or the script fails, the object is empty and its numbers read as 0, so
    // the callers' size and length checks fail.
    return QJsonDocument::fromJson(py.readAllStandardOutput()).object();
}

QString Hex(const QByteArray& b) { return QString::fromLatin1(b.toHex()); }

TEST_F(CounterStorage, DriverRecordFieldsAtTheirOffsets)
{
    struct Case {
        // A base without a letter of its own, such as 7, is expected to leave a zero byte.
        WORD base;
        const char16_t* custom;
        char letter;
    } cases[] = {{36, u"", 'N'}, {255, u"XYZ", 'C'}, {2, u"", 'B'}, {8, u"", 'O'}, {10, u"", 'D'},
                 {16, u"", 'H'}, {26, u"", 'A'}, {7, u"", 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.base);
        CCounterField field(nullptr, TRUE, u"5");
        CCounter& c = *field.GetCounter();
        c.SetBase(k.base);
        c.SetCustomSet(k.custom);
        c.SetIncrement(u"+3");
        c.SetRepeatValue(12);
        c.SetResetValue(u"1");
        c.SetMaxValue(u"ZZ");
        field.GetOutputFormat()->SetPrefix(u"LOT-");
        field.GetOutputFormat()->SetSuffix(u"/\u00e9");
        field.GetOutputFormat()->SetPadding(u'*', 6);
        // The buffer starts zeroed, so bytes that FillPrinterRecord does not touch read as 0; the
        // checks of the unused bytes and of the empty custom field rest on this.
        std::vector<BYTE> record(CCounter::kRecordSize, 0);
        field.FillPrinterRecord(record.data());
        const QString path = m_dir.filePath(u"record.bin"_qs);
        QFile f(path);
        // The cases share one path, so the previous record is truncated away, and the file is
        // closed before the Python process reads it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(record.data()), qsizetype(record.size()));
        f.close();
        const QJsonObject r = RecordFields(path);
        ASSERT_EQ(r[u"size"].toInt(), CCounter::kRecordSize);
        EXPECT_EQ(r[u"letter"].toInt(), int(k.letter));
        EXPECT_EQ(r[u"pad"].toInt(), int('*'));
        EXPECT_EQ(r[u"increment"].toString(), Hex("+3"));
        EXPECT_EQ(r[u"repeat"].toString(), Hex("12"));
        EXPECT_EQ(r[u"reset"].toString(), Hex("1"));
        EXPECT_EQ(r[u"max"].toString(), Hex("ZZ"));
        EXPECT_EQ(r[u"prefix"].toString(), Hex("LOT-"));
        EXPECT_EQ(r[u"suffix"].toString(), Hex("/\xe9")); // ANSI (Windows-1252)
        // The custom set goes into the record for base 255; for the other bases its 256 bytes must
        // stay zero.
        if (k.base == 255) {
            EXPECT_EQ(r[u"custom"].toString(), Hex("XYZ"));
        } else
            EXPECT_TRUE(r[u"customZero"].toBool());
        EXPECT_EQ(r[u"unused"].toArray(), QJsonArray({0, 0}));
    }
}

TEST_F(CounterStorage, DriverRecordCutsLongTextsToTheirFields)
{
    CCounterField field(nullptr, TRUE, u"5");
    // The texts are longer than their fields, and the last byte is kept for the terminating zero:
    // 2000 and 1500 characters are cut to 1023 in fields of 1024 bytes, and the 401 of the
    // increment to 255 in a field of 256.
    field.GetOutputFormat()->SetPrefix(CString(QString(2000, u'P')));
    field.GetCounter()->SetMaxValue(CString(QString(1500, u'9')));
    field.GetCounter()->SetIncrement(CString(u"+"_qs + QString(400, u'1')));
    std::vector<BYTE> record(CCounter::kRecordSize, 0);
    field.FillPrinterRecord(record.data());
    const QString path = m_dir.filePath(u"long.bin"_qs);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(record.data()), qsizetype(record.size()));
    f.close();
    const QJsonObject r = RecordFields(path);
    EXPECT_EQ(r[u"prefixLen"].toInt(), 1023);
    EXPECT_EQ(r[u"maxLen"].toInt(), 1023);
    EXPECT_EQ(r[u"incrementLen"].toInt(), 255);
}

} // namespace

#include "platform/foundation/CodePage.h"

namespace {

// In a double-byte ANSI code page a cut field never ends in half a character.
TEST_F(CounterStorage, DriverRecordCutsOnCharacterBoundaries)
{
    // The code page is a global setting, so the old one is put back as soon as the record is
    // filled, before a failing check could matter to later tests.
    const UINT saved = marlo::GetAnsiCodePage();
    marlo::SetAnsiCodePage(932);
    CCounterField field(nullptr, TRUE, u"5");
    field.GetOutputFormat()->SetPrefix(CString(QString(600, QChar(0x65E5)))); // two bytes each
    field.GetCounter()->SetIncrement(CString(u"+"_qs + QString(200, QChar(0x65E5))));
    std::vector<BYTE> record(CCounter::kRecordSize, 0);
    field.FillPrinterRecord(record.data());
    marlo::SetAnsiCodePage(saved);
    const auto length = [&](int offset) { return int(std::strlen(reinterpret_cast<const char*>(&record[offset]))); };
    // Of the 1023 bytes available, 511 two-byte characters use 1022, and the odd byte stays
    // unused. In the increment the one-byte plus sign leaves 254 bytes, which 127 characters fill
    // exactly, giving 255.
    EXPECT_EQ(length(2060), 1022);
    EXPECT_EQ(length(CCounter::kRecordIncrement), 1 + 2 * 127);
}

} // namespace
