// RFID on the ZPL driver: tag objects made by the driver, reached by the engine through the
// driver's C interface as automation objects, answered by the document's sink, and written into
// each label as ^RS/^RFW; older labels' tag definitions turned into such tag objects.
#include "PofFixture.h"
#include "automation/CIRfTagEvent.h"
#include "automation/RfidObjectClient.h"
#include "platform/automation/COleVariant.h"
#include "printing/CRFTagData.h"

#include <QRegularExpression>
#include <QSet>

#include <cstring>

#include <gtest/gtest.h>

namespace {

// The document's sink, recording what the tag object tells it.
struct RecordingSink : CObjectRfTagEvent {
    using CObjectRfTagEvent::CObjectRfTagEvent;
    BOOL SetError(long code, const VARIANT& detail, VARIANT* answer) override
    {
        const VARIANT& d = (detail.vt & VT_BYREF) && detail.pvarVal ? *detail.pvarVal : detail;
        errors.push_back({code, d.vt == VT_BSTR ? CString(d.bstrVal) : CString()});
        return CObjectRfTagEvent::SetError(code, detail, answer);
    }
    CString GetDataSourceDesc(const VARIANT& source, const CString& format) override
    {
        formats.push_back(format);
        return CObjectRfTagEvent::GetDataSourceDesc(source, format);
    }
    std::vector<std::pair<long, CString>> errors;
    std::vector<CString> formats;
};

class ZplRfidTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(label.Build(dir.path(), 50));
        sink = new RecordingSink(label.doc.get());
    }
    void TearDown() override
    {
        sink->Unadvise();
        tag.ReleaseDispatch();
        sink->InternalRelease();
    }
    // A tag object of the type, with the document's sink connected.
    void MakeTag(LONG type)
    {
        VARIANT v;
        v.vt = VT_I4;
        v.lVal = type;
        tag.AttachDispatch(label.printer->RFIDGetObject(&v), TRUE);
        ASSERT_TRUE(tag.IsAttached());
        sink->Advise(tag.m_lpDispatch);
        ASSERT_TRUE(sink->IsAdvised());
    }
    QTemporaryDir dir;
    poftest::ZplMergeLabel label;
    RecordingSink* sink = nullptr;
    RfidObjectClient tag;
};

TEST_F(ZplRfidTest, TheDriverOffersItsTagTypes)
{
    EXPECT_TRUE(label.printer->HasRFID());
    const CString names = label.printer->RFIDGetNames();
    EXPECT_GE((names + u";").Find(u"=1;"), 0) << names.ToUtf8();
    VARIANT unknown;
    unknown.vt = VT_I4;
    unknown.lVal = 77;
    EXPECT_EQ(label.printer->RFIDGetObject(&unknown), nullptr);
    MakeTag(1);
    EXPECT_EQ(tag.Get2(), 1);
    EXPECT_EQ(tag.Get4(), 2);
    RfidObjectClient epc(tag.Call5(0), TRUE);
    EXPECT_EQ(epc.Get3(), 24); // 96 bits in hexadecimal digits
    RfidObjectClient none(tag.Call5(2), TRUE);
    EXPECT_FALSE(none.IsAttached());
}

// An EPC variable merged over 50 records: each label carries one ^RFW with its record's EPC.
TEST_F(ZplRfidTest, EachMergedLabelWritesItsRecordsEpc)
{
    MakeTag(1);
    RfidObjectClient epc(tag.Call5(0), TRUE);
    epc.Put4(1);
    epc.Put6(u"EPC");
    // The tag asked the document for the source's description.
    ASSERT_FALSE(sink->formats.empty());
    sink->SetJobValueIndex(1);
    CXDatabase* db = label.doc->GetDatabase();
    ASSERT_TRUE(db->MoveFirst());
    QSet<QString> written;
    for (int record = 1; record <= 50; ++record) {
        SCOPED_TRACE(record);
        // The record's values computed, as a print request computes them.
        label.doc->GetVariableManager()->ComputeAll(1, FALSE);
        const QString zpl = QString::fromLatin1(label.PrintRowToPort());
        const QRegularExpression write("\\^RFW,H,0,10,E\\^FD([0-9A-F]+)\\^FS");
        const auto matches = write.globalMatch(zpl);
        QStringList data;
        for (auto it = matches; it.hasNext();)
            data << it.next().captured(1);
        ASSERT_EQ(data, QStringList{poftest::ZplMergeLabel::Epc(record)}) << zpl.toStdString();
        EXPECT_TRUE(zpl.contains("^RS8,,,1^RFW")) << zpl.toStdString();
        written.insert(data.front());
        if (record < 50) {
            ASSERT_TRUE(db->MoveNext(FALSE));
        }
    }
    EXPECT_EQ(written.size(), 50);
    EXPECT_TRUE(sink->errors.empty());
}

