// The printer's own barcodes. Every linear symbol is measured module by module as the printer
// draws it, so that the engine places it by its true width; the data a symbology cannot carry
// as given is refused rather than printed as other data.
#include "ZplCodes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zint.h>

namespace zpl {
namespace {

// Numbered as the engine numbers its symbologies, so that the engine checks and encodes the data
// of a printer's barcode as it does its own.
enum Symbology : uint8_t {
    kCode39 = 51,
    kCode93 = 52,
    kCodabar = 55,
    kEan13 = 56,
    kEan8 = 57,
    kInterleaved = 58,
    kCode128 = 60,
    kMsi = 67,
    kUpcA = 69,
    kUpcE = 85,
    kDataMatrix = 120,
    kPdf417 = 122,
    kQr = 123,
    kDataBar = 124,
    kAztec = 128,
    kAztecFull = 129,
};
struct Code {
    Symbology id;
    const char* name;
    bool twoWidths; // bars of two widths at the ^BY ratio
};
constexpr Code kCodes[] = {
    {kCode128, "Code 128", false},  {kEan13, "EAN-13", false},     {kQr, "QR Code", false},
    {kDataMatrix, "Data Matrix", false}, {kCode39, "Code 39", true}, {kCode93, "Code 93", false},
    {kInterleaved, "Interleaved 2 of 5", true}, {kEan8, "EAN-8", false}, {kUpcA, "UPC-A", false},
    {kCodabar, "Codabar", true},
    {kUpcE, "UPC-E", false},         {kMsi, "MSI Plessey", true},   {kPdf417, "PDF417", false},
    {kAztec, "Aztec Code", false},    {kAztecFull, "Aztec Code Full Range", false},
    {kDataBar, "GS1 DataBar", false},
};

const Code* Find(uint8_t id)
{
    for (const Code& c : kCodes)
        if (c.id == id)
            return &c;
    return nullptr;
}

int32_t Long(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The engine's parameters of the selection (its block from byte 4 on), as the printer takes them.
struct Params {
    const Code* code = nullptr;
    int module = 2;  // narrow bar, dots (^BY 1 to 10)
    int wide = 6;    // wide bar, dots (ratio 2.0 to 3.0 of the narrow)
    int height = 80; // bars, dots
    int rotation = 0;
    bool check = false;       // the optional check character
    int checkMode = 0;        // the engine's check mode or security level, as given
    int columns = 0;          // the engine's columns of a stacked symbol
    int moduleY = 0;          // the engine's module height, dots
    int32_t options = 0;      // the engine's option word (the GS1 DataBar kind)
    bool hrBelow = false, hrAbove = false, checkInHr = false;
    bool utf8 = true;         // the data in UTF-8, else in Windows-1252
};

constexpr int kDefaultRatio = 30; // tenths

Params ParamsOf(const KRV_CODERECORD& r, bool utf8 = true)
{
    Params p;
    p.utf8 = utf8;
    p.code = Find(r.symbology);
    const uint8_t* b = r.parameters;
    const int32_t height = Long(b + 0), module = Long(b + 8);
    // No module width given: the printer's own default of 2 dots.
    p.module = module > 0 ? std::min<int32_t>(module, 10) : 2;
    p.height = height > 0 ? std::min<int32_t>(height, 32000) : 40 * p.module;
    int ratio = b[16];
    if (ratio < 20 || ratio > 35)
        ratio = kDefaultRatio;
    ratio = std::min(ratio, 30);
    // The wide bar in whole dots, rounded as the engine rounds it, within what ^BY can set.
    p.wide = std::clamp((p.module * ratio + 5) / 10, (p.module * 20 + 9) / 10, p.module * 3);
    p.rotation = ((Long(b + 28) % 3600) + 3600) % 3600;
    p.check = b[32] >= 1;
    p.checkMode = b[32];
    p.columns = b[44];
    p.moduleY = Long(b + 12);
    p.options = Long(b + 48);
    const uint8_t hr = b[34];
    const bool printerDraws = !(hr & 4);
    p.hrBelow = printerDraws && (hr & 3) == 1;
    p.hrAbove = printerDraws && (hr & 3) == 2;
    p.checkInHr = b[35] != 0;
    return p;
}

// ^BY: module width and, for two-width symbologies, a ratio that gives exactly the wide bar.
std::string ModuleCommand(const Params& p)
{
    std::string by = "^BY" + std::to_string(p.module);
    if (p.code && p.code->twoWidths) {
        // Tenths rounded up: the printer's module times the ratio lands on the wide bar plus less
        // than a tenth of the module, whether it truncates or rounds.
        const int tenths = std::clamp((p.wide * 10 + p.module - 1) / p.module, 20, 30);
        char ratio[8];
        std::snprintf(ratio, sizeof ratio, ",%d.%d", tenths / 10, tenths % 10);
        by += ratio;
    }
    return by;
}

char RotationLetter(int rotation)
{
    // The engine turns counter-clockwise, the printer names its turns clockwise.
    switch (rotation) {
    case 900: return 'B';
    case 1800: return 'I';
    case 2700: return 'R';
    default: return 'N';
    }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool AllDigits(const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit); }

constexpr char kCode39Set[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// The check digit of EAN and UPC numbers: weights 3 and 1 from the rightmost digit.
char Mod10(const std::string& digits)
{
    int sum = 0, w = 3;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        sum += (*it - '0') * w;
        w = 4 - w;
    }
    return char('0' + (10 - sum % 10) % 10);
}

// The EAN/UPC numbers: the digits without their check digit (which the printer adds), or empty
// when the data is no such number or its check digit is wrong.
std::string RetailDigits(const std::string& data, size_t digits)
{
    if (!AllDigits(data) || (data.size() != digits && data.size() != digits + 1))
        return {};
    const std::string body = data.substr(0, digits);
    if (data.size() == digits + 1 && data.back() != Mod10(body))
        return {};
    return body;
}

// UPC-E data as the engine takes it (six digits, a number system in front, its check digit
// after) as the printer takes it: the ten digits of manufacturer and product of the UPC-A number
// the symbol stands for. The printer draws number system 0 only and adds the check digit itself;
// empty when the data is none of these forms, another number system or a wrong check digit.
std::string UpcEDigits(const std::string& data)
{
    if (!AllDigits(data) || data.size() < 6 || data.size() > 8)
        return {};
    if (data.size() >= 7 && data[0] != '0')
        return {};
    const std::string e = data.size() == 6 ? data : data.substr(1, 6);
    std::string a;
    switch (e[5]) {
    case '0':
    case '1':
    case '2': a = e.substr(0, 2) + e[5] + "0000" + e.substr(2, 3); break;
    case '3': a = e.substr(0, 3) + "00000" + e.substr(3, 2); break;
    case '4': a = e.substr(0, 4) + "00000" + e[4]; break;
    default: a = e.substr(0, 5) + "0000" + e[5]; break;
    }
    if (data.size() == 8 && data.back() != Mod10("0" + a))
        return {};
    // Forms that stand for the same UPC-A number as a form of a lower last digit (a third digit
    // of 0 to 2 before a 3, a fourth digit 0 before a 4, a fifth digit 0 before 5 to 9): the
    // printer compresses the number to that other form, other digits than the data's.
    if ((e[5] == '3' && e[2] <= '2') || (e[5] == '4' && e[3] == '0') || (e[5] >= '5' && e[4] == '0'))
        return {};
    return a;
}

// MSI: the check digits the printer adds for the engine's check mode (none, one or two modulo 10),
// as its letter. The printer has no modulo 11 check of its own (its modulo 11 always comes with a
// modulo 10 digit after it): for that mode the field writes the check digits with the data and
// the printer adds none.
char MsiCheckLetter(int mode)
{
    switch (mode) {
    case 1: return 'B';
    case 2: return 'C';
    default: return 'A';
    }
}

// MSI's modulo 11 check as the engine draws it: weights 2 to 7 from the rightmost digit, 11 less
// the remainder; a remainder of 0 gives 0, one of 1 the two digits "10".
std::string MsiMod11(const std::string& digits)
{
    int sum = 0, weight = 2;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        sum += (IsDigit(*it) ? *it - '0' : 0) * weight;
        weight = weight == 7 ? 2 : weight + 1;
    }
    return std::to_string((11 - sum % 11) % 11);
}

// The digits the MSI field writes: the data, with the modulo 11 check digits where the field
// carries them itself.
std::string MsiDigits(int mode, const std::string& data) { return mode >= 3 ? data + MsiMod11(data) : data; }

// An Aztec rune's value (0 to 255, one to three digits as the engine takes it), -1 for other data.
int RuneValue(const std::string& data)
{
    if (!AllDigits(data) || data.size() > 3)
        return -1;
    const int value = std::stoi(data);
    return value <= 255 ? value : -1;
}
constexpr int kRune = 250; // the engine's security setting of an Aztec rune

// The GS1 DataBar kind the printer draws for the engine's option word (the model + 1): stacked
// (3) and stacked omnidirectional (4) as such, omnidirectional for the values the engine draws
// as omnidirectional (those outside 3 to 7; limited and the expanded kinds stay the engine's).
// Their rows are the symbology's own (5, 1 and 7 modules; 33, three of 1 and 33), the heights the
// engine draws them at; the printer's bar height applies to none of them.
int DataBarType(const Params& p) { return p.options == 3 || p.options == 4 ? p.options : 1; }
int DataBarWidth(const Params& p) { return (DataBarType(p) == 1 ? 96 : 50) * p.module; }
int DataBarHeight(const Params& p)
{
    switch (DataBarType(p)) {
    case 3: return 13 * p.module;
    case 4: return 69 * p.module;
    default: return p.height;
    }
}

bool CodabarGuard(char c) { return (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd'); }
bool CodabarThreeWide(char c) { return std::strchr(":/.+", c) || CodabarGuard(c); }

// Code 128 as the printer's automatic subset choice makes it: subset C for a run of at least
// four digits at the start or end of the data, or six in between (an odd run keeps its first
// digit in subset B); characters below space in subset A. The count of symbol characters
// between the start and the check character.
int Code128Characters(const std::string& s)
{
    auto runAt = [&](size_t i) {
        size_t n = 0;
        while (i + n < s.size() && IsDigit(s[i + n]))
            ++n;
        return n;
    };
    int count = 0;
    char subset = 0;
    size_t i = 0;
    if (const size_t run = runAt(0); run == s.size() && run == 2) {
        return 1;
    } else if (run >= 4) {
        subset = 'C';
    }
    while (i < s.size()) {
        const size_t run = runAt(i);
        if (subset == 'C') {
            if (run >= 2) {
                count += int(run / 2);
                i += run / 2 * 2;
                continue;
            }
            subset = static_cast<unsigned char>(s[i]) < 0x20 ? 'A' : 'B';
            ++count;
            continue;
        }
        if (!subset)
            subset = static_cast<unsigned char>(s[i]) < 0x20 ? 'A' : 'B';
        const bool toEnd = i + run == s.size();
        if (run >= (toEnd ? 4u : 6u)) {
            if (run % 2) {
                ++count;
                ++i;
            }
            ++count; // code C
            subset = 'C';
            continue;
        }
        const char needed = static_cast<unsigned char>(s[i]) < 0x20 ? 'A' : static_cast<unsigned char>(s[i]) >= 0x60 ? 'B' : subset;
        if (needed != subset)
            ++count; // shift
        ++count;
        ++i;
    }
    return count;
}

// The width of the symbol in dots, 0 when the data is refused.
int SymbolWidth(const Params& p, const std::string& data)
{
    const int n = p.module, w = p.wide;
    switch (p.code->id) {
    case kCode39: {
        const int chars = int(data.size()) + (p.check ? 1 : 0) + 2;
        return chars * (6 * n + 3 * w) + (chars - 1) * n;
    }
    case kCode93: return (int(data.size()) + 4) * 9 * n + n;
    case kInterleaved: {
        const int digits = int(data.size()) + (p.check ? 1 : 0);
        return 6 * n + w + digits / 2 * (6 * n + 4 * w);
    }
    case kCodabar: {
        int width = 0;
        for (char c : data)
            width += CodabarThreeWide(c) ? 4 * n + 3 * w : 5 * n + 2 * w;
        return width + (int(data.size()) - 1) * n;
    }
    case kEan13:
    case kUpcA: return 95 * n;
    case kEan8: return 67 * n;
    case kDataBar: return DataBarWidth(p); // the same modules whatever the number
    case kUpcE: return 51 * n;
    case kMsi: {
        // A wide bar and a narrow space to start, four bits a digit (a bit is a bar and a space,
        // one of them wide), a narrow bar, a wide space and a narrow bar to stop.
        const int digits = int(MsiDigits(p.checkMode, data).size()) + (p.checkMode <= 2 ? p.checkMode : 0);
        return (n + w) + digits * 4 * (n + w) + (2 * n + w);
    }
    case kCode128: return ((Code128Characters(data) + 2) * 11 + 13) * n;
    default: return 0;
    }
}

// The printer's human-readable line: its height in dots beside the bars. The printer picks the
// line's font by the module width, in dots whatever its resolution: the line takes about 12.5
// dots a module (25 at 2 dots, 37 at 3, 50 at 4), its capitals a little less. Thin modules keep
// the 22 dots labels have been laid out with; from 3 dots on the line grows with the module, to
// within 3 dots of its full height.
int LineHeight(const Params& p)
{
    if (!p.hrBelow && !p.hrAbove)
        return 0;
    return std::max(22, (25 * p.module - 6) / 2);
}

// Whether the printer writes its line of text beside the bars of the symbol (counted in its
// extent): the linear symbols but GS1 DataBar.
bool PrintsLineBeside(const Params& p)
{
    switch (p.code->id) {
    case kQr:
    case kDataMatrix:
    case kAztec:
    case kAztecFull:
    case kPdf417:
    case kDataBar: return false;
    default: return p.hrBelow || p.hrAbove;
    }
}

// QR Code at error correction level Q, as one segment of the mode that holds the whole data
// (numeric, alphanumeric or bytes): the printer is told the mode, so the symbol's version, and
// with it its size, follows from the data alone.
constexpr int kQrCodewords[40] = {13,  22,  34,  48,  62,  76,  88,  110, 132, 154, 180, 206, 244, 261,
                                  295, 325, 367, 397, 445, 485, 512, 568, 614, 664, 718, 754, 808, 871,
                                  911, 985, 1033, 1115, 1171, 1231, 1286, 1354, 1426, 1502, 1582, 1666};
// Data codewords of versions 1 to 40 at error correction levels L, M and H.
constexpr int kQrCodewordsL[40] = {19,   34,   55,   80,   108,  136,  156,  194,  232,  274,  324,  370,  428,  461,
                                   523,  589,  647,  721,  795,  861,  932,  1006, 1094, 1174, 1276, 1370, 1468, 1531,
                                   1631, 1735, 1843, 1955, 2071, 2191, 2306, 2434, 2566, 2702, 2812, 2956};
constexpr int kQrCodewordsM[40] = {16,   28,   44,   64,   86,   108,  124,  154,  182,  216,  254,  290,  334,  365,
                                   415,  453,  507,  563,  627,  669,  714,  782,  860,  914,  1000, 1062, 1128, 1193,
                                   1267, 1373, 1455, 1541, 1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334};
constexpr int kQrCodewordsH[40] = {9,   16,  26,  36,  46,  60,  66,  86,  100, 122, 140, 158, 180, 197,
                                   223, 253, 283, 313, 341, 385, 406, 442, 464, 514, 538, 596, 628, 661,
                                   701, 745, 793, 845, 901, 961, 986, 1054, 1096, 1142, 1222, 1276};
// The engine's error correction setting (0 to 3: L, M, Q, H) as the printer's letter; Q when the
// setting is none of them.
char QrLevel(const Params& p) { return p.checkMode <= 3 ? "LMQH"[p.checkMode] : 'Q'; }
const int* QrCodewords(char level)
{
    switch (level) {
    case 'L': return kQrCodewordsL;
    case 'M': return kQrCodewordsM;
    case 'H': return kQrCodewordsH;
    default: return kQrCodewords;
    }
}
constexpr char kQrAlphanumeric[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
// The printer starts a QR symbol this many dots below its field origin.
constexpr int kQrTopOffset = 10;

char QrMode(const std::string& data)
{
    if (AllDigits(data))
        return 'N';
    if (std::all_of(data.begin(), data.end(), [](char c) { return c && std::strchr(kQrAlphanumeric, c); }))
        return 'A';
    return 'B';
}

// The smallest version that holds the data, 0 when none does.
int QrVersion(const std::string& data, char level = 'Q')
{
    const int* codewords = QrCodewords(level);
    const char mode = QrMode(data);
    const long long n = (long long)data.size();
    for (int v = 1; v <= 40; ++v) {
        const int group = v <= 9 ? 0 : v <= 26 ? 1 : 2;
        static constexpr int numeric[3] = {10, 12, 14}, alphanumeric[3] = {9, 11, 13};
        long long bits = 4;
        switch (mode) {
        case 'N': bits += numeric[group] + n / 3 * 10 + (n % 3 == 2 ? 7 : n % 3 == 1 ? 4 : 0); break;
        case 'A': bits += alphanumeric[group] + n / 2 * 11 + (n % 2 ? 6 : 0); break;
        default: bits += (v <= 9 ? 8 : 16) + n * 8; break;
        }
        if (bits <= 8LL * codewords[v - 1])
            return v;
    }
    return 0;
}

// The escape character of a Data Matrix: one the data does not hold, so that every character of
// the data, a '~' as well, prints as itself.
char MatrixEscape(const std::string& data)
{
    // Printable characters that neither start a command nor separate parameters.
    for (char c = '!'; c <= '}'; ++c)
        if (!std::strchr("^~_,", c) && data.find(c) == std::string::npos)
            return c;
    return 0;
}

// Data Matrix in ASCII encodation: two digits in a row take one codeword, any other character
// below 128 one, a character from 128 on two (the upper shift and the character). The printer is
// told the symbol's size, the smallest square that holds as many codewords; any encodation it
// picks needs no more of them, so the size it draws is the one measured.
int MatrixCodewords(const std::string& data)
{
    int count = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (IsDigit(data[i]) && i + 1 < data.size() && IsDigit(data[i + 1]))
            ++i;
        else if (static_cast<unsigned char>(data[i]) >= 0x80)
            ++count;
        ++count;
    }
    return count;
}

// The side in modules of the smallest square ECC 200 symbol that holds the data, 0 when none does.
int MatrixSide(const std::string& data)
{
    static constexpr struct {
        int side, codewords;
    } kSizes[] = {{10, 3},    {12, 5},    {14, 8},    {16, 12},   {18, 18},   {20, 22},    {22, 30},    {24, 36},
                  {26, 44},   {32, 62},   {36, 86},   {40, 114},  {44, 144},  {48, 174},   {52, 204},   {64, 280},
                  {72, 368},  {80, 456},  {88, 576},  {96, 696},  {104, 816}, {120, 1050}, {132, 1304}, {144, 1558}};
    const int needed = MatrixCodewords(data);
    for (const auto& size : kSizes)
        if (size.codewords >= needed)
            return size.side;
    return 0;
}

// PDF417 with the columns, rows and security level written out: those the engine's encoder
// (libzint) gives the data, so that the printer draws the symbol the engine draws on any other
// printer, of the size measured. A printer whose own compaction needs more codewords adds rows.
//
// The engine hands libzint the text in UTF-8, which it encodes in Latin-1 where every character
// is Latin-1, else as UTF-8 bytes behind ECI 26. The printer's field carries the Latin-1 bytes
// (in its single-byte character set); it has no ECI, so a symbol with one goes as a picture of
// the engine's symbol.

// The data as the engine has it, in UTF-8: the bytes as given on a connection in UTF-8, else the
// Windows-1252 characters they stand for (the five it leaves undefined as the C1 controls of the
// same value).
std::string Utf8Of(const std::string& data, bool utf8)
{
    if (utf8)
        return data;
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    for (const char ch : data) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const char16_t u = c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c;
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// UTF-8 of characters below U+0100 (as libzint took it without ECI) as their Latin-1 bytes.
std::string Latin1Of(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xC0 && i + 1 < utf8.size()) {
            out += char(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            out += char(c);
        }
    }
    return out;
}

// The engine's symbol of the data (UTF-8) at the security level (-1: the encoder's choice) and
// columns (0: the encoder's choice), whole or truncated: its width in modules and its rows of
// modules, none when the encoder refuses the data.
struct Pdf417Modules {
    int width = 0;
    bool eci = false; // the data's UTF-8 behind ECI 26
    std::vector<std::vector<unsigned char>> rows;
    bool operator==(const Pdf417Modules&) const = default;
};

Pdf417Modules Pdf417Symbol(const std::string& utf8, int security, int columns, bool truncated)
{
    Pdf417Modules symbol;
    for (const int eci : {0, 26}) {
        zint_symbol* s = ZBarcode_Create();
        if (!s)
            return symbol;
        s->symbology = truncated ? BARCODE_PDF417COMP : BARCODE_PDF417;
        s->input_mode = UNICODE_MODE;
        s->eci = eci;
        s->option_1 = security;
        s->option_2 = columns;
        const int result = ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(utf8.data()), int(utf8.size()));
        // Text outside Latin-1 goes into UTF-8 with ECI 26, as the engine encodes it.
        const bool again = result == ZINT_WARN_USES_ECI && eci == 0;
        if (!again && result < ZINT_ERROR && s->rows > 0) {
            symbol.width = s->width;
            symbol.eci = eci != 0;
            for (int r = 0; r < s->rows; ++r)
                symbol.rows.emplace_back(s->encoded_data[r], s->encoded_data[r] + (s->width + 7) / 8);
        }
        ZBarcode_Delete(s);
        if (!again)
            break;
    }
    return symbol;
}

struct Pdf417Shape {
    int columns = 0, rows = 0, security = 0;
    int width = 0; // modules
    bool truncated = false;
    // The symbol has an ECI the printer cannot write: the field is a picture of it, whose modules
    // are kept.
    bool picture = false;
    Pdf417Modules symbol;
};

// Columns and security level from the engine's block where it sets them (1 to 30 columns, level
// 0 to 8), else the engine's; the engine's rows, whole or truncated as the block's option word
// says (bit 3). Zero rows when the engine refuses the data.
const Pdf417Shape& Pdf417ShapeOf(const Params& p, const std::string& data)
{
    const int security = p.checkMode <= 8 ? p.checkMode : -1;
    const int columns = p.columns >= 1 && p.columns <= 30 ? p.columns : 0;
    const bool truncated = (p.options & 0x8) != 0;
    // Every label asks about its data several times (validity, extent, field): the last answer
    // is kept.
    struct Known {
        std::string data;
        int security = 0, columns = 0;
        bool truncated = false, utf8 = false;
        Pdf417Shape shape;
    };
    thread_local Known known{std::string(), -2, -1, false, false, {}};
    if (known.security == security && known.columns == columns && known.truncated == truncated &&
        known.utf8 == p.utf8 && known.data == data)
        return known.shape;
    Pdf417Shape shape;
    const std::string utf8 = Utf8Of(data, p.utf8);
    Pdf417Modules symbol = Pdf417Symbol(utf8, security, columns, truncated);
    if (!symbol.rows.empty()) {
        // The start pattern and the left row indicator take 34 modules, the right row indicator
        // and the stop pattern 35 (1 truncated), every column 17.
        shape.rows = int(symbol.rows.size());
        shape.width = symbol.width;
        shape.truncated = truncated;
        shape.columns = (symbol.width - (truncated ? 35 : 69)) / 17;
        shape.security = security;
        if (security < 0) {
            // The encoder picks a level between 2 and 6 by the data's size and tells none: the
            // level whose symbol at these columns is the very symbol it made.
            shape.security = 2;
            for (int level = 2; level <= 6; ++level)
                if (Pdf417Symbol(utf8, level, shape.columns, truncated) == symbol) {
                    shape.security = level;
                    break;
                }
        }
        shape.picture = symbol.eci;
        if (shape.picture)
            shape.symbol = std::move(symbol);
    }
    known = Known{data, security, columns, truncated, p.utf8, std::move(shape)};
    return known.shape;
}

// The height of a PDF417 row in dots: three module heights, as the engine draws its rows (three
// of the engine's module height where it gives one, else of the module width).
int Pdf417RowHeight(const Params& p)
{
    return std::min(3 * (p.moduleY > 0 ? std::min(p.moduleY, 85) : p.module), 255);
}

// The engine's symbol as a ^GFA picture, a module of the module width and a row of the row
// height in dots, turned as the field turns it.
std::string Pdf417Picture(const Params& p, const Pdf417Modules& symbol)
{
    const int module = p.module, rowHeight = Pdf417RowHeight(p);
    const int w = symbol.width * module, h = int(symbol.rows.size()) * rowHeight;
    const bool across = p.rotation == 900 || p.rotation == 2700;
    const int pw = across ? h : w, ph = across ? w : h;
    const int bytesPerRow = (pw + 7) / 8;
    std::vector<uint8_t> bits(size_t(bytesPerRow) * size_t(ph));
    for (int y = 0; y < ph; ++y) {
        for (int x = 0; x < pw; ++x) {
            // The dot of the unturned symbol that lands here.
            int u = x, v = y;
            switch (p.rotation) {
            case 900: u = w - 1 - y, v = x; break;
            case 1800: u = w - 1 - x, v = h - 1 - y; break;
            case 2700: u = y, v = h - 1 - x; break;
            default: break;
            }
            const int column = u / module;
            if ((symbol.rows[size_t(v / rowHeight)][size_t(column >> 3)] >> (column & 7)) & 1)
                bits[size_t(y) * size_t(bytesPerRow) + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        }
    }
    return GraphicField(bits.data(), bytesPerRow, ph);
}

// Aztec with its layers written out. Its size follows from the layers: compact symbols of 1 to 4
// layers, full-range ones of 1 to 32 (with reference grid lines every 16 modules).
struct AztecShape {
    bool compact = false;
    int layers = 0; // 0: no symbol holds the data
    int Side() const
    {
        static constexpr int kFull[32] = {19, 23, 27, 31, 37, 41, 45, 49, 53, 57, 61, 67, 71, 75, 79, 83,
                                          87, 91, 95, 101, 105, 109, 113, 117, 121, 125, 131, 135, 139, 143, 147, 151};
        return layers == 0 ? 0 : compact ? 11 + 4 * layers : kFull[layers - 1];
    }
    // The printer's symbol size parameter: 101 to 104 compact, 201 to 232 full range.
    int Parameter() const { return (compact ? 100 : 200) + layers; }
};

// The bits any encoding the printer may choose takes at most: a character of printable ASCII
// costs at most a latch through two modes and itself (15 bits), any other byte a binary shift
// with its length and the byte (18 bits).
long AztecDataBits(const std::string& data)
{
    long bits = 0;
    for (char ch : data) {
        const unsigned char c = static_cast<unsigned char>(ch);
        bits += (c >= 0x20 && c < 0x7F) ? 15 : 18;
    }
    return bits;
}

// Whether the layers hold the data with the check words asked: the codewords of the layers
// (6 to 12 bits each), the data's bits spread over them with one stuffing bit a codeword at
// worst, and at least the share of check words given (plus three).
bool AztecHolds(bool compact, int layers, long bits, int checkPercent)
{
    const int wordBits = layers <= 2 ? 6 : layers <= 8 ? 8 : layers <= 22 ? 10 : 12;
    const long total = long((compact ? 88 : 112) + 16 * layers) * layers / wordBits;
    const long dataWords = (bits + wordBits - 2) / (wordBits - 1);
    return dataWords + (total * checkPercent + 99) / 100 + 3 <= total;
}

// The layers for the engine's setting: the ones it names (101 to 104 compact, 201 to 232 full
// range), else the smallest symbol that holds the data with the share of check words it names
// (1 to 99 percent; 23 when none), compact ones first where the symbology has them.
AztecShape AztecShapeOf(const Params& p, const std::string& data)
{
    AztecShape shape;
    const long bits = AztecDataBits(data);
    const int setting = p.checkMode;
    if (setting >= 101 && setting <= 104 && p.code->id == kAztec) {
        if (AztecHolds(true, setting - 100, bits, 0))
            shape = AztecShape{true, setting - 100};
        return shape;
    }
    if (setting >= 201 && setting <= 232) {
        if (AztecHolds(false, setting - 200, bits, 0))
            shape = AztecShape{false, setting - 200};
        return shape;
    }
    if (setting > 99 && setting != 0)
        return shape; // a rune or a setting the printer has no size for
    const int percent = setting >= 1 ? setting : 23;
    if (p.code->id == kAztec)
        for (int layers = 1; layers <= 4; ++layers)
            if (AztecHolds(true, layers, bits, percent))
                return AztecShape{true, layers};
    for (int layers = 1; layers <= 32; ++layers)
        if (AztecHolds(false, layers, bits, percent))
            return AztecShape{false, layers};
    return shape;
}

// Whether the printer draws the symbol as the engine's settings ask for it. The engine draws
// the others:
// - MSI with a modulo 11 check under a line of text from the printer that leaves the check out:
//   the field writes the check digits as data, and the printer's line shows all it writes.
// - GS1 DataBar Limited: the engine draws it 50 modules high, the printer at a height of its own
//   that no bar height changes. GS1 DataBar Expanded and Expanded Stacked: the printer takes
//   their application identifiers in a form and picks their encodation by rules it does not
//   state, so their width and rows are not known before it draws them.
// - Aztec reader initialisation symbols.
// Symbologies the printer has and the engine draws all the same: MaxiCode (the printer draws it
// unturned at a size of its own, not at the engine's), Plessey (the printer does not state the
// check characters it adds, the engine's always carries the two of its cyclic check).
bool Drawable(const Params& p)
{
    switch (p.code->id) {
    case kMsi: return p.checkMode <= 2 || !(p.hrBelow || p.hrAbove) || p.checkInHr;
    case kAztec:
    case kAztecFull:
        // A reader initialisation symbol (option bit 6) has other sizes than the printer's menu
        // symbol is known to take: the engine draws it.
        if (p.options & 0x40)
            return false;
        return p.checkMode <= 99 || (p.checkMode >= 101 && p.checkMode <= 104 && p.code->id == kAztec) ||
               (p.checkMode >= 201 && p.checkMode <= 232) || (p.checkMode == kRune && p.code->id == kAztec);
    case kDataBar: return p.options < 5 || p.options > 7;
    default: return true;
    }
}

bool Valid(const Params& p, const std::string& data)
{
    if (!p.code || data.empty() || !Drawable(p))
        return false;
    for (char c : data)
        if (c == 0)
            return false;
    switch (p.code->id) {
    case kCode39:
    case kCode93:
        // The printer's own character set; small letters would print as capitals.
        return std::all_of(data.begin(), data.end(), [](char c) { return std::strchr(kCode39Set, c) != nullptr; });
    case kInterleaved:
        // Digits in pairs: the printer puts a 0 in front of an odd count, another number.
        return AllDigits(data) && (data.size() + (p.check ? 1 : 0)) % 2 == 0;
    case kCodabar:
        if (data.size() < 3 || !CodabarGuard(data.front()) || !CodabarGuard(data.back()))
            return false;
        return std::all_of(data.begin() + 1, data.end() - 1,
                           [](char c) { return IsDigit(c) || std::strchr("-$:/.+", c) != nullptr; });
    case kEan13: return !RetailDigits(data, 12).empty();
    case kEan8: return !RetailDigits(data, 7).empty();
    case kUpcA: return !RetailDigits(data, 11).empty();
    case kUpcE: return !UpcEDigits(data).empty();
    case kMsi:
        // The printer takes 15 digits, 14 when it adds check digits; the modulo 11 check digits
        // the field writes count among the 15.
        return AllDigits(data) &&
               MsiDigits(p.checkMode, data).size() <= (MsiCheckLetter(p.checkMode) == 'A' ? 15u : 14u);
    case kCode128:
        return std::all_of(data.begin(), data.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    case kDataMatrix: return MatrixEscape(data) != 0 && MatrixSide(data) != 0;
    case kPdf417: return Pdf417ShapeOf(p, data).rows != 0;
    case kAztec:
    case kAztecFull: return p.checkMode == kRune ? RuneValue(data) >= 0 : AztecShapeOf(p, data).layers != 0;
    case kDataBar: return !RetailDigits(data, 13).empty();
    case kQr: return QrVersion(data, QrLevel(p)) != 0;
    default: return true;
    }
}

// The ZPL compression of one row of hex digits. Trailing zeros are ','; trailing ones are
// written as a counted run of 'F' like any other run, since readers take '!' for a row of the
// hex digit 1 as often as for a row of 1 bits.
std::string CompressRow(const std::string& row)
{
    size_t end = row.size();
    char tail = 0;
    if (end && row[end - 1] == '0') {
        while (end && row[end - 1] == '0')
            --end;
        tail = ',';
    }
    std::string out;
    for (size_t i = 0; i < end;) {
        size_t n = 1;
        while (i + n < end && row[i + n] == row[i])
            ++n;
        // Counts: 'g'..'z' are 20..400 in twenties, 'G'..'Y' are 1..19.
        for (size_t left = n; left > 1;) {
            if (left >= 20) {
                const size_t twenties = std::min<size_t>(left / 20, 20);
                out += char('g' + twenties - 1);
                left -= twenties * 20;
            } else {
                out += char('G' + left - 1);
                left = 0;
            }
            if (left == 1) {
                out += 'G';
                left = 0;
            }
        }
        out += row[i];
        i += n;
    }
    if (tail)
        out += tail;
    return out;
}

} // namespace

int32_t EnumCodes(const char* name, KRV_CODEENUMPROC callback, intptr_t value)
{
    int32_t result = 0;
    for (const Code& c : kCodes) {
        if (name && std::strcmp(name, c.name) != 0)
            continue;
        KRV_CODERECORD r{};
        KRV_CODEMETRICS m{};
        r.symbology = c.id;
        r.variant = 1; // drawn by the printer
        std::snprintf(r.name, sizeof r.name, "%s", c.name);
        CodeMetrics(r, &m);
        if (callback)
            result = callback(&r, &m, 0, value);
    }
    return result;
}

const char* CodeName(const KRV_CODERECORD& code)
{
    const Code* c = Find(code.symbology);
    return c ? c->name : nullptr;
}

bool CodeMetrics(const KRV_CODERECORD& code, KRV_CODEMETRICS* metrics)
{
    const Params p = ParamsOf(code);
    if (!metrics || !p.code || !Drawable(p))
        return false;
    // The engine's own values, with what the printer changes in them.
    std::memset(metrics, 0, sizeof *metrics);
    metrics->symbology = code.symbology;
    metrics->variant = 1;
    uint8_t* m = metrics->metrics;
    const uint8_t* b = code.parameters;
    std::memcpy(m, b, 28);                       // height to space adjustment
    std::memcpy(m + 28, b + 32, 12);             // check to human-readable gap
    std::memcpy(m + 40, b + 44, 12);             // columns, rows, option words
    auto put = [&](int at, int32_t v) { std::memcpy(m + at, &v, 4); };
    put(52, int32_t(code.value)); // the extent size
    const bool linear = p.code->id != kQr && p.code->id != kDataMatrix && p.code->id != kPdf417 &&
                        p.code->id != kAztec && p.code->id != kAztecFull;
    if (!linear && p.code->id != kQr)
        put(8, p.module);
    if (p.code->id == kQr) {
        put(8, p.module);
        put(12, p.module);
        m[28] = uint8_t(std::string_view("LMQH").find(QrLevel(p))); // error correction
    }
    if (linear) {
        put(0, p.code->id == kDataBar ? DataBarHeight(p) : p.height);
        put(8, p.module);
        put(12, p.module);
        m[16] = p.code->twoWidths ? uint8_t((p.wide * 10 + p.module / 2) / p.module) : 0;
        // Codabar has no check character on this printer; EAN/UPC and Code 93 always have theirs.
        if (p.code->id == kCodabar)
            m[28] = 0;
        // GS1 DataBar has no line of text from the printer: none, unless the engine draws it.
        if (p.code->id == kDataBar && !(m[30] & 4))
            m[30] = 0;
    }
    return true;
}

int32_t CodeExtent(const KRV_CODERECORD& code, const char* data, int32_t length, bool utf8)
{
    const Params p = ParamsOf(code, utf8);
    if (!p.code || !data || length < 0)
        return 0;
    const std::string text(data, size_t(length));
    int w = 0, h = p.height;
    switch (p.code->id) {
    case kQr: w = h = (17 + 4 * std::max(QrVersion(text, QrLevel(p)), 1)) * p.module; break;
    case kDataMatrix: w = h = std::max(MatrixSide(text), 10) * p.module; break;
    case kAztec:
    case kAztecFull:
        // A rune is 11 modules square whatever its value.
        w = p.checkMode == kRune && p.code->id == kAztec ? 11 : std::max(AztecShapeOf(p, text).Side(), 15);
        w = h = w * p.module;
        break;
    case kPdf417: {
        const Pdf417Shape& shape = Pdf417ShapeOf(p, text);
        w = (shape.rows ? shape.width : 69) * p.module;
        h = std::max(shape.rows, 3) * Pdf417RowHeight(p);
        break;
    }
    default:
        // Data the printer refuses is measured all the same (the engine measures placeholders).
        // Every character takes more than a dot: a longer text is wider than an extent can say.
        w = text.size() > 0x7FFF ? 0x7FFF : SymbolWidth(p, text);
        if (p.code->id == kDataBar) // the printer writes no line of text under GS1 DataBar
            h = DataBarHeight(p);
        else
            h += LineHeight(p);
        break;
    }
    return (std::min(h, 0x7FFF) << 16) | std::min(w, 0x7FFF);
}

int32_t CodeDataVerdict(const KRV_CODERECORD& code, const char* data, int32_t length, bool utf8)
{
    const Params p = ParamsOf(code, utf8);
    if (!p.code || !data || length < 0)
        return -1;
    return Valid(p, std::string(data, size_t(length))) ? 1 : -1;
}

bool FieldTrim(const KRV_CODERECORD& code, const char* data, int32_t length, bool utf8, size_t& front, size_t& back)
{
    front = back = 0;
    const Params p = ParamsOf(code, utf8);
    if (!p.code || !data || length < 0)
        return true;
    const std::string text(data, size_t(length));
    if (!Valid(p, text))
        return true;
    switch (p.code->id) {
    case kCodabar: front = back = 1; break;
    case kEan13: back = text.size() == 13 ? 1 : 0; break;
    case kEan8: back = text.size() == 8 ? 1 : 0; break;
    case kUpcA: back = text.size() == 12 ? 1 : 0; break;
    case kDataBar: back = text.size() == 14 ? 1 : 0; break;
    case kPdf417:
        if (Pdf417ShapeOf(p, text).picture)
            return false;
        break;
    default: break;
    }
    return CountsAsWritten(code);
}

bool CountsAsWritten(const KRV_CODERECORD& code)
{
    const Params p = ParamsOf(code);
    if (!p.code)
        return true;
    switch (p.code->id) {
    // UPC-E goes as the UPC-A number it stands for; check digits the field computes, a rune's
    // value without the zeros in front: a counter the printer steps would change the digits
    // without them.
    case kUpcE: return false;
    case kMsi: return p.checkMode <= 2;
    case kAztec: return p.checkMode != kRune;
    default: return true;
    }
}

std::string CodeField(const KRV_CODERECORD& code, int dpi, int x, int y, const char* data, int32_t length, bool utf8)
{
    const Params p = ParamsOf(code, utf8);
    if (!p.code || !data || length < 0)
        return {};
    std::string text(data, size_t(length));
    if (!Valid(p, text))
        return {};
    // The field's origin is the top left of the turned bars; the engine gives the corner where
    // the unturned symbol's top left lands. The printer draws its line of text beside the bars,
    // outside the origin's corner where the turned line lies above or left of them: the bars
    // start after the line where it is above them in the symbol's own direction.
    const int32_t extent = CodeExtent(code, data, length, utf8);
    const int w = extent & 0xFFFF, h = extent >> 16;
    const int beside = PrintsLineBeside(p) ? std::min(LineHeight(p), h) : 0;
    const int before = p.hrAbove ? beside : 0, bars = h - beside;
    switch (p.rotation) {
    case 900: x += before; y -= w; break;
    case 1800: x -= w; y -= before + bars; break;
    case 2700: x -= before + bars; break;
    default: y += before; break;
    }
    const char r = RotationLetter(p.rotation);
    const std::string yn[2] = {"N", "Y"};
    const std::string height = std::to_string(p.height);
    const std::string line = "," + yn[p.hrBelow || p.hrAbove] + "," + yn[p.hrAbove];
    std::string out = "^FO" + std::to_string(std::max(0, x)) + "," + std::to_string(std::max(0, y)) + ModuleCommand(p);
    switch (p.code->id) {
    case kCode39: out += std::string("^B3") + r + "," + yn[p.check] + "," + height + line; break;
    case kCode93: out += std::string("^BA") + r + "," + height + line + "," + yn[p.checkInHr]; break;
    case kInterleaved: out += std::string("^B2") + r + "," + height + line + "," + yn[p.check]; break;
    case kCodabar:
        out += std::string("^BK") + r + ",N," + height + line + "," + char(std::toupper(text.front())) + "," +
               char(std::toupper(text.back()));
        text = text.substr(1, text.size() - 2);
        break;
    case kEan13:
        out += std::string("^BE") + r + "," + height + line;
        text = RetailDigits(text, 12);
        break;
    case kEan8:
        out += std::string("^B8") + r + "," + height + line;
        text = RetailDigits(text, 7);
        break;
    case kUpcA:
        out += std::string("^BU") + r + "," + height + line + ",Y";
        text = RetailDigits(text, 11);
        break;
    case kQr: {
        // The printer draws QR symbols unturned (they read in any direction) and a little below
        // their origin: the origin goes up by as much.
        out = "^FO" + std::to_string(std::max(0, x)) + "," + std::to_string(std::max(0, y - kQrTopOffset)) +
              ModuleCommand(p);
        out += std::string("^BQ") + r + ",2," + std::to_string(p.module);
        // The error correction level, the mode given (bytes with their count).
        const char mode = QrMode(text);
        char count[8];
        std::snprintf(count, sizeof count, "%04d", int(text.size()));
        text = std::string(1, QrLevel(p)) + "M," + mode + (mode == 'B' ? count : "") + text;
        break;
    }
    case kDataMatrix: {
        // A module of the engine's module width, the symbol's columns and rows as measured.
        const std::string side = std::to_string(MatrixSide(text));
        out += std::string("^BX") + r + "," + std::to_string(p.module) + ",200," + side + "," + side;
        // The printer reads escape sequences in the data after its escape character ('~' unless
        // set): one the data does not hold keeps every character as it is.
        if (const char escape = MatrixEscape(text))
            out += std::string(",,") + escape;
        break;
    }
    case kUpcE:
        out += std::string("^B9") + r + "," + height + line + ",Y";
        text = UpcEDigits(text);
        break;
    case kMsi:
        out += std::string("^BM") + r + "," + MsiCheckLetter(p.checkMode) + "," + height + line + "," +
               yn[p.checkInHr];
        text = MsiDigits(p.checkMode, text);
        break;
    case kPdf417: {
        const Pdf417Shape& shape = Pdf417ShapeOf(p, text);
        if (shape.picture)
            return "^FO" + std::to_string(std::max(0, x)) + "," + std::to_string(std::max(0, y)) +
                   Pdf417Picture(p, shape.symbol) + "^FS";
        out += std::string("^B7") + r + "," + std::to_string(Pdf417RowHeight(p)) + "," + std::to_string(shape.security) +
               "," + std::to_string(shape.columns) + "," + std::to_string(shape.rows) + (shape.truncated ? ",Y" : ",N");
        // The symbol carries the characters' Latin-1 bytes, as the engine's does; a label in
        // UTF-8 has the printer read them in its single-byte character set for this field.
        text = Latin1Of(Utf8Of(text, p.utf8));
        if (p.utf8 && std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            return "^CI27" + out + HexField(text) + "^CI28";
        break;
    }
    case kDataBar:
        // Its kind (omnidirectional, stacked or stacked omnidirectional), the engine's module as
        // the magnification, separator rows of one module, the number without its check digit
        // (the printer adds it).
        out += std::string("^BR") + r + "," + std::to_string(DataBarType(p)) + "," + std::to_string(p.module) + ",1," +
               height;
        text = RetailDigits(text, 13);
        break;
    case kAztec:
    case kAztecFull:
        if (p.checkMode == kRune) {
            // The printer's rune takes its value as a number.
            out += std::string("^BO") + r + "," + std::to_string(p.module) + ",N,300";
            text = std::to_string(RuneValue(text));
            break;
        }
        out += std::string("^BO") + r + "," + std::to_string(p.module) + ",N," +
               std::to_string(AztecShapeOf(p, text).Parameter());
        break;
    default: out += std::string("^BC") + r + "," + height + line + ",N,A"; break;
    }
    return out + HexField(text);
}

// ^FH field data: '^', '~', '_' and bytes outside printable ASCII as _XX, so that no byte of the
// data starts a command of the printer.
std::string HexField(std::string_view data)
{
    std::string out = "^FH^FD";
    for (const char ch : data) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '^' || c == '~' || c == '_' || c < 0x20 || c >= 0x7F) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "_%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "^FS";
}

// Rows in hex, compressed as the printer reads them: a row equal to the one before is ':', a
// row's trailing zeros ',', runs of a digit by a count letter.
std::string GraphicField(const uint8_t* bits, int bytesPerRow, int h)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string data, previous, row;
    for (int y = 0; y < h; ++y) {
        const uint8_t* line = bits + size_t(y) * size_t(bytesPerRow);
        row.clear();
        for (int x = 0; x < bytesPerRow; ++x) {
            row += digits[line[x] >> 4];
            row += digits[line[x] & 15];
        }
        if (y > 0 && row == previous) {
            data += ':';
            continue;
        }
        previous = row;
        data += CompressRow(row);
    }
    const int total = bytesPerRow * h;
    return "^GFA," + std::to_string(total) + "," + std::to_string(total) + "," + std::to_string(bytesPerRow) + "," +
           data;
}

} // namespace zpl
