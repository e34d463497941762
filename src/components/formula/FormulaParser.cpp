// Lexing and parsing of the formula language into the node tree of a program. Precedence, from
// loosest to tightest: comparison, "&", "+" "-", "*" "/", "^", unary sign (so -2^2 is 4, as in
// spreadsheets). Every binary operator groups to the left.
#include "components/formula/FormulaFunctions.h"
#include "components/formula/FormulaProgram.h"

#include <charconv>

namespace formula {

// Turns the text of an expression into nodes the evaluator can walk, in a single pass. Compile
// hands the program to a Parser, whose Next cuts one token at a time from the source, while one
// method per precedence level calls the next tighter one and adds nodes from the leaves up. Nodes
// refer to each other by index; names, texts and call arguments lie in side tables of the program.
// The first failure fills the error record and ends the parse. The characters below end a plain
// name in the lexer and are also what FLBadCharacters copies out.
const char16_t kBadCharacters[] = u"+-*/^&=<>!,;\"{}\t\r\n";

namespace {

enum class Tok : uint8_t { End, Number, Text, Name, Function, LParen, RParen, Comma, Operator };

// The position and length cover the source as typed, including quotes or braces, because Fail
// copies them into the error record. The text field holds the content without them.
struct Token {
    Tok kind = Tok::End;
    int pos = 0;
    int len = 0;
    Op op = Op::Number;       // Operator
    double num = 0.0;         // Number
    QString text;             // Text (unescaped), Name, Function
};

bool IsSpace(QChar c) { return c == u' '; }

// Space and parentheses end a name too, although they are not in kBadCharacters. A dot or a digit
// does not, so A.1 is one name.
bool EndsName(QChar c) {
    if (c == u' ' || c == u'(' || c == u')') return true;
    for (const char16_t* p = kBadCharacters; *p; ++p)
        if (c == *p) return true;
    return false;
}

class Parser {
public:
    Parser(const QString& src, tagHMSTREAM& prog, tagERRINFO& err) : m_src(src), m_prog(prog), m_err(err) {}

    bool Run() {
        m_at = 0;
        SkipSpace();
        // A leading "=" is allowed, as spreadsheet users type it.
        if (m_at < m_src.size() && m_src[m_at] == u'=') ++m_at;
        if (!Next()) return false;
        // An expression of nothing but spaces, or just "=", ends up here.
        if (m_tok.kind == Tok::End) return Fail(FL_ERROR_EMPTY, m_tok);
        int root = -1;
        if (!ParseComparison(root, 0)) return false;
        // ParseComparison stops at the first token it cannot use. In "1 2" that is the 2, which is
        // reported as the offending token.
        if (m_tok.kind != Tok::End) return Fail(FL_ERROR_SYNTAX, m_tok);
        // The root is set only after the whole text was accepted, and FLEvaluate refuses a program
        // whose root is negative.
        m_prog.root = root;
        return true;
    }

private:
    // Answers false in every case, so that callers can record the error and leave in one return
    // statement.
    bool Fail(SHORT code, const Token& t) {
        m_err.code = code;
        m_err.position = t.pos;
        m_err.length = t.len;
        return false;
    }

    void SkipSpace() {
        while (m_at < m_src.size() && (IsSpace(m_src[m_at]) || m_src[m_at] == u'\t' || m_src[m_at] == u'\r' ||
                                       m_src[m_at] == u'\n'))
            ++m_at;
    }

