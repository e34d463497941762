// A thermal-printer driver that writes ZPL II, the command language of most thermal label
// printers, to its port: a file or character device ("FILE:<path>" or a path) or raw TCP
// ("<host>:<port>", connect and send bounded by a time-out). Printer fonts 0 (scalable) and A-H,
// lines and boxes (^GB), pictures (^GFA), Code 128, EAN-13, QR and Data Matrix drawn by the
// printer; the engine's runs repeated by ^PQ and its counters counted by ^SF; the page, home,
// darkness, speed and media handling from the device mode.
#include "ZplSettings.h"

#include "ZplCodes.h"
#include "ZplRfid.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The printer's bitmap fonts: cell height and width in dots at 8 dots per mm; other
// resolutions scale them.
struct BitmapFont {
    char name;
    int height, width;
};
constexpr BitmapFont kBitmapFonts[] = {{'A', 9, 5},   {'B', 11, 7},  {'C', 18, 10}, {'D', 18, 10},
                                       {'E', 28, 15}, {'F', 26, 13}, {'G', 60, 40}, {'H', 21, 13}};

using namespace zpl;

int32_t Get32(const KRV_DEVMODEA* dm, size_t offset)
{
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(dm) + offset, 4);
    return v;
}
void Put32(KRV_DEVMODEA* dm, size_t offset, int32_t v) { std::memcpy(reinterpret_cast<uint8_t*>(dm) + offset, &v, 4); }

size_t BlockSize(const KRV_DEVMODEA* dm) { return size_t(dm->dmSize) + dm->dmDriverExtra; }

bool HasPrivatePart(const KRV_DEVMODEA* dm)
{
    if (!dm || BlockSize(dm) < kDmBlockSize)
        return false;
    uint16_t signature;
    std::memcpy(&signature, reinterpret_cast<const uint8_t*>(dm) + 148, 2);
    return signature == KRV_DM_SIGNATURE || signature == KRV_DM_SIGNATURE + 1;
}

// What a device mode tells the printer about the run and the stock.
struct Setup {
    int pageCopies = 1, quantity = 1, labelCopies = 1, cutInterval = 0;
    uint32_t variation = 1;
    int rows = 1, columns = 1;
    int pageWidth = 0, pageHeight = 0; // tenths of a millimetre
    int darkness = -1, speed = 0, media = 0, homeX = 0, homeY = 0, shift = 0;
    int timeOut = 10000;
};

// A counter the printer runs: the next field's digits step by the increment (^SF).
struct Serial {
    bool active = false;
    std::string prefix, suffix, increment;
    char base = 'D';
    long long repeat = 1; // labels each value shows on before it steps
};

struct Printer;

// Where a job's pages go as they are made: the port opened when the first part is sent (a file
// or device opened without blocking, a network printer connected within the time-out) and each
// part written within the time-out.
struct Output {
    int fd = -1;
    bool failed = false;
    unsigned long long sending = 0; // the send under way (it may wait for the port), 0 none
    bool regularFile = false; // a file this job created or emptied
    std::string path;         // the file's name, for removing what an aborted job wrote
};


// A field of the page whose digits the printer steps, where it lies in the page's commands and
// how it is written again for another value of its variable: the printer's serial number keeps
// as many digits as the field had, so a value that needs more goes out in a format of its own.
struct CountedField {
    size_t begin = 0, end = 0; // the field's commands in the page
    std::string value;         // the value written
    size_t prefix = 0, suffix = 0; // characters of the value before and after its digits
    int base = 10;
    std::string increment;     // the ^SF step, digits of the base
    std::function<std::string(const Printer&, const std::string&)> write; // the field's commands for a value
};

struct Printer {
    KRV_CONTEXT ctx = 0;
    KRV_ABORTPROC abortProc = nullptr; // the engine's: asked while the port is waited for
    std::string model, port;
    std::string target; // where the current job goes: the port, or the document's output file
    int dpi = 203;
    Setup setup;
    Serial serial;
    KRV_LOGFONTA font{};
    KRV_CODERECORD code{};
    std::string label; // the page being written
    long long labelRepeat = 1; // labels each value of the page's counted fields shows on
    std::vector<CountedField> counted; // the page's fields whose digits the printer steps
    std::string job;   // the document's pages not yet sent
    Output out;        // where they go
    long long pages = 0; // the job's pages made
    bool inJob = false;  // between a job's start and its end
    KRV_LOGPEN pen{0, {1, 1}, 0};     // the shapes' outline
    KRV_LOGBRUSH brush{1, 0xFFFFFF, 0}; // the shapes' fill (hollow until the engine selects one)
    int anchor = 0;
    bool utf8 = false; // label texts come in UTF-8 (the engine asked), else in Windows-1252
    std::string failure; // why the current or last job did not reach its port
};

std::mutex g_mutex;
std::map<KRV_CONTEXT, Printer> g_printers;
KRV_CONTEXT g_next = 1;

Printer* Find(KRV_CONTEXT ctx)
{
    auto it = g_printers.find(ctx);
    return it == g_printers.end() ? nullptr : &it->second;
}

