// The formula language through the library's entry points, with a small name table standing in
// for the variable manager.
#include "components/formula/FormulaLibrary.h"
#include "components/formula/FormulaText.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <map>

namespace {

// Serves as ctx for both callbacks: Info writes asked, Value writes fetches, and the tests read
// them back. Keys in values must be upper case, because Info converts a name before it looks it
// up.
struct Names {
    std::map<QString, QString> values;   // upper-cased name -> value text
    std::map<QString, int> fetches;      // how often the value callback was asked
    std::vector<QString> asked;          // names the info callback saw
    QString circular;                    // a name answered -12
};

// Resolves one name when an expression is compiled or verified. It returns 0 and fills info, or
// returns a negative code that makes the library refuse the expression.
SHORT Info(void* ctx, LPCTSTR name, LONG length, tagOBJINFO* info) {
    auto* n = static_cast<Names*>(ctx);
    QString key = QString::fromUtf16(name, length).toUpper();
    n->asked.push_back(key);
    // This comes before the lookup, so a name marked circular is refused even when it has a value.
    // An empty name gets the same answer.
    if (key.isEmpty() || key == n->circular) return FL_ERROR_CIRCULAR;
    QString plain = key.startsWith(u'@') ? key.mid(1) : key;
    auto it = n->values.find(key);
    // The name is tried as written and then without its "@". "@SERIALQTY" is no key in Sample, so
    // it is found as "SERIALQTY".
    if (it == n->values.end()) it = n->values.find(plain);
    if (it == n->values.end()) return FL_ERROR_UNKNOWN_NAME;
    if (info) {
        // The pointer refers to a key inside the map. Map nodes do not move, so Value can still
        // follow it at evaluation, as long as the entry is not erased in between. The cast only
        // fits the key to the object field; Value reads it as const.
        info->object = const_cast<QString*>(&it->first);
        info->systemFlag = plain != key ? 1 : 0;
    }
    return 0;
}

// Hands over the value of a name that Info resolved, and always as text: turning "5" into a number
// is left to the library. Without info it answers the number 1, and without an object it returns 0
// for no value.
LONG Value(void* ctx, tagOBJINFO* info, tagOBJVALUE* value, LONG) {
    auto* n = static_cast<Names*>(ctx);
    if (!info) { value->number = 1.0; return 1; }
    if (!info->object) return 0;
    const QString& key = *static_cast<QString*>(info->object);
    // The count goes by the upper-cased key, so "a" and "A" in one expression add to the same
    // entry.
    n->fetches[key]++;
    value->text = n->values[key];
    return 1;
}

struct Result {
    SHORT code = 0;
    QString text;       // the text result, or the number printed as the engine prints numbers
    bool isText = false;
};

// Takes an expression through its whole life: compile, evaluate, destroy. A refusal by FLConstruct
// and an error from FLEvaluate both end up in code, and the text is filled only on success.
Result Eval(Names& names, const char16_t* expr, double label = 1.0, LPCTSTR settings = nullptr) {
    Result r;
    LPTSTR list = nullptr;
    LONG perLabel = 0;
    tagHMSTREAM* h = FLConstruct(expr, &list, &names, Info, &perLabel);
    if (!h) { r.code = -100; return r; }
    tagHXVAL v;
    // v carries data both ways: the label number goes in here, and the result comes back in the
    // same object. With label 3, LABELINDEX()*10 gives 30.
    v.number = label;
    r.code = FLEvaluate(h, &v, settings, &names, Value);
    if (r.code == 0) {
        r.isText = v.type == FL_TYPE_TEXT;
        r.text = r.isText ? v.text.qstr() : formula::NumberToText(v.number);
    }
    // Reached after a failed evaluation as well, so the handle is given back on either path.
    // FLDestroy must also reset the list pointer to null, which is checked for each expression
    // that compiles.
    FLDestroy(h, &list);
    EXPECT_EQ(list, nullptr);
    return r;
}

// The entries cover awkward cases: a space or a ";" within a name, leading zeros, an empty value.
// CODE and TEXT are also names of functions, so only the parenthesis after them tells a call from
// a variable. The table is returned by value, which gives each caller fresh counters.
Names Sample() {
    Names n;
    n.values = {{u"A"_qs, u"5"_qs}, {u"B"_qs, u"2.5"_qs}, {u"LOT NO"_qs, u"L-17"_qs}, {u"EMPTY"_qs, QString()},
                {u"TEXT"_qs, u"  Hello   World "_qs}, {u"CODE"_qs, u"0"_qs}, {u"Z"_qs, u"007"_qs},
                {u"GTIN"_qs, u"400638133393"_qs}, {u"SERIALQTY"_qs, u"12"_qs}, {u"A;B"_qs, u"semi"_qs},
                {u"DAY1"_qs, u"45292"_qs}};
    return n;
}

} // namespace

