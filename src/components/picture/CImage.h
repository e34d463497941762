// The picture blob of older label files: a picture stored inside a drawing object as a kind
// (nonzero: metafile bits), a name, a byte count and the bytes. Reading only; storing writes
// nothing, newer files keep pictures in the picture server's stream form.
#pragma once
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"

#include <QtCore/QByteArray>

struct IStream;

class CImage : public CObject {
    DECLARE_SERIAL(CImage)
public:
    CImage();
    ~CImage() override;
    void Serialize(CArchive& ar) override;

    // The file version of the label an archive reads (files before 600 keep the picture as a
    // stream). The engine installs the look-up; without one every file counts as current.
    using FileVersionFn = int (*)(CArchive& ar);
    static void SetFileVersionSource(FileVersionFn fn);

    // The picture in its one shape (each 0 or null when the blob holds another or none):
    // bytes as a picture-server bytes handle (kind 1 of method 114), metafile bits as a handle
    // of kind 3, or a stream in the form the server's stream load reads. Handles belong to the
    // blob and are freed with it; the stream is the blob's, AddRef to keep it.
    LONG GetGlobalHandle();
    LONG GetMetafileHandle();
    IStream* GetStream();
    BOOL IsEmpty() const { return m_bytes.isEmpty() && m_metafile.isEmpty() && !m_stream; }
    const CString& GetName() const { return m_name; }
    // Why the last read left the blob empty; empty when it did not.
    const CString& GetError() const { return m_error; }

    // Largest picture the blob takes.
    static constexpr DWORD kMaxBlobBytes = 256u * 1024 * 1024;

private:
    void Clear();
    CString m_name;
    QByteArray m_bytes;
    QByteArray m_metafile;
    IStream* m_stream = nullptr;
    LONG m_bytesHandle = 0;
    LONG m_metafileHandle = 0;
    CString m_error;
};
