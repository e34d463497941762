// The variable base and its slot: the compute protocol over dependants (chains, diamonds,
// loops), the mutual dependency lists, renaming, the driver record, per-job values, the
// archive and INI forms, and the automation members.
#include "TestKind.h"
#include "engine/document/DispHelpers.h"

#include "platform/foundation/CArchive.h"
#include "platform/foundation/CodePage.h"
#include "platform/foundation/CMemFile.h"
#include "platform/system/Profile.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include <cstring>
#include <string>
#include <vector>

using namespace doctest;
using NameList = std::vector<std::string>;

namespace {

std::vector<WORD> g_managerErrors;

class Variables : public ::testing::Test {
protected:
    void SetUp() override
    {
        CTestKind::RegisterForAllTypes();
        CTestKind::Log().clear();
        g_managerErrors.clear();
        CVariableFieldManager::SetErrorHandler([](WORD code) { g_managerErrors.push_back(code); });
    }
    void TearDown() override { CVariableFieldManager::SetErrorHandler(nullptr); }

    CVariableField* Make(const char* name, const char* value = "", int type = kVarTypeImport)
    {
        CVariableField* slot = manager.CreateVariable(type, CString(name), 255, FALSE, -1, FALSE);
        if (slot)
            slot->GetVariable()->SetValueText(CString(value));
        return slot;
    }
    // user uses used
    static void Uses(CVariableField* user, CVariableField* used) { user->GetVariable()->AddReference(used, FALSE); }
    static std::string Value(CVariableField* slot) { return slot->GetVariable()->GetValueText().ToUtf8(); }

    CVariableFieldManager manager{nullptr, FALSE, kDisplayNames};
};

} // namespace

TEST_F(Variables, ChainAndDiamondRecomputeOnceEachInOrder)
{
    // chain: A <- B <- C <- D (each takes the one before plus one), made in reverse
    CVariableField* d = Make("D");
    CVariableField* c = Make("C");
    CVariableField* b = Make("B");
    CVariableField* a = Make("A", "1");
    KindOf(a)->addOne = false;
    Uses(b, a);
    Uses(c, b);
    Uses(d, c);
    // diamond: E <- F, E <- G, F and G <- H
    CVariableField* h = Make("H");
    CVariableField* g = Make("G");
    CVariableField* f = Make("F");
    CVariableField* e = Make("E", "10");
    KindOf(e)->addOne = false;
    Uses(f, e);
    Uses(g, e);
    Uses(h, g);
    Uses(h, f);

    manager.RecomputeAll(TRUE, TRUE);
    const NameList& log = CTestKind::Log();
    EXPECT_EQ(log.size(), 8u);
    for (CVariableField* s : {a, b, c, d, e, f, g, h})
        EXPECT_EQ(KindOf(s)->computes, 1) << s->GetVariable()->GetName().ToUtf8();
    auto at = [&](const char* n) { return std::find(log.begin(), log.end(), n) - log.begin(); };
    EXPECT_LT(at("A"), at("B"));
    EXPECT_LT(at("B"), at("C"));
    EXPECT_LT(at("C"), at("D"));
    EXPECT_LT(at("E"), at("F"));
    EXPECT_LT(at("E"), at("G"));
    EXPECT_LT(at("F"), at("H"));
    EXPECT_LT(at("G"), at("H"));
    EXPECT_EQ(Value(d), "4");
    EXPECT_EQ(Value(h), "12");
    EXPECT_EQ(manager.GetCyclesCut(), 0);

    // the plain protocol: computing one variable recomputes its dependants
    a->GetVariable()->SetValueText(u"5");
    a->GetVariable()->Compute(TRUE);
    EXPECT_EQ(Value(d), "8");
    // a computed variable does nothing until its mark is cleared
    const int before = KindOf(a)->computes;
    a->GetVariable()->Compute(TRUE);
    EXPECT_EQ(KindOf(a)->computes, before);

    // a variable added later joins the next pass, after what it uses
    CVariableField* i = Make("I");
    Uses(i, d);
    manager.RecomputeAll(TRUE, FALSE);
    EXPECT_EQ(Value(i), "9");
    // the pass over shown variables computes them and what depends on them, nothing else
    for (CVariableField* s : {a, b, c, d, e, f, g, h, i})
        KindOf(s)->computes = 0;
    int link = 0;
    c->AddLink(&link);
    manager.ComputeAll(1, FALSE);
    for (CVariableField* s : {c, d, i})
        EXPECT_EQ(KindOf(s)->computes, 1) << s->GetVariable()->GetName().ToUtf8();
    for (CVariableField* s : {a, b, e, f, g, h})
        EXPECT_EQ(KindOf(s)->computes, 0) << s->GetVariable()->GetName().ToUtf8();
    c->RemoveLink(&link);
    manager.ComputeAll(1, FALSE);
    EXPECT_EQ(KindOf(c)->computes, 1);
}

