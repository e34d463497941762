/*
 * Turns VARIANTs into libdbus message arguments and back, in the forms DBusValues.h sets out. On
 * the way out references are resolved first, then a signature is chosen and the value written
 * under it; array elements go round the same path as variants. On the way in a recursive reader
 * builds a VARIANT from the wire type, counting depth, and gathers array elements in a vector that
 * becomes a SAFEARRAY of one or two dimensions. Objects pass through IObjectRefs both ways.
 */
#include "platform/automation/dbus/DBusWire.h"

#include "platform/automation/COleVariant.h"

#include <QtCore/QString>

#include <cstring>
#include <string>

namespace marlo::dbus {
namespace {

// Nesting of arrays and exact forms a received value may have.
constexpr int kMaxDepth = 16;
// Elements of one received array.
constexpr size_t kMaxElements = size_t(1) << 24;

// The result is false in every case, so callers can return it directly or chain it after ||. A
// null error is allowed: ReadExact passes one when it means to ignore a bad payload.
bool Fail(ValueError* error, const char* name, const QString& text) {
    if (error) *error = {QString::fromLatin1(name), text};
    return false;
}

bool OutOfMemory(ValueError* error) { return Fail(error, "Failed", QStringLiteral("out of memory")); }

// UTF-16 that IsCarriableText accepted, as UTF-8.
std::string Utf8Of(const char16_t* s, size_t n) {
    std::string out;
    out.reserve(n + n / 2);
    for (size_t i = 0; i < n; ++i) {
        char32_t c = s[i];
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600, written below as F0 9F 98 80. Taking s[++i] as the low half unchecked
        // relies on IsCarriableText having passed the text.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

BSTR BstrOfUtf8(const char* s) {
    const QString q = QString::fromUtf8(s);
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(q.utf16()), UINT(q.size()));
}

bool AppendText(DBusMessageIter* it, BSTR b, ValueError* error) {
    // SysStringLen counts embedded NULs too, so the check sees a NUL that would otherwise cut the
    // text short at c_str(). A null BSTR has length 0 and goes out as an empty string.
    const UINT n = SysStringLen(b);
    if (!IsCarriableText(b, n))
        return Fail(error, "BadText",
                    QStringLiteral("a text holding a NUL character or a lone surrogate cannot be sent over D-Bus"));
    const std::string utf8 = b ? Utf8Of(b, n) : std::string();
    const char* p = utf8.c_str();
    return dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p) || OutOfMemory(error);
}

// libdbus reads the value through an untyped pointer with the width that type implies, so T must
// match it: dbus_int32_t for INT32, the four-byte dbus_bool_t for BOOLEAN. Callers name T so that
// a narrower VARIANT field is widened first.
template <class T> bool AppendBasic(DBusMessageIter* it, int type, T value, ValueError* error) {
    return dbus_message_iter_append_basic(it, type, &value) || OutOfMemory(error);
}

bool AppendPath(DBusMessageIter* it, const QString& path, ValueError* error) {
    const QByteArray utf8 = path.toUtf8();
    const char* p = utf8.constData();
    return dbus_message_iter_append_basic(it, DBUS_TYPE_OBJECT_PATH, &p) || OutOfMemory(error);
}

// Opens a container, lets fill write into it and closes it; a failure abandons it.
template <class F> bool InContainer(DBusMessageIter* it, int type, const char* signature, ValueError* error, F&& fill) {
    // fill must set the error itself when it returns false; only open and close failures are
    // reported here. libdbus wants an opened container closed or abandoned, and a message with an
    // abandoned one cannot be finished, only dropped.
    DBusMessageIter sub;
    if (!dbus_message_iter_open_container(it, type, signature, &sub)) return OutOfMemory(error);
    if (!fill(&sub)) {
        dbus_message_iter_abandon_container(it, &sub);
        return false;
    }
    return dbus_message_iter_close_container(it, &sub) || OutOfMemory(error);
}

// The exact form (qv) of a VARIANT type with a payload written by fill (under signature).
template <class F> bool AppendExact(DBusMessageIter* it, VARTYPE vt, const char* signature, ValueError* error, F&& fill) {
    // A struct is opened without a signature, hence nullptr; the variant inside needs one, and
    // fill must write exactly that type. A VT_CY of 1.25 becomes (6, variant of int64 12500).
    return InContainer(it, DBUS_TYPE_STRUCT, nullptr, error, [&](DBusMessageIter* s) {
        return AppendBasic<dbus_uint16_t>(s, DBUS_TYPE_UINT16, vt, error) &&
               InContainer(s, DBUS_TYPE_VARIANT, signature, error, fill);
    });
}

// The payload is a zero byte, since a D-Bus variant cannot be empty. ReadExact ignores it for
// VT_EMPTY and VT_NULL, and for VT_BSTR takes any payload but a string as the null string, so all
// three survive the round trip.
bool AppendNoPayload(DBusMessageIter* it, VARTYPE vt, ValueError* error) {
    return AppendExact(it, vt, "y", error, [&](DBusMessageIter* p) { return AppendBasic<unsigned char>(p, DBUS_TYPE_BYTE, 0, error); });
}

// The value behind a reference (a VARIANT by reference, or any other reference copied).
const VARIANT* Direct(const VARIANT& in, COleVariant& holder, ValueError* error) {
    // The result points at in, at the VARIANT it refers to, or at holder, so both arguments must
    // outlive its use. VT_BYREF | VT_VARIANT is followed without a copy; VT_BYREF | VT_I4, for
    // example, is copied into holder.
    const VARIANT* v = &in;
    if (in.vt == (VT_BYREF | VT_VARIANT)) {
        if (!in.pvarVal) {
            Fail(error, "BadValue", QStringLiteral("a reference to nothing"));
            return nullptr;
        }
        v = in.pvarVal;
    }
    if (v->vt & VT_BYREF) {
        if (FAILED(VariantCopyInd(&holder, v))) {
            Fail(error, "BadValue", QStringLiteral("a bad reference"));
            return nullptr;
        }
        v = &holder;
    }
    return v;
}

// The D-Bus signature of a direct value's natural or exact form.
const char* NaturalSignature(const VARIANT& v) {
    // Must agree with what AppendDirect writes, because the variant is opened with this signature
    // before its content. A one-dimensional VT_UI1 array is ay, but one with a null parray is av,
    // matching the empty array of variants AppendDirect makes for it.
    if (v.vt & VT_ARRAY) {
        if (!v.parray) return "av";
        return ((v.vt & VT_TYPEMASK) == VT_UI1 && SafeArrayGetDim(v.parray) == 1) ? "ay" : "av";
    }
    switch (v.vt) {
    case VT_EMPTY: case VT_NULL: case VT_R4: case VT_CY: case VT_DATE: case VT_ERROR: case VT_I1: return "(qv)";
    case VT_BSTR: return v.bstrVal ? "s" : "(qv)";
    case VT_I2: return "n";
    case VT_I4: case VT_INT: return "i";
    case VT_R8: return "d";
    case VT_DISPATCH: case VT_UNKNOWN: return "o";
    case VT_BOOL: return "b";
    case VT_UI1: return "y";
    case VT_UI2: return "q";
    case VT_UI4: case VT_UINT: return "u";
    case VT_I8: return "x";
    case VT_UI8: return "t";
    default: return "d";
    }
}

bool AppendDirect(DBusMessageIter* it, const VARIANT& v, IObjectRefs& refs, ValueError* error);

bool AppendElement(DBusMessageIter* it, SAFEARRAY* sa, VARTYPE elemType, const LONG* index, IObjectRefs& refs,
                   ValueError* error) {
    COleVariant element;
    HRESULT hr;
    if (elemType == VT_VARIANT) {
        hr = SafeArrayGetElement(sa, index, static_cast<VARIANT*>(&element));
    } else {
        // A typed array yields the bare element, not a VARIANT, so it is read into the value union
        // and the type set by hand. vt stays VT_EMPTY until the read has succeeded, so a failed
        // one leaves nothing to free.
        VARIANT v;
        VariantInit(&v);
        hr = SafeArrayGetElement(sa, index, &v.llVal);
        if (SUCCEEDED(hr)) {
            v.vt = elemType;
            element.Attach(v);
        }
    }
    if (FAILED(hr)) return Fail(error, "BadValue", QStringLiteral("an array element cannot be read"));
    return WireAppendVariant(it, element, refs, error);
}

bool AppendArray(DBusMessageIter* it, SAFEARRAY* sa, VARTYPE elemType, IObjectRefs& refs, ValueError* error) {
    const UINT dims = SafeArrayGetDim(sa);
    if (dims < 1 || dims > 2)
        return Fail(error, "BadValue", QStringLiteral("only arrays of one or two dimensions can be sent"));
    // Lower bounds are not sent, only the elements in order: an array with bounds 1 to 3 goes out
    // as three elements, and ReadValue builds it back from 0.
    LONG lb[2] = {0, 0}, ub[2] = {-1, -1};
    for (UINT d = 0; d < dims; ++d) {
        SafeArrayGetLBound(sa, d + 1, &lb[d]);
        SafeArrayGetUBound(sa, d + 1, &ub[d]);
    }
    // The same condition as in NaturalSignature. The bytes are gathered first because libdbus
    // appends a fixed array from one contiguous block; a two-dimensional byte array takes the
    // general path below.
    if (dims == 1 && elemType == VT_UI1) {
        std::string bytes;
        for (LONG i = lb[0]; i <= ub[0]; ++i) {
            BYTE b = 0;
            SafeArrayGetElement(sa, &i, &b);
            bytes += char(b);
        }
        return InContainer(it, DBUS_TYPE_ARRAY, "y", error, [&](DBusMessageIter* a) {
            const char* p = bytes.data();
            return dbus_message_iter_append_fixed_array(a, DBUS_TYPE_BYTE, &p, int(bytes.size())) || OutOfMemory(error);
        });
    }
    return InContainer(it, DBUS_TYPE_ARRAY, "v", error, [&](DBusMessageIter* outer) {
        for (LONG i = lb[0]; i <= ub[0]; ++i) {
            if (dims == 1) {
                if (!AppendElement(outer, sa, elemType, &i, refs, error)) return false;
                continue;
            }
            // The outer elements are variants, so each row is an av wrapped in a variant of its
            // own. A 2 by 3 array makes two rows of three variants, which MakeArrayOfValues folds
            // back into 2 by 3.
            const bool ok = InContainer(outer, DBUS_TYPE_VARIANT, "av", error, [&](DBusMessageIter* rowVariant) {
                return InContainer(rowVariant, DBUS_TYPE_ARRAY, "v", error, [&](DBusMessageIter* row) {
                    for (LONG j = lb[1]; j <= ub[1]; ++j) {
                        const LONG index[2] = {i, j};
                        if (!AppendElement(row, sa, elemType, index, refs, error)) return false;
                    }
                    return true;
                });
            });
            if (!ok) return false;
        }
        return true;
    });
}

// A value with no reference left, in the form NaturalSignature names.
bool AppendDirect(DBusMessageIter* it, const VARIANT& v, IObjectRefs& refs, ValueError* error) {
    // VT_ARRAY is a flag on top of the element type, so it is tested before the switch, which
    // compares whole types.
    if (v.vt & VT_ARRAY) {
        if (!v.parray)
            return InContainer(it, DBUS_TYPE_ARRAY, "v", error, [](DBusMessageIter*) { return true; });
        return AppendArray(it, v.parray, VARTYPE(v.vt & VT_TYPEMASK), refs, error);
    }
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: return AppendNoPayload(it, v.vt, error);
    case VT_I2: return AppendBasic<dbus_int16_t>(it, DBUS_TYPE_INT16, v.iVal, error);
    case VT_I4: return AppendBasic<dbus_int32_t>(it, DBUS_TYPE_INT32, v.lVal, error);
    case VT_INT: return AppendBasic<dbus_int32_t>(it, DBUS_TYPE_INT32, v.intVal, error);
    case VT_R4:
        return AppendExact(it, VT_R4, "d", error, [&](DBusMessageIter* p) { return AppendBasic<double>(p, DBUS_TYPE_DOUBLE, v.fltVal, error); });
    case VT_R8: return AppendBasic<double>(it, DBUS_TYPE_DOUBLE, v.dblVal, error);
    case VT_CY:
        return AppendExact(it, VT_CY, "x", error,
                           [&](DBusMessageIter* p) { return AppendBasic<dbus_int64_t>(p, DBUS_TYPE_INT64, v.cyVal.int64, error); });
    case VT_DATE:
        return AppendExact(it, VT_DATE, "d", error, [&](DBusMessageIter* p) { return AppendBasic<double>(p, DBUS_TYPE_DOUBLE, v.date, error); });
    case VT_BSTR:
        if (!v.bstrVal) return AppendNoPayload(it, VT_BSTR, error);
        return AppendText(it, v.bstrVal, error);
    case VT_DISPATCH: return AppendPath(it, refs.Export(v.pdispVal), error);
    case VT_UNKNOWN: {
        CInterfacePtr<IDispatch> d;
        if (v.punkVal && FAILED(v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))))
            return Fail(error, "BadValue", QStringLiteral("an object without IDispatch cannot be sent"));
        return AppendPath(it, refs.Export(d.Get()), error);
    }
    case VT_ERROR:
        return AppendExact(it, VT_ERROR, "i", error,
                           [&](DBusMessageIter* p) { return AppendBasic<dbus_int32_t>(p, DBUS_TYPE_INT32, v.scode, error); });
    // VARIANT_TRUE is -1, while a D-Bus boolean may only be 0 or 1, so the comparison is needed.
    case VT_BOOL: return AppendBasic<dbus_bool_t>(it, DBUS_TYPE_BOOLEAN, v.boolVal != 0, error);
    case VT_I1:
        return AppendExact(it, VT_I1, "n", error,
                           [&](DBusMessageIter* p) { return AppendBasic<dbus_int16_t>(p, DBUS_TYPE_INT16, v.cVal, error); });
    case VT_UI1: return AppendBasic<unsigned char>(it, DBUS_TYPE_BYTE, v.bVal, error);
    case VT_UI2: return AppendBasic<dbus_uint16_t>(it, DBUS_TYPE_UINT16, v.uiVal, error);
    case VT_UI4: return AppendBasic<dbus_uint32_t>(it, DBUS_TYPE_UINT32, v.ulVal, error);
    case VT_UINT: return AppendBasic<dbus_uint32_t>(it, DBUS_TYPE_UINT32, v.uintVal, error);
    case VT_I8: return AppendBasic<dbus_int64_t>(it, DBUS_TYPE_INT64, v.llVal, error);
    case VT_UI8: return AppendBasic<dbus_uint64_t>(it, DBUS_TYPE_UINT64, v.ullVal, error);
    // Types without a case of their own, VT_DECIMAL for one, go out as a double, the d that
    // NaturalSignature answers for them.
    default: {
        COleVariant r;
        if (FAILED(VariantChangeType(&r, &v, 0, VT_R8)))
            return Fail(error, "BadValue", QStringLiteral("a value of type %1 cannot be sent").arg(v.vt));
        return AppendBasic<double>(it, DBUS_TYPE_DOUBLE, r.dblVal, error);
    }
    }
}

