/*
 * Implements the small objects that automation clients read and set, and the VARIANT and QVariant
 * conversions they rest on. Fields store no value: each read goes through the shared RecordData to
 * whichever record is current at that moment. A table builds its field list once, while parameters
 * and properties own a VARIANT that is copied on the way in and out. GetBinding turns a parameter
 * into the plain form a recordset hands to its query.
 */
#include "components/database/CVokItems.h"

#include "components/database/VokDatabaseIds.h"

namespace marlo::db {

namespace {

// The old content of out is overwritten, not freed, so callers pass an empty VARIANT. The explicit
// length keeps embedded zero characters, and an empty string becomes a BSTR of length 0.
void SetStringVariant(const QString& s, VARIANT* out)
{
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), UINT(s.size()));
}

// A copy of a held value for the caller to own.
VARIANT CopyOfValue(const VARIANT& held)
{
    VARIANT v;
    VariantInit(&v);
    VariantCopy(&v, &held);
    return v;
}

// Replaces a held value with v, dereferenced.
void StoreValue(VARIANT* held, const VARIANT& v)
{
    VariantClear(held);
    // A by-reference argument points into the caller's memory, which may be gone after the call,
    // so the value behind it is copied rather than the pointer.
    VariantCopyInd(held, &v);
}

} // namespace

// The QVariant's type decides, not the size of the number: a LongLong holding 5 still goes out as
// VT_I8. VariantInit frees nothing, so out must not own a value on entry.
void ValueToVariant(const QVariant& value, VARIANT* out)
{
    VariantInit(out);
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        out->vt = VT_NULL;
        break;
    case QMetaType::Int:
        out->vt = VT_I4;
        out->lVal = value.toInt();
        break;
    case QMetaType::LongLong:
        out->vt = VT_I8;
        out->llVal = value.toLongLong();
        break;
    case QMetaType::Double:
        out->vt = VT_R8;
        out->dblVal = value.toDouble();
        break;
    default:
        SetStringVariant(value.toString(), out);
        break;
    }
}

QVariant VariantToValue(const VARIANT& v)
{
    // A VARIANT may wrap another by reference, several levels deep; unwrapping first lets the test
    // for empty and null see the innermost value.
    const VARIANT* p = &v;
    while (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal) p = p->pvarVal;
    if (p->vt == VT_EMPTY || p->vt == VT_NULL) return QVariant();
    VARIANT t;
    VariantInit(&t);
    QVariant out;
    // An I4 of 42 comes back as the text "42". A null BSTR counts as empty text, which stays
    // distinct from NULL, while a value that cannot be converted leaves out invalid and so reads
    // as NULL.
    if (SUCCEEDED(VariantChangeType(&t, p, 0, VT_BSTR)))
        out = QString::fromUtf16(t.bstrVal ? t.bstrVal : u"", SysStringLen(t.bstrVal));
    VariantClear(&t);
    return out;
}

// ---- field

