// The RFID tag of a label document, end to end on the ZPL driver: made through the Document
// automation object, bound to a variable merged record by record, written as one ^RFW per label
// by the print loop, refused before the job when its data can never fit, and kept in the label
// file ("RfTagObject") so that the label reopens with the same tag.
#include "../document/LabelDocFixture.h"
#include "PofFixture.h"
#include "automation/CIRfTagEvent.h"
#include "automation/RfidObjectClient.h"
#include "platform/automation/COleDispatchDriver.h"
#include "platform/automation/COleException.h"
#include "platform/automation/COleVariant.h"
#include "printing/CBlock.h"
#include "printing/CPrintersManager.h"
#include "variables/CVariableObject.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using labeldoc_test::oleStreams;

class DocumentRfTagTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(label.Build(dir.path(), 50));
        document.AttachDispatch(label.doc->GetDocumentDispatch(), TRUE);
        ASSERT_TRUE(document.m_lpDispatch);
    }
    // The Document object's members: RFTagList (36), NewRFTag (37), RFTag (38).
    CString TagList()
    {
        CString list;
        document.InvokeHelper(36, DISPATCH_PROPERTYGET, VT_BSTR, &list, nullptr);
        return list;
    }
    BOOL NewTag(long type)
    {
        BOOL has = FALSE;
        document.InvokeHelper(37, DISPATCH_METHOD, VT_BOOL, &has, VTS_I4 VTS_I4, type, 0L);
        return has;
    }
    LPDISPATCH Tag()
    {
        LPDISPATCH tag = nullptr;
        document.InvokeHelper(38, DISPATCH_METHOD, VT_DISPATCH, &tag, VTS_I4, 0L);
        return tag;
    }
    // A 96-bit tag whose EPC block carries the EPC variable, made as a client would.
    void MakeEpcTag()
    {
        ASSERT_TRUE(NewTag(1));
        RfidObjectClient tag(Tag(), TRUE);
        ASSERT_TRUE(tag.IsAttached());
        RfidObjectClient epc(tag.Call5(0), TRUE);
        epc.Put4(1);
        epc.Put6(u"EPC");
    }
    BOOL Merge()
    {
        QFile::remove(label.port);
        struct Job : CLabelJob {
            Job() : CLabelJob(1, 1, 0, 1, 1, 0) { UpdateFlags = 1; }
        } job;
        return label.doc->PrintDocument(&job, TRUE, TRUE, CString());
    }
    QString File(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
    poftest::ZplMergeLabel label;
    COleDispatchDriver document;
};

// An EPC variable merged over 50 records: 50 labels, each with one ^RFW carrying its own
// record's EPC, in record order.
TEST_F(DocumentRfTagTest, EachMergedLabelWritesItsRecordsEpc)
{
    EXPECT_FALSE(label.doc->HasRFTag());
    EXPECT_GE((TagList() + u";").Find(u"=1;"), 0) << TagList().ToUtf8();
    MakeEpcTag();
    ASSERT_TRUE(label.doc->HasRFTag());
    ASSERT_TRUE(Merge());
    const QString zpl = QString::fromLatin1(poftest::ReadFile(label.port));
    const QRegularExpression write("\\^RFW,H,0,10,E\\^FD([0-9A-F]+)\\^FS");
    QStringList data;
    for (auto it = write.globalMatch(zpl); it.hasNext();)
        data << it.next().captured(1);
    QStringList expected;
    for (int r = 1; r <= 50; ++r)
        expected << poftest::ZplMergeLabel::Epc(r);
    EXPECT_EQ(data, expected);
    EXPECT_EQ(QSet<QString>(data.begin(), data.end()).size(), 50);
    // Every label carries its tag write.
    EXPECT_EQ(zpl.count("^RS8"), 50);

    // Removing the tag: the next merge encodes nothing.
    EXPECT_FALSE(NewTag(-1));
    EXPECT_EQ(Tag(), nullptr);
    ASSERT_TRUE(Merge());
    EXPECT_FALSE(poftest::ReadFile(label.port).contains("^RFW"));
}

