#include "document/KeptStream.h"

#include "platform/foundation/CException.h"
#include "platform/storage/COleStreamFile.h"

#include <limits>

namespace {

[[noreturn]] void throwStorage(HRESULT hr, const char16_t* name)
{
    AfxThrowFileException(COleStreamFile::CauseFromHResult(hr), LONG(hr), name);
}

} // namespace

BOOL CKeptStream::Load(IStorage* pStorage)
{
    Clear();
    if (!pStorage)
        return FALSE;
    StgPtr<IStream> stream;
    if (FAILED(pStorage->OpenStream(m_name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream)))
        return FALSE;
    STATSTG st;
    HRESULT hr = stream->Stat(&st, STATFLAG_NONAME);
    if (FAILED(hr))
        throwStorage(hr, m_name);
    // A stream larger than one buffer can hold cannot be kept.
    if (st.cbSize > ULONGLONG(std::numeric_limits<int>::max() / 2))
        throwStorage(STG_E_MEDIUMFULL, m_name);
    QByteArray bytes;
    bytes.resize(qsizetype(st.cbSize));
    ULONG got = 0;
    hr = stream->Read(bytes.data(), ULONG(bytes.size()), &got);
    if (FAILED(hr))
        throwStorage(hr, m_name);
    bytes.resize(qsizetype(got));
    SetBytes(bytes);
    return TRUE;
}

void CKeptStream::Store(CArchive& ar) const
{
    // Loaded streams are bounded well below 4 GB, so the size fits the archive's count.
    ar.Write(m_bytes.constData(), UINT(m_bytes.size()));
}
