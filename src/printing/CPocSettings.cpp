/*
 * Loads a description file that says how finished print output is altered and which commands run
 * on it. The constructor reads everything at once: Locate opens the named file within the allowed
 * folders and copies its bytes to a temporary file, and Read takes the keys from that copy into
 * members and deletes it. Later, SubstituteCharacters applies the replacement rules to the output
 * bytes, and RunPostProcess runs the commands on the written output file. FromApplication gathers
 * the configuration these steps depend on.
 */
#include "printing/CPocSettings.h"

#include "core/CDbgReport.h"
#include "core/CMarloApp.h"
#include "core/KernelClients.h"
#include "platform/system/Files.h"
#include "platform/system/Paths.h"
#include "platform/system/Process.h"
#include "platform/system/Profile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <unistd.h>

namespace {

constexpr long kSettingPocFile = 14;
constexpr int kDefaultTimeoutSeconds = 60;
constexpr int kMostTimeoutSeconds = 24 * 3600;

// A folder in file-system form with one trailing "/"; empty stays empty.
QString FolderForm(const CString& folder)
{
    QString out;
    // A folder that cannot be converted counts as not given, and Locate then leaves it out of the
    // allowed ones.
    if (folder.IsEmpty() || !marlo::ConvertSeparators(folder.qstr(), &out) || out.isEmpty())
        return QString();
    if (!out.endsWith(u'/'))
        out += u'/';
    return out;
}

// Reads at most limit + 1 bytes of an open descriptor.
QByteArray ReadAtMost(int fd, qint64 limit)
{
    QByteArray data;
    char buffer[65536];
    // The loop stops once more than limit bytes are in, so the last block can carry the result up
    // to 65536 bytes past the limit. The caller only needs to see that the limit was passed.
    while (data.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, qsizetype(n));
    }
    return data;
}

// A value of the file, cut to the bound the file's texts have.
CString SettingText(LPCTSTR section, LPCTSTR key, const CString& file)
{
    return marlo::GetProfileStringCS(section, key, u"", file).Left(CPocSettings::kMaxText);
}

// Decodes one part of a substitution: "\\" a backslash, "\ddd" the character of that code;
// a backslash followed by anything else ends the part.
std::vector<unsigned> DecodePart(const QString& s)
{
    // For A\\\065\x the result is the codes of A and the backslash, then 65; the \x ends the part
    // and the rest is dropped.
    std::vector<unsigned> out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != u'\\') {
            out.push_back(s[i].unicode());
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == u'\\') {
            out.push_back(u'\\');
            ++i;
            continue;
        }
        auto digit = [&](qsizetype k) { return k < s.size() && s[k] >= u'0' && s[k] <= u'9'; };
        if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
            out.push_back(unsigned((s[i + 1].unicode() - u'0') * 100 + (s[i + 2].unicode() - u'0') * 10 +
                                   (s[i + 3].unicode() - u'0')));
            // Skips the three digits; the loop's own step then leaves the last of them.
            i += 3;
            continue;
        }
        break;
    }
    return out;
}

} // namespace

// ---- configuration

CPocConfig CPocConfig::FromApplication()
{
    CPocConfig config;
    CMarloApp* app = AfxGetMarloApp();
    IVokProfiles* profiles = app ? app->GetProfiles() : nullptr;
    if (app)
        config.printOutFolder = app->GetDefaultPrintOutPath();
    // Each early return hands back what is known so far, here at most the print-out folder.
    if (!profiles || !profiles->IsBound())
        return config;
    config.pocFile = profiles->GetStrValue(kSettingPocFile);
    config.programFolder = profiles->GetAppPath();
    const CString settings = profiles->QueryProfileName(0, TRUE);
    if (settings.IsEmpty())
        return config;
    config.pocFolder = marlo::GetProfileStringCS(u"GENERAL", u"PocFolder", u"", settings);
    // A value that is no positive number keeps the default.
    const int seconds = int(GetPrivateProfileInt(u"GENERAL", u"PocCommandTimeout", kDefaultTimeoutSeconds, settings));
    // A setting of 0 or -5 gives 60 s, so 60000 ms; 100000 is cut to one day, 86400 s or 86400000
    // ms, which still fits a DWORD.
    config.commandTimeoutMs = DWORD(seconds > 0 ? std::min(seconds, kMostTimeoutSeconds) : kDefaultTimeoutSeconds) * 1000;
    config.clientCommandsAllowed = GetPrivateProfileInt(u"GENERAL", u"PocClientCommands", 0, settings) != 0;
    config.outputAnswer = marlo::GetProfileStringCS(u"GENERAL", u"PofFile", u"", settings);
    return config;
}