void ReadSetup(Printer& p, const KRV_DEVMODEA* dm)
{
    if (!dm)
        return;
    if (dm->dmPrintQuality > 0)
        p.dpi = dm->dmPrintQuality;
    Setup& s = p.setup;
    s.pageCopies = std::max<int>(1, dm->dmCopies);
    if (!HasPrivatePart(dm))
        return;
    auto positive = [](int32_t v) { return std::max<int32_t>(v, 1); };
    s.pageCopies = positive(Get32(dm, KRV_DM_PAGE_COPIES));
    s.quantity = positive(Get32(dm, KRV_DM_QUANTITY));
    s.labelCopies = positive(Get32(dm, KRV_DM_LABEL_COPIES));
    s.cutInterval = std::max<int32_t>(Get32(dm, KRV_DM_CUT_INTERVAL), 0);
    s.variation = uint32_t(Get32(dm, KRV_DM_VARIATION));
    s.rows = positive(Get32(dm, KRV_DM_ROWS));
    s.columns = positive(Get32(dm, KRV_DM_COLUMNS));
    s.pageWidth = std::clamp<int32_t>(Get32(dm, KRV_DM_PAGE_WIDTH), 0, 100000);
    s.pageHeight = std::clamp<int32_t>(Get32(dm, KRV_DM_PAGE_HEIGHT), 0, 100000);
    s.darkness = std::clamp<int32_t>(Get32(dm, kDmDarkness), -1, 30);
    s.speed = std::clamp<int32_t>(Get32(dm, kDmSpeed), 0, 14);
    s.media = std::clamp<int32_t>(Get32(dm, kDmMedia), 0, 3);
    s.homeX = std::clamp<int32_t>(Get32(dm, kDmHomeX), -9999, 9999);
    s.homeY = std::clamp<int32_t>(Get32(dm, kDmHomeY), -9999, 9999);
    s.shift = std::clamp<int32_t>(Get32(dm, kDmShift), -9999, 9999);
    const int32_t timeOut = Get32(dm, kDmTimeOut);
    s.timeOut = timeOut > 0 ? std::min<int32_t>(timeOut, 600000) : 10000;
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

// The engine turns texts counter-clockwise (escapement in tenths of a degree), the printer's
// orientations are clockwise: R 90, I 180, B 270 degrees.
char Rotation(int escapement)
{
    switch (((escapement % 3600) + 3600) % 3600) {
    case 900: return 'B';
    case 1800: return 'I';
    case 2700: return 'R';
    default: return 'N';
    }
}

// ^FH field data of a text of at most count bytes, ended by its first NUL.
std::string FieldData(const char* text, int count)
{
    return zpl::HexField(std::string_view(text, ::strnlen(text, size_t(std::max(count, 0)))));
}

// The characters of a text: its bytes, or in UTF-8 the bytes that start a character.
size_t CharCount(const Printer& p, const char* text, size_t bytes)
{
    if (!p.utf8)
        return bytes;
    size_t n = 0;
    for (size_t i = 0; i < bytes; ++i)
        n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return n;
}

// The labels of a page (its columns and rows), at least 1.
long long LabelsPerPage(const Setup& s) { return std::max(1LL, (long long)s.rows * s.columns); }

// The step of a counted field from one page to the next: on a stock of several labels a page
// that shows several values (each on its label copies times its repeat, a number of labels that
// divides the page's), a field steps over all the values of its page.
std::string PageIncrement(const Printer& p, const Serial& serial)
{
    const Setup& s = p.setup;
    const long long perPage = LabelsPerPage(s);
    const long long group = (long long)s.labelCopies * serial.repeat;
    const std::string& increment = serial.increment;
    // (A step of more than 18 digits is not one the printer can take: left as it is.)
    if (perPage <= group || perPage % group != 0 || increment.size() > 9 || perPage / group > 999999999)
        return increment;
    return std::to_string(std::stoll(increment) * (perPage / group));
}

// The number base of a counter's digits, 0 for one the printer does not count.
int BaseOf(const Serial& s)
{
    switch (s.base) {
    case 'D': return 10;
    case 'H': return 16;
    case 'O': return 8;
    default: return 0;
    }
}

// The ^SF of a field whose variable the printer counts: it steps the field's digits from label
// to label; the prefix and suffix stay as they are. The field may leave out characters of the
// value before and after what it writes (front, back): the printer lays the mask over the field
// from its last character, so the mask leaves them out too. Empty for any other field.
std::string SerialCommand(const Printer& p, const Serial& s, const std::string& value, size_t front = 0,
                          size_t back = 0)
{
    if (!s.active || (p.setup.variation & 1))
        return std::string();
    // One mask character per character of the field (the prefix and suffix are ANSI).
    const size_t length = CharCount(p, value.data(), value.size());
    if (length < s.prefix.size() + s.suffix.size())
        return std::string();
    const int base = BaseOf(s);
    if (!base)
        return std::string();
    const char digit = base == 10 ? 'd' : base == 16 ? 'h' : 'o';
    std::string mask(length, digit);
    std::fill_n(mask.begin(), s.prefix.size(), '%');
    std::fill_n(mask.end() - long(s.suffix.size()), s.suffix.size(), '%');
    if (front + back > 0 && front + back >= mask.size())
        return std::string();
    mask = mask.substr(front, mask.size() - front - back);
    return "^SF" + mask + "," + PageIncrement(p, s);
}
std::string SerialCommand(const Printer& p, const std::string& value, size_t front = 0, size_t back = 0)
{
    return SerialCommand(p, p.serial, value, front, back);
}

// Inserts the ^SF of a counted field before the ^FS that ends the field's commands (a command
// that sets the label's character set again may follow it).
std::string WithSerial(std::string field, const std::string& serial)
{
    if (const size_t end = field.rfind("^FS"); !serial.empty() && end != std::string::npos)
        field.insert(end, serial);
    return field;
}

// Keeps the field just written, [begin, end) of the page, as one the printer counts, with how it
// is written for another value of its variable (write: the printer as it was when the field was
// written): a run whose value needs more digits than it had is written again from there.
void KeepCounted(Printer& p, size_t begin, const std::string& value,
                 std::function<std::string(const Printer&, const std::string&)> write)
{
    const Serial& s = p.serial;
    p.labelRepeat = std::max(p.labelRepeat, s.repeat);
    CountedField f;
    f.begin = begin;
    f.end = p.label.size();
    f.value = value;
    f.prefix = s.prefix.size();
    f.suffix = s.suffix.size();
    f.base = BaseOf(s);
    f.increment = PageIncrement(p, s);
    f.write = [serial = s, write = std::move(write)](const Printer& printer, const std::string& v) {
        Printer copy;
        copy.setup = printer.setup;
        copy.utf8 = printer.utf8;
        copy.dpi = printer.dpi;
        copy.serial = serial;
        return write(copy, v);
    };
    p.counted.push_back(std::move(f));
}

// How far a bold text is printed a second time along its line, in dots; 0 for other weights.
// The printer's fonts have no bold of their own: the second print thickens every stroke.
int BoldShift(const KRV_LOGFONTA& font, int height)
{
    return font.lfWeight >= 600 ? std::max(1, height / 16) : 0;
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

// How many times the printer prints the page (^PQ) and on how many of those each value of a
// printer's counter shows (its replicates). When the engine drew every label the page is printed
// as often as it is copied; otherwise the page stands for the run's labels (with their label
// copies), each value of a printer's counter printed on all copies of its label and of as many
// labels as the counter repeats its value over.
struct Run {
    long long pages = 1, replicates = 1;
};
Run RunOf(const Printer& p)
{
    const Setup& s = p.setup;
    Run run;
    run.pages = s.pageCopies;
    if (!(s.variation & 1)) {
        const long long perPage = LabelsPerPage(s);
        run.pages *= (s.quantity + perPage - 1) / perPage;
        // The pages each value of a counter shows on: its labels (label copies times repeat)
        // fill whole pages, or a page shows several values and steps on every page.
        const long long group = std::min<long long>((long long)s.labelCopies * p.labelRepeat, 99999999LL);
        run.replicates = std::min<long long>((group % perPage == 0 ? group / perPage : 1) * s.pageCopies, 99999999LL);
    }
    run.pages = std::min(run.pages, 99999999LL);
    return run;
}

// ^PQ for pages of the run.
std::string Quantity(const Printer& p, long long pages, long long replicates)
{
    std::string pq = "^PQ" + std::to_string(pages);
    if (replicates > 1 || p.setup.cutInterval > 0)
        pq += "," + std::to_string(p.setup.cutInterval) + "," + std::to_string(replicates) + ",Y";
    return pq;
}

// Digits of a number in a base, least significant first.
using Digits = std::vector<int>;

bool ParseDigits(const std::string& text, int base, Digits& out)
{
    out.clear();
    for (auto c = text.rbegin(); c != text.rend(); ++c) {
        const char ch = char(std::tolower(static_cast<unsigned char>(*c)));
        const int v = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : 99;
        if (v >= base)
            return false;
        out.push_back(v);
    }
    return !out.empty();
}

// value + step * times, digit by digit with every carry kept.
Digits AddTimes(const Digits& value, const Digits& step, unsigned long long times, int base)
{
    Digits out = value;
    out.resize(std::max(value.size(), step.size() + 24), 0);
    unsigned long long carry = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned long long v = (unsigned long long)out[i] + carry + (i < step.size() ? step[i] * times : 0ULL);
        out[i] = int(v % unsigned(base));
        carry = v / unsigned(base);
    }
    while (carry) {
        out.push_back(int(carry % unsigned(base)));
        carry /= unsigned(base);
    }
    return out;
}

// The digits a number takes, written with at least width of them.
size_t WidthOf(const Digits& d, size_t width)
{
    size_t n = d.size();
    while (n > width && d[n - 1] == 0)
        --n;
    return n;
}

// The page's field as the printer lays out the value after steps steps: its digits as many as
// written (zeros in front kept), more when the value needs more.
struct Stepped {
    std::string value;
    size_t width = 0;
};
bool StepField(const Printer& p, const CountedField& f, unsigned long long steps, Stepped& out)
{
    // The digits lie between the prefix and the suffix, counted in characters.
    auto byteOf = [&](size_t chars) {
        size_t i = 0;
        for (size_t n = 0; i < f.value.size(); ++i) {
            if (!p.utf8 || (static_cast<unsigned char>(f.value[i]) & 0xC0) != 0x80) {
                if (n == chars)
                    break;
                ++n;
            }
        }
        return i;
    };
    const size_t chars = CharCount(p, f.value.data(), f.value.size());
    if (chars < f.prefix + f.suffix)
        return false;
    const size_t from = byteOf(f.prefix), to = byteOf(chars - f.suffix);
    Digits value, step;
    if (!f.base || !ParseDigits(f.value.substr(from, to - from), f.base, value) ||
        !ParseDigits(f.increment, f.base, step))
        return false;
    const Digits next = AddTimes(value, step, steps, f.base);
    out.width = WidthOf(next, to - from);
    std::string digits;
    for (size_t i = out.width; i-- > 0;)
        digits += "0123456789ABCDEF"[next[i]];
    if (f.base == 16)
        for (size_t i = from; i < to; ++i)
            if (std::islower(static_cast<unsigned char>(f.value[i])))
                std::transform(digits.begin(), digits.end(), digits.begin(), [](char c) { return char(std::tolower(c)); });
    out.value = f.value.substr(0, from) + digits + f.value.substr(to);
    return true;
}

// The formats of the page: one for the whole run, or, where a value of a counted field would
// need more digits than the field has, one from each step where that happens, its fields
// written with the values of that step. The printer's serial number steps only the digits the
// field has and drops the carry past them (9 goes on to 0, 99 to 00): the labels from that step
// would show another value than the engine means.
std::string Formats(const Printer& p)
{
    const Run run = RunOf(p);
    const std::string tail = "^XZ\n";
    std::string one = p.label + Quantity(p, run.pages, run.replicates) + tail;
    if (p.counted.empty() || (p.setup.variation & 1))
        return one;
    const unsigned long long values = (unsigned long long)((run.pages + run.replicates - 1) / run.replicates);
    // The digits each field has at the step given.
    auto widthAt = [&](const CountedField& f, unsigned long long step, size_t& width) {
        Stepped s;
        if (!StepField(p, f, step, s))
            return false;
        width = s.width;
        return true;
    };
    std::vector<unsigned long long> starts{0};
    for (unsigned long long from = 0;;) {
        // The first step after from where a field needs more digits than at from.
        unsigned long long next = values;
        for (const CountedField& f : p.counted) {
            size_t width = 0, last = 0;
            if (!widthAt(f, from, width) || !widthAt(f, values - 1, last) || last == width)
                continue;
            unsigned long long lo = from, hi = values - 1; // width at lo, more at hi
            while (hi - lo > 1) {
                const unsigned long long mid = lo + (hi - lo) / 2;
                size_t w = 0;
                widthAt(f, mid, w);
                (w == width ? lo : hi) = mid;
            }
            next = std::min(next, hi);
        }
        if (next >= values)
            break;
        starts.push_back(next);
        from = next;
    }
    if (starts.size() == 1)
        return one;
    std::string out;
    for (size_t i = 0; i < starts.size(); ++i) {
        const unsigned long long step = starts[i];
        const long long first = (long long)step * run.replicates;
        const long long last = i + 1 < starts.size() ? (long long)starts[i + 1] * run.replicates : run.pages;
        std::string page;
        size_t at = 0;
        for (const CountedField& f : p.counted) {
            Stepped s;
            StepField(p, f, step, s);
            page += p.label.substr(at, f.begin - at) + f.write(p, s.value);
            at = f.end;
        }
        page += p.label.substr(at);
        out += page + Quantity(p, last - first, run.replicates) + tail;
    }
    return out;
}

// The reason the last job did not reach its port: kept in failure for the engine, which asks for
// it (KRV_ESC_LAST_FAILURE) and writes it to its trace, and written to the standard error.
void ReportPortError(std::string& failure, const std::string& port, const std::string& what)
{
    failure = port + ": " + what;
    std::fprintf(stderr, "zpl driver: %s\n", failure.c_str());
}

// How often a wait for the port asks the engine whether the job goes on.
constexpr int kAskEveryMs = 100;

// Whether the job goes on while the port is waited for: asks the engine's abort procedure at most
// every kAskEveryMs. False once the engine ends the job (the port's wait ends then, not at its
// time-out); the reason is then reported.
class GoOn {
public:
    explicit GoOn(std::function<bool()> ask) : m_ask(std::move(ask)) {}
    bool operator()()
    {
        if (m_stopped)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_asked < std::chrono::milliseconds(kAskEveryMs))
            return true;
        m_asked = now;
        m_stopped = !m_ask();
        return !m_stopped;
    }
    bool Stopped() const { return m_stopped; }

private:
    std::function<bool()> m_ask;
    std::chrono::steady_clock::time_point m_asked = std::chrono::steady_clock::now();
    bool m_stopped = false;
};

