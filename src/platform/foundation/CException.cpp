/*
 * Turns the cause stored in an exception into readable text and provides the functions that throw
 * each concrete type. The buffer form of GetErrorMessage calls the virtual string form, so a class
 * that overrides only the string form serves both. Archive and file exceptions look their text up
 * by cause through CauseMessage, so each table must keep the order of its class's enum. A failed
 * system call comes in through ThrowErrno, which maps errno to a cause and keeps the raw number
 * beside it.
 */
#include "platform/foundation/CException.h"

#include <cerrno>
#include <cstring>

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CSimpleException, CException)
IMPLEMENT_DYNAMIC(CMemoryException, CSimpleException)
IMPLEMENT_DYNAMIC(CNotSupportedException, CSimpleException)
IMPLEMENT_DYNAMIC(CInvalidArgException, CSimpleException)
IMPLEMENT_DYNAMIC(CArchiveException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)

namespace {

// The text for a cause from a table of texts that name the file with %s; a cause the table does
// not know reads as the generic one, and a file without a name is called by unnamed.
template <size_t N>
CString CauseMessage(const char16_t* const (&texts)[N], int cause, int generic, const CString& name,
                     LPCTSTR unnamed) {
    // N is deduced from the array, so the bound follows the table. A cause of -1 or 99 falls back
    // to generic, which is not checked itself and must be a valid index.
    int c = (cause >= 0 && cause < int(N)) ? cause : generic;
    return CString::Formatted(texts[c], name.IsEmpty() ? CString(unnamed) : name);
}

} // namespace

// FALSE means either that there was no buffer to fill or that the class has no text; in the second
// case the buffer still receives an empty string.
BOOL CException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
    if (pnHelpContext) *pnHelpContext = 0;
    if (!lpszError || nMaxError == 0) return FALSE;
    CString msg = GetErrorMessage();
    // One unit is kept for the terminator: with nMaxError 5, the 14 units of "Out of memory." are
    // cut to 4. nMaxError is at least 1 here, so the subtraction cannot wrap.
    UINT n = std::min<UINT>(UINT(msg.GetLength()), nMaxError - 1);
    std::memcpy(lpszError, msg.GetString(), n * sizeof(TCHAR));
    lpszError[n] = 0;
    return !msg.IsEmpty();
}

CString CException::GetErrorMessage() const { return CString(); }

CString CMemoryException::GetErrorMessage() const { return CString(_T("Out of memory.")); }
CString CNotSupportedException::GetErrorMessage() const { return CString(_T("Operation not supported.")); }
CString CInvalidArgException::GetErrorMessage() const { return CString(_T("Invalid argument.")); }

CString CArchiveException::GetErrorMessage() const {
    // Indexed by cause: badIndex is 5 and picks the bad format text.
    static const char16_t* const texts[] = {
        u"No error occurred.",
        u"An unexpected error occurred while accessing %s.",
        u"Tried to write to %s, which was opened for reading.",
        u"Unexpected end of file %s.",
        u"Tried to read from %s, which was opened for writing.",
        u"%s has a bad format.",
        u"%s contained an unexpected object.",
        u"%s contains an incorrect schema.",
        u"The archive buffer of %s is full.",
    };
    return CauseMessage(texts, m_cause, genericException, m_strFileName, _T("an archive"));
}

int CFileException::ErrnoToException(int err) {
    switch (err) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return badPath;
    case EMFILE: case ENFILE: return tooManyOpenFiles;
    // EISDIR comes from opening a directory for writing; CFile::Open gives the same cause to a
    // directory it could open for reading.
    case EACCES: case EPERM: case EROFS: case EISDIR: case ETXTBSY: return accessDenied;
    case EBADF: return invalidFile;
    case EBUSY: return sharingViolation;
    case EAGAIN: case EDEADLK: case ENOLCK: return lockViolation;
    case ENOSPC: case EDQUOT: case EFBIG: return diskFull;
    case EIO: return hardIO;
    case ESPIPE: case EINVAL: return badSeek;
    default: return genericException;
    }
}

void CFileException::ThrowErrno(int err, LPCTSTR lpszFileName) {
    // The raw number is kept because the mapping loses detail: EACCES and EROFS both become
    // accessDenied.
    throw CFileException(ErrnoToException(err), LONG(err), lpszFileName);
}

CString CFileException::GetErrorMessage() const {
    // Same rule as the archive table: sharingViolation is 11 and picks the twelfth text.
    static const char16_t* const texts[] = {
        u"No error occurred.",
        u"An unexpected error occurred while accessing %s.",
        u"%s was not found.",
        u"%s contains an invalid path.",
        u"%s could not be opened because there are too many open files.",
        u"Access to %s was denied.",
        u"An invalid file handle was associated with %s.",
        u"%s could not be removed because it is the current directory.",
        u"%s could not be created because the directory is full.",
        u"Seek failed on %s.",
        u"A hardware I/O error was reported while accessing %s.",
        u"A sharing violation occurred while accessing %s.",
        u"A locking violation occurred while accessing %s.",
        u"Disk full while accessing %s.",
        u"An attempt was made to access %s past its end.",
    };
    return CauseMessage(texts, m_cause, genericException, m_strFileName, _T("an unnamed file"));
}

void AfxThrowMemoryException() { throw CMemoryException(); }
void AfxThrowNotSupportedException() { throw CNotSupportedException(); }
// CList and HashMap call this on a null position and use the pointer right after the check, so it
// must not return.
void AfxThrowInvalidArgException() { throw CInvalidArgException(); }
void AfxThrowArchiveException(int cause, LPCTSTR lpszArchiveName) {
    throw CArchiveException(cause, lpszArchiveName);
}
void AfxThrowFileException(int cause, LONG lOsError, LPCTSTR lpszFileName) {
    throw CFileException(cause, lOsError, lpszFileName);
}
