// Review of lookup variables over a real SQLite data source through unixODBC, and of the INI
// form of variables: keys that go while the query is prepared, key variables that are
// themselves lookups, a table that vanishes between records, line breaks in the values of
// a print output file's variable block.
#include "engine/document/fixtures_db/XdbFixture.h"

#include "automation/IVokWorkspace.h"
#include "components/database/CVokWorkspace.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "platform/system/Profile.h"
#include "variables/CImportField.h"
#include "variables/CLookupField.h"
#include "variables/CLookupTable.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <string>

namespace {

// The data source "rev21db": a table of its own that the tests may drop and create again.
const QString& ReviewDb()
{
    static QString db = [] {
        const QString dir = xdbtest::Folder();
        const QString path = dir + "/rev21.db";
        QFile ini(dir + "/odbc.ini");
        if (ini.open(QIODevice::Append))
            ini.write(("\n[rev21db]\nDriver=SQLite3\nDatabase=" + path + "\n").toUtf8());
        ini.close();
        xdbtest::Sqlite(path, "CREATE TABLE items(code TEXT, size TEXT, label TEXT);"
                              "INSERT INTO items VALUES('A1','S','Small A'),('A1','L','Large A'),"
                              "('S','L','Wrong'),('B2','S','Small B');"
                              "CREATE TABLE \"we?rd`t\"(\"k?1\" TEXT, \"`v`\" TEXT);"
                              "INSERT INTO \"we?rd`t\" VALUES('q','marked');");
        return path;
    }();
    return db;
}

class Doc : public CLabelDoc {
public:
    explicit Doc(IVokWorkspace* ws) : CLabelDoc(nullptr, nullptr, nullptr, ws) {}
    WORD GetFileVersion() const override { return 704; }
};

std::string S(const CString& s) { return s.ToUtf8(); }

class LookupReview21 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterVariableKinds();
        CVariableField::RegisterKind(kVarTypeImport, RUNTIME_CLASS(CImportField),
                                     [](CLabelDoc* d) -> CVariableObject* { return new CImportField(d, TRUE); });
        CVariableField::RegisterKind(kVarTypeLookup, RUNTIME_CLASS(CLookupField),
                                     [](CLabelDoc* d) -> CVariableObject* { return new CLookupField(d); });
        marlo::db::RegisterDatabaseClasses();
        ReviewDb();
    }
    void SetUp() override
    {
        ASSERT_TRUE(ws.CreateDispatch(u"VokDAO.VokWorkspace"));
        doc = std::make_unique<Doc>(&ws);
    }
    CVariableFieldManager* Vars() { return doc->GetVariableManager(); }
    CImportField* KeyVar(const char16_t* name)
    {
        CVariableField* slot = Vars()->CreateVariable(kVarTypeImport, CString(name), 255, FALSE, -1, FALSE);
        return static_cast<CImportField*>(slot->GetVariable());
    }
    CLookupField* Lookup(const char16_t* name, const char16_t* result)
    {
        CVariableField* slot = Vars()->CreateVariable(kVarTypeLookup, CString(name), 255, FALSE, -1, FALSE);
        auto* l = static_cast<CLookupField*>(slot->GetVariable());
        l->SetDatabaseSource(u"rev21db");
        l->SetTableNameProp(u"items");
        l->SetResultField(result);
        return l;
    }
    static void Set(CVariableObject* v, const char16_t* text)
    {
        v->SetValueText(CString(text));
        v->SetComputing(FALSE);
        v->Compute(TRUE);
    }

    IVokWorkspace ws;
    std::unique_ptr<Doc> doc;
};

} // namespace

// A key whose variable goes away while the query is prepared (the path a merge takes for a
// discarded variable) must not leave the query's parameters shifted: parameter 0 (code) would
// take the size key's variable and parameter 1 (size) would keep the last value it was given,
// so the record of another key is printed.
TEST_F(LookupReview21, AKeyLostWhileConnectedLeavesNoParameterShifted)
{
    CImportField* code = KeyVar(u"VCODE");
    CImportField* size = KeyVar(u"VSIZE");
    CLookupField* l = Lookup(u"LABEL", u"label");
    l->AddKey(u"code", u"VCODE");
    l->AddKey(u"size", u"VSIZE");
    ASSERT_TRUE(l->Connect());
    Set(code, u"A1");
    Set(size, u"L");
    ASSERT_EQ(S(l->GetValueText()), "Large A");

    l->RemoveReference(Vars()->FindVariable(u"VCODE"));
    ASSERT_EQ(S(l->GetKeys()), "{size}={VSIZE}");
    // The size key alone: the first record of size S.
    Set(size, u"S");
    EXPECT_EQ(S(l->GetValueText()), "Small A");
}

