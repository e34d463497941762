// Evaluation of a compiled expression and the functions of the language. Every failure is an
// error code that travels up to FLEvaluate; nothing throws.
#include "components/formula/FormulaFunctions.h"
#include "components/formula/FormulaProgram.h"
#include "components/formula/FormulaText.h"

#include <cmath>

namespace formula {

// Each row holds a name and the smallest and largest argument count. The rows must stand in the
// order of the F_ constants, because a row's index is used as the function number. Call reads
// required arguments without looking at argc, so it depends on these minimums being kept.
const FunctionInfo kFunctions[F_COUNT] = {
    {u"IF", 2, 3}, {u"IFERROR", 2, 2}, {u"ISERROR", 1, 1}, {u"AND", 1, 255}, {u"OR", 1, 255},
    {u"NOT", 1, 1}, {u"TRUE", 0, 0}, {u"FALSE", 0, 0},
    {u"LEFT", 1, 2}, {u"RIGHT", 1, 2}, {u"MID", 3, 3}, {u"LEN", 1, 1}, {u"UPPER", 1, 1},
    {u"LOWER", 1, 1}, {u"TRIM", 1, 1}, {u"FIND", 2, 3}, {u"SEARCH", 2, 3}, {u"REPLACE", 4, 4},
    {u"SUBSTITUTE", 3, 4}, {u"REPT", 2, 2}, {u"VALUE", 1, 1}, {u"TEXT", 2, 2}, {u"CONCAT", 1, 255},
    {u"EXACT", 2, 2}, {u"CHAR", 1, 1}, {u"CODE", 1, 1},
    {u"ROUND", 1, 2}, {u"INT", 1, 1}, {u"ABS", 1, 1}, {u"MOD", 2, 2}, {u"MIN", 1, 255},
    {u"MAX", 1, 255}, {u"SUM", 1, 255},
    {u"NOW", 0, 0}, {u"TODAY", 0, 0}, {u"DATE", 3, 3}, {u"YEAR", 1, 1}, {u"MONTH", 1, 1},
    {u"DAY", 1, 1}, {u"HOUR", 1, 1}, {u"MINUTE", 1, 1}, {u"SECOND", 1, 1}, {u"WEEKDAY", 1, 2},
    {u"ISOWEEKNUM", 1, 1}, {u"EDATE", 2, 2},
    {u"GS1MOD10", 1, 1}, {u"MOD43", 1, 1},
    {u"LABELINDEX", 0, 0},
};

// Searches the table from the start without regard to letter case and returns the row index, or -1
// for an unknown name.
int FindFunction(const QString& name) {
    for (int i = 0; i < F_COUNT; ++i)
        if (name.compare(QString::fromUtf16(kFunctions[i].name), Qt::CaseInsensitive) == 0) return i;
    return -1;
}

namespace {

// A character's position is its value in the MOD43 sum: "0" is 0, "A" is 10, "%" is 42. Reordering
// the string would change the check characters.
const char16_t kCode39[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// Counts UTF-16 units; a text of exactly FL_MAX_TEXT units is still accepted.
bool TooLong(qsizetype n) { return n > FL_MAX_TEXT; }

} // namespace

// Walks the node tree recursively for one evaluation. Methods that can fail return 0 or an error
// code, and their output counts only when that code is 0. The program is held by reference and its
// name entries are written to as a cache, so it must outlive this object and not be evaluated
// twice at the same time.
class Evaluator {
public:
    Evaluator(tagHMSTREAM& p, double label, void* ctx, PFNFLOBJECTVALUE cb)
        : m_p(p), m_label(label), m_ctx(ctx), m_cb(cb) {}

