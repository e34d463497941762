/*
 * Gives a printing context its default behaviour: drawing calls, printer questions and job steps
 * that a derived context does not override answer that nothing was done. Questions about fonts and
 * codes go on to the printer data, which files this context's device mode under its client id
 * until the destructor removes it. The drawing settings are kept here, and each setter hands back
 * the previous value. The helpers at the end write a label format and the counts of a job into a
 * device mode, first into its standard fields and then, when the block carries the Krv signature
 * and is long enough, into private fields at fixed byte offsets.
 */
#include "printing/QnPrintDC.h"

#include "automation/IVokPicture.h"

#include "document/CFormat.h"
#include "printing/CLabelJob.h"
#include "printing/CPrinterDatas.h"

#include <algorithm>
#include <atomic>
#include <climits>

namespace {
// Atomic, so that contexts created on different threads still take different ids. Counting starts
// at 1.
std::atomic<DWORD> g_nextClientId{1};

// The highest private write is four bytes at offset 368, hence 372. A field added behind it must
// raise this value, because the size checks before the writes rely on it.
constexpr size_t kKrvPrivateEnd = 372; // the last private field ends here

// Stores the value low byte first, one byte at a time, so the offset needs no alignment:
// 0x01020304 becomes 04 03 02 01. Nothing is checked here; the caller must have made sure that the
// block reaches offset + 4.
void Put32(DEVMODEA* dm, size_t offset, DWORD value)
{
    BYTE* b = reinterpret_cast<BYTE*>(dm) + offset;
    for (int i = 0; i < 4; ++i)
        b[i] = BYTE(value >> (8 * i));
}

// Lengths in hundredths of a millimetre to the tenths the device mode holds, truncated.
DWORD Tenths(LONG v) { return DWORD(v / 10); }

// A page length in hundredths of a millimetre to the tenths of the device mode's paper fields,
// truncated as the other lengths are. A length beyond what the 16-bit field holds stays at its
// largest value instead of wrapping into a negative length, which the printers would take for
// no size at all (and print on A4).
SHORT PaperTenths(LONG v)
{
    // The clamp works on the LONG before it is narrowed: 29700 gives 2970, while 400000 gives
    // 40000 and is held at 32767.
    return SHORT(std::clamp<LONG>(v / 10, SHRT_MIN, SHRT_MAX));
}
} // namespace

QnPrintDC::QnPrintDC(CLabelDoc* pDoc) : m_pDoc(pDoc), m_dwClientId(g_nextClientId++)
{
    m_logFont.lfWidth = -1;
    // UINT(-1) is none of the GDI brush or pen styles, so the remembered brush and pen match no
    // object selected with a defined style.
    m_logBrush.lbStyle = UINT(-1);
    m_logPen.lopnStyle = UINT(-1);
    m_codeBlock[0] = m_codeBlock[1] = 0xFF;
}

QnPrintDC::~QnPrintDC()
{
    // The printer data forgets this context's device mode and counts one user less.
    if (m_pDatas) {
        // The device mode is removed under the id that StoreDevMode filed it with, while this
        // context still counts as a user of the printer data.
        m_pDatas->RemoveDevMode(m_dwClientId);
        m_pDatas->ReleaseUser();
    }
}

BOOL QnPrintDC::HasKrvSignature(const DEVMODEA* dm)
{
    // The signature is the word in bytes 148 and 149, so a block must have at least 150 bytes
    // before it is read. A null device mode has no signature. A match proves only those 150 bytes;
    // writers of the private fields check the longer size themselves.
    if (!dm || DevModeBlockSize(dm) < 150)
        return FALSE;
    const BYTE* b = reinterpret_cast<const BYTE*>(dm);
    // Low byte first, as Put32 writes: the bytes 40 7E read as 0x7E40.
    const WORD sig = WORD(b[148] | b[149] << 8);
    return sig == 0x7E40 || sig == 0x7E41;
}

