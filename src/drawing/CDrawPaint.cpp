#include "drawing/CDrawPaint.h"

#include "core/EngineSettings.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CException.h"
#include "platform/system/Profile.h"

IMPLEMENT_SERIAL(CDrawPaint, CDrawForm, 1)

CDrawPaint::CDrawPaint() : CDrawPaint(nullptr, kDrawRectangle) {}

CDrawPaint::CDrawPaint(CLabelDoc* pDoc, LONG type) : CDrawForm(pDoc, type) {}

CDrawPaint::~CDrawPaint()
{
    delete m_pFillPicture;
}

void CDrawPaint::Serialize(CArchive& ar)
{
    CDrawForm::Serialize(ar);
    if (ar.IsStoring()) {
        ar << WORD(m_nFilled) << WORD(m_nFillRaster);
        // The picture blob writes no data of its own, so a held fill picture is never written
        // as an object: its class record would take the fields that follow. None is written.
        ar.WriteObject(nullptr);
        return;
    }
    WORD filled = 0;
    short raster = 0;
    ar >> filled >> raster;
    m_nFilled = filled;
    m_nFillRaster = raster;
    const DWORD loadedBefore = ar.GetLoadedCount();
    CObject* picture = ar.ReadObject(nullptr);
    // Only an object read here can be the figure's: a back reference names one owned
    // elsewhere (the figure itself or another object of the list).
    if (picture && ar.GetLoadedCount() == loadedBefore)
        AfxThrowArchiveException(CArchiveException::badIndex);
    // The figure owns what it read; the object is kept, never drawn, and freed with the figure.
    // A slot read here names by back reference a variable that is not its own (another
    // figure's picture): it lets go of it, else both would free it.
    CLabelDoc::LetGoOfVariableReadBefore(ar, picture, loadedBefore);
    if (picture != m_pFillPicture) {
        delete m_pFillPicture;
        m_pFillPicture = picture;
        // A font or barcode description read here is the figure's alone.
        CLabelDoc::TakeFromPools(m_pDocument, picture);
    }
}

void CDrawPaint::LetGoOfLoaded(const std::unordered_set<const CObject*>& going)
{
    CDrawForm::LetGoOfLoaded(going);
    if (going.count(m_pFillPicture))
        m_pFillPicture = nullptr;
}

void CDrawPaint::ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead)
{
    CDrawForm::ReadWrite(pDoc, file, section, bRead);
    if (bRead)
        m_nFilled = GetPrivateProfileInt(section, u"Paint", 0, file) != 0 ? 1 : 0;
}

void CDrawPaint::SetBackMode(LONG mode)
{
    if (IsLocked())
        return;
    m_nFilled = mode == 2 ? 1 : 0;
}

void CDrawPaint::LoadDefaults()
{
    CDrawForm::LoadDefaults();
    const FigureRow* row = GetFigureRow();
    IEngineSettings* settings = GetDrawingSettings();
    if (row && row->paint && settings)
        m_nFilled = settings->GetLngValue(row->paint) != 0 ? 1 : 0;
}

void CDrawPaint::SaveDefaults()
{
    CDrawForm::SaveDefaults();
    const FigureRow* row = GetFigureRow();
    IEngineSettings* settings = GetDrawingSettings();
    if (row && row->paint && settings)
        SaveDrawingFlag(settings, row->paint, m_nFilled != 0);
}

void CDrawPaint::CopyPaintFrom(CDrawPaint* other)
{
    if (!other)
        return;
    CopyOutlineFrom(other);
    m_nFilled = other->m_nFilled;
    m_nFillRaster = other->m_nFillRaster;
}
