// A thermal-printer driver that writes ZPL II, the command language of most thermal label
// printers, to its port: a file or character device ("FILE:<path>" or a path) or raw TCP
// ("<host>:<port>"). Printer fonts 0 (scalable) and A-H, lines and boxes (^GB), pictures (^GFA),
// Code 128, EAN-13, QR and Data Matrix drawn by the printer, quantities by ^PQ.
#include <marlo/krv_driver.h>

#include "ZplRfid.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// The printer's bitmap fonts: cell height and width in dots at 8 dots per mm; other
// resolutions scale them.
struct BitmapFont {
    char name;
    int height, width;
};
constexpr BitmapFont kBitmapFonts[] = {{'A', 9, 5},   {'B', 11, 7},  {'C', 18, 10}, {'D', 18, 10},
                                       {'E', 28, 15}, {'F', 26, 13}, {'G', 60, 40}, {'H', 21, 13}};

// The symbologies the printer draws.
enum Symbology : uint8_t { kCode128 = 1, kEan13 = 2, kQr = 3, kDataMatrix = 4 };
struct Code {
    Symbology id;
    const char* name;
};
constexpr Code kCodes[] = {{kCode128, "Code 128"}, {kEan13, "EAN-13"}, {kQr, "QR Code"}, {kDataMatrix, "Data Matrix"}};

struct Printer {
    std::string model, port;
    std::string target; // where the current job goes: the port, or the document's output file
    int dpi = 203;
    int copies = 1;
    KRV_LOGFONTA font{};
    KRV_CODERECORD code{};
    int moduleWidth = 2, barHeight = 100;
    std::string label; // the page being written
    std::string job;   // the document's pages
    int anchor = 0;
};

std::mutex g_mutex;
std::map<KRV_CONTEXT, Printer> g_printers;
KRV_CONTEXT g_next = 1;

Printer* Find(KRV_CONTEXT ctx)
{
    auto it = g_printers.find(ctx);
    return it == g_printers.end() ? nullptr : &it->second;
}

// The resolution of a model name: "... 300" and "... 600" models, else 203 dpi.
int DpiOf(const std::string& model)
{
    if (model.find("600") != std::string::npos)
        return 600;
    if (model.find("300") != std::string::npos)
        return 300;
    return 203;
}

const BitmapFont* BitmapFontOf(const char* face)
{
    if (face && std::strncmp(face, "ZPL ", 4) == 0 && face[4] && !face[5])
        for (const BitmapFont& f : kBitmapFonts)
            if (f.name == face[4])
                return &f;
    return nullptr;
}

char Rotation(int escapement)
{
    switch (((escapement % 3600) + 3600) % 3600) {
    case 900: return 'R';
    case 1800: return 'I';
    case 2700: return 'B';
    default: return 'N';
    }
}