// Data that can never fit the tag type is refused: when a client gives it, and, when it has
// come to not fit since (the variable's greatest length grew), before the print job starts.
TEST_F(DocumentRfTagTest, AnEpcThatDoesNotFitIsRefusedBeforeTheJob)
{
    ASSERT_TRUE(NewTag(1));
    RfidObjectClient tag(Tag(), TRUE);
    RfidObjectClient epc(tag.Call5(0), TRUE);
    CVariableField* wide =
        label.doc->GetVariableManager()->CreateVariable(kVarTypeImport, u"WIDE", 30, FALSE, -1, FALSE);
    ASSERT_TRUE(wide);
    EXPECT_THROW(epc.Put6(u"WIDE"), COleDispatchException);
    EXPECT_THROW(epc.Put7(COleVariant(u"3034257BF7194E4000001A85FF")), COleDispatchException);

    epc.Put4(1);
    epc.Put6(u"EPC");
    label.epc->GetVariable()->SetMaxLength(30);
    EXPECT_FALSE(Merge());
    EXPECT_FALSE(QFile::exists(label.port));
    ASSERT_FALSE(label.errors.codes.empty());
    EXPECT_EQ(label.errors.codes.back(), 1300);
    // Back within the bank, the same label prints.
    label.epc->GetVariable()->SetMaxLength(24);
    EXPECT_TRUE(Merge());
    EXPECT_EQ(QString::fromLatin1(poftest::ReadFile(label.port)).count("^RFW"), 50);
}

// A label saved with a tag reopens with the same tag, and saved again unchanged its tag stream
// is byte for byte the one it was opened with. A stream the printer cannot read, or read by a
// document whose printer has no RFID, goes back as it was; a label without a tag keeps an empty
// stream.
TEST_F(DocumentRfTagTest, TheTagTravelsWithTheLabelFile)
{
    const QString first = File("first.lab"), second = File("second.lab");
    ASSERT_TRUE(label.doc->Save(CString(first)));
    EXPECT_EQ(oleStreams(first)[u"RfTagObject"_qs], QByteArray());

    MakeEpcTag();
    {
        RfidObjectClient tag(Tag(), TRUE);
        RfidObjectClient user(tag.Call5(1), TRUE);
        user.Put4(2);
        user.Put7(COleVariant(u"lot 7"));
    }
    ASSERT_TRUE(label.doc->Save(CString(first)));
    const QByteArray stored = oleStreams(first)[u"RfTagObject"_qs];
    ASSERT_TRUE(stored.startsWith("ZRT1")) << stored.toHex().constData();

    ASSERT_TRUE(label.doc->OnOpenDocument(CString(first)));
    ASSERT_TRUE(label.doc->HasRFTag());
    {
        RfidObjectClient tag(Tag(), TRUE);
        EXPECT_EQ(tag.Get2(), 1);
        RfidObjectClient user(tag.Call5(1), TRUE);
        EXPECT_EQ(user.Get3(), 64); // still text
    }
    ASSERT_TRUE(label.doc->Save(CString(second)));
    EXPECT_EQ(oleStreams(second)[u"RfTagObject"_qs], stored);
    // The reopened tag still takes its values from the merge.
    ASSERT_TRUE(Merge());
    const QByteArray zpl = poftest::ReadFile(label.port);
    EXPECT_TRUE(zpl.contains(("^FD" + poftest::ZplMergeLabel::Epc(50) + "^FS").toLatin1()));
    EXPECT_TRUE(zpl.contains("^RFW,A,0,5,3^FDlot 7^FS"));

    // A document whose printer has no RFID keeps the bytes it cannot interpret.
    {
        const QString third = File("third.lab");
        CLabelDoc plain;
        ASSERT_TRUE(plain.OnOpenDocument(CString(first)));
        EXPECT_FALSE(plain.HasRFTag());
        ASSERT_TRUE(plain.Save(CString(third)));
        EXPECT_EQ(oleStreams(third)[u"RfTagObject"_qs], stored);
    }
    // Bytes that are no stored form of the printer's driver are kept too.
    const QByteArray foreign("\x01\x02other driver's tag\x00\xFF", 22);
    ASSERT_TRUE(label.doc->OnOpenDocument(CString(first)));
    label.doc->NewRFTag(-1);
    label.doc->GetKeptStream(u"RfTagObject")->SetBytes(foreign);
    ASSERT_TRUE(label.doc->Save(CString(second)));
    ASSERT_TRUE(label.doc->OnOpenDocument(CString(second)));
    EXPECT_FALSE(label.doc->HasRFTag());
    ASSERT_TRUE(label.doc->Save(CString(first)));
    EXPECT_EQ(oleStreams(first)[u"RfTagObject"_qs], foreign);
}

