#include "components/barcode/QnCode.h"

#include "components/barcode/QnSymbology.h"

#include <zint.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr LONG kMaxModule = 255;        // a module wider than this is no barcode a printer makes
constexpr LONG kMaxExtent = 32767;      // the extent travels in 16 bits
constexpr size_t kMaxData = 4096;       // characters; more than any symbology holds
constexpr LONG kDefaultDpcm = 118;      // 300 dpi
constexpr LONG kDefaultRatio = 30;      // 3 : 1
constexpr size_t kMaxImageBits = size_t(64) << 20;

struct ZintDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};
using ZintPtr = std::unique_ptr<zint_symbol, ZintDeleter>;

// One encoding: the question (data, block, resolution) and its answer.
struct Encoding {
    std::u16string data;
    QnCodeBlock block{};    // the fields the encoding reads (encodingKey)
    LONG dpcmX = 0;
    LONG dpcmY = 0;
    LONG result = 0;
    QnCodeGeometry geometry;
    std::u16string human;
    std::u16string check;
};

// One symbol libzint made: the data and the block fields prepare() reads (symbology, check,
// options, columns), and the symbol, or the refusal of the data before or by libzint. The
// sizes of a block only shape the geometry built from the symbol, so a barcode checked with
// its description's sizes and drawn with its sizes in dots is encoded once.
struct EncodedSymbol {
    std::u16string data;
    WORD symbology = 0;
    BYTE check = 0;
    LONG options = 0;
    BYTE columns = 0;
    LONG refusal = 0;
    std::shared_ptr<zint_symbol> symbol;
};

struct EncoderState {
    QnCodeBlock block{};
    bool selected = false;
    // The answer of the last question, read by the calls that follow it.
    LONG result = 0;
    QnCodeGeometry geometry;
    std::u16string human;         // the human-readable text as the symbology prints it
    std::u16string check;         // the check character(s) of the data
    std::u16string answer;        // the text QnCodeGetCheckText answered last
    // The last encodings, newest first: layout, validity, extent, lines and image of a barcode
    // ask about the same data in a row, and a label's barcodes take turns on one context.
    std::vector<Encoding> recent;
    // The last symbols libzint made, newest first.
    std::vector<EncodedSymbol> symbols;
};

constexpr size_t kRecentEncodings = 8;
constexpr size_t kRecentSymbols = 4;

EncoderState* stateOf(HQNCODE ctx)
{
    if (!ctx || ctx->dwSize != sizeof(QnCodeContext))
        return nullptr;
    return static_cast<EncoderState*>(ctx->pState);
}

LONG dpcmX(HQNCODE ctx) { return ctx->lDpcmX > 0 && ctx->lDpcmX <= 2000 ? ctx->lDpcmX : kDefaultDpcm; }
LONG dpcmY(HQNCODE ctx) { return ctx->lDpcmY > 0 && ctx->lDpcmY <= 2000 ? ctx->lDpcmY : kDefaultDpcm; }

LONG clampModule(LONG v) { return std::clamp<LONG>(v, 1, kMaxModule); }

std::u16string fromWide(LPCWSTR s)
{
    std::u16string out;
    if (!s)
        return out;
    for (size_t i = 0; s[i] && i <= kMaxData; ++i)
        out.push_back(s[i]);
    return out;
}

std::u16string fromUtf8(const unsigned char* s)
{
    QString q = QString::fromUtf8(reinterpret_cast<const char*>(s));
    return std::u16string(reinterpret_cast<const char16_t*>(q.utf16()), size_t(q.size()));
}

int ratioOf(const QnCodeBlock& b) { return b.bRatio >= 20 && b.bRatio <= 35 ? b.bRatio : kDefaultRatio; }

// The check characters a linear symbology adds on request, computed from the data.
const char kCode39Set[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

std::u16string mod43(const std::u16string& data)
{
    int sum = 0;
    for (char16_t c : data) {
        const char* p = c < 128 && c ? std::strchr(kCode39Set, char(c)) : nullptr;
        if (!p)
            return {};
        sum += int(p - kCode39Set);
    }
    return std::u16string(1, char16_t(kCode39Set[sum % 43]));
}

// A surrogate without its partner stands for no character: converted for libzint it would become
// U+FFFD, and the symbol would read as other data than it was given.
bool hasLoneSurrogate(const std::u16string& s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            ++i;
        else if (c >= 0xD800 && c <= 0xDFFF)
            return true;
    }
    return false;
}

bool allDigits(const std::u16string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// Weights 3 and 1 from the rightmost digit (GS1, 2 of 5).
char16_t mod10Weighted(const std::u16string& digits)
{
    int sum = 0, w = 3;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        sum += (*it - u'0') * w;
        w = 4 - w;
    }
    return char16_t(u'0' + (10 - sum % 10) % 10);
}

// Weights 2 and 1 from the rightmost digit, digit sums of the products (MSI).
char16_t mod10Luhn(const std::u16string& digits)
{
    int sum = 0;
    bool dbl = true;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int d = (*it - u'0') * (dbl ? 2 : 1);
        sum += d / 10 + d % 10;
        dbl = !dbl;
    }
    return char16_t(u'0' + (10 - sum % 10) % 10);
}

// Weights 2 to 7 from the rightmost digit, 11 less the remainder (MSI): a remainder of 0 gives
// "0", one of 1 the two digits "10".
std::u16string mod11Msi(const std::u16string& digits)
{
    int sum = 0, w = 2;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        sum += (*it - u'0') * w;
        w = w == 7 ? 2 : w + 1;
    }
    const int check = (11 - sum % 11) % 11;
    return check == 10 ? u"10" : std::u16string(1, char16_t(u'0' + check));
}

bool addsCheck(const QnSymbology& info, const QnCodeBlock& b)
{
    return b.bCheck >= 1 && (info.flags & (QNSYM_MOD43 | QNSYM_MOD10 | QNSYM_LUHN));
}

// The check characters the symbol carries after the data. MSI's check mode (the block's check
// setting, as the encoder takes it) says which: one modulo 10 digit, two (the second over the
// data and the first), or the modulo 11 digits.
std::u16string optionalCheck(const QnSymbology& info, const QnCodeBlock& b, const std::u16string& data)
{
    if (info.flags & QNSYM_MOD43)
        return mod43(data);
    if ((info.flags & QNSYM_MOD10) && allDigits(data))
        return std::u16string(1, mod10Weighted(data));
    if ((info.flags & QNSYM_LUHN) && allDigits(data)) {
        if (b.bCheck >= 3)
            return mod11Msi(data);
        const char16_t first = mod10Luhn(data);
        if (b.bCheck == 2)
            return {first, mod10Luhn(data + first)};
        return std::u16string(1, first);
    }
    return {};
}

// The linear component of a composite, from option word 1.
int compositeSymbology(LONG option, int* addOn)
{
    *addOn = 0;
    switch (option) {
    case 1: case 2: return BARCODE_DBAR_OMN_CC;
    case 3: return BARCODE_DBAR_STK_CC;
    case 4: return BARCODE_DBAR_OMNSTK_CC;
    case 5: return BARCODE_DBAR_LTD_CC;
    case 6: return BARCODE_DBAR_EXP_CC;
    case 7: case 8: return BARCODE_EANX_CC;
    case 9: return BARCODE_UPCA_CC;
    case 10: return BARCODE_DBAR_EXPSTK_CC;
    case 12: return BARCODE_UPCE_CC;
    case 13: case 14: case 15: case 16:
        *addOn = option % 2 ? 2 : 5;
        return BARCODE_EANX_CC;
    case 17: case 18:
        *addOn = option % 2 ? 2 : 5;
        return BARCODE_UPCA_CC;
    case 19: case 20:
        *addOn = option % 2 ? 2 : 5;
        return BARCODE_UPCE_CC;
    default: return BARCODE_GS1_128_CC;
    }
}

