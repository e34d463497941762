#include "platform/graphics/CupsConnection.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace marlo::gfx {

namespace {

// The attributes the engine reads of a queue.
const char* const kQueueAttributes[] = {
    "media-supported",           "media-default",
    "media-col-database",        "media-left-margin-supported",
    "media-top-margin-supported", "media-right-margin-supported",
    "media-bottom-margin-supported", "printer-resolution-supported",
    "printer-resolution-default", "color-supported",
    "copies-supported",          "printer-state",
    "printer-state-reasons",     "printer-state-message",
    "printer-is-accepting-jobs",
};

// Sizes and margins no real paper exceeds (hundredths of a millimetre): 10 m.
constexpr int kMaxLength = 1000000;

// More papers and media database entries than any printer offers: a server's answer beyond
// them is not read further, so that matching papers to entries stays a moment's work.
constexpr int kMaxPapers = 4096;
constexpr int kMaxDatabase = 16384;

// One entry of the media database: its size and margins.
struct MediaEntry {
    int width, length, left, top, right, bottom;
};

int Bounded(int v) { return std::clamp(v, 0, kMaxLength); }

// The largest of an integer attribute's values (0 when it has none).
int LargestOf(ipp_t* response, const char* name)
{
    int best = 0;
    if (ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_INTEGER))
        for (int i = 0; i < ippGetCount(a); ++i)
            best = std::max(best, Bounded(ippGetInteger(a, i)));
    return best;
}

int IntegerIn(ipp_t* collection, const char* name, int fallback)
{
    ipp_attribute_t* a = collection ? ippFindAttribute(collection, name, IPP_TAG_INTEGER) : nullptr;
    return a ? Bounded(ippGetInteger(a, 0)) : fallback;
}

// A name for users: the PPD name of a standard size ("A6"), else the size ("100 x 50 mm").
std::string DisplayName(const pwg_media_t* pwg, const std::string& keyword)
{
    if (pwg && pwg->ppd && std::strncmp(keyword.c_str(), "custom_", 7) != 0)
        return pwg->ppd;
    // The last part of a self-describing name is the size: "100x50mm", "4x6in".
    const size_t cut = keyword.rfind('_');
    std::string size = cut == std::string::npos ? keyword : keyword.substr(cut + 1);
    const size_t x = size.find('x');
    if (x != std::string::npos && size.size() > x + 1) {
        size_t unit = size.size();
        while (unit > x + 1 && std::isalpha(static_cast<unsigned char>(size[unit - 1])))
            --unit;
        size = size.substr(0, x) + " x " + size.substr(x + 1, unit - x - 1) + " " + size.substr(unit);
    }
    return size;
}

// A resolution value in dots per inch; (0, 0) when its units are neither inches nor centimetres
// (the units are read as a plain number: a message may carry any value there). The message's
// numbers are any 32-bit values: each is kept within 0 to 100000 before it is converted, so a
// negative or huge value becomes a resolution no queue has instead of an overflow.
std::pair<int, int> ResolutionAt(ipp_attribute_t* a, int index)
{
    int units = 0;
    int y = 0;
    int x = ippGetResolution(a, index, &y, reinterpret_cast<ipp_res_t*>(&units));
    x = std::clamp(x, 0, 100000);
    y = std::clamp(y, 0, 100000);
    if (units == IPP_RES_PER_CM) {
        x = int(x * 2.54 + 0.5);
        y = int(y * 2.54 + 0.5);
    } else if (units != IPP_RES_PER_INCH) {
        return {0, 0};
    }
    return {x, y};
}

void Append(std::string& list, const char* item)
{
    if (!item || !*item)
        return;
    if (!list.empty())
        list += ", ";
    list += item;
}

} // namespace

std::string CupsQueueInfo::RefusalText(const std::string& queue) const
{
    std::string why;
    if (state == IPP_PSTATE_STOPPED)
        why = "The queue \"" + queue + "\" is stopped";
    else if (!accepting)
        why = "The queue \"" + queue + "\" is not accepting jobs";
    else
        return std::string();
    std::string detail = message;
    if (!reasons.empty())
        detail += detail.empty() ? reasons : " (" + reasons + ")";
    return detail.empty() ? why : why + ": " + detail;
}

