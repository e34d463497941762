// Counter preparation before a job and the analysis of a job for a Krv printer, with two
// printers: one without counters of its own (it answers nothing) and one that runs counters
// (it gives a start value and increment limits).
#include "document/CLabelDoc.h"
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/CCounterJobAnalysis.h"
#include "variables/COutputFormat.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/ICounterPrinter.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// A printer that leaves counters to the engine: it answers no start value and has no limits.
class PrinterWithoutCounters : public ICounterPrinter {
public:
    // Answering the start value query with 0 leaves the caller's buffer untouched, so there is no
    // text to take as a start value. Other codes get -1.
    long Escape(int code, long, LPCSTR, void*) override
    {
        ++escapes;
        return code == kEscapeCounterStart ? 0 : -1;
    }
    LONG GetDriverCaps(int, int) override { return -1; }
    int escapes = 0;
};

// A printer that steps counters itself from its start value, within increment limits.
class PrinterWithCounters : public ICounterPrinter {
public:
    // The pointer is kept and the text is not copied, so it must outlive the printer. The tests
    // pass string literals.
    explicit PrinterWithCounters(const char* start) : m_start(start) {}
    long Escape(int code, long base, LPCSTR, void* out) override
    {
        if (code != kEscapeCounterStart || !out)
            return -1;
        // Recorded so that a test can check which base the engine asked for.
        bases.push_back(base);
        std::strcpy(static_cast<char*>(out), m_start);
        // 1 reports an answer even when m_start is empty. The caller then has to tell from the
        // empty text that no start value came.
        return 1;
    }
    // Both limits are magnitudes: 100 upwards and 10 downwards, so "+100" fits while "+101" and
    // "-11" do not.
    LONG GetDriverCaps(int index, int sub) override
    {
        if (index != kCapsCounterIncrement)
            return -1;
        return sub == kCapsMaxPositiveIncrement ? 100 : sub == kCapsMaxNegativeIncrement ? 10 : 0;
    }
    std::vector<long> bases;

private:
    const char* m_start;
};

// Gives each test a fresh document and a printer it can swap. Tests point m_printer at a local
// printer object; while it is null, the document counts as having no printer.
class CounterPreparation : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterVariableKinds();
        m_doc = std::make_unique<CLabelDoc>();
        m_manager = m_doc->GetVariableManager();
        // The lambda reads m_printer when it is called, not now, so a test may change printers
        // between counters without setting the resolver again. Other documents get no printer.
        ICounterPrinter::SetResolver([this](CLabelDoc* d) { return d == m_doc.get() ? m_printer : nullptr; });
    }
    // The resolver holds this fixture's address and both hooks are static, so they must be cleared
    // here or they would reach into the next test.
    void TearDown() override
    {
        ICounterPrinter::SetResolver(nullptr);
        CCounterJobAnalysis::SetLinkCounter(nullptr);
    }
    // Creates a counter variable through the manager and returns its field. The manager's document
    // keeps the slot, so callers must not use the result after RemoveAll.
    CCounterField* Make(const char16_t* name, WORD base, const char16_t* increment, const char16_t* value,
                        const char16_t* max, const char16_t* reset)
    {
        CVariableField* slot = m_manager->CreateVariable(kVarTypeCounter, CString(name), 255, FALSE, -1, FALSE);
        auto* v = slot ? DYNAMIC_DOWNCAST(CCounterField, slot->GetVariable()) : nullptr;
        EXPECT_NE(v, nullptr);
        CCounter* c = v->GetCounter();
        // The bounds as given: set under a base code without defaults, so that an empty bound
        // stays empty, as one read with an unknown base does.
        c->SetBase(7);
        c->SetMaxValue(max);
        c->SetResetValue(reset);
        c->SetBase(base);
        c->SetIncrement(increment);
        v->SetValueText(value);
        return v;
    }

    std::unique_ptr<CLabelDoc> m_doc;
    // Borrowed from m_doc and valid only as long as that document lives.
    CVariableFieldManager* m_manager = nullptr;
    ICounterPrinter* m_printer = nullptr;
};