    // Reads the next token into m_tok.
    bool Next() {
        SkipSpace();
        Token t;
        t.pos = int(m_at);
        const qsizetype n = m_src.size();
        // The end is a token of length 0 just past the text, so an error such as the missing
        // operand in "1+" gets position 2.
        if (m_at >= n) {
            t.kind = Tok::End;
            m_tok = std::move(t);
            return true;
        }
        const QChar c = m_src[m_at];
        auto single = [&](Tok k) { t.kind = k; t.len = 1; ++m_at; };
        auto oper = [&](Op op, int len) { t.kind = Tok::Operator; t.op = op; t.len = len; m_at += len; };
        // A zero character stands in for the one past the end, so the two-character tests below
        // need no bounds check.
        const QChar c2 = m_at + 1 < n ? m_src[m_at + 1] : QChar(0);
        if (c == u'(') single(Tok::LParen);
        else if (c == u')') single(Tok::RParen);
        else if (c == u',' || c == u';') single(Tok::Comma);
        else if (c == u'+') oper(Op::Add, 1);
        else if (c == u'-') oper(Op::Subtract, 1);
        else if (c == u'*') oper(Op::Multiply, 1);
        else if (c == u'/') oper(Op::Divide, 1);
        else if (c == u'^') oper(Op::Power, 1);
        else if (c == u'&') oper(Op::Concat, 1);
        else if (c == u'=') oper(Op::Equal, c2 == u'=' ? 2 : 1);
        else if (c == u'<') {
            if (c2 == u'>') oper(Op::NotEqual, 2);
            else if (c2 == u'=') oper(Op::LessEqual, 2);
            else oper(Op::Less, 1);
        } else if (c == u'>') {
            if (c2 == u'=') oper(Op::GreaterEqual, 2);
            else oper(Op::Greater, 1);
        } else if (c == u'!') {
            // There is no "!" operator; it is valid only as the first half of "!=", which means
            // the same as "<>".
            if (c2 != u'=') { t.len = 1; return Fail(FL_ERROR_SYNTAX, t); }
            oper(Op::NotEqual, 2);
        } else if (c == u'"') {
            // A quoted text; "" inside stands for one double quote.
            ++m_at;
            QString s;
            for (;;) {
                // A missing closing quote marks everything from the opening quote to the end of
                // the text as the error.
                if (m_at >= n) { t.len = int(n - t.pos); return Fail(FL_ERROR_SYNTAX, t); }
                if (m_src[m_at] == u'"') {
                    // The doubled quote must be tested before the closing one. The source "a""b"
                    // gives the text a"b with a token length of 6.
                    if (m_at + 1 < n && m_src[m_at + 1] == u'"') { s += u'"'; m_at += 2; continue; }
                    ++m_at;
                    break;
                }
                s += m_src[m_at++];
            }
            t.kind = Tok::Text;
            t.text = std::move(s);
            t.len = int(m_at - t.pos);
        } else if (c == u'{') {
            // A name in braces: anything up to "}", trimmed of spaces.
            qsizetype close = m_src.indexOf(u'}', m_at + 1);
            // The search for "}" knows no escape, so a name cannot contain that character. Without
            // one, the error covers the rest of the text.
            if (close < 0) { t.len = int(n - t.pos); return Fail(FL_ERROR_SYNTAX, t); }
            t.text = m_src.mid(m_at + 1, close - m_at - 1).trimmed();
            m_at = close + 1;
            t.len = int(m_at - t.pos);
            if (t.text.isEmpty()) return Fail(FL_ERROR_SYNTAX, t);
            // A braced name stays a name even when "(" follows, so it can never call a function.
            t.kind = Tok::Name;
        } else if (c == u'}') {
            t.len = 1;
            return Fail(FL_ERROR_SYNTAX, t);
        } else if ((c.unicode() >= u'0' && c.unicode() <= u'9') || (c == u'.' && c2.unicode() >= u'0' && c2.unicode() <= u'9')) {
            if (!LexNumber(t)) return false;
        } else {
            // A plain name: up to a separator. Followed by "(" it names a function.
            qsizetype e = m_at;
            while (e < n && !EndsName(m_src[e])) ++e;
            // The name has at least one character, because each character of kBadCharacters was
            // handled or skipped above. A character added to that table needs its own branch, or
            // an empty name would come out here.
            t.text = m_src.mid(m_at, e - m_at);
            t.len = int(e - m_at);
            m_at = e;
            qsizetype look = m_at;
            while (look < n && IsSpace(m_src[look])) ++look;
            // Only the lookahead moves over the spaces and the "(" stays unread, so "SUM (1)" is a
            // call and ParseCall still finds the parenthesis as a token of its own.
            t.kind = look < n && m_src[look] == u'(' ? Tok::Function : Tok::Name;
        }
        m_tok = std::move(t);
        return true;
    }

