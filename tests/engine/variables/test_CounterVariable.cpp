// The counter variable in a document: carry chains through the compute protocol, the INI
// carry-from link resolved by name, automation puts, running totals and restored values.
#include "document/CLabelDoc.h"
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/COutputFormat.h"
#include "variables/CValue.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

class CounterVariable : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterVariableKinds();
        m_doc = std::make_unique<CLabelDoc>();
        m_manager = m_doc->GetVariableManager();
        ASSERT_NE(m_manager, nullptr);
    }

    CCounterField* Make(const char16_t* name, const char16_t* start, const char16_t* max = u"9",
                        const char16_t* reset = u"0")
    {
        CVariableField* slot = m_manager->CreateVariable(kVarTypeCounter, CString(name), 255, FALSE, -1, FALSE);
        EXPECT_NE(slot, nullptr);
        auto* v = slot ? DYNAMIC_DOWNCAST(CCounterField, slot->GetVariable()) : nullptr;
        EXPECT_NE(v, nullptr);
        if (!v)
            return nullptr;
        v->SetValueText(CString(start));
        v->GetCounter()->SetResetValue(CString(reset));
        v->GetCounter()->SetMaxValue(CString(max));
        v->GetCounter()->SetRepeatsLeft(1);
        return v;
    }

    // One label: every counter is asked to step and recomputed, as the print loop does.
    void Label(const std::vector<CCounterField*>& counters)
    {
        for (CCounterField* v : counters) {
            CCounter* c = v->GetCounter();
            c->SetAdvanced(FALSE);
            c->Advance(1, FALSE);
            c->SetAdvanced(FALSE);
            v->SetComputing(FALSE);
            v->Compute(TRUE);
        }
    }

    static std::string Values(const std::vector<CCounterField*>& counters)
    {
        std::string out;
        for (CCounterField* v : counters)
            out += (out.empty() ? "" : "/") + v->GetValueText().ToUtf8();
        return out;
    }

    std::unique_ptr<CLabelDoc> m_doc;
    CVariableFieldManager* m_manager = nullptr;
    QTemporaryDir m_dir;
};

TEST_F(CounterVariable, FactoryMakesACounterInUse)
{
    CVariableField* slot = m_manager->CreateVariable(kVarTypeCounter, CString(u"Serial"), 255, FALSE, -1, FALSE);
    ASSERT_NE(slot, nullptr);
    auto* v = DYNAMIC_DOWNCAST(CCounterField, slot->GetVariable());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetValueText(), CString(u"0"));
    EXPECT_TRUE(v->UsesCounter());
    EXPECT_EQ(v->GetTriggerMode(), 1);
    EXPECT_EQ(slot->GetCounter(), v->GetCounter());
    EXPECT_STREQ(v->GetRuntimeClass()->m_lpszClassName, "CCounterField");
}

TEST_F(CounterVariable, CarryChainsStepOnWrap)
{
    CCounterField* units = Make(u"Units", u"8");
    CCounterField* tens = Make(u"Tens", u"0", u"2");
    CCounterField* hundreds = Make(u"Hundreds", u"0");
    ASSERT_TRUE(tens->GetCounter()->SetCarryFromByName(u"units", 1));
    ASSERT_TRUE(hundreds->GetCounter()->SetCarryFromByName(u" TENS ", 1));
    EXPECT_EQ(tens->GetTriggerMode(), 2);
    // walk order of the loop does not matter: carried counters never step on their own
    const std::vector<CCounterField*> order{hundreds, units, tens};
    const std::vector<CCounterField*> shown{units, tens, hundreds};
    std::vector<std::string> seen;
    for (int label = 1; label <= 23; ++label) {
        Label(order);
        seen.push_back(Values(shown));
    }
    EXPECT_EQ(seen[0], "9/0/0");
    EXPECT_EQ(seen[1], "0/1/0");
    EXPECT_EQ(seen[10], "9/1/0");
    EXPECT_EQ(seen[11], "0/2/0");
    EXPECT_EQ(seen[21], "0/0/1");
    EXPECT_EQ(seen[22], "1/0/1");
}

