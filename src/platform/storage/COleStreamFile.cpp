/*
 * Adapts a storage stream to the CFile interface, so that code written against files, such as an
 * archive, can work on an IStream. At most one stream reference is held: it comes in through the
 * constructor, Attach, OpenStream or CreateStream, and leaves through Detach without a Release or
 * through Abort with one. Stream operations fetch the pointer through Stream(), which throws when
 * none is open, and hand the storage result to Check, which turns a failure into a file exception.
 * Opening and creating instead return FALSE and fill the caller's exception object.
 */
#include "platform/storage/COleStreamFile.h"

IMPLEMENT_DYNAMIC(COleStreamFile, CFile)

COleStreamFile::COleStreamFile(IStream* lpStream) : m_lpStream(lpStream) {}

COleStreamFile::~COleStreamFile()
{
    Abort();
}

void COleStreamFile::Attach(IStream* lpStream)
{
    Abort();
    m_lpStream = lpStream;
}

IStream* COleStreamFile::Detach()
{
    // Ownership passes to the caller, so nothing is released here; the stored name stays until the
    // next Abort.
    IStream* s = m_lpStream;
    m_lpStream = nullptr;
    return s;
}

int COleStreamFile::CauseFromHResult(HRESULT hr)
{
    switch (hr) {
    case STG_E_FILENOTFOUND: return CFileException::fileNotFound;
    case STG_E_PATHNOTFOUND:
    case STG_E_INVALIDNAME: return CFileException::badPath;
    case STG_E_TOOMANYOPENFILES: return CFileException::tooManyOpenFiles;
    case STG_E_ACCESSDENIED:
    case STG_E_REVERTED: return CFileException::accessDenied;
    case STG_E_INVALIDHANDLE:
    case STG_E_INVALIDHEADER:
    case STG_E_DOCFILECORRUPT: return CFileException::invalidFile;
    case STG_E_SEEKERROR:
    case STG_E_INVALIDFUNCTION: return CFileException::badSeek;
    case STG_E_WRITEFAULT:
    case STG_E_READFAULT: return CFileException::hardIO;
    case STG_E_SHAREVIOLATION: return CFileException::sharingViolation;
    case STG_E_LOCKVIOLATION: return CFileException::lockViolation;
    case STG_E_MEDIUMFULL: return CFileException::diskFull;
    default: return CFileException::genericException;
    }
}

void COleStreamFile::ThrowFromHResult(HRESULT hr) const
{
    AfxThrowFileException(CauseFromHResult(hr), LONG(hr), m_strFileName.IsEmpty() ? nullptr : m_strFileName.GetString());
}

void COleStreamFile::Check(HRESULT hr) const
{
    if (FAILED(hr))
        ThrowFromHResult(hr);
}

IStream* COleStreamFile::Stream() const
{
    if (!m_lpStream)
        ThrowFromHResult(STG_E_INVALIDHANDLE);
    return m_lpStream;
}

BOOL COleStreamFile::Opened(HRESULT hr, LPCTSTR lpszStreamName, CFileException* pError)
{
    if (FAILED(hr)) {
        if (pError)
            *pError = CFileException(CauseFromHResult(hr), LONG(hr), lpszStreamName);
        return FALSE;
    }
    m_strFileName = lpszStreamName;
    return TRUE;
}

BOOL COleStreamFile::OpenStream(IStorage* lpStorage, LPCTSTR lpszStreamName, DWORD nOpenFlags,
                                CFileException* pError)
{
    Abort();
    // A missing storage becomes an ordinary failed result, which the cause mapping reports as
    // genericException. typeBinary is a CFile bit without a storage meaning, so it is masked out
    // of the mode.
    HRESULT hr = lpStorage ? lpStorage->OpenStream(lpszStreamName, nullptr, nOpenFlags & ~DWORD(typeBinary), 0,
                                                   &m_lpStream)
                           : STG_E_INVALIDPOINTER;
    return Opened(hr, lpszStreamName, pError);
}

BOOL COleStreamFile::CreateStream(IStorage* lpStorage, LPCTSTR lpszStreamName, DWORD nOpenFlags,
                                  CFileException* pError)
{
    Abort();
    HRESULT hr = lpStorage ? lpStorage->CreateStream(lpszStreamName, nOpenFlags & ~DWORD(typeBinary), 0, 0,
                                                     &m_lpStream)
                           : STG_E_INVALIDPOINTER;
    return Opened(hr, lpszStreamName, pError);
}

ULONGLONG COleStreamFile::GetPosition() const
{
    ULONGLONG pos = 0;
    Check(Stream()->Seek(0, STREAM_SEEK_CUR, &pos));
    return pos;
}

ULONGLONG COleStreamFile::Seek(LONGLONG lOff, UINT nFrom)
{
    ULONGLONG pos = 0;
    Check(Stream()->Seek(lOff, nFrom, &pos));
    return pos;
}

ULONGLONG COleStreamFile::GetLength() const
{
    STATSTG st;
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
    Check(Stream()->Stat(&st, STATFLAG_NONAME));
    return st.cbSize;
}

void COleStreamFile::SetLength(ULONGLONG dwNewLen)
{
    Check(Stream()->SetSize(dwNewLen));
}

UINT COleStreamFile::Read(void* lpBuf, UINT nCount)
{
    ULONG got = 0;
    Check(Stream()->Read(lpBuf, nCount, &got));
    return got;
}

void COleStreamFile::Write(const void* lpBuf, UINT nCount)
{
    ULONG put = 0;
    HRESULT hr = Stream()->Write(lpBuf, nCount, &put);
    // A stream can accept fewer bytes and still report success, and Write has no count to return.
    // With nCount 100 and put 60, the caller therefore gets a diskFull exception.
    Check(SUCCEEDED(hr) && put < nCount ? STG_E_MEDIUMFULL : hr);
}

void COleStreamFile::LockRange(ULONGLONG, ULONGLONG)
{
    // Range locks are refused whatever the range; through the mapping above the catcher sees the
    // cause badSeek.
    ThrowFromHResult(STG_E_INVALIDFUNCTION);
}

void COleStreamFile::UnlockRange(ULONGLONG, ULONGLONG)
{
    ThrowFromHResult(STG_E_INVALIDFUNCTION);
}

void COleStreamFile::Flush()
{
    Check(Stream()->Commit(STGC_DEFAULT));
}

void COleStreamFile::Close()
{
    // This class buffers nothing, so closing has no bytes left to write and is the same as
    // aborting.
    Abort();
}

void COleStreamFile::Abort()
{
    if (m_lpStream) {
        m_lpStream->Release();
        m_lpStream = nullptr;
    }
    m_strFileName.Empty();
}

CString COleStreamFile::GetFilePath() const
{
    STATSTG st;
    if (m_lpStream && SUCCEEDED(m_lpStream->Stat(&st, STATFLAG_DEFAULT)))
        return st.pwcsName;
    return m_strFileName;
}