TEST_F(Variables, LoopOfDependantsIsCutAndReported)
{
    CVariableField* a = Make("A", "1");
    CVariableField* b = Make("B");
    CVariableField* c = Make("C");
    Uses(a, c); // A <- C <- B <- A
    Uses(b, a);
    Uses(c, b);
    const long cycles = CVariableObject::GetCycleCount();
    a->GetVariable()->Compute(TRUE); // would recurse without end
    EXPECT_GT(CVariableObject::GetCycleCount(), cycles);
    EXPECT_LE(KindOf(a)->computes, 2);

    for (CVariableField* s : {a, b, c})
        KindOf(s)->computes = 0;
    manager.RecomputeAll(TRUE, FALSE);
    EXPECT_EQ(manager.GetCyclesCut(), 1);
    for (CVariableField* s : {a, b, c})
        EXPECT_EQ(KindOf(s)->computes, 1);
    // a variable that uses itself
    Uses(b, b);
    manager.RecomputeAll(TRUE, FALSE);
    b->GetVariable()->SetComputing(FALSE);
    b->GetVariable()->Compute(FALSE);
}

TEST_F(Variables, ListsStayMutualThroughRemovalDeletionAndChecks)
{
    CVariableField* a = Make("A");
    CVariableField* b = Make("B");
    CVariableField* c = Make("C");
    Uses(b, a);
    Uses(c, a);
    Uses(c, b);
    EXPECT_EQ(a->GetVariable()->GetDependants().GetCount(), 2);

    // a repeated reference, as only a file can hold it: RemoveReference takes the first
    CVariableObject* cv = c->GetVariable();
    cv->GetReferences().Add(a, TRUE);
    EXPECT_EQ(cv->GetReferenceCount(), 3);
    cv->RemoveReference(a);
    EXPECT_EQ(cv->GetReferenceCount(), 2);
    EXPECT_FALSE(a->GetVariable()->GetDependants().Contains(cv));
    // the check keeps one mutual pair of a repeat, and drops one-sided entries
    cv->GetReferences().RemoveAll(FALSE);
    cv->GetReferences().Add(a, TRUE);
    cv->GetReferences().Add(a, TRUE);
    a->GetVariable()->GetDependants().AddTail(cv);
    b->GetVariable()->GetDependants().AddTail(cv); // c does not reference b any more
    cv->CheckReferences();
    b->GetVariable()->CheckReferences();
    EXPECT_EQ(cv->GetReferenceCount(), 1);
    EXPECT_EQ(cv->GetReferenceAt(0), a);
    EXPECT_TRUE(a->GetVariable()->GetDependants().Contains(cv));
    EXPECT_FALSE(b->GetVariable()->GetDependants().Contains(cv));

    // deleting a used variable takes it out of its users' references
    CVariableField* gone = manager.RemoveVariable(u"A", nullptr);
    ASSERT_EQ(gone, a);
    delete gone;
    EXPECT_EQ(b->GetVariable()->GetReferenceCount(), 0);
    EXPECT_EQ(cv->GetReferenceCount(), 0);
    // deleting a user takes it out of the dependants of what it used
    Uses(c, b);
    delete manager.RemoveVariable(u"C", nullptr);
    EXPECT_FALSE(b->GetVariable()->GetDependants().HasAny());
}

