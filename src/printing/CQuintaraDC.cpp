#include "printing/CQuintaraDC.h"

LONG CQuintaraDC::ColorsOf(int bitsPixel, int planes)
{
    int bits = 1;
    for (int b : {24, 16, 8, 4, 1})
        if (bitsPixel >= b) {
            bits = b;
            break;
        }
    const long long power = (long long)bits * (planes > 0 ? planes : 1);
    // 2^24 and more do not fit the usual sense of a colour count; keep the 32-bit range.
    return power >= 31 ? LONG(0x7FFFFFFF) : LONG(1L << power);
}
