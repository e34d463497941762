/*
 * Gathers what a print job needs to know about its counters and decides whether the printer can
 * step them by itself. AnalyseJob walks the manager's slots and fills the tallies, taking the
 * drawing side's link counts through a replaceable callback. CanPrinterRunCounters walks the
 * manager's counter list instead and reads none of those tallies, so the two can be called in
 * either order. Both judge minus signs through ClassifySigns. The callbacks are shared by all
 * instances, while the tallies belong to one object.
 */
#include "variables/CCounterJobAnalysis.h"

#include "platform/foundation/Collections.h"
#include "variables/CCounter.h"
#include "variables/COutputFormat.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"
#include "variables/ICounterPrinter.h"

namespace {

// The override set by SetLinkCounter. A function-local static is built on first use, so installing
// a counter from another file's static initialiser finds it ready.
CCounterJobAnalysis::LinkCounter& TheLinkCounter()
{
    static CCounterJobAnalysis::LinkCounter counter;
    return counter;
}

CCounterJobAnalysis::LinkCounter& TheInstalledLinkCounter()
{
    static CCounterJobAnalysis::LinkCounter counter;
    return counter;
}

// An empty text passes, since no character in it differs.
bool OnlyOf(const CString& text, char16_t c)
{
    for (int i = 0; i < text.GetLength(); ++i)
        if (text[i] != c)
            return false;
    return true;
}

// The signed decimal number at the start of a text, in 64 bits.
int64_t SignedPrefixValue(const CString& text)
{
    const char16_t* s = text.GetString();
    bool neg = false;
    if (*s == u'+' || *s == u'-')
        neg = *s++ == u'-';
    int64_t v = 0;
    // Saturates instead of overflowing: once v is past (INT64_MAX - 9) / 10 it becomes INT64_MAX
    // and stays there for all further digits. Reading stops at the first non-digit, so "-12x"
    // gives -12 and a text without digits gives 0.
    for (; *s >= u'0' && *s <= u'9'; ++s)
        v = v > (INT64_MAX - 9) / 10 ? INT64_MAX : v * 10 + (*s - u'0');
    return neg ? -v : v;
}

} // namespace

// Kept apart from the override, so that SetLinkCounter(nullptr) brings this one back into use.
void CCounterJobAnalysis::InstallLinkCounter(LinkCounter counter) { TheInstalledLinkCounter() = std::move(counter); }

void CCounterJobAnalysis::SetLinkCounter(LinkCounter counter) { TheLinkCounter() = std::move(counter); }

int CCounterJobAnalysis::ClassifySigns(const CString& max, const CString& reset, const CString& third)
{
    const CString* texts[3] = {&max, &reset, &third};
    int minus = 0;
    int zeros = 0;
    for (const CString* t : texts) {
        if (t->Find(u'-') >= 0)
            ++minus;
        if (*t == u"0")
            ++zeros;
    }
    if (minus == 0)
        return 0;
    // A text that is exactly "0" holds no minus, so each text is counted at most once and a sum of
    // 3 means that all fit. "0", "-10", "-3" gives 2 + 1 and class 1; "5", "-1", "0" gives 1 + 1
    // and class 2.
    return minus + zeros == 3 ? 1 : 2;
}

