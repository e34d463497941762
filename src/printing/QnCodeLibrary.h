// What the print path asks of the barcode encoder library: its numbered entry points, each
// given the document's encoder context. The barcode component installs its implementation at
// start-up; without one the engine-drawn barcode questions answer 0 (nothing accepted).
#pragma once
#include "platform/foundation/WinTypes.h"

#include <functional>
#include <vector>

class IQnCodeLibrary {
public:
    virtual ~IQnCodeLibrary() = default;
    // 478: greater than 0 when the selected symbology accepts the data.
    virtual LONG IsDataAcceptable(void* context, LPCWSTR data) = 0;
    // 494: the data encoded for a printer that draws the symbology itself.
    virtual std::vector<BYTE> EncodeForPrinter(void* context, LPCWSTR data) = 0;
    // 490: the symbol size, width in the low 16 bits (signed), height in the high 16 bits.
    virtual DWORD GetSymbolSize(void* context, LPCWSTR data) = 0;
    // 488: fills the 76-byte metrics record of the selected symbology.
    virtual LONG GetMetrics(void* context, BYTE* record) = 0;
    // 491: the selected symbology's name into a buffer of count characters.
    virtual LONG GetName(void* context, int count, LPWSTR buffer) = 0;
    // 487: non-zero when the 144-byte encoder block is accepted (and selected).
    virtual LONG AcceptBlock(void* context, BYTE* block) = 0;
    // 489: the answer to a numbered capability query (a multiplier value for 1 to 5, 9).
    virtual DWORD Query(void* context, int query) = 0;
    // 486: calls back once per symbology with its 144-byte block, its metrics record and a flag.
    typedef std::function<int(const BYTE* block, const BYTE* metrics, WORD flag)> SymbologyCallback;
    virtual LONG EnumSymbologies(const SymbologyCallback& callback) = 0;
    // CKMod10: the modulo-10 check digit of 17 digit characters (weights 3 and 1 from the right).
    virtual char CKMod10(const char* digits17);
};

// The library the engine uses (NULL until one is installed).
IQnCodeLibrary* GetQnCodeLibrary();
void SetQnCodeLibrary(IQnCodeLibrary* library);
// The check digit without a library.
char QnCheckDigitMod10(const char* digits17);