// The tag follows its data source's name: renamed, the source goes on under the new name;
// removed, the block carries nothing.
TEST_F(DocumentRfTagTest, TheTagFollowsItsVariablesName)
{
    MakeEpcTag();
    ASSERT_TRUE(label.epc->Rename(u"SERIAL"));
    label.epc->SetValue(u"ABCD1234", TRUE);
    EXPECT_TRUE(label.PrintRowToPort().contains("^RFW,H,0,4,E^FDABCD1234^FS"));
    CVariableField* removed = label.doc->GetVariableManager()->RemoveVariable(u"SERIAL", nullptr);
    ASSERT_EQ(removed, label.epc);
    const QByteArray zpl = label.PrintRowToPort();
    ASSERT_FALSE(zpl.isEmpty());
    EXPECT_FALSE(zpl.contains("^RFW"));
    ASSERT_TRUE(label.doc->GetVariableManager()->AddVariable(removed, FALSE));
}

// Variable names are found whatever their case and outer spaces: a tag bound by a name spelled
// otherwise than the variable still follows its rename and forgets it when it is removed.
TEST_F(DocumentRfTagTest, ATagBoundByAnotherSpellingFollowsItsVariable)
{
    ASSERT_TRUE(NewTag(1));
    {
        RfidObjectClient tag(Tag(), TRUE);
        RfidObjectClient epc(tag.Call5(0), TRUE);
        epc.Put4(1);
        epc.Put6(u" epc ");
    }
    label.epc->SetValue(u"ABCD1234", TRUE);
    ASSERT_TRUE(label.PrintRowToPort().contains("^FDABCD1234^FS"));
    ASSERT_TRUE(label.epc->Rename(u"Serial"));
    EXPECT_TRUE(label.PrintRowToPort().contains("^RFW,H,0,4,E^FDABCD1234^FS"));
    CVariableField* removed = label.doc->GetVariableManager()->RemoveVariable(u"Serial", nullptr);
    ASSERT_EQ(removed, label.epc);
    // A new variable of the old name is not taken for the removed one.
    CVariableField* other =
        label.doc->GetVariableManager()->CreateVariable(kVarTypeImport, u"SERIAL", 24, FALSE, -1, FALSE);
    ASSERT_TRUE(other);
    other->SetValue(u"FFFF0000", TRUE);
    EXPECT_FALSE(label.PrintRowToPort().contains("^RFW"));
    ASSERT_EQ(label.doc->GetVariableManager()->RemoveVariable(u"SERIAL", nullptr), other);
    delete other;
    ASSERT_TRUE(label.doc->GetVariableManager()->AddVariable(removed, FALSE));
}

// Switching the document's printer carries the tag over: the new printer makes it again from
// what the old one's tag wrote.
TEST_F(DocumentRfTagTest, ASwitchedPrinterKeepsTheTag)
{
    MakeEpcTag();
    RfidObjectClient old(label.doc->GetRFTag(TRUE), TRUE);
    CPrintersManager manager;
    EXPECT_EQ(manager.SwitchDocumentPrinter(label.printer.get(), label.printer->GetPrinterSpec(), FALSE), 1);
    ASSERT_TRUE(label.doc->HasRFTag());
    EXPECT_NE(label.doc->GetRFTag(FALSE), old.m_lpDispatch);
    old.ReleaseDispatch();
    EXPECT_EQ(label.doc->GetRFTagClient()->Get2(), 1);
    ASSERT_TRUE(Merge());
    EXPECT_EQ(QString::fromLatin1(poftest::ReadFile(label.port)).count("^RFW"), 50);
}

// An older label's tag definition (the tag record after the stock, the blocks in "RFTagData")
// becomes a tag object of the printer when the label is opened; the next save writes the tag
// in "RfTagObject" and no "RFTagData". Opened without RFID, both are kept as they were.
TEST_F(DocumentRfTagTest, AnOlderLabelsDefinitionBecomesTheDocumentsTag)
{
    const QByteArray blocks = labeldoc_test::archiveBytes([](CArchive& ar) {
        ar.WriteCount(2);
        CBlock stored;
        ar.WriteObject(&stored);
        ar.WriteObject(&stored);
        ar << int(2);
        ar << int(1) << CString(u"EPC") << WORD(0) << WORD(1) << int(0) << CString();
        ar << int(2) << CString() << WORD(0) << WORD(1) << int(0) << CString(u"1234");
    });
    // Type 2 (chip kind 1 on the ZPL driver: its 128-bit tag), two blocks, none reserved.
    const QByteArray record = labeldoc_test::archiveBytes([](CArchive& ar) { ar << WORD(2) << 2 << 0 << 0; });
    label.doc->GetFormat()->m_keptTail.assign(record.begin(), record.end());
    label.doc->GetKeptStream(u"RFTagData")->SetBytes(blocks);
    const QString older = File("older.lab"), saved = File("saved.lab"), kept = File("kept.lab");
    ASSERT_TRUE(label.doc->Save(CString(older)));

    {
        CLabelDoc plain;
        ASSERT_TRUE(plain.OnOpenDocument(CString(older)));
        ASSERT_TRUE(plain.Save(CString(kept)));
        EXPECT_EQ(oleStreams(kept)[u"RFTagData"_qs], blocks);
    }

    ASSERT_TRUE(label.doc->OnOpenDocument(CString(older)));
    ASSERT_TRUE(label.doc->HasRFTag());
    EXPECT_EQ(label.doc->GetRFTagClient()->Get2(), 2);
    ASSERT_TRUE(label.doc->Save(CString(saved)));
    const auto streams = oleStreams(saved);
    EXPECT_EQ(streams.count(u"RFTagData"_qs), 0u);
    ASSERT_EQ(streams.count(u"RfTagObject"_qs), 1u);
    EXPECT_TRUE(streams.at(u"RfTagObject"_qs).startsWith("ZRT1"));
    ASSERT_TRUE(Merge());
    const QString zpl = QString::fromLatin1(poftest::ReadFile(label.port));
    EXPECT_EQ(zpl.count("^RFW,H,0,2,3^FD1234^FS"), 50);
    EXPECT_TRUE(zpl.contains("^RFW,H,0,10,E^FD" + poftest::ZplMergeLabel::Epc(7) + "^FS"));
}

