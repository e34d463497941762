/*
 * Turns a value into output text and keeps a running total in a file that several stations may
 * share. Format builds the text in a fixed order: number or plain text, padding, suffix, prefix,
 * then the mask for plain text. The settings it uses are filled by the constructor, by the archive
 * or by an INI section, and pad lengths from either file pass through the same range check. The
 * accumulator folder is common to all objects and guarded by a mutex, while the total itself is
 * guarded by a lock on the open file, held from before the read until the close.
 */
#include "variables/COutputFormat.h"

#include "core/CDbgReport.h"
#include "core/CMarloApp.h"
#include "core/KernelClients.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "platform/system/TextConversion.h"
#include "variables/CValue.h"
#include "core/EngineSettings.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

IMPLEMENT_SERIAL(COutputFormat, CObject, 1)

namespace {

// Upper bound applied by SetPadLength, so that a damaged label or INI file cannot make Format
// build an enormous string.
constexpr LONG kMaxPadLength = 32767;
// Numbered settings read here.
constexpr long kSettingThousand = 221;
constexpr long kSettingDecimal = 222;

std::mutex g_folderLock;
// Guarded by g_folderLock. While it is empty, the application's default data path is used instead.
CString g_accumulatorFolder;

// The fallback decides what an empty setting means: the constructor passes a real separator,
// ReadProfile passes 0 for "no character".
char16_t FirstCharOf(const CString& s, char16_t fallback)
{
    return s.IsEmpty() ? fallback : s[0];
}

// The counterpart for writing: 0 becomes an empty INI value, since a string holding a null
// character would not survive as text.
CString OneChar(char16_t c)
{
    return c ? CString(c) : CString();
}

// Sets up to 3 s: the shared files' time-out, in milliseconds.
DWORD SharedFileTimeOut()
{
    CMarloApp* app = AfxGetMarloApp();
    IVokProfiles* profiles = app ? app->GetProfiles() : nullptr;
    long ms = profiles ? profiles->GetLngValue(kSettingSharedFileTimeOut) : 5000;
    // Zero or a negative setting counts as unset and gives 5000 ms; the cap below limits the wait
    // to one minute, so 90000 becomes 60000.
    if (ms <= 0)
        ms = 5000;
    return DWORD(ms > 60000 ? 60000 : ms);
}

// An exclusive lock on the whole open file, as one station holds it against the others.
bool TryLockWhole(int fd)
{
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // A length of 0 means up to the end of the file however far it grows, so the lock also covers
    // a total that gains digits.
    fl.l_len = 0;
    // This lock belongs to the open file description, not to the process, so two threads that each
    // open the file exclude one another too. The call does not wait; the caller does the retrying.
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

} // namespace

COutputFormat::COutputFormat() : COutputFormat(nullptr) {}

COutputFormat::COutputFormat(CLabelDoc* document) : m_pDocument(document)
{
    CMarloApp* app = AfxGetMarloApp();
    IVokProfiles* profiles = app ? app->GetProfiles() : nullptr;
    if (profiles) {
        m_cThousandSeparator = FirstCharOf(profiles->GetStrValue(kSettingThousand), u',');
        m_cDecimalSeparator = FirstCharOf(profiles->GetStrValue(kSettingDecimal), u'.');
    }
}

COutputFormat& COutputFormat::operator=(const COutputFormat& other)
{
    if (this != &other) {
        m_dwOptions = other.m_dwOptions;
        m_wDecimals = other.m_wDecimals;
        m_cDecimalSeparator = other.m_cDecimalSeparator;
        m_cThousandSeparator = other.m_cThousandSeparator;
        m_strPrefix = other.m_strPrefix;
        m_strSuffix = other.m_strSuffix;
        m_nPadLength = other.m_nPadLength;
        m_cPadCharacter = other.m_cPadCharacter;
        m_wAuxOption = other.m_wAuxOption;
    }
    return *this;
}

void COutputFormat::SetPadding(char16_t padCharacter, LONG padLength)
{
    m_cPadCharacter = padCharacter;
    SetPadLength(padLength);
}

void COutputFormat::SetPadLength(LONG padLength)
{
    // Out-of-range lengths are clamped, not refused: -5 becomes 0, which means no padding, and
    // 40000 becomes 32767.
    m_nPadLength = padLength < 0 ? 0 : padLength > kMaxPadLength ? kMaxPadLength : padLength;
}

// ---- formatting

CString COutputFormat::FormatNumber(double number) const
{
    // NaN and the infinities have no digits to round or group, so they give the error text.
    if (!std::isfinite(number))
        return CString(CValue::kErrorText);
    // The cap of 99 keeps the result inside the buffer below: a double has at most 309 digits
    // before the point, which with sign, point and 99 decimals makes 410 characters.
    const int decimals = GetDecimalUse() ? int(m_wDecimals > 99 ? 99 : m_wDecimals) : 0;
    // Fixed notation as C formatting makes it in the "C" locale ("%.*f"): the exact binary
    // value rounded to the nearest, an exact tie to the even digit (2.5 gives "2", 0.125 with
    // two decimals "0.12", 0.375 "0.38").
    char buffer[512];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), number, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return CString(CValue::kErrorText);
    std::string text(buffer, end);
    // Without decimals in use the number is rounded to a whole one and returned with no thousand
    // separators.
    if (!GetDecimalUse())
        return CString(text.c_str());
    CString result(text.c_str());
    int p = result.Find(u'.');
    if (p >= 0) {
        // A separator of 0 (an empty INI value) keeps the point: the decimals and the suffix
        // stay readable.
        result.SetAt(p, m_cDecimalSeparator ? m_cDecimalSeparator : u'.');
    } else {
        // With zero decimals there is no point in the text, so grouping counts from its end.
        p = result.GetLength();
    }
    if (m_cThousandSeparator) {
        // Separators go in from right to left, so an insertion never shifts a position still to
        // come. For "-1234567.50" the point is at 8: a comma at 5, then at 2, gives
        // "-1,234,567.50". Stopping above firstDigit keeps "-123" from becoming "-,123".
        const int firstDigit = result[0] == u'-' ? 1 : 0;
        for (int i = p - 3; i > firstDigit; i -= 3)
            result.Insert(i, m_cThousandSeparator);
    }
    return result;
}