// The DataBar kind from option word 1, the model + 1 (any stored value, the lowest included).
int dataBarSymbology(LONG option)
{
    switch (option) {
    case 3: return BARCODE_DBAR_STK;
    case 4: return BARCODE_DBAR_OMNSTK;
    case 5: return BARCODE_DBAR_LTD;
    case 6: return BARCODE_DBAR_EXP;
    case 7: return BARCODE_DBAR_EXPSTK;
    default: return BARCODE_DBAR_OMN;
    }
}

LONG mapZintError(int err)
{
    switch (err) {
    case ZINT_ERROR_TOO_LONG: return QNCODE_E_LENGTH;
    case ZINT_ERROR_INVALID_DATA: return QNCODE_E_DATA;
    case ZINT_ERROR_INVALID_CHECK: return QNCODE_E_CHECK;
    case ZINT_ERROR_INVALID_OPTION: return QNCODE_E_OPTION;
    default: return QNCODE_E_ENCODER;
    }
}

// "main+addon": an add-on variant takes its add-on after a "+" or as the last digits.
LONG splitAddOn(QByteArray& src, int addOn)
{
    int plus = src.indexOf('+');
    if (addOn == 0)
        return plus >= 0 ? QNCODE_E_DATA : 0;
    if (plus < 0) {
        if (src.size() <= addOn)
            return QNCODE_E_LENGTH;
        src.insert(src.size() - addOn, '+');
        plus = src.size() - addOn - 1;
    }
    return src.size() - plus - 1 == addOn ? 0 : QNCODE_E_LENGTH;
}

// libzint puts zeros in front of a number shorter than its symbology's fixed length (and in
// front of an odd count of digit pairs): the symbol would read as another number, so such data is
// refused for its length. The shortest length each symbology takes without the check digit.
LONG refusePadded(int symbology, const QByteArray& src)
{
    qsizetype shortest = 0;
    switch (symbology) {
    case BARCODE_ITF14:
    case BARCODE_EAN14:
    case BARCODE_DPLEIT:
    case BARCODE_DBAR_OMN:
    case BARCODE_DBAR_STK:
    case BARCODE_DBAR_OMNSTK:
    case BARCODE_DBAR_LTD:
        shortest = 13;
        break;
    case BARCODE_NVE18: shortest = 17; break;
    case BARCODE_DPIDENT: shortest = 11; break;
    case BARCODE_CODE32: shortest = 8; break;
    case BARCODE_PZN: shortest = 6; break;
    case BARCODE_TELEPEN_NUM: return src.size() % 2 != 0 ? QNCODE_E_LENGTH : 0;
    default: return 0;
    }
    return src.size() < shortest ? QNCODE_E_LENGTH : 0;
}

// The EAN/UPC linear part of a composite ("main" or "main+addon"): libzint puts zeros in front
// of a short number as it does for the plain codes, so the same lengths are taken. The EAN part
// is an EAN-8 (7 or 8 digits) or an EAN-13 (12 or 13), chosen by its length.
LONG refuseShortComposite(int symbology, const QByteArray& primary)
{
    const qsizetype plus = primary.indexOf('+');
    const qsizetype main = plus < 0 ? primary.size() : plus;
    switch (symbology) {
    case BARCODE_EANX_CC:
        return main == 7 || main == 8 || main == 12 || main == 13 ? 0 : QNCODE_E_LENGTH;
    case BARCODE_UPCA_CC:
        return main == 11 || main == 12 ? 0 : QNCODE_E_LENGTH;
    case BARCODE_UPCE_CC:
        if ((main == 7 || main == 8) && primary[0] != '0' && primary[0] != '1')
            return QNCODE_E_DATA;
        return main < 6 ? QNCODE_E_LENGTH : 0;
    default:
        return 0;
    }
}

// Sets up the libzint symbol for the block and the data; 0 or a failure code.
LONG prepare(zint_symbol* s, const QnSymbology& info, const QnCodeBlock& b, QByteArray& src)
{
    s->symbology = info.zint;
    s->input_mode = (info.flags & QNSYM_GS1) ? (GS1_MODE | GS1PARENS_MODE) : UNICODE_MODE;

    // libzint folds small letters to capitals for these symbologies: the symbol would read as
    // other data than it was given, so small letters are refused.
    switch (info.zint) {
    case BARCODE_CODE39:
    case BARCODE_LOGMARS:
    case BARCODE_HIBC_39:
    case BARCODE_HIBC_128:
    case BARCODE_RM4SCC:
    case BARCODE_KIX:
    case BARCODE_DPD:
        for (char c : src)
            if (c >= 'a' && c <= 'z')
                return QNCODE_E_DATA;
        break;
    case BARCODE_C25INTER: {
        // Interleaved digits come in pairs; libzint would put a 0 in front of an odd count, which
        // reads as other data.
        const qsizetype digits = src.size() + (b.bCheck >= 1 ? 1 : 0);
        if (digits % 2 != 0)
            return QNCODE_E_LENGTH;
        break;
    }
    default:
        break;
    }
    s->show_hrt = 1;
    s->whitespace_width = 0;
    s->border_width = 0;

    if (info.flags & QNSYM_GUARDS) {
        if (LONG e = splitAddOn(src, info.addOn))
            return e;
        const int main = src.indexOf('+') < 0 ? src.size() : src.indexOf('+');
        // EAN-13 and EAN-8 share libzint's symbology, which picks the kind by length.
        if (info.guard == QNG_EAN13 && info.zint == BARCODE_EANX && main != 12 && main != 13)
            return QNCODE_E_LENGTH;
        if (info.guard == QNG_EAN8 && main != 7 && main != 8)
            return QNCODE_E_LENGTH;
        // libzint puts zeros in front of a short UPC-A and drops a UPC-E number system other than
        // 0 or 1: either symbol would read as other data.
        if (info.guard == QNG_UPCA && main != 11 && main != 12)
            return QNCODE_E_LENGTH;
        if (info.guard == QNG_UPCE && (main == 7 || main == 8) && src[0] != '0' && src[0] != '1')
            return QNCODE_E_DATA;
        if (info.guard == QNG_UPCE && main < 6)
            return QNCODE_E_LENGTH;
    }
    if (info.flags & QNSYM_COMPOSITE) {
        const int bar = src.indexOf('|');
        if (bar <= 0 || bar == src.size() - 1)
            return QNCODE_E_DATA;
        QByteArray primary = src.left(bar);
        int addOn = 0;
        s->symbology = compositeSymbology(b.lOptions, &addOn);
        if (s->symbology == BARCODE_EANX_CC || s->symbology == BARCODE_UPCA_CC || s->symbology == BARCODE_UPCE_CC) {
            if (LONG e = splitAddOn(primary, addOn))
                return e;
            if (LONG e = refuseShortComposite(s->symbology, primary))
                return e;
        }
        // A DataBar linear part is a GTIN, as short as the plain DataBar codes take.
        const int plainDataBar = s->symbology == BARCODE_DBAR_OMN_CC      ? BARCODE_DBAR_OMN
                                 : s->symbology == BARCODE_DBAR_STK_CC    ? BARCODE_DBAR_STK
                                 : s->symbology == BARCODE_DBAR_OMNSTK_CC ? BARCODE_DBAR_OMNSTK
                                 : s->symbology == BARCODE_DBAR_LTD_CC    ? BARCODE_DBAR_LTD
                                                                          : 0;
        if (plainDataBar)
            if (LONG e = refusePadded(plainDataBar, primary))
                return e;
        if (primary.size() >= int(sizeof(s->primary)))
            return QNCODE_E_LENGTH;
        std::memcpy(s->primary, primary.constData(), size_t(primary.size()));
        s->primary[primary.size()] = 0;
        src = src.mid(bar + 1);
    }
    if (info.flags & QNSYM_DATABAR) {
        s->symbology = dataBarSymbology(b.lOptions);
        if (s->symbology == BARCODE_DBAR_EXP || s->symbology == BARCODE_DBAR_EXPSTK)
            s->input_mode = GS1_MODE | GS1PARENS_MODE;
    }
    if (LONG e = refusePadded(s->symbology, src))
        return e;
    if (s->symbology == BARCODE_DBAR_EXPSTK && b.bColumns >= 2 && b.bColumns <= 22)
        s->option_2 = b.bColumns / 2;

    switch (info.zint) {
    case BARCODE_CODE39:
    case BARCODE_EXCODE39:
    case BARCODE_LOGMARS:
    case BARCODE_CODABAR:
    case BARCODE_C25INTER:
    case BARCODE_C25STANDARD:
    case BARCODE_C25IND:
    case BARCODE_C25IATA:
    case BARCODE_C25LOGIC:
        s->option_2 = b.bCheck >= 1 ? 1 : 0;
        break;
    case BARCODE_CODE11:
        s->option_2 = b.bCheck == 0 ? 2 : b.bCheck == 1 ? 1 : 0;
        break;
    case BARCODE_MSI_PLESSEY:
        s->option_2 = std::min<int>(b.bCheck, 3);
        break;
    case BARCODE_QRCODE:
        if (b.bCheck <= 3)
            s->option_1 = b.bCheck + 1;
        break;
    case BARCODE_MICROQR:
        if (b.bCheck >= 1 && b.bCheck <= 3)
            s->option_1 = b.bCheck;
        if (b.lOptions >= 1 && b.lOptions <= 4)
            s->option_2 = b.lOptions;
        break;
    case BARCODE_PDF417:
        if (b.bCheck <= 8)
            s->option_1 = b.bCheck;
        if (b.bColumns >= 1 && b.bColumns <= 30)
            s->option_2 = b.bColumns;
        if (b.lOptions & 0x8)
            s->symbology = BARCODE_PDF417COMP;
        break;
    case BARCODE_MICROPDF417:
        if (b.bColumns >= 1 && b.bColumns <= 4)
            s->option_2 = b.bColumns;
        break;
    case BARCODE_MAXICODE:
        // Modes 2 and 3 need a structured postal primary that a single data text cannot carry.
        s->option_1 = b.lOptions >= 4 && b.lOptions <= 6 ? b.lOptions : 4;
        break;
    case BARCODE_AZTEC: {
        const int sec = b.bCheck;
        if (sec == 250 && info.code == 128) {
            s->symbology = BARCODE_AZRUNE;
        } else if (sec >= 1 && sec <= 99) {
            s->option_1 = sec <= 10 ? 1 : sec <= 23 ? 2 : sec <= 36 ? 3 : 4;
        } else if (sec >= 101 && sec <= 104 && info.code == 128) {
            s->option_2 = sec - 100;
        } else if (sec >= 201 && sec <= 232) {
            s->option_2 = 4 + sec - 200;
        }
        if (b.lOptions & 0x40)
            s->output_options |= READER_INIT;
        break;
    }
    default:
        break;
    }
    return 0;
}