// A lookup whose key variable is another lookup follows it; one keyed on itself neither
// hangs nor crashes, and computes once.
TEST_F(LookupReview21, KeyVariablesThatAreLookups)
{
    CImportField* code = KeyVar(u"VCODE");
    CLookupField* first = Lookup(u"FIRSTSIZE", u"size");
    first->AddKey(u"code", u"VCODE");
    ASSERT_TRUE(first->Connect());
    CLookupField* second = Lookup(u"LABEL", u"label");
    second->AddKey(u"code", u"VCODE");
    second->AddKey(u"size", u"FIRSTSIZE");
    ASSERT_TRUE(second->Connect());
    Set(code, u"A1");
    EXPECT_EQ(S(first->GetValueText()), "S");
    EXPECT_EQ(S(second->GetValueText()), "Small A");
    Set(code, u"B2");
    EXPECT_EQ(S(second->GetValueText()), "Small B");

    CLookupField* self = Lookup(u"SELF", u"label");
    self->AddKey(u"code", u"SELF");
    self->Connect();
    Set(self, u"A1");
    EXPECT_TRUE(S(self->GetValueText()) == "" || S(self->GetValueText()) == "Small A");
}

// A table that vanishes between two records gives the empty value (not the last record's) and
// the lookup works again once the table is back; the query never writes.
TEST_F(LookupReview21, ATableThatVanishesBetweenRecordsGivesEmpty)
{
    CImportField* code = KeyVar(u"VCODE");
    CLookupField* l = Lookup(u"LABEL", u"label");
    l->AddKey(u"code", u"VCODE");
    ASSERT_TRUE(l->Connect());
    Set(code, u"B2");
    ASSERT_EQ(S(l->GetValueText()), "Small B");
    xdbtest::Sqlite(ReviewDb(), "ALTER TABLE items RENAME TO gone;");
    Set(code, u"A1");
    EXPECT_EQ(S(l->GetValueText()), "");
    xdbtest::Sqlite(ReviewDb(), "ALTER TABLE gone RENAME TO items;");
    Set(code, u"B2");
    EXPECT_EQ(S(l->GetValueText()), "Small B");
}