// ^FH field data: '^', '~', '_' and bytes outside printable ASCII as _XX.
std::string FieldData(const char* text, int count)
{
    std::string out = "^FH^FD";
    for (int i = 0; i < count && text[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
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

void FieldOrigin(Printer& p, int x, int y)
{
    p.label += "^FO" + std::to_string(std::max(0, x)) + "," + std::to_string(std::max(0, y));
}

// The font's cell in dots: height and character width.
void Cell(const Printer& p, int& height, int& width)
{
    height = std::abs(p.font.lfHeight) ? std::abs(p.font.lfHeight) : 30;
    width = p.font.lfWidth ? std::abs(p.font.lfWidth) : height * 6 / 10;
    if (const BitmapFont* f = BitmapFontOf(p.font.lfFaceName)) {
        const int scale = std::max(1, p.dpi / 203);
        const int magnify = std::max(1, height / (f->height * scale));
        height = f->height * scale * magnify;
        width = f->width * scale * magnify;
    }
}

bool WritePort(const std::string& port, const std::string& data)
{
    // A port named as a file ("FILE:<path>", also the document's own output) is always a file,
    // whatever its name looks like; only a bare "<host>:<port>" is a network printer.
    const bool file = port.rfind("FILE:", 0) == 0;
    std::string target = file ? port.substr(5) : port;
    const size_t colon = target.rfind(':');
    if (!file && target.find('/') == std::string::npos && colon != std::string::npos) {
        addrinfo hints{}, *found = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(target.substr(0, colon).c_str(), target.substr(colon + 1).c_str(), &hints, &found) != 0)
            return false;
        bool ok = false;
        for (addrinfo* a = found; a && !ok; a = a->ai_next) {
            const int s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (s < 0)
                continue;
            if (connect(s, a->ai_addr, a->ai_addrlen) == 0) {
                size_t sent = 0;
                while (sent < data.size()) {
                    const ssize_t n = send(s, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += size_t(n);
                }
                ok = sent == data.size();
            }
            close(s);
        }
        freeaddrinfo(found);
        return ok;
    }
    FILE* f = std::fopen(target.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" {

KRV_CONTEXT D_EnableDriver(KRV_DEVMODEA* dm, KRV_CAPABILITIES* caps, const char* model, const char* port, void*)
{
    std::lock_guard lock(g_mutex);
    const KRV_CONTEXT ctx = g_next++;
    Printer& p = g_printers[ctx];
    p.model = model ? model : "";
    p.port = port ? port : "";
    p.dpi = DpiOf(p.model);
    if (dm && dm->dmPrintQuality > 0)
        p.dpi = dm->dmPrintQuality;
    if (caps) {
        std::memset(caps, 0, sizeof *caps);
        caps->caps[2 - 1] = 104;                        // 8: width in dots (104 mm)
        caps->caps[0] = 2;                              // technology: raster printer
        caps->caps[12 / 2 - 1] = 1;                     // bits per pixel
        caps->caps[14 / 2 - 1] = 1;                     // planes
        caps->dpiX = caps->dpiY = int16_t(p.dpi);
        caps->flags = KRV_CAPF_LABELS_PER_PAGE;
    }
    return ctx;
}

int32_t D_Disable(KRV_CONTEXT ctx)
{
    zpl_rfid::ForgetPrinter(ctx);
    std::lock_guard lock(g_mutex);
    return g_printers.erase(ctx) ? 1 : 0;
}

int32_t D_GetDevMode(KRV_CONTEXT, KRV_DEVMODEA* dm, const char* model, const char*, const char*)
{
    if (!dm)
        return sizeof(KRV_DEVMODEA);
    std::memset(dm, 0, sizeof *dm);
    std::snprintf(dm->dmDeviceName, sizeof dm->dmDeviceName, "ZPL %s", model ? model : "");
    dm->dmSpecVersion = 0x0401;
    dm->dmSize = sizeof *dm;
    dm->dmFields = 0x2400 | 0x0002 | 0x0004 | 0x0008 | 0x0100;
    dm->dmPrintQuality = dm->dmYResolution = int16_t(DpiOf(model ? model : ""));
    dm->dmPaperSize = 256;
    dm->dmPaperWidth = 1000;
    dm->dmPaperLength = 500;
    dm->dmCopies = 1;
    return 1;
}

int32_t D_ResetDriver(KRV_CONTEXT ctx, KRV_DEVMODEA* dm, KRV_CAPABILITIES* caps)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p)
        return 0;
    if (dm && dm->dmPrintQuality > 0)
        p->dpi = dm->dmPrintQuality;
    if (caps)
        caps->dpiX = caps->dpiY = int16_t(p->dpi);
    return 1;
}

int32_t D_RealizeDM(KRV_CONTEXT, const KRV_DEVMODEA* in, KRV_DEVMODEA* out, const char*)
{
    if (in && out && in != out)
        std::memcpy(out, in, sizeof *out);
    return 1;
}
int32_t D_SaveDM(KRV_CONTEXT, const KRV_DEVMODEA*, const char*, const char*, const char*) { return 1; }

int32_t D_DevCaps(KRV_CONTEXT, const char* model, const char*, uint16_t capability, void* out, const KRV_DEVMODEA*)
{
    const int dpi = DpiOf(model ? model : "");
    switch (capability) {
    case KRV_DC_PAPERS:
        if (out)
            static_cast<uint16_t*>(out)[0] = 256;
        return 1;
    case KRV_DC_PAPERNAMES:
        if (out)
            std::snprintf(static_cast<char*>(out), 64, "Label 100 x 50 mm");
        return 1;
    case KRV_DC_PAPERSIZE:
        if (out)
            *static_cast<KRV_POINT*>(out) = {1000, 500};
        return 1;
    case KRV_DC_MAXEXTENT:
        if (out)
            *static_cast<KRV_POINT*>(out) = {1040, 9999};
        return 1;
    case KRV_DC_MINEXTENT:
        if (out)
            *static_cast<KRV_POINT*>(out) = {100, 50};
        return dpi > 0;
    default: return 0;
    }
}

int32_t D_EnumFonts(KRV_CONTEXT ctx, const char* face, KRV_FONTENUMPROC callback, intptr_t value)
{
    int dpi = 203;
    {
        std::lock_guard lock(g_mutex);
        if (Printer* p = Find(ctx))
            dpi = p->dpi;
    }
    int32_t result = 0;
    auto offer = [&](const char* name, int height, int width) {
        if (face && std::strcmp(face, name) != 0)
            return;
        KRV_ENUMLOGFONTEXA f{};
        KRV_NEWTEXTMETRICEXA m{};
        std::snprintf(f.elfLogFont.lfFaceName, sizeof f.elfLogFont.lfFaceName, "%s", name);
        std::snprintf(f.elfFullName, sizeof f.elfFullName, "%s", name);
        f.elfLogFont.lfHeight = height;
        f.elfLogFont.lfWidth = width;
        f.elfLogFont.lfWeight = 400;
        f.elfLogFont.lfPitchAndFamily = 0x31;
        m.ntmTm.tm.tmHeight = height;
        m.ntmTm.tm.tmAscent = height * 8 / 10;
        m.ntmTm.tm.tmDescent = height - m.ntmTm.tm.tmAscent;
        m.ntmTm.tm.tmAveCharWidth = m.ntmTm.tm.tmMaxCharWidth = width;
        m.ntmTm.tm.tmWeight = 400;
        m.ntmTm.tm.tmLastChar = 0xFF;
        m.ntmTm.tm.tmDefaultChar = '?';
        m.ntmTm.tm.tmBreakChar = ' ';
        m.ntmTm.tm.tmPitchAndFamily = 0x08 | 0x01;
        m.ntmTm.tm.tmDigitizedAspectX = m.ntmTm.tm.tmDigitizedAspectY = dpi;
        if (callback)
            result = callback(&f, &m, KRV_DEVICE_FONTTYPE, value);
    };
    offer("ZPL 0", 30 * dpi / 203, 0);
    const int scale = std::max(1, dpi / 203);
    for (const BitmapFont& b : kBitmapFonts) {
        const char name[] = {'Z', 'P', 'L', ' ', b.name, 0};
        offer(name, b.height * scale, b.width * scale);
    }
    return result;
}

int32_t D_SelectFont(KRV_CONTEXT ctx, const KRV_LOGFONTA* font)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p || !font)
        return -1;
    p->font = *font;
    return 1;
}

int32_t D_GetTextExt(KRV_CONTEXT ctx, const char* text, int32_t count)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p || !text)
        return 0;
    int height, width;
    Cell(*p, height, width);
    const int gap = BitmapFontOf(p->font.lfFaceName) ? std::max(1, width / 5) : 0;
    const int total = std::min(0x7FFF, count * (width + gap));
    return (std::min(0x7FFF, height) << 16) | total;
}