CupsQueueInfo QueueInfoFromAttributes(ipp_t* response)
{
    CupsQueueInfo info;
    if (!response)
        return info;
    const int left = LargestOf(response, "media-left-margin-supported");
    const int top = LargestOf(response, "media-top-margin-supported");
    const int right = LargestOf(response, "media-right-margin-supported");
    const int bottom = LargestOf(response, "media-bottom-margin-supported");
    // The media database's entries with a size, read once.
    std::vector<MediaEntry> database;
    if (ipp_attribute_t* a = ippFindAttribute(response, "media-col-database", IPP_TAG_BEGIN_COLLECTION))
        for (int k = 0; k < std::min(ippGetCount(a), kMaxDatabase); ++k) {
            ipp_t* col = ippGetCollection(a, k);
            ipp_attribute_t* sizeAttr = col ? ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
            ipp_t* size = sizeAttr ? ippGetCollection(sizeAttr, 0) : nullptr;
            if (!size)
                continue;
            database.push_back({IntegerIn(size, "x-dimension", -1000), IntegerIn(size, "y-dimension", -1000),
                                IntegerIn(col, "media-left-margin", -1), IntegerIn(col, "media-top-margin", -1),
                                IntegerIn(col, "media-right-margin", -1), IntegerIn(col, "media-bottom-margin", -1)});
        }
    if (ipp_attribute_t* a = ippFindAttribute(response, "media-supported", IPP_TAG_ZERO)) {
        for (int i = 0; i < ippGetCount(a) && int(info.media.size()) < kMaxPapers; ++i) {
            const char* keyword = ippGetString(a, i, nullptr);
            if (!keyword || !*keyword)
                continue;
            if (std::strncmp(keyword, "custom_min_", 11) == 0 || std::strncmp(keyword, "custom_max_", 11) == 0) {
                info.customSizes = true;
                continue;
            }
            const pwg_media_t* pwg = pwgMediaForPWG(keyword);
            if (!pwg || pwg->width <= 0 || pwg->length <= 0)
                continue;
            CupsMedia m;
            m.keyword = keyword;
            m.name = DisplayName(pwg, m.keyword);
            m.width = Bounded(pwg->width);
            m.length = Bounded(pwg->length);
            m.left = left;
            m.top = top;
            m.right = right;
            m.bottom = bottom;
            // The paper's own margins, from the entry of the same size in the media database.
            for (const MediaEntry& e : database) {
                if (std::abs(e.width - m.width) > 50 || std::abs(e.length - m.length) > 50)
                    continue;
                m.left = e.left >= 0 ? e.left : m.left;
                m.top = e.top >= 0 ? e.top : m.top;
                m.right = e.right >= 0 ? e.right : m.right;
                m.bottom = e.bottom >= 0 ? e.bottom : m.bottom;
                break;
            }
            info.media.push_back(std::move(m));
        }
    }
    if (ipp_attribute_t* a = ippFindAttribute(response, "media-default", IPP_TAG_ZERO))
        if (const char* keyword = ippGetString(a, 0, nullptr))
            for (size_t i = 0; i < info.media.size(); ++i)
                if (info.media[i].keyword == keyword)
                    info.defaultMedia = int(i);
    if (info.defaultMedia < 0 && !info.media.empty())
        info.defaultMedia = 0;
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-resolution-supported", IPP_TAG_RESOLUTION))
        for (int i = 0; i < ippGetCount(a); ++i) {
            const auto dpi = ResolutionAt(a, i);
            if (dpi.first > 0 && dpi.second > 0 && dpi.first <= 9600 && dpi.second <= 9600)
                info.resolutions.push_back(dpi);
        }
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-resolution-default", IPP_TAG_RESOLUTION)) {
        const auto it = std::find(info.resolutions.begin(), info.resolutions.end(), ResolutionAt(a, 0));
        if (it != info.resolutions.end())
            info.defaultResolution = int(it - info.resolutions.begin());
    }
    if (info.defaultResolution < 0 && !info.resolutions.empty())
        info.defaultResolution = 0;
    if (ipp_attribute_t* a = ippFindAttribute(response, "color-supported", IPP_TAG_BOOLEAN)) {
        info.colorKnown = true;
        info.color = ippGetBoolean(a, 0) != 0;
    }
    if (ipp_attribute_t* a = ippFindAttribute(response, "copies-supported", IPP_TAG_RANGE)) {
        int upper = 1;
        ippGetRange(a, 0, &upper);
        info.copiesMax = std::clamp(upper, 1, 32767);
    }
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM))
        info.state = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        info.accepting = ippGetBoolean(a, 0) != 0;
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_ZERO))
        for (int i = 0; i < ippGetCount(a); ++i) {
            const char* reason = ippGetString(a, i, nullptr);
            if (reason && std::strcmp(reason, "none") != 0)
                Append(info.reasons, reason);
        }
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state-message", IPP_TAG_ZERO))
        if (const char* text = ippGetString(a, 0, nullptr))
            info.message = text;
    return info;
}