// Waits like poll() for one descriptor, at most timeOut milliseconds, asking goOn between slices
// of kAskEveryMs: 0 also when the job was ended meanwhile (goOn.Stopped() tells which).
int PollAsking(pollfd& p, int timeOut, GoOn& goOn)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeOut);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return 0;
        const int ready = poll(&p, 1, int(std::min<long long>(left, kAskEveryMs)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 0)
            return ready;
        if (!goOn())
            return 0;
    }
}

// Connects within the time-out (milliseconds); -1 with errno set when it cannot.
int ConnectWithin(const addrinfo* a, int timeOut, GoOn& goOn)
{
    const int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0)
        return -1;
    if (connect(s, a->ai_addr, a->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            const int e = errno;
            close(s);
            errno = e;
            return -1;
        }
        pollfd p{s, POLLOUT, 0};
        const int ready = PollAsking(p, timeOut, goOn);
        int error = 0;
        socklen_t size = sizeof error;
        if (ready <= 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            close(s);
            errno = goOn.Stopped() ? ECANCELED : ready == 0 ? ETIMEDOUT : error ? error : errno;
            return -1;
        }
    }
    return s;
}

// A host-name lookup made on a thread of its own: a resolver may never answer, and getaddrinfo
// cannot be ended from outside. The thread holds the question and the answer with the waiter;
// a waiter that gives up leaves them to the thread, which then frees the answer itself.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    std::string host, service;
    bool finished = false, givenUp = false;
    int result = EAI_AGAIN;
    addrinfo* found = nullptr;
};

