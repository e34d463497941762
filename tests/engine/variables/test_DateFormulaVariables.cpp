// Date and formula variables in a document's variable manager: values, references, renames,
// cycles, recursion through a date's offset, and the stored forms.
#include "engine/variables/VariablesStream.h"

#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "platform/system/Profile.h"
#include "variables/CDate.h"
#include "variables/CDateField.h"
#include "variables/CFormulaField.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace {

// Reads one key straight from the file, past the field classes, so that what WriteProfile stores
// is checked on its own and not through the matching reader.
CString GetProfileStringForTest(LPCTSTR section, LPCTSTR key, const CString& file) {
    return marlo::GetProfileStringCS(section, key, u"", file);
}

class DateFormulaVariables : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterVariableKinds();
        // The tests expect fixed calendar days from a UTC reference time, which a machine's own
        // zone could shift; tzset makes the C library take up the new TZ.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // Puts a formula variable into the document's manager and hands back the field inside its
    // slot. EXPECT only records a failure and carries on, so the result can be null; tests that
    // depend on it check with ASSERT_TRUE.
    CFormulaField* Formula(const char16_t* name, const char16_t* expression) {
        CVariableField* slot = doc.GetVariableManager()->CreateVariable(kVarTypeFormula, name, 255, FALSE, -1, FALSE);
        EXPECT_NE(slot, nullptr);
        auto* f = dynamic_cast<CFormulaField*>(slot ? slot->GetVariable() : nullptr);
        EXPECT_NE(f, nullptr);
        if (f) f->SetExpression(expression);
        return f;
    }

    // Sets the format before the offset. As with Formula, a failed creation is recorded and null
    // is returned.
    CDateField* Date(const char16_t* name, const char16_t* format, const char16_t* offset) {
        CVariableField* slot = doc.GetVariableManager()->CreateVariable(kVarTypeDate, name, 255, FALSE, -1, FALSE);
        auto* d = dynamic_cast<CDateField*>(slot ? slot->GetVariable() : nullptr);
        EXPECT_NE(d, nullptr);
        if (d) {
            d->SetFormat(format);
            d->SetOffsetText(offset);
        }
        return d;
    }

    // Forces a computation and returns the text as UTF-8. The computing flag is cleared first so
    // that every reading starts from the same state.
    static std::string Value(CVariableObject* v) {
        v->SetComputing(FALSE);
        v->Compute(TRUE);
        return v->GetValueText().ToUtf8();
    }

    // GoogleTest builds a new fixture for each test, so names such as D, F and N can be used again
    // in another test without meeting the earlier variables.
    CLabelDoc doc;
};

} // namespace

TEST_F(DateFormulaVariables, FormulasComputeFromTheVariablesTheyName) {
    CFormulaField* qty = Formula(u"QTY", u"12");
    CFormulaField* lot = Formula(u"Lot No", u"\"L-17\"");
    // Braces allow a name with a space, and {lot no} finds "Lot No" because letter case does not
    // matter in the lookup. 12 * 2.5 gives 30, and the two names used make two references.
    CFormulaField* total = Formula(u"TOTAL", u"QTY * 2.5 & \" pcs / \" & {lot no}");
    ASSERT_TRUE(qty && lot && total);
    EXPECT_EQ(Value(total), "30 pcs / L-17");
    EXPECT_EQ(total->GetReferenceCount(), 2);
    // A change of the named variable reaches the formula through the dependency.
    qty->SetExpression(u"4");
    qty->SetComputing(FALSE);
    // Only QTY is computed here. TOTAL is then read without Value(), so its 4 * 2.5 = 10 can only
    // have come through the dependency.
    qty->Compute(TRUE);
    EXPECT_EQ(total->GetValueText().ToUtf8(), "10 pcs / L-17");
    // Numbers go through the value's number printing.
    CFormulaField* half = Formula(u"HALF", u"1/3");
    EXPECT_EQ(Value(half), "0.3333333333");
    EXPECT_EQ(Value(Formula(u"SYS", u"@SERIALQTY + 1")), "2");
}