// Data that cannot fit the tag type is refused when it is given, before any job; a value that
// does not fit at print time keeps its label from going out and is reported to the sink.
TEST_F(ZplRfidTest, DataThatDoesNotFitIsRefused)
{
    MakeTag(1);
    CVariableField* wide =
        label.doc->GetVariableManager()->CreateVariable(kVarTypeImport, u"WIDE", 30, FALSE, -1, FALSE);
    ASSERT_TRUE(wide);
    RfidObjectClient epc(tag.Call5(0), TRUE);
    EXPECT_THROW(epc.Put6(u"WIDE"), COleDispatchException);
    for (const char16_t* fixed : {u"12345", u"3034257BF7194E4000001A85FF", u"XYZW", u"30^4"}) {
        SCOPED_TRACE(CString(fixed).ToUtf8());
        EXPECT_THROW(epc.Put7(COleVariant(fixed)), COleDispatchException);
    }
    RfidObjectClient user(tag.Call5(1), TRUE);
    user.Put4(2);
    EXPECT_EQ(user.Get3(), 64); // 512 bits of text
    EXPECT_THROW(user.Put7(COleVariant(CString(QString(65, u'a')))), COleDispatchException);
    user.Put7(COleVariant(u"user text"));

    // A record whose EPC is no hexadecimal number.
    epc.Put6(u"EPC");
    sink->SetJobValueIndex(1);
    ASSERT_TRUE(label.doc->GetDatabase()->MoveFirst());
    label.epc->SetValue(u"NOT-HEX-AT-ALL", TRUE);
    DOCINFO info{};
    info.cbSize = sizeof info;
    QFile::remove(label.port);
    CVariableFieldManager* vars = label.doc->GetVariableManager();
    ASSERT_GT(label.printer->StartDoc(&info), 0);
    ASSERT_TRUE(vars->PrintRun(1, 1));
    ASSERT_GT(label.printer->StartPage(), 0);
    EXPECT_LE(label.printer->EndPage(), 0);
    label.printer->EndDoc();
    EXPECT_FALSE(poftest::ReadFile(label.port).contains("^RFW"));
    ASSERT_EQ(sink->errors.size(), 1u);
    EXPECT_EQ(sink->errors[0].second.Left(4), CString(u"EPC:"));
}

// Text data goes to the tag as its bytes: plain ASCII as text (^RFW,A), data with bytes above
// 0x7F in hexadecimal format, which a label declared UTF-8 (^CI28) cannot read as other bytes.
TEST_F(ZplRfidTest, TextDataReachesTheTagAsItsBytes)
{
    MakeTag(1);
    RfidObjectClient user(tag.Call5(1), TRUE);
    user.Put4(2);
    struct Case {
        const char16_t* text;
        const char* command; // the ^RFW written; empty: bytes above 0x7F, checked by their hex
    } cases[] = {{u"user text", "^RFW,A,0,9,3^FDuser text^FS"}, {u"Gr\u00f6\u00dfe 5\u20ac", ""}};
    ASSERT_TRUE(label.doc->GetDatabase()->MoveFirst());
    for (const Case& c : cases) {
        SCOPED_TRACE(CString(c.text).ToUtf8());
        user.Put7(COleVariant(c.text));
        const QByteArray zpl = label.PrintRowToPort();
        if (*c.command) {
            EXPECT_TRUE(zpl.contains(c.command)) << zpl.toStdString();
            continue;
        }
        static const QRegularExpression write("\\^RFW,([AH]),0,([0-9]+),3\\^FD([^^]*)\\^FS");
        const auto m = write.match(QString::fromLatin1(zpl));
        ASSERT_TRUE(m.hasMatch()) << zpl.toStdString();
        EXPECT_EQ(m.captured(1), "H");
        const QByteArray bytes = QByteArray::fromHex(m.captured(3).toLatin1());
        EXPECT_EQ(m.captured(3).size(), 2 * bytes.size());
        EXPECT_EQ(m.captured(2).toInt(), bytes.size());
        // The bytes of the text as the engine handed them: UTF-8 or Windows-1252.
        const QString text = QString::fromUtf16(c.text);
        EXPECT_TRUE(bytes == text.toUtf8() || bytes == QByteArray("Gr\xf6\xdf" "e 5\x80")) << bytes.toHex().toStdString();
    }
    EXPECT_TRUE(sink->errors.empty());
}

// Formats that come from the tag object are data: only conversions that fit the values take
// them; anything else is printed as written.
TEST(RfTagSink, FormatsFromOutsideAreNeverPrintfFormats)
{
    using V = CObjectRfTagEvent::FormatValue;
    const std::vector<V> values = {CString(u"NAME"), int64_t(7), int64_t(40)};
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"%s;%d;%d", u"NAME;7;40"},
        {u"[%-6s|%03d|%x]", u"[NAME  |007|28]"},
        {u"%5.1s", u"    N"},
        {u"%d %s", u"%d NAME"},                 // a number where a text comes: printed as written
        {u"%s%s%s%s%n%p", u"NAME%s%s%s%n%p"},    // no reading past the values, no writing
        {u"%*d %.*s", u"%*d %.*s"},
        {u"100%% %", u"100% %"},
        {u"%s;%d;%d;%d;%s", u"NAME;7;40;%d;%s"},
        {u"%99999999999s", nullptr},
    };
    for (const auto& [format, expected] : cases) {
        SCOPED_TRACE(CString(format).ToUtf8());
        const CString out = CObjectRfTagEvent::FillFormat(CString(format), values);
        if (expected)
            EXPECT_EQ(out, CString(expected));
        else
            EXPECT_LE(out.GetLength(), 1100);
    }
}