CString COutputFormat::ApplyOutputMask(const CString& text) const
{
    if (m_strOutputMask.IsEmpty())
        return text;
    CString result(text);
    // A "*" keeps the character at that position; any other mask character is inserted there and
    // pushes the rest right. Mask "**-**" turns "1234" into "12-34". Text running past the mask is
    // cut at the end, so "123456" also gives "12-34".
    for (int i = 0; i < m_strOutputMask.GetLength(); ++i) {
        const char16_t m = m_strOutputMask[i];
        if (m == u'*')
            continue;
        if (i < result.GetLength())
            result.Insert(i, m);
        else
            result.AppendChar(m);
    }
    result.Truncate(m_strOutputMask.GetLength());
    return result;
}

void COutputFormat::Format(CValue& out, const CValue& in)
{
    // Both arguments may be the same object. The text is therefore built in a separate string, and
    // out's text is replaced last, after the input has been read.
    if (&out != &in)
        out = in;
    const BOOL asNumber = GetDecimalUse() || GetNumeric();
    CString s = asNumber ? FormatNumber(in.GetNumber()) : in.GetText();
    // Padding goes on the left and is measured before the suffix and prefix are added, so these do
    // not count towards the length. "42" padded with "0" to 5, with prefix "N" and suffix "kg",
    // gives "N00042kg".
    if (m_cPadCharacter && s.GetLength() < m_nPadLength) {
        CString pad;
        for (int i = s.GetLength(); i < m_nPadLength; ++i)
            pad.AppendChar(m_cPadCharacter);
        s = pad + s;
    }
    if (!m_strSuffix.IsEmpty())
        s += m_strSuffix;
    if (!m_strPrefix.IsEmpty())
        s = m_strPrefix + s;
    // The mask is for plain text and comes last, so its positions count the padding, prefix and
    // suffix as well.
    if (!asNumber)
        s = ApplyOutputMask(s);
    out.SetText(s);
    SetFormattedMark(TRUE);
}

void COutputFormat::FormatWithLimit(CValue& out, const CValue& in, LONG maxLength)
{
    // The limit applies to the finished text, so the suffix is the first thing to be cut. A limit
    // of 0 or less means none.
    Format(out, in);
    // The barcode encoder's length rule counts characters here: the leading characters that
    // fit the maximum length are kept.
    if (maxLength > 0 && !out.Text().IsEmpty() && out.Text().GetLength() > maxLength)
        out.SetText(out.Text().Left(int(maxLength)));
}

