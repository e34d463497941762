// Reads arbitrary bytes as the ZPL driver's stored form of an RFID tag object. Bytes it takes
// must make a tag whose stored form is those very bytes (a label opened and saved keeps its tag
// stream byte for byte), and the tag must answer its members without fault.
#include "ZplRfid.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRV_RFID_OBJECT* tag = zpl_rfid::TagFromStoredForm(KRV_CONTEXT(1), reinterpret_cast<const char*>(data), size);
    if (!tag)
        return 0;
    const std::string again = zpl_rfid::StoredForm(tag);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
        std::abort();
    // The tag and its blocks answer as any other: type, blocks, capacities.
    KRV_RFID_VALUE result{};
    tag->vtbl->invoke(tag, 2, KRV_RFID_GET, 0, nullptr, &result);
    for (int32_t i = 0; i < 2; ++i) {
        const KRV_RFID_VALUE index{KRV_RFV_I4, i, nullptr, nullptr};
        KRV_RFID_VALUE block{};
        if (tag->vtbl->invoke(tag, 5, KRV_RFID_METHOD, 1, &index, &block) == KRV_RFID_OK && block.object) {
            block.object->vtbl->invoke(block.object, 3, KRV_RFID_GET, 0, nullptr, &result);
            block.object->vtbl->release(block.object);
        }
    }
    // Encoding a label with no engine connected writes nothing for it.
    bool ok = true;
    zpl_rfid::LabelCommands(KRV_CONTEXT(1), ok);
    zpl_rfid::CheckBeforeJob(KRV_CONTEXT(1));
    tag->vtbl->release(tag);
    return 0;
}