// ---- received values

bool ReadValue(DBusMessageIter* it, IObjectRefs& refs, VARIANT* out, ValueError* error, int depth);

bool ReadElements(DBusMessageIter* it, IObjectRefs& refs, std::vector<COleVariant>* out, ValueError* error, int depth) {
    DBusMessageIter sub;
    dbus_message_iter_recurse(it, &sub);
    out->clear();
    // Nested arrays fill vectors of their own, so the pointer to out->back() stays valid during
    // the recursive read. The limit is tested before growing: 16777216 elements pass, one more
    // fails. After a failure out may hold part of the array.
    for (; dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_INVALID; dbus_message_iter_next(&sub)) {
        if (out->size() >= kMaxElements) return Fail(error, "BadValue", QStringLiteral("an array is too long"));
        out->emplace_back();
        if (!ReadValue(&sub, refs, &out->back(), error, depth + 1)) return false;
    }
    return true;
}

bool ReadExact(DBusMessageIter* it, IObjectRefs& refs, VARIANT* out, ValueError* error, int depth) {
    // The whole signature is tested first, because the calls below read a 16-bit number and enter
    // a variant without looking at the types again. libdbus allocates the string, so it is freed
    // before either way out.
    char* signature = dbus_message_iter_get_signature(it);
    const bool isExact = signature && std::strcmp(signature, "(qv)") == 0;
    dbus_free(signature);
    if (!isExact) return Fail(error, "BadValue", QStringLiteral("a structure other than (qv) is not a value"));
    DBusMessageIter s, payload;
    dbus_message_iter_recurse(it, &s);
    dbus_uint16_t vt = 0;
    dbus_message_iter_get_basic(&s, &vt);
    dbus_message_iter_next(&s);
    dbus_message_iter_recurse(&s, &payload);
    const int payloadType = dbus_message_iter_get_arg_type(&payload);
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        out->vt = vt;
        return true;
    case VT_BSTR:
        if (payloadType != DBUS_TYPE_STRING) {
            out->vt = VT_BSTR;
            out->bstrVal = nullptr;   // a null string
            return true;
        }
        break;
    case VT_ERROR:
    case VT_CY: {
        // The payload as a 64-bit integer (0 when it is none).
        COleVariant p, n;
        // An ordinary conversion to VT_CY would scale the number: 12500 would become 12500.0000,
        // while here it stands for 1.25. For VT_ERROR the low 32 bits are kept, so an unsigned
        // 2147614724 becomes the code -2147352572.
        dbus_int64_t value = 0;
        if (ReadValue(&payload, refs, &p, nullptr, depth + 1) && SUCCEEDED(VariantChangeType(&n, &p, 0, VT_I8)))
            value = n.llVal;
        out->vt = vt;
        if (vt == VT_ERROR) out->scode = SCODE(value);
        else out->cyVal.int64 = value;
        return true;
    }
    default:
        break;
    }
    // (3, int32 7) already has the wanted type and is moved out; (7, double 1.5) is read as VT_R8
    // and converted to the date 1.5. A VT_BSTR with a string payload comes this way too.
    COleVariant inner;
    if (!ReadValue(&payload, refs, &inner, error, depth + 1)) return false;
    if (inner.vt == vt) {
        *out = inner.Detach();
        return true;
    }
    if (FAILED(VariantChangeType(out, &inner, 0, vt)))
        return Fail(error, "TypeMismatch", QStringLiteral("the payload does not convert to type %1").arg(vt));
    return true;
}

