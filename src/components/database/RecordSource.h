// A set of records read one at a time: the common face of the ASCII and ODBC backends.
// The base keeps the BOF/EOF rules so that every backend moves the same way.
#pragma once
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <cstdint>
#include <vector>

namespace marlo::db {

// ODBC SQL type codes used for the field catalog (the values of sql.h / sqlext.h).
enum SqlTypeCode : int16_t {
    kSqlChar = 1,
    kSqlNumeric = 2,
    kSqlDecimal = 3,
    kSqlInteger = 4,
    kSqlSmallInt = 5,
    kSqlFloat = 6,
    kSqlReal = 7,
    kSqlDouble = 8,
    kSqlVarChar = 12,
    kSqlBigInt = -5,
    kSqlWChar = -8,
    kSqlWVarChar = -9,
};

// One column of a record set or table.
struct FieldInfo {
    QString name;
    int16_t sqlType = kSqlVarChar; // ODBC SQL type code
    int32_t size = 0;              // column size in characters (0: unknown)
    int16_t decimals = 0;          // decimal digits
    int16_t nullable = 1;          // 0 no nulls, 1 nullable, 2 unknown
    bool sizeApplies = false;      // the size is a real limit of the values (fixed widths, CHAR(n))
};

class RecordSource {
public:
    virtual ~RecordSource() = default;
    RecordSource(const RecordSource&) = delete;
    RecordSource& operator=(const RecordSource&) = delete;

    const std::vector<FieldInfo>& Fields() const { return m_fields; }
    int FieldCount() const { return int(m_fields.size()); }
    // Index of a field by name, compared without regard to case; -1 when absent.
    int FindField(const QString& name) const;

    // Moves. Past the last record EOF is set, before the first BOF; a move further out does
    // nothing; MoveNext from BOF lands on the first record, MovePrevious from EOF on the last.
    // An empty source is at BOF and EOF at once and stays there. Each answers whether a
    // record is current afterwards.
    bool MoveFirst();
    bool MoveLast();
    bool MoveNext();
    bool MovePrevious();
    // Goes to record n counted from 1; outside 1..count it ends at BOF (n < 1) or EOF.
    bool MoveTo(int64_t n);

    bool IsBOF() const { return m_state == State::Bof || m_empty; }
    bool IsEOF() const { return m_state == State::Eof || m_empty; }
    bool HasCurrent() const { return m_state == State::Current; }
    // Number of the current record counted from 1; 0 without a current record.
    int64_t Position() const { return m_state == State::Current ? m_record : 0; }

    // Value of a field of the current record: text, a number, or an invalid QVariant for
    // NULL and when no record is current or the index is out of range.
    virtual QVariant Value(int field) const = 0;
    // Sources whose every value is text answer TRUE and give it by Text without a QVariant.
    virtual bool TextOnly() const { return false; }
    virtual QString Text(int field) const { return Value(field).toString(); }

    // Text of the last failure (open, read, query); empty when none.
    const QString& LastError() const { return m_error; }

protected:
    RecordSource() = default;
    enum class Fetch { First, Next, Prior, Last, Absolute };
    // Backend step: make the asked record current and answer whether it exists. For
    // Absolute, n counts from 1. A failed Next/Prior may leave the backend anywhere: the
    // base asks for First or Last before the next step from an end. On success the backend
    // sets m_record to the number of the record, counted from 1.
    virtual bool FetchRecord(Fetch op, int64_t n) = 0;
    // Called by the backend once its catalog is known: goes to the first record.
    void Start();

    std::vector<FieldInfo> m_fields;
    QString m_error;
    int64_t m_record = 0;

private:
    enum class State { Bof, Current, Eof };
    bool Step(Fetch op, int64_t n, State ifMissing);
    State m_state = State::Bof;
    bool m_empty = true;
};

} // namespace marlo::db
