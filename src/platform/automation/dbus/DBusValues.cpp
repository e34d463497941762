#include "platform/automation/dbus/DBusValues.h"

#include "platform/automation/COleVariant.h"
#include "platform/automation/dbus/DBusWire.h"

#include <QtCore/QByteArray>
#include <QtCore/QVariantList>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusSignature>
#include <QtDBus/QDBusVariant>

namespace marlo::dbus {
namespace {

// Nesting of arrays and exact forms a received value may have.
constexpr int kMaxDepth = 16;
// Elements of one received array.
constexpr qsizetype kMaxElements = 1 << 24;

bool Fail(ValueError* error, const char* name, const QString& text) {
    if (error) *error = {QString::fromLatin1(name), text};
    return false;
}

// The exact form (qv): a VARIANT type and a payload.
QVariant Exact(VARTYPE vt, const QVariant& payload) {
    QDBusArgument arg;
    arg.beginStructure();
    arg << quint16(vt) << QDBusVariant(payload);
    arg.endStructure();
    return QVariant::fromValue(arg);
}

// The payload of exact forms that carry no value.
QVariant NoPayload() { return QVariant::fromValue(uchar(0)); }

bool TextOf(BSTR b, QString* out, ValueError* error) {
    const UINT n = SysStringLen(b);
    if (!IsCarriableText(b, n))
        return Fail(error, "BadText",
                    QStringLiteral("a text holding a NUL character or a lone surrogate cannot be sent over D-Bus"));
    *out = b ? QString::fromUtf16(b, n) : QStringLiteral("");
    return true;
}

bool ElementToDBus(SAFEARRAY* sa, VARTYPE elemType, const LONG* index, IObjectRefs& refs, QVariant* out,
                   ValueError* error) {
    COleVariant element;
    HRESULT hr;
    if (elemType == VT_VARIANT) {
        hr = SafeArrayGetElement(sa, index, static_cast<VARIANT*>(&element));
    } else {
        VARIANT v;
        VariantInit(&v);
        hr = SafeArrayGetElement(sa, index, &v.llVal);
        if (SUCCEEDED(hr)) {
            v.vt = elemType;
            element.Attach(v);
        }
    }
    if (FAILED(hr)) return Fail(error, "BadValue", QStringLiteral("an array element cannot be read"));
    return ToDBus(element, refs, out, error);
}

bool ArrayToDBus(SAFEARRAY* sa, VARTYPE elemType, IObjectRefs& refs, QVariant* out, ValueError* error) {
    const UINT dims = SafeArrayGetDim(sa);
    if (dims < 1 || dims > 2)
        return Fail(error, "BadValue", QStringLiteral("only arrays of one or two dimensions can be sent"));
    LONG lb[2] = {0, 0}, ub[2] = {-1, -1};
    for (UINT d = 0; d < dims; ++d) {
        SafeArrayGetLBound(sa, d + 1, &lb[d]);
        SafeArrayGetUBound(sa, d + 1, &ub[d]);
    }
    if (dims == 1 && elemType == VT_UI1) {
        QByteArray bytes;
        for (LONG i = lb[0]; i <= ub[0]; ++i) {
            BYTE b = 0;
            SafeArrayGetElement(sa, &i, &b);
            bytes.append(char(b));
        }
        *out = bytes;
        return true;
    }
    QVariantList outer;
    for (LONG i = lb[0]; i <= ub[0]; ++i) {
        if (dims == 1) {
            QVariant e;
            if (!ElementToDBus(sa, elemType, &i, refs, &e, error)) return false;
            outer.append(e);
            continue;
        }
        QVariantList row;
        for (LONG j = lb[1]; j <= ub[1]; ++j) {
            const LONG index[2] = {i, j};
            QVariant e;
            if (!ElementToDBus(sa, elemType, index, refs, &e, error)) return false;
            row.append(e);
        }
        outer.append(QVariant(row));
    }
    *out = outer;
    return true;
}

// ---- received values

bool ValueFromDBus(const QVariant& value, IObjectRefs& refs, VARIANT* out, ValueError* error, int depth);

// Received array elements as a SAFEARRAY of VARIANTs; rows of equal length make two dimensions.
bool ListFromDBus(const QVariantList& items, IObjectRefs& refs, VARIANT* out, ValueError* error, int depth) {
    if (items.size() > kMaxElements) return Fail(error, "BadValue", QStringLiteral("an array is too long"));
    std::vector<COleVariant> values(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i)
        if (!ValueFromDBus(items[i], refs, &values[size_t(i)], error, depth + 1)) return false;
    return MakeArrayOfValues(values, out, error);
}

bool ExactFromDBus(const QDBusArgument& arg, IObjectRefs& refs, VARIANT* out, ValueError* error, int depth) {
    quint16 vt = 0;
    QDBusVariant payload;
    if (arg.currentSignature() != QLatin1String("(qv)"))
        return Fail(error, "BadValue", QStringLiteral("a structure other than (qv) is not a value"));
    arg.beginStructure();
    arg >> vt >> payload;
    arg.endStructure();
    const QVariant p = payload.variant();
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        out->vt = vt;
        return true;
    case VT_BSTR:
        if (p.metaType().id() != QMetaType::QString) {
            out->vt = VT_BSTR;
            out->bstrVal = nullptr;   // a null string
            return true;
        }
        break;
    case VT_ERROR:
        out->vt = VT_ERROR;
        out->scode = SCODE(p.toLongLong());
        return true;
    case VT_CY:
        out->vt = VT_CY;
        out->cyVal.int64 = p.toLongLong();
        return true;
    default:
        break;
    }
    COleVariant inner;
    if (!ValueFromDBus(p, refs, &inner, error, depth + 1)) return false;
    if (inner.vt == vt) {
        *out = inner.Detach();
        return true;
    }
    if (FAILED(VariantChangeType(out, &inner, 0, vt)))
        return Fail(error, "TypeMismatch", QStringLiteral("the payload does not convert to type %1").arg(vt));
    return true;
}

bool ArgumentFromDBus(const QDBusArgument& arg, IObjectRefs& refs, VARIANT* out, ValueError* error, int depth) {
    switch (arg.currentType()) {
    case QDBusArgument::StructureType:
        return ExactFromDBus(arg, refs, out, error, depth);
    case QDBusArgument::ArrayType: {
        QVariantList items;
        arg.beginArray();
        while (!arg.atEnd()) {
            if (items.size() >= kMaxElements) return Fail(error, "BadValue", QStringLiteral("an array is too long"));
            items.append(arg.asVariant());
        }
        arg.endArray();
        return ListFromDBus(items, refs, out, error, depth);
    }
    case QDBusArgument::VariantType: {
        QDBusVariant v;
        arg >> v;
        return ValueFromDBus(v.variant(), refs, out, error, depth + 1);
    }
    case QDBusArgument::BasicType:
        return ValueFromDBus(arg.asVariant(), refs, out, error, depth + 1);
    default:
        return Fail(error, "BadValue", QStringLiteral("dictionaries and file descriptors are not values"));
    }
}

bool ValueFromDBus(const QVariant& value, IObjectRefs& refs, VARIANT* out, ValueError* error, int depth) {
    VariantClear(out);
    if (depth > kMaxDepth) return Fail(error, "BadValue", QStringLiteral("a value is nested too deeply"));
    const int id = value.metaType().id();
    switch (id) {
    case QMetaType::Bool:
        out->vt = VT_BOOL;
        out->boolVal = value.toBool() ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    case QMetaType::UChar:
        out->vt = VT_UI1;
        out->bVal = value.value<uchar>();
        return true;
    case QMetaType::Short:
        out->vt = VT_I2;
        out->iVal = value.value<short>();
        return true;
    case QMetaType::UShort:
        out->vt = VT_UI2;
        out->uiVal = value.value<ushort>();
        return true;
    case QMetaType::Int:
        out->vt = VT_I4;
        out->lVal = value.toInt();
        return true;
    case QMetaType::UInt:
        out->vt = VT_UI4;
        out->ulVal = value.toUInt();
        return true;
    case QMetaType::LongLong:
        out->vt = VT_I8;
        out->llVal = value.toLongLong();
        return true;
    case QMetaType::ULongLong:
        out->vt = VT_UI8;
        out->ullVal = value.toULongLong();
        return true;
    case QMetaType::Double:
        out->vt = VT_R8;
        out->dblVal = value.toDouble();
        return true;
    case QMetaType::QString: {
        const QString s = value.toString();
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), UINT(s.size()));
        return true;
    }
    case QMetaType::QByteArray: {
        const QByteArray b = value.toByteArray();
        SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, ULONG(b.size()));
        if (!sa) return Fail(error, "BadValue", QStringLiteral("an array cannot be made"));
        if (!b.isEmpty()) {
            void* data = nullptr;
            SafeArrayAccessData(sa, &data);
            std::memcpy(data, b.constData(), size_t(b.size()));
            SafeArrayUnaccessData(sa);
        }
        out->vt = VT_ARRAY | VT_UI1;
        out->parray = sa;
        return true;
    }
    case QMetaType::QStringList: {
        QVariantList items;
        for (const QString& s : value.toStringList()) items.append(s);
        return ListFromDBus(items, refs, out, error, depth);
    }
    case QMetaType::QVariantList:
        return ListFromDBus(value.toList(), refs, out, error, depth);
    default:
        break;
    }
    if (id == qMetaTypeId<QDBusVariant>())
        return ValueFromDBus(value.value<QDBusVariant>().variant(), refs, out, error, depth + 1);
    if (id == qMetaTypeId<QDBusObjectPath>()) {
        IDispatch* object = nullptr;
        if (!refs.Resolve(value.value<QDBusObjectPath>().path(), &object))
            return Fail(error, "UnknownObject",
                        QStringLiteral("%1 names no object of this client").arg(value.value<QDBusObjectPath>().path()));
        out->vt = VT_DISPATCH;
        out->pdispVal = object;
        if (object) object->AddRef();
        return true;
    }
    if (id == qMetaTypeId<QDBusSignature>()) {
        const QString s = value.value<QDBusSignature>().signature();
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), UINT(s.size()));
        return true;
    }
    if (id == qMetaTypeId<QDBusArgument>())
        return ArgumentFromDBus(value.value<QDBusArgument>(), refs, out, error, depth);
    return Fail(error, "BadValue", QStringLiteral("a value of D-Bus type %1 cannot be taken")
                                       .arg(QString::fromLatin1(value.metaType().name())));
}

} // namespace

