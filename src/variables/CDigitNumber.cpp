/*
 * Does arithmetic on counter texts digit by digit, in whichever alphabet is set, so a value can be
 * as long as its text. Setting an alphabet changes the digit string, the radix and the reverse
 * table together; from then on characters are read through DigitValue and written from m_pDigits.
 * Adding and subtracting share Combine, which checks the operand, splits the prefix off the text,
 * works from the last digit forwards and joins the prefix on again. Comparing parses both texts
 * and changes neither. The decimal conversions build their result in an array of digit values,
 * units first, and store it as the new text.
 */
#include "variables/CDigitNumber.h"

#include <cstring>
#include <memory>

namespace {

// The position in this array is the alphabet index of the header's enum, so the order here, the
// lengths below and the enum must change together.
const char16_t* const kDigitTable[6] = {
    u"0123456789",
    u"01",
    u"01234567",
    u"0123456789ABCDEF",
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ",
};
const int kDigitTableLength[6] = {10, 2, 8, 16, 26, 36};

// The digit tables of the built-in alphabets, made once: switching an alphabet then costs one
// copy of 512 bytes, and no entry of an earlier alphabet can survive the switch.
struct BuiltinTables {
    WORD valueOf[6][256];
    BuiltinTables()
    {
        for (int a = 0; a < 6; ++a) {
            // The marker 32 is also a real digit value in the 36-character alphabet, where place
            // 32 is "W". DigitValue therefore checks the character as well: "-" reads 32, finds
            // "W" there, and is refused.
            for (WORD& v : valueOf[a])
                v = CDigitNumber::kNoDigit;
            for (int i = 0; i < kDigitTableLength[a]; ++i)
                valueOf[a][kDigitTable[a][i]] = WORD(i);
        }
    }
};

const BuiltinTables& Tables()
{
    // Built on the first call, so a number constructed during static initialisation elsewhere
    // already finds the tables filled.
    static const BuiltinTables tables;
    return tables;
}

bool IsSign(char16_t c) { return c == u'+' || c == u'-'; }

// The characters of a text, without the out-of-line call GetString makes.
inline const char16_t* Chars(const CString& s) { return reinterpret_cast<const char16_t*>(s.qstr().constData()); }

} // namespace

CDigitNumber::CDigitNumber(int nAlphabet, const CString& custom)
{
    if (nAlphabet == kCustom)
        SetCustomAlphabet(custom);
    else
        SetAlphabet(nAlphabet);
}

CDigitNumber& CDigitNumber::operator=(const CDigitNumber& other)
{
    if (this == &other)
        return *this;
    m_nAlphabet = other.m_nAlphabet;
    m_text = other.m_text;
    m_prefix = other.m_prefix;
    m_nLength = other.m_nLength;
    m_nRadix = other.m_nRadix;
    m_custom = other.m_custom;
    m_customDigits = other.m_customDigits;
    // The pointer is aimed at this object's own copy of the custom digits. Copying other.m_pDigits
    // would leave it pointing into a string that changes or dies with the other object.
    m_pDigits = m_nAlphabet == kCustom ? m_customDigits.c_str() : kDigitTable[m_nAlphabet];
    m_wFlags = other.m_wFlags;
    std::memcpy(m_valueOf, other.m_valueOf, sizeof(m_valueOf));
    return *this;
}

LPCTSTR CDigitNumber::GetBuiltinDigits(int nAlphabet)
{
    return (nAlphabet >= 0 && nAlphabet < 6) ? kDigitTable[nAlphabet] : u"";
}

void CDigitNumber::SetAlphabet(int nAlphabet)
{
    if (nAlphabet == kCustom) {
        // A copy is passed because SetCustomAlphabet assigns m_custom and then still reads its
        // argument.
        SetCustomAlphabet(CString(m_custom));
        return;
    }
    // An index outside the enum falls back to decimal, so 9 gives the digits 0 to 9 with radix 10.
    if (nAlphabet < 0 || nAlphabet > 5)
        nAlphabet = kDecimal;
    // Only the reading of digits changes here, not the text: "17" stays "17" under kHex and then
    // stands for 23. FromDecimal and ToDecimal are the calls that convert.
    m_nAlphabet = nAlphabet;
    m_pDigits = kDigitTable[nAlphabet];
    m_nRadix = kDigitTableLength[nAlphabet];
    std::memcpy(m_valueOf, Tables().valueOf[nAlphabet], sizeof(m_valueOf));
}