// Keeps the driver in memory once a lookup's thread has run: the engine may unload the driver
// after the job, while a thread given up on still waits for its resolver in the driver's code.
void KeepLoaded()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&KeepLoaded), &self) && self.dli_fname)
            dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

// Looks the network printer's host up, waiting at most timeOut milliseconds and asking goOn
// meanwhile: getaddrinfo's answer, with the addresses in found; answered false when no answer
// came in time or the job was ended (goOn.Stopped() tells which). A literal address is taken
// at once, without a resolver.
int Resolve(const std::string& host, const std::string& service, int timeOut, GoOn& goOn, addrinfo*& found,
            bool& answered)
{
    answered = true;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    if (const int literal = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); literal != EAI_NONAME)
        return literal;
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->service = service;
    KeepLoaded();
    try {
        std::thread([lookup] {
            addrinfo hints{}, *got = nullptr;
            hints.ai_socktype = SOCK_STREAM;
            const int result = getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &hints, &got);
            std::lock_guard lock(lookup->mutex);
            if (lookup->givenUp) {
                if (result == 0)
                    freeaddrinfo(got);
                return;
            }
            lookup->result = result;
            lookup->found = result == 0 ? got : nullptr;
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return EAI_SYSTEM;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeOut);
    std::unique_lock lock(lookup->mutex);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (lookup->finished || now >= deadline)
            break;
        lookup->done.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(kAskEveryMs)));
        if (lookup->finished)
            break;
        lock.unlock();
        const bool goesOn = goOn();
        lock.lock();
        if (!goesOn)
            break;
    }
    if (!lookup->finished) {
        lookup->givenUp = true;
        answered = false;
        return EAI_AGAIN;
    }
    found = lookup->found;
    return lookup->result;
}

// Whether the port is a network printer ("<host>:<port>"); the file's path, or the network
// address, in target. A port named as a file ("FILE:<path>", also the document's own output) is
// always a file, whatever its name looks like; only a bare "<host>:<port>" is a network printer.
bool IsNetworkPort(const std::string& port, std::string& target)
{
    const bool file = port.rfind("FILE:", 0) == 0;
    target = file ? port.substr(5) : port;
    // A queue's device URI of a raw TCP printer names the same printer: socket://host:port.
    if (!file && target.rfind("socket://", 0) == 0) {
        target = target.substr(9);
        while (!target.empty() && target.back() == '/')
            target.pop_back();
    }
    return !file && target.find('/') == std::string::npos && target.rfind(':') != std::string::npos;
}

// What a port's wait ended by when the engine ended the job.
const char kJobEnded[] = "the job was ended while the port was waited for";

// Whether the port is a device URI of another kind (ipp://, usb://, ...): the driver writes only
// files, devices and raw TCP, never such a URI taken as a file's name.
bool IsOtherUri(const std::string& port)
{
    const size_t scheme = port.find("://");
    return port.rfind("FILE:", 0) != 0 && scheme != std::string::npos && scheme > 0 &&
           port.find('/') == scheme + 1;
}

// Opens the port: -1 (the reason reported) when it cannot be opened within the time-out. Every
// port is written without blocking, each wait for it bounded by the time-out.
int OpenPort(const std::string& port, int timeOut, Output& out, GoOn& goOn, std::string& failure)
{
    std::string target;
    if (IsNetworkPort(port, target)) {
        const size_t colon = target.rfind(':');
        // An IPv6 address is written in brackets before its port ("[::1]:9100").
        std::string host = target.substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        addrinfo* found = nullptr;
        bool answered = true;
        const int resolved = Resolve(host, target.substr(colon + 1), timeOut, goOn, found, answered);
        if (!answered) {
            ReportPortError(failure, target, goOn.Stopped() ? kJobEnded
                                                            : "cannot resolve host " + host + ": no answer (time-out " +
                                                                  std::to_string(timeOut) + " ms)");
            return -1;
        }
        if (resolved != 0) {
            ReportPortError(failure, target, gai_strerror(resolved));
            return -1;
        }
        int s = -1;
        std::string why = "no address";
        for (addrinfo* a = found; a && s < 0 && !goOn.Stopped(); a = a->ai_next) {
            s = ConnectWithin(a, timeOut, goOn);
            if (s < 0)
                why = std::string("cannot connect: ") + std::strerror(errno);
        }
        freeaddrinfo(found);
        if (s < 0)
            ReportPortError(failure, target, goOn.Stopped() ? kJobEnded : why + " (time-out " + std::to_string(timeOut) + " ms)");
        return s;
    }
    if (target.empty()) {
        // The port FILE: writes the file the print names; a print that names none has nowhere to go.
        ReportPortError(failure, port, "no output file: a print on this port names the file it writes");
        return -1;
    }
    if (IsOtherUri(port)) {
        ReportPortError(failure, port, "the driver writes to files, devices and raw TCP (host:port), not to this URI");
        return -1;
    }
    // Opened without blocking: a named pipe that no program reads would otherwise hold the
    // engine without end. Such a pipe is tried again until the time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeOut);
    for (;;) {
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd >= 0) {
            struct stat st {};
            out.regularFile = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
            out.path = target;
            return fd;
        }
        if (errno == EINTR)
            continue;
        if (errno != ENXIO || std::chrono::steady_clock::now() >= deadline) {
            ReportPortError(failure, target, errno == ENXIO ? "no program reads the named pipe (time-out " +
                                                         std::to_string(timeOut) + " ms)"
                                                   : std::string(std::strerror(errno)));
            return -1;
        }
        usleep(20000);
        if (!goOn()) {
            ReportPortError(failure, target, kJobEnded);
            return -1;
        }
    }
}

// Writes all of the data, each wait for the port to take more bounded by the time-out.
bool WriteAll(int fd, const std::string& target, const std::string& data, int timeOut, GoOn& goOn,
              std::string& failure)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        const ssize_t written = n < 0 && errno == ENOTSOCK ? write(fd, data.data() + sent, data.size() - sent) : n;
        if (written > 0) {
            sent += size_t(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = PollAsking(p, timeOut, goOn);
            if (ready > 0 && !(p.revents & (POLLERR | POLLHUP)))
                continue;
            if (ready == 0) {
                ReportPortError(failure, target, goOn.Stopped() ? kJobEnded
                                                                : "the port takes nothing more (time-out " +
                                                                      std::to_string(timeOut) + " ms)");
                return false;
            }
            if (ready > 0)
                errno = EPIPE;
        }
        ReportPortError(failure, target, std::string("cannot write: ") + std::strerror(written == 0 ? EIO : errno));
        return false;
    }
    return true;
}

// Whether a colour prints black on the one-colour printer.
bool Dark(KRV_COLORREF c)
{
    const int r = int(c & 0xFF), g = int((c >> 8) & 0xFF), b = int((c >> 16) & 0xFF);
    return r * 299 + g * 587 + b * 114 < 128000;
}

constexpr uint32_t kPenNull = 5, kPenInsideFrame = 6, kBrushSolid = 0;

// The part of a job the driver holds before it sends it on: a job's pages go to the port as they
// are made, so a run of millions of labels takes no more memory than a short one.
constexpr size_t kSendAt = 256 * 1024;

std::string TargetOf(const Printer& p) { return p.target.empty() ? p.port : p.target; }