    // Collects the digits as plain ASCII and converts them at the end. The caller has made sure
    // that a digit comes first or follows a leading dot, so at least one digit is present. A sign
    // is not part of the number; ParseUnary deals with it.
    bool LexNumber(Token& t) {
        const qsizetype n = m_src.size();
        std::string ascii;
        auto digits = [&] {
            while (m_at < n && m_src[m_at].unicode() >= u'0' && m_src[m_at].unicode() <= u'9')
                ascii += char(m_src[m_at++].unicode());
        };
        digits();
        if (m_at < n && m_src[m_at] == u'.') { ascii += '.'; ++m_at; digits(); }
        if (m_at < n && (m_src[m_at] == u'e' || m_src[m_at] == u'E')) {
            // The exponent counts only if a digit follows "e" and its optional sign. Otherwise the
            // position goes back to the "e", and the check below refuses "2e+" with "2e" as the
            // offending part.
            qsizetype save = m_at;
            std::string exp = "e";
            ++m_at;
            if (m_at < n && (m_src[m_at] == u'+' || m_src[m_at] == u'-')) exp += char(m_src[m_at++].unicode());
            if (m_at < n && m_src[m_at].unicode() >= u'0' && m_src[m_at].unicode() <= u'9') {
                ascii += exp;
                digits();
            } else {
                m_at = save;
            }
        }
        t.len = int(m_at - t.pos);
        // "2ND" is neither a number nor a name: a name that starts with a digit needs braces.
        if (m_at < n && !EndsName(m_src[m_at]) && m_src[m_at] != u'.') {
            while (m_at < n && !EndsName(m_src[m_at])) ++m_at;
            t.len = int(m_at - t.pos);
            return Fail(FL_ERROR_SYNTAX, t);
        }
        // A second dot, as in "1.5.2", is refused, and the length grows by one to include it.
        if (m_at < n && m_src[m_at] == u'.') { t.len++; return Fail(FL_ERROR_SYNTAX, t); }
        double d = 0.0;
        // from_chars ignores the locale and reads "." as the decimal sign, so the user's
        // separators do not affect literals: "1,5" is two numbers with a comma token between them.
        // A value beyond the range of double, such as 1e999, is a syntax error.
        auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), d);
        if (r.ec != std::errc() || !std::isfinite(d)) return Fail(FL_ERROR_SYNTAX, t);
        t.kind = Tok::Number;
        t.num = d;
        return true;
    }

    // Adds a node; its height (longest path to a leaf) bounds the evaluator's recursion, since
    // long operator chains nest without parentheses. A leaf has height 1, so a chain of n
    // operations has height n + 1: more than FL_MAX_HEIGHT operations are refused.
    int Add(const Node& n, int height = 1) {
        // Nodes and heights grow together, so that one index serves both. A node added past this
        // method would shift all later heights.
        m_prog.nodes.push_back(n);
        m_heights.push_back(height);
        // Add still returns a valid index when the limit is passed, so callers that build on other
        // nodes must test m_tooHigh. Only the first excess is recorded.
        if (height - 1 > FL_MAX_HEIGHT && !m_tooHigh) {
            m_tooHigh = true;
            Fail(FL_ERROR_TOO_DEEP, m_tok);
        }
        return int(m_prog.nodes.size() - 1);
    }

    int Height(int node) const { return m_heights[size_t(node)]; }

    // Both operands are already in the node list, so a parent has a higher index than its
    // children. For 1+2+3 the two additions get heights 2 and 3.
    int Binary(Op op, int a, int b) {
        Node n;
        n.op = op;
        n.a = a;
        n.b = b;
        return Add(n, std::max(Height(a), Height(b)) + 1);
    }

    // Bounds the parser's own recursion. The depth grows by one for each parenthesis, sign or call
    // and passes unchanged through the precedence levels; 64 is accepted and 65 refused.
    bool Deeper(int depth) {
        if (depth > FL_MAX_DEPTH) return Fail(FL_ERROR_TOO_DEEP, m_tok);
        return true;
    }

    static bool IsComparison(Op op) {
        return op == Op::Equal || op == Op::NotEqual || op == Op::Less || op == Op::Greater ||
               op == Op::LessEqual || op == Op::GreaterEqual;
    }