bool ReadValue(DBusMessageIter* it, IObjectRefs& refs, VARIANT* out, ValueError* error, int depth) {
    // out must be an initialised VARIANT, since it is cleared before anything else. The cases
    // below set its fields directly and rely on it being empty.
    VariantClear(out);
    // Arrays, variants and exact forms each add one. In nested av arrays a level costs two, the
    // element's variant and its content: with the outermost array at 0, numbers inside eight
    // arrays sit at depth 16 and pass, inside nine they fail.
    if (depth > kMaxDepth) return Fail(error, "BadValue", QStringLiteral("a value is nested too deeply"));
    switch (dbus_message_iter_get_arg_type(it)) {
    case DBUS_TYPE_BOOLEAN: {
        // libdbus writes a boolean as four bytes, more than the 16-bit boolVal holds, so it goes
        // through a local. The numbers below match their fields in width and are read in place.
        dbus_bool_t b = 0;
        dbus_message_iter_get_basic(it, &b);
        out->vt = VT_BOOL;
        out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    }
    case DBUS_TYPE_BYTE: out->vt = VT_UI1; dbus_message_iter_get_basic(it, &out->bVal); return true;
    case DBUS_TYPE_INT16: out->vt = VT_I2; dbus_message_iter_get_basic(it, &out->iVal); return true;
    case DBUS_TYPE_UINT16: out->vt = VT_UI2; dbus_message_iter_get_basic(it, &out->uiVal); return true;
    case DBUS_TYPE_INT32: out->vt = VT_I4; dbus_message_iter_get_basic(it, &out->lVal); return true;
    case DBUS_TYPE_UINT32: out->vt = VT_UI4; dbus_message_iter_get_basic(it, &out->ulVal); return true;
    case DBUS_TYPE_INT64: out->vt = VT_I8; dbus_message_iter_get_basic(it, &out->llVal); return true;
    case DBUS_TYPE_UINT64: out->vt = VT_UI8; dbus_message_iter_get_basic(it, &out->ullVal); return true;
    case DBUS_TYPE_DOUBLE: out->vt = VT_R8; dbus_message_iter_get_basic(it, &out->dblVal); return true;
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_SIGNATURE: {
        const char* s = nullptr;
        dbus_message_iter_get_basic(it, &s);
        out->vt = VT_BSTR;
        out->bstrVal = BstrOfUtf8(s ? s : "");
        return true;
    }
    case DBUS_TYPE_OBJECT_PATH: {
        const char* s = nullptr;
        dbus_message_iter_get_basic(it, &s);
        const QString path = QString::fromUtf8(s ? s : "");
        IDispatch* object = nullptr;
        if (!refs.Resolve(path, &object))
            return Fail(error, "UnknownObject", QStringLiteral("%1 names no object of this client").arg(path));
        out->vt = VT_DISPATCH;
        out->pdispVal = object;
        // Resolve only lends the object, and clearing the VARIANT releases it, so the VARIANT
        // needs a reference of its own.
        if (object) object->AddRef();
        return true;
    }
    case DBUS_TYPE_VARIANT: {
        DBusMessageIter sub;
        dbus_message_iter_recurse(it, &sub);
        return ReadValue(&sub, refs, out, error, depth + 1);
    }
    case DBUS_TYPE_STRUCT: return ReadExact(it, refs, out, error, depth);
    case DBUS_TYPE_ARRAY: {
        // The element type comes from the signature, so it is known for an empty array too: an
        // empty ay gives an empty VT_UI1 array, not one of VARIANTs.
        const int elementType = dbus_message_iter_get_element_type(it);
        if (elementType == DBUS_TYPE_DICT_ENTRY)
            return Fail(error, "BadValue", QStringLiteral("dictionaries and file descriptors are not values"));
        if (elementType == DBUS_TYPE_BYTE) {
            DBusMessageIter sub;
            dbus_message_iter_recurse(it, &sub);
            const unsigned char* bytes = nullptr;
            int n = 0;
            dbus_message_iter_get_fixed_array(&sub, &bytes, &n);
            SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, ULONG(n));
            if (!sa) return Fail(error, "BadValue", QStringLiteral("an array cannot be made"));
            if (n > 0) {
                void* data = nullptr;
                SafeArrayAccessData(sa, &data);
                std::memcpy(data, bytes, size_t(n));
                SafeArrayUnaccessData(sa);
            }
            out->vt = VT_ARRAY | VT_UI1;
            out->parray = sa;
            return true;
        }
        std::vector<COleVariant> values;
        if (!ReadElements(it, refs, &values, error, depth)) return false;
        return MakeArrayOfValues(values, out, error);
    }
    case DBUS_TYPE_UNIX_FD:
        return Fail(error, "BadValue", QStringLiteral("dictionaries and file descriptors are not values"));
    default:
        return Fail(error, "BadValue", QStringLiteral("a value of D-Bus type %1 cannot be taken")
                                           .arg(QChar(char16_t(dbus_message_iter_get_arg_type(it)))));
    }
}

} // namespace

