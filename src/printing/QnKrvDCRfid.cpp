// The RFID services of a thermal driver: its tag types, and tag objects seen as automation
// objects (CKrvRfidObject).
#include "printing/CKrvDriver.h"
#include "printing/CKrvRfidObject.h"
#include "printing/QnKrvDC.h"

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
    // Tag objects are made for a type; a stored tag object is not rebuilt by this driver interface.
    if (!make || !tag || tag->vt != VT_I4)
        return nullptr;
    const KRV_RFID_VALUE type{KRV_RFV_I4, tag->lVal, nullptr, nullptr};
    return CKrvRfidObject::Wrap(make(m_dwContext, &type));
}

LONG QnKrvDC::RFIDUpdateInterface(LONG first, LONG second)
{
    CKrvDriver* d = Driver();
    auto update = d ? d->D_RFIDUpdateInterface_() : nullptr;
    return update ? LONG(update(m_dwContext, first, second)) : 0;
}