// ---- printer data
int QnPrintDC::InitPrinterDatas(BOOL bForce) { return m_pDatas ? m_pDatas->LoadDeviceFonts(bForce) : 0; }
// Without printer data the forwarding methods answer null, 0 or FALSE, so they can be called
// before any is attached.
CFontMap* QnPrintDC::GetDeviceMap(BOOL bDevice) { return m_pDatas ? m_pDatas->GetFontMap(bDevice) : nullptr; }
void* QnPrintDC::GetFontSubstitution() { return m_pDatas ? m_pDatas->GetFontSubstitution() : nullptr; }
void QnPrintDC::SaveFontSubstitution()
{
    if (m_pDatas)
        m_pDatas->SaveFontSubstitution();
}
int QnPrintDC::ReloadDeviceLists(BOOL bReload) { return m_pDatas ? m_pDatas->ReloadCodes(bReload) : 0; }
CCodeMap* QnPrintDC::GetDeviceNames(BOOL bDevice) { return m_pDatas ? m_pDatas->GetCodeMap(bDevice) : nullptr; }
BOOL QnPrintDC::FindDeviceItem(const CString& face, CLongArray& heights, BOOL bDevice)
{
    // The printer data takes the list to fill first and the face second, the reverse of this
    // method's own order.
    return m_pDatas ? m_pDatas->GetFontHeights(heights, face, bDevice) : FALSE;
}
BOOL QnPrintDC::GetDeviceItemType(const CString& face, WORD& attributes, BOOL bDevice)
{
    return m_pDatas ? m_pDatas->GetFontAttributes(attributes, face, bDevice) : FALSE;
}