// Effective row heights in libzint's units: rows without a height share what is left.
std::vector<double> rowHeights(const zint_symbol* s)
{
    std::vector<double> h(size_t(s->rows));
    double fixed = 0;
    int free = 0;
    for (int r = 0; r < s->rows; ++r) {
        h[size_t(r)] = s->row_height[r];
        if (h[size_t(r)] > 0)
            fixed += h[size_t(r)];
        else
            ++free;
    }
    const double share = free ? std::max(1.0, (double(s->height) - fixed) / free) : 1.0;
    for (double& v : h)
        if (!(v > 0))
            v = share;
    return h;
}

bool moduleSet(const zint_symbol* s, int row, int col)
{
    return (s->encoded_data[row][col >> 3] >> (col & 7)) & 1;
}

struct GuardRange {
    int from, to;
};

std::vector<GuardRange> guardRanges(BYTE layout)
{
    switch (layout) {
    case QNG_EAN13: return {{0, 3}, {45, 50}, {92, 95}};
    case QNG_EAN8: return {{0, 3}, {31, 36}, {64, 67}};
    case QNG_UPCA: return {{0, 10}, {45, 50}, {85, 95}};
    case QNG_UPCE: return {{0, 3}, {45, 51}};
    default: return {};
    }
}

// Modules of the main symbol of a guard layout (an add-on follows them).
int mainModules(BYTE layout)
{
    switch (layout) {
    case QNG_EAN8: return 67;
    case QNG_UPCE: return 51;
    case QNG_NONE: return 0;
    default: return 95;
    }
}

// Where a symbol's EAN/UPC guard bars are: the layout, the row, and the module column the
// EAN/UPC symbol starts at. A composite's linear part is its last row, starting at its first bar.
struct GuardPlace {
    BYTE layout = QNG_NONE;
    int row = 0;
    int at = 0;
};

GuardPlace guardPlace(const zint_symbol* s, const QnSymbology& info)
{
    GuardPlace p;
    if (!(info.flags & QNSYM_COMPOSITE)) {
        p.layout = info.guard;
        return p;
    }
    switch (s->symbology) {
    case BARCODE_EANX_CC: {
        const char* plus = std::strchr(s->primary, '+');
        const size_t main = plus ? size_t(plus - s->primary) : std::strlen(s->primary);
        p.layout = main <= 8 ? QNG_EAN8 : QNG_EAN13;
        break;
    }
    case BARCODE_UPCA_CC: p.layout = QNG_UPCA; break;
    case BARCODE_UPCE_CC: p.layout = QNG_UPCE; break;
    default: return p;
    }
    p.row = s->rows - 1;
    while (p.at < s->width && !moduleSet(s, p.row, p.at))
        ++p.at;
    return p;
}

// MaxiCode's hexagons: the marks come from libzint's raster at about its nominal 28 mm width.
LONG rasterGeometry(zint_symbol* s, HQNCODE ctx, QnCodeGeometry& g)
{
    const double target = std::min(28.14 * dpcmX(ctx) / 10.0, 2000.0);
    s->scale = 1.0f;
    if (ZBarcode_Buffer(s, 0) >= ZINT_ERROR || s->bitmap_width <= 0)
        return QNCODE_E_ENCODER;
    const double scale = std::max(0.5, std::round(target / s->bitmap_width * 2.0) / 2.0);
    s->scale = float(scale);
    if (ZBarcode_Buffer(s, 0) >= ZINT_ERROR || !s->bitmap)
        return QNCODE_E_ENCODER;
    const int w = s->bitmap_width, h = s->bitmap_height;
    if (w > kMaxExtent || h > kMaxExtent)
        return QNCODE_E_SIZE;
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = s->bitmap + size_t(y) * size_t(w) * 3;
        int x = 0;
        while (x < w) {
            while (x < w && row[x * 3] >= 128)
                ++x;
            const int x0 = x;
            while (x < w && row[x * 3] < 128)
                ++x;
            if (x > x0)
                g.bars.push_back(RECT{x0, y, x, y + 1});
        }
    }
    g.cx = w;
    g.cy = h;
    g.moduleX = LONG(std::lround(scale * 2));
    return 1;
}