// Compares both the printed result and its type, because the text alone can hide a difference: Z
// must stay the text 007, while Z+0 becomes the number 7.
TEST(FormulaLanguage, ExpressionsGiveTheirResults) {
    // Positions in texts count from 1: in "  Hello   World " the W is the 11th character, and
    // SEARCH ignores case where FIND does not. RIGHT without a count takes one character, so the
    // LEFT, RIGHT and MID case joins AB, E and BCD. In date formats m is the month and nn the
    // minutes. TEXT(2.675,"0.00") must give 2.68, although the nearest double lies slightly below
    // 2.675.
    struct Case { const char16_t* expr; const char16_t* result; bool text; } cases[] = {
        {u"1+2*3", u"7", false},
        {u"=(1+2)*3", u"9", false},
        {u"2^3^2", u"64", false},                  // left to right, as in spreadsheets
        {u"-2^2", u"4", false},                    // the sign binds tighter than ^
        {u"10/4", u"2.5", false},
        {u"0.1+0.2", u"0.3", false},
        {u"1e3+.5", u"1000.5", false},
        {u"A*2+b", u"12.5", false},                // names in any letter case
        {u"{lot no}", u"L-17", true},              // braces hold names with spaces and operators
        {u"{A;B}", u"semi", true},
        {u"Z", u"007", true},                      // a variable alone keeps its text
        {u"Z+0", u"7", false},
        {u"EMPTY+1", u"1", false},                 // an empty value counts as 0
        {u"\"a\"\"b\" & 1.50", u"a\"b1.5", true},
        {u"A & \"-\" & B", u"5-2.5", true},
        {u"@SERIALQTY*2", u"24", false},           // system variables with or without "@"
        {u"SERIALQTY", u"12", true},
        {u"A>B", u"1", false},
        {u"Z=7", u"1", false},                     // texts that read as numbers compare as numbers
        {u"\"abc\"=\"ABC\"", u"1", false},
        {u"\"b\">\"A\"", u"1", false},
        {u"A<>5", u"0", false},
        {u"A!=4", u"1", false},
        {u"IF(A>3,\"big\",\"small\")", u"big", true},
        {u"IF(A>9,\"big\")", u"0", false},
        {u"IF(CODE=0, 0, 1/CODE)", u"0", false},   // the branch not taken is not evaluated
        {u"AND(A>1,B<3)", u"1", false},
        {u"OR(0,\"false\",EMPTY)", u"0", false},
        {u"NOT(TRUE())", u"0", false},
        {u"LEFT(\"ABCDE\",2) & RIGHT(\"ABCDE\") & MID(\"ABCDE\",2,3)", u"ABEBCD", true},
        {u"LEN({lot no})", u"4", false},
        {u"UPPER(\"straße\") & LOWER(\"ABC\")", u"STRASSEabc", true},
        {u"\"[\" & TRIM(TEXT) & \"]\"", u"[Hello World]", true},
        {u"FIND(\"l\",\"Hello\")", u"3", false},
        {u"FIND(\"l\",\"Hello\",4)", u"4", false},
        {u"SEARCH(\"WORLD\",TEXT)", u"11", false},
        {u"REPLACE(\"2024-01-31\",5,1,\"/\")", u"2024/01-31", true},
        {u"SUBSTITUTE(\"a-b-c\",\"-\",\"+\")", u"a+b+c", true},
        {u"SUBSTITUTE(\"a-b-c\",\"-\",\"+\",2)", u"a-b+c", true},
        {u"REPT(\"ab\",3)", u"ababab", true},
        {u"VALUE(\" 12.5 \")+1", u"13.5", false},
        {u"TEXT(1234.5,\"#,##0.00\")", u"1,234.50", true},
        {u"TEXT(7,\"000\")", u"007", true},
        {u"TEXT(-0.5,\"0.0\")", u"-0.5", true},
        {u"TEXT(0.256,\"0%\")", u"26%", true},
        {u"TEXT(2.675,\"0.00\")", u"2.68", true},
        {u"TEXT(1234.5,\"0\")&\"|\"&TEXT(1234.5,\"000000\")&\"|\"&TEXT(1234.5,\"0%\")", u"1235|001235|123450%", true},
        {u"TEXT(0.256,\"#,##0.00\")&\"|\"&TEXT(1234567,\"#,##0\")&\"|\"&TEXT(5,\"#.##\")", u"0.26|1,234,567|5.", true},
        {u"TEXT(3.5,\"\"\"EUR \"\"0.00\")&TEXT(-1234.5,\"#,##0.0\")", u"EUR 3.50-1,234.5", true},
        {u"TEXT(DATE(2004,3,5),\"dd/mm/yyyy\")", u"05/03/2004", true},
        {u"TEXT(DATE(2004,3,5)+0.5,\"yy-m-d h:nn\")", u"04-3-5 12:00", true},
        {u"CONCAT(\"a\",1,\"b\")", u"a1b", true},
        {u"EXACT(\"a\",\"A\")", u"0", false},
        {u"CHAR(65)&CODE(\"a\")", u"A97", true},
        {u"ROUND(2.5)+ROUND(-2.5)", u"0", false},
        {u"ROUND(1234.5678,2)", u"1234.57", false},
        {u"ROUND(1234.5678,-2)", u"1200", false},
        {u"INT(-1.5)", u"-2", false},
        {u"ABS(-3)", u"3", false},
        {u"MOD(-7,3)", u"2", false},
        {u"MOD(7,-3)", u"-2", false},
        {u"MIN(4,A,B)", u"2.5", false},
        {u"MAX(4,A,B)", u"5", false},
        {u"SUM(1,2,3)", u"6", false},
        {u"DATE(2003,1,31)", u"37652", false},
        {u"YEAR(DAY1)&\"-\"&MONTH(DAY1)&\"-\"&DAY(DAY1)", u"2024-1-1", true},
        {u"DAY(DATE(2024,2,29)+1)", u"1", false},   // adding days
        {u"TEXT(EDATE(DATE(2003,1,31),1),\"yyyy-mm-dd\")", u"2003-02-28", true},
        {u"TEXT(EDATE(DATE(2004,1,31),-11),\"yyyy-mm-dd\")", u"2003-02-28", true},
        {u"TEXT(DATE(2003,14,1),\"yyyy-mm-dd\")", u"2004-02-01", true},
        {u"WEEKDAY(DATE(2004,3,5))", u"6", false},
        {u"WEEKDAY(DATE(2004,3,5),2)", u"5", false},
        {u"ISOWEEKNUM(DATE(2005,1,1))", u"53", false},
        {u"ISOWEEKNUM(DATE(2003,12,31))", u"1", false},
        {u"HOUR(0.75)&\":\"&MINUTE(0.75)&\":\"&SECOND(0.75)", u"18:0:0", true},
        {u"GTIN & GS1MOD10(GTIN)", u"4006381333931", true},
        {u"GS1MOD10(\"629104150021\")", u"3", true},
        {u"MOD43(\"CODE39\")", u"W", true},
        {u"LABELINDEX()*10", u"30", false},
        {u"IFERROR(1/0,\"none\")", u"none", true},
        {u"ISERROR(FIND(\"x\",\"abc\"))", u"1", false},
    };
    // Some results worked out: MOD takes the sign of the divisor, so MOD(-7,3) is 2. EDATE stops
    // at the month's end, January 31 plus one month being February 28, while month 14 in DATE runs
    // on into February of the next year. January 1, 2005 still belongs to ISO week 53 of 2004. The
    // weighted digit sum of 400638133393 is 89, so 1 completes it to 90. CODE39 adds up to 75, and
    // 75 - 43 = 32 stands for W.
    for (const Case& c : cases) {
        Names n = Sample();
        Result r = Eval(n, c.expr, 3.0);
        EXPECT_EQ(r.code, 0) << QString::fromUtf16(c.expr).toStdString();
        EXPECT_EQ(r.text.toStdString(), QString::fromUtf16(c.result).toStdString())
            << QString::fromUtf16(c.expr).toStdString();
        EXPECT_EQ(r.isText, c.text) << QString::fromUtf16(c.expr).toStdString();
    }
}