// ---- the negative answers of a printer that cannot do a thing
BOOL QnPrintDC::Setup(const CString&, const CString&, const CString&) { return FALSE; }
DWORD QnPrintDC::SetCopies(CLabelDoc*, BOOL, SHORT) { return 0; }
// TRUE, unlike most answers around it: a context that has no use for the variable does not make
// the drawing fail.
BOOL QnPrintDC::SetVarInfo(void*, void*, int, BOOL) { return TRUE; }
int QnPrintDC::GetMaxCopies() { return 0; }
LONG QnPrintDC::SendDriverCommand201B(LONG) { return 0; }
INT_PTR QnPrintDC::GetDriverContext() { return 0; }
int QnPrintDC::GetPaperCodes(CWordArray&, DEVMODEA*) { return 0; }
void QnPrintDC::GetPaperNames(CStringArray&, DEVMODEA*) {}
std::vector<POINT> QnPrintDC::GetResolutionCaps(DEVMODEA*) { return {}; }
void QnPrintDC::GetPageSize(double&, double&) {}
void QnPrintDC::GetPrintableArea(double&, double&) {}
void QnPrintDC::GetPageOffset(double&, double&) {}
int QnPrintDC::GetBinCodes(POINT&, DEVMODEA*) { return 0; }
int QnPrintDC::GetBinNames(POINT&, DEVMODEA*) { return 0; }
// With no check of its own, a context accepts whatever format it is given.
BOOL QnPrintDC::CheckFormat(DEVMODEA*, SIZE, CString&, SIZE) { return TRUE; }
WORD QnPrintDC::GetSpecificOptions(void*, int, void*) { return 0; }
void QnPrintDC::SetSpecificOptions(void*) {}
DEVMODEA* QnPrintDC::GetDevMode(const CString&, BOOL) { return nullptr; }
// Files the device mode under this context's id, so contexts sharing the same printer data keep
// separate entries. Null comes back when there is no printer data.
DEVMODEA* QnPrintDC::StoreDevMode(DEVMODEA* dm)
{
    return m_pDatas ? m_pDatas->SetDevMode(m_dwClientId, dm, DevModeBlockSize(dm)) : nullptr;
}
BOOL QnPrintDC::RealizeDevMode(DEVMODEA*, DEVMODEA*) { return FALSE; }
int QnPrintDC::SetupDialog(void*, DEVMODEA*) { return 0; }
int QnPrintDC::SaveDevMode(const CString&, DEVMODEA*, BOOL) { return 0; }
BOOL QnPrintDC::SetDevMode(DEVMODEA*) { return FALSE; }
BOOL QnPrintDC::ResetDC(DEVMODEA*) { return FALSE; }
BOOL QnPrintDC::BeforeDelete() { return FALSE; }
CDC* QnPrintDC::GetInfoDC() { return m_pInfoDC; }
void QnPrintDC::ReleaseObjects() {}
// The answer is -1 because 0 can be a real value of a device capability.
int QnPrintDC::GetDeviceCaps(int) { return -1; }
LONG QnPrintDC::GetDriverCaps(int, int) { return -1; }
void QnPrintDC::SetLanguage(int, int) {}
void QnPrintDC::GetDeviceFontInfo(LOGFONTW*) {}
void QnPrintDC::GetDeviceFontName(LOGFONTW*) {}
int QnPrintDC::SelectExtPen(UINT, int, UINT, COLORREF) { return -1; }
int QnPrintDC::SelectPen(const LOGPEN*) { return -1; }
int QnPrintDC::SelectBrush(const LOGBRUSH*) { return -1; }
BOOL QnPrintDC::SelectCode(const BYTE*) { return FALSE; }
BOOL QnPrintDC::CanCountInCode(const BYTE*) { return TRUE; }
BOOL QnPrintDC::SelectFont(const LOGFONTW*) { return FALSE; }
CSize QnPrintDC::GetTextExtent(LPCWSTR, int) { return CSize(0, 0); }
BOOL QnPrintDC::GetCharABCWidths(UINT, UINT, ABC*) { return FALSE; }
BOOL QnPrintDC::GetTextMetrics(TEXTMETRICW*) { return FALSE; }
int QnPrintDC::GetTextFace(CString&) { return 0; }
int QnPrintDC::GetTextCaps() { return 0; }
// Returns the code that was set before, so a caller can put it back after drawing. The setters for
// stretch mode, colours, background mode, raster operation and origin work the same way.
int QnPrintDC::SetAnchorPoint(int code) { return std::exchange(m_nAnchorPoint, code); }
LONG QnPrintDC::SendDriverCommand2023(LONG) { return 0; }
LONG QnPrintDC::SendDriverCommand2016(LONG) { return 0; }
LONG QnPrintDC::SendDriverCommand2017() { return 0; }
void QnPrintDC::SetTextJustification(int, int) {}
BOOL QnPrintDC::TextOut(int, int, LPCWSTR, int) { return FALSE; }
int QnPrintDC::TextOutEx(LPCWSTR, int, RECT*, UINT) { return 0; }
CSize QnPrintDC::GetCodeExtent(LPCWSTR, int) { return CSize(0, 0); }
int QnPrintDC::GetHumanFont(LOGFONTW*, LPCWSTR) { return 0; }
BOOL QnPrintDC::GetCodeMetrics(BYTE*) { return FALSE; }
int QnPrintDC::GetCodeFace(CString&) { return 0; }
int QnPrintDC::GetCodeCaps() { return 0; }
BOOL QnPrintDC::IsValidData(const void*) { return FALSE; }
BOOL QnPrintDC::CodeOut(int, int, LPCWSTR, int) { return FALSE; }
int QnPrintDC::SelectPalette(void*) { return -1; }
int QnPrintDC::SetStretchMode(int mode) { return std::exchange(m_nStretchMode, mode); }
COLORREF QnPrintDC::SetTextColor(COLORREF color) { return std::exchange(m_crTextColor, color); }
COLORREF QnPrintDC::SetBkColor(COLORREF color) { return std::exchange(m_crBkColor, color); }
int QnPrintDC::SetBkMode(int mode) { return std::exchange(m_nBkMode, mode); }
DWORD QnPrintDC::SetRop(DWORD rop) { return std::exchange(m_dwRop, rop); }
BOOL QnPrintDC::PatBlt(int, int, int, int, DWORD) { return FALSE; }
CPoint QnPrintDC::SetOrigin(int x, int y) { return std::exchange(m_ptOrigin, CPoint(x, y)); }
// The qualified name calls this class's SetOrigin directly, so a derived class's override of
// SetOrigin does not run from here.
CPoint QnPrintDC::SetOriginEx(int x, int y) { return QnPrintDC::SetOrigin(x, y); }
int QnPrintDC::MoveTo(int, int) { return 0; }
BOOL QnPrintDC::LineTo(int, int) { return FALSE; }
BOOL QnPrintDC::Rectangle(const RECT&) { return FALSE; }
BOOL QnPrintDC::RectangleEx(int, int, int, int) { return FALSE; }
BOOL QnPrintDC::Ellipse(const RECT&) { return FALSE; }
BOOL QnPrintDC::EllipseEx(int, int, int, int) { return FALSE; }
BOOL QnPrintDC::RoundRect(const RECT&, POINT) { return FALSE; }
BOOL QnPrintDC::RoundRectEx(int, int, int, int, int, int) { return FALSE; }
BOOL QnPrintDC::PolyBezier(const POINT*, int) { return FALSE; }
BOOL QnPrintDC::PolyBezierTo(const POINT*, int) { return FALSE; }
BOOL QnPrintDC::Polygon(const POINT*, int) { return FALSE; }
BOOL QnPrintDC::Polyline(const POINT*, int) { return FALSE; }
BOOL QnPrintDC::PrintDIB(const BYTE*, int, int, int, int) { return FALSE; }
BOOL QnPrintDC::DrawBitmap(const CBitmapImage*, const RECT&, BOOL) { return FALSE; }
BOOL QnPrintDC::DrawPicture(IVokPicture*, const RECT&, const RECT*, BOOL) { return FALSE; }

