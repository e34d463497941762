// The trace log: traced functions append lines to a bounded in-memory text that is written
// whole over the log file after every line, so the file keeps the latest lines even after a crash.
#pragma once
#include "platform/foundation/CString.h"

#include <string>

class IEngineSettings;

class CDbgReport {
public:
    CDbgReport();
    virtual ~CDbgReport();

    void Enable(BOOL on);
    BOOL IsEnabled() const { return m_bEnabled; }
    // Buffer size in KB, kept between 1 KB and 64 MB.
    void SetBufferSize(int kb);
    void SetFullName(int on) { m_nFullName = on; }
    // "name.ext", or a path; a name without a dot gets the extension "log".
    void SetFileName(LPCTSTR name);

    // Appends "source\tline\tobject\t[text\t]\n" and rewrites the log file.
    void Trace(LPCTSTR sourceFile, int line, const void* object, LPCTSTR text);
    void Trace(const char* sourceFile, int line, const void* object, LPCTSTR text);
    // A trace line is one event: the lines of a text (a message and its reason, a name a client
    // gave) joined with spaces, so that no part of it reads as a line of its own.
    static CString OneLine(CString text);
    void TraceIfEnabled(const char* sourceFile, int line, const void* object, LPCTSTR text) {
        if (m_bEnabled) Trace(sourceFile, line, object, text);
    }

    // The log file: folder + base + "(pid in hex)." + extension.
    CString GetLogFilePath() const;
    const std::u16string& GetText() const { return m_text; }
    DWORD GetBufferSize() const { return m_nBufferSize; }

private:
    void CreateBuffer();
    void FreeBuffer();
    void Append(const std::u16string& line);
    void WriteFile() const;

    CString m_strLastLine;
    CString m_strSourceName;
    CString m_strBaseName; // ends in "."
    CString m_strFolder;   // ends in a separator
    CString m_strExtension;
    BOOL m_bEnabled = FALSE;
    int m_nFullName = 0;
    DWORD m_nBufferSize = 16 * 1024;
    DWORD m_nProcessId = 0;
    bool m_bHasBuffer = false;
    std::u16string m_text; // the buffer's text, without its terminating zero
    mutable CString m_strMappedFrom; // the log file path last mapped to the file system
    mutable QString m_nativePath;    // and its file-system form
};

extern CDbgReport theTrace;

// Start-up: switches the trace on when setting 226 is set, then applies 227, 228 and 229.
void StartTraceFromSettings(CDbgReport& trace, IEngineSettings& settings);

#define TRACE_ENTER(obj) \
    do { if (theTrace.IsEnabled()) theTrace.Trace(__FILE__, __LINE__, (obj), u">> ENTER"); } while (0)
#define TRACE_EXIT(obj) \
    do { if (theTrace.IsEnabled()) theTrace.Trace(__FILE__, __LINE__, (obj), u"<< EXIT"); } while (0)
#define TRACE_TEXT(obj, text) \
    do { if (theTrace.IsEnabled()) theTrace.Trace(__FILE__, __LINE__, (obj), (text)); } while (0)