bool IsCarriableText(const char16_t* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        if (c == 0) return false;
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
    default: return QStringLiteral("v");
    }
}

bool ToDBus(const VARIANT& in, IObjectRefs& refs, QVariant* out, ValueError* error) {
    const VARIANT* v = &in;
    if (in.vt == (VT_BYREF | VT_VARIANT)) {
        if (!in.pvarVal) return Fail(error, "BadValue", QStringLiteral("a reference to nothing"));
        v = in.pvarVal;
    }
    COleVariant direct;
    if (v->vt & VT_BYREF) {
        if (FAILED(VariantCopyInd(&direct, v))) return Fail(error, "BadValue", QStringLiteral("a bad reference"));
        v = &direct;
    }
    if (v->vt & VT_ARRAY) {
        if (!v->parray) {
            *out = QVariantList();
            return true;
        }
        return ArrayToDBus(v->parray, VARTYPE(v->vt & VT_TYPEMASK), refs, out, error);
    }
    switch (v->vt) {
    case VT_EMPTY:
    case VT_NULL: *out = Exact(v->vt, NoPayload()); return true;
    case VT_I2: *out = QVariant::fromValue(short(v->iVal)); return true;
    case VT_I4: *out = QVariant::fromValue(int(v->lVal)); return true;
    case VT_INT: *out = QVariant::fromValue(int(v->intVal)); return true;
    case VT_R4: *out = Exact(VT_R4, QVariant::fromValue(double(v->fltVal))); return true;
    case VT_R8: *out = QVariant::fromValue(v->dblVal); return true;
    case VT_CY: *out = Exact(VT_CY, QVariant::fromValue(qlonglong(v->cyVal.int64))); return true;
    case VT_DATE: *out = Exact(VT_DATE, QVariant::fromValue(double(v->date))); return true;
    case VT_BSTR: {
        if (!v->bstrVal) {
            *out = Exact(VT_BSTR, NoPayload());
            return true;
        }
        QString s;
        if (!TextOf(v->bstrVal, &s, error)) return false;
        *out = s;
        return true;
    }
    case VT_DISPATCH:
        *out = QVariant::fromValue(QDBusObjectPath(refs.Export(v->pdispVal)));
        return true;
    case VT_UNKNOWN: {
        CInterfacePtr<IDispatch> d;
        if (v->punkVal && FAILED(v->punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))))
            return Fail(error, "BadValue", QStringLiteral("an object without IDispatch cannot be sent"));
        *out = QVariant::fromValue(QDBusObjectPath(refs.Export(d.Get())));
        return true;
    }
    case VT_ERROR: *out = Exact(VT_ERROR, QVariant::fromValue(int(v->scode))); return true;
    case VT_BOOL: *out = QVariant::fromValue(v->boolVal != 0); return true;
    case VT_I1: *out = Exact(VT_I1, QVariant::fromValue(short(v->cVal))); return true;
    case VT_UI1: *out = QVariant::fromValue(uchar(v->bVal)); return true;
    case VT_UI2: *out = QVariant::fromValue(ushort(v->uiVal)); return true;
    case VT_UI4: *out = QVariant::fromValue(uint(v->ulVal)); return true;
    case VT_UINT: *out = QVariant::fromValue(uint(v->uintVal)); return true;
    case VT_I8: *out = QVariant::fromValue(qlonglong(v->llVal)); return true;
    case VT_UI8: *out = QVariant::fromValue(qulonglong(v->ullVal)); return true;
    default: {
        COleVariant r;
        if (FAILED(VariantChangeType(&r, v, 0, VT_R8)))
            return Fail(error, "BadValue", QStringLiteral("a value of type %1 cannot be sent").arg(v->vt));
        *out = QVariant::fromValue(r.dblVal);
        return true;
    }
    }
}

