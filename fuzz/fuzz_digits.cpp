// Counter values and operands come from label files, INI files and automation clients: every
// digit operation must stay inside its buffers whatever the texts and alphabet.
#include "variables/CDigitNumber.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // byte 0: operation and alphabet; then three UTF-16 texts separated by U+0000
    const int op = data[0] & 7;
    const int alphabet = (data[0] >> 3) % 7;
    const size_t units = (size - 1) / 2;
    std::u16string texts[3];
    int t = 0;
    for (size_t i = 0; i < units && t < 3; ++i) {
        const char16_t c = char16_t(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
        if (c == 0)
            ++t;
        else
            texts[t] += c;
    }
    const CString custom(texts[2]);
    CDigitNumber n(alphabet, custom);
    n.SetText(CString(texts[0]));
    const CString operand(texts[1]);
    switch (op) {
    case 0: n.Add(operand); break;
    case 1: n.Subtract(operand); break;
    case 2: (void)n.IsLessThan(operand); (void)n.IsGreaterThan(operand); break;
    case 3: n.FromDecimal(alphabet); break;
    case 4: n.FromDecimalTo(operand); break;
    case 5: n.ToDecimal(); break;
    case 6: (void)n.SplitPrefix(); (void)n.ExtractNumber(operand); break;
    default: n.SetCustomAlphabet(operand); n.Add(CString(texts[2])); break;
    }
    if (n.GetLength() != n.GetText().GetLength())
        __builtin_trap();
    return 0;
}