// Separates two stages: syntax, unknown functions, argument counts and names are settled when
// compiling, while values can fail only when evaluated. That is why LEFT() has no handle at all,
// but LEFT("abc",-1) compiles and then answers FL_ERROR_NUMBER.
TEST(FormulaLanguage, ErrorsAreCodesNeverCrashes) {
    // -100: refused when compiled (FLConstruct null); others: FLEvaluate's negative answer.
    struct Case { const char16_t* expr; int code; } cases[] = {
        {u"", -100},
        {u"   ", -100},
        {u"1+", -100},
        {u"(1", -100},
        {u"1)", -100},
        {u"\"open", -100},
        {u"{}", -100},
        {u"{open", -100},
        {u"2ND", -100},
        {u"1..2", -100},
        {u"NOSUCH(1)", -100},                   // unknown function
        {u"LEFT()", -100},                      // wrong number of arguments
        {u"IF(1,2,3,4)", -100},
        {u"UNKNOWN+1", -100},                   // the callback answers -11
        {u"SELF*2", -100},                      // the callback answers -12
        {u"1/0", FL_ERROR_DIVISION_BY_ZERO},
        {u"MOD(1,0)", FL_ERROR_DIVISION_BY_ZERO},
        {u"{lot no}+1", FL_ERROR_TYPE},         // a text where a number is needed
        {u"IF(\"maybe\",1,2)", FL_ERROR_TYPE},
        {u"VALUE(\"12x\")", FL_ERROR_TYPE},
        {u"GS1MOD10(\"12a\")", FL_ERROR_TYPE},
        {u"MOD43(\"lower\")", FL_ERROR_TYPE},
        {u"FIND(\"x\",\"abc\")", FL_ERROR_NOT_FOUND},
        {u"MID(\"abc\",0,1)", FL_ERROR_NUMBER},
        {u"LEFT(\"abc\",-1)", FL_ERROR_NUMBER},
        {u"10^400", FL_ERROR_NUMBER},
        {u"(-8)^0.5", FL_ERROR_NUMBER},
        {u"YEAR(1E9)", FL_ERROR_NUMBER},
        {u"CHAR(55296)", FL_ERROR_NUMBER},
        {u"REPT(\"ab\",20000)", FL_ERROR_TOO_LONG},
    };
    // Reasons for some of the codes: 10^400 is beyond the range of a double, 55296 is the first
    // UTF-16 surrogate and no character by itself, and REPT("ab",20000) would make 40000
    // characters where 32767 are allowed.
    for (const Case& c : cases) {
        Names n = Sample();
        n.circular = u"SELF"_qs;
        // SELF gets a value too, so its refusal can come only from the circular answer and not
        // from a missing name.
        n.values[u"SELF"_qs] = u"1"_qs;
        Result r = Eval(n, c.expr);
        EXPECT_EQ(r.code, c.code) << QString::fromUtf16(c.expr).toStdString();
    }
    // Nesting beyond the limits is refused, not a stack overflow.
    QString deep = QString(200, QChar(u'(')) + QStringLiteral("1") + QString(200, QChar(u')'));
    // A flat chain without any parentheses has a limit as well, which 5000 additions far exceed.
    QString chain = QStringLiteral("1") + QStringLiteral("+1").repeated(5000);
    Names n = Sample();
    // FLVerify answers 0 for a refused expression, and the error record may be left out.
    EXPECT_EQ(FLVerify(reinterpret_cast<LPCTSTR>(deep.utf16()), nullptr, &n, Info), 0);
    EXPECT_EQ(FLVerify(reinterpret_cast<LPCTSTR>(chain.utf16()), nullptr, &n, Info), 0);
}