TEST_F(DateFormulaVariables, ErrorsAndCyclesGiveErrorText) {
    CFormulaField* zero = Formula(u"Z", u"1/0");
    EXPECT_EQ(Value(zero), "#ERROR");
    CFormulaField* unknown = Formula(u"U", u"NOSUCH + 1");
    EXPECT_FALSE(unknown->IsCompiled());
    EXPECT_EQ(Value(unknown), "#ERROR");
    CFormulaField* self = Formula(u"SELF", u"SELF + 1");
    EXPECT_EQ(Value(self), "#ERROR");
    CFormulaField* a = Formula(u"A", u"1");
    CFormulaField* b = Formula(u"B", u"A + 1");
    EXPECT_EQ(Value(b), "2");
    // B was compiled and computed while A was still the constant 1, so the cycle closes only with
    // this change. Computing must then end in the error text instead of following the two names
    // round for ever.
    a->SetExpression(u"B + 1"); // A and B now name each other
    EXPECT_EQ(Value(a), "#ERROR");
    EXPECT_FALSE(a->VerifyExpression());
    // An empty expression that does not compile leaves the value as it was.
    CFormulaField* empty = Formula(u"E", u"");
    empty->SetValueText(u"kept");
    EXPECT_EQ(Value(empty), "kept");
}

TEST_F(DateFormulaVariables, AChangeOfLetterCaseAloneIsNotTaken) {
    CFormulaField* f = Formula(u"F", u"\"abc\"");
    EXPECT_EQ(Value(f), "abc");
    EXPECT_FALSE(f->SetExpression(u"\"abc\""));
    // The comparison ignores case even inside quotes, where the letters are part of the result, so
    // the stored text and the value both stay "abc".
    EXPECT_FALSE(f->SetExpression(u"\"ABC\""));
    EXPECT_EQ(f->GetExpression(), CString(u"\"abc\""));
    EXPECT_TRUE(f->IsCompiled());
    EXPECT_EQ(Value(f), "abc");
    // through the automation face too: the value is not computed again
    f->SetValueText(u"kept");
    // The text "kept" is a marker: a computation at this point would put "abc" back in its place.
    f->SetExpressionProp(u"\"ABC\"");
    EXPECT_EQ(f->GetExpression(), CString(u"\"abc\""));
    EXPECT_EQ(f->GetValueText(), CString(u"kept"));
    EXPECT_TRUE(f->SetExpression(u"\"abd\""));
    EXPECT_EQ(Value(f), "abd");
}

TEST_F(DateFormulaVariables, RenamingRewritesReferencesOutsideQuotes) {
    Formula(u"N", u"3");
    // The same letter stands bare, quoted and in braces. The rename must change the first and
    // third and leave the quoted text alone.
    CFormulaField* f = Formula(u"F", u"N & \"N\" & {N}");
    CDateField* d = Date(u"D", u"dd", u"+(N)d");
    ASSERT_TRUE(f && d);
    CVariableField* slot = doc.GetVariableManager()->FindVariableByString(u"N");
    ASSERT_TRUE(slot->Rename(u"COUNT"));
    EXPECT_EQ(f->GetExpression(), CString(u"COUNT & \"N\" & {COUNT}"));
    EXPECT_EQ(d->GetOffsetText(), CString(u"+(COUNT)d"));
}

TEST_F(DateFormulaVariables, DatesMoveByTheirOffsetVariable) {
    const int64_t t = 1078488000; // 5 March 2004 12:00 UTC
    // Fixes the date's starting point, so the expected results do not depend on the day the test
    // runs.
    CDate::SetDateReference(t);
    Formula(u"N", u"3");
    CDateField* d = Date(u"D", u"yyyy-mm-dd", u"+(N)d");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetReferenceCount(), 1);
    d->SetFrozen(TRUE);
    // N is 3, so 5 March becomes 8 March, even though the date is frozen.
    EXPECT_EQ(Value(d), "2004-03-08");
    EXPECT_EQ(d->GetOffsetValue(), 3);
    EXPECT_EQ(d->GetOffsetUnit(), 2);
    // The unit codes map to the letter at the end of the offset: 1 is h, 2 is d and 3 is m.
    // Changing the unit keeps the variable part (N).
    d->SetOffsetUnit(3);
    EXPECT_EQ(d->GetOffsetText(), CString(u"+(N)m"));
    // An unknown name clears the whole offset text, not just the name, and drops the reference to
    // N.
    d->SetOffsetVariableName(u"NOSUCH");
    EXPECT_EQ(d->GetOffsetText(), CString());
    EXPECT_EQ(d->GetReferenceCount(), 0);
    d->SetOffsetValue(-12);
    d->SetOffsetUnit(1);
    EXPECT_EQ(d->GetOffsetText(), CString(u"-12h"));
    // Taking 12 hours from noon on 5 March would give 2004-03-05, so the old text shows that
    // nothing was computed again.
    EXPECT_EQ(Value(d), "2004-03-08");   // frozen with a plain offset: the value stays
    // A new date: the first format of the list, eight characters.
    CDateField* fresh = Date(u"FRESH", u"dd/mm/yy", u"");
    fresh->SetFrozen(FALSE);
    EXPECT_EQ(Value(fresh).size(), 8u);
    EXPECT_EQ(fresh->GetMaxLength(), 8);
}