CupsConnection::CupsConnection()
{
    m_http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMs, nullptr);
    if (m_http) {
        Wait(kAnswerMs);
    } else {
        m_timedOut = true;
        m_error = std::string("The print server ") + cupsServer() + " cannot be reached: " + std::strerror(errno);
    }
}

CupsConnection::~CupsConnection()
{
    if (m_http)
        httpClose(m_http);
}

void CupsConnection::Wait(int ms)
{
    m_limit = std::chrono::milliseconds(ms);
    m_timedOut = false;
    if (m_http)
        httpSetTimeout(m_http, ms / 1000.0, &CupsConnection::OnTimeout, this);
}

int CupsConnection::OnTimeout(http_t*, void* self)
{
    // A wait with no progress for the whole limit ends the request.
    static_cast<CupsConnection*>(self)->m_timedOut = true;
    return 0;
}

bool CupsConnection::Failed()
{
    if (cupsLastError() <= IPP_STATUS_OK_CONFLICTING && !m_timedOut)
        return false;
    const char* text = cupsLastErrorString();
    std::string cups = text && *text ? text : ippErrorString(cupsLastError());
    if (m_timedOut) {
        // The request's own text says little then ("Success"); the connection's error says more.
        if (m_http && httpError(m_http))
            cups = std::strerror(httpError(m_http));
        const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(m_limit).count());
        m_error = "The print server did not answer within " + std::to_string(ms / 1000) + " s (" + cups + ")";
    } else {
        m_error = cups;
    }
    return true;
}

namespace {
std::string PrinterUri(const std::string& queue)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     queue.c_str());
    return uri;
}
} // namespace

bool CupsConnection::AddModifyQueue(const std::string& queue, const std::string& deviceUri, const std::string& ppdFile)
{
    if (!m_http)
        return false; // Error() keeps why the server was not reached
    m_error.clear();
    const bool exists = QueueInfo(queue, nullptr);
    if (!exists && m_timedOut)
        return false;
    m_error.clear();
    // A queue that does not exist yet gets no driver: jobs go to the device unchanged.
    const bool raw = ppdFile.empty() && !exists;
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    if (raw)
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "ppd-name", nullptr, "raw");
    if (!deviceUri.empty())
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, deviceUri.c_str());
    // An existing queue keeps its state (a stopped queue stays stopped, with its reason); a new
    // one takes no job until CopyQueueSettings gives it the state of the queue it replaces.
    if (!exists) {
        ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 0);
        ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_STOPPED);
    }
    Wait(kAnswerMs);
    ipp_t* response = ppdFile.empty() ? cupsDoRequest(m_http, request, "/admin/")
                                      : cupsDoFileRequest(m_http, request, "/admin/", ppdFile.c_str());
    const bool failed = Failed();
    ippDelete(response);
    return !failed;
}