// ---- accumulator file

CString COutputFormat::GetAccumulatorFolder()
{
    {
        // The lock covers just the look at the shared string and is released before the
        // application is asked for its path.
        std::lock_guard<std::mutex> lock(g_folderLock);
        if (!g_accumulatorFolder.IsEmpty())
            return g_accumulatorFolder;
    }
    CMarloApp* app = AfxGetMarloApp();
    return app ? app->GetDefaultDataPath() : CString();
}

void COutputFormat::SetAccumulatorFolder(const CString& folder)
{
    // An empty folder brings back the application's default data path.
    std::lock_guard<std::mutex> lock(g_folderLock);
    g_accumulatorFolder = folder;
}

CString COutputFormat::GetAccumulatorPath() const
{
    // Only the file name of the stored text counts: a label file cannot make the engine
    // write outside its data folder.
    CString name(m_strAccumulatorFile);
    name.Trim();
    // Either kind of slash ends the folder part, because a stored path may have been written in
    // Windows form: "C:\data\total.txt" leaves "total.txt".
    const int cut = std::max(name.ReverseFind(u'\\'), name.ReverseFind(u'/'));
    if (cut >= 0)
        name = name.Mid(cut + 1);
    // What remains must be able to name a file: a text ending in a slash leaves nothing, and
    // "sub/.." leaves "..". The empty result tells AddToAccumulator to refuse.
    if (name.IsEmpty() || name == u"." || name == u".." || name.Find(u':') >= 0)
        return CString();
    CString folder = GetAccumulatorFolder();
    if (folder.IsEmpty())
        return CString();
    folder.Replace(u'\\', u'/');
    if (folder.Right(1) != u"/")
        folder += u"/";
    return folder + name;
}

BOOL COutputFormat::AddToAccumulator(LONGLONG amount)
{
    // Having no accumulator file is the normal case of a format that keeps no total, so it counts
    // as success.
    if (m_strAccumulatorFile.IsEmpty())
        return TRUE;
    const CString path = GetAccumulatorPath();
    if (path.IsEmpty()) {
        TRACE_TEXT(this, CString(u"OutputFormat: accumulator file refused: ") + m_strAccumulatorFile);
        return FALSE;
    }
    const QByteArray native = QFile::encodeName(QString::fromUtf16(path.GetString()));
    // A symbolic link of that name would lead the write out of the data folder: not followed.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        TRACE_TEXT(this, CString(u"OutputFormat: accumulator file cannot be opened: ") + path);
        return FALSE;
    }
    // Another station may hold the file for its own addition: wait for it, up to the shared
    // files' time-out, instead of losing this total.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SharedFileTimeOut());
    int attempts = 0;
    while (!TryLockWhole(fd)) {
        // These three codes mean that the lock is held or the call was interrupted, and are worth
        // another try until the deadline. Any other error would not go away by waiting, so it ends
        // the loop at once.
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            TRACE_TEXT(this, CString(u"OutputFormat: accumulator file held by another station, total not added: ") +
                                 path);
            ::close(fd);
            return FALSE;
        }
        // Traced on the first failed try alone, so a long wait does not flood the trace.
        if (++attempts == 1)
            TRACE_TEXT(this, CString(u"OutputFormat: accumulator file busy, retrying: ") + path);
        // The first 19 waits last 1 ms, for a station that is just finishing; later ones last 10
        // ms to spare the processor.
        std::this_thread::sleep_for(std::chrono::milliseconds(attempts < 20 ? 1 : 10));
    }
    // The whole content (a short number; anything longer is no total of ours).
    std::string bytes;
    char buffer[256];
    ssize_t got;
    while ((got = ::pread(fd, buffer, sizeof(buffer), off_t(bytes.size()))) > 0 && bytes.size() < 4096)
        bytes.append(buffer, size_t(got));
    // Two-byte text, low byte first, is recognised by its byte order mark or by a zero second
    // byte: "12" is then stored as 31 00 32 00. An odd number of bytes is taken as single-byte
    // text.
    const bool utf16 = bytes.size() >= 2 && bytes.size() % 2 == 0 &&
                       ((uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) || (bytes.size() >= 2 && bytes[1] == 0));
    const bool bom = utf16 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE;
    std::string digits;
    if (utf16) {
        // A character with a non-zero high byte becomes "?", which the number check below rejects,
        // so such a file is left unchanged.
        for (size_t i = bom ? 2 : 0; i + 1 < bytes.size(); i += 2)
            digits.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
    } else {
        digits = bytes;
    }
    // Surrounding white space is allowed; anything else is not a total.
    const size_t first = digits.find_first_not_of(" \t\r\n");
    const size_t last = digits.find_last_not_of(" \t\r\n");
    digits = first == std::string::npos ? std::string() : digits.substr(first, last - first + 1);
    // An empty or blank file, such as one just created by the open above, starts from 0.
    long long total = 0;
    if (!digits.empty()) {
        const char* b = digits.data();
        const char* e = b + digits.size();
        // std::from_chars accepts a leading minus but no plus, so the plus is skipped by hand.
        if (*b == '+')
            ++b;
        const auto [ptr, ec] = std::from_chars(b, e, total);
        // The number has to use up the whole text: "12a" stops before the "a" and is refused.
        if (ec != std::errc() || ptr != e) {
            TRACE_TEXT(this, CString(u"OutputFormat: accumulator file holds no number, left unchanged: ") + path);
            ::close(fd);
            return FALSE;
        }
    }
    // Tested before adding, because overflow of a signed integer is undefined. Adding 10 is
    // refused when the total is already above the maximum less 10.
    if ((amount > 0 && total > std::numeric_limits<long long>::max() - amount) ||
        (amount < 0 && total < std::numeric_limits<long long>::min() - amount)) {
        TRACE_TEXT(this, CString(u"OutputFormat: accumulator total would overflow, left unchanged: ") + path);
        ::close(fd);
        return FALSE;
    }
    total += amount;
    const std::string text = std::to_string(total);
    std::string out;
    // The total goes back in the form in which it was found, with the mark if there was one, so
    // other readers of the file still understand it.
    if (utf16) {
        if (bom)
            out.append("\xFF\xFE", 2);
        for (char c : text) {
            out.push_back(c);
            out.push_back('\0');
        }
    } else {
        out = text;
    }
    // The file must be shortened after the write because a total can lose digits: "100" plus -1
    // writes "99" over the start and would otherwise read "990".
    BOOL ok = ::pwrite(fd, out.data(), out.size(), 0) == ssize_t(out.size()) && ::ftruncate(fd, off_t(out.size())) == 0;
    if (!ok)
        TRACE_TEXT(this, CString(u"OutputFormat: accumulator file could not be written: ") + path);
    ::close(fd); // closing lets the lock go
    return ok;
}

