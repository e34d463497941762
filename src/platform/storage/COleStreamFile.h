// COleStreamFile: a CFile over a storage stream, so that a CArchive reads and writes the stream.
#pragma once
#include "platform/foundation/CFile.h"
#include "platform/storage/Storage.h"

class COleStreamFile : public CFile {
    DECLARE_DYNAMIC(COleStreamFile)
public:
    // Takes over a reference to lpStream when one is given (no AddRef).
    explicit COleStreamFile(IStream* lpStream = nullptr);
    ~COleStreamFile() override;

    // Attach takes over the caller's reference; Detach hands it back.
    void Attach(IStream* lpStream);
    IStream* Detach();
    IStream* GetStream() const { return m_lpStream; }

    // The open flags are the storage modes (CFile's share and access bits have the same values).
    BOOL OpenStream(IStorage* lpStorage, LPCTSTR lpszStreamName,
                    DWORD nOpenFlags = modeReadWrite | shareExclusive, CFileException* pError = nullptr);
    BOOL CreateStream(IStorage* lpStorage, LPCTSTR lpszStreamName,
                      DWORD nOpenFlags = modeReadWrite | shareExclusive | modeCreate,
                      CFileException* pError = nullptr);

    ULONGLONG GetPosition() const override;
    ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override;
    ULONGLONG GetLength() const override;
    void SetLength(ULONGLONG dwNewLen) override;
    UINT Read(void* lpBuf, UINT nCount) override;
    void Write(const void* lpBuf, UINT nCount) override;
    void LockRange(ULONGLONG dwPos, ULONGLONG dwCount) override;
    void UnlockRange(ULONGLONG dwPos, ULONGLONG dwCount) override;
    void Flush() override;
    void Close() override;
    void Abort() override;
    CString GetFilePath() const override;

    // The file exception cause that describes a storage result.
    static int CauseFromHResult(HRESULT hr);

private:
    [[noreturn]] void ThrowFromHResult(HRESULT hr) const;
    // Throws for a failed result.
    void Check(HRESULT hr) const;
    // The open stream; throws when there is none.
    IStream* Stream() const;
    // Ends an open or a create with its result: the stream's name kept, or the error reported.
    BOOL Opened(HRESULT hr, LPCTSTR lpszStreamName, CFileException* pError);
    IStream* m_lpStream = nullptr;
};

#include "platform/foundation/CArchive.h"

// Runs fn on an archive over an open stream file: closes both when fn returns, aborts both
// (nothing more written) and passes the exception on when it throws.
template <class F>
void ArchiveOnStream(COleStreamFile& file, UINT archiveMode, CObject* document, F&& fn, int bufferSize = 4096)
{
    CArchive ar(&file, archiveMode | CArchive::bNoFlushOnDelete, bufferSize);
    ar.m_pDocument = document;
    try {
        fn(ar);
        ar.Close();
        file.Close();
    } catch (...) {
        ar.Abort();
        file.Abort();
        throw;
    }
}

