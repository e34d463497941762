/*
 * Checks the document's summary properties from three sides: through the class's own calls,
 * through the byte streams it writes and reads, and through its automation interface. Most tests
 * fill an IDocumentProperties, run the save steps in their fixed order and look at the properties
 * by number in the summary and document summary sections. The byte format is checked against other
 * programs: python3-olefile reads what is written here, and gsf packs hand-built streams for the
 * class to read. Those two tests are skipped where the tool is not installed. The error handler is
 * shared by the whole class, so the test that sets it must also clear it.
 */
#include "document/IDocumentProperties.h"
#include "engine/document/PropertyBytes.h"

#include "platform/foundation/CodePage.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <gtest/gtest.h>
#include <thread>

using namespace marlo;

namespace {

// Gives the largest 64-bit number if the property is absent or not 8 bytes long, so that this
// cannot be taken for a real time of 0.
ULONGLONG FileTimeOf(CPropertySection* s, DWORD id)
{
    DWORD cb = 0;
    const void* p = s->Get(id, &cb);
    return p && cb == 8 ? qFromLittleEndian<quint64>(p) : ~0ull;
}

// The save steps of the document, in their order.
void SaveSteps(IDocumentProperties& props)
{
    // The time just spent has to be added before StartEditTime begins a new interval; the other
    // way round, the interval would be almost nothing. The last author is simply the present
    // author at the time of saving.
    props.SetLastSaved();
    props.IncrementRevision();
    props.SetLastAuthor(props.GetAuthor());
    props.AccumulateEditTime();
    props.StartEditTime();
}

// Keeps the order in which the section holds its properties, since the tests compare that order as
// well as the set of numbers.
std::vector<DWORD> Ids(CPropertySection* s)
{
    std::vector<DWORD> ids;
    for (const auto& p : s->GetProperties())
        ids.push_back(p->GetID());
    return ids;
}

// olefile's datetime text of a FILETIME.
QString PythonTime(ULONGLONG ft)
{
    // A FILETIME counts steps of 100 ns from the start of 1601, so dividing by 10000 gives
    // milliseconds. That is exact enough here because the text stops at whole seconds.
    const QDateTime t = QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(qint64(ft / 10000));
    QString s = t.toString("yyyy-MM-dd HH:mm:ss"); // str() of a Python datetime;
    // The fraction comes from the original number, as milliseconds would lose digits. For
    // 10500000, ft / 10 is 1050000 and the remainder is 50000, written as ".050000". Python leaves
    // the fraction out when it is zero, and so does this.
    const ULONGLONG micro = (ft / 10) % 1000000;
    if (micro)
        s += QString(".%1").arg(micro, 6, 10, QChar('0'));
    return s;
}

} // namespace