    // Evaluates a node to a text or a number, whichever it yields. Arithmetic goes to EvalNumber
    // through the default case, and EvalNumber sends back what it does not handle itself. An
    // operator missing from both switches would make the two call each other without end.
    SHORT Eval(int node, Value& out) {
        const Node& n = m_p.nodes[size_t(node)];
        switch (n.op) {
        case Op::Number: out = Value::Num(n.num); return 0;
        case Op::Text:
            // A text written in the formula obeys the same limit as a text the formula makes.
            if (TooLong(m_p.texts[size_t(n.a)].size())) return FL_ERROR_TOO_LONG;
            out = Value::Str(m_p.texts[size_t(n.a)]);
            return 0;
        case Op::Name: {
            // A name yields its text even when that reads as a number, so "007" keeps its zeros
            // when joined to another text. Conversion waits until an operand or argument needs a
            // number.
            NameEntry* e;
            if (SHORT r = Fetch(n.a, e)) return r;
            out = Value::Str(e->text);
            return 0;
        }
        case Op::Concat: {
            Value a, b;
            // The left side is evaluated first, so when both sides fail, the left one's error is
            // reported.
            if (SHORT r = Eval(n.a, a)) return r;
            if (SHORT r = Eval(n.b, b)) return r;
            QString s = ToText(a);
            QString t = ToText(b);
            // Tested on the sum of the lengths, before the joined text is built.
            if (TooLong(s.size() + t.size())) return FL_ERROR_TOO_LONG;
            out = Value::Str(s + t);
            return 0;
        }
        case Op::Equal: case Op::NotEqual: case Op::Less: case Op::Greater: case Op::LessEqual:
        case Op::GreaterEqual: {
            Value a, b;
            if (SHORT r = Eval(n.a, a)) return r;
            if (SHORT r = Eval(n.b, b)) return r;
            int c = Compare(a, b);
            bool t = false;
            switch (n.op) {
            case Op::Equal: t = c == 0; break;
            case Op::NotEqual: t = c != 0; break;
            case Op::Less: t = c < 0; break;
            case Op::Greater: t = c > 0; break;
            case Op::LessEqual: t = c <= 0; break;
            // The outer case labels let six operators in, so this one stands for GreaterEqual.
            default: t = c >= 0; break;
            }
            out = Value::Num(t ? 1.0 : 0.0);
            return 0;
        }
        case Op::Call: return Call(n, out);
        default: {
            double d;
            if (SHORT r = EvalNumber(node, d)) return r;
            out = Value::Num(d);
            return 0;
        }
        }
    }

    // Evaluates a node where a number is needed.
    SHORT EvalNumber(int node, double& d) {
        // Number nodes, names and arithmetic are computed here directly, without wrapping each
        // intermediate result in a Value.
        const Node& n = m_p.nodes[size_t(node)];
        switch (n.op) {
        case Op::Number: d = n.num; return 0;
        case Op::Name: {
            NameEntry* e;
            if (SHORT r = Fetch(n.a, e)) return r;
            // numeric has three states: negative means not parsed yet, 0 means the text is no
            // number, 1 means num holds it. The outcome stays in the name entry, so later uses of
            // the same text skip the parse. An empty text counts as 0.
            if (e->numeric < 0) {
                if (e->text.isEmpty()) { e->num = 0.0; e->numeric = 1; }
                else e->numeric = ParseNumber(e->text, m_p.decimal, e->num) ? 1 : 0;
            }
            if (!e->numeric) return FL_ERROR_TYPE;
            d = e->num;
            return 0;
        }
        case Op::Negate: case Op::Plus: {
            if (SHORT r = EvalNumber(n.a, d)) return r;
            if (n.op == Op::Negate) d = -d;
            return 0;
        }
        case Op::Add: case Op::Subtract: case Op::Multiply: case Op::Divide: case Op::Power: {
            double a, b;
            if (SHORT r = EvalNumber(n.a, a)) return r;
            if (SHORT r = EvalNumber(n.b, b)) return r;
            switch (n.op) {
            case Op::Add: d = a + b; break;
            case Op::Subtract: d = a - b; break;
            case Op::Multiply: d = a * b; break;
            case Op::Divide:
                if (b == 0.0) return FL_ERROR_DIVISION_BY_ZERO;
                d = a / b;
                break;
            default:
                // Zero to the power zero is a number error and zero to a negative power a division
                // by zero. Left to std::pow, the first would give 1 and the second an infinity,
                // reported below as a number error.
                if (a == 0.0 && b <= 0.0) return b == 0.0 ? FL_ERROR_NUMBER : FL_ERROR_DIVISION_BY_ZERO;
                d = std::pow(a, b);
                break;
            }
            // Catches overflow, such as 1e308 * 10, and the NaN std::pow gives for a negative base
            // with a fractional exponent, such as (-8)^0.5.
            return std::isfinite(d) ? SHORT(0) : SHORT(FL_ERROR_NUMBER);
        }
        // Texts, joins, comparisons and calls are evaluated in full first and then converted, so
        // "12" joined with "3" counts as 123 in a sum.
        default: {
            Value v;
            if (SHORT r = Eval(node, v)) return r;
            return ToNumber(v, d);
        }
        }
    }

private:
    // Brings a name's value up to date by asking the callback, unless the entry already carries
    // the current epoch. A name used five times in a formula is thus asked for once, and a name in
    // a branch that is not taken is not asked for at all.
    SHORT Fetch(int index, NameEntry*& out) {
        NameEntry& e = m_p.names[size_t(index)];
        if (e.epoch != m_p.epoch) {
            if (!m_cb) return FL_ERROR_NO_VALUE;
            tagOBJVALUE v;
            // On failure the entry keeps its old epoch, so a later use in the same evaluation asks
            // again instead of taking the stale text.
            if (m_cb(m_ctx, &e.info, &v, 0) == 0) return FL_ERROR_NO_VALUE;
            // The number read from an unchanged text stays valid (the common case on a print run).
            if (e.numeric < 0 || e.text != v.text.qstr()) {
                e.text = v.text.qstr();
                e.numeric = -1;
            }
            e.epoch = m_p.epoch;
        }
        out = &e;
        return 0;
    }

