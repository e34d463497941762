/*
 * Keeps a file's bytes in one block of memory and serves reads and writes from it. Position, file
 * length and capacity are tracked apart: the length stays within the capacity, while a seek may
 * put the position past the length. Write and SetLength get room through GrowFile, and
 * m_bAutoDelete decides whether the file frees the block.
 */
#include "platform/foundation/CMemFile.h"

#include <cstdlib>
#include <cstring>
#include <limits>

IMPLEMENT_DYNAMIC(CMemFile, CFile)

CMemFile::CMemFile(UINT nGrowBytes)
    : m_nGrowBytes(nGrowBytes), m_nPosition(0), m_nBufferSize(0), m_nFileSize(0), m_lpBuffer(nullptr),
      m_bAutoDelete(TRUE) {}

// The delegated constructor runs first, so Attach finds a null m_lpBuffer and frees nothing.
CMemFile::CMemFile(BYTE* lpBuffer, UINT nBufferSize, UINT nGrowBytes) : CMemFile(nGrowBytes) {
    Attach(lpBuffer, nBufferSize, nGrowBytes);
}

CMemFile::~CMemFile() {
    if (m_lpBuffer && m_bAutoDelete) std::free(m_lpBuffer);
}

void CMemFile::Attach(BYTE* lpBuffer, UINT nBufferSize, UINT nGrowBytes) {
    if (m_lpBuffer && m_bAutoDelete) std::free(m_lpBuffer);
    m_nGrowBytes = nGrowBytes;
    m_nPosition = 0;
    m_nBufferSize = nBufferSize;
    // With a growth step the attached block counts as capacity only, so the file starts empty;
    // without one its bytes are readable at once.
    m_nFileSize = nGrowBytes == 0 ? nBufferSize : 0;
    m_lpBuffer = lpBuffer;
    m_bAutoDelete = FALSE;
}

BYTE* CMemFile::Detach() {
    BYTE* p = m_lpBuffer;
    m_lpBuffer = nullptr;
    m_nFileSize = m_nBufferSize = m_nPosition = 0;
    // A block allocated by later writes belongs to the file again.
    m_bAutoDelete = TRUE;
    return p;
}

BOOL CMemFile::Open(LPCTSTR, UINT, CFileException* pError) {
    // A memory file has no name to open.
    if (pError) {
        pError->m_cause = CFileException::genericException;
        pError->m_lOsError = -1;
    }
    return FALSE;
}

void CMemFile::GrowFile(size_t nNewLen) {
    if (nNewLen <= m_nBufferSize) return;
    if (m_nGrowBytes == 0) AfxThrowMemoryException();
    // With a step of 1024, an empty file asked for 5000 bytes goes through 1024, 2048, 3072 and
    // 4608 to 6912.
    size_t newSize = m_nBufferSize;
    // Grow geometrically past the step so that long writes stay linear.
    while (newSize < nNewLen) newSize = std::max(newSize + m_nGrowBytes, newSize + newSize / 2);
    // The first growth passes null, which realloc treats as malloc. The result goes to p first
    // because a failed realloc leaves the old block valid, and m_lpBuffer must still point to it.
    BYTE* p = static_cast<BYTE*>(std::realloc(m_lpBuffer, newSize));
    if (!p) AfxThrowMemoryException();
    m_lpBuffer = p;
    m_nBufferSize = newSize;
}

ULONGLONG CMemFile::GetPosition() const { return m_nPosition; }

ULONGLONG CMemFile::Seek(LONGLONG lOff, UINT nFrom) {
    LONGLONG base = nFrom == begin ? 0 : nFrom == current ? LONGLONG(m_nPosition) : nFrom == end ? LONGLONG(m_nFileSize) : -1;
    // The upper bound is tested by subtraction, since base + lOff could itself overflow. Seeking
    // -10 from the end of a 100-byte file gives 90; going past the end is allowed and changes no
    // length.
    if (base < 0 || (lOff < 0 && base + lOff < 0) || (lOff > 0 && base > std::numeric_limits<LONGLONG>::max() - lOff))
        AfxThrowFileException(CFileException::badSeek);
    m_nPosition = size_t(base + lOff);
    return m_nPosition;
}

ULONGLONG CMemFile::GetLength() const { return m_nFileSize; }

void CMemFile::SetLength(ULONGLONG dwNewLen) {
    if (dwNewLen > m_nBufferSize) GrowFile(size_t(dwNewLen));
    // Bytes that come into the file are zero, never stale buffer contents.
    if (dwNewLen > m_nFileSize) std::memset(m_lpBuffer + m_nFileSize, 0, size_t(dwNewLen) - m_nFileSize);
    if (dwNewLen < m_nPosition) m_nPosition = size_t(dwNewLen);
    m_nFileSize = size_t(dwNewLen);
}

UINT CMemFile::Read(void* lpBuf, UINT nCount) {
    // The position may lie past the end, where the subtraction below would wrap around.
    if (nCount == 0 || m_nPosition >= m_nFileSize) return 0;
    size_t n = std::min<size_t>(nCount, m_nFileSize - m_nPosition);
    std::memcpy(lpBuf, m_lpBuffer + m_nPosition, n);
    m_nPosition += n;
    return UINT(n);
}

void CMemFile::Write(const void* lpBuf, UINT nCount) {
    if (nCount == 0) return;
    size_t endPos = m_nPosition + nCount;
    // Growing comes before any change to length or position, so when it throws both are as they
    // were.
    if (endPos > m_nBufferSize) GrowFile(endPos);
    // A write after a seek past the end leaves zeros in the gap.
    if (m_nPosition > m_nFileSize) std::memset(m_lpBuffer + m_nFileSize, 0, m_nPosition - m_nFileSize);
    std::memcpy(m_lpBuffer + m_nPosition, lpBuf, nCount);
    m_nPosition = endPos;
    if (endPos > m_nFileSize) m_nFileSize = endPos;
}

void CMemFile::LockRange(ULONGLONG, ULONGLONG) { AfxThrowNotSupportedException(); }
void CMemFile::UnlockRange(ULONGLONG, ULONGLONG) { AfxThrowNotSupportedException(); }
void CMemFile::Flush() {}

void CMemFile::Close() {
    if (m_lpBuffer && m_bAutoDelete) std::free(m_lpBuffer);
    // Cleared members let a second Close, or the destructor, find nothing to free.
    m_lpBuffer = nullptr;
    m_nPosition = m_nBufferSize = m_nFileSize = 0;
    m_bAutoDelete = TRUE;
}

void CMemFile::Abort() { Close(); }