namespace {

// The settings of a queue its administrator chose (lpadmin -D, -L, -o, -u, cupsdisable,
// cupsreject), besides its device and driver. Every "<option>-default" attribute counts too.
const char* const kSettingNames[] = {
    "printer-info",          "printer-location",           "printer-geo-location",
    "printer-organization",  "printer-organizational-unit", "printer-is-shared",
    "printer-error-policy",  "printer-op-policy",          "job-sheets-default",
    "requesting-user-name-allowed", "requesting-user-name-denied", "job-quota-period",
    "job-k-limit",           "job-page-limit",             "port-monitor",
};

bool IsSetting(const char* name)
{
    if (!name)
        return false;
    for (const char* s : kSettingNames)
        if (std::strcmp(s, name) == 0)
            return true;
    const size_t n = std::strlen(name);
    return n > 8 && std::strcmp(name + n - 8, "-default") == 0;
}

// An attribute's values as text, to compare two queues' settings.
std::string ValueText(ipp_attribute_t* a)
{
    const size_t n = ippAttributeString(a, nullptr, 0);
    std::string text(n + 1, '\0');
    ippAttributeString(a, text.data(), text.size());
    text.resize(n);
    return std::to_string(int(ippGetValueTag(a))) + ":" + text;
}

} // namespace

ipp_t* CupsConnection::AllAttributes(const std::string& queue)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    Wait(kAnswerMs);
    ipp_t* response = cupsDoRequest(m_http, request, "/");
    if (Failed() || !response) {
        if (m_error.empty())
            m_error = "The print server gave no answer for the queue \"" + queue + "\"";
        ippDelete(response);
        return nullptr;
    }
    return response;
}

bool CupsConnection::CopyQueueSettings(const std::string& from, const std::string& to)
{
    if (!m_http)
        return false; // Error() keeps why the server was not reached
    m_error.clear();
    ipp_t* source = AllAttributes(from);
    ipp_t* target = source ? AllAttributes(to) : nullptr;
    if (!target) {
        ippDelete(source);
        return false;
    }
    // What the target already has (from the same driver description) is not sent again: only
    // the settings made for the source queue become settings of the target.
    std::vector<std::pair<std::string, std::string>> present;
    for (ipp_attribute_t* a = ippFirstAttribute(target); a; a = ippNextAttribute(target))
        if (ippGetGroupTag(a) == IPP_TAG_PRINTER && IsSetting(ippGetName(a)))
            present.emplace_back(ippGetName(a), ValueText(a));
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(to).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    int state = IPP_PSTATE_IDLE;
    bool accepting = true;
    for (ipp_attribute_t* a = ippFirstAttribute(source); a; a = ippNextAttribute(source)) {
        const char* name = ippGetName(a);
        if (ippGetGroupTag(a) != IPP_TAG_PRINTER || !name)
            continue;
        if (std::strcmp(name, "printer-state") == 0) {
            state = ippGetInteger(a, 0) == IPP_PSTATE_STOPPED ? IPP_PSTATE_STOPPED : IPP_PSTATE_IDLE;
        } else if (std::strcmp(name, "printer-is-accepting-jobs") == 0) {
            accepting = ippGetBoolean(a, 0) != 0;
        } else if (std::strcmp(name, "printer-state-message") == 0) {
            ippCopyAttribute(request, a, 0);
        } else if (std::strcmp(name, "printer-state-reasons") == 0) {
            ippCopyAttribute(request, a, 0);
        } else if (IsSetting(name)) {
            const std::pair<std::string, std::string> value{name, ValueText(a)};
            if (std::find(present.begin(), present.end(), value) == present.end())
                ippCopyAttribute(request, a, 0);
        }
    }
    ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", accepting);
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", state);
    ippDelete(source);
    ippDelete(target);
    Wait(kAnswerMs);
    ipp_t* response = cupsDoRequest(m_http, request, "/admin/");
    const bool failed = Failed();
    ippDelete(response);
    return !failed;
}

bool CupsConnection::DeleteQueue(const std::string& queue)
{
    if (!m_http)
        return false; // Error() keeps why the server was not reached
    m_error.clear();
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_DELETE_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    Wait(kAnswerMs);
    ipp_t* response = cupsDoRequest(m_http, request, "/admin/");
    const bool failed = Failed();
    ippDelete(response);
    return !failed;
}