// ---- reading

CPocSettings::CPocSettings(const CPocConfig& config) : m_config(config)
{
    Read();
}

BOOL CPocSettings::Locate()
{
    m_strFile = m_config.pocFile;
    const QString program = FolderForm(m_config.programFolder);
    QString name;
    // A name ending in a slash names a folder and cannot be a description file.
    if (m_strFile.IsEmpty() || !marlo::ConvertSeparators(m_strFile.qstr(), &name) || name.isEmpty() ||
        name.endsWith(u'/'))
        return FALSE;
    // A relative name (".\x.poc", "x.poc") lies in the program folder.
    if (name.startsWith(u"./"))
        name = name.mid(2);
    // An absolute name is kept as it is; whether it may be opened is decided by the folder list
    // below.
    if (!name.startsWith(u'/'))
        name = program + name;
    QStringList folders;
    if (!program.isEmpty())
        folders << program;
    const QString poc = FolderForm(m_config.pocFolder);
    if (!poc.isEmpty())
        folders << poc;
    bool refused = false;
    // With no folder to allow, nothing is opened at all, and that counts as refused. Otherwise the
    // refused flag tells a file outside the folders from one that could not be opened for another
    // reason.
    const int fd = folders.isEmpty() ? -1 : marlo::OpenConfinedFile(name, folders, &refused);
    if (fd < 0) {
        m_bRefused = refused || folders.isEmpty();
        if (m_bRefused)
            TRACE_TEXT(nullptr, CString(u"CPocSettings: description file outside the allowed folders refused: ") +
                                    m_strFile);
        return FALSE;
    }
    const QByteArray bytes = ReadAtMost(fd, kMaxFileSize);
    ::close(fd);
    // The size is judged by the bytes actually read, not by what the file system reports.
    if (bytes.size() > kMaxFileSize) {
        m_bRefused = TRUE;
        TRACE_TEXT(nullptr, CString(u"CPocSettings: description file too large: ") + m_strFile);
        return FALSE;
    }
    // The keys are read from a private copy of the bytes checked above, never from a file that
    // may have been swapped since.
    const CString copy = marlo::GetTempFileNameCS(marlo::GetTempPathCS(), u"poc");
    if (copy.IsEmpty())
        return FALSE;
    QFile out(marlo::NativePath(copy));
    // A short write must not pass: keys at the end would be missing without notice. The partial
    // copy is removed and the file counts as not found.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
        out.close();
        DeleteFile(copy);
        return FALSE;
    }
    out.close();
    m_path = out.fileName();
    return TRUE;
}