TEST_F(CounterVariable, CarryLinksRefuseCyclesAndUnknownNames)
{
    CCounterField* a = Make(u"A", u"0");
    CCounterField* b = Make(u"B", u"0");
    ASSERT_TRUE(a->GetCounter()->SetCarryFromByName(u"B", 1));
    EXPECT_FALSE(b->GetCounter()->SetCarryFromByName(u"A", 1));
    EXPECT_EQ(b->GetCounter()->GetCarryFrom(), nullptr);
    EXPECT_FALSE(b->GetCounter()->SetCarryFromByName(u"B", 1)); // itself
    EXPECT_FALSE(b->GetCounter()->SetCarryFromByName(u"Nobody", 7));
    EXPECT_EQ(b->GetCounter()->GetRepeat(), 7);
    EXPECT_TRUE(a->GetCounter()->IsCarriedFrom(b->GetCounter()));
    EXPECT_FALSE(b->GetCounter()->IsCarriedFrom(a->GetCounter()));
    // SetRepeat drops the link
    a->GetCounter()->SetRepeat(0);
    EXPECT_EQ(a->GetCounter()->GetCarryFrom(), nullptr);
    EXPECT_EQ(a->GetCounter()->GetRepeat(), 1);
}

// The INI key names the carry-from variable; it is linked by name once every section is read,
// to the variable itself (a copy would never step), and a link back is refused.
TEST_F(CounterVariable, IniCarryFromResolvedAfterAllSections)
{
    const QString ini = m_dir.filePath(u"carry.ini"_qs);
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Variable1]\nIncrement=+1\nCarryFromCounter=B\nMaxValue=9\nResetValue=0\n"
            "[Variable2]\nIncrement=+1\nCarryFromCounter=A\nMaxValue=1\nResetValue=0\n"
            "[Variable3]\nIncrement=+1\nCarryFromCounter=Nobody\n");
    f.close();
    CCounterField* a = Make(u"A", u"0");
    CCounterField* b = Make(u"B", u"0");
    CCounterField* c = Make(u"C", u"0");
    ASSERT_TRUE(a->GetCounter()->ReadProfile(u"Variable1", CString(ini), m_manager));
    ASSERT_TRUE(b->GetCounter()->ReadProfile(u"Variable2", CString(ini), m_manager));
    ASSERT_TRUE(c->GetCounter()->ReadProfile(u"Variable3", CString(ini), m_manager));
    EXPECT_EQ(a->GetCounter()->GetCarryFrom(), nullptr); // not yet
    CCounterField::ResolveCarryLinks(m_manager);
    // the walk order decides which of the two links is made first; exactly one stands
    const bool aLinked = a->GetCounter()->GetCarryFrom() != nullptr;
    const bool bLinked = b->GetCounter()->GetCarryFrom() != nullptr;
    EXPECT_NE(aLinked, bLinked);
    EXPECT_EQ(c->GetCounter()->GetCarryFrom(), nullptr);
    CCounterField* carried = aLinked ? a : b;
    CCounterField* source = aLinked ? b : a;
    EXPECT_EQ(carried->GetCounter()->GetCarryFrom(), source->GetVariableField());
    EXPECT_TRUE(carried->GetCounter()->IsCountAlways());
    // the link is live: the carried counter steps when its source wraps
    carried->GetCounter()->SetRepeatsLeft(0);
    source->GetCounter()->SetMaxValue(u"1");
    source->GetCounter()->SetCountAlways(TRUE);
    source->GetCounter()->SetRepeatsLeft(0);
    Label({source, carried});
    Label({source, carried});
    EXPECT_EQ(source->GetValueText(), CString(u"0"));
    EXPECT_EQ(carried->GetValueText(), CString(u"1"));
}