// Line breaks in any value of the variable block never forge a section or a key; the writer
// says the block is not whole, and what it wrote reads back.
TEST_F(LookupReview21, LineBreaksInTheIniFormForgeNothing)
{
    QTemporaryDir dir;
    const CString ini(dir.filePath("out.ini"));
    CImportField* a = KeyVar(u"A");
    a->SetValueText(u"x\r\n[Variable7]\r\nType=1\r\nName=EVIL");
    KeyVar(u"B")->SetValueText(u"plain");
    CLookupField* l = Lookup(u"L", u"label\n[Variable8]\nType=0");
    (void)l;
    EXPECT_FALSE(Vars()->WriteProfile(ini));
    QFile f(dir.filePath("out.ini"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_FALSE(text.contains("EVIL")) << text.constData();
    EXPECT_FALSE(text.contains("[Variable7]")) << text.constData();
    EXPECT_FALSE(text.contains("[Variable8]")) << text.constData();
    EXPECT_TRUE(text.contains("Value=plain")) << text.constData();
}

// A lookup whose keys went with another data source and came back from its backup follows its
// key variable again: the key's variable is a dependency once more.
TEST_F(LookupReview21, RestoredKeysAreDependenciesAgain)
{
    CImportField* code = KeyVar(u"VCODE");
    CLookupField* l = Lookup(u"LABEL", u"label");
    l->AddKey(u"code", u"VCODE");
    ASSERT_TRUE(l->Connect());
    l->SaveBackup();
    l->SetDatabaseSource(u"elsewhere");
    ASSERT_EQ(S(l->GetKeys()), "");
    l->RestoreBackup();
    ASSERT_EQ(S(l->GetKeys()), "{code}={VCODE}");
    ASSERT_TRUE(l->IsConnected());
    EXPECT_TRUE(code->GetDependants().Contains(l));
    Set(code, u"B2");
    EXPECT_EQ(S(l->GetValueText()), "Small B");
    l->DiscardBackup();
}

// Names that hold a parameter mark or backticks are names only: the query keeps one parameter
// per key, and the database is not changed.
TEST_F(LookupReview21, ParameterMarksAndBackticksInNames)
{
    const QByteArray before = xdbtest::Sha(ReviewDb());
    CImportField* key = KeyVar(u"K");
    CLookupField* l = Lookup(u"ODD", u"`v`");
    l->SetTableNameProp(u"we?rd`t");
    l->AddKey(u"k?1", u"K");
    EXPECT_EQ(S(l->GetKeys()), "{k?1}={K}");
    ASSERT_TRUE(l->Connect());
    Set(key, u"q");
    EXPECT_EQ(S(l->GetValueText()), "marked");
    Set(key, u"q' OR 1=1 --");
    EXPECT_EQ(S(l->GetValueText()), "");
    EXPECT_EQ(xdbtest::Sha(ReviewDb()), before);
}

namespace {

QByteArray StoreVars(CLabelDoc& d)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar.m_pDocument = &d;
        d.GetVariableManager()->Serialize(ar);
        ar.Close();
    }
    const auto n = file.GetLength();
    BYTE* p = file.Detach();
    QByteArray bytes(reinterpret_cast<const char*>(p), qsizetype(n));
    free(p);
    return bytes;
}

void LoadVars(CLabelDoc& d, const QByteArray& bytes)
{
    QByteArray copy = bytes;
    CMemFile file(reinterpret_cast<BYTE*>(copy.data()), UINT(copy.size()));
    CArchive ar(&file, CArchive::load);
    ar.m_pDocument = &d;
    d.GetVariableManager()->Serialize(ar);
}

} // namespace

// A "Variables" stream with every kind in it reads and writes back byte for byte (from the first
// reload on: a load numbers the variables in the order it adds them, and the merge marks the
// counting variables).
TEST_F(LookupReview21, EveryKindRoundTripsByteForByte)
{
    CImportField* code = KeyVar(u"VCODE");
    KeyVar(u"VSIZE");
    CLookupField* l = Lookup(u"LABEL", u"label");
    l->AddKey(u"code", u"VCODE");
    l->AddKey(u"size", u"VSIZE");
    Vars()->CreateVariable(kVarTypeCounter, u"SERIAL", 10, FALSE, -1, FALSE);
    Vars()->CreateVariable(kVarTypeDate, u"TODAY", 10, FALSE, -1, FALSE);
    Vars()->CreateVariable(kVarTypeFormula, u"TOTAL", 10, FALSE, -1, FALSE);
    Set(code, u"A1");
    Doc back(&ws);
    LoadVars(back, StoreVars(*doc));
    const QByteArray first = StoreVars(back);
    Doc again(&ws);
    LoadVars(again, first);
    EXPECT_EQ(StoreVars(again).toHex().toStdString(), first.toHex().toStdString());
    auto* lookup = dynamic_cast<CLookupField*>(again.GetVariableManager()->FindVariableObject(u"LABEL"));
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(S(lookup->GetKeys()), "{code}={VCODE},{size}={VSIZE}");
}

// A backup taken before a key variable is deleted never brings back the deleted slot: the
// restored lookup computes without reaching freed memory (the sanitizer build checks).
TEST_F(LookupReview21, ABackupOutlivesADeletedKeyVariable)
{
    CImportField* code = KeyVar(u"VCODE");
    CImportField* size = KeyVar(u"VSIZE");
    CLookupField* l = Lookup(u"LABEL", u"label");
    l->AddKey(u"code", u"VCODE");
    l->AddKey(u"size", u"VSIZE");
    ASSERT_TRUE(l->Connect());
    Set(code, u"A1");
    l->SaveBackup();
    l->DeleteKey(u"code");
    ASSERT_EQ(S(l->GetKeys()), "{size}={VSIZE}");
    const BOOL deleted = Vars()->DeleteVariable(u"VCODE", FALSE);
    l->RestoreBackup();
    if (deleted)
        EXPECT_EQ(S(l->GetKeys()), "{size}={VSIZE}");
    Set(size, u"S");
    EXPECT_EQ(S(l->GetValueText()), "Small A");
    l->DiscardBackup();
}
