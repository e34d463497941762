// QnOleSafeArray: the point arrays of figures. A copy of a safe array read element by element as
// 32-bit integers, each converted by its own type, or a new one-dimensional array of 32-bit
// integers.
#pragma once
#include "platform/automation/OleAuto.h"

#include <initializer_list>

class QnOleSafeArray {
public:
    QnOleSafeArray();
    // A copy of the array the VARIANT holds (by value or by reference); none when it holds none.
    explicit QnOleSafeArray(const VARIANT& source);
    virtual ~QnOleSafeArray();
    QnOleSafeArray(const QnOleSafeArray&) = delete;
    QnOleSafeArray& operator=(const QnOleSafeArray&) = delete;

    // The element at the indexes (one per dimension) as a 32-bit integer; -1 without an array,
    // for indexes outside it and for an element that reads as no number.
    LONG GetLongAt(const LONG* indices) const;
    LONG GetLongAt(LONG index) const { return GetLongAt(&index); }
    // Replaces the contents by a one-dimensional array of the values, lower bound 0.
    void MakeLongArray(std::initializer_list<LONG> values);

    const VARIANT& GetVariant() const { return m_var; }
    VARTYPE GetSourceType() const { return m_sourceType; }

    // One element of an array as a 32-bit integer: 16- and 32-bit integers as they are, reals
    // truncated toward zero, texts parsed as a decimal integer (leading blanks, a sign, the
    // digits; 0 without digits), a VARIANT element by the type it holds. FALSE for any other.
    static BOOL ElementToLong(SAFEARRAY* sa, const LONG* indices, LONG* out);
    // A single value as ElementToLong reads an element of its type.
    static BOOL ValueToLong(const VARIANT& value, LONG* out);

private:
    VARIANT m_var;
    VARTYPE m_sourceType = VT_EMPTY;
};
