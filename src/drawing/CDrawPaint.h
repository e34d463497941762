// The filled figure: a filled flag, the fill raster of old files and the fill picture that
// old files may hold.
#pragma once
#include "drawing/CDrawForm.h"

class CDrawPaint : public CDrawForm {
    DECLARE_SERIAL(CDrawPaint)
public:
    CDrawPaint();
    CDrawPaint(CLabelDoc* pDoc, LONG type);
    ~CDrawPaint() override;

    void Serialize(CArchive& ar) override;
    BOOL OwnsLoaded(const CObject* pOb) const override { return pOb && pOb == m_pFillPicture; }
    void LetGoOfLoaded(const std::unordered_set<const CObject*>& going) override;
    void ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead) override;
    LONG GetBackMode() override { return m_nFilled ? 2 : 1; }
    void SetBackMode(LONG mode) override;
    void LoadDefaults() override;
    void SaveDefaults() override;
    virtual BOOL IsFilled() { return m_nFilled != 0; }
    void SetFilled(BOOL b) { m_nFilled = b ? 1 : 0; }
    LONG GetFillRaster() const { return m_nFillRaster; }
    void SetFillRaster(LONG r) { m_nFillRaster = r; }
    // TRUE when a fill picture was read (it is kept with the figure, never drawn).
    BOOL HasFillPicture() const { return m_pFillPicture != nullptr; }
    const CObject* GetFillPicture() const { return m_pFillPicture; }
    void CopyPaintFrom(CDrawPaint* other);

protected:
    LONG m_nFilled = 0;
    LONG m_nFillRaster = 0;
    CObject* m_pFillPicture = nullptr; // owned
};