TEST_F(DateFormulaVariables, ADateWhoseOffsetFormulaUsesTheDateDoesNotRecurse) {
    CDate::SetDateReference(1078488000);
    CFormulaField* f = Formula(u"F", u"1");
    CDateField* d = Date(u"D", u"yyyy-mm-dd", u"+(F)d");
    // F has to exist before D's offset can name it, so it starts as a constant and the loop is
    // closed here. LEN(D) is 10, the length of yyyy-mm-dd.
    f->SetExpression(u"LEN(D)"); // the date's offset is a formula that reads the date
    d->SetFrozen(TRUE);
    std::string v = Value(d);
    EXPECT_FALSE(v.empty());
    EXPECT_EQ(Value(f), "10");
}

TEST_F(DateFormulaVariables, OlderDateRecordsAcceptOnlyAVariableSlot) {
    // Writes a date record by hand in the layout of the given version, reads it back through
    // CDateField::Serialize and returns the format read. The order of the writes is the record's
    // layout, so a new field must go in at its exact place.
    auto store = [](WORD version, bool slotObject) {
        VersionDoc doc(version);
        CMemFile file;
        {
            CArchive ar(&file, CArchive::store);
            // The record itself holds no version number; the same document is set on both archives
            // so that writing and reading agree on it.
            ar.m_pDocument = &doc;
            // The variable base as files of that version hold it.
            ar << DWORD(0);
            ar.WriteCString(CString(u"D"));
            ar << LONG(255) << WORD(0xFFFF);
            if (version >= 700) ar << LONG(0);
            if (version >= 702) ar.WriteCString(CString());
            for (int i = 0; i < 4; ++i) ar << DWORD(0);
            CValue value(&doc, CString(u"01/01/04"));
            value.Serialize(ar);
            CTagList dependants;
            dependants.Serialize(ar);
            CObArrayEx references;
            if (version >= 700) references.Serialize(ar);
            // The leading X shows whether the reader drops the first character.
            ar.WriteCString(CString(u"Xdd/mm/yy"));
            ar.WriteCString(CString(u"+5d"));
            ar << WORD(1);
            CVariableField slot;
            // Only versions 604 to 699 keep an object here. With slotObject false a CValue takes
            // the slot's place, and the reader must refuse it with CArchiveException.
            if (version >= 604 && version <= 699) {
                if (slotObject) ar.WriteObject(&slot);
                else ar.WriteObject(&value);
            }
            if (version >= 704) ar << DWORD(1);
            // Closing flushes the archive's buffer into the memory file, which has to happen
            // before the file is read from its start.
            ar.Close();
        }
        file.SeekToBegin();
        CArchive ar(&file, CArchive::load);
        ar.m_pDocument = &doc;
        CDateField d;
        d.Serialize(ar);
        EXPECT_EQ(d.GetOffsetText(), CString(u"+5d"));
        EXPECT_FALSE(d.GetDevice()); // the document prints on no thermal printer
        EXPECT_EQ(d.GetLogFlag() != 0, version >= 704);
        return d.GetFormat();
    };
    EXPECT_EQ(store(409, true), CString(u"dd/mm/yy")); // files before 410 lose the first character
    EXPECT_EQ(store(410, true), CString(u"Xdd/mm/yy"));
    EXPECT_EQ(store(650, true), CString(u"Xdd/mm/yy"));
    EXPECT_EQ(store(704, true), CString(u"Xdd/mm/yy"));
    EXPECT_THROW(store(650, false), CArchiveException);
}

TEST_F(DateFormulaVariables, LabelIndexStepsWithTheCopies) {
    CFormulaField* f = Formula(u"BOX", u"\"Box \" & LABELINDEX()");
    ASSERT_TRUE(f && f->IsPerLabel());
    EXPECT_EQ(Value(f), "Box 1");
    std::string seen;
    for (int i = 0; i < 7; ++i) {
        // With 3 copies to a label, the index starts at 1 and moves on calls 1, 4 and 7, which
        // gives 2223334.
        f->StepLabelIndex(3);
        seen += std::to_string(f->GetLabelIndex());
    }
    EXPECT_EQ(seen, "2223334");
    EXPECT_EQ(Value(f), "Box 4");
    f->SetPerLabelMark(TRUE); // during a job the value stays
    f->StepLabelIndex(3);
    EXPECT_EQ(Value(f), "Box 4");
    f->SetPerLabelMark(FALSE);
    f->AfterPrint(1);
    EXPECT_EQ(f->GetLabelIndex(), 1);
    CFormulaField* plain = Formula(u"PLAIN", u"1");
    // The expression does not use LABELINDEX, so stepping leaves the index at 1.
    plain->StepLabelIndex(3);
    EXPECT_EQ(plain->GetLabelIndex(), 1);
    EXPECT_FALSE(plain->IsPerLabel());
}