    bool ParseComparison(int& out, int depth) {
        if (!Deeper(depth) || !ParseConcat(out, depth)) return false;
        while (m_tok.kind == Tok::Operator && IsComparison(m_tok.op)) {
            Op op = m_tok.op;
            int rhs;
            if (!Next() || !ParseConcat(rhs, depth)) return false;
            // The tree so far becomes the left operand, which makes the loop group to the left:
            // 1<2<3 compares the result of 1<2 with 3.
            out = Binary(op, out, rhs);
            if (m_tooHigh) return false;
        }
        return true;
    }

    // Joins looser than arithmetic, so "A"&1+2 joins the text with 3.
    bool ParseConcat(int& out, int depth) {
        if (!ParseAdditive(out, depth)) return false;
        while (m_tok.kind == Tok::Operator && m_tok.op == Op::Concat) {
            int rhs;
            if (!Next() || !ParseAdditive(rhs, depth)) return false;
            out = Binary(Op::Concat, out, rhs);
            if (m_tooHigh) return false;
        }
        return true;
    }

    bool ParseAdditive(int& out, int depth) {
        if (!ParseTerm(out, depth)) return false;
        while (m_tok.kind == Tok::Operator && (m_tok.op == Op::Add || m_tok.op == Op::Subtract)) {
            Op op = m_tok.op;
            int rhs;
            if (!Next() || !ParseTerm(rhs, depth)) return false;
            // Grouping to the left matters here: 10-4-3 becomes (10-4)-3, which is 3 and not 9.
            out = Binary(op, out, rhs);
            if (m_tooHigh) return false;
        }
        return true;
    }

    bool ParseTerm(int& out, int depth) {
        if (!ParsePower(out, depth)) return false;
        while (m_tok.kind == Tok::Operator && (m_tok.op == Op::Multiply || m_tok.op == Op::Divide)) {
            Op op = m_tok.op;
            int rhs;
            if (!Next() || !ParsePower(rhs, depth)) return false;
            // Multiplication and division share one loop, so 12/3*2 is (12/3)*2, which is 8.
            out = Binary(op, out, rhs);
            if (m_tooHigh) return false;
        }
        return true;
    }

    bool ParsePower(int& out, int depth) {
        if (!ParseUnary(out, depth)) return false;
        while (m_tok.kind == Tok::Operator && m_tok.op == Op::Power) {
            int rhs;
            // The right operand may carry its own sign, as in 2^-1. It is read without further
            // powers, so 2^3^2 is (2^3)^2, which is 64.
            if (!Next() || !ParseUnary(rhs, depth)) return false;
            out = Binary(Op::Power, out, rhs);
            if (m_tooHigh) return false;
        }
        return true;
    }

    bool ParseUnary(int& out, int depth) {
        if (m_tok.kind == Tok::Operator && (m_tok.op == Op::Subtract || m_tok.op == Op::Add)) {
            Op op = m_tok.op == Op::Subtract ? Op::Negate : Op::Plus;
            // Each sign recurses once, so a row of signs has to count towards the depth limit just
            // as parentheses do.
            if (!Deeper(depth + 1) || !Next()) return false;
            int operand;
            if (!ParseUnary(operand, depth + 1)) return false;
            Node n;
            n.op = op;
            n.a = operand;
            out = Add(n, Height(operand) + 1);
            return !m_tooHigh;
        }
        return ParsePrimary(out, depth);
    }

    int NameIndex(const QString& spelling) {
        // Names are compared in upper case: Price and PRICE share one entry, which keeps the
        // spelling seen first. So the callback is asked about the name once.
        QString key = spelling.toUpper();
        for (size_t i = 0; i < m_prog.names.size(); ++i)
            if (m_prog.names[i].key == key) return int(i);
        NameEntry e;
        e.spelling = spelling;
        e.key = std::move(key);
        m_prog.names.push_back(std::move(e));
        return int(m_prog.names.size() - 1);
    }