bool CupsConnection::MoveJobs(const std::string& from, const std::string& to)
{
    if (!m_http)
        return false; // Error() keeps why the server was not reached
    m_error.clear();
    // Without a job id the request moves every job of the queue.
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_MOVE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(from).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_URI, "job-printer-uri", nullptr, PrinterUri(to).c_str());
    Wait(kAnswerMs);
    ipp_t* response = cupsDoRequest(m_http, request, "/jobs/");
    // A queue without jobs answers that there is nothing to move: nothing is lost either way.
    const bool nothing = cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
    const bool failed = !nothing && Failed();
    if (nothing)
        m_error.clear();
    ippDelete(response);
    return !failed;
}

bool CupsConnection::QueuePpd(const std::string& queue, std::string* path)
{
    path->clear();
    if (!m_http)
        return false; // Error() keeps why the server was not reached
    m_error.clear();
    char file[1024] = "";
    const int fd = cupsTempFd(file, sizeof file);
    if (fd < 0) {
        m_error = std::string("No temporary file for a driver description: ") + std::strerror(errno);
        return false;
    }
    Wait(kAnswerMs);
    const std::string resource = "/printers/" + queue + ".ppd";
    const http_status_t status = cupsGetFd(m_http, resource.c_str(), fd);
    close(fd);
    if (status == HTTP_STATUS_OK) {
        *path = file;
        return true;
    }
    unlink(file);
    if (status == HTTP_STATUS_NOT_FOUND && !m_timedOut)
        return true; // a raw queue has none
    if (!Failed())
        m_error = "The print server gave no driver description for the queue \"" + queue + "\"";
    return false;
}

bool CupsConnection::QueueInfo(const std::string& queue, CupsQueueInfo* out)
{
    if (!m_http)
        return false; // Error() keeps why the server was not reached
    m_error.clear();
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     queue.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(sizeof kQueueAttributes / sizeof *kQueueAttributes), nullptr, kQueueAttributes);
    Wait(kAnswerMs);
    ipp_t* response = cupsDoRequest(m_http, request, "/");
    if (Failed() || !response) {
        if (m_error.empty())
            m_error = "The print server gave no answer for the queue \"" + queue + "\"";
        ippDelete(response);
        return false;
    }
    if (out)
        *out = QueueInfoFromAttributes(response);
    ippDelete(response);
    return true;
}

ipp_t* CupsConnection::Ask(ipp_op_t op, const char* const* wanted, int count, const char* silent, bool* none)
{
    *none = false;
    ipp_t* request = ippNewRequest(op);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", count, nullptr, wanted);
    Wait(kAnswerMs);
    ipp_t* response = cupsDoRequest(m_http, request, "/");
    if (!m_timedOut && cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
        ippDelete(response);
        *none = true;
        return nullptr;
    }
    if (Failed() || !response) {
        if (m_error.empty())
            m_error = silent;
        ippDelete(response);
        return nullptr;
    }
    return response;
}

bool CupsConnection::Queues(std::vector<CupsQueueName>* out)
{
    out->clear();
    if (!m_http)
        return false; // Error() keeps why the server was not reached
    m_error.clear();
    // One request for the whole list, so that a silent server costs one wait, not one per
    // question a destination list would ask.
    static const char* const wanted[] = {"printer-name", "device-uri", "printer-type"};
    bool none = false;
    ipp_t* response = Ask(IPP_OP_CUPS_GET_PRINTERS, wanted, 3, "The print server gave no list of queues", &none);
    if (!response)
        return none; // no queue at all is an answer too
    CupsQueueName current;
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        const char* name = ippGetName(a);
        if (!name) { // the end of one printer's attributes
            if (!current.name.empty())
                out->push_back(current);
            current = CupsQueueName();
            continue;
        }
        if (ippGetGroupTag(a) != IPP_TAG_PRINTER)
            continue;
        if (std::strcmp(name, "printer-type") == 0) {
            current.isClass = (ippGetInteger(a, 0) & CUPS_PRINTER_CLASS) != 0;
            continue;
        }
        const char* value = ippGetString(a, 0, nullptr);
        if (!value)
            continue;
        if (std::strcmp(name, "printer-name") == 0)
            current.name = value;
        else if (std::strcmp(name, "device-uri") == 0)
            current.deviceUri = value;
    }
    if (!current.name.empty())
        out->push_back(current);
    ippDelete(response);
    return true;
}

cups_dest_t* CupsConnection::DefaultDestination()
{
    if (!m_http)
        return nullptr;
    Wait(kAnswerMs);
    return cupsGetNamedDest(m_http, nullptr, nullptr);
}