bool ToDBusTyped(const VARIANT& in, VARTYPE declared, IObjectRefs& refs, QVariant* out, ValueError* error) {
    const QString sig = SignatureOf(declared);
    if (sig == u"v") {
        QVariant content;
        if (!ToDBus(in, refs, &content, error)) return false;
        *out = QVariant::fromValue(QDBusVariant(content));
        return true;
    }
    COleVariant value;
    const VARIANT* src = &in;
    if (in.vt == (VT_BYREF | VT_VARIANT) && in.pvarVal) src = in.pvarVal;
    if (sig == u"o") {
        if (src->vt == VT_EMPTY || src->vt == VT_NULL) {
            *out = QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")));
            return true;
        }
        return ToDBus(*src, refs, out, error);
    }
    if (src->vt == VT_BSTR && !src->bstrVal && declared == VT_BSTR) {
        *out = QStringLiteral("");   // a typed text has no null: it is empty
        return true;
    }
    if (src->vt == VT_EMPTY && declared != VT_BSTR) {
        value.vt = declared;   // an empty result is the type's zero
        value.llVal = 0;
    } else if (FAILED(VariantChangeType(&value, src, 0, declared))) {
        return Fail(error, "TypeMismatch", QStringLiteral("a value does not convert to its declared type"));
    }
    switch (declared) {
    case VT_I1: *out = QVariant::fromValue(short(value.cVal)); return true;
    case VT_I2: *out = QVariant::fromValue(short(value.iVal)); return true;
    case VT_I4:
    case VT_INT:
    case VT_ERROR: *out = QVariant::fromValue(int(value.lVal)); return true;
    case VT_UI1: *out = QVariant::fromValue(uchar(value.bVal)); return true;
    case VT_UI2: *out = QVariant::fromValue(ushort(value.uiVal)); return true;
    case VT_UI4:
    case VT_UINT: *out = QVariant::fromValue(uint(value.ulVal)); return true;
    case VT_I8: *out = QVariant::fromValue(qlonglong(value.llVal)); return true;
    case VT_CY: *out = QVariant::fromValue(qlonglong(value.cyVal.int64)); return true;
    case VT_UI8: *out = QVariant::fromValue(qulonglong(value.ullVal)); return true;
    case VT_R4: *out = QVariant::fromValue(double(value.fltVal)); return true;
    case VT_R8:
    case VT_DATE: *out = QVariant::fromValue(value.dblVal); return true;
    case VT_BOOL: *out = QVariant::fromValue(value.boolVal != 0); return true;
    case VT_BSTR: {
        QString s;
        if (!TextOf(value.bstrVal, &s, error)) return false;
        *out = s;
        return true;
    }
    default: return false;   // SignatureOf sends every other type as a variant
    }
}

bool FromDBus(const QVariant& value, IObjectRefs& refs, VARIANT* out, ValueError* error) {
    return ValueFromDBus(value, refs, out, error, 0);
}

} // namespace marlo::dbus
