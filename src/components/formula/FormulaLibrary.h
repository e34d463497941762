// The formula library: compiles and evaluates expressions of the formula language
// (docs/formula-language.md). The engine reaches it only through the five entry points below and
// answers its two questions (what is this name, what is its value) through two callbacks.
// Every text is UTF-16. A compiled handle is used by one thread at a time.
#pragma once
#include "platform/foundation/CString.h"

// Result of one evaluation. The engine sets the label index in number and an empty text; the
// library sets type and either number or text.
struct tagHXVAL {
    SHORT type = 0;            // FL_TYPE_TEXT: text holds the result; any other: number does
    BYTE reserved[14] = {};
    double number = 0.0;       // in: the 1-based label index; out: a number result
    CString text;              // out: a text result
};

// What a name stands for; filled by the name-information callback and handed back unchanged to
// the value callback.
struct tagOBJINFO {
    void* object = nullptr;    // the variable slot or the system variable
    DWORD reserved = 0;
    DWORD systemFlag = 0;      // 1 for a system variable, 0 for a variable slot
};

// The value of a name, filled by the value callback.
struct tagOBJVALUE {
    CString text;
    double number = 0.0;
};

// Where and why an expression was refused (FLVerify fills it when given).
struct tagERRINFO {
    SHORT code = 0;            // one of the FL_ERROR_ codes, or the callback's answer
    LONG position = 0;         // 0-based index in the expression of the offending token
    LONG length = 0;           // its length in characters
};

struct tagHMSTREAM;            // a compiled expression (opaque)

// The name-information callback: 0 known, FL_ERROR_UNKNOWN_NAME, FL_ERROR_CIRCULAR (or any other
// negative answer, which refuses the expression as well).
typedef SHORT (*PFNFLOBJECTINFO)(void* context, LPCTSTR name, LONG length, tagOBJINFO* info);
// The value callback: 1 when value was filled, 0 when the name has no value.
typedef LONG (*PFNFLOBJECTVALUE)(void* context, tagOBJINFO* info, tagOBJVALUE* value, LONG display);

#define FL_TYPE_NUMBER 5
#define FL_TYPE_TEXT 3

// Answers of the name-information callback that the library passes on.
#define FL_ERROR_UNKNOWN_NAME (-11)
#define FL_ERROR_CIRCULAR (-12)
// Compile errors (tagERRINFO::code; FLConstruct then answers null).
#define FL_ERROR_SYNTAX (-20)
#define FL_ERROR_UNKNOWN_FUNCTION (-21)
#define FL_ERROR_ARGUMENT_COUNT (-22)
#define FL_ERROR_TOO_DEEP (-23)
#define FL_ERROR_EMPTY (-24)
// Evaluation errors (negative results of FLEvaluate).
#define FL_ERROR_ARGUMENT (-1)          // null handle or record
#define FL_ERROR_DIVISION_BY_ZERO (-2)
#define FL_ERROR_TYPE (-3)              // a text where a number or a truth value is needed
#define FL_ERROR_NUMBER (-4)            // out of range, not finite, or an impossible date
#define FL_ERROR_NOT_FOUND (-5)         // FIND without a match
#define FL_ERROR_NO_VALUE (-6)          // the value callback gave no value
#define FL_ERROR_TOO_LONG (-7)          // a text longer than FL_MAX_TEXT
#define FL_ERROR_REENTERED (-8)         // the expression's evaluation needed its own value

#define FL_MAX_TEXT 32767
#define FL_MAX_DEPTH 64          // nesting of parentheses, signs and calls
#define FL_MAX_HEIGHT 400        // longest chain of operations
#define FL_MAX_ARGUMENTS 255     // arguments of one function call
#define FL_BAD_CHARACTERS_SIZE 256

// Compiles expression. On success the names pointer holds the distinct names the expression uses
// (";" between them, first spelling, in order of first use; null when it uses none) and *perLabel
// is 1 when the value depends on the label index. Null when the expression is refused.
tagHMSTREAM* FLConstruct(LPCTSTR expression, LPTSTR* names, void* context, PFNFLOBJECTINFO info,
                         LONG* perLabel);
// Not 0 when the expression compiles; the callback is asked about every distinct name.
int FLVerify(LPCTSTR expression, tagERRINFO* error, void* context, PFNFLOBJECTINFO info);
// Evaluates; 0 on success (result in value), a negative FL_ERROR_ code on failure.
// userSettings names the user settings file, whose [INTL] sDecimal and sThousand give the
// separators used to read numbers from texts and by TEXT (read once per file and handle).
SHORT FLEvaluate(tagHMSTREAM* compiled, tagHXVAL* value, LPCTSTR userSettings, void* context,
                 PFNFLOBJECTVALUE valueCallback);
// Frees the compiled expression and the names text (both pointers may be null); answers 1.
int FLDestroy(tagHMSTREAM* compiled, LPTSTR* names);
// Fills buffer (FL_BAD_CHARACTERS_SIZE characters) with the characters that end a plain name.
void FLBadCharacters(LPTSTR buffer);