bool CupsConnection::DefaultQueue(std::string* name)
{
    name->clear();
    if (!m_http)
        return false; // Error() keeps why the server was not reached
    m_error.clear();
    static const char* const wanted[] = {"printer-name"};
    bool none = false;
    ipp_t* response =
        Ask(IPP_OP_CUPS_GET_DEFAULT, wanted, 1, "The print server did not say which queue is its default", &none);
    if (!response)
        return none; // a server without a default queue says so
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-name", IPP_TAG_NAME))
        if (const char* value = ippGetString(a, 0, nullptr))
            *name = value;
    ippDelete(response);
    return true;
}

bool CupsConnection::SetDefaultQueue(const std::string& queue)
{
    if (!m_http)
        return false; // Error() keeps why the server was not reached
    m_error.clear();
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_SET_DEFAULT);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    Wait(kAnswerMs);
    ipp_t* response = cupsDoRequest(m_http, request, "/admin/");
    const bool failed = Failed();
    ippDelete(response);
    return !failed;
}

namespace {

struct Buffer {
    const char* data;
    size_t size;
    size_t done = 0;
};

bool ReadBuffer(void* source, char* out, size_t capacity, size_t* got)
{
    auto* b = static_cast<Buffer*>(source);
    *got = std::min(capacity, b->size - b->done);
    if (*got)
        std::memcpy(out, b->data + b->done, *got);
    b->done += *got;
    return true;
}

bool ReadFile(void* source, char* out, size_t capacity, size_t* got)
{
    FILE* f = static_cast<FILE*>(source);
    *got = std::fread(out, 1, capacity, f);
    return !std::ferror(f);
}

} // namespace

bool CupsConnection::JobTaken(const std::string& queue, int job)
{
    static const char* const wanted[] = {"job-state", "job-state-reasons", "job-state-message",
                                         "job-printer-state-message"};
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(kSubmitMs);
    // A job being processed is watched a moment longer: a backend that fails at once (no
    // device, a closed port) ends it within that moment.
    const auto settle = std::chrono::milliseconds(kAnswerMs);
    std::chrono::steady_clock::time_point processingSince{};
    for (int round = 0;; ++round) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(queue).c_str());
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      int(sizeof wanted / sizeof *wanted), nullptr, wanted);
        Wait(kAnswerMs);
        ipp_t* response = cupsDoRequest(m_http, request, "/");
        // A server that keeps no history of jobs forgets a job as soon as it has ended: a job it
        // took and no longer knows is one it has printed, not one it lost.
        if (!m_timedOut && cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
            ippDelete(response);
            return true;
        }
        if (Failed() || !response) {
            ippDelete(response);
            if (m_error.empty())
                m_error = "The print server said nothing of job " + std::to_string(job);
            m_error = "The queue \"" + queue + "\" took job " + std::to_string(job) +
                      " but its state cannot be had: " + m_error;
            return false;
        }
        ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
        const int state = a ? ippGetInteger(a, 0) : IPP_JSTATE_PENDING;
        std::string reasons, why;
        bool holdUntil = false;
        if ((a = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)))
            for (int i = 0; i < ippGetCount(a); ++i)
                if (const char* r = ippGetString(a, i, nullptr); r && std::strcmp(r, "none") != 0) {
                    Append(reasons, r);
                    holdUntil = holdUntil || std::strcmp(r, "job-hold-until-specified") == 0;
                }
        for (const char* name : {"job-state-message", "job-printer-state-message"})
            if ((a = ippFindAttribute(response, name, IPP_TAG_ZERO)))
                if (const char* text = ippGetString(a, 0, nullptr); text && *text && why.empty())
                    why = text;
        ippDelete(response);
        const auto now = std::chrono::steady_clock::now();
        bool failed = false;
        if (state != IPP_JSTATE_PROCESSING)
            processingSince = std::chrono::steady_clock::time_point();
        switch (state) {
        case IPP_JSTATE_COMPLETED:
            return true;
        case IPP_JSTATE_PROCESSING:
            if (processingSince == std::chrono::steady_clock::time_point())
                processingSince = now;
            if (now - processingSince >= settle)
                return true;
            break;
        case IPP_JSTATE_HELD:
            // Held by the job's own hold-until option it waits as asked; held after a try that
            // failed (the backend could not send it) it is not printing.
            failed = !holdUntil;
            break;
        case IPP_JSTATE_PENDING:
            failed = reasons.find("printer-stopped") != std::string::npos;
            break;
        default: // stopped, canceled, aborted
            failed = true;
            break;
        }
        if (failed) {
            static const char* const names[] = {"pending", "held", "processing", "stopped", "canceled", "aborted",
                                                "completed"};
            const char* name = state >= IPP_JSTATE_PENDING && state <= IPP_JSTATE_COMPLETED
                                   ? names[state - IPP_JSTATE_PENDING]
                                   : "not printing";
            std::string detail = why;
            if (!reasons.empty())
                detail += detail.empty() ? reasons : " (" + reasons + ")";
            m_error = "The queue \"" + queue + "\" did not print job " + std::to_string(job) + ", " + name +
                      (detail.empty() ? std::string() : ": " + detail);
            return false;
        }
        // Still waiting for its turn (other jobs first) when the time is up: the queue has it.
        if (now - start >= limit)
            return true;
        ::usleep(round < 10 ? 50000 : 200000);
    }
}