    bool ParsePrimary(int& out, int depth) {
        Token t = m_tok;
        switch (t.kind) {
        case Tok::Number: {
            Node n;
            n.op = Op::Number;
            n.num = t.num;
            out = Add(n);
            return Next();
        }
        case Tok::Text: {
            Node n;
            n.op = Op::Text;
            m_prog.texts.push_back(t.text);
            // For a text, the field a is an index into the program's texts; for a name it is an
            // index into its names.
            n.a = int(m_prog.texts.size() - 1);
            out = Add(n);
            return Next();
        }
        case Tok::Name: {
            Node n;
            n.op = Op::Name;
            n.a = NameIndex(t.text);
            out = Add(n);
            return Next();
        }
        case Tok::LParen: {
            // Parentheses add no node. They only restart at the loosest level, and the shape of
            // the tree keeps the grouping.
            if (!Deeper(depth + 1) || !Next() || !ParseComparison(out, depth + 1)) return false;
            if (m_tok.kind != Tok::RParen) return Fail(FL_ERROR_SYNTAX, m_tok);
            return Next();
        }
        case Tok::Function:
            return ParseCall(out, depth);
        default:
            return Fail(FL_ERROR_SYNTAX, t);
        }
    }

    bool ParseCall(int& out, int depth) {
        // The token is copied because m_tok moves on, while a wrong argument count is reported at
        // the function name.
        Token name = m_tok;
        int f = FindFunction(name.text);
        if (f < 0) return Fail(FL_ERROR_UNKNOWN_FUNCTION, name);
        if (!Deeper(depth + 1) || !Next()) return false; // the "("
        // The second step loads the first argument, or the ")" of a call without arguments such as
        // TODAY().
        if (!Next()) return false;
        std::vector<int32_t> args;
        if (m_tok.kind != Tok::RParen) {
            for (;;) {
                int arg;
                if (!ParseComparison(arg, depth + 1)) return false;
                args.push_back(arg);
                if (m_tok.kind == Tok::Comma) {
                    // After a comma another argument must follow, so "SUM(1,)" fails when
                    // ParseComparison meets the ")".
                    if (!Next()) return false;
                    continue;
                }
                if (m_tok.kind == Tok::RParen) break;
                return Fail(FL_ERROR_SYNTAX, m_tok);
            }
        }
        const FunctionInfo& info = kFunctions[f];
        // Even a function that takes any number of arguments is held to FL_MAX_ARGUMENTS.
        if (args.size() < info.minArgs || (info.maxArgs != 255 && args.size() > info.maxArgs) ||
            args.size() > FL_MAX_ARGUMENTS)
            return Fail(FL_ERROR_ARGUMENT_COUNT, name);
        // The mere presence of the call sets the flag, even in an IF branch that is not taken.
        if (f == F_LABELINDEX) m_prog.perLabel = true;
        Node n;
        n.op = Op::Call;
        n.function = uint8_t(f);
        n.argc = uint16_t(args.size());
        // The arguments are gathered locally and appended in one block, because nested calls
        // append theirs first. In MAX(1,MIN(2,3)) the entries of MIN take places 0 and 1, and MAX
        // starts at 2.
        n.a = int32_t(m_prog.args.size());
        m_prog.args.insert(m_prog.args.end(), args.begin(), args.end());
        int height = 1;
        for (int a : args) height = std::max(height, Height(a) + 1);
        out = Add(n, height);
        // Nothing more is read once the tree is too high, since a lexing error in Next would
        // overwrite the recorded one.
        return !m_tooHigh && Next(); // past ")"
    }

    // The parser holds references only, so source, program and error record must outlive it.
    const QString& m_src;
    tagHMSTREAM& m_prog;
    tagERRINFO& m_err;
    qsizetype m_at = 0;
    // The one token of lookahead. A parse method starts with its first token here and, on success,
    // leaves the first one it did not use.
    Token m_tok;
    std::vector<int> m_heights;
    bool m_tooHigh = false;
};

} // namespace

// The program must be empty on entry: node indices count from its existing nodes, while the
// parser's heights start at zero. After a failure it may be partly filled and should be discarded;
// the error is written only on failure.
bool Compile(const QString& expression, tagHMSTREAM& program, tagERRINFO& error) {
    Parser p(expression, program, error);
    return p.Run();
}

} // namespace formula