// A plain zero goes with either side: beside "-5" and "-1" the result is 1, beside "5" and "1" it
// is 0. Values on both sides of zero give 2.
TEST(CounterSigns, Classify)
{
    EXPECT_EQ(CCounterJobAnalysis::ClassifySigns(u"-5", u"0", u"-1"), 1);
    EXPECT_EQ(CCounterJobAnalysis::ClassifySigns(u"5", u"0", u"1"), 0);
    EXPECT_EQ(CCounterJobAnalysis::ClassifySigns(u"-5", u"3", u"1"), 2);
    // The minus sign counts here, not the value: "-0" is enough for the negative result.
    EXPECT_EQ(CCounterJobAnalysis::ClassifySigns(u"0", u"0", u"-0"), 1);
}

// An empty bound is filled from the base, the direction of the increment and the sign of the
// value, while a given bound such as "77" or "3" stays. Counting up from "5" gives the range 0 to
// 9999; counting down from "50" swaps the two, so the limit is "0" and the reset value "9999".
TEST_F(CounterPreparation, CompletesMissingBounds)
{
    PrinterWithoutCounters none;
    PrinterWithCounters device("1");
    struct Case {
        ICounterPrinter* printer;
        WORD base;
        const char16_t* custom;
        const char16_t* increment;
        const char16_t* value;
        const char16_t* max;
        const char16_t* reset;
        // Sets how many digits a completed bound gets: 6 gives "999999", and 0 falls back to four
        // digits, "9999". The sign is not counted, so 3 gives "-999".
        LONG padLength;
        char16_t padChar;
        const char16_t* wantMax;
        const char16_t* wantReset;
        // Differs from padLength in one row: with the pad character '0' and no length, the reset
        // value "000001" supplies the length 6, yet the completed maximum keeps four digits.
        LONG wantPad;
    } cases[] = {
        {&none, 16, u"", u"+1", u"0A", u"", u"", 0, 0, u"FFFF", u"0", 0},
        {&none, 10, u"", u"-1", u"50", u"", u"", 0, 0, u"0", u"9999", 0},
        {&device, 10, u"", u"+1", u"5", u"77", u"3", 0, 0, u"77", u"3", 0},
        {&none, 10, u"", u"+1", u"5", u"", u"000001", 0, u'0', u"9999", u"000001", 6},
        // the printer's start value is the lowest digit of the other bases
        {&device, 10, u"", u"+1", u"5", u"", u"", 6, 0, u"999999", u"1", 6},
        {&device, 26, u"", u"+B", u"C", u"", u"", 0, 0, u"ZZZZ", u"A", 0},
        // negative values count on the negative side
        {&none, 10, u"", u"-1", u"-5", u"", u"", 0, 0, u"-9999", u"0", 0},
        {&none, 10, u"", u"+1", u"-5", u"", u"", 3, 0, u"0", u"-999", 3},
        {&none, 255, u"XYZ", u"+Y", u"Y", u"", u"", 2, 0, u"ZZ", u"X", 2},
        // a custom base without a set counts in "0"; a huge pad length is kept to the record
        {&none, 255, u"", u"+1", u"0", u"", u"", 0, 0, u"0000", u"0", 0},
    };
    for (const Case& k : cases) {
        // Has to come before Make, because creating a counter already asks the document's printer
        // for a start value.
        m_printer = k.printer;
        m_manager->RemoveAll();
        CCounterField* v = Make(u"C", k.base, k.increment, k.value, k.max, k.reset);
        // The set must be in place before PrepareCounter, which takes the bounds from its last and
        // first characters: "XYZ" with length 2 gives "ZZ" and "X".
        v->GetCounter()->SetCustomSet(k.custom);
        v->GetOutputFormat()->SetPadding(k.padChar, k.padLength);
        v->PrepareCounter();
        EXPECT_EQ(v->GetCounter()->GetMaxValue(), CString(k.wantMax)) << k.base << " " << CString(k.value);
        EXPECT_EQ(v->GetCounter()->GetResetValue(), CString(k.wantReset)) << k.base << " " << CString(k.value);
        EXPECT_EQ(v->GetOutputFormat()->GetPadLength(), k.wantPad);
    }
    m_printer = &none;
    m_manager->RemoveAll();
    CCounterField* wide = Make(u"W", 10, u"+1", u"1", u"", u"");
    wide->GetOutputFormat()->SetPadding(0, 30000);
    wide->PrepareCounter();
    EXPECT_EQ(wide->GetCounter()->GetMaxValue().GetLength(), CCounterField::kMaxPreparedWidth);
}