TEST_F(CounterVariable, AutomationPuts)
{
    CCounterField* v = Make(u"Serial", u"5", u"9999");
    v->SetLabelCopies(0);
    EXPECT_EQ(v->GetLabelCopies(), 1);
    v->SetLabelCopies(-3);
    EXPECT_EQ(v->GetLabelCopies(), 1);
    v->SetLabelCopies(4);
    EXPECT_EQ(v->GetLabelCopies(), 4);
    v->SetBaseType(7);
    EXPECT_EQ(v->GetBaseType(), 10);
    v->SetBaseType(16);
    EXPECT_EQ(v->GetBaseType(), 16);
    v->SetTriggerMode(3);
    EXPECT_EQ(v->GetTriggerMode(), 1);
    v->SetPadCharacter(u"");
    EXPECT_EQ(v->GetPadCharacter(), CString());
    v->SetPadCharacter(u"abc");
    EXPECT_EQ(v->GetPadCharacter(), CString(u"a"));
    // trigger parameter: a number sets the repeat, a name (in mode 2) the carry link
    VARIANT five;
    VariantInit(&five);
    five.vt = VT_BSTR;
    five.bstrVal = SysAllocString(u"5");
    v->SetTriggerParameter(five);
    VariantClear(&five);
    EXPECT_EQ(v->GetLabelCopies(), 5);
    Make(u"Other", u"0");
    v->SetTriggerMode(2);
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(u"Other");
    v->SetTriggerParameter(name);
    VariantClear(&name);
    ASSERT_NE(v->GetCounter()->GetCarryFrom(), nullptr);
    EXPECT_EQ(v->GetTriggerMode(), 2);
    // prefix and suffix size the variable
    v->GetCounter()->SetLimits(u"0", u"9999");
    v->SetPrefix(u"AB");
    EXPECT_EQ(v->GetMaxLength(), 6);
    v->SetSuffix(u"-X");
    EXPECT_EQ(v->GetMaxLength(), 8);
    EXPECT_EQ(v->GetDisplayValue().Left(2), CString(u"AB"));
}

TEST_F(CounterVariable, RunningTotalsAreExactIn64Bits)
{
    COutputFormat::SetAccumulatorFolder(CString(m_dir.path()));
    struct Case {
        BOOL inUse;
        const char16_t* value;
        const char16_t* increment;
        LONG quantity;
        int64_t total;
    } cases[] = {
        {TRUE, u"10", u"+1", 3, 24},               // 9 + 8 + 7
        {FALSE, u"12", u"+1", 3, 36},              // 12 x 3
        {FALSE, u"2000000000", u"+1", 3, 6000000000LL},
        {TRUE, u"2000000000", u"-1000000", 4, 8010000000LL},
        {TRUE, u"100000", u"+1", 100000, 4999950000LL},
    };
    for (const Case& k : cases) {
        auto v = std::make_unique<CCounterField>(m_doc.get(), k.inUse, CString(k.value));
        v->GetCounter()->SetIncrement(k.increment);
        EXPECT_EQ(v->ComputeRunningTotal(k.quantity), k.total) << CString(k.value);
    }
    // AfterPrint adds the total to the accumulator file
    auto v = std::make_unique<CCounterField>(m_doc.get(), TRUE, CString(u"10"));
    v->GetOutputFormat()->SetAccumulatorFile(u"total.acc");
    v->AfterPrint(3);
    v->AfterPrint(3);
    QFile acc(m_dir.filePath(u"total.acc"_qs));
    ASSERT_TRUE(acc.open(QIODevice::ReadOnly));
    EXPECT_EQ(acc.readAll().trimmed(), QByteArray("48"));
    COutputFormat::SetAccumulatorFolder(CString());
}