int32_t D_GetTextMetrics(KRV_CONTEXT ctx, KRV_TEXTMETRICA* tm)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p || !tm)
        return 0;
    int height, width;
    Cell(*p, height, width);
    std::memset(tm, 0, sizeof *tm);
    tm->tmHeight = height;
    tm->tmAscent = height * 8 / 10;
    tm->tmDescent = height - tm->tmAscent;
    tm->tmAveCharWidth = tm->tmMaxCharWidth = width;
    tm->tmWeight = 400;
    tm->tmLastChar = 0xFF;
    tm->tmDefaultChar = '?';
    tm->tmBreakChar = ' ';
    tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = p->dpi;
    return 1;
}

int32_t D_GetTextFace(KRV_CONTEXT ctx, int32_t size, char* face)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p || !face || size <= 0)
        return 0;
    std::snprintf(face, size_t(size), "%s", p->font.lfFaceName);
    return int32_t(std::strlen(face));
}

int32_t D_TextOut(KRV_CONTEXT ctx, const KRV_POINT* at, const char* text, int32_t count, KRV_COLORREF, int32_t,
                  KRV_COLORREF)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p || !at || !text || count < 0)
        return 0;
    int height, width;
    Cell(*p, height, width);
    const BitmapFont* bitmap = BitmapFontOf(p->font.lfFaceName);
    FieldOrigin(*p, at->x, at->y);
    p->label += std::string("^A") + (bitmap ? bitmap->name : '0') + Rotation(p->font.lfEscapement) + "," +
                std::to_string(height) + "," + std::to_string(width);
    p->label += FieldData(text, count);
    return 1;
}