void CDigitNumber::SetCustomAlphabet(const CString& custom)
{
    m_nAlphabet = kCustom;
    m_custom = custom;
    m_customDigits = custom.ToU16();
    m_pDigits = m_customDigits.c_str();
    // The radix is the length of the set, repeated characters included. An empty set gives radix
    // 0, and DigitValue then answers -1 for every character.
    m_nRadix = int(m_customDigits.size());
    for (WORD& v : m_valueOf)
        v = kNoDigit;
    // A character that occurs twice takes the value of its last occurrence; characters beyond
    // the table are found in the set itself (DigitValue never indexes past the table).
    for (int i = 0; i < m_nRadix; ++i)
        if (m_pDigits[i] < 256)
            m_valueOf[m_pDigits[i]] = WORD(i);
}

int CDigitNumber::WideDigitValue(TCHAR ch) const
{
    // The built-in alphabets hold only characters below 256, so a wide character can be a digit in
    // a custom set alone.
    if (m_nAlphabet != kCustom)
        return -1;
    for (int i = m_nRadix - 1; i >= 0; --i)
        if (m_pDigits[i] == ch)
            return i;
    return -1;
}

CDigitNumber& CDigitNumber::SetText(const CString& text)
{
    // m_prefix is left alone: it keeps the prefix of the last split until SplitPrefix succeeds
    // again.
    m_text = text;
    m_nLength = text.GetLength();
    m_wFlags &= WORD(~kCarry);
    return *this;
}

void CDigitNumber::SetTextInternal(QString&& text)
{
    m_text = CString(std::move(text));
    m_nLength = m_text.GetLength();
    m_wFlags &= WORD(~kCarry);
}

BOOL CDigitNumber::IsValidOperand(LPCTSTR op) const
{
    if (!op || !*op)
        return FALSE;
    int n = 0;
    while (op[n])
        ++n;
    return IsValidOperand(op, n);
}

BOOL CDigitNumber::IsValidOperand(const char16_t* op, int n) const
{
    if (n <= 0)
        return FALSE;
    int b = IsSign(op[0]) ? 1 : 0;
    // Only one trailing "*" is taken off. In decimal "-12*" is accepted, while "12**" and "1-2"
    // are refused at the character left over.
    int e = n;
    if (e > b && op[e - 1] == u'*')
        --e;
    for (int i = b; i < e; ++i)
        if (DigitValue(op[i]) < 0)
            return FALSE;
    return TRUE;
}

int CDigitNumber::FindNumber(const char16_t* s, int n) const
{
    // Scans back from the end: digits first, then at most one sign, then at most one "*". The
    // order matters: in "*-5" all three characters belong to the number, but in "A+*5" the number
    // is "*5" and the sign stays in the prefix "A+".
    int i = n;
    while (i > 0 && DigitValue(s[i - 1]) >= 0)
        --i;
    if (i == n)
        return -1;
    if (i > 0 && IsSign(s[i - 1]))
        --i;
    if (i > 0 && s[i - 1] == u'*')
        --i;
    return i;
}

BOOL CDigitNumber::SplitPrefix()
{
    if (m_text.IsEmpty())
        return FALSE;
    const int start = FindNumber(Chars(m_text), m_text.GetLength());
    if (start < 0)
        return FALSE;
    if (start == 0) {
        // The prefix of an earlier split must go, or Combine would put it in front of a number
        // that has none.
        m_prefix.Empty();
        return TRUE;
    }
    // The prefix is taken before the text is cut. From here m_text holds the number alone, and a
    // second split would find it at position 0 and empty m_prefix.
    m_prefix = m_text.Left(start);
    m_text = m_text.Mid(start);
    m_nLength = m_text.GetLength();
    return TRUE;
}

CString CDigitNumber::ExtractNumber(const CString& text) const
{
    // Works on the caller's text and leaves this number's text and prefix alone: "LOT-0001" gives
    // "-0001", and a text that does not end in a digit gives an empty string.
    const int start = FindNumber(Chars(text), text.GetLength());
    if (start < 0)
        return CString();
    return start == 0 ? text : text.Mid(start);
}