// The bars libzint draws around a symbol's rows as it encoded them: the boundary bars above and
// below a stacked symbol with the separators between its rows (Code 16K, Code 49, Codablock-F),
// and ITF-14's bearer box. Code 16K's and Code 49's boundary bars run across their quiet zones
// (10 modules before, 1 after), and the bearer box stands 10 modules clear of the bars, so those
// quiet zones become part of the symbol. The rows move inside; widths go in modules (mx), the
// heights of the bars across in rows' modules (my).
struct Frame {
    bool box = false, bind = false, acrossQuietZones = false;
    LONG border = 0;                 // height of the bars across, box side width (modules)
    LONG before = 0, after = 0;      // modules left and right of the rows, box sides included
};

Frame frameOf(const zint_symbol* s)
{
    Frame f;
    f.box = s->output_options & BARCODE_BOX;
    f.bind = s->output_options & BARCODE_BIND;
    if ((!f.box && !f.bind) || s->border_width <= 0)
        return Frame{};
    f.border = std::min(s->border_width, 16);
    switch (s->symbology) {
    case BARCODE_CODE16K:
    case BARCODE_CODE49:
        f.before = 10, f.after = 1, f.acrossQuietZones = true;
        break;
    case BARCODE_ITF14:
        f.before = f.after = 10;
        break;
    default:
        break;
    }
    if (f.box)
        f.before += f.border, f.after += f.border;
    return f;
}

LONG addFrame(const zint_symbol* s, const std::vector<LONG>& rowDots, LONG mx, LONG my, QnCodeGeometry& g)
{
    const Frame f = frameOf(s);
    if (f.border == 0)
        return 1;
    const bool box = f.box, bind = f.bind, acrossQuietZones = f.acrossQuietZones;
    const LONG border = f.border, before = f.before, after = f.after, side = box ? border : 0;
    const LONG dx = before * mx, top = border * my;
    for (RECT& r : g.bars) {
        r.left += dx, r.right += dx;
        r.top += top, r.bottom += top;
    }
    const LONG width = g.cx + dx + after * mx;
    const LONG height = g.cy + 2 * top;
    if (width > kMaxExtent || height > kMaxExtent)
        return QNCODE_E_SIZE;
    // The bars across: over the quiet zones, or over the rows alone.
    const LONG from = box || acrossQuietZones ? 0 : dx, to = box || acrossQuietZones ? width : dx + g.cx;
    g.bars.push_back(RECT{from, 0, to, top});
    g.bars.push_back(RECT{from, height - top, to, height});
    if (box) {
        g.bars.push_back(RECT{0, top, side * mx, height - top});
        g.bars.push_back(RECT{width - side * mx, top, width, height - top});
    }
    if (bind && s->rows > 1) {
        // Between rows, over the top of the lower row; Codablock-F's keep clear of the start
        // and stop columns (11 modules each side).
        const LONG inset = s->symbology == BARCODE_CODABLOCKF ? 11 * mx : 0;
        LONG y = top;
        for (int r = 0; r + 1 < s->rows; ++r) {
            y += rowDots[size_t(r)];
            g.bars.push_back(RECT{dx + inset, y, dx + g.cx - inset, y + std::min(my, rowDots[size_t(r) + 1])});
        }
    }
    g.cx = width;
    g.cy = height;
    return 1;
}

LONG buildGeometry(zint_symbol* s, const QnSymbology& info, const QnCodeBlock& b, HQNCODE ctx, QnCodeGeometry& g)
{
    g = QnCodeGeometry{};
    if (s->rows <= 0 || s->width <= 0 || s->rows > 200 || s->width > 1152)
        return QNCODE_E_ENCODER;
    if (info.flags & QNSYM_RASTER)
        return rasterGeometry(s, ctx, g);

    const bool twoD = info.flags & QNSYM_2D;
    LONG mx = clampModule(b.lModuleX);
    LONG my = clampModule(b.lModuleY);
    const LONG height = b.lHeight > 0 ? std::min(b.lHeight, kMaxExtent) : 40 * mx;
    const std::vector<double> eff = rowHeights(s);
    double sumEff = 0, maxEff = 0;
    for (double v : eff) {
        sumEff += v;
        maxEff = std::max(maxEff, v);
    }
    // Construction mode 2 of a two-dimensional symbol: the modules follow the given size.
    // A stacked symbol's frame (boundary bars and the quiet zones they cross) is part of that size.
    if (twoD && b.lOptions == 2 && !(info.flags & (QNSYM_DATABAR | QNSYM_COMPOSITE))) {
        const Frame f = frameOf(s);
        if (b.lWidth > 0)
            mx = clampModule(b.lWidth / (s->width + f.before + f.after));
        if (b.lHeight > 0)
            my = clampModule(LONG(b.lHeight / (sumEff + 2 * f.border)));
    }

    std::vector<LONG> rowDots(size_t(s->rows));
    if (twoD) {
        for (int r = 0; r < s->rows; ++r)
            rowDots[size_t(r)] = std::max<LONG>(1, LONG(std::lround(my * eff[size_t(r)])));
    } else if (s->rows == 1) {
        rowDots[0] = height;
    } else if (info.flags & QNSYM_ROWHEIGHT) {
        for (int r = 0; r < s->rows; ++r)
            rowDots[size_t(r)] = std::max<LONG>(1, LONG(std::lround(height * eff[size_t(r)] / maxEff)));
    } else {
        // The bar height is the whole symbol's: rows share it by their proportions.
        double acc = 0;
        LONG done = 0;
        for (int r = 0; r < s->rows; ++r) {
            acc += eff[size_t(r)];
            const LONG to = LONG(std::lround(height * acc / sumEff));
            rowDots[size_t(r)] = std::max<LONG>(1, to - done);
            done += rowDots[size_t(r)];
        }
    }

    const bool twoWidth = info.flags & QNSYM_TWOWIDTH;
    const bool oneSpace = info.flags & QNSYM_ONESPACE;
    const LONG wide = twoWidth ? std::max<LONG>(mx + 1, LONG(std::lround(mx * ratioOf(b) / 10.0))) : 0;
    const GuardPlace place = guardPlace(s, info);
    g.guardLayout = place.layout;
    g.guardAt = place.at * mx;
    const std::vector<GuardRange> guards = guardRanges(place.layout);
    // The guard bars reach below the others by the extension the block carries: option word 1
    // for the EAN/UPC family, the space adjustment for a composite with an EAN/UPC part.
    LONG ext = 0;
    if (!guards.empty())
        ext = std::clamp<LONG>((info.flags & QNSYM_COMPOSITE) ? b.lSpaceAdjust : b.lOptions, 0, kMaxExtent);
    // An add-on's bars start below its digits: option word 2 gives the digits' height with their
    // gap (0 when no digits are shown).
    const int addOnFrom = info.addOn ? place.at + mainModules(place.layout) : s->width;
    const LONG addOnBand = info.addOn ? std::clamp<LONG>(b.lOption2, 0, kMaxExtent) : 0;

    std::vector<LONG> colX(size_t(s->width) + 1);
    LONG y = 0, cx = 0;
    for (int r = 0; r < s->rows; ++r) {
        // Column positions: one module each, or the element widths at the block's ratio.
        colX[0] = 0;
        int c = 0;
        while (c < s->width) {
            const bool bit = moduleSet(s, r, c);
            int e = c;
            while (e < s->width && moduleSet(s, r, e) == bit)
                ++e;
            const int run = e - c;
            // Spaces of one width (Pharmacode: two modules) keep their modules; only the bars
            // are narrow or wide.
            const bool atRatio = twoWidth && run > 1 && !(!bit && oneSpace);
            for (int k = 1; k <= run; ++k) {
                // A wide element is one run of several modules: its whole width goes on its end.
                const LONG step = !atRatio ? mx : k == run ? wide : 0;
                colX[size_t(c + k)] = colX[size_t(c + k - 1)] + step;
            }
            if (bit) {
                RECT rc{colX[size_t(c)], y, colX[size_t(e)], y + rowDots[size_t(r)]};
                if (r == place.row && ext > 0)
                    for (const GuardRange& gr : guards)
                        if (c - place.at >= gr.from && c - place.at < gr.to) {
                            rc.bottom += ext;
                            break;
                        }
                if (r == place.row && c >= addOnFrom)
                    rc.top = std::min(rc.top + addOnBand, rc.bottom - 1);
                g.bars.push_back(rc);
            }
            c = e;
        }
        cx = std::max(cx, colX[size_t(s->width)]);
        y += rowDots[size_t(r)];
        if (cx > kMaxExtent || y > kMaxExtent)
            return QNCODE_E_SIZE;
    }
    g.cx = cx;
    g.cy = y;
    g.moduleX = mx;
    g.wideX = wide;
    return addFrame(s, rowDots, mx, twoD ? my : mx, g);
}

