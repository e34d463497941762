// Compiles and evaluates arbitrary expressions. The first byte picks the values the names hold
// and the label index; the rest is the expression in UTF-8.
#include "components/formula/FormulaLibrary.h"

#include <cstddef>
#include <cstdint>

namespace {

const char16_t* const kValues[] = {u"5", u"", u"-2.5e3", u"abc", u"007", u"1,5", u"1E308", u"  9 "};

SHORT Info(void*, LPCTSTR name, LONG length, tagOBJINFO* info) {
    if (length <= 0) return FL_ERROR_CIRCULAR;
    // Names starting with "X" are unknown, so both answers are exercised.
    if (name[0] == u'X' || name[0] == u'x') return FL_ERROR_UNKNOWN_NAME;
    if (info) info->object = reinterpret_cast<void*>(intptr_t(name[0] % 8) + 1);
    return 0;
}

LONG Value(void* ctx, tagOBJINFO* info, tagOBJVALUE* value, LONG) {
    if (!info) { value->number = 1.0; return 1; }
    intptr_t k = reinterpret_cast<intptr_t>(info->object);
    if (k == 0) return 0;
    unsigned shift = *static_cast<const uint8_t*>(ctx);
    value->text = kValues[size_t(k - 1 + shift) % 8];
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    uint8_t flags = data[0];
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    LPCTSTR expr = reinterpret_cast<LPCTSTR>(text.utf16());
    tagERRINFO err;
    int ok = FLVerify(expr, &err, &flags, Info);
    LPTSTR names = nullptr;
    LONG perLabel = 0;
    tagHMSTREAM* h = FLConstruct(expr, &names, &flags, Info, &perLabel);
    if ((h != nullptr) != (ok != 0)) __builtin_trap();
    if (h) {
        for (int i = 0; i < 2; ++i) {
            tagHXVAL v;
            v.number = double(flags >> 4);
            FLEvaluate(h, &v, nullptr, &flags, Value);
        }
    }
    FLDestroy(h, &names);
    return 0;
}