int CDigitNumber::CompareMagnitudes(const char16_t* a, int na, const char16_t* b, int nb) const
{
    // Both sides must be bare digits, without sign or "*". Leading zeros go first so that length
    // can decide: "0099" against "100" is two digits against three, hence smaller.
    while (na > 0 && DigitValue(*a) == 0) {
        ++a;
        --na;
    }
    while (nb > 0 && DigitValue(*b) == 0) {
        ++b;
        --nb;
    }
    if (na != nb)
        return na < nb ? -1 : 1;
    for (int i = 0; i < na; ++i) {
        // Digit values are compared, not character codes, so the order of a custom alphabet holds.
        const int da = DigitValue(a[i]);
        const int db = DigitValue(b[i]);
        if (da != db)
            return da < db ? -1 : 1;
    }
    return 0;
}

CDigitNumber& CDigitNumber::Combine(const CString& opText, bool bSubtract)
{
    const int nOp = opText.GetLength();
    // SplitPrefix stands last because it cuts m_text; an operand refused before it leaves the text
    // whole.
    if (nOp == 0 || !IsValidOperand(Chars(opText), nOp) || !SplitPrefix())
        return *this;

    // The operand: one sign, digits, one trailing "*" that is no part of the number.
    const char16_t* o = Chars(opText);
    int ob = 0;
    int oe = nOp;
    bool opNeg = false;
    if (IsSign(o[0])) {
        opNeg = o[0] == u'-';
        ob = 1;
    }
    if (oe > ob && o[oe - 1] == u'*')
        --oe;

    // This number: an asterisk in front has no arithmetic meaning and stays where it is.
    const char16_t* t = Chars(m_text);
    const int nt = m_text.GetLength();
    int tb = 0;
    const bool bStar = t[0] == u'*';
    if (bStar)
        tb = 1;
    bool neg = false;
    if (tb < nt && IsSign(t[tb])) {
        neg = t[tb] == u'-';
        ++tb;
    }
    // Both signs are recorded as written, before a subtraction turns the operand's sign round.
    m_wFlags = WORD((m_wFlags & ~(kNegative | kOperandNegative)) | (neg ? kNegative : 0) | (opNeg ? kOperandNegative : 0));
    // Subtracting is adding the negated operand: 5 - (-3) becomes 5 + 3 and takes the addition
    // branch.
    if (bSubtract)
        opNeg = !opNeg;

    const char16_t* a = t + tb;
    const int na = nt - tb;
    const char16_t* b = o + ob;
    const int nb = oe - ob;
    const int nMax = na > nb ? na : nb;

    // Digits are produced from the least significant one, at the end of the buffer; the text
    // is made once, at its exact length.
    const int nHead = m_prefix.GetLength() + (bStar ? 1 : 0) + 1;
    // Room for the prefix, an optional "*", a sign, the longer digit run and one carry digit.
    // Adding 1 to "LOT-0001" gives 3 + 1 + 4 + 1 = 9 characters.
    const size_t nBuf = size_t(nHead + nMax + 1);
    char16_t local[128];
    std::unique_ptr<char16_t[]> heap;
    char16_t* out = local;
    if (nBuf > sizeof(local) / sizeof(local[0])) {
        heap.reset(new char16_t[nBuf]);
        out = heap.get();
    }
    char16_t* end = out + nBuf;
    char16_t* p = end;
    bool resultNeg;
    bool nonZero = false;

    if (neg == opNeg) {
        // Magnitude addition; the longer number's leading zero digits are kept.
        int carry = 0;
        // With "0099" + "1" the columns give 0 carry 1, 0 carry 1, 1 and 0, so the result is
        // "0100" at its old width.
        for (int i = 0; i < nMax; ++i) {
            int s = carry;
            if (i < na)
                s += DigitValue(a[na - 1 - i]);
            if (i < nb)
                s += DigitValue(b[nb - 1 - i]);
            carry = 0;
            // Two digits and a carry come to at most 2 * radix - 1, so one subtraction is enough
            // and the carry is never above 1.
            if (s >= m_nRadix) {
                s -= m_nRadix;
                carry = 1;
            }
            nonZero |= s != 0;
            *--p = m_pDigits[s];
        }
        // A carry out of the top column makes the number one digit longer: "999" + "1" gives
        // "1000".
        if (carry) {
            *--p = m_nRadix > 1 ? m_pDigits[1] : m_pDigits[0];
            nonZero = true;
        }
        resultNeg = neg;
    } else {
        // Magnitude subtraction of the smaller from the larger; equal magnitudes count the
        // operand as the larger.
        const bool thisLarger = CompareMagnitudes(a, na, b, nb) > 0;
        const char16_t* l = thisLarger ? a : b;
        const int nl = thisLarger ? na : nb;
        const char16_t* s = thisLarger ? b : a;
        const int ns = thisLarger ? nb : na;
        resultNeg = thisLarger ? neg : opNeg;
        int borrow = 0;
        // The smaller side may be the longer text, as with 5 and "0003". Stopping at the larger
        // side's length is enough, because the digits beyond it can only be zeros.
        for (int i = 0; i < nl; ++i) {
            int d = DigitValue(l[nl - 1 - i]) - borrow;
            if (i < ns)
                d -= DigitValue(s[ns - 1 - i]);
            borrow = 0;
            // Decimal 100 - 1 gives 9 borrow 1, 9 borrow 1, then 0: "099", which the trimming
            // below makes "99". Unlike addition, this branch does not keep the width, so "0010" -
            // "1" gives "9".
            if (d < 0) {
                d += m_nRadix;
                borrow = 1;
            }
            *--p = m_pDigits[d];
        }
        // Leading zero digits go, keeping one digit.
        while (end - p > 1 && DigitValue(*p) == 0)
            ++p;
        nonZero = !(end - p == 1 && DigitValue(*p) == 0);
    }
    // Zero is written without a sign. In 3 - 3 the equal magnitudes pick the operand's turned
    // sign, which would otherwise give "-0".
    if (!nonZero)
        resultNeg = false;
    // The buffer fills backwards, so the sign comes before the "*" and the prefix last. A "+" is
    // not written back: "+5" plus 1 gives "6".
    if (resultNeg)
        *--p = u'-';
    if (bStar)
        *--p = u'*';
    const int nPrefix = m_prefix.GetLength();
    p -= nPrefix;
    if (nPrefix)
        std::memcpy(p, Chars(m_prefix), sizeof(char16_t) * size_t(nPrefix));
    // The text is replaced last, because the digit pointers used above point into the old one.
    SetTextInternal(QString(reinterpret_cast<const QChar*>(p), qsizetype(end - p)));
    return *this;
}