bool MakeArrayOfValues(std::vector<COleVariant>& values, VARIANT* out, ValueError* error) {
    // Two dimensions: every element an array of one dimension, all of the same non-zero length.
    LONG cols = -1;
    // [[1,2,3],[4,5,6]] becomes a 2 by 3 array, [[1,2],[3]] a vector of two arrays. cols is -1
    // until the first row is measured. Once false, rows stays false, so lengths 2, 3, 3 do not
    // pass because the last two agree. Byte arrays count as rows too: two ay of four bytes give a
    // 2 by 4 array.
    bool rows = !values.empty();
    for (auto& v : values) {
        if (!(v.vt & VT_ARRAY) || !v.parray || SafeArrayGetDim(v.parray) != 1) {
            rows = false;
            break;
        }
        LONG lb = 0, ub = -1;
        SafeArrayGetLBound(v.parray, 1, &lb);
        SafeArrayGetUBound(v.parray, 1, &ub);
        if (cols >= 0 && ub - lb + 1 != cols) rows = false;
        cols = ub - lb + 1;
        if (cols <= 0) rows = false;
    }
    SAFEARRAY* sa = nullptr;
    if (rows) {
        SAFEARRAYBOUND bounds[2] = {{ULONG(values.size()), 0}, {ULONG(cols), 0}};   // dimension 1 first
        sa = SafeArrayCreate(VT_VARIANT, 2, bounds);
        for (LONG i = 0; sa && i < LONG(values.size()); ++i) {
            SAFEARRAY* row = values[size_t(i)].parray;
            VARTYPE rowType = VT_EMPTY;
            SafeArrayGetVartype(row, &rowType);
            for (LONG j = 0; j < cols; ++j) {
                COleVariant e;
                if (rowType == VT_VARIANT) {
                    SafeArrayGetElement(row, &j, static_cast<VARIANT*>(&e));
                } else {
                    VARIANT v;
                    VariantInit(&v);
                    SafeArrayGetElement(row, &j, &v.llVal);
                    v.vt = rowType;
                    e.Attach(v);
                }
                const LONG index[2] = {i, j};
                SafeArrayPutElement(sa, index, static_cast<VARIANT*>(&e));
            }
        }
    } else {
        // Also takes the empty list. SafeArrayPutElement stores copies, so values keeps its own
        // elements.
        sa = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(values.size()));
        for (LONG i = 0; sa && i < LONG(values.size()); ++i)
            SafeArrayPutElement(sa, &i, static_cast<VARIANT*>(&values[size_t(i)]));
    }
    if (!sa) return Fail(error, "BadValue", QStringLiteral("an array cannot be made"));
    // out is overwritten without being cleared, so it must hold nothing that needs freeing;
    // ReadValue has just cleared it.
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = sa;
    return true;
}

