#include "components/picture/CImage.h"

#include "components/picture/MemoryStream.h"
#include "components/picture/PictureHandles.h"
#include "platform/foundation/CFile.h"

IMPLEMENT_SERIAL(CImage, CObject, 1)

namespace {
CImage::FileVersionFn g_fileVersion = nullptr;
}

void CImage::SetFileVersionSource(FileVersionFn fn) { g_fileVersion = fn; }

CImage::CImage() = default;

CImage::~CImage() { Clear(); }

void CImage::Clear()
{
    if (m_bytesHandle) marlo::pic::PictureHandles::Free(m_bytesHandle);
    if (m_metafileHandle) marlo::pic::PictureHandles::Free(m_metafileHandle);
    m_bytesHandle = m_metafileHandle = 0;
    if (m_stream) m_stream->Release();
    m_stream = nullptr;
    m_bytes.clear();
    m_metafile.clear();
}

void CImage::Serialize(CArchive& ar)
{
    if (!ar.IsLoading()) return;
    Clear();
    m_error.Empty();
    WORD kind = 0;
    DWORD n = 0;
    ar >> kind;
    ar.ReadCString(m_name);
    ar >> n;
    if (n == 0) return;
    // a count that the file cannot hold is a damaged file: the archive's end-of-file failure
    CFile* file = ar.GetFile();
    ULONGLONG length = 0;
    bool known = false;
    try {
        if (file) {
            length = file->GetLength();
            known = true;
        }
    } catch (CException&) {
        // a file that cannot tell its length is read on; the reads below still stop at its end
    }
    if (known && n > length) AfxThrowArchiveException(CArchiveException::endOfFile);
    // read in pieces, so a count larger than what follows never allocates it
    QByteArray bytes;
    const bool keep = n <= kMaxBlobBytes;
    constexpr DWORD kPiece = 1 << 20;
    QByteArray skip;
    for (DWORD done = 0; done < n;) {
        const DWORD k = std::min(kPiece, n - done);
        if (keep) {
            const qsizetype at = bytes.size();
            bytes.resize(at + k);
            ar.EnsureRead(bytes.data() + at, k);
        } else {
            skip.resize(k);
            ar.EnsureRead(skip.data(), k);
        }
        done += k;
    }
    if (!keep) {
        // too large to take: skipped, the blob stays empty
        m_error = u"the stored picture is too large";
        return;
    }
    if (kind != 0) {
        m_metafile = std::move(bytes);
        return;
    }
    const int version = g_fileVersion ? g_fileVersion(ar) : 700;
    if (version >= 600) {
        m_bytes = std::move(bytes);
        return;
    }
    // older files: the stream form the picture server reads back
    QByteArray s;
    auto dword = [&s](uint32_t v) {
        for (int i = 0; i < 4; ++i) s.append(char((v >> (8 * i)) & 0xFF));
    };
    const QString name = m_name.qstr();
    dword(0);
    dword(uint32_t((name.size() + 1) * 2));
    for (QChar c : name) s.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    s.append('\0').append('\0');
    dword(n);
    s.append(bytes);
    m_stream = marlo::pic::MemoryStream::Create(std::move(s));
}

LONG CImage::GetGlobalHandle()
{
    if (m_bytes.isEmpty()) return 0;
    if (!m_bytesHandle) m_bytesHandle = marlo::pic::PictureHandles::PutBytes(m_bytes);
    return m_bytesHandle;
}

LONG CImage::GetMetafileHandle()
{
    if (m_metafile.isEmpty()) return 0;
    if (!m_metafileHandle) m_metafileHandle = marlo::pic::PictureHandles::PutBytes(m_metafile);
    return m_metafileHandle;
}

IStream* CImage::GetStream() { return m_stream; }