int CDigitNumber::Compare(const CString& op) const
{
    if (m_text.IsEmpty())
        return 2;
    const char16_t* t = Chars(m_text);
    const int nt = m_text.GetLength();
    const char16_t* o = Chars(op);
    const int no = op.GetLength();
    // Prefixes take no part, so "A5" and "B5" compare as equal in decimal. The other side is read
    // in value form too: "5*" ends without a digit and gives 2.
    const int start = FindNumber(t, nt);
    const int opStart = FindNumber(o, no);
    if (start < 0 || opStart < 0)
        return 2;

    struct Side {
        const char16_t* d;
        int n;
        bool neg;
    };
    auto parse = [this](const char16_t* s, int n) {
        int i = 0;
        if (i < n && s[i] == u'*')
            ++i;
        bool neg = false;
        if (i < n && IsSign(s[i])) {
            neg = s[i] == u'-';
            ++i;
        }
        Side side{s + i, n - i, neg};
        // Zero has no sign.
        bool zero = true;
        for (int k = 0; k < side.n && zero; ++k)
            zero = DigitValue(side.d[k]) == 0;
        if (zero)
            side.neg = false;
        return side;
    };
    const Side a = parse(t + start, nt - start);
    const Side b = parse(o + opStart, no - opStart);
    if (a.neg != b.neg)
        return a.neg ? -1 : 1;
    const int c = CompareMagnitudes(a.d, a.n, b.d, b.n);
    // With two negative numbers the larger magnitude is the smaller value: -5 against -3 compares
    // as 1 and returns -1.
    return a.neg ? -c : c;
}

void CDigitNumber::FromDecimal(int nAlphabet)
{
    if (nAlphabet < 1 || nAlphabet > 5)
        return;
    SetAlphabet(nAlphabet);
    // A successful conversion ends in SetCustomAlphabet, so GetAlphabet then returns kCustom, with
    // the same digits. A refused text keeps the index set above.
    FromDecimalTo(CString(kDigitTable[nAlphabet]));
}

