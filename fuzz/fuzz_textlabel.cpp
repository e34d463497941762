// Opens arbitrary text as a label's text form (the INI form with its format, objects, variables,
// form and database sections), saves what was imported as a label file and opens and saves that again.
// The section "General" and its identification line come first, so that every input is taken for
// a text form; the input's lines before its first section header are further keys of "General".
#include "LabelFileHarness.h"
#include "variables/CVariableFieldManager.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    // The first byte picks which of the two identifications the form carries.
    QByteArray text = data[0] & 1 ? "[General]\r\nIdentification=32321\r\n" : "[General]\r\nIdentification=32320\r\n";
    text.append(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    // The variables' sections are read by the variable manager of the opened document, each kind
    // by its own reader, and saved with it.
    fuzz_labelfile::OpenSaveReopen(text, u"in.txt"_qs, [](CLabelDoc& doc, const CString& file) {
        doc.GetVariableManager()->ExchangeProfile(&doc, file, FALSE, TRUE);
    });
    return 0;
}
