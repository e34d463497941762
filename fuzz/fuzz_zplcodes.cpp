// Arbitrary bytes as a barcode selection (the first 96 bytes, the engine's record) and its data
// (the rest, in UTF-8 or in Windows-1252 as the record's name starts odd or even). Whatever they hold, the driver answers without fault; data it takes goes out as
// one field whose bytes cannot start a command of the printer, and data it refuses writes nothing.
#include "ZplCodes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRV_CODERECORD code{};
    const size_t head = size < sizeof code ? size : sizeof code;
    std::memcpy(&code, data, head);
    code.name[sizeof code.name - 1] = 0;
    const char* text = reinterpret_cast<const char*>(data + head);
    const int32_t length = int32_t(size - head);
    const bool utf8 = code.name[0] & 1;
    KRV_CODEMETRICS metrics{};
    zpl::CodeMetrics(code, &metrics);
    zpl::CodeName(code);
    const int32_t verdict = zpl::CodeDataVerdict(code, text, length, utf8);
    const std::string field = zpl::CodeField(code, 300, 10, 10, text, length, utf8);
    if (verdict < 0 && !field.empty())
        std::abort();
    // What the field leaves out of the data is within the data, and only of data it takes.
    size_t front = 0, back = 0;
    zpl::FieldTrim(code, text, length, utf8, front, back);
    if ((front + back > 0 && (verdict < 0 || front + back >= size_t(length))))
        std::abort();
    // Data taken has a size to be placed by.
    const int32_t extent = zpl::CodeExtent(code, text, length, utf8);
    if (verdict > 0 && ((extent & 0xFFFF) == 0 || (extent >> 16) == 0))
        std::abort();
    // One field: no command after its end but the label's character set again, and no '~' (the
    // printer's other command prefix).
    const size_t end = field.find("^FS");
    if (!field.empty() && (field.find('~') != std::string::npos ||
                           (end != field.size() - 3 && field.compare(end, std::string::npos, "^FS^CI28") != 0)))
        std::abort();
    return 0;
}