TEST_F(Variables, RenameMovesTheKeyTellsDependantsAndRefusesTakenOrEmptyNames)
{
    CVariableField* a = Make("A");
    CVariableField* b = Make("B");
    CVariableField* c = Make("C");
    Uses(b, a);
    Uses(c, a);
    EXPECT_TRUE(a->Rename(u" Alpha "));
    EXPECT_EQ(manager.FindVariable(u"ALPHA"), a);
    EXPECT_EQ(manager.FindVariable(u"A"), nullptr);
    EXPECT_EQ(a->GetVariable()->GetName(), "Alpha");
    EXPECT_EQ(KindOf(b)->renames, NameList{"A->Alpha"});
    EXPECT_EQ(KindOf(c)->renames, NameList{"A->Alpha"});
    // a change of case of its own name is allowed
    EXPECT_TRUE(a->Rename(u"ALPHA"));
    EXPECT_EQ(manager.FindVariable(u"alpha"), a);
    EXPECT_TRUE(g_managerErrors.empty());
    // onto another variable's name, or an empty one: refused, nothing moves
    for (const char16_t* refused : {u"b", u"", u"   ", u"x{y}"}) {
        g_managerErrors.clear();
        EXPECT_FALSE(a->Rename(refused));
        EXPECT_EQ(g_managerErrors, std::vector<WORD>{CVariableField::kErrorIncorrectName});
    }
    EXPECT_EQ(manager.FindVariable(u"B"), b);
    EXPECT_EQ(manager.FindVariable(u"ALPHA"), a);
    EXPECT_EQ(manager.GetCount(), 3);
    // through the automation Name
    EXPECT_EQ(Put(a->GetVariable(), 1, Str(u"Beta")), S_OK);
    EXPECT_EQ(manager.FindVariable(u"BETA"), a);
}

TEST_F(Variables, AutomationMembers)
{
    CVariableField* a = Make("A", "v");
    CVariableObject* v = a->GetVariable();
    VARIANT r;
    EXPECT_EQ(Get(v, 0, &r), S_OK); // Value is the default member
    EXPECT_EQ(CString(r.bstrVal), "v");
    VariantClear(&r);
    EXPECT_EQ(Put(v, 2, Str(u"w")), S_OK);
    EXPECT_EQ(v->GetValueText(), "w");
    EXPECT_EQ(v->GetDisplayValue(), "w"); // computed after the put
    for (auto [put, got] : {std::pair<long, long>{0, 1}, {40000, 32767}, {12, 12}}) {
        EXPECT_EQ(Put(v, 9, I4(put)), S_OK);
        EXPECT_EQ(Get(v, 9, &r), S_OK);
        EXPECT_EQ(r.lVal, got);
    }
    EXPECT_EQ(Get(v, 3, &r), S_OK);
    EXPECT_EQ(r.iVal, 0);
    // IncludeInLogFile goes to the output format; without one it reads FALSE
    EXPECT_EQ(Put(v, 8, Bool(true)), S_OK);
    EXPECT_EQ(Get(v, 8, &r), S_OK);
    EXPECT_EQ(r.boolVal, 0);
    KindOf(a)->format = new COutputFormat(nullptr);
    EXPECT_EQ(Put(v, 8, Bool(true)), S_OK);
    EXPECT_EQ(Get(v, 8, &r), S_OK);
    EXPECT_NE(r.boolVal, 0);
    EXPECT_EQ(Call(v, 6, I4(0), &r), S_OK);
    EXPECT_EQ(r.boolVal, 0);
    // a client's last release leaves the variable to its slot
    LPDISPATCH d = v->GetIDispatch(TRUE);
    d->Release();
    EXPECT_EQ(v->GetValueText(), "w");
}

