// Fuzz target: any bytes read as the device definition file of the storage object, in either of
// its forms (INI text, or a compound file of one stream per section). Every section and key of
// it is looked up, as the printers manager would, which must never crash, hang or allocate
// without bound.
#include "components/datastore/SectionFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    marlo::store::SectionFile file;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!file.Parse(bytes))
        return 0;
    for (const char* family : {"KRV", "krv", "", "ZPL"})
        for (const auto& [key, value] : file.Section(QString::fromLatin1(family)))
            file.Section(key + value);
    return 0;
}
