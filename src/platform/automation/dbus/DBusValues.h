// Automation values on D-Bus: the forms they travel in (written and read by DBusWire.h), and the
// D-Bus type of each VARIANT type.
//
// The natural form is what a D-Bus client writes without thinking of VARIANTs: y n q i u x t d
// b s o for the numbers, booleans, texts and object references (an object path, "/" for no
// object), arrays as `av` (a 2-D SAFEARRAY as an array of rows: element [i][j] is the array's
// element (i, j), dimension 1 outside), bytes as `ay`. Values the natural form cannot tell
// apart travel in the exact form, a structure `(qv)` of the VARIANT type and a payload: empty
// (0) and null (1) with any payload, a null string (8) with a payload that is not a string,
// VT_R4 (4), VT_CY (6, the scaled 64-bit integer), VT_DATE (7, days as a double), VT_ERROR (10,
// the status code) and VT_I1 (16). A client may send the exact form for any type.
//
// Texts: a D-Bus string is UTF-8 without NUL; an automation text holding a NUL unit or a lone
// surrogate cannot travel and is refused with BadText, never changed.
#pragma once
#include "platform/automation/OleInterfaces.h"

#include <QtCore/QString>

namespace marlo::dbus {

// Error names of the transport (the prefix of every error it answers).
inline constexpr const char* kErrorPrefix = "org.marlo.Automation.Error.";

// A failure to carry a value: the error's short name (after kErrorPrefix) and its text.
struct ValueError {
    QString name;
    QString text;
};

// What object references become: the connection's table of exported objects.
class IObjectRefs {
public:
    // The path of an object handed to the client, which then holds one more reference on it;
    // "/" for no object.
    virtual QString Export(IDispatch* object) = 0;
    // The object at a path the client sent (borrowed); null for "/". False when the path names
    // no object of the client.
    virtual bool Resolve(const QString& path, IDispatch** object) = 0;

protected:
    ~IObjectRefs() = default;
};

// The D-Bus type of a declared VARIANT type in a typed interface.
QString SignatureOf(VARTYPE vt);

// A text that D-Bus can carry (no NUL unit, no lone surrogate).
bool IsCarriableText(const char16_t* text, size_t length);

} // namespace marlo::dbus