// The document's sink answers from its variables: by position or name, values of the print job
// or the display value, new values taken with their dependants computed.
TEST_F(ZplRfidTest, TheSinkAnswersFromTheDocumentsVariables)
{
    const COleVariant byName(u" epc "), outside(LONG(3)), negative(LONG(-1));
    // Name, creation index, greatest length.
    const QString desc = sink->GetDataSourceDesc(byName, u"%s|%d|%d").qstr();
    EXPECT_TRUE(desc.startsWith("EPC|") && desc.endsWith("|24")) << desc.toStdString();
    QStringList names;
    for (LONG p = 0; p < 3; ++p)
        names << sink->GetDataSourceDesc(COleVariant(p), u"%s").qstr();
    names.sort();
    EXPECT_EQ(names, QStringList({"CODE", "EPC", "NAME"}));
    EXPECT_TRUE(sink->GetDataSourceDesc(outside, u"%s").IsEmpty());
    EXPECT_TRUE(sink->GetDataSourceDesc(negative, u"%s").IsEmpty());
    EXPECT_TRUE(sink->GetSystemInfo(1, u"%d").IsEmpty());
    label.epc->SetValue(u"ABCD", TRUE);
    COleVariant value;
    EXPECT_TRUE(sink->GetDataSourceValue(COleVariant(u"EPC"), &value));
    EXPECT_EQ(CString(value.bstrVal), CString(u"ABCD"));
    EXPECT_FALSE(sink->GetDataSourceValue(COleVariant(u""), &value));
    EXPECT_TRUE(sink->SetDataSourceValue(COleVariant(u"EPC"), COleVariant(u"1234")));
    EXPECT_EQ(label.epc->GetVariable()->GetDisplayValue(), CString(u"1234"));
    VARIANT error;
    error.vt = VT_ERROR;
    error.scode = 0x80020004;
    EXPECT_FALSE(sink->SetDataSourceValue(COleVariant(u"EPC"), error));
    EXPECT_EQ(label.epc->GetVariable()->GetDisplayValue(), CString(u"1234"));
    // Advising again first ends the connection before.
    MakeTag(1);
    sink->Advise(tag.m_lpDispatch);
    EXPECT_TRUE(sink->IsAdvised());
}

// An older label's tag definition becomes a tag object of the printer's driver: chip kind 1 is
// tag type 2, and the fixed value of its first block is written on every label.
TEST_F(ZplRfidTest, AnOlderDefinitionBecomesADriverTagObject)
{
    struct Document : IRFTagDocument {
        ZplRfidTest* test;
        void DescribeTagType(const QByteArray& text, BYTE description[32]) override
        {
            const WORD chip = text == "2" ? 1 : 2;
            std::memcpy(description, &chip, 2);
        }
        CVariableField* FindVariableByString(const CString& name) override
        {
            return test->label.doc->GetVariableManager()->FindVariableByString(name);
        }
        BOOL IsRFTagTypeSupported(LONG type) override
        {
            return type != -1 && (test->label.printer->RFIDGetNames() + u";").Find(CString::Formatted(u"=%ld;", long(type))) >= 0;
        }
        RfidObjectClient* NewRFTag(LONG type) override
        {
            test->MakeTag(type);
            return &test->tag;
        }
    } document;
    document.test = this;
    const CString file(dir.filePath("old.txt"));
    ASSERT_TRUE(poftest::WriteFile(file.qstr(), "[RFTag]\r\nType=2\r\nNbBlock=2\r\n[RFTagData]\r\nSizeList=1\r\n"
                                                "BlockIndex1=1\r\nFixValueBlock1=3034257BF7194E4000001A85\r\n"));
    CRFTag definition(&document);
    definition.LoadText(file, u"RFTag", TRUE);
    CRFTagData data(&document, &definition);
    data.LoadText(file, u"RFTagData", TRUE);
    ASSERT_TRUE(tag.IsAttached());
    EXPECT_EQ(tag.Get2(), 2);
    ASSERT_TRUE(label.doc->GetDatabase()->MoveFirst());
    const QByteArray zpl = label.PrintRowToPort();
    EXPECT_TRUE(zpl.contains("^RFW,H,0,12,E^FD3034257BF7194E4000001A85^FS")) << zpl.toStdString();
}

} // namespace