// The limits stated in docs/formula-language.md, at their edges: each limit itself is taken,
// one more is refused (when read) or an error (when computed).
TEST(FormulaLanguage, LimitsHoldExactlyAtTheirEdges) {
    auto parens = [](int n) { return QString(n, QChar(u'(')) + u"1"_qs + QString(n, QChar(u')')); };
    // n counts the plus signs and not the ones, so chain(400) adds 401 ones and gives 401.
    auto chain = [](int n) { return u"1"_qs + u"+1"_qs.repeated(n); };
    // n counts the arguments: the leading 1 is the first, and n - 1 more follow.
    auto sum = [](int n) { return u"SUM(1"_qs + u",1"_qs.repeated(n - 1) + u")"_qs; };
    // n counts the characters between the quotes; the quotes themselves do not count towards the
    // limit.
    auto literal = [](int n) { return u"\""_qs + QString(n, QChar(u'x')) + u"\""_qs; };
    // Nesting, chain length and argument count are checked when compiling, hence -100. An overlong
    // text compiles and fails when evaluated, even inside LEN, where the final result would be
    // just a short number.
    struct Case { QString expr; int code; QString text; } cases[] = {
        {parens(64), 0, u"1"_qs},
        {parens(65), -100, {}},
        {chain(400), 0, u"401"_qs},
        {chain(401), -100, {}},
        {sum(255), 0, u"255"_qs},
        {sum(256), -100, {}},
        {literal(32767), 0, QString(32767, QChar(u'x'))},
        {literal(32768), FL_ERROR_TOO_LONG, {}},
        {u"LEN("_qs + literal(32768) + u")"_qs, FL_ERROR_TOO_LONG, {}},
    };
    for (const Case& c : cases) {
        // Only the first 40 characters go into the trace, since some of these expressions are over
        // 32000 characters long.
        SCOPED_TRACE(c.expr.left(40).toStdString() + " ... length " + std::to_string(c.expr.size()));
        Names n = Sample();
        // The pointer stays valid during the call because cases owns the string.
        Result r = Eval(n, reinterpret_cast<const char16_t*>(c.expr.utf16()));
        EXPECT_EQ(r.code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(r.text, c.text);
        }
    }
}

