// The exceptions of the foundation. They are thrown by value and caught by
// reference: `catch (CArchiveException& e)`.
#pragma once
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"

// Defines the exception types of the foundation under one root that can describe itself in text.
// The simple types answer a fixed text, while the archive and file types carry a cause and a name
// from which the text is built on request. A derived class overrides just the string form of
// GetErrorMessage, and repeats the using declaration because its override would otherwise hide the
// buffer form.
class CException : public CObject {
    DECLARE_DYNAMIC(CException)
public:
    CException() = default;
    // Copying must stay possible, since throwing a named object copies it, as the CFile
    // constructor does with its local exception.
    CException(const CException&) = default;
    CException& operator=(const CException&) = default;

    // Kept for code written against heap-allocated exceptions; nothing to free here.
    void Delete() {}
    // Copies a description into the caller's buffer (cut to nMaxError units, NUL included).
    virtual BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const;
    // The same description as a string.
    virtual CString GetErrorMessage() const;
};

// A handler for this type takes the memory, not-supported and invalid-argument exceptions
// together.
class CSimpleException : public CException {
    DECLARE_DYNAMIC(CSimpleException)
};

class CMemoryException : public CSimpleException {
    DECLARE_DYNAMIC(CMemoryException)
public:
    CString GetErrorMessage() const override;
    using CException::GetErrorMessage;
};

class CNotSupportedException : public CSimpleException {
    DECLARE_DYNAMIC(CNotSupportedException)
public:
    CString GetErrorMessage() const override;
    using CException::GetErrorMessage;
};

class CInvalidArgException : public CSimpleException {
    DECLARE_DYNAMIC(CInvalidArgException)
public:
    CString GetErrorMessage() const override;
    using CException::GetErrorMessage;
};

class CArchiveException : public CException {
    DECLARE_DYNAMIC(CArchiveException)
public:
    // The values index the texts in GetErrorMessage, so a new cause goes right after bufferFull,
    // with its text. Placed after generic, it would count on from 1 and collide with readOnly.
    enum {
        none,
        genericException,
        readOnly,
        endOfFile,
        writeOnly,
        badIndex,
        badClass,
        badSchema,
        bufferFull,
        generic = genericException,
    };

    explicit CArchiveException(int cause = none, LPCTSTR lpszArchiveName = nullptr)
        : m_cause(cause), m_strFileName(lpszArchiveName) {}

    CString GetErrorMessage() const override;
    using CException::GetErrorMessage;

    int m_cause;
    CString m_strFileName;
};

class CFileException : public CException {
    DECLARE_DYNAMIC(CFileException)
public:
    // Indexes the file texts in the same way. ErrnoToException does not produce removeCurrentDir,
    // directoryFull or endOfFile; these have to be named by the code that throws.
    enum {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
        generic = genericException,
    };

    // The default OS error is -1 because 0 is the errno value for success.
    explicit CFileException(int cause = none, LONG lOsError = -1, LPCTSTR lpszArchiveName = nullptr)
        : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszArchiveName) {}

    // The cause that best describes a POSIX errno value.
    static int ErrnoToException(int err);
    // OS errors are errno values here, so the OsError functions only narrow the number and pass it
    // on.
    static int OsErrorToException(LONG lOsError) { return ErrnoToException(int(lOsError)); }
    [[noreturn]] static void ThrowErrno(int err, LPCTSTR lpszFileName = nullptr);
    [[noreturn]] static void ThrowOsError(LONG lOsError, LPCTSTR lpszFileName = nullptr) {
        ThrowErrno(int(lOsError), lpszFileName);
    }

    CString GetErrorMessage() const override;
    using CException::GetErrorMessage;

    int m_cause;
    LONG m_lOsError;   // errno of the failing call, -1 when none
    CString m_strFileName;
};

[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowNotSupportedException();
[[noreturn]] void AfxThrowInvalidArgException();
[[noreturn]] void AfxThrowArchiveException(int cause, LPCTSTR lpszArchiveName = nullptr);
// Stores the cause as given, without mapping lOsError; ThrowErrno is the one to use when only an
// errno is known.
[[noreturn]] void AfxThrowFileException(int cause, LONG lOsError = -1, LPCTSTR lpszFileName = nullptr);
