// The small objects of the database layer: fields of a recordset or table, tables of a
// connection, query parameters ("VokDAO.VokParam") and recordset properties
// ("VokDAO.VokProperty").
#pragma once
#include "components/database/CVokCollection.h"
#include "components/database/RecordSource.h"

#include <functional>
#include <memory>

namespace marlo::db {

// The records behind a recordset, shared with its field objects so that a field kept by a
// client after the recordset closed reads empty instead of freed memory.
struct RecordData {
    std::unique_ptr<RecordSource> source;
};

// A value of a record as a VARIANT: text as BSTR, integers as I4 (I8 when larger), reals as R8,
// SQL NULL as VT_NULL.
void ValueToVariant(const QVariant& value, VARIANT* out);
// A VARIANT as a parameter value: empty and NULL give NULL, everything else its text.
QVariant VariantToValue(const VARIANT& v);

class CVokField : public CVokItem {
    DECLARE_DISPATCH_MAP()
public:
    // A field of a recordset (data set) or of a table's catalog (no data).
    CVokField(const FieldInfo& info, int index, std::shared_ptr<RecordData> data);
    CString GetItemName() const override { return CString(m_info.name); }
    const FieldInfo& Info() const { return m_info; }

    CString GetName() const { return CString(m_info.name); }
    // VT_EMPTY without a current record
    VARIANT GetValue() const;
    long GetSize() const { return m_info.size; }
    long GetType() const { return m_info.sqlType; }
    long GetSizeApplies() const { return m_info.sizeApplies ? 1 : 0; }
    short GetDecimals() const { return m_info.decimals; }
    short GetNullable() const { return m_info.nullable; }

private:
    FieldInfo m_info;
    int m_index;
    std::shared_ptr<RecordData> m_data;
};

class CVokTable : public CVokItem {
    DECLARE_DISPATCH_MAP()
public:
    // The columns are read on the first request for the fields: a source may have many
    // tables of which a client looks at one.
    CVokTable(const QString& name, std::function<std::vector<FieldInfo>()> columns);
    ~CVokTable() override;
    CString GetItemName() const override { return m_name; }
    CString GetName() const { return m_name; }
    LPDISPATCH GetFields();

private:
    CString m_name;
    std::function<std::vector<FieldInfo>()> m_columns;
    CVokCollection* m_fields = nullptr;
};

class CVokParam : public CVokItem {
    DECLARE_DISPATCH_MAP()
public:
    CVokParam();
    ~CVokParam() override;
    CString GetItemName() const override { return m_name; }
    // The parameter as the ODBC backend binds it.
    struct Binding {
        QString name;
        QVariant value;
        int16_t sqlType;
        int32_t size;
        int16_t decimals;
        int16_t nullable;
    };
    Binding GetBinding() const;

    CString GetName() const { return m_name; }
    void SetName(const CString& s) { m_name = s; NameChanged(); }
    VARIANT GetValue() const;
    void SetValue(const VARIANT& v);
    long GetSize() const { return m_size; }
    void SetSize(long v) { m_size = v; }
    long GetType() const { return m_type; }
    void SetType(long v) { m_type = v; }
    short GetDecimals() const { return m_decimals; }
    void SetDecimals(short v) { m_decimals = v; }
    short GetNullable() const { return m_nullable; }
    void SetNullable(short v) { m_nullable = v; }

private:
    CString m_name;
    VARIANT m_value;
    long m_size = 0;
    long m_type = 0;
    short m_decimals = 0;
    short m_nullable = 1;
};

class CVokProperty : public CVokItem {
    DECLARE_DISPATCH_MAP()
public:
    CVokProperty();
    CVokProperty(const CString& name, const CString& value);
    ~CVokProperty() override;
    CString GetItemName() const override { return m_name; }
    CString GetName() const { return m_name; }
    void SetName(const CString& s) { m_name = s; NameChanged(); }
    VARIANT GetValue() const;
    void SetValue(const VARIANT& v);
    // the value as text; empty when it has none
    CString GetText() const;

private:
    CString m_name;
    VARIANT m_value;
};

} // namespace marlo::db
