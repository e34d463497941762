// D-Bus messages as the bytes on the socket, read the way each side reads them: each input is
// parsed as one D-Bus message (libdbus checks its framing and types), then every argument is
// read into a VARIANT the way the server reads a client's call arguments (or refused), and into
// QtDBus's types the way the client library reads the engine's answers. What was read goes back
// out in the natural form, in every typed form and as the client sends it, and nothing leaks.
#include "platform/automation/COleVariant.h"
#include "platform/automation/dbus/DBusWire.h"
#include "platform/automation/dbus/QtValuesWire.h"

#include <dbus/dbus.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

struct Refs final : marlo::dbus::IObjectRefs {
    QString Export(IDispatch*) override { return QStringLiteral("/obj/1"); }
    bool Resolve(const QString& path, IDispatch** out) override {
        *out = nullptr;
        return path == QLatin1String("/");
    }
};

const VARTYPE kDeclared[] = {VT_I2, VT_I4, VT_BOOL, VT_BSTR, VT_R8, VT_UI1, VT_I8, VT_CY, VT_DATE, VT_DISPATCH, VT_VARIANT};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* message = dbus_message_demarshal(reinterpret_cast<const char*>(data), int(size), &error);
    if (!message) {
        dbus_error_free(&error);
        return 0;
    }
    Refs refs;
    std::vector<COleVariant> values;
    DBusMessageIter it;
    for (bool more = dbus_message_iter_init(message, &it); more; more = dbus_message_iter_next(&it)) {
        values.emplace_back();
        marlo::dbus::ValueError e;
        if (!marlo::dbus::WireRead(&it, refs, &values.back(), &e)) values.pop_back();
        if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
            std::vector<COleVariant> elements;
            marlo::dbus::WireReadElements(&it, refs, &elements, &e);
        }
    }
    QVariantList qtValues;
    for (bool more = dbus_message_iter_init(message, &it); more; more = dbus_message_iter_next(&it))
        qtValues.append(marlo::dbus::QtValueOf(&it));
    {
        DBusMessage* out = dbus_message_new_method_call(nullptr, "/root", "org.example.Out", "Out");
        DBusMessageIter w;
        dbus_message_iter_init_append(out, &w);
        for (const QVariant& v : qtValues) marlo::dbus::AppendQtValue(&w, v);
        dbus_message_unref(out);
    }
    for (const COleVariant& v : values) {
        DBusMessage* out = dbus_message_new_method_call(nullptr, "/root", "org.example.Out", "Out");
        DBusMessageIter w;
        dbus_message_iter_init_append(out, &w);
        marlo::dbus::ValueError e;
        marlo::dbus::WireAppendVariant(&w, v, refs, &e);
        marlo::dbus::WireAppendBare(&w, v, refs, &e);
        for (VARTYPE vt : kDeclared) marlo::dbus::WireAppendTyped(&w, v, vt, refs, &e);
        dbus_message_unref(out);
    }
    dbus_message_unref(message);
    return 0;
}