// Sends the pages held to the port, opening it first; false (the job failed) when it cannot.
// While the port is waited for, the engine's abort procedure is asked whether the job goes on,
// without the driver's lock (the engine serves its clients then, and they may ask the driver);
// a job the engine ends, or whose printer or port goes meanwhile, fails at once.
bool Send(Printer& p, std::unique_lock<std::mutex>& lock)
{
    static unsigned long long sends = 0;
    Output& out = p.out;
    if (out.failed)
        return false;
    const unsigned long long send = ++sends;
    out.sending = send;
    const KRV_CONTEXT ctx = p.ctx;
    const KRV_ABORTPROC abortProc = p.abortProc;
    bool gone = false;
    GoOn goOn([&] {
        if (!abortProc)
            return true;
        lock.unlock();
        const bool goesOn = abortProc(nullptr, 0) != 0;
        lock.lock();
        gone = Find(ctx) != &p || p.out.sending != send;
        return goesOn && !gone;
    });
    // The pages go out of the printer's hands: a call made while the port is waited for
    // cannot change them under the write. (Their buffer comes back for the next pages.)
    std::string pages = std::exchange(p.job, std::string());
    bool ok = true;
    // The reason of a failure, kept by the printer only while it is still there after the wait.
    std::string failure;
    int fd = out.fd;
    if (fd < 0) {
        Output opened;
        fd = OpenPort(TargetOf(p), p.setup.timeOut, opened, goOn, failure);
        if (gone) {
            if (fd >= 0)
                close(fd);
            return false;
        }
        if (fd < 0)
            ok = false;
        else {
            out.fd = fd;
            out.regularFile = opened.regularFile;
            out.path = opened.path;
        }
    }
    if (ok)
        ok = WriteAll(fd, TargetOf(p), pages, p.setup.timeOut, goOn, failure);
    if (gone)
        return false;
    if (p.job.empty()) {
        pages.clear();
        p.job.swap(pages);
    }
    out.sending = 0;
    out.failed = !ok;
    if (!ok)
        p.failure = failure;
    return ok;
}

// Closes the port; an aborted job's file goes (its content would pass for a whole job's).
bool ClosePort(Printer& p, bool aborted)
{
    Output& out = p.out;
    bool ok = !out.failed;
    if (out.fd >= 0 && close(out.fd) != 0) {
        ReportPortError(p.failure, TargetOf(p), std::string("cannot write: ") + std::strerror(errno));
        ok = false;
    }
    if (aborted && out.fd >= 0 && out.regularFile)
        unlink(out.path.c_str());
    out = Output{};
    return ok;
}

// A job that made no label leaves no file under its port's name: an older job's file there would
// pass for its own. Only a file goes, never a device, a pipe or a folder.
void RemoveOlderFile(const Printer& p)
{
    std::string target;
    struct stat st {};
    if (!IsNetworkPort(TargetOf(p), target) && !target.empty() && lstat(target.c_str(), &st) == 0 &&
        (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        unlink(target.c_str());
}

} // namespace

extern "C" {

KRV_CONTEXT D_EnableDriver(KRV_DEVMODEA* dm, KRV_CAPABILITIES* caps, const char* model, const char* port, void*)
{
    std::lock_guard lock(g_mutex);
    const KRV_CONTEXT ctx = g_next++;
    Printer& p = g_printers[ctx];
    p.ctx = ctx;
    p.model = model ? model : "";
    p.port = port ? port : "";
    p.dpi = DpiOf(p.model);
    ReadSetup(p, dm);
    if (caps) {
        std::memset(caps, 0, sizeof *caps);
        caps->caps[2 - 1] = 104;                        // 8: width in dots (104 mm)
        caps->caps[0] = 2;                              // technology: raster printer
        caps->caps[12 / 2 - 1] = 1;                     // bits per pixel
        caps->caps[14 / 2 - 1] = 1;                     // planes
        caps->dpiX = caps->dpiY = int16_t(p.dpi);
        caps->caps[34 / 2 - 1] = 0x200; // text capabilities: bold texts (printed twice)
        // Texts and barcodes of counters the printer counts itself (^SF), also beside other
        // columns, with a prefix, a suffix or leading zeros.
        caps->flags = KRV_CAPF_LABELS_PER_PAGE | KRV_CAPF_LINKED0_NO | KRV_CAPF_LINKED1_NO | KRV_CAPF_LINKED_COLUMNS |
                      KRV_CAPF_PREFIXES | KRV_CAPF_SUFFIXES | KRV_CAPF_PADDING;
    }
    return ctx;
}

int32_t D_Disable(KRV_CONTEXT ctx)
{
    zpl_rfid::ForgetPrinter(ctx);
    std::lock_guard lock(g_mutex);
    if (Printer* p = Find(ctx))
        ClosePort(*p, true);
    return g_printers.erase(ctx) ? 1 : 0;
}

namespace {
// The device modes the engine saved into a settings file, by that file, model and port: the
// printer's settings as its user left them, handed back when the engine asks with that file.
std::map<std::string, std::vector<uint8_t>> g_savedModes;

std::string SavedModeKey(const char* file, const char* model, const char* port)
{
    return std::string(file) + '\n' + (model ? model : "") + '\n' + (port ? port : "");
}
} // namespace

int32_t D_GetDevMode(KRV_CONTEXT, KRV_DEVMODEA* dm, const char* model, const char* port, const char* profile)
{
    if (!dm)
        return int32_t(kDmBlockSize);
    if (profile && *profile) {
        std::lock_guard lock(g_mutex);
        const auto saved = g_savedModes.find(SavedModeKey(profile, model, port));
        if (saved != g_savedModes.end()) {
            std::memcpy(dm, saved->second.data(), kDmBlockSize);
            return 1;
        }
    }
    std::memset(dm, 0, kDmBlockSize);
    std::snprintf(dm->dmDeviceName, sizeof dm->dmDeviceName, "ZPL %s", model ? model : "");
    dm->dmSpecVersion = 0x0401;
    dm->dmSize = sizeof *dm;
    dm->dmFields = 0x2400 | 0x0002 | 0x0004 | 0x0008 | 0x0100;
    dm->dmPrintQuality = dm->dmYResolution = int16_t(DpiOf(model ? model : ""));
    dm->dmPaperSize = 256;
    dm->dmPaperWidth = 1000;
    dm->dmPaperLength = 500;
    dm->dmCopies = 1;
    dm->dmDriverExtra = uint16_t(kDmBlockSize - sizeof *dm);
    const uint16_t signature = KRV_DM_SIGNATURE;
    std::memcpy(reinterpret_cast<uint8_t*>(dm) + 148, &signature, 2);
    Put32(dm, kDmDarkness, -1);
    return 1;
}

int32_t D_ResetDriver(KRV_CONTEXT ctx, KRV_DEVMODEA* dm, KRV_CAPABILITIES* caps)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p)
        return 0;
    ReadSetup(*p, dm);
    if (caps)
        caps->dpiX = caps->dpiY = int16_t(p->dpi);
    return 1;
}