int32_t D_SELECTBRUSH(KRV_CONTEXT, const KRV_LOGBRUSH*) { return 1; }
int32_t D_SELECTPEN(KRV_CONTEXT, const KRV_LOGPEN*) { return 1; }
int32_t D_SelectPalette(KRV_CONTEXT, void*) { return 1; }

int32_t D_PatBlt(KRV_CONTEXT ctx, const KRV_POINT* origin, const KRV_POINT* extent, uint32_t)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p || !origin || !extent)
        return 0;
    const int w = std::abs(extent->x), h = std::abs(extent->y);
    FieldOrigin(*p, origin->x, origin->y);
    p->label += "^GB" + std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(std::min(w, h)) + "^FS";
    return 1;
}

int32_t D_Output(KRV_CONTEXT ctx, int32_t style, int32_t count, const KRV_POINT* points, int32_t)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p || !points || count < 2)
        return 0;
    const int left = std::min(points[0].x, points[1].x), top = std::min(points[0].y, points[1].y);
    const int w = std::abs(points[1].x - points[0].x), h = std::abs(points[1].y - points[0].y);
    FieldOrigin(*p, left, top);
    const int thickness = 2;
    if (style == KRV_OUT_ELLIPSE)
        p->label += "^GE" + std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(thickness) + "^FS";
    else if (style == KRV_OUT_POLYLINE && count == 2)
        p->label += "^GB" + std::to_string(std::max(w, 1)) + "," + std::to_string(std::max(h, 1)) + "," +
                    std::to_string(std::max(1, std::min(std::max(w, 1), std::max(h, 1)))) + "^FS";
    else
        p->label += "^GB" + std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(thickness) + "^FS";
    return 1;
}

