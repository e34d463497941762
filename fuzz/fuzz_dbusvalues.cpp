// Values an automation client sends over D-Bus reach the engine as QtDBus values: a tree of
// numbers, texts (any UTF-16, lone surrogates and NULs included), object paths, byte arrays,
// string lists, lists and variants, built here from the input. Every tree converts to a VARIANT
// or is refused, the VARIANT goes back to D-Bus values in the natural and in every typed form,
// and nothing leaks.
#include "platform/automation/COleVariant.h"
#include "platform/automation/dbus/DBusValues.h"

#include <QtCore/QVariantList>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>

#include <cstddef>
#include <cstdint>

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    uint16_t Word() { return uint16_t(Byte() | (Byte() << 8)); }
};

struct Refs final : marlo::dbus::IObjectRefs {
    QString Export(IDispatch*) override { return QStringLiteral("/obj/1"); }
    bool Resolve(const QString& path, IDispatch** out) override {
        *out = nullptr;
        return path == QLatin1String("/");
    }
};

QVariant Build(Reader& r, int depth) {
    const uint8_t kind = r.Byte() % (depth > 6 ? 8 : 12);
    switch (kind) {
    case 0: return QVariant::fromValue(bool(r.Byte() & 1));
    case 1: return QVariant::fromValue(uchar(r.Byte()));
    case 2: return QVariant::fromValue(short(r.Word()));
    case 3: return QVariant::fromValue(int(r.Word() << 16 | r.Word()));
    case 4: return QVariant::fromValue(qulonglong(r.Word()) << 40);
    case 5: return QVariant::fromValue(double(int16_t(r.Word())) / 7.0);
    case 6: {
        QString s;
        for (int i = r.Byte() % 8; i > 0; --i) s.append(QChar(char16_t(r.Word())));
        return s;
    }
    case 7: return QVariant::fromValue(QDBusObjectPath(r.Byte() & 1 ? QStringLiteral("/") : QStringLiteral("/obj/7")));
    case 8: {
        QByteArray b;
        for (int i = r.Byte() % 16; i > 0; --i) b.append(char(r.Byte()));
        return b;
    }
    case 9: return QStringList{QStringLiteral("a"), QString(QChar(char16_t(r.Word())))};
    case 10: return QVariant::fromValue(QDBusVariant(Build(r, depth + 1)));
    default: {
        QVariantList list;
        for (int i = r.Byte() % 5; i > 0; --i) list.append(Build(r, depth + 1));
        return list;
    }
    }
}

const VARTYPE kDeclared[] = {VT_I2, VT_I4, VT_BOOL, VT_BSTR, VT_R8, VT_UI1, VT_I8, VT_CY, VT_DATE, VT_DISPATCH, VT_VARIANT};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    Refs refs;
    const QVariant value = Build(r, 0);
    COleVariant v;
    marlo::dbus::ValueError error;
    if (!marlo::dbus::FromDBus(value, refs, &v, &error)) return 0;
    QVariant back;
    marlo::dbus::ToDBus(v, refs, &back, &error);
    for (VARTYPE vt : kDeclared) marlo::dbus::ToDBusTyped(v, vt, refs, &back, &error);
    return 0;
}
