/*
 * Fills a private picture server object and queries it for a client interface. SetPicture comes
 * first, since GetPictureDisp hands out whatever the object last took, even when a copy was
 * skipped.
 */
#include "automation/COLEPictureHolder.h"

#include "components/picture/PictureIds.h"

COLEPictureHolder::COLEPictureHolder(CDrawImage* owner) : m_pOwner(owner) {}

void COLEPictureHolder::SetPicture(IVokPicture& source)
{
    if (m_picture.IsCreated() && source.IsCreated())
        m_picture.Call108(source.m_lpDispatch);
}

LPDISPATCH COLEPictureHolder::GetPictureDisp()
{
    if (!m_picture.m_lpDispatch)
        return nullptr;
    void* p = nullptr;
    if (FAILED(m_picture.m_lpDispatch->QueryInterface(marlo::pic::IID_IPictureDisp, &p)))
        return nullptr;
    return static_cast<LPDISPATCH>(p);
}