TEST_F(Variables, ValueTextAndMarksAndJobValues)
{
    CVariableField* a = Make("A", "x");
    CVariableObject* v = a->GetVariable();
    v->Compute(FALSE);
    EXPECT_TRUE(v->IsComputed());
    EXPECT_FALSE(v->SetValueText(u"x"));
    EXPECT_TRUE(v->IsComputed()) << "an unchanged text keeps the mark";
    EXPECT_TRUE(v->SetValueText(u"y"));
    EXPECT_FALSE(v->IsComputed());

    v->SizeJobValues(2);
    v->Compute(FALSE);
    v->StoreJobValue(1);
    v->StoreJobValue(3); // beyond the arrays: nothing
    CString out(u"kept");
    v->GetJobValueAt(&out, 3);
    EXPECT_EQ(out, "kept");
    v->GetJobRawValueAt(&out, 1);
    EXPECT_EQ(out, "y");
    v->SaveCurrentAsSaved();
    v->SetValueText(u"z");
    EXPECT_TRUE(v->RestoreSavedValue());
    EXPECT_EQ(v->GetValueText(), "y");
}

TEST_F(Variables, DisplayTextAndValueSource)
{
    CVariableField* a = Make("Name1", "val");
    a->GetVariable()->SetMaxLength(5);
    a->GetVariable()->Compute(FALSE);
    struct Case {
        UINT mode;
        const char* text;
    } cases[] = {{kDisplayNames, "Name1"}, {kDisplayPlaceholders, "XXXXX"}, {kDisplayValues, "val"},
                 {kDisplayValues2, "val"}, {0x1234, "unchanged"}};
    for (const Case& c : cases) {
        manager.SetDisplayMode(c.mode);
        CString out(u"unchanged");
        a->GetDisplayText(&out);
        EXPECT_EQ(out, c.text);
    }
    EXPECT_FALSE(manager.ShowsValues());
    // only a variable a drawing object shows has a value source
    EXPECT_FALSE(a->HasValueSource());
    int link = 0;
    a->AddLink(&link);
    EXPECT_TRUE(a->HasValueSource());
    a->RemoveLink(&link);
    EXPECT_FALSE(a->HasLinks());
}

TEST_F(Variables, DriverRecordCutsTextsToWholeCharacters)
{
    const CString longName = CString(std::string(1500, 'N').c_str());
    CVariableField* a = manager.CreateVariable(kVarTypeDate, longName, 40, FALSE, -1, FALSE);
    ASSERT_NE(a, nullptr);
    a->GetVariable()->SetValueText(u"v1");
    std::vector<BYTE> record(kPrinterVariableRecordSize, 0xEE);
    std::fill(record.begin(), record.end(), 0);
    a->BuildPrinterRecord(record.data(), 1, FALSE);
    EXPECT_EQ(record[0] | (record[1] << 8), 2);
    EXPECT_EQ(record[4], 40);
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(&record[kPrinterRecordNameOffset])), 1023u);
    EXPECT_STREQ(reinterpret_cast<char*>(&record[kPrinterRecordValueOffset]), "_ERROR");
    // with job values: entry n when there is one
    a->SizeJobValues(2);
    a->GetVariable()->StoreJobValue(2);
    a->BuildPrinterRecord(record.data(), 2, TRUE);
    EXPECT_STREQ(reinterpret_cast<char*>(&record[kPrinterRecordValueOffset]), "v1");
    a->BuildPrinterRecord(record.data(), 3, TRUE);
    EXPECT_STREQ(reinterpret_cast<char*>(&record[kPrinterRecordValueOffset]), "_ERROR");
    // a name of accented letters goes in the ANSI code page, one byte each
    CVariableField* wide = manager.CreateVariable(kVarTypeFormula, CString(QString(700, QChar(0x00E9))), 40, FALSE, -1, FALSE);
    ASSERT_NE(wide, nullptr);
    std::fill(record.begin(), record.end(), 0);
    wide->BuildPrinterRecord(record.data(), 1, FALSE);
    EXPECT_EQ(record[0], 0x20);
    const size_t n = std::strlen(reinterpret_cast<char*>(&record[kPrinterRecordNameOffset]));
    EXPECT_EQ(n, 700u);
    EXPECT_EQ(BYTE(record[kPrinterRecordNameOffset]), 0xE9);
    // in a double-byte code page the cut falls between characters: 511 of them, 1022 bytes
    const UINT saved = marlo::GetAnsiCodePage();
    marlo::SetAnsiCodePage(932);
    CVariableField* kana = manager.CreateVariable(kVarTypeFormula, CString(QString(700, QChar(0x3042))), 40, FALSE, -1, FALSE);
    ASSERT_NE(kana, nullptr);
    std::fill(record.begin(), record.end(), 0);
    kana->BuildPrinterRecord(record.data(), 1, FALSE);
    marlo::SetAnsiCodePage(saved);
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(&record[kPrinterRecordNameOffset])), 1022u);
}