TEST_F(CounterPreparation, AnalyseJobCounts)
{
    Make(u"A", 16, u"+1", u"1", u"FFFF", u"0")->GetOutputFormat()->SetPrefix(u"P");
    CCounterField* b = Make(u"B", 26, u"+B", u"B", u"ZZZZ", u"A");
    b->GetCounter()->SetRepeatValue(3);
    b->GetOutputFormat()->SetSuffix(u"S");
    b->GetOutputFormat()->SetPadding(u'0', 4);
    CCounterField* c = Make(u"C", 10, u"+1", u"-1", u"5", u"0");
    c->GetCounter()->SetRepeatValue(4);
    c->GetCounter()->SetCountAlways(TRUE);
    c->GetOutputFormat()->SetDecimalUse(TRUE);
    CCounterField* d = Make(u"D", 255, u"+1", u"1", u"1", u"0");
    // D names its carry source, and A is already in the manager at this point. Without the link
    // the carried count below would mean nothing, so a failure ends the test.
    ASSERT_TRUE(d->GetCounter()->SetCarryFromByName(u"A", 1));
    Make(u"Off", 2, u"+1", u"1", u"1", u"0")->GetCounter()->SetInUse(FALSE);
    // Stands in for counting the objects linked to a variable. Slots with other names return the
    // default counts, which add nothing to the sums.
    CCounterJobAnalysis::SetLinkCounter([](const CVariableField* slot) {
        CCounterJobAnalysis::LinkCounts n;
        const CString name = slot->GetVariable()->GetName();
        if (name == u"A") {
            n.deviceText = 2;
            n.plainBarcode = 1;
        }
        if (name == u"Off")
            n.wrappedText = 1; // counted although its variable counts nothing
        return n;
    });
    CCounterJobAnalysis job;
    job.AnalyseJob(m_manager);
    // B repeats 3 times and C 4 times, so the repeats differ and the largest is 4.
    EXPECT_EQ(job.GetRepeatsDiffer(), 1);
    EXPECT_EQ(job.GetMaxRepeat(), 4);
    EXPECT_EQ(job.GetAlwaysCounters(), 1);
    EXPECT_EQ(job.GetCarriedCounters(), 1);
    // This is C, which starts at "-1" and runs to "5".
    EXPECT_EQ(job.GetMixedSignCounters(), 1);
    EXPECT_EQ(job.GetBase16Counters(), 1);
    EXPECT_EQ(job.GetBase26Counters(), 1);
    EXPECT_EQ(job.GetCustomBaseCounters(), 1);
    // The base 2 counter "Off" is not in use, so it is left out here although its link is still
    // counted below.
    EXPECT_EQ(job.GetBase2Counters(), 0);
    EXPECT_EQ(job.GetJobCountSum(), 1);
    EXPECT_EQ(job.GetPrefixedVariables(), 1);
    EXPECT_EQ(job.GetSuffixedVariables(), 1);
    EXPECT_EQ(job.GetDecimalVariables(), 1);
    EXPECT_GE(job.GetPaddedVariables(), 1);
    EXPECT_EQ(job.GetDeviceTextLinks(), 2);
    EXPECT_EQ(job.GetPlainBarcodeLinks(), 1);
    EXPECT_EQ(job.GetWrappedTextLinks(), 1);
    EXPECT_EQ(job.GetSpareCount(), 0);

    // equal repeats do not differ; the counts start again at every analysis
    m_manager->RemoveAll();
    Make(u"R1", 10, u"+1", u"1", u"9", u"0")->GetCounter()->SetRepeatValue(3);
    Make(u"R2", 10, u"+1", u"1", u"9", u"0")->GetCounter()->SetRepeatValue(3);
    job.AnalyseJob(m_manager);
    EXPECT_EQ(job.GetRepeatsDiffer(), 0);
    EXPECT_EQ(job.GetMaxRepeat(), 3);
    // The link hook is still installed, but R1 and R2 match neither of its names. The same job
    // object is used again, so a 2 here would be left over from the first analysis.
    EXPECT_EQ(job.GetDeviceTextLinks(), 0);
    EXPECT_EQ(job.GetBase16Counters(), 0);
}

