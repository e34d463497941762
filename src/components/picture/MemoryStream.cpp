/*
 * Serves a growing byte array through the IStream calls, with one position shared by reads,
 * writes, seeks and copies. An object starts with one reference, and the Release that brings the
 * count to zero deletes it, so it must live on the heap. Write and Seek keep the position, and
 * Write and SetSize the length, within kMaxPictureFile + 4096 bytes.
 */
#include "components/picture/MemoryStream.h"

#include "components/picture/PictureLimits.h"

#include <cstring>

namespace marlo::pic {

MemoryStream* MemoryStream::Create(QByteArray initial) { return new MemoryStream(std::move(initial)); }

HRESULT MemoryStream::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IStream && riid != IID_ISequentialStream) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IStream*>(this);
    return S_OK;
}

ULONG MemoryStream::Release()
{
    // The count is atomic, so the decision rests on the value this decrement gave; the member must
    // not be read again, as the object may be gone.
    const ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
}

HRESULT MemoryStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    // A short read is still S_OK: with 10 bytes held, position 8 and cb 5, n is 2. When SetSize
    // has cut the array below the position the difference is negative, and the max makes it 0.
    const qsizetype n = std::max<qsizetype>(0, std::min<qsizetype>(cb, m_data.size() - m_pos));
    if (n) std::memcpy(pv, m_data.constData() + m_pos, size_t(n));
    m_pos += n;
    if (pcbRead) *pcbRead = ULONG(n);
    return S_OK;
}

HRESULT MemoryStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    // the stream holds one picture at most
    if (m_pos + qsizetype(cb) > kMaxPictureFile + 4096) return STG_E_MEDIUMFULL;
    // Bytes already held are overwritten in place: with 10 held, position 8 and cb 5, the array
    // grows to 13.
    if (m_pos + qsizetype(cb) > m_data.size()) m_data.resize(m_pos + cb);
    if (cb) std::memcpy(m_data.data() + m_pos, pv, cb);
    m_pos += cb;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
}

HRESULT MemoryStream::Seek(LONGLONG dlibMove, DWORD dwOrigin, ULONGLONG* plibNewPosition)
{
    LONGLONG base = dwOrigin == STREAM_SEEK_SET ? 0 : dwOrigin == STREAM_SEEK_CUR ? m_pos : m_data.size();
    if (dwOrigin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    LONGLONG pos = base + dlibMove;
    if (pos < 0 || pos > kMaxPictureFile + 4096) return STG_E_SEEKERROR;
    m_pos = qsizetype(pos);
    if (plibNewPosition) *plibNewPosition = ULONGLONG(pos);
    return S_OK;
}

HRESULT MemoryStream::SetSize(ULONGLONG libNewSize)
{
    if (libNewSize > ULONGLONG(kMaxPictureFile + 4096)) return STG_E_MEDIUMFULL;
    m_data.resize(qsizetype(libNewSize));
    return S_OK;
}

HRESULT MemoryStream::CopyTo(IStream* pstm, ULONGLONG cb, ULONGLONG* pcbRead, ULONGLONG* pcbWritten)
{
    if (!pstm) return STG_E_INVALIDPOINTER;
    const qsizetype n = qsizetype(std::min<ULONGLONG>(cb, ULONGLONG(std::max<qsizetype>(0, m_data.size() - m_pos))));
    ULONG written = 0;
    HRESULT hr = pstm->Write(m_data.constData() + m_pos, ULONG(n), &written);
    m_pos += n;
    if (pcbRead) *pcbRead = ULONGLONG(n);
    if (pcbWritten) *pcbWritten = written;
    return hr;
}

HRESULT MemoryStream::Stat(STATSTG* pstatstg, DWORD)
{
    if (!pstatstg) return STG_E_INVALIDPOINTER;
    *pstatstg = STATSTG{};
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize = ULONGLONG(m_data.size());
    return S_OK;
}

HRESULT MemoryStream::Clone(IStream** ppstm)
{
    if (!ppstm) return STG_E_INVALIDPOINTER;
    MemoryStream* c = Create(m_data);
    // The position is copied once; from here on the two streams move independently.
    c->m_pos = m_pos;
    *ppstm = c;
    return S_OK;
}

} // namespace marlo::pic
