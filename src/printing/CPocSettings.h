// CPocSettings: the description file (".poc") of a print output file: whether the variables'
// description comes first, the marker line that ends it, the byte substitutions applied to the
// finished file and the commands run after it is written. Read anew whenever it is needed.
//
// The file is outside input: it is taken only from the program folder or the configured POC
// folder, its texts and lists are bounded, and its commands run as argument vectors (split by
// the rule of docs/print-output-files.md, placeholders filled into single arguments), without
// a shell, each within a time limit.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/foundation/WinTypes.h"

#include <QByteArray>

#include <vector>

// Where the description file comes from and what its commands may do.
struct CPocConfig {
    // The description file as the settings name it (setting "PocFile"), in either path form.
    CString pocFile;
    // The program folder (RNDDIR, and a folder description files may lie in).
    CString programFolder;
    // A second folder description files may lie in (setting "PocFolder"); empty: none.
    CString pocFolder;
    // Each command's time limit in milliseconds (setting "PocCommandTimeout", seconds).
    DWORD commandTimeoutMs = 60000;
    // The file was named by a client (an automation argument) rather than by the settings.
    BOOL chosenByClient = FALSE;
    // Commands of a file a client named run only when this is set ("PocClientCommands").
    BOOL clientCommandsAllowed = FALSE;
    // The default print-output folder (where bare output names go).
    CString printOutFolder;
    // The answer of the output-file question when the caller named no file (setting
    // "PofFile"); empty: the question is answered with a cancel.
    CString outputAnswer;

    // The configuration of the running engine: its settings and their files.
    static CPocConfig FromApplication();
};

// One substitution rule: the bytes to find (as character codes) and what replaces them.
struct CPocSubstitution {
    std::vector<unsigned> from;
    std::vector<unsigned> to;
};

// What one post-process command did.
struct CPocCommandResult {
    std::vector<CString> argv; // the program and its arguments as started
    BOOL started = FALSE;
    BOOL timedOut = FALSE;     // killed when its time ran out
    DWORD exitCode = 0;
};

class CPocSettings {
public:
    // Bounds on what the file may hold.
    static constexpr int kMaxText = 255;            // characters of a marker, rule or command
    static constexpr int kMaxSubstitutions = 256;   // rules r0 .. r255
    static constexpr int kMaxCommands = 64;         // commands CmdLine1 .. CmdLine64
    static constexpr qint64 kMaxFileSize = 1 << 20; // a larger description file is refused
    // A substituted file may grow to at most this many bytes.
    static constexpr qint64 kMaxOutputSize = qint64(256) << 20;

    explicit CPocSettings(const CPocConfig& config);

    // FALSE: the file is missing, outside the allowed folders or too large; every key then
    // takes its default.
    BOOL IsFound() const { return m_bFound; }
    BOOL IsRefused() const { return m_bRefused; }
    const CString& GetFile() const { return m_strFile; }

    BOOL IsVarInfIncluded() const { return m_nInclVarInf == 1; }
    const CString& GetEndBlockMarker() const { return m_strMarker; }
    BOOL IsSubstituting() const { return m_nSubstitute != 0; }
    const std::vector<CPocSubstitution>& GetSubstitutions() const { return m_rules; }
    const std::vector<CString>& GetCommands() const { return m_commands; }

    // The bytes with the substitutions applied (when the file asks for them); FALSE when the
    // result would pass kMaxOutputSize.
    BOOL SubstituteCharacters(const QByteArray& in, QByteArray& out) const;
    // Runs the commands in order, each waited for within the time limit; the output file's
    // path fills POFNAME. Commands of a file a client named run only when allowed. FALSE when
    // a command could not start, ran out of time or ended with a non-zero exit code, and when
    // the file has commands that were not allowed to run.
    BOOL RunPostProcess(const CString& outputPath, std::vector<CPocCommandResult>* results = nullptr) const;

    // ---- the rules themselves, for the readers and their tests
    // One substitution text: the two parts around its first comma, decoded.
    static CPocSubstitution DecodeSubstitution(const CString& text);
    static QByteArray ApplySubstitutions(const QByteArray& in, const std::vector<CPocSubstitution>& rules,
                                         qint64 maxSize, BOOL* pTooLarge = nullptr);
    // A command split into arguments, each with the placeholders filled in.
    static std::vector<CString> BuildCommand(const CString& command, const CString& pofName, const CString& rndDir);
    // "%POFNAME%" and "%RNDDIR%" (any case) replaced; other names kept with their "%" signs.
    static CString ExpandPlaceholders(const CString& text, const CString& pofName, const CString& rndDir);

private:
    void Read();
    BOOL Locate();

    CPocConfig m_config;
    CString m_strFile;     // the file as named
    QString m_path;        // its real path once allowed
    BOOL m_bFound = FALSE;
    BOOL m_bRefused = FALSE;
    int m_nInclVarInf = 0;
    int m_nSubstitute = 0;
    CString m_strMarker;
    std::vector<CPocSubstitution> m_rules;
    std::vector<CString> m_commands;
};