int CupsConnection::SubmitFile(const std::string& queue, const std::string& path, const std::string& title,
                               const char* format, int numOptions, cups_option_t* options)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        m_error = "Cannot read the job's file " + path + ": " + std::strerror(errno);
        return 0;
    }
    const int job = Submit(queue, title, format, numOptions, options, &ReadFile, f);
    std::fclose(f);
    return job;
}

int CupsConnection::SubmitBytes(const std::string& queue, const void* data, size_t size, const std::string& title,
                                const char* format, int numOptions, cups_option_t* options)
{
    Buffer b{static_cast<const char*>(data), data ? size : 0};
    return Submit(queue, title, format, numOptions, options, &ReadBuffer, &b);
}

int CupsConnection::Submit(const std::string& queue, const std::string& title, const char* format, int numOptions,
                           cups_option_t* options, Reader read, void* source)
{
    CupsQueueInfo info;
    if (!QueueInfo(queue, &info))
        return 0;
    // A stopped queue would take the job and hold it without end; one refusing jobs says no
    // only after the document was sent.
    m_error = info.RefusalText(queue);
    if (!m_error.empty())
        return 0;
    Wait(kSubmitMs);
    const int job = cupsCreateJob(m_http, queue.c_str(), title.c_str(), numOptions, options);
    if (job <= 0) {
        Failed();
        if (m_error.empty())
            m_error = "The queue \"" + queue + "\" made no job";
        return 0;
    }
    bool ok = cupsStartDocument(m_http, queue.c_str(), job, title.c_str(), format, 1) == HTTP_STATUS_CONTINUE;
    std::vector<char> chunk(65536);
    while (ok) {
        size_t got = 0;
        if (!read(source, chunk.data(), chunk.size(), &got)) {
            m_error = "Cannot read the job's document";
            ok = false;
            break;
        }
        if (got == 0)
            break;
        ok = cupsWriteRequestData(m_http, chunk.data(), got) == HTTP_STATUS_CONTINUE;
    }
    const ipp_status_t finished = cupsFinishDocument(m_http, queue.c_str());
    if (ok && finished <= IPP_STATUS_OK_CONFLICTING && !m_timedOut) {
        if (JobTaken(queue, job))
            return job;
        // The job CUPS could not print goes, so that a print reported as failed does not come
        // out later when the queue is started again.
        if (!m_timedOut)
            cupsCancelJob2(m_http, queue.c_str(), job, 0);
        return 0;
    }
    if (m_error.empty())
        Failed();
    if (m_error.empty())
        m_error = "The queue \"" + queue + "\" did not take the job";
    // The half-sent job goes, unless the server is not answering at all.
    if (!m_timedOut) {
        CupsConnection cancel;
        if (cancel.Connected())
            cupsCancelJob2(cancel.Http(), queue.c_str(), job, 0);
    }
    return 0;
}

} // namespace marlo::gfx