TEST_F(CounterVariable, RestoreSavedValueKeepsCountAlwaysCounters)
{
    CCounterField* v = Make(u"Serial", u"7", u"9999");
    v->SaveCurrentAsSaved();
    v->SetValueText(u"9");
    v->GetCounter()->SetCountAlways(TRUE);
    EXPECT_TRUE(v->RestoreSavedValue());
    EXPECT_EQ(v->GetValueText(), CString(u"9"));
    v->GetCounter()->SetCountAlways(FALSE);
    v->RestoreSavedValue();
    EXPECT_EQ(v->GetValueText(), CString(u"7"));
}

TEST_F(CounterVariable, BackupRestoresTheRules)
{
    CCounterField* v = Make(u"Serial", u"7", u"9999");
    v->GetCounter()->SetIncrement(u"+3");
    v->SaveBackup();
    ASSERT_NE(v->GetBackup(), nullptr);
    v->GetCounter()->SetIncrement(u"-1");
    v->SetValueText(u"1");
    v->RestoreBackup();
    EXPECT_EQ(v->GetCounter()->GetIncrement(), CString(u"+3"));
    EXPECT_EQ(v->GetValueText(), CString(u"7"));
    v->DiscardBackup();
    EXPECT_EQ(v->GetBackup(), nullptr);
}

} // namespace

#include "engine/document/DispHelpers.h"

namespace {

// The members answer by their identifiers, the base's included.
TEST_F(CounterVariable, MembersByIdentifier)
{
    CCounterField* v = Make(u"Serial", u"5", u"9999");
    VARIANT r;
    ASSERT_EQ(doctest::Put(v, 272, doctest::I4(0)), S_OK); // LabelCopies: 0 becomes 1
    ASSERT_EQ(doctest::Get(v, 272, &r), S_OK);
    EXPECT_EQ(r.lVal, 1);
    ASSERT_EQ(doctest::Put(v, 259, doctest::I2(36)), S_OK); // BaseType
    ASSERT_EQ(doctest::Get(v, 259, &r), S_OK);
    EXPECT_EQ(r.iVal, 36);
    ASSERT_EQ(doctest::Put(v, 257, doctest::I4(-3)), S_OK); // Increment from a number
    EXPECT_EQ(v->GetCounter()->GetIncrement(), CString(u"-3"));
    ASSERT_EQ(doctest::Get(v, 257, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BSTR);
    VariantClear(&r);
    ASSERT_EQ(doctest::Put(v, 275, doctest::Bool(true)), S_OK); // IncludeInLogFile
    ASSERT_EQ(doctest::Get(v, 8, &r), S_OK);                     // the base's identifier
    EXPECT_EQ(r.boolVal, VARIANT_TRUE);
    ASSERT_EQ(doctest::Get(v, 2, &r), S_OK); // Value
    EXPECT_EQ(CString(r.bstrVal), CString(u"5"));
    VariantClear(&r);
}

} // namespace

#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"

namespace {

// The carry-from link travels as an object reference to the slot, and comes back as a slot
// holding the linked variable.
TEST_F(CounterVariable, CarryLinkRoundTripsThroughTheArchive)
{
    CCounterField* a = Make(u"Units", u"3");
    CCounterField* b = Make(u"Tens", u"0");
    ASSERT_TRUE(b->GetCounter()->SetCarryFromByName(u"Units", 1));
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        b->GetCounter()->Serialize(ar, 704);
        ar.Close();
    }
    file.SeekToBegin();
    CCounterField loaded(nullptr, TRUE, u"0");
    {
        CArchive ar(&file, CArchive::load);
        loaded.GetCounter()->Serialize(ar, 704);
    }
    CVariableField* link = loaded.GetCounter()->GetCarryFrom();
    ASSERT_NE(link, nullptr);
    ASSERT_NE(link->GetVariable(), nullptr);
    EXPECT_EQ(link->GetVariable()->GetName(), a->GetName());
    EXPECT_EQ(link->GetType(), kVarTypeCounter);
    // The read also made the variables that use the linked one (a copy of "Tens"): in a document
    // their own slots own them, read alone nothing does.
    std::vector<CObject*> users;
    CTagList& dependants = link->GetVariable()->GetDependants();
    for (POSITION pos = dependants.GetHeadPosition(); pos;)
        users.push_back(dependants.GetNext(pos));
    EXPECT_EQ(users.size(), 1u);
    for (CObject* user : users)
        delete user;
    delete link;
}

} // namespace