BEGIN_DISPATCH_MAP(CVokField, CCmdTarget)
    DISP_PROPERTY_EX_ID(CVokField, "Name", dispid::kFieldName, GetName, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(CVokField, "Value", dispid::kFieldValue, GetValue, SetNotSupported, VT_VARIANT)
    DISP_PROPERTY_EX_ID(CVokField, "Size", dispid::kFieldSize, GetSize, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(CVokField, "Type", dispid::kFieldType, GetType, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(CVokField, "SizeApplies", dispid::kFieldSizeApplies, GetSizeApplies, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(CVokField, "Decimals", dispid::kFieldDecimals, GetDecimals, SetNotSupported, VT_I2)
    DISP_PROPERTY_EX_ID(CVokField, "Nullable", dispid::kFieldNullable, GetNullable, SetNotSupported, VT_I2)
    DISP_DEFVALUE_ID(CVokField, dispid::kFieldValue)
END_DISPATCH_MAP()

CVokField::CVokField(const FieldInfo& info, int index, std::shared_ptr<RecordData> data)
    : m_info(info), m_index(index), m_data(std::move(data))
{
    EnableAutomation();
}

VARIANT CVokField::GetValue() const
{
    VARIANT v;
    VariantInit(&v);
    const RecordSource* src = m_data ? m_data->source.get() : nullptr;
    // A catalog field has no data and a closed recordset no source; both give VT_EMPTY, whereas an
    // invalid QVariant from a typed source gives VT_NULL.
    if (!src || !src->HasCurrent()) return v;
    if (src->TextOnly())
        SetStringVariant(src->Text(m_index), &v);
    else
        ValueToVariant(src->Value(m_index), &v);
    return v;
}

// ---- table

BEGIN_DISPATCH_MAP(CVokTable, CCmdTarget)
    DISP_PROPERTY_EX_ID(CVokTable, "Name", dispid::kTableName, GetName, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(CVokTable, "Fields", dispid::kTableFields, GetFields, SetNotSupported, VT_DISPATCH)
END_DISPATCH_MAP()

CVokTable::CVokTable(const QString& name, std::function<std::vector<FieldInfo>()> columns)
    : m_name(name), m_columns(std::move(columns))
{
    EnableAutomation();
}

CVokTable::~CVokTable()
{
    if (m_fields) m_fields->InternalRelease();
}

LPDISPATCH CVokTable::GetFields()
{
    if (!m_fields) {
        // The collection is made even when no columns come back, so an empty result is kept too
        // and the columns are not read again.
        m_fields = new CVokCollection;
        std::vector<FieldInfo> cols = m_columns ? m_columns() : std::vector<FieldInfo>();
        for (size_t i = 0; i < cols.size(); ++i) {
            CVokField* f = new CVokField(cols[i], int(i), nullptr);
            m_fields->Add(f);
            f->InternalRelease();
        }
    }
    return m_fields->GetIDispatch(TRUE);
}

// ---- parameter

BEGIN_DISPATCH_MAP(CVokParam, CCmdTarget)
    DISP_PROPERTY_EX_ID(CVokParam, "Name", dispid::kParamName, GetName, SetName, VT_BSTR)
    DISP_PROPERTY_EX_ID(CVokParam, "Value", dispid::kParamValue, GetValue, SetValue, VT_VARIANT)
    DISP_PROPERTY_EX_ID(CVokParam, "Size", dispid::kParamSize, GetSize, SetSize, VT_I4)
    DISP_PROPERTY_EX_ID(CVokParam, "Type", dispid::kParamType, GetType, SetType, VT_I4)
    DISP_PROPERTY_EX_ID(CVokParam, "Decimals", dispid::kParamDecimals, GetDecimals, SetDecimals, VT_I2)
    DISP_PROPERTY_EX_ID(CVokParam, "Nullable", dispid::kParamNullable, GetNullable, SetNullable, VT_I2)
    DISP_DEFVALUE_ID(CVokParam, dispid::kParamValue)
END_DISPATCH_MAP()

CVokParam::CVokParam()
{
    EnableAutomation();
    // SetValue and the destructor clear m_value, so it must be a valid empty VARIANT from the
    // start.
    VariantInit(&m_value);
}

CVokParam::~CVokParam() { VariantClear(&m_value); }

VARIANT CVokParam::GetValue() const { return CopyOfValue(m_value); }

void CVokParam::SetValue(const VARIANT& v) { StoreValue(&m_value, v); }

CVokParam::Binding CVokParam::GetBinding() const
{
    // The value goes out as text whatever type the client stored, or as NULL when there is none.
    // The type narrows from long to 16 bits, so codes must fit -32768 to 32767.
    return {m_name.qstr(), VariantToValue(m_value), int16_t(m_type), int32_t(m_size), m_decimals, m_nullable};
}

// ---- property

BEGIN_DISPATCH_MAP(CVokProperty, CCmdTarget)
    DISP_PROPERTY_EX_ID(CVokProperty, "Name", dispid::kPropName, GetName, SetName, VT_BSTR)
    DISP_PROPERTY_EX_ID(CVokProperty, "Value", dispid::kPropValue, GetValue, SetValue, VT_VARIANT)
    DISP_DEFVALUE_ID(CVokProperty, dispid::kPropValue)
END_DISPATCH_MAP()

CVokProperty::CVokProperty()
{
    EnableAutomation();
    VariantInit(&m_value);
}

CVokProperty::CVokProperty(const CString& name, const CString& value) : CVokProperty()
{
    m_name = name;
    NameChanged();
    m_value.vt = VT_BSTR;
    m_value.bstrVal = SysAllocStringLen(value.GetString(), UINT(value.GetLength()));
}

CVokProperty::~CVokProperty() { VariantClear(&m_value); }

VARIANT CVokProperty::GetValue() const { return CopyOfValue(m_value); }

void CVokProperty::SetValue(const VARIANT& v) { StoreValue(&m_value, v); }

CString CVokProperty::GetText() const
{
    // A value that cannot be turned into text reads as empty, the same as none at all.
    QVariant t = VariantToValue(m_value);
    return t.isValid() ? CString(t.toString()) : CString();
}

} // namespace marlo::db