// ---- archive

void COutputFormat::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    m_pDocument = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
    // Without a label document the layout of version 704 is assumed, with two-byte characters and
    // the two strings at the end.
    const WORD version = m_pDocument ? m_pDocument->GetFileVersion() : WORD(704);
    if (ar.IsStoring()) {
        ar << DWORD(m_dwOptions);
        ar << WORD(m_wDecimals);
        ar << WORD(m_cDecimalSeparator);
        ar << WORD(m_cThousandSeparator);
        ar.WriteCString(m_strPrefix);
        ar.WriteCString(m_strSuffix);
        ar << LONG(m_nPadLength);
        ar << WORD(m_cPadCharacter);
        ar << WORD(m_wAuxOption);
        // Four unused values hold their place in the layout; loading reads and drops the same
        // number, so the two loops must stay in step.
        for (int i = 0; i < 4; ++i)
            ar << DWORD(0);
        ar.WriteCString(m_strOutputMask);
        ar.WriteCString(m_strAccumulatorFile);
    } else {
        DWORD options = 0;
        ar >> options;
        m_dwOptions = options;
        WORD w = 0;
        ar >> w;
        m_wDecimals = w;
        // Before version 700 a character took one byte in the file. Reading two there would shift
        // everything that follows.
        auto readChar = [&]() -> char16_t {
            if (version >= 700) {
                WORD c = 0;
                ar >> c;
                return char16_t(c);
            }
            BYTE c = 0;
            ar >> c;
            return char16_t(c);
        };
        m_cDecimalSeparator = readChar();
        m_cThousandSeparator = readChar();
        ar.ReadCString(m_strPrefix);
        ar.ReadCString(m_strSuffix);
        LONG pad = 0;
        ar >> pad;
        // Goes through the setter so that a length from the file is clamped.
        SetPadLength(pad);
        m_cPadCharacter = readChar();
        ar >> w;
        m_wAuxOption = w;
        DWORD reserved = 0;
        for (int i = 0; i < 4; ++i)
            ar >> reserved;
        // Older files end before these two strings; reading them anyway would consume data that
        // belongs to whatever comes next in the archive.
        if (version >= 700) {
            ar.ReadCString(m_strOutputMask);
            ar.ReadCString(m_strAccumulatorFile);
        }
    }
    TRACE_EXIT(this);
}