// Every tally is reset first, so a null manager leaves the defaults, with a MaxRepeat of 1, and
// repeated calls do not add up.
void CCounterJobAnalysis::AnalyseJob(CVariableFieldManager* pManager)
{
    *this = CCounterJobAnalysis();
    if (!pManager)
        return;
    // Zero stands for "no repeat seen yet"; the first non-zero repeat becomes the one that later
    // counters are compared with.
    LONG rememberedRepeat = 0;
    bool differ = false;
    const LinkCounter& countLinks = TheLinkCounter() ? TheLinkCounter() : TheInstalledLinkCounter();
    pManager->ForEachSlot([&](CVariableField* slot) {
        if (!slot)
            return;
        CVariableObject* v = slot->GetVariable();
        const int type = slot->GetType();
        // Asked for each slot, not just for counters, because the wrapped text links below are
        // added up for all of them.
        const LinkCounts links = countLinks ? countLinks(slot) : LinkCounts();
        // Stays null for a slot without a variable and for a date, so a non-null c also guarantees
        // that v can be used below.
        CCounter* c = (v && type != kVarTypeDate) ? slot->GetCounter() : nullptr;
        if (c && c->IsInUse()) {
            const LONG repeat = c->GetRepeat();
            if (!differ) {
                if (rememberedRepeat == 0)
                    rememberedRepeat = repeat;
                else if (repeat != rememberedRepeat)
                    differ = true;
            }
            // The comparison is unsigned, so a repeat of 0 never replaces the starting 1.
            if (DWORD(repeat) > DWORD(MaxRepeat))
                MaxRepeat = repeat;
            if (type == kVarTypeFormula)
                ++FormulaCounters;
            // A counter that both counts always and carries from another, or does neither, enters
            // neither tally.
            if (c->IsCountAlways() && !c->GetCarryFrom())
                ++AlwaysCounters;
            else if (c->GetCarryFrom() && !c->IsCountAlways())
                ++CarriedCounters;
            switch (c->GetBase()) {
            case 2: ++Base2Counters; break;
            case 8: ++Base8Counters; break;
            case 16: ++Base16Counters; break;
            case 26: ++Base26Counters; break;
            case 36: ++Base36Counters; break;
            case 255: ++CustomBaseCounters; break;
            default: break;
            }
            // The variable's current text is the third value: a job can be mixed because of it
            // even when maximum and reset agree in sign.
            if (ClassifySigns(c->GetMaxValue(), c->GetResetValue(), v->GetValueText()) == 2)
                ++MixedSignCounters;
            DeviceTextLinks += links.deviceText;
            PlainTextLinks += links.plainText;
            DeviceBarcodeLinks += links.deviceBarcode;
            PlainBarcodeLinks += links.plainBarcode;
            PlainOtherLinks += links.plainOther;
            if (const COutputFormat* f = v->GetOutputFormat()) {
                if (!f->GetPrefix().IsEmpty())
                    ++PrefixedVariables;
                if (!f->GetSuffix().IsEmpty())
                    ++SuffixedVariables;
                if (f->GetDecimalUse())
                    ++DecimalVariables;
                if (f->GetPadCharacter())
                    ++PaddedVariables;
            }
        }
        // Outside the counter branch on purpose: wrapped text counts whatever kind of variable the
        // slot holds.
        WrappedTextLinks += links.wrappedText;
        if (v && v->AnyReferenceUsesCounter()) {
            // A formula whose own slot uses a counter is left out here; this tally is for formulas
            // that reach a counter only through their references.
            if (type == kVarTypeFormula && !slot->UsesCounter())
                ++CounterFormulas;
            else if (type == kVarTypeLookup)
                ++CounterLookups;
            else if (type == kVarTypeDate)
                ++CounterDates;
        }
    });
    RepeatsDiffer = differ ? 1 : 0;
}

// Returns FALSE at the first counter that fails a test. Unused counters and those without a
// maximum or reset text are passed over, and no manager means nothing can fail.
BOOL CCounterJobAnalysis::CanPrinterRunCounters(CVariableFieldManager* pManager, ICounterPrinter* pPrinter) const
{
    if (!pManager)
        return TRUE;
    CObList& list = pManager->GetCounterList();
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        CVariableObject* v = static_cast<CVariableObject*>(list.GetNext(pos));
        CCounter* c = v ? v->GetCounter() : nullptr;
        if (!c || !c->IsInUse() || c->GetMaxValue().IsEmpty() || c->GetResetValue().IsEmpty())
            continue;
        const CString start = ICounterPrinter::AskCounterStart(pPrinter, long(c->GetBase()));
        if (start.IsEmpty())
            return TRUE;
        const int signs = ClassifySigns(c->GetMaxValue(), c->GetResetValue(), v->GetValueText());
        if (signs == 2)
            return FALSE;
        CString reset = c->GetResetValue();
        CString max = c->GetMaxValue();
        // All values are negative or zero here, so the tests below work on magnitudes: "-999"
        // becomes "999", while a plain "0" has no sign to drop.
        if (signs == 1) {
            if (reset != u"0")
                reset = reset.Mid(1);
            if (max != u"0")
                max = max.Mid(1);
        }
        // The counter must restart at the very text the printer reports as its start for this
        // base.
        if (reset != start)
            return FALSE;
        // The maximum must consist of the base's highest digit alone, so that the counter wraps
        // where all digits are used up: in base 10 "999" passes and "998" fails. Other bases have
        // no such test.
        switch (c->GetBase()) {
        case 10: if (!OnlyOf(max, u'9')) return FALSE; break;
        case 16: if (!OnlyOf(max, u'F')) return FALSE; break;
        case 26: case 36: if (!OnlyOf(max, u'Z')) return FALSE; break;
        default: break;
        }
        if (c->GetBase() == 10) {
            const int64_t increment = SignedPrefixValue(c->GetIncrement());
            // The limit is asked separately for each direction. Without a printer it is -1, which
            // the DWORD cast below turns into 4294967295.
            const LONG limit = pPrinter ? pPrinter->GetDriverCaps(ICounterPrinter::kCapsCounterIncrement,
                                                                  increment >= 0 ? ICounterPrinter::kCapsMaxPositiveIncrement
                                                                                 : ICounterPrinter::kCapsMaxNegativeIncrement)
                                        : -1;
            // Negated in unsigned arithmetic, which is defined for every value: -5 gives 5.
            const uint64_t magnitude = increment < 0 ? uint64_t(0) - uint64_t(increment) : uint64_t(increment);
            if (magnitude > uint64_t(DWORD(limit)))
                return FALSE;
        }
    }
    return TRUE;
}
