/*
 * Checks whether UTF-16 text fits a D-Bus string and maps declared VARIANT types to D-Bus type
 * letters.
 */
#include "platform/automation/dbus/DBusValues.h"

namespace marlo::dbus {

bool IsCarriableText(const char16_t* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        if (c == 0) return false;
        // A high surrogate needs its low half right after it: D83D DE00 passes and is stepped over
        // as one, D83D at the end fails.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

QString SignatureOf(VARTYPE vt) {
    switch (vt) {
    // D-Bus has no signed byte, so VT_I1 widens to 16 bits.
    case VT_I1:
    case VT_I2: return QStringLiteral("n");
    case VT_I4:
    case VT_INT:
    case VT_ERROR: return QStringLiteral("i");
    case VT_UI1: return QStringLiteral("y");
    case VT_UI2: return QStringLiteral("q");
    case VT_UI4:
    case VT_UINT: return QStringLiteral("u");
    case VT_I8:
    case VT_CY: return QStringLiteral("x");
    case VT_UI8: return QStringLiteral("t");
    case VT_R4:
    case VT_R8:
    case VT_DATE: return QStringLiteral("d");
    case VT_BOOL: return QStringLiteral("b");
    case VT_BSTR: return QStringLiteral("s");
    case VT_DISPATCH:
    case VT_UNKNOWN: return QStringLiteral("o");
    // Arrays and VT_VARIANT end here.
    default: return QStringLiteral("v");
    }
}

} // namespace marlo::dbus