// ---- INI form

BOOL COutputFormat::WriteProfile(LPCTSTR section, LPCTSTR file)
{
    WritePrivateProfileString(section, u"Prefix", m_strPrefix, file);
    WritePrivateProfileString(section, u"Suffix", m_strSuffix, file);
    WritePrivateProfileString(section, u"Decimal", GetDecimalUse() ? u"1" : u"0", file);
    WritePrivateProfileString(section, u"DecimalPos", CString::Formatted(u"%u", unsigned(m_wDecimals)), file);
    WritePrivateProfileString(section, u"DecimalSeparator", OneChar(m_cDecimalSeparator), file);
    WritePrivateProfileString(section, u"ThousandSeparator", OneChar(m_cThousandSeparator), file);
    WritePrivateProfileString(section, u"PadCharacter", OneChar(m_cPadCharacter), file);
    WritePrivateProfileString(section, u"PadLength", CString::Formatted(u"%d", int(m_nPadLength)), file);
    WritePrivateProfileString(section, u"Track", GetIncludeInLogFile() ? u"1" : u"0", file);
    WritePrivateProfileString(section, u"OutputMask", m_strOutputMask, file);
    WritePrivateProfileString(section, u"AccumulatorFile", m_strAccumulatorFile, file);
    return TRUE;
}

BOOL COutputFormat::ReadProfile(LPCTSTR section, LPCTSTR file)
{
    TCHAR buffer[256];
    auto read = [&](LPCTSTR key, LPCTSTR def) {
        GetPrivateProfileString(section, key, def, buffer, 256, file);
        return CString(buffer);
    };
    // Reads blanks, an optional sign and digits, and stops at the first other character: "12abc"
    // gives 12, and text without digits gives 0.
    auto toLong = [](const CString& s) {
        long long v = 0;
        int i = 0;
        while (i < s.GetLength() && (s[i] == u' ' || s[i] == u'\t'))
            ++i;
        const bool negative = i < s.GetLength() && s[i] == u'-';
        if (i < s.GetLength() && (s[i] == u'-' || s[i] == u'+'))
            ++i;
        // Digits are ignored once nine significant ones are held, so the value stays below
        // 1,000,000,000 and cannot overflow: "1234567890123" gives 123456789.
        for (; i < s.GetLength() && s[i] >= u'0' && s[i] <= u'9'; ++i)
            if (v < 100000000)
                v = v * 10 + (s[i] - u'0');
        return negative ? -v : v;
    };
    m_strPrefix = read(u"Prefix", u"");
    m_strSuffix = read(u"Suffix", u"");
    // The lowest bit decides, so "1" switches decimals on and "2" does not.
    SetDecimalUse((toLong(read(u"Decimal", u"0")) & 1) != 0);
    const long long decimals = toLong(read(u"DecimalPos", u"2"));
    // Clamped before narrowing, as a plain cast would wrap: 70000 becomes 65535, not 4464.
    // FormatNumber applies its own lower cap.
    m_wDecimals = WORD(decimals < 0 ? 0 : decimals > 0xFFFF ? 0xFFFF : decimals);
    // A missing key gives a comma here and a point for thousands. A key that is present but empty
    // gives 0, meaning no grouping for thousands and a plain point for decimals.
    m_cDecimalSeparator = FirstCharOf(read(u"DecimalSeparator", u","), 0);
    m_cThousandSeparator = FirstCharOf(read(u"ThousandSeparator", u"."), 0);
    m_cPadCharacter = FirstCharOf(read(u"PadCharacter", u""), 0);
    const long long pad = toLong(read(u"PadLength", u""));
    SetPadLength(LONG(pad > kMaxPadLength ? kMaxPadLength : pad));
    SetIncludeInLogFile((toLong(read(u"Track", u"0")) & 1) != 0);
    m_strOutputMask = read(u"OutputMask", u"");
    m_strAccumulatorFile = read(u"AccumulatorFile", u"");
    return TRUE;
}
