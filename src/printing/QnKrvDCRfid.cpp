// The RFID services of a thermal driver: its tag types, and tag objects seen as automation
// objects (CKrvRfidObject).
#include "printing/CKrvDriver.h"
#include "printing/CKrvRfidObject.h"
#include "printing/QnKrvDC.h"
#include "platform/storage/Storage.h"

#include <vector>

CString QnKrvDC::RFIDGetNames()
{
    CKrvDriver* d = Driver();
    auto names = d ? d->D_RFIDGetNames_() : nullptr;
    if (!names)
        return CString();
    const int32_t length = names(m_dwContext, nullptr, 0);
    // A list beyond any tag-type table a driver has is not taken.
    if (length <= 0 || length > 65536)
        return CString();
    std::vector<char> buffer(size_t(length) + 1, 0);
    names(m_dwContext, buffer.data(), int32_t(buffer.size()));
    buffer.back() = 0;
    return CString::FromAnsi(buffer.data());
}

LPDISPATCH QnKrvDC::RFIDGetObject(VARIANT* tag)
{
    CKrvDriver* d = Driver();
    auto make = d ? d->D_RFIDGetObject_() : nullptr;
    if (!make || !tag)
        return nullptr;
    if (tag->vt == VT_I4) {
        const KRV_RFID_VALUE type{KRV_RFV_I4, tag->lVal, nullptr, nullptr};
        return CKrvRfidObject::Wrap(make(m_dwContext, &type));
    }
    // A stored tag: the stream of a label file, from where it stands to its end.
    IUnknown* unknown = tag->vt == VT_DISPATCH ? tag->pdispVal : tag->vt == VT_UNKNOWN ? tag->punkVal : nullptr;
    void* found = nullptr;
    if (!unknown || FAILED(unknown->QueryInterface(IID_IStream, &found)) || !found)
        return nullptr;
    IStream* stream = static_cast<IStream*>(found);
    QByteArray bytes;
    ULONGLONG at = 0;
    STATSTG st{};
    // No stored tag is anywhere near this large; a stream beyond it is not handed over.
    constexpr ULONGLONG kMostStored = 1 << 20;
    const bool ok = SUCCEEDED(stream->Seek(0, STREAM_SEEK_CUR, &at)) && SUCCEEDED(stream->Stat(&st, STATFLAG_NONAME)) &&
                    st.cbSize >= at && st.cbSize - at <= kMostStored;
    if (ok) {
        bytes.resize(qsizetype(st.cbSize - at));
        ULONG got = 0;
        if (FAILED(stream->Read(bytes.data(), ULONG(bytes.size()), &got)))
            got = 0;
        bytes.truncate(qsizetype(got));
    }
    stream->Release();
    if (!ok || bytes.isEmpty())
        return nullptr;
    const KRV_RFID_VALUE stored{KRV_RFV_BYTES, int32_t(bytes.size()), bytes.constData(), nullptr};
    return CKrvRfidObject::Wrap(make(m_dwContext, &stored));
}

LONG QnKrvDC::RFIDUpdateInterface(LONG first, LONG second)
{
    CKrvDriver* d = Driver();
    auto update = d ? d->D_RFIDUpdateInterface_() : nullptr;
    return update ? LONG(update(m_dwContext, first, second)) : 0;
}