void CPocSettings::Read()
{
    m_bFound = Locate();
    if (!m_bFound)
        return;
    const CString file(m_path);
    m_nInclVarInf = int(GetPrivateProfileInt(u"General", u"InclVarInf", 0, file));
    m_strMarker = SettingText(u"General", u"IDEndBlockVar", file);
    m_nSubstitute = int(GetPrivateProfileInt(u"General", u"SubstituteCharacters", 0, file));
    // Rules are numbered from r0 and reading ends at the first empty one: with r0, r1 and r3
    // present, r3 is not read. Their order matters, as the first match wins.
    for (int i = 0; i < kMaxSubstitutions; ++i) {
        const CString text = SettingText(u"CharSubstitute", CString::Formatted(u"r%d", i), file);
        if (text.IsEmpty())
            break;
        m_rules.push_back(DecodeSubstitution(text));
    }
    // Commands count from CmdLine1, with the same stop at a gap.
    for (int i = 1; i <= kMaxCommands; ++i) {
        const CString text = SettingText(u"Process", CString::Formatted(u"CmdLine%d", i), file);
        if (text.IsEmpty())
            break;
        m_commands.push_back(text);
    }
    // Only after the last key, since every lookup above reads this copy; m_path names no existing
    // file from here on.
    DeleteFile(file);
    marlo::FlushProfileCache();
}

// ---- substitutions

CPocSubstitution CPocSettings::DecodeSubstitution(const CString& text)
{
    CPocSubstitution rule;
    const QString& s = text.qstr();
    // The first comma divides the rule, so a comma to be replaced is written \044, while later
    // commas belong to the replacement. The text \027,\065\066 turns byte 27 into AB.
    const qsizetype comma = s.indexOf(u',');
    if (comma < 0) {
        // Without a comma the search part stays empty, and ApplySubstitutions passes over such a
        // rule.
        rule.to = DecodePart(s);
        return rule;
    }
    rule.from = DecodePart(s.left(comma));
    rule.to = DecodePart(s.mid(comma + 1));
    return rule;
}

QByteArray CPocSettings::ApplySubstitutions(const QByteArray& in, const std::vector<CPocSubstitution>& rules,
                                            qint64 maxSize, BOOL* pTooLarge)
{
    if (pTooLarge)
        *pTooLarge = FALSE;
    QByteArray out;
    out.reserve(in.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.constData());
    const qsizetype n = in.size();
    // One pass from left to right, and replaced bytes are not looked at again: the rules A to B
    // and B to C turn AB into BC, not CC.
    for (qsizetype i = 0; i < n;) {
        const CPocSubstitution* match = nullptr;
        for (const CPocSubstitution& rule : rules) {
            const qsizetype length = qsizetype(rule.from.size());
            // An empty search part would match everywhere without moving i, and the loop would not
            // end.
            if (length == 0 || length > n - i)
                continue;
            qsizetype k = 0;
            while (k < length && rule.from[size_t(k)] == bytes[i + k])
                ++k;
            if (k == length) {
                // The earliest rule wins, not the longest, so a rule for a longer sequence has to
                // stand before one for its beginning.
                match = &rule;
                break;
            }
        }
        if (match) {
            // Tested before appending, so out never exceeds maxSize; on overflow the caller gets
            // an empty array and the flag, not a partial output.
            if (out.size() + qint64(match->to.size()) > maxSize) {
                if (pTooLarge)
                    *pTooLarge = TRUE;
                return QByteArray();
            }
            for (unsigned c : match->to)
                out.append(char(c & 0xFF));
            i += qsizetype(match->from.size());
        } else {
            if (out.size() + 1 > maxSize) {
                if (pTooLarge)
                    *pTooLarge = TRUE;
                return QByteArray();
            }
            out.append(char(bytes[i++]));
        }
    }
    return out;
}

BOOL CPocSettings::SubstituteCharacters(const QByteArray& in, QByteArray& out) const
{
    // Output passes unchanged when substitution is off; on FALSE below, out is empty.
    if (!IsSubstituting() || in.isEmpty()) {
        out = in;
        return TRUE;
    }
    BOOL tooLarge = FALSE;
    out = ApplySubstitutions(in, m_rules, kMaxOutputSize, &tooLarge);
    if (tooLarge)
        TRACE_TEXT(nullptr, u"CPocSettings: the substituted print output would be too large");
    return !tooLarge;
}

// ---- commands