int32_t D_RealizeDM(KRV_CONTEXT, const KRV_DEVMODEA* in, KRV_DEVMODEA* out, const char*)
{
    // The whole block, private part included; both blocks are the size the first one says.
    if (in && out && in != out)
        std::memcpy(out, in, BlockSize(in));
    return 1;
}
int32_t D_SaveDM(KRV_CONTEXT, const KRV_DEVMODEA* dm, const char* model, const char* port, const char* path)
{
    // Only a block of this driver's own size is kept; without a settings file nothing is.
    if (dm && path && *path && BlockSize(dm) == kDmBlockSize) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(dm);
        std::lock_guard lock(g_mutex);
        g_savedModes[SavedModeKey(path, model, port)].assign(bytes, bytes + kDmBlockSize);
    }
    return 1;
}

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
    const long long chars = count > 0 ? (long long)CharCount(*p, text, size_t(count)) : 0;
    const long long bold = chars ? BoldShift(p->font, height) : 0;
    const int total = int(std::min<long long>(0x7FFF, chars * (width + gap) + bold));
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
    // The weight asked for: bold is printed (twice, shifted by the overhang).
    tm->tmWeight = p->font.lfWeight > 0 ? p->font.lfWeight : 400;
    tm->tmOverhang = BoldShift(p->font, height);
    tm->tmLastChar = 0xFF;
    tm->tmDefaultChar = '?';
    tm->tmBreakChar = ' ';
    // The printer's own font, as the enumeration said: the engine sends its texts as texts.
    tm->tmPitchAndFamily = 0x08 | 0x01;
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
    const char rotation = Rotation(p->font.lfEscapement);
    const std::string head = std::string("^A") + (bitmap ? bitmap->name : '0') + rotation + "," +
                             std::to_string(height) + "," + std::to_string(width);
    const std::string value(text, strnlen(text, size_t(count)));
    const bool counted = !SerialCommand(*p, value).empty();
    // The field for a value of the text's variable, with the printer's serial number when it
    // counts the variable.
    auto fieldOf = [head](const Printer& printer, const std::string& v) {
        return WithSerial(head + FieldData(v.data(), int(v.size())), SerialCommand(printer, v));
    };
    const std::string field = fieldOf(*p, value);
    // The engine hands the point where the unturned text's top left corner lands. A turned text
    // is placed by the start of its baseline (^FT), turned alike: placing it by its box (^FO)
    // would need the length the printer's font gives the text, which for the scalable font is
    // only estimated, and a text reading upwards or leftwards would start off its point.
    const int ascent = height * 8 / 10; // as D_GetTextMetrics answers
    auto place = [&](int x, int y) {
        auto typeset = [&](int fx, int fy) {
            p->label += "^FT" + std::to_string(std::max(0, fx)) + "," + std::to_string(std::max(0, fy));
        };
        switch (rotation) {
        case 'B': typeset(x + ascent, y); break; // reads upwards from (x, y), tops to the left
        case 'I': typeset(x, y - ascent); break; // upside down, leftwards
        case 'R': typeset(x - ascent, y); break; // reads downwards, tops to the right
        default: FieldOrigin(*p, x, y); break;
        }
        const size_t begin = p->label.size();
        p->label += field;
        if (counted)
            KeepCounted(*p, begin, value, fieldOf);
    };
    place(at->x, at->y);
    // Bold: the same field again, shifted along its line in reading direction, counting alike.
    if (const int shift = BoldShift(p->font, height)) {
        switch (rotation) {
        case 'B': place(at->x, at->y - shift); break;
        case 'I': place(at->x - shift, at->y); break;
        case 'R': place(at->x, at->y + shift); break;
        default: place(at->x + shift, at->y); break;
        }
    }
    return 1;
}

int32_t D_SELECTBRUSH(KRV_CONTEXT ctx, const KRV_LOGBRUSH* brush)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p || !brush)
        return 0;
    p->brush = *brush;
    return 1;
}

int32_t D_SELECTPEN(KRV_CONTEXT ctx, const KRV_LOGPEN* pen)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p || !pen)
        return 0;
    p->pen = *pen;
    return 1;
}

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
    // The pen's width in dots (none for a null pen) and the brush's fill; each prints black or
    // white, as the colour is dark or light.
    const bool penNull = (p->pen.lopnStyle & 0xF) == kPenNull;
    const int pen = penNull ? 0 : std::clamp<int32_t>(p->pen.lopnWidth.x, 1, 4095);
    const bool fill = p->brush.lbStyle == kBrushSolid;
    const char penColour = Dark(p->pen.lopnColor) ? 'B' : 'W', fillColour = Dark(p->brush.lbColor) ? 'B' : 'W';
    const int left = std::min(points[0].x, points[1].x), top = std::min(points[0].y, points[1].y);
    const int w = std::abs(points[1].x - points[0].x), h = std::abs(points[1].y - points[0].y);
    if (style == KRV_OUT_RECTANGLE || style == KRV_OUT_ROUNDRECT || style == KRV_OUT_ELLIPSE) {
        if (w <= 0 || h <= 0)
            return 1;
        // A frame pen lies inside the box; another pen is centred on the box's outer dots.
        int x = left, y = top, bw = w, bh = h;
        if (pen > 1 && (p->pen.lopnStyle & 0xF) != kPenInsideFrame) {
            const int out = (pen - 1) / 2;
            x -= out, y -= out, bw += pen - 1, bh += pen - 1;
        }
        const int side = std::min(bw, bh);
        // Rounded corners: the printer rounds by eighths of half the shorter side.
        int rounding = 0;
        if (style == KRV_OUT_ROUNDRECT && count >= 3 && side > 0)
            rounding = std::clamp(int(std::lround(std::abs(points[2].x) / 2.0 * 16.0 / side)), 0, 8);
        auto shape = [&](int thickness, char colour) {
            FieldOrigin(*p, x, y);
            if (style == KRV_OUT_ELLIPSE)
                p->label += "^GE" + std::to_string(bw) + "," + std::to_string(bh) + "," + std::to_string(thickness) +
                            "," + colour + "^FS";
            else
                p->label += "^GB" + std::to_string(bw) + "," + std::to_string(bh) + "," + std::to_string(thickness) +
                            "," + colour + "," + std::to_string(rounding) + "^FS";
        };
        if (fill && (pen == 0 || pen * 2 < side))
            shape(side, fillColour);
        if (pen > 0)
            shape(std::min(pen, side), penColour);
        return 1;
    }
    // A line along an axis is a box as long as the line and as thick as the pen, centred on it.
    if (style == KRV_OUT_POLYLINE && count == 2 && (w == 0 || h == 0)) {
        if (pen == 0)
            return 1;
        const int thickness = std::max(pen, 1), before = (thickness - 1) / 2;
        const int x = w == 0 ? left - before : left, y = h == 0 ? top - before : top;
        const int bw = w == 0 ? thickness : std::max(w, 1), bh = h == 0 ? thickness : std::max(h, 1);
        FieldOrigin(*p, x, y);
        p->label += "^GB" + std::to_string(bw) + "," + std::to_string(bh) + "," +
                    std::to_string(std::min(bw, bh)) + "," + penColour + "^FS";
        return 1;
    }
    if (style != KRV_OUT_POLYLINE && style != KRV_OUT_POLYGON)
        return 0;
    // Polygons (triangles, turned lines) and slanted or broken lines, which the printer has no
    // command for, go as a picture: the inside of a filled polygon (even-odd) and the pen's
    // stroke, centred on the edges, as the engine draws them on other printers.
    const bool closed = style == KRV_OUT_POLYGON;
    const bool fillShape = closed && fill && fillColour == 'B';
    const bool stroke = pen > 0 && penColour == 'B';
    if (!fillShape && !stroke)
        return 1;
    const double half = stroke ? pen / 2.0 : 0.0;
    long minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (int i = 1; i < count; ++i) {
        minX = std::min<long>(minX, points[i].x), maxX = std::max<long>(maxX, points[i].x);
        minY = std::min<long>(minY, points[i].y), maxY = std::max<long>(maxY, points[i].y);
    }
    const long x0 = long(std::floor(minX - half)), y0 = long(std::floor(minY - half));
    const long gw = long(std::ceil(maxX + half)) - x0 + 1, gh = long(std::ceil(maxY + half)) - y0 + 1;
    if (gw <= 0 || gh <= 0 || gw > 32000 || gh > 32000 || gw * gh > 64L * 1024 * 1024)
        return 0;
    const int edges = closed ? count : count - 1;
    auto inside = [&](double px, double py) {
        bool in = false;
        for (int i = 0, j = count - 1; i < count; j = i++) {
            const double xi = points[i].x, yi = points[i].y, xj = points[j].x, yj = points[j].y;
            if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi)
                in = !in;
        }
        return in;
    };
    auto onStroke = [&](double px, double py) {
        for (int e = 0; e < edges; ++e) {
            const KRV_POINT& a = points[e];
            const KRV_POINT& b = points[(e + 1) % count];
            const double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
            double t = len > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len : 0;
            t = std::clamp(t, 0.0, 1.0);
            const double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
            if (ex * ex + ey * ey <= half * half)
                return true;
        }
        return false;
    };
    const int bytesPerRow = int((gw + 7) / 8);
    std::vector<uint8_t> bits(size_t(bytesPerRow) * size_t(gh), 0);
    for (long yy = 0; yy < gh; ++yy)
        for (long xx = 0; xx < gw; ++xx) {
            const double px = double(x0 + xx), py = double(y0 + yy);
            if ((fillShape && inside(px + 0.5, py + 0.5)) || (stroke && onStroke(px, py)))
                bits[size_t(yy) * size_t(bytesPerRow) + size_t(xx / 8)] |= uint8_t(0x80 >> (xx % 8));
        }
    FieldOrigin(*p, int(x0), int(y0));
    p->label += zpl::GraphicField(bits.data(), bytesPerRow, int(gh)) + "^FS";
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
    std::vector<uint8_t> dots(size_t(bytesPerRow) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uint8_t* line = rows + size_t(height > 0 ? h - 1 - y : y) * size_t(stride);
        for (int x = 0; x < bytesPerRow; ++x) {
            uint8_t v = invert ? uint8_t(~line[x]) : line[x];
            if (x == bytesPerRow - 1 && width % 8)
                v &= uint8_t(0xFF << (8 - width % 8));
            dots[size_t(y) * size_t(bytesPerRow) + size_t(x)] = v;
        }
    }
    FieldOrigin(*p, at->x, at->y);
    p->label += zpl::GraphicField(dots.data(), bytesPerRow, h) + "^FS";
    return 1;
}