    // An empty text counts as 0, matching what EvalNumber does for an empty name.
    SHORT ToNumber(const Value& v, double& d) {
        if (v.kind == Value::Number) { d = v.num; return 0; }
        if (v.text.isEmpty()) { d = 0.0; return 0; }
        return ParseNumber(v.text, m_p.decimal, d) ? SHORT(0) : SHORT(FL_ERROR_TYPE);
    }

    static QString ToText(const Value& v) { return v.kind == Value::Text ? v.text : NumberToText(v.num); }

    // Numbers are tried before words: "0" is false, "2" is true, an empty text is false, and TRUE
    // and FALSE are accepted in any letter case. Other texts are a type error.
    SHORT ToBool(const Value& v, bool& b) {
        if (v.kind == Value::Number) { b = v.num != 0.0; return 0; }
        if (v.text.isEmpty()) { b = false; return 0; }
        double d;
        if (ParseNumber(v.text, m_p.decimal, d)) { b = d != 0.0; return 0; }
        if (v.text.compare(u"TRUE", Qt::CaseInsensitive) == 0) { b = true; return 0; }
        if (v.text.compare(u"FALSE", Qt::CaseInsensitive) == 0) { b = false; return 0; }
        return FL_ERROR_TYPE;
    }

    // Numbers, and texts that read as numbers, compare as numbers; otherwise as texts without
    // regard to letter case.
    int Compare(const Value& a, const Value& b) {
        // An empty text is not taken as 0 here, unlike in ToNumber, so comparing it with a number
        // falls through to the comparison as texts. x and y are set only when their flag is true,
        // which is why both flags are tested before use.
        double x, y;
        bool nx = a.kind == Value::Number ? (x = a.num, true) : (!a.text.isEmpty() && ParseNumber(a.text, m_p.decimal, x));
        bool ny = b.kind == Value::Number ? (y = b.num, true) : (!b.text.isEmpty() && ParseNumber(b.text, m_p.decimal, y));
        if (nx && ny) return x < y ? -1 : (x > y ? 1 : 0);
        int c = ToText(a).compare(ToText(b), Qt::CaseInsensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }

    // A call's arguments lie side by side in the program's shared list, starting at n.a: with n.a
    // = 4, argument 2 is args[6]. The index must stay below argc.
    int Arg(const Node& n, int i) const { return m_p.args[size_t(n.a + i)]; }
    SHORT ArgNum(const Node& n, int i, double& d) { return EvalNumber(Arg(n, i), d); }
    SHORT ArgText(const Node& n, int i, QString& s) {
        Value v;
        if (SHORT r = Eval(Arg(n, i), v)) return r;
        s = ToText(v);
        return 0;
    }
    SHORT ArgBool(const Node& n, int i, bool& b) {
        Value v;
        if (SHORT r = Eval(Arg(n, i), v)) return r;
        return ToBool(v, b);
    }
    // A whole count: truncated; negative or huge counts are refused.
    SHORT ArgCount(const Node& n, int i, qsizetype& c) {
        double d;
        if (SHORT r = ArgNum(n, i, d)) return r;
        // Truncation comes before the range test, so 2.9 becomes 2 and -0.5 becomes 0 and is
        // accepted. The upper bound keeps the conversion to qsizetype in range.
        d = std::trunc(d);
        if (d < 0 || d > 1e9) return FL_ERROR_NUMBER;
        c = qsizetype(d);
        return 0;
    }
    // Splits a date serial into its date and time parts for the calendar functions; a serial that
    // SplitSerial rejects becomes a number error.
    SHORT ArgSerial(const Node& n, int i, int64_t& y, unsigned& m, unsigned& d, int& hh, int& nn, int& ss) {
        double s;
        if (SHORT r = ArgNum(n, i, s)) return r;
        return SplitSerial(s, y, m, d, hh, nn, ss) ? SHORT(0) : SHORT(FL_ERROR_NUMBER);
    }

    // Text results of functions pass through here, which applies the length limit to them in one
    // place.
    static SHORT Text(QString s, Value& out) {
        if (TooLong(s.size())) return FL_ERROR_TOO_LONG;
        out = Value::Str(std::move(s));
        return 0;
    }
    static SHORT Number(double d, Value& out) {
        if (!std::isfinite(d)) return FL_ERROR_NUMBER;
        out = Value::Num(d);
        return 0;
    }

    // Arguments are not evaluated in advance; each case asks for its own. That lets IF, IFERROR,
    // AND and OR leave some of them untouched.
    SHORT Call(const Node& n, Value& out) {
        const int argc = n.argc;
        switch (Function(n.function)) {
        case F_IF: {
            bool c;
            if (SHORT r = ArgBool(n, 0, c)) return r;
            // Only the chosen branch runs, so an error in the other one stays unseen. Without a
            // third argument a false condition yields the number 0, not an empty text.
            if (c) return Eval(Arg(n, 1), out);
            if (argc > 2) return Eval(Arg(n, 2), out);
            out = Value::Num(0.0);
            return 0;
        }
        case F_IFERROR:
            // Any error code leads to the second argument, which is evaluated only then and
            // overwrites whatever out holds.
            if (Eval(Arg(n, 0), out) == 0) return 0;
            return Eval(Arg(n, 1), out);
        case F_ISERROR: {
            Value v;
            out = Value::Num(Eval(Arg(n, 0), v) != 0 ? 1.0 : 0.0);
            return 0;
        }
        case F_AND: case F_OR: {
            const bool isAnd = n.function == F_AND;
            for (int i = 0; i < argc; ++i) {
                bool b;
                if (SHORT r = ArgBool(n, i, b)) return r;
                // The first argument that settles the result ends the loop: false for AND, true
                // for OR. AND(0, 1/0) is therefore 0, while AND(1/0, 0) fails, because the error
                // comes first.
                if (b != isAnd) { out = Value::Num(isAnd ? 0.0 : 1.0); return 0; }
            }
            out = Value::Num(isAnd ? 1.0 : 0.0);
            return 0;
        }
        case F_NOT: {
            bool b;
            if (SHORT r = ArgBool(n, 0, b)) return r;
            out = Value::Num(b ? 0.0 : 1.0);
            return 0;
        }
        case F_TRUE: out = Value::Num(1.0); return 0;
        case F_FALSE: out = Value::Num(0.0); return 0;
        case F_LEFT: case F_RIGHT: {
            QString s;
            // One character is taken when no count is given. A count beyond the length returns the
            // whole text.
            qsizetype c = 1;
            if (SHORT r = ArgText(n, 0, s)) return r;
            if (argc > 1) if (SHORT r = ArgCount(n, 1, c)) return r;
            return Text(n.function == F_LEFT ? s.left(c) : s.right(c), out);
        }
        case F_MID: {
            QString s;
            qsizetype start, c;
            if (SHORT r = ArgText(n, 0, s)) return r;
            if (SHORT r = ArgCount(n, 1, start)) return r;
            if (SHORT r = ArgCount(n, 2, c)) return r;
            if (start < 1) return FL_ERROR_NUMBER;
            // Positions start at 1: MID("LABEL", 2, 3) gives "ABE". A start past the end gives an
            // empty text, whereas a start of 0 is an error.
            return Text(start > s.size() ? QString() : s.mid(start - 1, c), out);
        }
        case F_LEN: {
            QString s;
            if (SHORT r = ArgText(n, 0, s)) return r;
            // The length is in UTF-16 units, so a character above U+FFFF counts as two. MID, FIND
            // and REPLACE use the same units.
            out = Value::Num(double(s.size()));
            return 0;
        }
        case F_UPPER: case F_LOWER: {
            QString s;
            if (SHORT r = ArgText(n, 0, s)) return r;
            // The limit is checked again because a change of case can lengthen a text: "ß" becomes
            // "SS".
            return Text(n.function == F_UPPER ? s.toUpper() : s.toLower(), out);
        }
        case F_TRIM: {
            QString s, t;
            if (SHORT r = ArgText(n, 0, s)) return r;
            // Blanks at both ends go, runs of blanks inside become one.
            for (QChar c : s) {
                if (c == u' ' && (t.isEmpty() || t.back() == u' ')) continue;
                t += c;
            }
            // The loop leaves at most one blank at the end, so removing one is enough: "  A  B "
            // becomes "A B " and then "A B".
            if (!t.isEmpty() && t.back() == u' ') t.chop(1);
            return Text(std::move(t), out);
        }
        case F_FIND: case F_SEARCH: {
            QString what, within;
            qsizetype start = 1;
            if (SHORT r = ArgText(n, 0, what)) return r;
            if (SHORT r = ArgText(n, 1, within)) return r;
            if (argc > 2) if (SHORT r = ArgCount(n, 2, start)) return r;
            // A start one past the end is allowed; only an empty search text can be found there.
            if (start < 1 || start > within.size() + 1) return FL_ERROR_NUMBER;
            qsizetype p = within.indexOf(what, start - 1,
                                         n.function == F_FIND ? Qt::CaseSensitive : Qt::CaseInsensitive);
            if (p < 0) return FL_ERROR_NOT_FOUND;
            out = Value::Num(double(p + 1));
            return 0;
        }
        case F_REPLACE: {
            QString s, with;
            qsizetype start, c;
            if (SHORT r = ArgText(n, 0, s)) return r;
            if (SHORT r = ArgCount(n, 1, start)) return r;
            if (SHORT r = ArgCount(n, 2, c)) return r;
            if (SHORT r = ArgText(n, 3, with)) return r;
            if (start < 1) return FL_ERROR_NUMBER;
            // A start past the end turns the replacement into an append: for "ABC" with start 9
            // and count 2, start becomes 4, the count becomes 0 and the new text follows the "C".
            if (start > s.size()) start = s.size() + 1;
            // The count is cut to what is left, so that the length test below works with the
            // number of characters really removed.
            if (c > s.size() - (start - 1)) c = s.size() - (start - 1);
            if (TooLong(s.size() - c + with.size())) return FL_ERROR_TOO_LONG;
            s.replace(start - 1, c, with);
            return Text(std::move(s), out);
        }
        case F_SUBSTITUTE: {
            QString s, old, with;
            qsizetype instance = 0;
            if (SHORT r = ArgText(n, 0, s)) return r;
            if (SHORT r = ArgText(n, 1, old)) return r;
            if (SHORT r = ArgText(n, 2, with)) return r;
            if (argc > 3) {
                if (SHORT r = ArgCount(n, 3, instance)) return r;
                if (instance < 1) return FL_ERROR_NUMBER;
            }
            // An empty search text would match at the same place again and again without moving
            // from forward.
            if (old.isEmpty()) return Text(std::move(s), out);
            QString t;
            qsizetype from = 0, count = 0;
            for (;;) {
                qsizetype p = s.indexOf(old, from);
                if (p < 0) break;
                ++count;
                t += QStringView(s).mid(from, p - from);
                // Instance 0 replaces every occurrence; otherwise only the one with that number
                // changes. With "A-B-C", "-", "+" and 2, the first pass adds "A-", the second
                // "B+", and the rest "C" gives "A-B+C".
                t += (instance == 0 || instance == count) ? with : old;
                from = p + old.size();
                // Tested on every pass, so a growing result stops early; the tail added after the
                // loop is covered by Text.
                if (TooLong(t.size())) return FL_ERROR_TOO_LONG;
            }
            t += QStringView(s).mid(from);
            return Text(std::move(t), out);
        }
        case F_REPT: {
            QString s;
            qsizetype c;
            if (SHORT r = ArgText(n, 0, s)) return r;
            if (SHORT r = ArgCount(n, 1, c)) return r;
            // Dividing the limit tests the final length before the text is built and without a
            // product that could overflow. The empty text is excluded first because its size would
            // be the divisor.
            if (!s.isEmpty() && c > FL_MAX_TEXT / s.size()) return FL_ERROR_TOO_LONG;
            return Text(s.repeated(s.isEmpty() ? 0 : c), out);
        }
        case F_VALUE: {
            Value v;
            if (SHORT r = Eval(Arg(n, 0), v)) return r;
            if (v.kind == Value::Number) { out = v; return 0; }
            double d;
            // Unlike ToNumber, this has no special rule for an empty text; ParseNumber decides.
            if (!ParseNumber(v.text, m_p.decimal, d)) return FL_ERROR_TYPE;
            out = Value::Num(d);
            return 0;
        }
        case F_TEXT: {
            double d;
            QString format, s;
            if (SHORT r = ArgNum(n, 0, d)) return r;
            if (SHORT r = ArgText(n, 1, format)) return r;
            // The format alone decides whether the number is written as a date or as a plain
            // number; the separators come from the program.
            bool ok = IsDateFormat(format) ? FormatDate(d, format, s)
                                           : FormatNumber(d, format, m_p.decimal, m_p.thousand, s);
            if (!ok) return FL_ERROR_NUMBER;
            return Text(std::move(s), out);
        }
        case F_CONCAT: {
            QString s, t;
            for (int i = 0; i < argc; ++i) {
                if (SHORT r = ArgText(n, i, t)) return r;
                if (TooLong(s.size() + t.size())) return FL_ERROR_TOO_LONG;
                s += t;
            }
            return Text(std::move(s), out);
        }
        case F_EXACT: {
            QString a, b;
            if (SHORT r = ArgText(n, 0, a)) return r;
            if (SHORT r = ArgText(n, 1, b)) return r;
            // Compares the texts with regard to letter case and never as numbers, so EXACT("a",
            // "A") is 0 although "a" = "A" is 1.
            out = Value::Num(a == b ? 1.0 : 0.0);
            return 0;
        }
        case F_CHAR: {
            double d;
            if (SHORT r = ArgNum(n, 0, d)) return r;
            d = std::trunc(d);
            // Zero, values above the last Unicode code point and the surrogate range are refused,
            // since a surrogate alone is no character. A code above 0xFFFF gives a text of two
            // units.
            if (d < 1 || d > 0x10FFFF || (d >= 0xD800 && d <= 0xDFFF)) return FL_ERROR_NUMBER;
            char32_t cp = char32_t(d);
            return Text(QString::fromUcs4(&cp, 1), out);
        }
        case F_CODE: {
            QString s;
            if (SHORT r = ArgText(n, 0, s)) return r;
            if (s.isEmpty()) return FL_ERROR_TYPE;
            char32_t cp = s[0].unicode();
            // A surrogate pair is read as one code point, so CODE returns what CHAR was given for
            // characters above U+FFFF too.
            if (s[0].isHighSurrogate() && s.size() > 1 && s[1].isLowSurrogate())
                cp = QChar::surrogateToUcs4(s[0], s[1]);
            out = Value::Num(double(cp));
            return 0;
        }
        case F_ROUND: {
            double d, digits = 0;
            if (SHORT r = ArgNum(n, 0, d)) return r;
            if (argc > 1) if (SHORT r = ArgNum(n, 1, digits)) return r;
            // Written as a negated test so that NaN, which fails every comparison, is refused as
            // well. The bound also keeps the conversion to int in range.
            if (!(std::fabs(digits) <= 15)) return FL_ERROR_NUMBER;
            return Number(RoundHalfAway(d, int(std::trunc(digits))), out);
        }
        case F_INT: case F_ABS: {
            double d;
            if (SHORT r = ArgNum(n, 0, d)) return r;
            // INT rounds down, not towards zero: INT(-2.5) is -3.
            return Number(n.function == F_INT ? std::floor(d) : std::fabs(d), out);
        }
        case F_MOD: {
            double a, b;
            if (SHORT r = ArgNum(n, 0, a)) return r;
            if (SHORT r = ArgNum(n, 1, b)) return r;
            if (b == 0.0) return FL_ERROR_DIVISION_BY_ZERO;
            // The result takes the sign of the divisor, as in spreadsheets.
            double m = std::fmod(a, b);
            // std::fmod takes the sign of the dividend: for MOD(-7, 3) it gives -1, and adding 3
            // gives 2. A remainder of 0 is left alone, or an exact multiple would return the
            // divisor.
            if (m != 0.0 && ((m < 0) != (b < 0))) m += b;
            return Number(m, out);
        }
        case F_MIN: case F_MAX: case F_SUM: {
            double acc = 0.0;
            for (int i = 0; i < argc; ++i) {
                double d;
                if (SHORT r = ArgNum(n, i, d)) return r;
                if (n.function == F_SUM) acc += d;
                else if (i == 0) acc = d;
                else acc = n.function == F_MIN ? std::min(acc, d) : std::max(acc, d);
            }
            return Number(acc, out);
        }
        // The clock is read at each call, so two uses in one formula can differ slightly. TODAY
        // drops the fraction, which is the time of day.
        case F_NOW: out = Value::Num(NowSerial()); return 0;
        case F_TODAY: out = Value::Num(std::floor(NowSerial())); return 0;
        case F_DATE: {
            double y, m, d, s;
            if (SHORT r = ArgNum(n, 0, y)) return r;
            if (SHORT r = ArgNum(n, 1, m)) return r;
            if (SHORT r = ArgNum(n, 2, d)) return r;
            if (!SerialFromDate(y, m, d, s)) return FL_ERROR_NUMBER;
            out = Value::Num(s);
            return 0;
        }
        case F_YEAR: case F_MONTH: case F_DAY: case F_HOUR: case F_MINUTE: case F_SECOND:
        case F_ISOWEEKNUM: {
            int64_t y;
            unsigned m, d;
            int hh, nn, ss;
            if (SHORT r = ArgSerial(n, 0, y, m, d, hh, nn, ss)) return r;
            double v = 0;
            switch (n.function) {
            case F_YEAR: v = double(y); break;
            case F_MONTH: v = m; break;
            case F_DAY: v = d; break;
            case F_HOUR: v = hh; break;
            case F_MINUTE: v = nn; break;
            case F_SECOND: v = ss; break;
            // The outer labels leave only ISOWEEKNUM for this case.
            default: v = IsoWeek(y, m, d); break;
            }
            out = Value::Num(v);
            return 0;
        }
        case F_WEEKDAY: {
            int64_t y;
            unsigned m, d;
            int hh, nn, ss;
            double type = 1;
            if (SHORT r = ArgSerial(n, 0, y, m, d, hh, nn, ss)) return r;
            if (argc > 1) if (SHORT r = ArgNum(n, 1, type)) return r;
            // Day 0 of the count is a Thursday, hence the 4. The second modulo keeps days before
            // it in 0..6: day -5 gives -1, then 6, a Saturday.
            int64_t sunday0 = ((DaysFromCivil(y, m, d) + 4) % 7 + 7) % 7; // 0 Sunday
            // For a Sunday the three types give 1, 7 and 6; for a Monday 2, 1 and 0. A type such
            // as 1.5 matches none of them and is refused.
            if (type == 1) out = Value::Num(double(sunday0 + 1));
            else if (type == 2) out = Value::Num(double((sunday0 + 6) % 7 + 1));
            else if (type == 3) out = Value::Num(double((sunday0 + 6) % 7));
            else return FL_ERROR_NUMBER;
            return 0;
        }
        case F_EDATE: {
            int64_t y;
            unsigned m, d;
            int hh, nn, ss;
            double months;
            if (SHORT r = ArgSerial(n, 0, y, m, d, hh, nn, ss)) return r;
            if (SHORT r = ArgNum(n, 1, months)) return r;
            if (!(std::fabs(months) < 120000)) return FL_ERROR_NUMBER;
            // Months are counted from year 0 with January as 0. March 2024 less 5 months is 24288
            // + 2 - 5 = 24285, which is year 2023 with 9 left over, so October.
            int64_t total = y * 12 + (m - 1) + int64_t(std::trunc(months));
            // Rounds down for negative totals too, which plain division would not: -1 gives year
            // -1 and month 12. This keeps nm within 1..12.
            int64_t ny = total >= 0 ? total / 12 : -((11 - total) / 12);
            unsigned nm = unsigned(total - ny * 12) + 1;
            // The day is kept, or becomes the last day of a shorter month.
            int64_t ey;
            unsigned em, last;
            // The last day of the target month is the day before the first of the next one, with
            // December stepping into January. January 31, 2024 plus one month finds February 29,
            // and the smaller of 31 and 29 is used.
            CivilFromDays(DaysFromCivil(nm == 12 ? ny + 1 : ny, nm == 12 ? 1 : nm + 1, 1) - 1, ey, em, last);
            double s;
            // The time of day split off above is not carried over; the result is a whole date.
            if (!SerialFromDate(double(ny), nm, std::min(d, last), s)) return FL_ERROR_NUMBER;
            out = Value::Num(s);
            return 0;
        }
        case F_GS1MOD10: {
            QString s;
            if (SHORT r = ArgText(n, 0, s)) return r;
            if (s.isEmpty()) return FL_ERROR_TYPE;
            // Weights alternate 3 and 1 from the rightmost digit, so the text must not yet contain
            // its check digit. "1234" sums to 12 + 3 + 6 + 1 = 22 and gives "8".
            int sum = 0, weight = 3;
            for (qsizetype i = s.size() - 1; i >= 0; --i) {
                if (s[i] < u'0' || s[i] > u'9') return FL_ERROR_TYPE;
                sum += (s[i].unicode() - u'0') * weight;
                weight = 4 - weight;
            }
            // The outer modulo turns 10 into 0 when the sum is a multiple of ten. Only the check
            // digit is returned, not the text with it.
            return Text(QString(QChar(u'0' + (10 - sum % 10) % 10)), out);
        }
        case F_MOD43: {
            QString s;
            if (SHORT r = ArgText(n, 0, s)) return r;
            if (s.isEmpty()) return FL_ERROR_TYPE;
            int sum = 0;
            for (QChar c : s) {
                // The length of 43 leaves out the terminating null, so a null character is refused
                // like other characters outside the table, lower-case letters among them. "A1"
                // sums to 10 + 1 = 11 and gives "B".
                const char16_t* p = std::char_traits<char16_t>::find(kCode39, 43, c.unicode());
                if (!p) return FL_ERROR_TYPE;
                sum += int(p - kCode39);
            }
            return Text(QString(QChar(kCode39[sum % 43])), out);
        }
        case F_LABELINDEX: out = Value::Num(m_label); return 0;
        // A function number without a case of its own ends as an argument error.
        default: return FL_ERROR_ARGUMENT;
        }
    }

    tagHMSTREAM& m_p;
    double m_label;
    // Handed to the callback unchanged and not looked at here.
    void* m_ctx;
    // May be null; formulas without names still evaluate, and a name then fails with
    // FL_ERROR_NO_VALUE.
    PFNFLOBJECTVALUE m_cb;
};

// Runs the program once for one label and returns 0 or the first error that no IFERROR or ISERROR
// absorbed; result counts only with 0.
SHORT Evaluate(tagHMSTREAM& program, double labelIndex, void* context, PFNFLOBJECTVALUE callback,
               Value& result) {
    // A new epoch makes every cached name value out of date at once. It must change before the
    // walk starts, or names would keep the previous label's texts. Parsed numbers survive it when
    // the text turns out unchanged.
    ++program.epoch;
    Evaluator e(program, labelIndex, context, callback);
    return e.Eval(program.root, result);
}

} // namespace formula