// Loads the picture into the copy, works out where it is to be drawn and lets the picture server
// prepare it. The outputs drawn and keep are written only once the copy is known to have a size;
// after FALSE they hold whatever the caller put there. The picture must not be null.
BOOL QnPrintDC::PreparePictureCopy(IVokPicture& copy, IVokPicture* picture, const RECT& box, const RECT* source,
                                   BOOL keepSize, DWORD rop, RECT* drawn, BOOL* keep)
{
    if (!copy.IsCreated())
        return FALSE;
    copy.Call108(picture->m_lpDispatch);
    // The size is read from the copy after the picture has been put into it, and the placement
    // below is built on it.
    const LONG width = copy.Get4(), height = copy.Get5();
    if (width <= 0 || height <= 0)
        return FALSE;
    const LONG boxWidth = box.right - box.left, boxHeight = box.bottom - box.top;
    *drawn = box;
    *keep = keepSize;
    if (source) {
        // The window of the picture at one pixel a dot: the picture is put so that the
        // window's corner falls on the box's, and cut to the box.
        drawn->left = box.left - source->left;
        // With a box at top 100 and a window at top 30, the picture starts at 70, so its row 30
        // falls on row 100. The far edges come from the whole picture's size, not the window's, so
        // the rectangle can reach beyond the box.
        drawn->top = box.top - source->top;
        drawn->right = drawn->left + width;
        drawn->bottom = drawn->top + height;
        *keep = TRUE;
    } else if (!keepSize && (width != boxWidth || height != boxHeight)) {
        // The divisions are whole-numbered: a picture 300 wide in a box 200 wide gives 1, one 400
        // wide gives 2. The setting is therefore 1 while the picture is less than twice the box in
        // both directions, enlargement included, and 0 otherwise.
        copy.Put10(width / boxWidth < 2 && height / boxHeight < 2 ? 1 : 0);
        // A box larger than the server makes pictures: the drawing stretches the picture
        // into it instead.
        copy.Call117(boxWidth, boxHeight);
    }
    copy.Put15(LONG(rop));
    copy.Call124();
    return TRUE;
}
BOOL QnPrintDC::FillSymbol(const RECT&, const std::vector<QnCodeBand>&, COLORREF, COLORREF) { return FALSE; }
CString QnPrintDC::RFIDGetNames() { return CString(); }
LPDISPATCH QnPrintDC::RFIDGetObject(VARIANT*) { return nullptr; }
BOOL QnPrintDC::HasRFID() { return FALSE; }
LONG QnPrintDC::RFIDUpdateInterface(LONG, LONG) { return 0; }
void QnPrintDC::SetParentWindow(void*) {}
// Zero is GDI's failure result for the document and page calls, so a job fails at its first step
// on a context that does not override them.
int QnPrintDC::StartDoc(const DOCINFO*) { return 0; }
int QnPrintDC::EndDoc() { return 0; }
int QnPrintDC::StartPage() { return 0; }
int QnPrintDC::EndPage() { return 0; }
int QnPrintDC::AbortDoc() { return 0; }
int QnPrintDC::SetAbortProc(void*) { return 0; }
int QnPrintDC::Escape(int, int, LPCSTR, void*) { return 0; }

// ---- device-mode helpers

