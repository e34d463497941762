// The analysis of a print job for a Krv thermal printer, which can step counters itself: the
// per-job counts of the document's variables by the properties that decide whether the printer
// can take them over, and whether the printer can run every counter by itself.
#pragma once
#include "platform/foundation/CString.h"

#include <functional>

class CVariableField;
class CVariableFieldManager;
class ICounterPrinter;

class CCounterJobAnalysis {
public:
    // What the drawing objects linked to a slot show: text runs (owner type 0) and barcodes
    // (owner type 1), split by whether the engine must render them, and word-wrapped text runs.
    struct LinkCounts {
        LONG deviceText = 0;
        LONG plainText = 0;
        LONG deviceBarcode = 0;
        LONG plainBarcode = 0;
        LONG wrappedText = 0;
        // Any other object showing the slot (an image): the printer cannot step it.
        LONG plainOther = 0;
    };
    // The drawing side installs how a slot's links are counted (InstallLinkCounter); without it a
    // slot has none. SetLinkCounter puts another counter in its place, nullptr takes it back.
    using LinkCounter = std::function<LinkCounts(const CVariableField*)>;
    static void InstallLinkCounter(LinkCounter counter);
    static void SetLinkCounter(LinkCounter counter);

    // 0 when none of the three texts holds "-"; 1 when every text holds "-" or is "0"; else 2.
    static int ClassifySigns(const CString& max, const CString& reset, const CString& third);

    void AnalyseJob(CVariableFieldManager* pManager);
    BOOL CanPrinterRunCounters(CVariableFieldManager* pManager, ICounterPrinter* pPrinter) const;

    LONG GetRepeatsDiffer() const { return RepeatsDiffer; }
    LONG GetAlwaysCounters() const { return AlwaysCounters; }
    LONG GetMixedSignCounters() const { return MixedSignCounters; }
    LONG GetDeviceTextLinks() const { return DeviceTextLinks; }
    LONG GetPlainTextLinks() const { return PlainTextLinks; }
    LONG GetDeviceBarcodeLinks() const { return DeviceBarcodeLinks; }
    LONG GetPlainBarcodeLinks() const { return PlainBarcodeLinks; }
    LONG GetPlainOtherLinks() const { return PlainOtherLinks; }
    LONG GetBase26Counters() const { return Base26Counters; }
    LONG GetBase36Counters() const { return Base36Counters; }
    LONG GetSpareCount() const { return SpareCount; }
    LONG GetBase16Counters() const { return Base16Counters; }
    LONG GetPrefixedVariables() const { return PrefixedVariables; }
    LONG GetSuffixedVariables() const { return SuffixedVariables; }
    LONG GetFormulaCounters() const { return FormulaCounters; }
    LONG GetCounterFormulas() const { return CounterFormulas; }
    LONG GetCounterLookups() const { return CounterLookups; }
    LONG GetCounterDates() const { return CounterDates; }
    LONG GetDecimalVariables() const { return DecimalVariables; }
    LONG GetPaddedVariables() const { return PaddedVariables; }
    LONG GetWrappedTextLinks() const { return WrappedTextLinks; }
    LONG GetMaxRepeat() const { return MaxRepeat; }
    LONG GetCarriedCounters() const { return CarriedCounters; }
    LONG GetBase8Counters() const { return Base8Counters; }
    LONG GetBase2Counters() const { return Base2Counters; }
    LONG GetCustomBaseCounters() const { return CustomBaseCounters; }
    LONG GetJobCountSum() const { return CustomBaseCounters + Base2Counters + Base8Counters; }

private:
    LONG RepeatsDiffer = 0;
    LONG AlwaysCounters = 0;
    LONG MixedSignCounters = 0;
    LONG DeviceTextLinks = 0;
    LONG PlainTextLinks = 0;
    LONG DeviceBarcodeLinks = 0;
    LONG PlainBarcodeLinks = 0;
    LONG PlainOtherLinks = 0;
    LONG Base26Counters = 0;
    LONG Base36Counters = 0;
    LONG SpareCount = 0;
    LONG Base16Counters = 0;
    LONG PrefixedVariables = 0;
    LONG SuffixedVariables = 0;
    LONG FormulaCounters = 0;
    LONG CounterFormulas = 0;
    LONG CounterLookups = 0;
    LONG CounterDates = 0;
    LONG DecimalVariables = 0;
    LONG PaddedVariables = 0;
    LONG WrappedTextLinks = 0;
    LONG MaxRepeat = 1;
    LONG CarriedCounters = 0;
    LONG Base8Counters = 0;
    LONG Base2Counters = 0;
    LONG CustomBaseCounters = 0;
};
