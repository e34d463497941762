/*
 * Holds the process's one encoder library pointer, without owning it, and a check digit that needs
 * no library.
 */
#include "printing/QnCodeLibrary.h"

namespace {
IQnCodeLibrary* g_library = nullptr;
}

IQnCodeLibrary* GetQnCodeLibrary() { return g_library; }
void SetQnCodeLibrary(IQnCodeLibrary* library) { g_library = library; }

char QnCheckDigitMod10(const char* digits17)
{
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        const int digit = (digits17 && digits17[i] >= '0' && digits17[i] <= '9') ? digits17[i] - '0' : 0;
        // The rightmost digit weighs 3, its neighbour 1, and so on.
        sum += digit * (((16 - i) % 2 == 0) ? 3 : 1);
    }
    // A sum of 3 gives 7; the outer remainder turns 10 into 0 when the sum ends in 0.
    return char('0' + (10 - sum % 10) % 10);
}

char IQnCodeLibrary::CKMod10(const char* digits17) { return QnCheckDigitMod10(digits17); }
