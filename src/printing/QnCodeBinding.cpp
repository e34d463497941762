/*
 * Adapts the encoder library's C functions to the IQnCodeLibrary interface. The single binding
 * opens a default context when it is made and closes it when destroyed; Ctx puts that context in
 * wherever a caller passes none. Questions about metrics, name or data concern the symbology
 * selected in the context, so AcceptBlock comes before them.
 */
#include "printing/QnCodeBinding.h"

#include "printing/QnCodeLibrary.h"

#include <cstring>

namespace {

class CQnCodeBinding : public IQnCodeLibrary {
public:
    CQnCodeBinding() : m_default(QnCodeOpen()) {}
    ~CQnCodeBinding() override { QnCodeClose(m_default); }
    HQNCODE Default() const { return m_default; }

    LONG IsDataAcceptable(void* context, LPCWSTR data) override { return QnCodeIsValidData(Ctx(context), data); }

    std::vector<BYTE> EncodeForPrinter(void* context, LPCWSTR data) override
    {
        std::vector<BYTE> out;
        HGLOBAL h = QnCodeGetPrinterData(Ctx(context), data);
        if (!h)
            return out;
        if (const BYTE* p = static_cast<const BYTE*>(GlobalLock(h))) {
            // GlobalSize may be larger than the data, so the result can end in extra bytes;
            // QnKrvDC::DeviceCodeText cuts it at the first NUL.
            out.assign(p, p + GlobalSize(h));
            GlobalUnlock(h);
        }
        GlobalFree(h);
        return out;
    }

    DWORD GetSymbolSize(void* context, LPCWSTR data) override { return QnCodeGetExtent(Ctx(context), data); }

    LONG GetMetrics(void* context, BYTE* record) override
    {
        if (!record)
            return 0;
        QnCodeMetrics m{};
        const BOOL ok = QnCodeGetMetrics(Ctx(context), &m);
        // The record is overwritten even when the call fails, and must have room for a whole
        // QnCodeMetrics.
        std::memcpy(record, &m, sizeof m);
        return ok;
    }

    LONG GetName(void* context, int count, LPWSTR buffer) override { return QnCodeGetFace(Ctx(context), count, buffer); }

    LONG AcceptBlock(void* context, BYTE* block) override
    {
        if (!block)
            return 0;
        QnCodeBlock b;
        std::memcpy(&b, block, sizeof b);
        return QnCodeSelect(Ctx(context), &b);
    }

    DWORD Query(void* context, int query) override { return DWORD(QnCodeGetFactors(Ctx(context), query)); }

    LONG EnumSymbologies(const SymbologyCallback& callback) override
    {
        // A lambda without captures converts to a plain function pointer, so the callback travels
        // as an address in the LPARAM and has to outlive the enumeration.
        auto proc = [](const QnCodeBlock* block, const QnCodeMetrics* metrics, int flag, LPARAM data) -> int {
            const auto* cb = reinterpret_cast<const SymbologyCallback*>(data);
            return (*cb)(reinterpret_cast<const BYTE*>(block), reinterpret_cast<const BYTE*>(metrics), WORD(flag));
        };
        return QnCodeEnumCodes(nullptr, nullptr, proc, reinterpret_cast<LPARAM>(&callback));
    }

    char CKMod10(const char* digits17) override
    {
        WCHAR wide[18] = {};
        // At most 17 characters are taken, which leaves the last element as terminator; the BYTE
        // cast keeps a char above 127 from being sign-extended.
        for (int i = 0; i < 17 && digits17 && digits17[i]; ++i)
            wide[i] = WCHAR(BYTE(digits17[i]));
        // The :: picks the library's function; without it the name would find this method.
        return char(::CKMod10(wide));
    }

private:
    HQNCODE Ctx(void* context) const { return context ? static_cast<HQNCODE>(context) : m_default; }
    HQNCODE m_default;
};

} // namespace

HQNCODE InstallQnCodeLibrary()
{
    static CQnCodeBinding binding;
    // Later calls reuse the same binding and put it back if another library was set meanwhile.
    if (GetQnCodeLibrary() != &binding)
        SetQnCodeLibrary(&binding);
    return binding.Default();
}