TEST(FormulaLibrary, NamesAreListedOnceAndFetchedOncePerEvaluation) {
    Names n = Sample();
    LPTSTR list = nullptr;
    // Starts at a value other than 0, so the check below proves that FLConstruct wrote the flag.
    LONG perLabel = 7;
    // The variable A appears three times, as a, A and {A}. It must be listed once, in the first
    // spelling, and asked for once per evaluation.
    tagHMSTREAM* h = FLConstruct(u"(a + A*{A} + b) & {lot no} & @SerialQty & {A;B}", &list, &n, Info, &perLabel);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(perLabel, 0);
    ASSERT_NE(list, nullptr);
    // First spelling, first-use order; names may hold ";" (the list separator).
    EXPECT_EQ(QString::fromUtf16(list).toStdString(), "a;b;lot no;@SerialQty;A;B");
    tagHXVAL v;
    ASSERT_EQ(FLEvaluate(h, &v, nullptr, &n, Value), 0);
    ASSERT_EQ(FLEvaluate(h, &v, nullptr, &n, Value), 0);
    EXPECT_EQ(n.fetches[u"A"_qs], 2);   // once in each of the two evaluations
    EXPECT_EQ(n.fetches[u"B"_qs], 2);
    FLDestroy(h, &list);
    EXPECT_EQ(list, nullptr);

    // Verification asks about every distinct name, so the manager can refuse cycles.
    n.asked.clear();
    tagERRINFO err;
    EXPECT_NE(FLVerify(u"A+B+a", &err, &n, Info), 0);
    // The closing "a" is the same name as "A" and is not asked about again.
    EXPECT_EQ(n.asked, (std::vector<QString>{u"A"_qs, u"B"_qs}));
    n.circular = u"B"_qs;
    EXPECT_EQ(FLVerify(u"A + B", &err, &n, Info), 0);
    EXPECT_EQ(err.code, FL_ERROR_CIRCULAR);
    // Positions count from 0: B is the fifth character of "A + B", and in "A +* 2" below the star
    // stands at 3.
    EXPECT_EQ(err.position, 4);
    EXPECT_EQ(FLVerify(u"A +* 2", &err, &n, Info), 0);
    EXPECT_EQ(err.code, FL_ERROR_SYNTAX);
    EXPECT_EQ(err.position, 3);

    // The label index construct sets the per-label flag.
    h = FLConstruct(u"\"No. \" & LabelIndex()", &list, &n, Info, &perLabel);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(perLabel, 1);
    // LabelIndex() is a function call and not a name, so there is nothing to list and the pointer
    // stays null.
    EXPECT_EQ(list, nullptr);
    // v still holds the result of the earlier evaluations, so the label number has to be put in
    // again before the call.
    v.number = 4;
    ASSERT_EQ(FLEvaluate(h, &v, nullptr, &n, Value), 0);
    EXPECT_EQ(v.text.qstr().toStdString(), "No. 4");
    FLDestroy(h, &list);

    wchar_t dummy = 0;
    (void)dummy;
    // The buffer is filled with zeros, and fromUtf16 is called without a length, so it reads up to
    // the first zero.
    TCHAR bad[FL_BAD_CHARACTERS_SIZE] = {};
    FLBadCharacters(bad);
    QString b = QString::fromUtf16(bad);
    for (char16_t c : {u'+', u'-', u'*', u'/', u'&', u'=', u'<', u'>', u',', u';', u'"', u'{', u'}'})
        EXPECT_TRUE(b.contains(QChar(c))) << char(c);
    // "@" may stand in a name, because system variables can be written with it.
    EXPECT_FALSE(b.contains(u'@'));
}