CString CPocSettings::ExpandPlaceholders(const CString& text, const CString& pofName, const CString& rndDir)
{
    const QString& s = text.qstr();
    QString out;
    qsizetype i = 0;
    while (i < s.size()) {
        const qsizetype open = s.indexOf(u'%', i);
        if (open < 0) {
            out += s.mid(i);
            break;
        }
        out += s.mid(i, open - i);
        const qsizetype close = s.indexOf(u'%', open + 1);
        if (close < 0) {
            out += s.mid(open);
            break;
        }
        // An unknown name is kept with both percent signs, and the search goes on behind the
        // closing one. In 50%x%POFNAME% the pair around x is used up, so POFNAME is not filled in.
        // Inserted values are not searched again.
        const QString name = s.mid(open + 1, close - open - 1);
        if (name.compare(u"POFNAME", Qt::CaseInsensitive) == 0)
            out += pofName.qstr();
        else if (name.compare(u"RNDDIR", Qt::CaseInsensitive) == 0)
            out += rndDir.qstr();
        else
            out += s.mid(open, close - open + 1);
        i = close + 1;
    }
    return CString(out);
}

std::vector<CString> CPocSettings::BuildCommand(const CString& command, const CString& pofName, const CString& rndDir)
{
    // Split first, then fill in: a value with spaces or quotes stays one argument and can never
    // become a second one or an option of its own.
    std::vector<CString> argv = marlo::CommandLineToArgv(command);
    for (CString& arg : argv)
        arg = ExpandPlaceholders(arg, pofName, rndDir);
    return argv;
}

BOOL CPocSettings::RunPostProcess(const CString& outputPath, std::vector<CPocCommandResult>* results) const
{
    // Nothing to run counts as success, even for a file a client named.
    if (m_commands.empty())
        return TRUE;
    if (m_config.chosenByClient && !m_config.clientCommandsAllowed) {
        // The file asked for commands that did not run: the run is not what the file describes.
        TRACE_TEXT(nullptr, CString(u"CPocSettings: the commands of a description file a client named are not run "
                                    u"(setting PocClientCommands): ") +
                                m_strFile);
        return FALSE;
    }
    QString rnd = FolderForm(m_config.programFolder);
    // The placeholder stands for the folder without its trailing slash; a lone "/" is kept.
    if (rnd.size() > 1)
        rnd.chop(1);
    const CString pofName(marlo::NativePath(outputPath));
    BOOL all = TRUE;
    // The commands run one after another, and a failed one does not hold back the next; it only
    // makes the final answer FALSE. The time limit applies to each command separately.
    for (const CString& command : m_commands) {
        CPocCommandResult result;
        result.argv = BuildCommand(command, pofName, CString(rnd));
        // A line that yields no arguments is recorded as not started but is no failure.
        if (result.argv.empty()) {
            if (results)
                results->push_back(result);
            continue;
        }
        const marlo::ProcessResult run = marlo::RunProcess(result.argv, m_config.commandTimeoutMs);
        result.started = run.started;
        result.timedOut = run.timedOut;
        result.exitCode = run.exitCode;
        if (!run.started) {
            TRACE_TEXT(nullptr, CString(u"CPocSettings: cannot start ") + result.argv.front());
            all = FALSE;
        } else if (run.timedOut) {
            TRACE_TEXT(nullptr, CString::Formatted(u"CPocSettings: stopped after %lu s: ",
                                                   static_cast<unsigned long>(m_config.commandTimeoutMs / 1000)) +
                                    result.argv.front());
            all = FALSE;
        } else if (run.exitCode != 0) {
            TRACE_TEXT(nullptr, CString::Formatted(u"CPocSettings: exit code %lu: ",
                                                   static_cast<unsigned long>(run.exitCode)) +
                                    result.argv.front());
            all = FALSE;
        }
        // Failed commands are added as well, so the new entries follow the order of the commands;
        // entries already in the caller's vector stay.
        if (results)
            results->push_back(result);
    }
    return all;
}