// The fields of a block that an encoding reads (prepare, buildGeometry and the human-readable
// text), all others zero: blocks that differ only in what the encoding never reads (rotation,
// human-readable placement and gap, face name, printer-only fields) ask the same question.
// A field that the encoding comes to read must be added here.
QnCodeBlock encodingKey(const QnCodeBlock& b)
{
    QnCodeBlock k{};
    k.wSymbology = b.wSymbology;
    k.lHeight = b.lHeight;
    k.lWidth = b.lWidth;
    k.lModuleX = b.lModuleX;
    k.lModuleY = b.lModuleY;
    k.bRatio = b.bRatio;
    k.bCheck = b.bCheck;
    k.bCheckInHR = b.bCheckInHR;
    k.bColumns = b.bColumns;
    k.lOptions = b.lOptions;
    if (b.wSymbology == 125)
        k.lSpaceAdjust = b.lSpaceAdjust;   // the composite's guard-bar extension
    k.lOption2 = b.lOption2;
    return k;
}

// Has libzint encode the data with a block: 0 with the symbol, else the refusal.
LONG zintEncode(const QnSymbology& info, const QnCodeBlock& b, const std::u16string& data, ZintPtr& out)
{
    out.reset();
    QByteArray src = QString::fromUtf16(data.data(), qsizetype(data.size())).toUtf8();
    ZintPtr s(ZBarcode_Create());
    if (!s)
        return QNCODE_E_ENCODER;
    if (LONG e = prepare(s.get(), info, b, src))
        return e;
    int err = ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(src.constData()), int(src.size()));
    if (err == ZINT_WARN_USES_ECI) {
        // Text outside Latin-1 went into a character set of libzint's choosing (Greek for a euro
        // sign), which many readers decode to other characters. UTF-8 is the set every reader
        // with ECI support knows: the same data is encoded again in it.
        ZintPtr utf8(ZBarcode_Create());
        QByteArray again = QString::fromUtf16(data.data(), qsizetype(data.size())).toUtf8();
        if (!utf8)
            return QNCODE_E_ENCODER;
        if (LONG e = prepare(utf8.get(), info, b, again))
            return e;
        utf8->eci = 26;
        err = ZBarcode_Encode(utf8.get(), reinterpret_cast<const unsigned char*>(again.constData()), int(again.size()));
        s = std::move(utf8);
    }
    if (err >= ZINT_ERROR)
        return mapZintError(err);
    out = std::move(s);
    return 0;
}

// The symbol of the data with the selected block: one libzint made before for the same data
// and the same fields prepare() reads, or a new one.
const EncodedSymbol& encodedSymbol(EncoderState& st, const QnSymbology& info, const std::u16string& data)
{
    const QnCodeBlock& b = st.block;
    for (size_t i = 0; i < st.symbols.size(); ++i) {
        const EncodedSymbol& e = st.symbols[i];
        if (e.data == data && e.symbology == b.wSymbology && e.check == b.bCheck && e.options == b.lOptions &&
            e.columns == b.bColumns) {
            if (i != 0)
                std::rotate(st.symbols.begin(), st.symbols.begin() + qsizetype(i), st.symbols.begin() + qsizetype(i) + 1);
            return st.symbols.front();
        }
    }
    ZintPtr s;
    const LONG refusal = zintEncode(info, b, data, s);
    if (st.symbols.size() >= kRecentSymbols)
        st.symbols.pop_back();
    st.symbols.insert(st.symbols.begin(), EncodedSymbol{data, b.wSymbology, b.bCheck, b.lOptions, b.bColumns, refusal,
                                                       std::shared_ptr<zint_symbol>(s.release(), ZintDeleter{})});
    return st.symbols.front();
}

// Encodes the data with the selected block, or takes the last result for the same question.
LONG encodeAnew(HQNCODE ctx, EncoderState& st, const std::u16string& data);

LONG encode(HQNCODE ctx, EncoderState& st, const std::u16string& data)
{
    const LONG x = dpcmX(ctx), y = dpcmY(ctx);
    const QnCodeBlock key = encodingKey(st.block);
    for (size_t i = 0; i < st.recent.size(); ++i) {
        const Encoding& e = st.recent[i];
        if (e.data == data && e.dpcmX == x && e.dpcmY == y && std::memcmp(&e.block, &key, sizeof(QnCodeBlock)) == 0) {
            if (i != 0)
                std::rotate(st.recent.begin(), st.recent.begin() + qsizetype(i), st.recent.begin() + qsizetype(i) + 1);
            const Encoding& hit = st.recent.front();
            st.geometry = hit.geometry;
            st.human = hit.human;
            st.check = hit.check;
            return st.result = hit.result;
        }
    }
    const LONG r = encodeAnew(ctx, st, data);
    if (st.recent.size() >= kRecentEncodings)
        st.recent.pop_back();
    st.recent.insert(st.recent.begin(), Encoding{data, key, x, y, r, st.geometry, st.human, st.check});
    return r;
}

LONG encodeAnew(HQNCODE ctx, EncoderState& st, const std::u16string& data)
{
    st.geometry = QnCodeGeometry{};
    st.human.clear();
    st.check.clear();

    const QnSymbology* info = st.selected ? QnFindSymbology(st.block.wSymbology) : nullptr;
    if (!info)
        return st.result = QNCODE_E_SYMBOLOGY;
    if (data.empty())
        return st.result = QNCODE_E_EMPTY;
    if (data.size() > kMaxData)
        return st.result = QNCODE_E_LENGTH;
    if (hasLoneSurrogate(data))
        return st.result = QNCODE_E_DATA;

    // MaxiCode's geometry renders the symbol itself (rasterGeometry): it is encoded each time.
    ZintPtr own;
    std::shared_ptr<zint_symbol> kept;
    if (info->flags & QNSYM_RASTER) {
        if (LONG e = zintEncode(*info, st.block, data, own))
            return st.result = e;
    } else {
        const EncodedSymbol& e = encodedSymbol(st, *info, data);
        if (e.refusal)
            return st.result = e.refusal;
        kept = e.symbol;
    }
    zint_symbol* s = own ? own.get() : kept.get();
    const LONG r = buildGeometry(s, *info, st.block, ctx, st.geometry);
    if (r < 0) {
        st.geometry = QnCodeGeometry{};
        return st.result = r;
    }

    // Human-readable text and check characters.
    if (info->flags & QNSYM_HRDATA) {
        st.check = optionalCheck(*info, st.block, data);
        st.human = data;
        if (addsCheck(*info, st.block) && st.block.bCheckInHR)
            st.human += st.check;
    } else {
        st.human = fromUtf8(s->text);
        const bool noText = st.human.empty();
        if (noText)
            st.human = data;
        if ((info->flags & QNSYM_CHECKLAST) && noText && data.size() == 13 && allDigits(data)) {
            // libzint gives the stacked GS1 DataBar no text: the GTIN's check digit is not the
            // last digit given but the one computed from the 13.
            st.check = std::u16string(1, mod10Weighted(data));
        } else if (info->flags & QNSYM_CHECKLAST) {
            std::u16string main = st.human.substr(0, st.human.find(u'+'));
            while (!main.empty() && !(main.back() >= u'0' && main.back() <= u'9'))
                main.pop_back();
            if (!main.empty())
                st.check = main.substr(main.size() - 1);
        } else if (info->flags & QNSYM_GUARDS) {
            // The add-on variants: the check digit of the main part.
            std::u16string main = st.human.substr(0, st.human.find(u'+'));
            if (!main.empty())
                st.check = main.substr(main.size() - 1);
        }
    }
    return st.result = 1;
}