TEST(IDocumentProperties, NewDocumentSavedOnce)
{
    IDocumentProperties props(nullptr);
    // Taken before the edit time starts, so that saved - started is a sure upper limit for the
    // time counted, however slow the machine is.
    const ULONGLONG started = IDocumentProperties::Now();
    props.StartEditTime();
    props.SetLastOpened();
    const ULONGLONG opened = IDocumentProperties::Now();
    props.SetAuthor(CString("Ann"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Taken after the 30 ms sleep and before the first save. The interval counted by the second
    // save begins later than this, so the upper limit further down would fail if the first 30 ms
    // were counted again.
    const ULONGLONG beforeFirst = IDocumentProperties::Now();
    SaveSteps(props);
    const ULONGLONG saved = IDocumentProperties::Now();
    CPropertySection* sum = props.GetSummarySection();
    CPropertySection* doc = props.GetDocSummarySection();
    // In the summary section 9 is the revision, 8 the last author, 10 the edit time and 13 the
    // time of the last save.
    EXPECT_EQ(sum->GetProperty(9)->GetText(), CString("1"));
    EXPECT_EQ(sum->GetProperty(8)->GetText(), CString("Ann"));
    const ULONGLONG edit = FileTimeOf(sum, 10);
    EXPECT_GE(edit, 300000u);        // at least the 30 ms slept
    EXPECT_LE(edit, saved - started); // and no more than the test took
    EXPECT_GE(FileTimeOf(sum, 13), opened);

    // a second save adds only the time since the first (not the 30 ms before it)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SaveSteps(props);
    const ULONGLONG edit2 = FileTimeOf(sum, 10);
    // 20 ms are 200000 steps of 100 ns. The property holds a running total, so the first value has
    // to be subtracted.
    EXPECT_GE(edit2 - edit, 200000u);
    EXPECT_LE(edit2 - edit, IDocumentProperties::Now() - beforeFirst);
    EXPECT_EQ(sum->GetProperty(9)->GetText(), CString("2"));

    // a revision that is not a number starts again at 1
    sum->Set(9, u"draft", propvt::Lpwstr);
    props.IncrementRevision();
    EXPECT_EQ(sum->GetProperty(9)->GetText(), CString("1"));
    // Leading blanks are skipped and reading stops at the first character that is no digit: 41 is
    // found and raised to 42, and the word after it is dropped.
    sum->Set(9, u"  41 copies", propvt::Lpwstr);
    props.IncrementRevision();
    EXPECT_EQ(sum->GetProperty(9)->GetText(), CString("42"));

    // Calls the seven count setters in turn through member pointers and gives each its own value,
    // 10 to 16, so that two setters writing to the same property would be noticed.
    for (long n = 0; n < 7; ++n)
        (props.*std::array{&IDocumentProperties::SetObjectCount, &IDocumentProperties::SetVariableCount,
                           &IDocumentProperties::SetOleItemCount, &IDocumentProperties::SetImageCount,
                           &IDocumentProperties::SetFigureCount, &IDocumentProperties::SetTextCount,
                           &IDocumentProperties::SetBarcodeCount}[size_t(n)])(n + 10);

    // The sets are written to memory and read into fresh ones; the checks that follow on rs and rd
    // see only what the bytes carried.
    QByteArray s, d;
    ASSERT_TRUE(props.GetSummarySet()->WriteToBuffer(s));
    ASSERT_TRUE(props.GetDocSummarySet()->WriteToBuffer(d));
    CPropertySet rs, rd;
    ASSERT_TRUE(rs.ReadFromBuffer(s));
    ASSERT_TRUE(rd.ReadFromBuffer(d));
    EXPECT_EQ(rs.GetClassID(), IDocumentProperties::FMTID_SummaryInformation);
    CPropertySection* rsum = rs.GetSection(IDocumentProperties::FMTID_SummaryInformation);
    CPropertySection* rdoc = rd.GetSection(IDocumentProperties::FMTID_DocSummaryInformation);
    ASSERT_TRUE(rsum && rdoc);
    // properties in the order of creation, the dictionary (0) appended last
    const std::vector<DWORD> sumIds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 12, 17, 0x1003, 14, 15, 16, 18,
                                       0x80000002, 0x1100, 0x1101, 0x1102, 0x1103, 0x1104, 0x1105, 0x1106};
    // The number 0 is not in the list: when read, the dictionary becomes the section's names and
    // is not kept as a property.
    EXPECT_EQ(Ids(rsum), sumIds);
    EXPECT_EQ(Ids(rdoc), (std::vector<DWORD>{1, 0x2002, 0x2001, 0x2003}));
    EXPECT_EQ(rsum->GetPropertyNames().size(), 8u); // with the section name: nine entries
    EXPECT_EQ(rdoc->GetPropertyNames().size(), 0u); // the section name alone
    // 0x1106 belongs to the last setter in the array, which got 6 + 10 = 16.
    EXPECT_EQ(*static_cast<int*>(rsum->Get(0x1106)), 16);
    EXPECT_EQ(rsum->GetCodePage(), GetAnsiCodePage());
    // Writing adds the dictionary to the set that is being written, so the original section now
    // ends with property 0 although the one read back has none.
    EXPECT_EQ(Ids(sum).back(), 0u);
    (void)doc;
}

TEST(IDocumentProperties, BuiltInsAndItems)
{
    IDocumentProperties props(nullptr);
    props.SetTitle(CString("T"));
    props.SetCompany(CString("Co"));
    struct Case {
        int index;
        DWORD id;
    } cases[] = {{1, 0x2002}, {2, 0x2001}, {3, 0x2003}, {4, 2}, {5, 3}, {6, 4}, {7, 5}, {8, 6}};
    // FindItem counts from 1 while kBuiltIns counts from 0, hence the index - 1 for the name. The
    // order is that of the table and not of the property numbers: item 1 is 0x2002 in the document
    // summary, item 4 is property 2 in the summary.
    for (const Case& c : cases) {
        ASSERT_NE(props.FindItem(c.index), nullptr) << c.index;
        EXPECT_EQ(props.FindItem(c.index)->GetID(), c.id);
        EXPECT_EQ(IDocumentProperties::BuiltInName(c.id), CString(IDocumentProperties::kBuiltIns[c.index - 1].name));
    }
    // The valid numbers are 1 to 8; one step outside on either side gives null.
    EXPECT_EQ(props.FindItem(0), nullptr);
    EXPECT_EQ(props.FindItem(9), nullptr);
    // Names are compared without regard to case, and the search covers both sections: the title
    // lies in one and the company in the other.
    EXPECT_EQ(props.FindItem(CString("title"))->GetText(), CString("T"));
    EXPECT_EQ(props.FindItem(CString("Company"))->GetText(), CString("Co"));
    EXPECT_EQ(props.FindItem(CString("Nothing")), nullptr);
    // BuiltInName takes a property number and not an item index. Property 9, the revision, exists
    // but is not one of the built-in items.
    EXPECT_TRUE(IDocumentProperties::BuiltInName(9).IsEmpty());
    EXPECT_FALSE(props.HasThumbnail());
}

TEST(IDocumentProperties, ConvertOldTexts)
{
    IDocumentProperties props(nullptr);
    // An old file's title: the bytes "Caf\xe9" packed two to a character.
    const char16_t packed[] = {char16_t('C' | 'a' << 8), char16_t('f' | 0xE9 << 8), 0};
    // The first byte sits in the low half of each character: 'C' and 'a' make 0x6143, 'f' and 0xE9
    // make 0xE966. Two characters therefore have to turn into four.
    props.GetSummarySection()->Set(2, packed, propvt::Lpwstr);
    props.ConvertOldTexts();
    EXPECT_EQ(props.GetTitle().qstr(), QString::fromUtf16(u"Caf\u00e9"));
}

// The streams we write into our compound file, read by another implementation:
// python3-olefile.
TEST(IDocumentProperties, ReadByOlefile)
{
    if (!QFile::exists("/usr/bin/python3"))
        GTEST_SKIP() << "python3 missing";
    QTemporaryDir dir;
    IDocumentProperties props(nullptr);
    props.StartEditTime();
    props.SetLastOpened();
    props.SetTitle(CString(QString::fromUtf16(u"\u00c9tiquette 1")));
    props.SetAuthor(CString("Ann Smith"));
    props.SetSubject(CString("Stock"));
    props.SetManager(CString("Boss"));
    SaveSteps(props);
    // Both times are set after the save steps, which would otherwise add their own interval to the
    // edit time. Fixed values make the expected text exact.
    const ULONGLONG created = 0x01D9F0A0B0C0D0E0ull;
    // 12345 seconds in steps of 100 ns; olefile reports this duration in seconds, so the script
    // must print 12345.
    const ULONGLONG editTime = 12345ull * 10000000ull;
    props.GetSummarySection()->Set(12, &created, propvt::Filetime);
    props.GetSummarySection()->Set(10, &editTime, propvt::Filetime);
    // The time of the last save comes from the clock, so it is read back here to have something to
    // compare with.
    const ULONGLONG saved = FileTimeOf(props.GetSummarySection(), 13);

    const QString ole = dir.filePath("props.lab");
    {
        IStorage* stg = nullptr;
        // The storage is transacted: without the Commit below, nothing written to it would reach
        // the file that Python opens.
        ASSERT_EQ(StgCreateDocfile(CString(ole), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stg), S_OK);
        EXPECT_TRUE(props.WriteToStorage(stg));
        EXPECT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
        stg->Release();
    }

    // Prints one name=value line for each property. The manager is fetched by its number because
    // it lies at 0x2002, outside the standard range that get_metadata names.
    const char* script = R"(
import sys, olefile
o = olefile.OleFileIO(sys.argv[1])
m = o.get_metadata()
def t(v): return v.decode('latin-1') if isinstance(v, bytes) else str(v).rstrip('\x00')
for k in ('title', 'author', 'subject', 'revision_number', 'last_saved_by', 'total_edit_time',
          'create_time', 'last_saved_time', 'codepage', 'codepage_doc'):
    print(k + '=' + t(getattr(m, k)))
d = o.getproperties('\x05DocumentSummaryInformation')
print('manager=' + t(d.get(0x2002)))
)";
    QProcess py;
    py.start("/usr/bin/python3", {"-c", script, ole});
    ASSERT_TRUE(py.waitForFinished(20000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    std::map<QString, QString> got;
    // Splits at the first equals sign only, so a value that contains one stays whole.
    for (const QString& line : QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        got[line.section('=', 0, 0)] = line.section('=', 1);
    EXPECT_EQ(got["title"], QString::fromUtf16(u"\u00c9tiquette 1"));
    EXPECT_EQ(got["author"], "Ann Smith");
    EXPECT_EQ(got["subject"], "Stock");
    EXPECT_EQ(got["revision_number"], "1");
    EXPECT_EQ(got["last_saved_by"], "Ann Smith");
    EXPECT_EQ(got["total_edit_time"], "12345");
    EXPECT_EQ(got["create_time"], PythonTime(created));
    EXPECT_EQ(got["last_saved_time"], PythonTime(saved));
    EXPECT_EQ(got["codepage"], QString::number(GetAnsiCodePage()));
    EXPECT_EQ(got["codepage_doc"], QString::number(GetAnsiCodePage()));
    EXPECT_EQ(got["manager"], "Boss");

    // and our reader takes back what our writer wrote
    IStorage* stg = nullptr;
    // The same file is opened again through this library, so a mistake shared by writer and reader
    // would show in the Python half and not here.
    ASSERT_EQ(StgOpenStorage(CString(ole), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &stg), S_OK);
    IDocumentProperties back(nullptr);
    EXPECT_TRUE(back.ReadFromStorage(stg));
    stg->Release();
    EXPECT_EQ(back.GetAuthor(), CString("Ann Smith"));
    EXPECT_EQ(back.GetManager(), CString("Boss"));
    EXPECT_EQ(FileTimeOf(back.GetSummarySection(), 12), created);
}

namespace {

using propbytes::Bytes;

// One section from (identifier, value bytes) pairs laid out as the published format has it.
QByteArray Section(const std::vector<std::pair<DWORD, QByteArray>>& props)
{
    const qsizetype head = 8 + 8 * qsizetype(props.size());
    Bytes table, values;
    for (const auto& [id, v] : props) {
        // The offset has to be noted before the value is appended, while the size of values still
        // marks where it will begin.
        table.u32(id).u32(DWORD(head + values.b.size()));
        // Padding after each value keeps the next one, and in the end the section's size, on a
        // 4-byte boundary.
        values.raw(v).pad();
    }
    return Bytes().u32(DWORD(head + values.b.size())).u32(DWORD(props.size())).raw(table.b).raw(values.b).b;
}

// Needs at least one section, because the first one's identifier also serves as the class
// identifier in the header.
QByteArray StreamInIDocumentProperties(const std::vector<std::pair<GUID, QByteArray>>& sections)
{
    Bytes s;
    s.u16(0xFFFE).u16(0).u32(0x0002000A).raw(GuidToBytes(sections[0].first)).u32(DWORD(sections.size()));
    // The header takes 28 bytes and each list entry 20: an identifier of 16 and an offset of 4.
    // With one section the data starts at 48, with two at 68. These offsets count from the start
    // of the stream, unlike those inside a section.
    DWORD offset = DWORD(28 + 20 * sections.size());
    for (const auto& [id, sec] : sections) {
        s.raw(GuidToBytes(id)).u32(offset);
        offset += DWORD(sec.size());
    }
    for (const auto& sec : sections)
        s.raw(sec.second);
    return s.b;
}

// Type 30 is an 8-bit string. The length includes the terminating zero, so "7" is stored with
// length 2. Section adds the padding, which is not part of that length.
QByteArray Lpstr(const QByteArray& text) { return Bytes().u32(30).u32(DWORD(text.size() + 1)).raw(text).raw(QByteArray(1, '\0')).b; }

} // namespace

// Summary streams as an office suite lays them out (8-bit strings with their
// terminating zero, a second user-defined section with its own dictionary, a
// vector of variants), in a compound file that gsf puts together: read by ours.
TEST(IDocumentProperties, ReadsForeignSummaryStreams)
{
    if (!QFile::exists("/usr/bin/gsf"))
        GTEST_SKIP() << "gsf missing";
    QTemporaryDir dir;
    const GUID userDefined{0xD5CDD505, 0x2E9C, 0x101B, {0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}};
    // A 16-bit value of type 2 fills only half of its 4 bytes; the second u16(0) is the filler.
    const QByteArray cp1252 = Bytes().u32(2).u16(1252).u16(0).b;
    const QByteArray summary = StreamInIDocumentProperties({{IDocumentProperties::FMTID_SummaryInformation,
                                        Section({{1, cp1252},
                                                 {2, Lpstr("Caf\xe9 labels")},
                                                 {4, Lpstr("J. Doe")},
                                                 {9, Lpstr("7")},
                                                 {0x13, Bytes().u32(3).u32(0).b},
                                                 {18, Lpstr("Office")}})}});
    // 0x100C is a vector of variants, here with two elements: the string "Title" with length 6,
    // padded to 8 bytes, and a 32-bit integer 1. The elements carry their own types, so their
    // sizes differ.
    const QByteArray headingPairs = Bytes().u32(0x100C).u32(2).u32(30).u32(6).raw("Title").raw(QByteArray(1, '\0')).pad().u32(3).u32(1).b;
    // A dictionary has no type number: it starts with the count, followed by number, length and
    // name for each entry. The names are not padded one by one, since 8-bit names follow each
    // other directly; only the end is filled up.
    const QByteArray dictionary = Bytes().u32(2).u32(2).u32(7).raw("Client").raw(QByteArray(1, '\0'))
                                      .u32(3).u32(7).raw("Ticket").raw(QByteArray(1, '\0')).pad().b;
    const QByteArray ticket = Bytes().u32(19).u32(70000).b; // VT_UI4
    const QByteArray docSummary = StreamInIDocumentProperties({{IDocumentProperties::FMTID_DocSummaryInformation,
                                           Section({{1, cp1252}, {2, Lpstr("Shipping")}, {0x0C, headingPairs},
                                                    {0x2001, Lpstr("ACME")}})},
                                          {userDefined, Section({{0, dictionary}, {1, cp1252}, {2, Lpstr("Big One")}, {3, ticket}})}});
    const QString folder = dir.filePath("streams");
    QDir().mkpath(folder);
    // The second name is split into two literals because D is a hexadecimal digit: in one piece,
    // the escape would take it in as part of the character's number. The S of the first name is no
    // such digit.
    const std::pair<QString, QByteArray> streams[] = {{"\x05SummaryInformation", summary},
                                                       {"\x05" "DocumentSummaryInformation", docSummary}};
    QStringList files;
    for (const auto& [name, bytes] : streams) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        files << f.fileName();
    }
    const QString ole = dir.filePath("foreign.ole");
    QProcess gsf;
    gsf.start("/usr/bin/gsf", QStringList{"createole", ole} + files);
    ASSERT_TRUE(gsf.waitForFinished(20000));
    ASSERT_EQ(gsf.exitCode(), 0) << gsf.readAllStandardError().toStdString();

    IStorage* stg = nullptr;
    ASSERT_EQ(StgOpenStorage(CString(ole), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &stg), S_OK);
    IDocumentProperties props(nullptr);
    EXPECT_TRUE(props.ReadFromStorage(stg));
    // The storage can go before the checks, as the properties have been read into memory by then.
    stg->Release();
    // The title was stored as the single byte 0xE9, which has to be read with code page 1252 as
    // the stream declares.
    EXPECT_EQ(props.GetTitle().qstr(), QString::fromUtf16(u"Caf\u00e9 labels"));
    EXPECT_EQ(props.GetAuthor(), CString("J. Doe"));
    EXPECT_EQ(props.GetCompany(), CString("ACME"));
    EXPECT_TRUE(props.GetManager().IsEmpty());
    EXPECT_EQ(props.GetDocSummarySet()->GetSections().size(), 2u);
    CPropertySection* user = props.GetDocSummarySet()->GetSection(userDefined);
    ASSERT_NE(user, nullptr);
    DWORD id = 0;
    // The stream names the property "Client", so the lookup ignores case here too. It has to
    // deliver number 2, whose text is checked next.
    EXPECT_TRUE(user->LookupPropertyName(CString("client"), id));
    EXPECT_EQ(user->GetProperty(id)->GetText(), CString("Big One"));
    // The revision was read from an 8-bit string, and counting has to go on from there: "7"
    // becomes "8".
    props.IncrementRevision();
    EXPECT_EQ(props.GetSummarySection()->GetProperty(9)->GetText(), CString("8"));
    // what we cannot interpret (the vector of variants, the VT_UI4) goes back as it was read
    QByteArray again;
    EXPECT_TRUE(props.GetDocSummarySet()->WriteToBuffer(again));
    CPropertySet reread;
    EXPECT_TRUE(reread.ReadFromBuffer(again));
    EXPECT_EQ(reread.GetSection(IDocumentProperties::FMTID_DocSummaryInformation)->GetProperty(0x2001)->GetText(), CString("ACME"));
    EXPECT_EQ(reread.GetSection(userDefined)->GetProperty(2)->GetText(), CString("Big One"));

    // Written into a compound file of ours and read by python3-olefile: every section on a
    // 4-byte boundary, HeadingPairs and the VT_UI4 with the bytes they came with.
    const QString saved = dir.filePath("saved.ole");
    ASSERT_EQ(StgCreateDocfile(CString(saved), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED, 0, &stg), S_OK);
    EXPECT_TRUE(props.WriteToStorage(stg));
    EXPECT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
    stg->Release();
    // Walks the raw stream without olefile's own reading of properties. The number of sections is
    // at 24, the entries start at 28, and an entry's offset lies 16 bytes in, after the
    // identifier. A value is taken to end at the next higher offset or at the section's size, so
    // the printed bytes include its padding.
    const char* script = R"(
import sys, struct, olefile
data = olefile.OleFileIO(sys.argv[1]).openstream('\x05DocumentSummaryInformation').read()
for n in range(struct.unpack_from('<I', data, 24)[0]):
    at = struct.unpack_from('<I', data, 28 + 20 * n + 16)[0]
    print('section%d.aligned=%d' % (n, at % 4 == 0))
    size, count = struct.unpack_from('<II', data, at)
    table = [struct.unpack_from('<II', data, at + 8 + 8 * i) for i in range(count)]
    starts = sorted(o for _, o in table) + [size]
    for pid, o in table:
        stop = min(s for s in starts if s > o)
        print('section%d.%d=%s' % (n, pid, data[at + o:at + stop].hex()))
)";
    QProcess py;
    py.start("/usr/bin/python3", {"-c", script, saved});
    ASSERT_TRUE(py.waitForFinished(20000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    std::map<QString, QString> got;
    for (const QString& line : QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        got[line.section('=', 0, 0)] = line.section('=', 1);
    EXPECT_EQ(got["section0.aligned"], "1");
    EXPECT_EQ(got["section1.aligned"], "1");
    // The script prints property numbers in decimal, so 0x0C appears as 12. The expected bytes
    // already fill whole groups of 4, so no extra padding gets in the way.
    EXPECT_EQ(got["section0.12"], QString::fromLatin1(headingPairs.toHex()));
    EXPECT_EQ(got["section1.3"], QString::fromLatin1(ticket.toHex()));
}

#include "DispHelpers.h"
#include "document/COLEPropertiesEnum.h"

namespace {
// Global because the handler set below captures nothing and has nowhere else to leave the code.
WORD g_lastError = 0;
}

TEST(IDocumentProperties, AutomationItemsCountAndEnumerator)
{
    using namespace doctest;
    IDocumentProperties::SetErrorHandler([](WORD code) { g_lastError = code; });
    CCmdTarget owner;
    owner.EnableAutomation();
    IDocumentProperties props(&owner);
    props.SetTitle(CString("My title"));
    VARIANT v;
    // Member 1 is the number of items, delivered as a 16-bit integer.
    ASSERT_EQ(Get(&props, 1, &v), S_OK);
    EXPECT_EQ(v.vt, VT_I2);
    EXPECT_EQ(v.iVal, 8);

    // Item 4 in the built-in order is the title. Items come back as dispatch pointers, and
    // FromIDispatch leads from there to the C++ object.
    ASSERT_EQ(Call(&props, 4, I4(4), &v), S_OK);
    ASSERT_EQ(v.vt, VT_DISPATCH);
    CProperty* title = static_cast<CProperty*>(CCmdTarget::FromIDispatch(v.pdispVal));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->GetText(), CString("My title"));
    VARIANT parent;
    // An item's parent is the object given to the constructor of IDocumentProperties and not the
    // collection itself.
    ASSERT_EQ(Get(title, 1, &parent), S_OK);
    EXPECT_EQ(CCmdTarget::FromIDispatch(parent.pdispVal), &owner);
    VariantClear(&parent);
    VariantClear(&v);

    // A bad index is not a failed call: it returns S_OK with a null object and reports 1414 to the
    // handler. The code is cleared each time, so the second round cannot pass on the first one's
    // error.
    for (long bad : {0L, 9L}) {
        g_lastError = 0;
        ASSERT_EQ(Call(&props, 4, I4(bad), &v), S_OK);
        EXPECT_EQ(v.pdispVal, nullptr);
        EXPECT_EQ(g_lastError, 1414);
    }
    ASSERT_EQ(Call(&props, 4, Str(u"Keywords"), &v), S_OK);
    EXPECT_EQ(static_cast<CProperty*>(CCmdTarget::FromIDispatch(v.pdispVal))->GetID(), 5u);
    VariantClear(&v);

    // -4 is the standard number under which automation clients ask a collection for its
    // enumerator.
    ASSERT_EQ(Get(&props, -4, &v), S_OK);
    ASSERT_EQ(v.vt, VT_UNKNOWN);
    IEnumVARIANT* e = nullptr;
    // QueryInterface adds a reference for e, so the variant can be cleared without losing the
    // enumerator.
    ASSERT_EQ(v.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e)), S_OK);
    VariantClear(&v);
    VARIANT items[10];
    ULONG fetched = 0;
    // Ten are asked for and eight exist: S_FALSE says that fewer were delivered, and fetched gives
    // the true number.
    EXPECT_EQ(e->Next(10, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 8u);
    EXPECT_EQ(static_cast<CProperty*>(CCmdTarget::FromIDispatch(items[0].pdispVal))->GetID(), 0x2002u);
    EXPECT_EQ(static_cast<CProperty*>(CCmdTarget::FromIDispatch(items[7].pdispVal))->GetID(), 6u);
    for (VARIANT& it : items)
        VariantClear(&it);
    EXPECT_EQ(e->Next(1, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    // The count may be left out only when a single item is asked for, since the caller could not
    // otherwise know how many it got; the clone below uses that exception.
    EXPECT_EQ(e->Next(2, items, nullptr), E_INVALIDARG);
    EXPECT_EQ(e->Reset(), S_OK);
    // Skipping exactly eight items ends behind the last one and still succeeds; only a step beyond
    // that gives S_FALSE.
    EXPECT_EQ(e->Skip(8), S_OK);
    EXPECT_EQ(e->Skip(1), S_FALSE);
    EXPECT_EQ(e->Reset(), S_OK);
    e->Skip(3);
    IEnumVARIANT* clone = nullptr;
    // The clone takes over the position: after three skipped items it delivers the fourth, the
    // title with number 2.
    ASSERT_EQ(e->Clone(&clone), S_OK);
    EXPECT_EQ(clone->Next(1, items, nullptr), S_OK);
    EXPECT_EQ(static_cast<CProperty*>(CCmdTarget::FromIDispatch(items[0].pdispVal))->GetID(), 2u);
    VariantClear(&items[0]);
    clone->Release();
    e->Release();
    // The handler is static and would otherwise stay in force for later tests.
    IDocumentProperties::SetErrorHandler(nullptr);
}

TEST(IDocumentProperties, EnumeratorOutlivingItsOwner)
{
    IEnumVARIANT* e = nullptr;
    {
        IDocumentProperties props(nullptr);
        // The enumerator gets only a pointer to props, which is gone at the end of this block,
        // while e lives on. FALSE adds no reference, so e takes over the one from creation.
        e = (new COLEPropertiesEnum(&props, 1))->GetIEnumVARIANT(FALSE);
    }
    VARIANT v;
    // The enumerator must have learned that its collection is gone: it refuses with E_UNEXPECTED
    // and does not follow the old pointer. It still has to be released as usual.
    EXPECT_EQ(e->Next(1, &v, nullptr), E_UNEXPECTED);
    e->Release();
}