bool WireAppendBare(DBusMessageIter* it, const VARIANT& in, IObjectRefs& refs, ValueError* error) {
    // No variant is put around the value, so the wire type follows it: VT_I4 goes out as i, VT_R4
    // as (qv).
    COleVariant holder;
    const VARIANT* v = Direct(in, holder, error);
    return v && AppendDirect(it, *v, refs, error);
}

bool WireAppendVariant(DBusMessageIter* it, const VARIANT& in, IObjectRefs& refs, ValueError* error) {
    COleVariant holder;
    const VARIANT* v = Direct(in, holder, error);
    if (!v) return false;
    return InContainer(it, DBUS_TYPE_VARIANT, NaturalSignature(*v), error,
                       [&](DBusMessageIter* sub) { return AppendDirect(sub, *v, refs, error); });
}

// A value declared as a number or text is converted to that type and written bare, without the
// exact form: a VT_CY of 1.25 goes out as the int64 12500. Where SignatureOf answers v, the value
// travels as WireAppendVariant sends it.
bool WireAppendTyped(DBusMessageIter* it, const VARIANT& in, VARTYPE declared, IObjectRefs& refs, ValueError* error) {
    const QString sig = SignatureOf(declared);
    if (sig == u"v") return WireAppendVariant(it, in, refs, error);
    COleVariant value;
    const VARIANT* src = &in;
    if (in.vt == (VT_BYREF | VT_VARIANT) && in.pvarVal) src = in.pvarVal;
    if (sig == u"o") {
        if (src->vt == VT_EMPTY || src->vt == VT_NULL) return AppendPath(it, QStringLiteral("/"), error);
        return WireAppendBare(it, *src, refs, error);
    }
    if (src->vt == VT_BSTR && !src->bstrVal && declared == VT_BSTR) {
        const char* empty = "";   // a typed text has no null: it is empty
        return dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &empty) || OutOfMemory(error);
    }
    // Zeroing llVal clears eight bytes of the union, so the field read below is zero whatever its
    // width: VT_BOOL gives false, VT_DATE 0.0. Texts are left to VariantChangeType.
    if (src->vt == VT_EMPTY && declared != VT_BSTR) {
        value.vt = declared;   // an empty result is the type's zero
        value.llVal = 0;
    } else if (FAILED(VariantChangeType(&value, src, 0, declared))) {
        return Fail(error, "TypeMismatch", QStringLiteral("a value does not convert to its declared type"));
    }
    // Fields of the union share storage, so VT_INT and VT_ERROR can be read through lVal, VT_UINT
    // through ulVal and VT_DATE through dblVal. The wire types here must stay in step with
    // SignatureOf.
    switch (declared) {
    case VT_I1: return AppendBasic<dbus_int16_t>(it, DBUS_TYPE_INT16, value.cVal, error);
    case VT_I2: return AppendBasic<dbus_int16_t>(it, DBUS_TYPE_INT16, value.iVal, error);
    case VT_I4:
    case VT_INT:
    case VT_ERROR: return AppendBasic<dbus_int32_t>(it, DBUS_TYPE_INT32, value.lVal, error);
    case VT_UI1: return AppendBasic<unsigned char>(it, DBUS_TYPE_BYTE, value.bVal, error);
    case VT_UI2: return AppendBasic<dbus_uint16_t>(it, DBUS_TYPE_UINT16, value.uiVal, error);
    case VT_UI4:
    case VT_UINT: return AppendBasic<dbus_uint32_t>(it, DBUS_TYPE_UINT32, value.ulVal, error);
    case VT_I8: return AppendBasic<dbus_int64_t>(it, DBUS_TYPE_INT64, value.llVal, error);
    case VT_CY: return AppendBasic<dbus_int64_t>(it, DBUS_TYPE_INT64, value.cyVal.int64, error);
    case VT_UI8: return AppendBasic<dbus_uint64_t>(it, DBUS_TYPE_UINT64, value.ullVal, error);
    case VT_R4: return AppendBasic<double>(it, DBUS_TYPE_DOUBLE, value.fltVal, error);
    case VT_R8:
    case VT_DATE: return AppendBasic<double>(it, DBUS_TYPE_DOUBLE, value.dblVal, error);
    case VT_BOOL: return AppendBasic<dbus_bool_t>(it, DBUS_TYPE_BOOLEAN, value.boolVal != 0, error);
    case VT_BSTR: return AppendText(it, value.bstrVal, error);
    default: return Fail(error, "TypeMismatch", QStringLiteral("a value of this type has no D-Bus type"));
    }
}

bool WireRead(DBusMessageIter* it, IObjectRefs& refs, VARIANT* out, ValueError* error) {
    return ReadValue(it, refs, out, error, 0);
}

bool WireReadElements(DBusMessageIter* it, IObjectRefs& refs, std::vector<COleVariant>* out, ValueError* error) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY)
        return Fail(error, "BadSignature", QStringLiteral("an array was expected"));
    // Starts at the depth WireRead gives a top-level array, so nesting is limited alike. The
    // elements stay in the vector, so a list of equal-length arrays is not folded into two
    // dimensions at this level.
    return ReadElements(it, refs, out, error, 0);
}

} // namespace marlo::dbus
