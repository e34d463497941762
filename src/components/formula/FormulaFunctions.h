// The functions of the formula language: names, argument counts and the ids the evaluator
// dispatches on.
#pragma once
#include <QtCore/QString>

namespace formula {

enum Function : uint8_t {
    F_IF, F_IFERROR, F_ISERROR, F_AND, F_OR, F_NOT, F_TRUE, F_FALSE,
    F_LEFT, F_RIGHT, F_MID, F_LEN, F_UPPER, F_LOWER, F_TRIM, F_FIND, F_SEARCH, F_REPLACE,
    F_SUBSTITUTE, F_REPT, F_VALUE, F_TEXT, F_CONCAT, F_EXACT, F_CHAR, F_CODE,
    F_ROUND, F_INT, F_ABS, F_MOD, F_MIN, F_MAX, F_SUM,
    F_NOW, F_TODAY, F_DATE, F_YEAR, F_MONTH, F_DAY, F_HOUR, F_MINUTE, F_SECOND, F_WEEKDAY,
    F_ISOWEEKNUM, F_EDATE,
    F_GS1MOD10, F_MOD43,
    F_LABELINDEX,
    F_COUNT
};

struct FunctionInfo {
    const char16_t* name;
    uint8_t minArgs;
    uint8_t maxArgs;        // 255: any number
};

extern const FunctionInfo kFunctions[F_COUNT];

// The function of that name (any letter case), or -1.
int FindFunction(const QString& name);

} // namespace formula
