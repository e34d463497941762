// Opens arbitrary bytes as a whole label file (format detection, the root record with its
// password, every stream, the kept streams, the summary properties and the OLE item storages),
// saves what was read under another name and opens and saves that again.
#include "LabelFileHarness.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    fuzz_labelfile::OpenSaveReopen(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), u"in.lbl"_qs);
    return 0;
}