TEST_F(Variables, ArchiveFormKeepsValuesAndBothLists)
{
    CVariableField* a = Make("A", "1");
    CVariableField* b = Make("B", "2");
    Uses(b, a);
    b->GetVariable()->SetDisplayValue(u"disp");
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar << static_cast<const CObject*>(a) << static_cast<const CObject*>(b);
    }
    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    CObject* la = nullptr;
    CObject* lb = nullptr;
    ar >> la >> lb;
    auto* sa = static_cast<CVariableField*>(la);
    auto* sb = static_cast<CVariableField*>(lb);
    ASSERT_TRUE(sa && sb && sa->GetVariable() && sb->GetVariable());
    EXPECT_STREQ(sa->GetVariable()->GetRuntimeClass()->m_lpszClassName, "CTestKind");
    EXPECT_EQ(sb->GetVariable()->GetValueText(), "2");
    EXPECT_EQ(sb->GetVariable()->GetSavedValue()->GetText(), "2");
    EXPECT_EQ(sb->GetVariable()->GetDisplayValue(), "disp");
    EXPECT_EQ(sb->GetVariable()->GetReferenceAt(0), sa);
    EXPECT_TRUE(sa->GetVariable()->GetDependants().Contains(sb->GetVariable()));
    delete sb;
    delete sa;
}

TEST_F(Variables, IniFormTypesNamesAndLengths)
{
    QTemporaryDir dir;
    const CString file(dir.filePath(QStringLiteral("vars.ini")));
    struct Case {
        const char* section;
        const char* lines; // key=value pairs, one per line
        BOOL read;
        int type;
        LONG maxLength;
    } cases[] = {
        {"V1", "Type=5\nName=Look\nMaxLength=0", TRUE, kVarTypeLookup, 1},
        {"V2", "Type=3\nName=Form", TRUE, kVarTypeImport, 10},
        {"V3", "Type=7\nName=Bad", FALSE, kVarTypeNone, 0},
        {"V4", "Type=0\nName=Bad", FALSE, kVarTypeNone, 0},
        {"V5", "Type=2\nName=Day\nMaxLength=99999", TRUE, kVarTypeDate, 32767},
    };
    for (const Case& c : cases) {
        QString text = QString::fromUtf8(c.lines);
        for (const QString& line : text.split(u'\n'))
            WritePrivateProfileString(CString(c.section), CString(line.section(u'=', 0, 0)),
                                      CString(line.section(u'=', 1)), file);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        CVariableField slot(nullptr, kVarTypeNone, &manager, FALSE);
        EXPECT_EQ(slot.GetVariable(), nullptr);
        EXPECT_EQ(slot.ReadProfile(CString(c.section), file, &manager), c.read);
        EXPECT_EQ(slot.GetType(), c.type);
        if (c.read) {
            EXPECT_EQ(slot.GetMaxLength(), c.maxLength);
        }
    }
    // written back with the type itself
    CVariableField* d = Make("Day", "x", kVarTypeDate);
    EXPECT_TRUE(d->WriteProfile(u"Out", file));
    EXPECT_EQ(GetPrivateProfileInt(u"Out", u"Type", -1, file), 3u);
    TCHAR buffer[64];
    GetPrivateProfileString(u"Out", u"Name", u"", buffer, 64, file);
    EXPECT_EQ(CString(buffer), "Day");
}