TEST_F(DateFormulaVariables, BackupsAndSystemNames) {
    CFormulaField* f = Formula(u"F", u"@SERIALQTY & \"x\"");
    EXPECT_TRUE(f->UsesSystemVariable());
    EXPECT_FALSE(Formula(u"G", u"serialqty")->UsesSystemVariable()); // the names as written, in capitals
    f->SaveBackup();
    ASSERT_NE(f->GetBackup(), nullptr);
    EXPECT_TRUE(f->GetBackup()->IsBackupCopy());
    f->SetExpression(u"\"changed\"");
    // Restoring brings back the expression in a form that computes again: @SERIALQTY is 1 here,
    // hence "1x".
    f->RestoreBackup();
    EXPECT_EQ(f->GetExpression(), CString(u"@SERIALQTY & \"x\""));
    EXPECT_EQ(Value(f), "1x");
    f->DiscardBackup();
    EXPECT_EQ(f->GetBackup(), nullptr);

    CDateField* d = Date(u"D", u"yyyy", u"+1d");
    d->SaveBackup();
    d->SetFormat(u"dd");
    d->RestoreBackup();
    EXPECT_EQ(d->GetFormat(), CString(u"yyyy"));
    // Only the format was changed after the backup; the offset must come through the restore as it
    // was.
    EXPECT_EQ(d->GetOffsetText(), CString(u"+1d"));
}

TEST_F(DateFormulaVariables, ProfileFormsAndDriverRecords) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"vars.ini"_qs);
    // Truncating replaces the whole file at each call, and the QFile closes on leaving the lambda,
    // so the text is on disk before ReadProfile opens the file by name.
    auto write = [&](const char* text) {
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
    };
    const CString file(path);
    // A text-form label file quotes the expression; other files keep the quotes.
    write("[General]\nIdentification=32320\n[V1]\nFormat=\"A, B\"\n");
    CFormulaField* f = Formula(u"F", u"");
    f->ReadProfile(u"V1", file, doc.GetVariableManager());
    EXPECT_EQ(f->GetExpression(), CString(u"A, B"));
    // The [V1] section is the same as before. Only the [General] section is gone, and that alone
    // makes the quotes stay.
    write("[V1]\nFormat=\"A, B\"\n");
    f->ReadProfile(u"V1", file, doc.GetVariableManager());
    EXPECT_EQ(f->GetExpression(), CString(u"\"A, B\""));

    CDateField* d = Date(u"D", u"dd", u"");
    write("[D]\nFormat=yyyy'-'mm\nAdd=+2m\nDevice=1\nName=D\n");
    d->ReadProfile(u"D", file, doc.GetVariableManager());
    EXPECT_EQ(d->GetFormat(), CString(u"yyyy'-'mm"));
    EXPECT_EQ(d->GetOffsetText(), CString(u"+2m"));
    EXPECT_TRUE(d->GetDevice());
    d->WriteProfile(u"OUT", file);
    EXPECT_EQ(GetProfileStringForTest(u"OUT", u"Add", file), CString(u"+2m"));

    std::vector<BYTE> record(kPrinterVariableRecordSize, 0);
    d->FillPrinterRecord(record.data());
    // A date's text in the record is its format, a space and its offset.
    EXPECT_STREQ(reinterpret_cast<const char*>(&record[4108]), "yyyy'-'mm +2m");
    Formula(u"N", u"3");
    CFormulaField* g = Formula(u"G", u"N & {N} & \"é\"");
    // Clears the date's bytes so that none of them can remain behind the formula's text.
    std::fill(record.begin(), record.end(), BYTE(0));
    g->FillPrinterRecord(record.data());
    // The record holds é as the single byte E9, not as the two bytes of UTF-8.
    EXPECT_STREQ(reinterpret_cast<const char*>(&record[4108]), "N & {N} & \"\xE9\"");
    // The list of names used follows, each ended by a comma; N is listed once although the
    // expression names it twice.
    EXPECT_STREQ(reinterpret_cast<const char*>(&record[5132]), "N,");
}