// A packed 1-bit bitmap (BITMAPINFOHEADER, two palette entries, bottom-up rows) as ^GFA.
int32_t D_PrintDIB(KRV_CONTEXT ctx, const KRV_POINT* at, const KRV_SIZE*, const void* dib, uint32_t)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p || !at || !dib)
        return 0;
    const uint8_t* b = static_cast<const uint8_t*>(dib);
    int32_t headerSize, width, height;
    uint16_t bits;
    std::memcpy(&headerSize, b, 4);
    std::memcpy(&width, b + 4, 4);
    std::memcpy(&height, b + 8, 4);
    std::memcpy(&bits, b + 14, 2);
    if (bits != 1 || width <= 0 || height == 0 || width > 32767 || std::abs(height) > 32767)
        return 0;
    const uint8_t* palette = b + headerSize;
    // Which index is black: the darker palette entry.
    const int dark0 = palette[0] + palette[1] + palette[2], dark1 = palette[4] + palette[5] + palette[6];
    const bool invert = dark0 < dark1; // index 0 black: ZPL's 1 bits are black
    const uint8_t* rows = palette + 8;
    const int stride = ((width + 31) / 32) * 4, bytesPerRow = (width + 7) / 8, h = std::abs(height);
    std::string hex;
    static const char digits[] = "0123456789ABCDEF";
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = rows + size_t(height > 0 ? h - 1 - y : y) * size_t(stride);
        for (int x = 0; x < bytesPerRow; ++x) {
            uint8_t v = invert ? uint8_t(~row[x]) : row[x];
            if (x == bytesPerRow - 1 && width % 8)
                v &= uint8_t(0xFF << (8 - width % 8));
            hex += digits[v >> 4];
            hex += digits[v & 15];
        }
    }
    FieldOrigin(*p, at->x, at->y);
    const int total = bytesPerRow * h;
    p->label += "^GFA," + std::to_string(total) + "," + std::to_string(total) + "," + std::to_string(bytesPerRow) +
                "," + hex + "^FS";
    return 1;
}

int32_t D_EnumCodes(KRV_CONTEXT, const char* name, KRV_CODEENUMPROC callback, intptr_t value)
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
        m.symbology = c.id;
        if (callback)
            result = callback(&r, &m, 0, value);
    }
    return result;
}

int32_t D_SelectCode(KRV_CONTEXT ctx, const KRV_CODERECORD* code)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p || !code)
        return 0;
    p->code = *code;
    return 1;
}

int32_t D_GetCodeExt(KRV_CONTEXT ctx, const char* data, int32_t length)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p || !data)
        return 0;
    int w = 0, h = p->barHeight;
    switch (p->code.symbology) {
    case kEan13: w = 95 * p->moduleWidth; break;
    case kQr: w = h = 29 * p->moduleWidth * 2; break;
    case kDataMatrix: w = h = 24 * p->moduleWidth * 2; break;
    default: w = (11 * (length + 3) + 2 + 20) * p->moduleWidth; break;
    }
    return (std::min(h, 0x7FFF) << 16) | std::min(w, 0x7FFF);
}

int32_t D_GetHumanFont(KRV_CONTEXT, KRV_LOGFONTA*, const char*) { return 1; }
int32_t D_GetCodeMetrics(KRV_CONTEXT, KRV_CODEMETRICS*) { return 1; }

int32_t D_GetCodeFace(KRV_CONTEXT ctx, int32_t size, char* face)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p || !face || size <= 0 || !p->code.name[0])
        return 0;
    std::snprintf(face, size_t(size), "%s", p->code.name);
    return 1;
}

int32_t D_CodeOut(KRV_CONTEXT ctx, const KRV_POINT* at, const char* data, int32_t length, KRV_COLORREF, int32_t,
                  KRV_COLORREF)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p || !at || !data || length < 0)
        return 0;
    const char r = Rotation(p->font.lfEscapement);
    FieldOrigin(*p, at->x, at->y);
    p->label += "^BY" + std::to_string(p->moduleWidth);
    const std::string h = std::to_string(p->barHeight);
    switch (p->code.symbology) {
    case kEan13: p->label += std::string("^BE") + r + "," + h + ",Y,N"; break;
    case kQr: p->label += std::string("^BQ") + r + ",2," + std::to_string(p->moduleWidth * 2); break;
    case kDataMatrix: p->label += std::string("^BX") + r + "," + std::to_string(p->moduleWidth * 2) + ",200"; break;
    default: p->label += std::string("^BC") + r + "," + h + ",Y,N,N,A"; break;
    }
    // QR data carries its error correction and input mode in front.
    const std::string prefix = p->code.symbology == kQr ? "QA," : "";
    p->label += "^FH^FD" + prefix + FieldData(data, length).substr(6);
    return 1;
}