// Data the symbology refuses still needs room on the label (the placeholders of a variable whose
// values are not shown): measured with a filler the symbology accepts, else estimated.
DWORD estimateExtent(HQNCODE ctx, EncoderState& st, const std::u16string& data)
{
    std::u16string filler = data;
    std::replace(filler.begin(), filler.end(), char16_t(0x7F), u'0');
    if (filler != data && encode(ctx, st, filler) > 0)
        return DWORD(MAKELONG(st.geometry.cx, st.geometry.cy));
    const QnCodeBlock& b = st.block;
    const LONG mx = clampModule(b.lModuleX);
    const LONG n = LONG(std::min<size_t>(data.size(), 2000));
    LONG cx, cy;
    const QnSymbology* info = st.selected ? QnFindSymbology(b.wSymbology) : nullptr;
    if (info && (info->flags & QNSYM_2D)) {
        const LONG side = LONG(std::ceil(std::sqrt(double(n) * 8.0 / 0.6))) + 10;
        cx = side * mx;
        cy = side * clampModule(b.lModuleY);
    } else {
        cx = (n * 11 + 35) * mx;
        cy = b.lHeight > 0 ? b.lHeight : 40 * mx;
    }
    return DWORD(MAKELONG(std::clamp<LONG>(cx, 0, kMaxExtent), std::clamp<LONG>(cy, 0, kMaxExtent)));
}

LPWSTR newText(const std::u16string& s)
{
    auto* p = new WCHAR[s.size() + 1];
    std::copy(s.begin(), s.end(), p);
    p[s.size()] = 0;
    return p;
}

// The output mask: each "#" takes the next character of the text, other characters stand as
// they are; characters the mask leaves over are dropped.
std::u16string applyMask(const std::u16string& text, const std::u16string& mask)
{
    if (mask.empty())
        return text;
    std::u16string out;
    size_t i = 0;
    for (char16_t m : mask) {
        if (m == u'#') {
            if (i < text.size())
                out.push_back(text[i++]);
        } else {
            out.push_back(m);
        }
    }
    return out;
}

void putWord(BYTE* p, WORD v)
{
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}
void putLong(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = BYTE(v >> (8 * i));
}

// The metrics answer the sizes the encoder draws: modules, bar height and width brought into
// the range it can make, and the wide-to-narrow ratio of the symbologies with two bar widths as
// it draws them. Every other field is the caller's and comes back as given, whatever the encoder
// makes of it: a description read from a file keeps values this library has no use for (a
// circular shape, an alignment or check byte outside the usual range) through a recalculation,
// and prepare() and buildGeometry() check the values they hand to libzint.
void fillMetrics(const QnCodeBlock& b, QnCodeMetrics* m)
{
    std::memset(m, 0, sizeof(*m));
    const QnSymbology* info = QnFindSymbology(b.wSymbology);
    m->wSymbology = b.wSymbology;
    m->bDevice = b.bDevice;
    m->lModuleX = clampModule(b.lModuleX);
    m->lModuleY = clampModule(b.lModuleY);
    m->lHeight = b.lHeight > 0 ? std::min(b.lHeight, kMaxExtent) : 40 * m->lModuleX;
    m->lWidth = std::clamp<LONG>(b.lWidth, 0, kMaxExtent);
    m->bRatio = info && (info->flags & QNSYM_TWOWIDTH) ? BYTE(ratioOf(b)) : b.bRatio;
    m->lGap = b.lGap;
    m->lSpaceAdjust = b.lSpaceAdjust;
    m->bCheck = b.bCheck;
    m->bDataFormat = b.bDataFormat;
    m->bHumanReadable = b.bHumanReadable;
    m->bCheckInHR = b.bCheckInHR;
    m->bHRAlignment = b.bHRAlignment;
    m->lHRGap = b.lHRGap;
    m->bColumns = b.bColumns;
    m->bRows = b.bRows;
    m->lOptions = b.lOptions;
    m->lOption2 = b.lOption2;
    m->lExtentSize = b.lExtentSize;
    m->lShape = b.lShape;
    m->lInnerRadius = b.lInnerRadius;
    m->lBeginAngle = b.lBeginAngle;
    m->lAngle = b.lAngle;
}

} // namespace

HQNCODE QnCodeOpen()
{
    auto* ctx = new QnCodeContext{};
    ctx->dwSize = sizeof(QnCodeContext);
    ctx->lDpcmX = kDefaultDpcm;
    ctx->lDpcmY = kDefaultDpcm;
    ctx->pState = new EncoderState;
    return ctx;
}

void QnCodeClose(HQNCODE ctx)
{
    if (!ctx || ctx->dwSize != sizeof(QnCodeContext))
        return;
    delete static_cast<EncoderState*>(ctx->pState);
    ctx->dwSize = 0;
    delete ctx;
}

BOOL QnCodeSelect(HQNCODE ctx, const QnCodeBlock* block)
{
    EncoderState* st = stateOf(ctx);
    if (!st || !block || !QnFindSymbology(block->wSymbology))
        return FALSE;
    st->block = *block;
    st->selected = true;
    return TRUE;
}

LONG QnCodeIsValidData(HQNCODE ctx, LPCWSTR data)
{
    EncoderState* st = stateOf(ctx);
    if (!st)
        return QNCODE_E_SYMBOLOGY;
    return encode(ctx, *st, fromWide(data));
}

LONG QnCodeGetGeometry(HQNCODE ctx, LPCWSTR data, QnCodeGeometry* geometry)
{
    EncoderState* st = stateOf(ctx);
    if (!st)
        return QNCODE_E_SYMBOLOGY;
    const LONG r = encode(ctx, *st, fromWide(data));
    if (r > 0 && geometry)
        *geometry = st->geometry;
    return r;
}

HGLOBAL QnCodeGetPrinterData(HQNCODE ctx, LPCWSTR data)
{
    EncoderState* st = stateOf(ctx);
    if (!st)
        return nullptr;
    const std::u16string text = fromWide(data);
    if (encode(ctx, *st, text) <= 0)
        return nullptr;
    // The check characters the block asks for are the printer's to add: it is told the check
    // mode with the selection, and data that carried them already would get them twice.
    const std::u16string& out = text;
    HGLOBAL h = GlobalAlloc(GHND, (out.size() + 1) * sizeof(WCHAR));
    if (!h)
        return nullptr;
    auto* p = static_cast<WCHAR*>(GlobalLock(h));
    std::copy(out.begin(), out.end(), p);
    p[out.size()] = 0;
    GlobalUnlock(h);
    return h;
}