void CDigitNumber::FromDecimalTo(const CString& alphabet)
{
    // Only a decimal text (an optional sign and at least one digit) is converted; anything
    // else, or an alphabet without a zero digit, leaves the number as it is.
    const char16_t* s = Chars(m_text);
    const int n = m_text.GetLength();
    int b = 0;
    char16_t sign = 0;
    if (n > 0 && IsSign(s[0])) {
        sign = s[0];
        b = 1;
    }
    if (b >= n || alphabet.IsEmpty())
        return;
    for (int i = b; i < n; ++i)
        if (s[i] < u'0' || s[i] > u'9')
            return;
    const CString digits(m_text);
    SetCustomAlphabet(alphabet);
    // With a single digit, dividing by the radix would never shrink the carry, so the result is
    // simply that digit, without a sign.
    if (m_nRadix == 1) {
        SetTextInternal(QString(QChar(m_pDigits[0])));
        return;
    }

    // Schoolbook conversion: result = result * 10 + digit, in the target radix, keeping the
    // lowest kMaxConvertDigits positions.
    const uint64_t radix = uint64_t(m_nRadix);
    // Units come first, and one position is in use from the start so that zero still yields a
    // digit. "26" into the letters: 2, then 2 * 10 + 6 = 26, which leaves 0 and carries 1, written
    // "BA".
    uint32_t res[kMaxConvertDigits] = {};
    int used = 1;
    const char16_t* d = Chars(digits);
    for (int i = b; i < n; ++i) {
        uint64_t carry = uint64_t(d[i] - u'0');
        for (int k = 0; k < used; ++k) {
            const uint64_t v = uint64_t(res[k]) * 10 + carry;
            res[k] = uint32_t(v % radix);
            carry = v / radix;
        }
        while (carry && used < kMaxConvertDigits) {
            res[used++] = uint32_t(carry % radix);
            carry /= radix;
        }
    }
    int top = used - 1;
    // Zeros can stand on top only when the position limit has dropped higher digits.
    while (top > 0 && res[top] == 0)
        --top;
    QString out;
    out.reserve(top + 2);
    if (sign)
        out += QChar(sign);
    for (int k = top; k >= 0; --k)
        out += QChar(m_pDigits[res[k]]);
    SetTextInternal(std::move(out));
}

void CDigitNumber::ToDecimal()
{
    if (m_nAlphabet < 1 || m_nAlphabet > 5)
        return;
    const CString text(m_text);
    const char16_t* s = Chars(text);
    const int n = text.GetLength();
    int b = 0;
    char16_t sign = 0;
    if (n > 0 && IsSign(s[0])) {
        sign = s[0];
        b = 1;
    }
    const bool letters = m_nAlphabet == kLetters;
    const uint32_t radix = uint32_t(m_nRadix);
    uint8_t res[kMaxConvertDigits] = {};
    int used = 1;
    for (int i = b; i < n; ++i) {
        char16_t c = s[i];
        // Small letters count as capitals here, although DigitValue tells them apart.
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
        // "A" is 0 in the letters alphabet and 10 in the others. A character that is neither
        // letter nor digit counts as 0 but still takes a place.
        uint32_t carry;
        if (c >= u'A' && c <= u'Z')
            carry = uint32_t(c - u'A') + (letters ? 0 : 10);
        else if (c >= u'0' && c <= u'9')
            carry = uint32_t(c - u'0');
        else
            carry = 0;
        for (int k = 0; k < used; ++k) {
            // Hexadecimal "1F": 1, then 1 * 16 + 15 = 31, which leaves 1 and carries 3, giving
            // "31".
            const uint32_t v = uint32_t(res[k]) * radix + carry;
            res[k] = uint8_t(v % 10);
            carry = v / 10;
        }
        while (carry && used < kMaxConvertDigits) {
            res[used++] = uint8_t(carry % 10);
            carry /= 10;
        }
    }
    // The loop above used the old radix from its local copy; the alphabet changes now so that the
    // decimal text is read with the decimal table.
    SetAlphabet(kDecimal);
    int top = used - 1;
    while (top > 0 && res[top] == 0)
        --top;
    QString out;
    out.reserve(top + 2);
    if (sign)
        out += QChar(sign);
    for (int k = top; k >= 0; --k)
        out += QChar(char16_t(u'0' + res[k]));
    SetTextInternal(std::move(out));
}
