// The date engine of date variables: renders a point in time through a letter-code format
// ("dd/mm/yyyy", "(FR)ddddd dd mmmm"), moves it by an offset ("+5d", "-(N)m") and numbers ISO weeks.
// Times are 64-bit; offsets are added with overflow checks, and a time that cannot be represented
// renders nothing.
#pragma once
#include "platform/foundation/CString.h"

#include <ctime>

class CVariableFieldManager;

#define DATE_NAME_BUFFER_SIZE 255
#define DATE_TIME_ELEMENT_SIZE 10

class CDate {
public:
    CDate() = default;
    CDate(CVariableFieldManager* manager, const CString& format, const CString& offset, BOOL device, BOOL logFlag);
    CDate(const CDate&) = default;
    CDate& operator=(const CDate&) = default;
    virtual ~CDate() = default;

    // Appends the rendered date to out. Not frozen: the current time, which becomes the
    // application's date reference; frozen: that reference.
    void FormatDate(CString& out, const CString& format, const CString& offset, BOOL frozen);
    // Moves t by the offset text; FALSE when the result cannot be represented (t is then -1).
    BOOL ApplyOffset(int64_t& t, const CString& offset);
    // ISO 8601 week (1 to 53) of the local date of t.
    static int WeekNumber(int64_t t);
    // The index of the first tag of the table that occurs in text; 0 when none does.
    static int DateLanguageFromTag(const CString& text);
    // Day (0 Sunday .. 6) and month (0 January .. 11) names from the string table; buffer of
    // size characters, emptied first; nothing for an index out of range or a null buffer.
    static void GetDayName(int weekday, int language, BOOL abbreviated, LPTSTR buffer, int size);
    static void GetMonthName(int month, int language, BOOL abbreviated, LPTSTR buffer, int size);
    // One strftime conversion of the local time of t in the C locale, at most 10 characters
    // with the terminator; empty when it fails.
    static void FormatTimeElement(int64_t t, const char* conversion, LPTSTR buffer);

    const CString& GetFormat() const { return m_strFormat; }
    void SetFormat(const CString& format) { m_strFormat = format; }
    const CString& GetOffset() const { return m_strOffset; }
    void SetOffset(const CString& offset) { m_strOffset = offset; }
    BOOL GetDevice() const { return m_bDevice; }
    void SetDevice(BOOL device) { m_bDevice = device ? TRUE : FALSE; }
    BOOL GetLogFlag() const { return m_bLogFlag; }
    void SetLogFlag(BOOL flag) { m_bLogFlag = flag ? TRUE : FALSE; }
    CVariableFieldManager* GetManager() const { return m_pManager; }
    void SetManager(CVariableFieldManager* manager) { m_pManager = manager; }

    // The reference time when no application object exists (tests, tools).
    static int64_t GetDateReference();
    static void SetDateReference(int64_t t);

protected:
    // The value text of the variable an offset names, computed first when it is not current;
    // FALSE when the manager holds no such variable.
    virtual BOOL GetOffsetVariableValue(const CString& name, CString& value);

private:
    CString m_strOffset;
    BOOL m_bDevice = FALSE;
    CString m_strFormat;
    CVariableFieldManager* m_pManager = nullptr;
    BOOL m_bLogFlag = FALSE;
};
