// One value shared between stations through a small file of the shared-variables folder.
//
// The file holds the value's text and nothing else. It is named after the variable (escaped so
// that any name makes one file name inside the folder) and the owner's extension (".cpt"
// counter, ".fom" form, ".fre" free, ".lst" pick list). Stations exclude each other through
// open-file-description locks on the open file: an open for writing (mode 3) takes an exclusive
// lock, an open for reading (mode 2) a shared one. An open makes a bounded number of attempts
// spread over the shared files' time-out. Between opens the file carries the read-only mark
// (no write right for its owner; the group's rights stay as the folder gives them, so that
// stations running as other users of the group still open it).
#pragma once
#include "platform/foundation/CString.h"

#include <QtCore/QByteArray>

#include <mutex>

class CArchive;
class IBaseInterface;
struct IDispatch;

// File-name form of a shared value's name and back.
CString EscapeSharedName(const CString& name);
CString UnescapeSharedName(const CString& name);

class CShared {
public:
    // Open modes.
    enum { modeClosed = 0, modeRead = 2, modeReadWrite = 3 };
    // Largest value file read (bytes); a larger file is refused, not cut.
    static constexpr qint64 kMaxFileBytes = 16 << 20;

    // Builds the path from the name; with bReadNow the file's value is read at once.
    CShared(const CString& name, BOOL bReadNow, const CString& extension);
    // The value is given; nothing is read.
    CShared(const CString& name, const CString& value, const CString& extension);
    virtual ~CShared();
    CShared(const CShared&) = delete;
    CShared& operator=(const CShared&) = delete;

    // The folder of shared files when no application supplies one (tests, tools).
    static void SetDefaultFolder(const CString& folder);
    static CString GetFolder();
    // The time-out (ms) used when no settings object answers (tests, tools).
    static void SetDefaultTimeOut(LONG ms);
    // The longest wait for a file that another station holds (all attempts of one open).
    static qint64 GetHoldWait();

    virtual LONG GetNumber() const { return -1; }
    virtual void SetNumber(LONG) {}
    virtual void SetName(const CString& name);
    virtual void SetIndex(LONG n) { m_nIndex = n; }
    virtual BOOL Write();

    const CString& GetName() const { return m_strName; }
    const CString& GetValue() const { return m_strValue; }
    const CString& GetPath() const { return m_strPath; }
    const CString& GetExtension() const { return m_strExtension; }
    LONG GetIndex() const { return m_nIndex; }
    // Replaced unless equal to the current value ignoring letter case; the file is not touched.
    void SetValue(const CString& text);
    // Replaced by exactly this text (a counter's digits may differ in letter case alone).
    void ReplaceValue(const CString& text) { m_strValue = text; }
    // The milliseconds waited after a failed open attempt.
    LONG GetWait() const { return m_nWait; }
    // TRUE when the file was found (or is to be written) as UTF-16.
    BOOL IsUnicodeFile() const { return m_bUnicode; }

    BOOL Open(int mode);
    BOOL Close();
    BOOL IsOpen() const { return m_nOpenMode != 0; }
    BOOL Read();
    BOOL SetReadOnly(BOOL bFlag);

    // The automation face with a reference for the caller, made on first use with the given
    // parent and kept; none without a parent. The face is detached when the value goes.
    IDispatch* GetIDispatch(IDispatch* parent);

    // name, an empty string, extension, value, index, open mode, was-open flag.
    void Serialize(CArchive& ar);

    // The text of a value file, as UTF-16 (either order, with or without a mark) or ANSI, and
    // back in the encoding found (UTF-16LE with a mark when ANSI cannot hold the text).
    static CString DecodeFileText(const QByteArray& bytes, BOOL* unicode, BOOL* mark, BOOL* swapped);
    static QByteArray EncodeFileText(const CString& text, BOOL* unicode, BOOL* mark, BOOL* swapped);

    // The process-wide lock over all shared-value files (re-entrant).
    static std::recursive_mutex& FilesLock();

protected:
    static LONG WaitPerAttempt();
    // The face of every kind (counter, form, free value, pick-list entry).
    virtual IBaseInterface* CreateFace(IDispatch* parent);
    void BuildPath();
    BOOL ReadOpen();
    BOOL WriteOpen();
    void CloseFile();
    BOOL TryOpenOnce(int mode, int* err);

    CString m_strName;
    CString m_strPath;
    CString m_strExtension;
    int m_fd = -1;
    CString m_strValue;
    LONG m_nIndex = -1;
    IBaseInterface* m_pFace = nullptr;
    LONG m_nOpenMode = 0;
    BOOL m_bWasOpen = FALSE;
    LONG m_nWait = 500;
    // Encoding of the file as found when it was read: UTF-16LE, with or without a mark.
    BOOL m_bUnicode = FALSE;
    BOOL m_bMark = FALSE;
    BOOL m_bSwapped = FALSE;
    // The file's bytes as last read or written and the value they hold: that value unchanged is
    // written back as those very bytes (bytes the ANSI code page leaves undefined included).
    bool m_bKnownBytes = false;
    QByteArray m_knownBytes;
    CString m_strKnownValue;
};
