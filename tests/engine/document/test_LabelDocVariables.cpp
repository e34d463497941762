// A label file's variables through the document: a file written before the document read its
// "Variables" stream (the stream kept as stored) opens with all its variables and saves the
// same bytes; bytes after the variables that no reader knows stay with the file.
#include "engine/document/LabelDocFixture.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/CFormulaField.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include <functional>

using namespace labeldoc_test;

namespace {

// The stream of a document holding a formula and a counter that does not count.
QByteArray VariablesOfADocument()
{
    RegisterVariableKinds();
    CLabelDoc doc;
    CVariableFieldManager* m = doc.GetVariableManager();
    CVariableObject* lot = m->CreateVariable(kVarTypeCounter, u"Lot", 255, FALSE, -1, FALSE)->GetVariable();
    lot->GetCounter()->SetInUse(FALSE);
    lot->SetValueText(u"A12");
    static_cast<CFormulaField*>(m->CreateVariable(kVarTypeFormula, u"Total", 255, FALSE, -1, FALSE)->GetVariable())
        ->SetExpression(u"Lot & \"-\" & 7");
    m->SetDisplayMode(kDisplayValues);
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar.m_pDocument = &doc;
        m->Serialize(ar);
        ar.Close();
    }
    QByteArray out(qsizetype(file.GetLength()), '\0');
    file.SeekToBegin();
    file.Read(out.data(), UINT(out.size()));
    return out;
}

struct LabelDocVariables : ::testing::Test {
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
};

} // namespace

TEST_F(LabelDocVariables, FileWithAStoredStreamOpensWithItsVariablesAndSavesTheSameBytes)
{
    const QByteArray stream = VariablesOfADocument();
    const QString src = path("src.lab"), out = path("out.lab");
    ASSERT_TRUE(makeLabelFile(src, "printer", stream, "objects", "db"));
    TestLabelDoc doc;
    ASSERT_TRUE(doc.Open(src));
    CVariableFieldManager* m = doc.GetVariableManager();
    EXPECT_EQ(m->GetCount(), 2);
    EXPECT_EQ(m->GetDisplayMode(), kDisplayValues);
    auto* total = dynamic_cast<CFormulaField*>(m->FindVariableObject(u"TOTAL"));
    ASSERT_NE(total, nullptr);
    EXPECT_FALSE(doc.GetKeptStream(u"Variables")->IsPresent()); // read whole: nothing kept
    ASSERT_TRUE(doc.Save(CString(out)));
    const QByteArray saved = oleStreams(out).at(u"Variables"_qs);
    qsizetype at = 0;
    while (at < saved.size() && at < stream.size() && saved[at] == stream[at])
        ++at;
    EXPECT_EQ(at, stream.size()) << saved.mid(at - 16, 48).toHex().toStdString() << " / "
                                 << stream.mid(at - 16, 48).toHex().toStdString();
    EXPECT_EQ(saved.size(), stream.size());
    // The formula found the variable it names.
    total->SetComputing(FALSE);
    total->Compute(TRUE);
    EXPECT_EQ(total->GetValueText(), CString(u"A12-7"));
}

TEST_F(LabelDocVariables, BytesNoReaderKnowsStayWithTheFile)
{
    const QByteArray stream = VariablesOfADocument() + QByteArray("\x01\x02\x03", 3);
    const QString src = path("src.lab"), out = path("out.lab");
    ASSERT_TRUE(makeLabelFile(src, "printer", stream, "objects", "db"));
    TestLabelDoc doc;
    ASSERT_TRUE(doc.Open(src));
    // The variables are there to print; the stream goes back as it was read.
    EXPECT_EQ(doc.GetVariableManager()->GetCount(), 2);
    ASSERT_TRUE(doc.Save(CString(out)));
    EXPECT_EQ(oleStreams(out).at(u"Variables"_qs), stream);
}

// Once the variables of a file whose stream is kept as read were changed, a save is refused
// (writing the stream back would drop the change, writing the manager would drop the bytes it
// did not read) and the file keeps every byte; a save without a change still writes it back.
TEST_F(LabelDocVariables, AChangeAKeptVariablesStreamWouldDropIsRefused)
{
    const QByteArray stream = VariablesOfADocument() + QByteArray("\x01\x02\x03", 3);
    const QString src = path("src.lab");
    ASSERT_TRUE(makeLabelFile(src, "printer", stream, "objects", "db"));
    struct Case {
        const char* what;
        std::function<void(CVariableFieldManager*)> change;
    };
    const Case cases[] = {
        {"added", [](CVariableFieldManager* m) { m->CreateVariable(kVarTypeImport, u"Extra", 20, FALSE, -1, TRUE); }},
        {"value", [](CVariableFieldManager* m) { m->FindVariableObject(u"LOT")->SetValueText(u"B99"); }},
        {"removed", [](CVariableFieldManager* m) { m->DeleteVariable(u"TOTAL", FALSE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before = readFile(src);
        TestLabelDoc doc;
        ASSERT_TRUE(doc.Open(src));
        ASSERT_TRUE(doc.GetKeptStream(u"Variables")->IsPresent());
        c.change(doc.GetVariableManager());
        EXPECT_FALSE(doc.Save());
        EXPECT_EQ(readFile(src), before);
        const QString other = path("other.lab");
        EXPECT_FALSE(doc.Save(CString(other)));
        EXPECT_FALSE(QFileInfo::exists(other));
    }
}
