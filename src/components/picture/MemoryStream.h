// A stream in memory (IStream over a growing byte array), for pictures that travel through
// streams outside a label file: old pictures rebuilt in the form the picture server reads, and
// the picture's own stream form on archives that do not lie on a storage stream.
#pragma once
#include "platform/storage/Storage.h"

#include <QtCore/QByteArray>

#include <atomic>

namespace marlo::pic {

class MemoryStream final : public IStream {
public:
    // A new stream with one reference, positioned at its start.
    static MemoryStream* Create(QByteArray initial = {});
    const QByteArray& Bytes() const { return m_data; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override;
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Seek(LONGLONG dlibMove, DWORD dwOrigin, ULONGLONG* plibNewPosition) override;
    HRESULT SetSize(ULONGLONG libNewSize) override;
    HRESULT CopyTo(IStream* pstm, ULONGLONG cb, ULONGLONG* pcbRead, ULONGLONG* pcbWritten) override;
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULONGLONG, ULONGLONG, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULONGLONG, ULONGLONG, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    HRESULT Clone(IStream** ppstm) override;

private:
    explicit MemoryStream(QByteArray d) : m_data(std::move(d)) {}
    ~MemoryStream() override = default;
    QByteArray m_data;
    qsizetype m_pos = 0;
    std::atomic<ULONG> m_refs{1};
};

} // namespace marlo::pic