TEST(FormulaLibrary, ReadsNumbersWithTheUsersDecimalSeparator) {
    QTemporaryDir dir;
    QString path = dir.filePath(u"USER.INI"_qs);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[INTL]\nsDecimal=,\nsThousand=.\n");
    // The file is closed before any evaluation, so its content is on disk when the library reads
    // the settings.
    f.close();
    Names n = Sample();
    n.values[u"P"_qs] = u"1,5"_qs;
    // Points into path, which must stay alive and unchanged while settings is in use.
    LPCTSTR settings = reinterpret_cast<LPCTSTR>(path.utf16());
    EXPECT_EQ(Eval(n, u"P*2", 1, settings).text.toStdString(), "3");
    EXPECT_EQ(Eval(n, u"P*2", 1, nullptr).code, FL_ERROR_TYPE);   // "." users: 1,5 is no number
    // Literals and patterns in the expression keep the point as decimal sign whatever the settings
    // say. Only the output changes: 1234.5 comes out as 1.234,50.
    EXPECT_EQ(Eval(n, u"TEXT(1234.5,\"#,##0.00\")", 1, settings).text.toStdString(), "1.234,50");
    // Joining takes the variable's text as it stands, without reading it as a number first.
    EXPECT_EQ(Eval(n, u"P & \"\"", 1, settings).text.toStdString(), "1,5");
}

TEST(FormulaLibrary, SelfReferenceThroughTheValueCallbackIsAnError) {
    // A value callback that evaluates the same compiled expression again (a cycle the manager
    // did not catch) gets an error instead of recursing.
    struct Ctx { tagHMSTREAM* h = nullptr; SHORT inner = 0; } ctx;
    // Accepts any name. The object is merely non-null here, and the value callback below never
    // looks at it.
    auto info = [](void*, LPCTSTR, LONG, tagOBJINFO* i) -> SHORT { if (i) i->object = i; return 0; };
    auto value = [](void* c, tagOBJINFO*, tagOBJVALUE* v, LONG) -> LONG {
        auto* x = static_cast<Ctx*>(c);
        tagHXVAL inner;
        // No value callback is passed to the inner call: it has to be turned away before it would
        // need one. The callback finds the handle through ctx, so ctx.h must be set before the
        // outer evaluation starts.
        x->inner = FLEvaluate(x->h, &inner, nullptr, c, nullptr);
        v->text = u"1";
        return 1;
    };
    LPTSTR list = nullptr;
    ctx.h = FLConstruct(u"SELF+1", &list, &ctx, info, nullptr);
    ASSERT_NE(ctx.h, nullptr);
    tagHXVAL v;
    // The refused inner call must leave the outer one intact: the callback still answers "1", so
    // SELF+1 gives 2.
    EXPECT_EQ(FLEvaluate(ctx.h, &v, nullptr, &ctx, value), 0);
    EXPECT_EQ(ctx.inner, FL_ERROR_REENTERED);
    EXPECT_EQ(v.number, 2.0);
    FLDestroy(ctx.h, &list);
}

TEST(FormulaText, NumbersPrintAsTheEnginePrintsThem) {
    // Tiny remainders of binary arithmetic are rounded away, so 2.00000000004 prints as 2, and a
    // negative one prints as 0 without a minus sign. Large numbers are written out in full, with
    // no exponent.
    struct { double d; const char* text; } cases[] = {
        {1.5, "1.5"}, {100, "100"}, {-0.25, "-0.25"}, {0.05, "0.05"}, {2.00000000004, "2"},
        {-0.000000000004, "0"}, {123456789.5, "123456789.5"}, {1e20, "100000000000000000000"},
    };
    for (auto& c : cases) EXPECT_EQ(formula::NumberToText(c.d).toStdString(), c.text);
}