// A printer with counters is accepted when the increment is within its limits, the reset value
// equals its start value, the signs agree and the maximum is the highest digit throughout. "9999"
// and "FFFF" pass, "9990" and "FFF0" do not. The base 8 row shows that "7770" is accepted there.
TEST_F(CounterPreparation, PrinterRunsCountersOnlyWhenTheyFitIt)
{
    PrinterWithoutCounters none;
    PrinterWithCounters device("0");
    struct Case {
        ICounterPrinter* printer;
        WORD base;
        const char16_t* increment;
        const char16_t* value;
        const char16_t* max;
        const char16_t* reset;
        BOOL can;
    } cases[] = {
        {&none, 10, u"+1", u"1", u"9990", u"0", TRUE}, // no printer counters: nothing to check
        {&device, 10, u"+1", u"1", u"9999", u"0", TRUE},
        {&device, 10, u"+1", u"1", u"9990", u"0", FALSE},
        {&device, 10, u"+1", u"1", u"9999", u"1", FALSE},
        {&device, 10, u"+100", u"1", u"9999", u"0", TRUE},
        {&device, 10, u"+101", u"1", u"9999", u"0", FALSE},
        {&device, 10, u"-11", u"1", u"9999", u"0", FALSE},
        {&device, 10, u"+1", u"-1", u"-9999", u"0", TRUE}, // all on the negative side
        {&device, 10, u"+1", u"1", u"-9999", u"0", FALSE}, // mixed signs
        {&device, 16, u"+1", u"1", u"FFFF", u"0", TRUE},
        {&device, 16, u"+1", u"1", u"FFF0", u"0", FALSE},
        {&device, 36, u"+1", u"1", u"ZZ", u"0", TRUE},
        {&device, 8, u"+1", u"1", u"7770", u"0", TRUE},
        {&device, 26, u"+B", u"B", u"ZZZZ", u"A", FALSE}, // the printer starts at "0"
    };
    for (const Case& k : cases) {
        m_manager->RemoveAll();
        Make(u"C", k.base, k.increment, k.value, k.max, k.reset);
        CCounterJobAnalysis job;
        EXPECT_EQ(job.CanPrinterRunCounters(m_manager, k.printer), k.can)
            << k.base << " " << CString(k.increment) << " " << CString(k.max) << " " << CString(k.reset);
    }
    // the first counter without a printer answer ends the check, whatever follows
    m_manager->RemoveAll();
    Make(u"C", 10, u"+1", u"1", u"9990", u"0");
    // The maximum "9990" was refused above for a printer starting at "0". An empty start value
    // counts as no answer, so the check ends with TRUE before the maximum matters.
    PrinterWithCounters empty("");
    EXPECT_TRUE(CCounterJobAnalysis().CanPrinterRunCounters(m_manager, &empty));
    // the printer is asked with the counter's base
    m_manager->RemoveAll();
    Make(u"H", 16, u"+1", u"1", u"FFFF", u"0");
    CCounterJobAnalysis().CanPrinterRunCounters(m_manager, &device);
    ASSERT_FALSE(device.bases.empty());
    // The last base asked for in the table was 26, so a 16 at the end comes from this call.
    EXPECT_EQ(device.bases.back(), 16);
}

// The fields are built directly on the document, without the manager. The constructor itself looks
// up the printer, so m_printer must be set first; "7" then replaces the usual reset value, while a
// printer that gives no answer leaves "0".
TEST_F(CounterPreparation, NewCounterTakesThePrintersStartValue)
{
    PrinterWithCounters device("7");
    m_printer = &device;
    CCounterField v(m_doc.get(), TRUE, u"0");
    EXPECT_EQ(v.GetCounter()->GetResetValue(), CString(u"7"));
    PrinterWithoutCounters none;
    m_printer = &none;
    CCounterField w(m_doc.get(), TRUE, u"0");
    EXPECT_EQ(w.GetCounter()->GetResetValue(), CString(u"0"));
}

} // namespace