int32_t D_EnumCodes(KRV_CONTEXT, const char* name, KRV_CODEENUMPROC callback, intptr_t value)
{
    return zpl::EnumCodes(name, callback, value);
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
    return p ? zpl::CodeExtent(p->code, data, length, p->utf8) : 0;
}

int32_t D_GetHumanFont(KRV_CONTEXT, KRV_LOGFONTA*, const char*) { return 1; }

int32_t D_GetCodeMetrics(KRV_CONTEXT ctx, KRV_CODEMETRICS* metrics)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    return p && zpl::CodeMetrics(p->code, metrics) ? 1 : 0;
}

int32_t D_GetCodeFace(KRV_CONTEXT ctx, int32_t size, char* face)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    const char* name = p ? zpl::CodeName(p->code) : nullptr;
    if (!name || !face || size <= 0)
        return 0;
    std::snprintf(face, size_t(size), "%s", name);
    return 1;
}

int32_t D_CodeOut(KRV_CONTEXT ctx, const KRV_POINT* at, const char* data, int32_t length, KRV_COLORREF, int32_t,
                  KRV_COLORREF)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p || !at || !data || length < 0)
        return 0;
    const std::string field = zpl::CodeField(p->code, p->dpi, at->x, at->y, data, length, p->utf8);
    if (field.empty())
        return 0;
    size_t front = 0, back = 0;
    const std::string value(data, size_t(length));
    // A counter the printer was to step in a field that writes its data in another form would
    // print wrong numbers from the second label on: the barcode is refused instead. The engine
    // asks before the job (KRV_ESC_CODE_NOT_COUNTABLE) and draws such labels itself, so this
    // only guards against a caller that did not ask.
    if (!zpl::FieldTrim(p->code, data, length, p->utf8, front, back) && !SerialCommand(*p, value).empty())
        return 0;
    // The symbol for a value of its variable, with the printer's serial number when it counts
    // the variable.
    auto fieldOf = [code = p->code, x = at->x, y = at->y](const Printer& printer, const std::string& v) {
        size_t f = 0, b = 0;
        zpl::FieldTrim(code, v.data(), int32_t(v.size()), printer.utf8, f, b);
        return WithSerial(zpl::CodeField(code, printer.dpi, x, y, v.data(), int32_t(v.size()), printer.utf8),
                          SerialCommand(printer, v, f, b));
    };
    const size_t begin = p->label.size();
    p->label += WithSerial(field, SerialCommand(*p, value, front, back));
    if (!SerialCommand(*p, value, front, back).empty())
        KeepCounted(*p, begin, value, fieldOf);
    return 1;
}

int32_t D_IsValidData(KRV_CONTEXT ctx, const char* data)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    return p && data ? zpl::CodeDataVerdict(p->code, data, int32_t(std::strlen(data)), p->utf8) : -1;
}

int32_t D_Escape(KRV_CONTEXT ctx, int32_t code, int32_t number, const char* text, intptr_t value)
{
    if (code == KRV_ESC_RFID_TAG_TYPE) {
        // The description of an older label's tag type ("1" or "2"): its chip kind (type 1 is
        // this driver's 96-bit tag, chip kind 2; type 2 its 128-bit tag, chip kind 1) and one
        // write retry for its blocks; anything else is described as no chip.
        if (!value)
            return 0;
        auto* description = reinterpret_cast<unsigned char*>(value);
        std::memset(description, 0, 32);
        const std::string type = text && number > 0 ? std::string(text, strnlen(text, size_t(std::min(number, 8)))) : std::string();
        description[0] = type == "1" ? 2 : type == "2" ? 1 : 0;
        description[16] = 1;
        return description[0] != 0 ? 1 : 0;
    }
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    switch (code) {
    case KRV_ESC_TEXT_CODE_PAGE:
        // UTF-8 or Windows-1252, the two character sets the printer is told of in each label.
        if (!p || (number != 65001 && number != 1252))
            return 0;
        p->utf8 = number == 65001;
        return 1;
    case KRV_ESC_CODE_NOT_COUNTABLE:
        // A barcode whose field writes its data in another form: no serial-number mask of the
        // printer's steps it as the engine counts, so the engine draws every label.
        return value && !zpl::CountsAsWritten(*reinterpret_cast<const KRV_CODERECORD*>(value)) ? 1 : 0;
    case KRV_ESC_LAST_FAILURE:
        // Why the job did not reach its port, for the engine's trace.
        if (!p || p->failure.empty() || !value || number <= 0)
            return 0;
        std::snprintf(reinterpret_cast<char*>(value), size_t(number), "%s", p->failure.c_str());
        return 1;
    case KRV_ESC_ANCHOR:
        if (p)
            p->anchor = number;
        return 1;
    case KRV_ESC_COUNTER_START:
        // A serial number starts again from 0 in bases 2, 8, 10 and 16; other bases it does
        // not count.
        if (value) {
            char* answer = static_cast<char*>(reinterpret_cast<void*>(value));
            answer[0] = 0;
            if (number == 0 || number == 2 || number == 8 || number == 10 || number == 16)
                std::snprintf(answer, 256, "0");
        }
        return 1;
    default: return 0;
    }
}

