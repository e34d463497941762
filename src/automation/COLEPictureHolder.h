// Hands an image object's picture to automation clients as an OLE picture (IPictureDisp),
// through a second picture server object of its own that takes a copy of the image's picture
// each time it is asked.
#pragma once
#include "automation/IVokPicture.h"

class CDrawImage;

class COLEPictureHolder {
public:
    // Makes its own picture server object (none when the server cannot be created).
    explicit COLEPictureHolder(CDrawImage* owner);
    virtual ~COLEPictureHolder() = default;
    COLEPictureHolder(const COLEPictureHolder&) = delete;
    COLEPictureHolder& operator=(const COLEPictureHolder&) = delete;

    // The held object takes a copy of the source's picture (method 108).
    void SetPicture(IVokPicture& source);
    // The held object's IPictureDisp with the reference the query adds, or null without a server
    // object or when it does not answer.
    LPDISPATCH GetPictureDisp();
    CDrawImage* GetOwner() const { return m_pOwner; }

private:
    IVokPicture m_picture{TRUE};
    CDrawImage* m_pOwner;
};