BOOL QnPrintDC::ApplyFormat(DEVMODEA* dm, const CFormat* f)
{
    // A missing device mode or format counts as nothing to do, not as a failure.
    if (!dm || !f)
        return TRUE;
    dm->dmOrientation = SHORT(f->m_nOrientation);
    dm->dmPaperSize = SHORT(f->m_nPaperCode);
    dm->dmPaperLength = PaperTenths(f->m_nPageHeight);
    dm->dmPaperWidth = PaperTenths(f->m_nPageWidth);
    // The private fields are written only into a block that is marked as Krv and reaches the last
    // of them; other printers get just the four standard fields above.
    if (dm->dmSize != 0 && HasKrvSignature(dm) && DevModeBlockSize(dm) >= kKrvPrivateEnd) {
        Put32(dm, 180, DWORD(f->m_nSupportType));
        Put32(dm, 184, Tenths(f->m_nMarginTop));
        // Lengths go through Tenths, so 1057 becomes 105; rows and columns are counts and are
        // stored unscaled.
        Put32(dm, 328, Tenths(f->m_nLabelWidth));
        Put32(dm, 332, Tenths(f->m_nLabelHeight));
        Put32(dm, 336, Tenths(f->m_nCorner));
        Put32(dm, 340, DWORD(f->m_nRows));
        Put32(dm, 344, DWORD(f->m_nColumns));
        Put32(dm, 348, Tenths(f->m_nMarginLeft));
        Put32(dm, 352, Tenths(f->m_nMarginTop));
        Put32(dm, 356, Tenths(f->m_nHorzGap));
        Put32(dm, 360, Tenths(f->m_nVertGap));
        // The page size is stored again in 32 bits, without the limit of the paper fields: a
        // height of 400000 is 40000 here but 32767 in dmPaperLength.
        Put32(dm, 364, Tenths(f->m_nPageHeight));
        Put32(dm, 368, Tenths(f->m_nPageWidth));
    }
    return TRUE;
}

BOOL QnPrintDC::UpdateCopies(DEVMODEA* dm, SHORT copies)
{
    // The copies are touched only when the device mode declares that field in use and the number
    // differs, so TRUE means that a value really changed.
    if (dm && (dm->dmFields & DM_COPIES) && dm->dmCopies != copies) {
        dm->dmCopies = copies;
        return TRUE;
    }
    return FALSE;
}

// Enters the job's counts and the variation flags, and tells whether the device mode was written
// to. Without a device mode or a job nothing happens, not even the reapplying.
BOOL QnPrintDC::ApplyJob(DEVMODEA* dm, DWORD flags, const CLabelJob* job, BOOL bReapply)
{
    if (!dm || !job)
        return FALSE;
    const DWORD pageCopies = job->GetPageCopies();
    // dmCopies is a signed 16-bit field: 40000 copies would turn negative, so they stop at 32767.
    // The private field at 156 gets the full number.
    BOOL changed = UpdateCopies(dm, SHORT(std::min<DWORD>(pageCopies, 0x7FFF)));
    if (dm->dmSize != 0 && HasKrvSignature(dm) && DevModeBlockSize(dm) >= kKrvPrivateEnd) {
        // The total is a 32-bit field of the driver's block: a larger job saturates.
        // (three 32-bit counts: their product is taken in 128 bits, where it cannot wrap)
        const unsigned __int128 total =
            (unsigned __int128)job->GetQuantity() * job->GetLabelCopies() * pageCopies;
        Put32(dm, 156, pageCopies);
        Put32(dm, 160, job->GetQuantity());
        // A quantity of 100 with 3 label copies and 2 page copies gives 600. With 100000 labels of
        // 100000 copies the product passes 4294967295 and is stored as that limit, while the
        // single factors keep their own values.
        Put32(dm, 164, total > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(total));
        Put32(dm, 168, job->GetLabelCopies());
        Put32(dm, 172, DWORD(job->GetCutInterval()));
        Put32(dm, 316, flags);
        // Set without comparing old and new values, so a Krv block counts as changed on every
        // call.
        changed = TRUE;
    }
    if (bReapply) {
        // These are virtual calls, so a derived context releases its own objects before the new
        // device mode is set. Their results are not passed on: the return value speaks only of the
        // device mode's contents.
        ReleaseObjects();
        BeforeDelete();
        SetDevMode(dm);
    }
    return changed;
}