DWORD QnCodeGetExtent(HQNCODE ctx, LPCWSTR data)
{
    EncoderState* st = stateOf(ctx);
    if (!st)
        return 0;
    const std::u16string text = fromWide(data);
    if (encode(ctx, *st, text) > 0)
        return DWORD(MAKELONG(st->geometry.cx, st->geometry.cy));
    if (!st->selected || text.empty())
        return 0;
    return estimateExtent(ctx, *st, text);
}

BOOL QnCodeGetMetrics(HQNCODE ctx, QnCodeMetrics* metrics)
{
    EncoderState* st = stateOf(ctx);
    if (!st || !metrics || !st->selected)
        return FALSE;
    fillMetrics(st->block, metrics);
    return TRUE;
}

int QnCodeGetFace(HQNCODE ctx, int cch, LPWSTR buffer)
{
    EncoderState* st = stateOf(ctx);
    if (!st || !buffer || cch <= 0)
        return 0;
    buffer[0] = 0;
    const QnSymbology* info = st->selected ? QnFindSymbology(st->block.wSymbology) : nullptr;
    if (!info)
        return 0;
    int n = 0;
    for (; info->face[n] && n < cch - 1; ++n)
        buffer[n] = info->face[n];
    buffer[n] = 0;
    return n;
}

LONG QnCodeGetFactors(HQNCODE ctx, int query)
{
    EncoderState* st = stateOf(ctx);
    const QnSymbology* info = st && st->selected ? QnFindSymbology(st->block.wSymbology) : nullptr;
    if (!info)
        return 0;
    const bool twoD = info->flags & QNSYM_2D;
    switch (query) {
    case 1: return 0xFFFF;                                          // module X: 1 to 16
    case 2: case 3: case 4: return twoD ? 0xFFFF : 0;               // module Y and the 2D factors
    case 5: return (info->flags & QNSYM_TWOWIDTH) ? 0xFFFF : 0;     // ratios 2.0 to 3.5
    default: return 0;                                              // 9: no circular shapes
    }
}

int QnCodeEnumCodes(HQNCODE ctx, LPCWSTR face, QNCODEENUMPROC proc, LPARAM data)
{
    if (!proc)
        return 0;
    // The printer data enumerate without a context: the blocks then use 300 dpi.
    QnCodeContext defaults{sizeof(QnCodeContext), kDefaultDpcm, kDefaultDpcm, 0, nullptr};
    if (!stateOf(ctx))
        ctx = &defaults;
    const QString wanted = face ? QString::fromUtf16(face) : QString();
    int count = 0;
    for (const QnSymbology* s = QnSymbologyTable(); s->code; ++s) {
        if (!wanted.isEmpty() && wanted.compare(QString::fromUtf16(s->face), Qt::CaseInsensitive) != 0)
            continue;
        QnCodeBlock b{};
        b.wSymbology = s->code;
        b.bDevice = 0;
        b.lModuleX = std::max<LONG>(1, LONG(std::lround(0.25 * dpcmX(ctx) / 10.0)));
        b.lModuleY = std::max<LONG>(1, LONG(std::lround(0.25 * dpcmY(ctx) / 10.0)));
        b.lHeight = LONG(std::lround(12.0 * dpcmY(ctx) / 10.0));
        b.lWidth = LONG(std::lround(12.0 * dpcmX(ctx) / 10.0));
        b.bRatio = (s->flags & QNSYM_TWOWIDTH) ? kDefaultRatio : 0;
        b.bHumanReadable = 5;
        b.bHRAlignment = 1;
        int n = 0;
        for (; s->face[n] && n < 31; ++n)
            b.szFaceName[n] = s->face[n];
        QnCodeMetrics m;
        fillMetrics(b, &m);
        ++count;
        if (proc(&b, &m, 0, data) == 0)
            break;
    }
    return count;
}

HGLOBAL QnCodeRender(HQNCODE ctx, LPCWSTR data, COLORREF fore, COLORREF back)
{
    EncoderState* st = stateOf(ctx);
    if (!st || encode(ctx, *st, fromWide(data)) <= 0)
        return nullptr;
    const QnCodeGeometry& g = st->geometry;
    LONG w = g.cx, h = g.cy;
    for (const RECT& r : g.bars)
        h = std::max(h, r.bottom);
    if (w <= 0 || h <= 0 || size_t(w) * size_t(h) > kMaxImageBits)
        return nullptr;
    const size_t stride = (size_t(w) + 31) / 32 * 4;
    const size_t header = 40 + 2 * 4;
    HGLOBAL hg = GlobalAlloc(GHND, header + stride * size_t(h));
    if (!hg)
        return nullptr;
    auto* p = static_cast<BYTE*>(GlobalLock(hg));
    putLong(p + 0, 40);
    putLong(p + 4, DWORD(w));
    putLong(p + 8, DWORD(h));     // bottom-up rows
    putWord(p + 12, 1);
    putWord(p + 14, 1);
    putLong(p + 16, 0);
    putLong(p + 20, DWORD(stride * size_t(h)));
    putLong(p + 24, DWORD(dpcmX(ctx) * 100));
    putLong(p + 28, DWORD(dpcmY(ctx) * 100));
    putLong(p + 32, 2);
    putLong(p + 36, 2);
    // Palette: index 0 the back colour, index 1 the fore colour (blue, green, red, 0).
    BYTE* pal = p + 40;
    pal[0] = GetBValue(back), pal[1] = GetGValue(back), pal[2] = GetRValue(back), pal[3] = 0;
    pal[4] = GetBValue(fore), pal[5] = GetGValue(fore), pal[6] = GetRValue(fore), pal[7] = 0;
    BYTE* bits = p + header;
    // Each band's first row is drawn and copied to the others.
    for (const QnCodeBand& band : QnCodeBands(g)) {
        BYTE* first = bits + size_t(h - 1 - band.top) * stride;
        for (const auto& [l, rt] : band.dark) {
            LONG x = l;
            while (x < rt && (x & 7))
                first[x >> 3] |= BYTE(0x80 >> (x & 7)), ++x;
            if (rt - x >= 8) {
                std::memset(first + (x >> 3), 0xFF, size_t((rt - x) >> 3));
                x += (rt - x) & ~7L;
            }
            while (x < rt)
                first[x >> 3] |= BYTE(0x80 >> (x & 7)), ++x;
        }
        for (LONG y = band.top + 1; y < band.bottom; ++y)
            std::memcpy(bits + size_t(h - 1 - y) * stride, first, stride);
    }
    GlobalUnlock(hg);
    return hg;
}