#include "variables/CShared.h"
#include "variables/CSharedCounter.h"

namespace {

// The print step learns that a shared counter could not record its step.
TEST_F(CounterVariable, StoreErrorsReachThePrintStep)
{
    CShared::SetDefaultFolder(CString(m_dir.filePath(u"absent"_qs)));
    CCounterField* v = Make(u"Serial", u"1", u"9999");
    v->GetCounter()->SetShared(TRUE);
    Make(u"Other", u"1", u"9999");
    EXPECT_FALSE(CCounterField::TakeStoreErrors(m_manager));
    v->GetCounter()->Increment();
    EXPECT_EQ(v->GetValueText(), CString(u"1"));
    EXPECT_TRUE(CCounterField::TakeStoreErrors(m_manager));
    EXPECT_FALSE(CCounterField::TakeStoreErrors(m_manager));
    CShared::SetDefaultFolder(CString());
}

// A counter made shared where no station has counted yet (its file is new and empty) counts on
// from its own value, and its file takes the value it steps to; a file that holds a value is the
// truth for every station.
TEST_F(CounterVariable, ASharedCounterWithANewFileCountsOnFromItsOwnValue)
{
    CShared::SetDefaultFolder(CString(m_dir.path()));
    CCounterField* v = Make(u"Serial", u"100001", u"999999");
    v->GetCounter()->SetShared(TRUE);
    v->SetComputing(FALSE);
    v->Compute(FALSE);
    EXPECT_EQ(v->GetValueText(), CString(u"100001"));
    Label({v});
    EXPECT_EQ(v->GetValueText(), CString(u"100002"));
    QFile file(m_dir.filePath(u"serial.cpt"_qs));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("100002"));
    file.close();
    // Another station stepped the counter meanwhile: its value is taken.
    file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("200000");
    file.close();
    v->SetComputing(FALSE);
    v->Compute(FALSE);
    EXPECT_EQ(v->GetValueText(), CString(u"200000"));
    CShared::SetDefaultFolder(CString());
}

} // namespace

namespace {

// The variable's record: the base, then the output format, then the counting rules.
TEST_F(CounterVariable, VariableRecordRoundTrips)
{
    CCounterField* v = Make(u"Serial", u"0A", u"FFFF");
    v->GetCounter()->SetBase(16);
    v->GetCounter()->SetIncrement(u"+2");
    v->GetCounter()->SetRepeatValue(3);
    v->GetOutputFormat()->SetPrefix(u"SN");
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        v->Serialize(ar);
        ar.Close();
    }
    file.SeekToBegin();
    CCounterField loaded;
    {
        CArchive ar(&file, CArchive::load);
        loaded.Serialize(ar);
        ar.Flush();
    }
    EXPECT_EQ(file.GetPosition(), file.GetLength());
    EXPECT_EQ(loaded.GetName(), CString(u"Serial"));
    EXPECT_EQ(loaded.GetValueText(), CString(u"0A"));
    EXPECT_EQ(loaded.GetOutputFormat()->GetPrefix(), CString(u"SN"));
    EXPECT_EQ(loaded.GetCounter()->GetBase(), 16);
    EXPECT_EQ(loaded.GetCounter()->GetIncrement(), CString(u"+2"));
    EXPECT_EQ(loaded.GetCounter()->GetRepeat(), 3);
    EXPECT_EQ(loaded.GetCounter()->GetVariable(), &loaded);
}

} // namespace
