// The compiled form of an expression: a tree of nodes in one array, the distinct names with what
// the engine told about them, and the per-evaluation cache of their values.
#pragma once
#include "components/formula/FormulaLibrary.h"

#include <vector>

namespace formula {

// A value during evaluation: a number or a text. Texts that come from variables are read as
// numbers where a number is needed.
struct Value {
    enum Kind : uint8_t { Number, Text };
    Kind kind = Number;
    double num = 0.0;
    QString text;

    static Value Num(double d) { Value v; v.num = d; return v; }
    static Value Str(QString s) { Value v; v.kind = Text; v.text = std::move(s); return v; }
};

enum class Op : uint8_t {
    Number, Text, Name,
    Negate, Plus,
    Add, Subtract, Multiply, Divide, Power, Concat,
    Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual,
    Call,
};

struct Node {
    Op op = Op::Number;
    uint8_t function = 0;   // Call: the function's index in the function table
    uint16_t argc = 0;      // Call: number of arguments
    int32_t a = -1;         // first operand / name index / text index / first argument slot
    int32_t b = -1;         // second operand
    double num = 0.0;       // Number
};

// One distinct name of the expression.
struct NameEntry {
    QString spelling;       // as first written
    QString key;            // upper-cased, for matching
    tagOBJINFO info;
    // The value of the current evaluation (valid while epoch matches the program's).
    uint64_t epoch = 0;
    QString text;
    int8_t numeric = -1;    // -1 not read yet, 0 not a number, 1 num holds it
    double num = 0.0;
};

class Evaluator;

} // namespace formula

struct tagHMSTREAM {
    std::vector<formula::Node> nodes;
    std::vector<int32_t> args;          // argument node indices of calls
    std::vector<QString> texts;         // text literals
    std::vector<formula::NameEntry> names;
    int32_t root = -1;
    bool perLabel = false;
    bool busy = false;                  // set while evaluating: a re-entry is a cycle
    uint64_t epoch = 0;
    // Separators of the user settings file last used.
    QString settingsPath;
    bool settingsRead = false;
    char16_t decimal = u'.';
    char16_t thousand = u',';
};

namespace formula {

// Parses expression into program; on failure fills error (code, position, length).
bool Compile(const QString& expression, tagHMSTREAM& program, tagERRINFO& error);

// Evaluates the program's root.
SHORT Evaluate(tagHMSTREAM& program, double labelIndex, void* context, PFNFLOBJECTVALUE callback,
               Value& result);

// The characters that end a plain name (besides space and parentheses).
extern const char16_t kBadCharacters[];

} // namespace formula