QnCodeHumanLines* QnCodeGetHumanLines(HQNCODE ctx, LPCWSTR data, LPCWSTR mask)
{
    EncoderState* st = stateOf(ctx);
    if (!st || encode(ctx, *st, fromWide(data)) <= 0)
        return nullptr;
    const QnSymbology* info = QnFindSymbology(st->block.wSymbology);
    const QnCodeGeometry& g = st->geometry;
    const LONG mx = std::max<LONG>(1, g.moduleX);
    const LONG top = g.cy, bottom = g.cy + 9 * mx;
    std::vector<std::pair<std::u16string, RECT>> lines;
    const std::u16string text = st->human;
    const size_t plus = text.find(u'+');
    const std::u16string main = text.substr(0, plus);
    // A composite's EAN/UPC digits stand under its linear part, which starts guardAt in.
    const BYTE layout = g.guardLayout;
    const LONG at = g.guardAt;
    auto part = [&](size_t from, size_t n, LONG l, LONG r) {
        if (from < main.size())
            lines.push_back({main.substr(from, n), RECT{at + l * mx, top, at + r * mx, bottom}});
    };
    if (layout == QNG_EAN13 && main.size() == 13) {
        part(0, 1, -7, -1);
        part(1, 6, 3, 45);
        part(7, 6, 50, 92);
    } else if (layout == QNG_EAN8 && main.size() == 8) {
        part(0, 4, 3, 31);
        part(4, 4, 36, 64);
    } else if (layout == QNG_UPCA && main.size() == 12) {
        part(0, 1, -7, -1);
        part(1, 5, 10, 45);
        part(6, 5, 50, 85);
        part(11, 1, 96, 103);
    } else if (layout == QNG_UPCE && main.size() == 8) {
        part(0, 1, -7, -1);
        part(1, 6, 3, 45);
        part(7, 1, 52, 59);
    } else if (!text.empty() && info && (info->flags & QNSYM_2D) && !(info->flags & (QNSYM_DATABAR | QNSYM_COMPOSITE))) {
        // A two-dimensional symbol's line stands clear of its quiet zone (four modules for QR
        // Code, two for the others), and control characters of binary data show as spaces.
        std::u16string shown = applyMask(text, fromWide(mask));
        for (char16_t& c : shown)
            if (c < 0x20 || (c >= 0x80 && c < 0xA0))
                c = u' ';
        const LONG quiet = (st->block.wSymbology == 123 ? 4 : 2) * mx;
        lines.push_back({shown, RECT{0, top + quiet, g.cx, bottom + quiet}});
    } else if (!text.empty()) {
        lines.push_back({applyMask(text, fromWide(mask)), RECT{0, top, g.cx, bottom}});
    }
    if (layout != QNG_NONE && plus != std::u16string::npos && plus + 1 < text.size()) {
        // The add-on's digits stand above its bars, in the band the bars leave them; under a
        // composite's add-on, whose top is the 2D part's.
        const LONG from = at + mainModules(layout) * mx;
        if (info && (info->flags & QNSYM_COMPOSITE)) {
            lines.push_back({text.substr(plus + 1), RECT{from, top, g.cx, bottom}});
        } else {
            const LONG band = st->block.lOption2 > 0 ? std::min(st->block.lOption2, g.cy) : 9 * mx;
            lines.push_back({text.substr(plus + 1), RECT{from, 0, g.cx, band}});
        }
    }
    auto* set = new QnCodeHumanLines;
    set->count = LONG(lines.size());
    set->texts = new LPWSTR[lines.size() ? lines.size() : 1];
    set->rects = new RECT[lines.size() ? lines.size() : 1];
    for (size_t i = 0; i < lines.size(); ++i) {
        set->texts[i] = newText(lines[i].first);
        set->rects[i] = lines[i].second;
    }
    return set;
}

void QnCodeFreeHumanLines(QnCodeHumanLines* lines)
{
    if (!lines)
        return;
    for (LONG i = 0; i < lines->count; ++i)
        delete[] lines->texts[i];
    delete[] lines->texts;
    delete[] lines->rects;
    delete lines;
}

LPCWSTR QnCodeGetCheckText(HQNCODE ctx, LPCWSTR data)
{
    EncoderState* st = stateOf(ctx);
    if (!st)
        return u"";
    const std::u16string text = fromWide(data);
    st->answer.clear();
    if (encode(ctx, *st, text) > 0) {
        st->answer = st->check;
    } else if (const QnSymbology* info = st->selected ? QnFindSymbology(st->block.wSymbology) : nullptr) {
        // Data refused only for its length may still have a check character (a data check).
        st->answer = (info->flags & QNSYM_HRDATA) ? optionalCheck(*info, st->block, text) : std::u16string();
    }
    return st->answer.c_str();
}

WCHAR CKMod10(LPCWSTR digits)
{
    std::u16string d;
    for (size_t i = 0; digits && digits[i] && i < 64; ++i)
        d.push_back(digits[i] >= u'0' && digits[i] <= u'9' ? digits[i] : u'0');
    return mod10Weighted(d);
}

std::vector<QnCodeBand> QnCodeBands(const QnCodeGeometry& g)
{
    const LONG w = g.cx;
    LONG h = g.cy;
    for (const RECT& r : g.bars)
        h = std::max(h, r.bottom);
    std::vector<QnCodeBand> bands;
    if (w <= 0 || h <= 0)
        return bands;
    // Rows between two consecutive rectangle edges are alike.
    // The marks of a row share its edges: each pair is taken once.
    std::vector<LONG> edges{0, h};
    for (size_t i = 0; i < g.bars.size(); ++i) {
        const RECT& r = g.bars[i];
        if (i > 0 && r.top == g.bars[i - 1].top && r.bottom == g.bars[i - 1].bottom)
            continue;
        edges.push_back(std::clamp<LONG>(r.top, 0, h));
        edges.push_back(std::clamp<LONG>(r.bottom, 0, h));
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<size_t> order(g.bars.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto byTop = [&](size_t a, size_t b) { return g.bars[a].top < g.bars[b].top; };
    if (!std::is_sorted(order.begin(), order.end(), byTop))
        std::stable_sort(order.begin(), order.end(), byTop);
    std::vector<size_t> active;
    size_t next = 0;
    bands.reserve(edges.size() - 1);
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        QnCodeBand band;
        band.top = edges[i];
        band.bottom = edges[i + 1];
        while (next < order.size() && g.bars[order[next]].top <= band.top)
            active.push_back(order[next++]);
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [&](size_t k) { return g.bars[k].bottom <= band.top; }),
                     active.end());
        band.dark.reserve(active.size());
        for (size_t k : active) {
            const LONG l = std::max<LONG>(g.bars[k].left, 0), r = std::min<LONG>(g.bars[k].right, w);
            if (l < r)
                band.dark.emplace_back(l, r);
        }
        // A symbol's marks come row by row, left to right: mostly in order already.
        if (!std::is_sorted(band.dark.begin(), band.dark.end()))
            std::sort(band.dark.begin(), band.dark.end());
        size_t out = 0;
        for (size_t k = 0; k < band.dark.size(); ++k) {
            if (out > 0 && band.dark[k].first <= band.dark[out - 1].second)
                band.dark[out - 1].second = std::max(band.dark[out - 1].second, band.dark[k].second);
            else
                band.dark[out++] = band.dark[k];
        }
        band.dark.resize(out);
        bands.push_back(std::move(band));
    }
    return bands;
}

QnCodeGeometry QnCodeRotateGeometry(const QnCodeGeometry& g, LONG rotation)
{
    LONG w = g.cx, h = g.cy;
    for (const RECT& r : g.bars)
        h = std::max(h, r.bottom);
    QnCodeGeometry out = g;
    const LONG quarter = ((rotation % 3600 + 3600) % 3600) / 900;
    if (quarter == 1 || quarter == 3) {
        out.cx = h;
        out.cy = w;
    } else {
        out.cx = w;
        out.cy = h;
    }
    for (size_t i = 0; i < g.bars.size(); ++i) {
        const RECT& r = g.bars[i];
        RECT& o = out.bars[i];
        switch (quarter) {
        case 1: o = RECT{r.top, w - r.right, r.bottom, w - r.left}; break;       // a quarter turn left
        case 2: o = RECT{w - r.right, h - r.bottom, w - r.left, h - r.top}; break;
        case 3: o = RECT{h - r.bottom, r.left, h - r.top, r.right}; break;       // a quarter turn right
        default: break;
        }
    }
    return out;
}