// An older definition whose block counts are refused (more than the most blocks, negative,
// more reserved than there are) makes no tag: the label keeps its definition as read.
TEST_F(DocumentRfTagTest, AnOlderDefinitionWithRefusedCountsIsKeptAsRead)
{
    const QByteArray blocks = labeldoc_test::archiveBytes([](CArchive& ar) {
        ar.WriteCount(0);
        ar << int(1);
        ar << int(1) << CString() << WORD(0) << WORD(1) << int(0) << CString(u"1234");
    });
    label.doc->GetKeptStream(u"RFTagData")->SetBytes(blocks);
    const std::pair<int, int> counts[] = {{4097, 0}, {-1, 0}, {2, 3}, {2, -1}};
    for (const auto& [total, reserved] : counts) {
        SCOPED_TRACE(total * 100 + reserved);
        const QByteArray record =
            labeldoc_test::archiveBytes([&](CArchive& ar) { ar << WORD(2) << total << reserved << 0; });
        label.doc->GetFormat()->m_keptTail.assign(record.begin(), record.end());
        const QString older = File("older.lab"), saved = File("saved.lab");
        ASSERT_TRUE(label.doc->Save(CString(older)));
        ASSERT_TRUE(label.doc->OnOpenDocument(CString(older)));
        EXPECT_FALSE(label.doc->HasRFTag());
        ASSERT_TRUE(label.doc->Save(CString(saved)));
        EXPECT_EQ(oleStreams(saved)[u"RFTagData"_qs], blocks);
        EXPECT_EQ(label.doc->GetFormat()->m_keptTail, std::vector<BYTE>(record.begin(), record.end()));
    }
}

// A tag object of another driver that does not write itself fails the save, and the file on
// disk stays as it was: a label saved as a success must not have lost its tag.
TEST_F(DocumentRfTagTest, ATagThatDoesNotWriteItselfFailsTheSave)
{
    struct SilentTag final : IDispatch {
        HRESULT QueryInterface(REFIID riid, void** ppv) override
        {
            *ppv = riid == IID_IUnknown || riid == IID_IDispatch ? static_cast<IDispatch*>(this) : nullptr;
            if (!*ppv)
                return E_NOINTERFACE;
            AddRef();
            return S_OK;
        }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
        HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
        HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
        HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
        HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
        {
            if (result) {
                VariantInit(result);
                // Type 1; the save (member 10) answers FALSE.
                result->vt = member == 10 ? VT_BOOL : VT_I4;
                result->lVal = 0;
                if (member == 2)
                    result->lVal = 1;
            }
            return S_OK;
        }
        ULONG refs = 1;
    } silent;
    const QString file = File("kept.lab");
    ASSERT_TRUE(label.doc->Save(CString(file)));
    const QByteArray before = labeldoc_test::readFile(file);
    ASSERT_TRUE(label.doc->SetRFTag(&silent, FALSE));
    ASSERT_TRUE(label.doc->HasRFTag());
    EXPECT_FALSE(label.doc->Save(CString(file)));
    EXPECT_EQ(labeldoc_test::readFile(file), before);
    label.doc->SetRFTag(&silent, TRUE);
    EXPECT_FALSE(label.doc->HasRFTag());
    EXPECT_EQ(silent.refs, 0u);
}

} // namespace
