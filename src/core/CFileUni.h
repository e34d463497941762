// Text files stored as UTF-16 (either byte order, with or without byte-order mark) or as ANSI
// text, read and written in characters; plus the engine's one file-existence test.
#pragma once
#include "platform/foundation/CFile.h"
#include "platform/foundation/CMemFile.h"

#include <QtCore/QByteArray>
#include <memory>

class CFileEnum {
public:
    // TRUE when a directory search for the path finds a file or folder (wildcards allowed).
    // Absence is traced with the system error number.
    static BOOL IsFileExist(LPCTSTR path);
};

class CFileUni {
public:
    CFileUni();
    virtual ~CFileUni();

    virtual void Close();
    // Opens the file and detects its encoding. With convert, an ANSI file is read into memory
    // as UTF-16 and the file is closed: later writes change only that memory image.
    virtual BOOL Open(LPCTSTR name, UINT openFlags, CFileException* pError = nullptr, BOOL convert = FALSE);
    // Reads n characters (UTF-16 files) or n bytes (ANSI files) from the current position;
    // answers how many were read. An ANSI read never splits a multibyte character: it stops
    // before one that the count would cut.
    virtual int ReadString(CString* out, int n);
    // Writes n characters of the text (-1: all). UTF-16 files get 2n bytes in the file's byte
    // order and the answer is that byte count; ANSI files get the characters in the file's
    // code page, whole, and the answer is the number of bytes written.
    virtual int WriteString(const CString& text, int n = -1);
    // Moves by n characters (bytes for ANSI); from the beginning the mark is skipped.
    virtual LONGLONG Seek(LONGLONG n, UINT origin);
    // Length and position in characters (bytes for ANSI), without the mark.
    virtual LONGLONG GetLength() const;
    // Cuts or extends the content to n characters after the mark. In a multibyte ANSI file
    // the cut falls after the n-th character, never inside one.
    virtual void SetLength(LONGLONG n);
    virtual LONGLONG GetPosition() const;

    void SeekToBegin() { Seek(0, CFile::begin); }
    void SeekToEnd() { Seek(0, CFile::end); }
    BOOL IsOpen() const;
    void SetFilePath(LPCTSTR path);
    CString GetFilePath() const;

    // The code page of ANSI content (0: the process's ANSI code page).
    void SetCodePage(UINT cp) { m_nCodePage = cp; }
    UINT GetCodePage() const { return m_nCodePage; }
    BOOL IsUnicode() const { return m_bUnicode; }
    BOOL IsSwapped() const { return m_bSwapped; }
    int GetMarkLength() const { return m_nMarkLength; }
    int GetCharSize() const { return m_nCharSize; }

private:
    void DetectEncoding(BOOL convert);
    // The memory image of a file opened for reading only: it takes no changes.
    BOOL IsReadOnlyImage() const;

    QByteArray m_convBuffer;                // ANSI read buffer, grown on demand
    std::unique_ptr<CMemFile> m_pImage;     // converted ANSI content, when opened with convert
    int m_nMarkLength = 0;
    int m_nCharSize = 1;
    UINT m_nCodePage = 0;
    BOOL m_bUnicode = FALSE;
    BOOL m_bSwapped = FALSE;
    std::unique_ptr<CFile> m_pFile;
    UINT m_nOpenFlags = 0;
};