int32_t D_StartDoc(KRV_CONTEXT ctx, const KRV_DOCINFOA* doc)
{
    // Tags whose data can never fit refuse the job before it starts (they ask the engine:
    // outside the driver's lock).
    if (!zpl_rfid::CheckBeforeJob(ctx))
        return -1;
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p)
        return -1;
    p->job.clear();
    ClosePort(*p, true);
    p->pages = 0;
    p->failure.clear();
    // An output file serves this job only; the printer's port stays as configured.
    p->target = doc && doc->lpszOutput && *doc->lpszOutput ? std::string("FILE:") + doc->lpszOutput : p->port;
    p->inJob = true;
    return 1;
}

int32_t D_StartMultiplePage(KRV_CONTEXT ctx)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p)
        return -1;
    // Texts come in UTF-8 (^CI28) when the engine agreed to send them so, else in its 8-bit code
    // page, Windows-1252 (^CI27); the printer's default character set would print other glyphs
    // for every byte above 0x7F.
    const Setup& s = p->setup;
    p->label.clear();
    p->counted.clear();
    p->labelRepeat = 1;
    if (s.darkness >= 0)
        p->label += "~SD" + std::string(s.darkness < 10 ? "0" : "") + std::to_string(s.darkness);
    p->label += p->utf8 ? "^XA^CI28" : "^XA^CI27";
    p->label += "^LH" + std::to_string(s.homeX) + "," + std::to_string(s.homeY);
    if (s.shift)
        p->label += "^LS" + std::to_string(s.shift);
    // The page of the stock in dots (tenths of a millimetre at dots per inch).
    if (s.pageWidth > 0)
        p->label += "^PW" + std::to_string((s.pageWidth * p->dpi + 127) / 254);
    if (s.pageHeight > 0)
        p->label += "^LL" + std::to_string((s.pageHeight * p->dpi + 127) / 254);
    if (s.speed > 0)
        p->label += "^PR" + std::to_string(s.speed);
    static const char kMedia[] = {'T', 'P', 'C', 'R'};
    p->label += std::string("^MM") + kMedia[s.media];
    return 1;
}

int32_t D_EndMultiplePage(KRV_CONTEXT ctx)
{
    // The tag objects ask the engine for their values: outside the driver's lock.
    bool rfidOk = true;
    const std::string rfid = zpl_rfid::LabelCommands(ctx, rfidOk);
    std::unique_lock lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p)
        return -1;
    if (!rfidOk) {
        p->label.clear();
        p->counted.clear();
        return -1;
    }
    p->label += rfid;
    p->job += Formats(*p);
    ++p->pages;
    p->label.clear();
    p->counted.clear();
    if (p->job.size() >= kSendAt && !Send(*p, lock))
        return -1;
    return 1;
}

int32_t D_EndDoc(KRV_CONTEXT ctx)
{
    std::unique_lock lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p)
        return -1;
    p->inJob = false;
    const bool sent = Send(*p, lock);
    // (the printer may have gone while the port was waited for)
    p = Find(ctx);
    return p && ClosePort(*p, !sent) && sent ? 1 : -1;
}

int32_t D_AbortDoc(KRV_CONTEXT ctx)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p)
        return -1;
    p->job.clear();
    p->label.clear();
    p->counted.clear();
    ClosePort(*p, true);
    if (std::exchange(p->inJob, false) && p->pages == 0)
        RemoveOlderFile(*p);
    p->pages = 0;
    return 1;
}

// The engine's abort procedure: asked while the port is waited for, so that a job the engine
// ends (a user's cancel, a stop) does not wait out the port's time-out.
int32_t D_SetAbortProc(KRV_CONTEXT ctx, KRV_ABORTPROC proc)
{
    std::lock_guard lock(g_mutex);
    if (Printer* p = Find(ctx))
        p->abortProc = proc;
    return 1;
}
int32_t D_SetupDlg(KRV_CONTEXT, void*) { return 0; }
// The variable behind the next field: a counter's rules, when its value steps.
int32_t D_SetVarInfo(KRV_CONTEXT ctx, int32_t, int32_t, const void* record)
{
    std::lock_guard lock(g_mutex);
    Printer* p = Find(ctx);
    if (!p)
        return 0;
    Serial& s = p->serial;
    s = Serial{};
    if (!record)
        return 1;
    const char* r = static_cast<const char*>(record);
    int32_t uses;
    std::memcpy(&uses, r + KRV_VAR_USES_COUNTER, 4);
    auto text = [r](size_t offset, size_t size) { return std::string(r + offset, strnlen(r + offset, size - 1)); };
    s.increment = text(KRV_VAR_INCREMENT, 256);
    if (!s.increment.empty() && s.increment[0] == '+')
        s.increment.erase(0, 1);
    // Only counting up by whole digits: a printer's serial number does not count down.
    s.active = uses == 1 && !s.increment.empty() && s.increment.find_first_not_of("0123456789") == std::string::npos;
    s.prefix = text(KRV_VAR_PREFIX, 1024);
    s.suffix = text(KRV_VAR_SUFFIX, 1024);
    s.base = r[KRV_VAR_BASE];
    // The labels each value shows on: decimal digits, 1 when absent or not a number.
    const std::string repeat = text(KRV_VAR_REPEAT, 256);
    if (!repeat.empty() && repeat.size() <= 8 && repeat.find_first_not_of("0123456789") == std::string::npos)
        s.repeat = std::max(1LL, std::stoll(repeat));
    return 1;
}

int32_t D_GetDrvCaps(KRV_CONTEXT, int32_t group, int32_t index)
{
    if (group == 0 && index == 4)
        return 0xF; // texts in the printer's fonts turn by quarter turns (^A.N, B, I, R)
    if (group == 1 && index == 10)
        return 0xF; // barcodes turn by quarter turns: unturned, 270, 180 and 90 degrees (N, R, I, B)
    if (group == 4 && index == 0)
        return 99999; // copies by ^PQ
    if (group == 4 && index == 1)
        return 99999;
    if (group == 4 && index == 2)
        return 99999; // the largest step of a serial number
    if (group == 4 && index == 3)
        return 0; // serial numbers do not count down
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

} // extern "C"