int32_t D_IsValidData(KRV_CONTEXT, const char* data) { return data && *data; }

int32_t D_Escape(KRV_CONTEXT ctx, int32_t code, int32_t number, const char*, intptr_t value)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    switch (code) {
    case KRV_ESC_ANCHOR:
        if (p)
            p->anchor = number;
        return 1;
    case KRV_ESC_COUNTER_START:
        if (value)
            static_cast<char*>(reinterpret_cast<void*>(value))[0] = 0;
        return 1;
    default: return 0;
    }
}

int32_t D_StartDoc(KRV_CONTEXT ctx, const KRV_DOCINFOA* doc)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p)
        return -1;
    p->job.clear();
    // An output file serves this job only; the printer's port stays as configured.
    p->target = doc && doc->lpszOutput && *doc->lpszOutput ? std::string("FILE:") + doc->lpszOutput : p->port;
    return 1;
}

int32_t D_StartMultiplePage(KRV_CONTEXT ctx)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p)
        return -1;
    // Texts come in the engine's 8-bit code page, Windows-1252 (^CI27); the printer's default
    // character set would print other glyphs for every byte above 0x7F.
    p->label = "^XA^CI27^LH0,0";
    return 1;
}

int32_t D_EndMultiplePage(KRV_CONTEXT ctx)
{
    // The tag objects ask the engine for their values: outside the driver's lock.
    bool rfidOk = true;
    const std::string rfid = zpl_rfid::LabelCommands(ctx, rfidOk);
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p)
        return -1;
    if (!rfidOk) {
        p->label.clear();
        return -1;
    }
    p->label += rfid;
    p->label += "^PQ" + std::to_string(std::max(1, p->copies)) + "^XZ\n";
    p->job += p->label;
    p->label.clear();
    return 1;
}

int32_t D_EndDoc(KRV_CONTEXT ctx)
{
    std::string port, job;
    {
        std::lock_guard lock(g_mutex);
        Printer* p = Find(ctx);
        if (!p)
            return -1;
        port = p->target.empty() ? p->port : p->target;
        job.swap(p->job);
    }
    return WritePort(port, job) ? 1 : -1;
}

int32_t D_AbortDoc(KRV_CONTEXT ctx)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p)
        return -1;
    p->job.clear();
    p->label.clear();
    return 1;
}

int32_t D_SetAbortProc(KRV_CONTEXT, KRV_ABORTPROC) { return 1; }
int32_t D_SetupDlg(KRV_CONTEXT, void*) { return 0; }
int32_t D_SetVarInfo(KRV_CONTEXT, int32_t, int32_t, const void*) { return 1; }

int32_t D_GetDrvCaps(KRV_CONTEXT, int32_t group, int32_t index)
{
    if (group == 4 && index == 0)
        return 99999; // copies by ^PQ
    if (group == 4 && index == 1)
        return 99999;
    if (group == 6 && index == 1)
        return 1; // RFID tag encoding (ZplRfid.cpp)
    return 0;
}

int32_t D_SetCountry(KRV_CONTEXT, int32_t, int32_t, void*) { return 1; }
int32_t D_CheckFormat(KRV_CONTEXT, const KRV_DEVMODEA*) { return 1; }
int32_t D_SetParentWindow(KRV_CONTEXT, void*) { return 1; }
int32_t D_SetPFMessageBox(KRV_CONTEXT, KRV_MESSAGEBOXPROC, void*) { return 1; }
int32_t D_GetSpecificOptions(KRV_CONTEXT, intptr_t, intptr_t, intptr_t) { return 0; }
int32_t D_SetSpecificOptions(KRV_CONTEXT, intptr_t) { return 0; }

// For the engine's print runs: the quantity of the labels that follow (^PQ).
KRV_EXPORT int32_t zpl_set_copies(KRV_CONTEXT ctx, int32_t copies)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p)
        return 0;
    p->copies = copies;
    return 1;
}

} // extern "C"
