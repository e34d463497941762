// The printer's own barcodes. Every linear symbol is measured module by module as the printer
// draws it, so that the engine places it by its true width; the data a symbology cannot carry
// as given is refused rather than printed as other data.
#include "ZplCodes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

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
    kUpcA = 69,
    kDataMatrix = 120,
    kQr = 123,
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
    bool hrBelow = false, hrAbove = false, checkInHr = false;
};

constexpr int kDefaultRatio = 30; // tenths

Params ParamsOf(const KRV_CODERECORD& r)
{
    Params p;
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
    case kCode128: return ((Code128Characters(data) + 2) * 11 + 13) * n;
    default: return 0;
    }
}

// The printer's human-readable line: its height in dots beside the bars.
int LineHeight(const Params& p, int dpi)
{
    if (!p.hrBelow && !p.hrAbove)
        return 0;
    return std::max(1, dpi / 203) * 22;
}

// QR Code at error correction level Q, as one segment of the mode that holds the whole data
// (numeric, alphanumeric or bytes): the printer is told the mode, so the symbol's version, and
// with it its size, follows from the data alone.
constexpr int kQrCodewords[40] = {13,  22,  34,  48,  62,  76,  88,  110, 132, 154, 180, 206, 244, 261,
                                  295, 325, 367, 397, 445, 485, 512, 568, 614, 664, 718, 754, 808, 871,
                                  911, 985, 1033, 1115, 1171, 1231, 1286, 1354, 1426, 1502, 1582, 1666};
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
int QrVersion(const std::string& data)
{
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
        if (bits <= 8LL * kQrCodewords[v - 1])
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

bool Valid(const Params& p, const std::string& data)
{
    if (!p.code || data.empty())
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
    case kCode128:
        return std::all_of(data.begin(), data.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    case kDataMatrix: return MatrixEscape(data) != 0;
    case kQr: return QrVersion(data) != 0;
    default: return true;
    }
}

// ^FH field data: '^', '~', '_' and bytes outside printable ASCII as _XX, so that no byte of the
// data starts a command of the printer.
std::string HexField(const std::string& data)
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
    if (!metrics || !p.code)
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
    const bool linear = p.code->id != kQr && p.code->id != kDataMatrix;
    if (p.code->id == kQr) {
        put(8, p.module);
        put(12, p.module);
        m[28] = 2; // error correction Q
    }
    if (linear) {
        put(0, p.height);
        put(8, p.module);
        put(12, p.module);
        m[16] = p.code->twoWidths ? uint8_t((p.wide * 10 + p.module / 2) / p.module) : 0;
        // Codabar has no check character on this printer; EAN/UPC and Code 93 always have theirs.
        if (p.code->id == kCodabar)
            m[28] = 0;
    }
    return true;
}

int32_t CodeExtent(const KRV_CODERECORD& code, int dpi, const char* data, int32_t length)
{
    const Params p = ParamsOf(code);
    if (!p.code || !data || length < 0)
        return 0;
    const std::string text(data, size_t(length));
    int w = 0, h = p.height;
    switch (p.code->id) {
    case kQr: w = h = (17 + 4 * std::max(QrVersion(text), 1)) * p.module; break;
    case kDataMatrix: w = h = 24 * p.module * 2; break;
    default:
        // Data the printer refuses is measured all the same (the engine measures placeholders).
        // Every character takes more than a dot: a longer text is wider than an extent can say.
        w = text.size() > 0x7FFF ? 0x7FFF : SymbolWidth(p, text);
        h += LineHeight(p, dpi);
        break;
    }
    return (std::min(h, 0x7FFF) << 16) | std::min(w, 0x7FFF);
}

int32_t CodeDataVerdict(const KRV_CODERECORD& code, const char* data, int32_t length)
{
    const Params p = ParamsOf(code);
    if (!p.code || !data || length < 0)
        return -1;
    return Valid(p, std::string(data, size_t(length))) ? 1 : -1;
}

void FieldTrim(const KRV_CODERECORD& code, const char* data, int32_t length, size_t& front, size_t& back)
{
    front = back = 0;
    const Params p = ParamsOf(code);
    if (!p.code || !data || length < 0)
        return;
    const std::string text(data, size_t(length));
    if (!Valid(p, text))
        return;
    switch (p.code->id) {
    case kCodabar: front = back = 1; break;
    case kEan13: back = text.size() == 13 ? 1 : 0; break;
    case kEan8: back = text.size() == 8 ? 1 : 0; break;
    case kUpcA: back = text.size() == 12 ? 1 : 0; break;
    default: break;
    }
}

std::string CodeField(const KRV_CODERECORD& code, int dpi, int x, int y, const char* data, int32_t length)
{
    const Params p = ParamsOf(code);
    if (!p.code || !data || length < 0)
        return {};
    std::string text(data, size_t(length));
    if (!Valid(p, text))
        return {};
    // The field's origin is the top left of the turned symbol; the engine gives the corner where
    // the unturned symbol's top left lands.
    const int32_t extent = CodeExtent(code, dpi, data, length);
    const int w = extent & 0xFFFF, h = extent >> 16;
    switch (p.rotation) {
    case 900: y -= w; break;
    case 1800: x -= w; y -= h; break;
    case 2700: x -= h; break;
    default: break;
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
        // Error correction Q, the mode given (bytes with their count).
        const char mode = QrMode(text);
        char count[8];
        std::snprintf(count, sizeof count, "%04d", int(text.size()));
        text = std::string("QM,") + mode + (mode == 'B' ? count : "") + text;
        break;
    }
    case kDataMatrix: {
        out += std::string("^BX") + r + "," + std::to_string(p.module * 2) + ",200";
        // The printer reads escape sequences in the data after its escape character ('~' unless
        // set): one the data does not hold keeps every character as it is.
        if (const char escape = MatrixEscape(text))
            out += std::string(",,,,") + escape;
        break;
    }
    default: out += std::string("^BC") + r + "," + height + line + ",N,A"; break;
    }
    return out + HexField(text);
}

} // namespace zpl