// "Type" is written as the slot's own type (the variable description of print output files
// keeps these codes) and read in the codes of label text files, so a written section does not
// always read back as what it was: a form variable is refused, a lookup comes back as a date and
// a date as a form variable.
TEST_F(Variables, IniTypeIsWrittenAsTheSlotTypeAndReadInTextFileCodes)
{
    QTemporaryDir dir;
    const CString file(dir.filePath(QStringLiteral("types.ini")));
    struct Case {
        int type;
        UINT written;
        int readBack;
    } cases[] = {
        {kVarTypeImport, 0, kVarTypeNone},    {kVarTypeCounter, 1, kVarTypeCounter}, {kVarTypeLookup, 2, kVarTypeDate},
        {kVarTypeDate, 3, kVarTypeImport},    {kVarTypeFormula, 4, kVarTypeFormula},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const CString section = CString::Formatted(u"T%d", c.type);
        CVariableField* slot = Make("Kind", "", c.type);
        ASSERT_NE(slot, nullptr);
        slot->WriteProfile(section, file);
        EXPECT_EQ(GetPrivateProfileInt(section, u"Type", -1, file), c.written);
        CVariableField back(nullptr, kVarTypeNone, &manager, FALSE);
        EXPECT_EQ(back.ReadProfile(section, file, &manager) != FALSE, c.readBack != kVarTypeNone);
        EXPECT_EQ(back.GetType(), c.readBack);
        manager.DeleteVariable(u"Kind", FALSE);
    }
}

TEST_F(Variables, PropertyCallbackWritesWithinTheDriversBuffer)
{
    CVariableField* a = Make("Weight", "12");
    a->GetVariable()->SetMaxLength(300);
    char16_t text[16];
    VariablePropertyCallback(text, sizeof(text), 1, a);
    EXPECT_EQ(CString(text), "Weight");
    // a buffer too small for the text gets what fits and the zero
    char16_t small[4];
    VariablePropertyCallback(small, sizeof(small), 1, a);
    EXPECT_EQ(CString(small), "Wei");
    BYTE number[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    VariablePropertyCallback(number, 2, 8, a); // no room for 32 bits: nothing
    EXPECT_EQ(number[0], 0xEE);
    VariablePropertyCallback(number, 4, 8, a);
    EXPECT_EQ(number[0] | (number[1] << 8), 300);
    // without an output format: no pad character; property 19 says no counter in use
    number[0] = 0xEE;
    VariablePropertyCallback(number, 4, 6, a);
    EXPECT_EQ(number[0], 0xEE);
    VariablePropertyCallback(number, 4, 19, a);
    EXPECT_EQ(number[0], 0);
    KindOf(a)->format = new COutputFormat(nullptr);
    KindOf(a)->format->SetPadding(u'0', 4);
    KindOf(a)->format->SetPrefix(u"N");
    VariablePropertyCallback(number, 4, 6, a);
    EXPECT_EQ(number[0], 0x30);
    VariablePropertyCallback(text, sizeof(text), 4, a);
    EXPECT_EQ(CString(text), "N");
    VariablePropertyCallback(nullptr, 4, 1, a);
    VariablePropertyCallback(text, sizeof(text), 99, a);
}
