/*
 * Holds a picture object of the label, loads its file or stored bytes, and prints it. m_loaded
 * keeps the picture as read; Recalc derives m_adjusted from it with brightness, colours, flips and
 * rotation, and Draw prints m_adjusted. The file comes from a set path or, for a linked image,
 * from a variable's value through SetFileFromVariable; both end in LoadPicture. m_rcFrame is the
 * rectangle Recalc starts from, so code that moves or resizes the image must change it together
 * with m_rect. Archive loading reads the fields by file version and finishes with AfterLoad.
 */
#include "drawing/CDrawImage.h"
#include "drawing/DrawingPrototypes.h"
#include "drawing/StoredGeometry.h"

#include "automation/COLEPictureHolder.h"
#include "components/picture/CImage.h"
#include "components/picture/CVokPicture.h"
#include "components/picture/MemoryStream.h"
#include "components/picture/PictureIds.h"
#include "core/CDbgReport.h"
#include "core/CMarloApp.h"
#include "core/CStringEx.h"
#include "core/EngineSettings.h"
#include "core/Units.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "platform/system/Paths.h"
#include "platform/system/Profile.h"
#include "printing/CUnitScaler.h"
#include "printing/QnPrinter.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

IMPLEMENT_SERIAL(CDrawImage, CDrawObject, 1)

// clang-format off
BEGIN_DISPATCH_MAP(CDrawImage, CDrawObject)
    DISP_PROPERTY_EX_ID(CDrawImage, "FileName", 257, AutoGetFileName, AutoSetFileName, VT_BSTR)
    DISP_PROPERTY_EX_ID(CDrawImage, "VertFlip", 258, AutoGetVertFlip, AutoSetVertFlip, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDrawImage, "HorzFlip", 259, AutoGetHorzFlip, AutoSetHorzFlip, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDrawImage, "Negative", 260, AutoGetNegative, AutoSetNegative, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDrawImage, "Brightness", 261, AutoGetBrightness, AutoSetBrightness, VT_I2)
    DISP_PROPERTY_EX_ID(CDrawImage, "VariableObject", 262, AutoGetVariableObject, AutoSetVariableObject, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CDrawImage, "VariableName", 263, AutoGetVariableName, AutoSetVariableName, VT_BSTR)
    DISP_PROPERTY_EX_ID(CDrawImage, "Ratio", 264, AutoGetRatio, AutoSetRatio, VT_I2)
    DISP_PROPERTY_EX_ID(CDrawImage, "Picture", 265, AutoGetPicture, AutoSetPicture, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CDrawImage, "Contrast", 266, AutoGetContrast, AutoSetContrast, VT_I2)
    DISP_PROPERTY_EX_ID(CDrawImage, "DefaultFolder", 267, AutoGetDefaultFolder, AutoSetDefaultFolder, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDrawImage, "FolderName", 268, AutoGetFolderName, AutoSetFolderName, VT_BSTR)
    DISP_PROPERTY_EX_ID(CDrawImage, "NumColors", 269, AutoGetNumColors, AutoSetNumColors, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawImage, "Method", 270, AutoGetMethod, AutoSetMethod, VT_I2)
    DISP_PROPERTY_EX_ID(CDrawImage, "NumMaxColors", 271, AutoGetNumMaxColors, SetNotSupported, VT_I4)
END_DISPATCH_MAP()
// clang-format on

namespace {

CDrawImage* g_pImagePrototype = nullptr;

// Numbered settings the image reads.
constexpr long kSettingImageFolder = 35;  // "PATH" "Image"
constexpr long kSettingPath = 165;        // "IMAGE" "Path"
constexpr long kSettingExt = 166;         // "IMAGE" "Ext"
constexpr long kSettingBrightness = 167;
constexpr long kSettingContrast = 168;
constexpr long kSettingGamma = 169;
constexpr long kSettingInvert = 170;
constexpr long kSettingMirrorH = 171;
constexpr long kSettingMirrorV = 172;
constexpr long kSettingModeClip = 173;
constexpr long kSettingBackColor = 174;
constexpr long kSettingPenColor = 175;
constexpr long kSettingDefPath = 176;

// The picture's stored bytes are read in one piece at most this large.
constexpr ULONGLONG kMaxStoredPicture = 256ull * 1024 * 1024 + 4096;

// The fallback applies only when there is no settings object. An existing but empty setting is
// returned empty, so callers that need a text test for that themselves.
CString StrSetting(long id, const char16_t* fallback)
{
    IEngineSettings* s = GetDrawingSettings();
    const CString v = s ? s->GetStrValue(id) : CString();
    return v.IsEmpty() && !s ? CString(fallback) : v;
}

LONG LngSetting(long id, LONG fallback)
{
    IEngineSettings* s = GetDrawingSettings();
    return s ? LONG(s->GetLngValue(id)) : fallback;
}

// Needs exactly three whole numbers separated by commas, otherwise the fallback is returned. Each
// part is cut to 0..255: "300,-5,10" becomes 255, 0, 10.
COLORREF ColourOf(const CString& text, COLORREF fallback)
{
    int r = 0, g = 0, b = 0;
    const QStringList parts = text.qstr().split(u',');
    if (parts.size() != 3)
        return fallback;
    bool ok1 = false, ok2 = false, ok3 = false;
    r = parts[0].trimmed().toInt(&ok1);
    g = parts[1].trimmed().toInt(&ok2);
    b = parts[2].trimmed().toInt(&ok3);
    if (!ok1 || !ok2 || !ok3)
        return fallback;
    return RGB(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
}

// Computes a * b / c rounded, through double so that the product cannot overflow a LONG. A zero
// divisor gives 0, and a result outside the LONG range is cut to its ends.
LONG RoundMulDiv(LONG a, LONG b, LONG c)
{
    if (c == 0)
        return 0;
    const double v = DivideRound(double(a) * double(b), double(c));
    return LONG(std::clamp(v, double(std::numeric_limits<LONG>::min()), double(std::numeric_limits<LONG>::max())));
}

// Rectangles read from a file may hold any 32-bit value: coordinates are kept within these bounds
// (far beyond any page) so that widths, offsets and placements cannot overflow.
constexpr int64_t kMaxLogicalCoord = int64_t(1) << 26;
// With coordinates within 2^28 either way, a width or height is at most 2^29 and still fits a
// 32-bit LONG.
constexpr int64_t kMaxDeviceCoord = int64_t(1) << 28;

LONG Bound(int64_t v, int64_t limit) { return LONG(std::clamp(v, -limit, limit)); }

// Turns a bit depth into a number of colours: 1 gives 2, 8 gives 256, 24 gives 16777216. Larger
// depths such as 32 count as 24, which also keeps the shift within an int.
int CountBitsToColours(LONG bits)
{
    bits = std::clamp<LONG>(bits, 0, 24);
    return 1 << bits;
}

// Where an item of length inner goes inside an area [start, start + outer): 0 near, 1 centre,
// 2 far.
LONG PlaceIn(LONG start, LONG outer, LONG inner, int how)
{
    // With start 100, outer 200 and inner 50 the results are 100 (near), 175 (centre) and 250
    // (far).
    switch (how) {
    case 1: return start + (outer - inner) / 2;
    case 2: return start + outer - inner;
    default: return start;
    }
}

// The placement along the device's x (axis 0) or y (axis 1) axis for an anchor and rotation.
int PlacementOf(BYTE anchor, LONG rotation, int axis)
{
    struct Row {
        BYTE centre[2], far[2];
    };
    // One row per quarter turn. Each names the anchor bits that mean centre and far, first for x
    // and then for y, because turning the picture moves the anchor to another side.
    static const Row rows[4] = {
        {{0x02, 0x20}, {0x04, 0x40}},
        {{0x20, 0x02}, {0x40, 0x01}},
        {{0x02, 0x20}, {0x01, 0x10}},
        {{0x20, 0x02}, {0x10, 0x04}},
    };
    // Rotation is in tenths of a degree, so 900 selects row 1. Anchor 0x02 is centred along x at
    // rotation 0, but along y at rotation 900.
    const Row& r = rows[(rotation / 900) & 3];
    if (anchor & r.centre[axis])
        return 1;
    if (anchor & r.far[axis])
        return 2;
    return 0;
}

// The last folder separator of a path: "\" as the label files write it, or "/" of a path of
// this system; -1 when there is none.
int LastSeparator(const CString& path) { return std::max(path.ReverseFind(u'\\'), path.ReverseFind(u'/')); }

// Given to CImage as its source of the file version. An archive without a label document counts as
// the current version.
int FileVersionOfArchive(CArchive& ar)
{
    const auto* doc = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
    return doc ? doc->GetFileVersion() : CLabelDoc::kCurrentFileVersion;
}

} // namespace

void CreateImagePrototype()
{
    if (g_pImagePrototype)
        return;
    // The prototype has no document and carries the prototype flag, so CanRecalc is false for it
    // and its setters change values without computing geometry.
    g_pImagePrototype = new CDrawImage(nullptr);
    g_pImagePrototype->SetPrototypeFlag(TRUE);
    g_pImagePrototype->LoadDefaults();
}

void DeleteImagePrototype()
{
    if (!g_pImagePrototype)
        return;
    // Saving must come before the delete: the settings are taken from the prototype's own members.
    g_pImagePrototype->SaveDefaults();
    delete g_pImagePrototype;
    g_pImagePrototype = nullptr;
}

CDrawImage* GetImagePrototype() { return g_pImagePrototype; }

CDrawImage::CDrawImage() : CDrawImage(nullptr) {}

CDrawImage::CDrawImage(CLabelDoc* pDoc) : CDrawObject(pDoc, kDrawImage)
{
    InitImage();
    RegisterName();
}

CDrawImage::CDrawImage(CLabelDoc* pDoc, POINT origin, CVariableField* slot) : CDrawImage(pDoc)
{
    if (g_pImagePrototype)
        CopyFrom(g_pImagePrototype);
    // The prototype's file name is not wanted here. The rectangle starts empty at the origin,
    // which lets Recalc choose a size once there is a picture or a variable.
    m_strFileName.Empty();
    m_ptOrigin = origin;
    m_rect = CRect(origin, origin);
    m_rcFrame = m_rect;
    if (slot) {
        // The binding must exist before SetFileFromVariable runs, because an image that is not
        // linked ignores the value passed to it.
        SetVariable(slot, TRUE);
        CString text;
        slot->GetDisplayText(&text);
        SetFileFromVariable(text);
    }
}

CDrawImage::~CDrawImage() = default;

void CDrawImage::InitImage()
{
    marlo::pic::RegisterPictureClasses();
    CImage::SetFileVersionSource(&FileVersionOfArchive);
    SetOwner(static_cast<CDrawObject*>(this));
    SetOwnerType(kDrawImage);
    m_strFolder = m_strStoredFolder = ImageFolderSetting();
    m_strFormat = m_strStoredFormat = StrSetting(kSettingExt, u"Bmp");
    // An extension setting that exists but is empty comes back empty from StrSetting. A usable
    // default is needed, since the stored format is appended to file names without an extension.
    if (m_strFormat.IsEmpty())
        m_strFormat = m_strStoredFormat = u"Bmp";
    m_loaded.Create();
    m_adjusted.Create();
}

CString CDrawImage::ImageFolderSetting() const
{
    const CString f = StrSetting(kSettingImageFolder, u".\\");
    return f.IsEmpty() ? CString(u".\\") : f;
}

namespace {

// A folder text as a full folder. Relative text (the settings' default ".\" above all) is taken
// from the product folder as the application resolves its folders, never from the working
// directory: without the application, or when that folder does not exist, there is none.
QString FullImageFolder(const CString& text)
{
    if (text.IsEmpty())
        return QString();
    QString native;
    // Absolute text is returned in its original spelling; the converted form serves the test only.
    // Relative text goes on to the application, and "Images" is resolved as ".\Images".
    if (text[0] != u'.' && marlo::ConvertSeparators(text.qstr(), &native) && QDir::isAbsolutePath(native))
        return text.qstr();
    CMarloApp* app = AfxGetMarloApp();
    CString full;
    if (!app || !app->ResolveFolder(text[0] == u'.' ? text : CString(u".\\") + text, full, TRUE))
        return QString();
    return full.qstr();
}

} // namespace

// Lists the folders from which LoadPicture may open a file named by a variable: the stored folder,
// the image folder setting and the path setting, without duplicates. Folders that cannot be
// resolved are left out.
QStringList CDrawImage::GetImageFolders() const
{
    QStringList folders;
    for (const CString& f : {m_strStoredFolder, ImageFolderSetting(), StrSetting(kSettingPath, u".\\")}) {
        const QString full = FullImageFolder(f);
        if (!full.isEmpty() && !folders.contains(full))
            folders.append(full);
    }
    return folders;
}

CString CDrawImage::ExtensionOf(const CString& path)
{
    // Only the part after the last separator is searched, so a dot in a folder name is not taken
    // for an extension. "C:\pics\logo.bmp" gives "bmp"; "logo." and "logo" both give an empty
    // text.
    const int cut = std::max(path.ReverseFind(u'\\'), path.ReverseFind(u'/'));
    const CString last = cut >= 0 ? path.Mid(cut + 1) : path;
    const int dot = last.ReverseFind(u'.');
    return dot >= 0 ? last.Mid(dot + 1) : CString();
}

void CDrawImage::SetFlag(BYTE bit, BOOL b)
{
    if (IsLocked())
        return;
    m_bImageFlags = BYTE(b ? (m_bImageFlags | bit) : (m_bImageFlags & ~bit));
}

// Geometry needs a document, and a prototype has none to be placed on.
BOOL CDrawImage::CanRecalc() const { return m_pDocument != nullptr && !IsPrototype(); }

// ---------------------------------------------------------------- file name and loading

LONG CDrawImage::SetValue(const CString& value, LONG) { return SetFileFromVariable(value) ? 1 : 0; }

// Rebuilds name, folder, full path and format, then reloads if needed. With the stored folder
// "C:\img" and the stored format "Bmp", the value "logo" becomes "C:\img\logo.Bmp". The result
// says whether the image belongs to a document, not whether a picture was loaded.
BOOL CDrawImage::SetFileFromVariable(const CString& value)
{
    const CString before = m_strFullPath;
    // The folder setting is read again each time, so a changed setting takes effect with the next
    // value.
    if (m_bImageFlags & kFlagDefaultFolder)
        m_strStoredFolder = ImageFolderSetting();
    if (IsLinked())
        m_strFileName = value;
    if (m_strFileName.IsEmpty()) {
        m_strFullPath.Empty();
    } else if (LastSeparator(m_strFileName) < 0) {
        m_strFolder = m_strStoredFolder;
        m_strFullPath = m_strFolder;
        if (!m_strFolder.IsEmpty() && m_strFolder.Right(1) != u"\\")
            m_strFullPath += u"\\";
        m_strFullPath += m_strFileName;
    } else {
        const int cut = LastSeparator(m_strFileName);
        // A folder inside the name applies to this file only. m_strStoredFolder stays as it is,
        // and the next bare name is looked for there again.
        m_strFolder = m_strFileName.Left(cut);
        m_strFullPath = m_strFileName;
        m_strFileName = m_strFileName.Mid(cut + 1);
    }
    if (!m_strFileName.IsEmpty()) {
        // The extension is looked for in the last part of the name only ("a.b\logo" has none).
        const CString ext = ExtensionOf(m_strFileName);
        const bool hasDot = m_strFileName.ReverseFind(u'.') > std::max(m_strFileName.ReverseFind(u'/'), -1);
        if (!hasDot || ext.IsEmpty()) {
            // A name that already ends in a dot gets no second one: "logo." becomes "logo.Bmp".
            if (!hasDot) {
                m_strFileName += u".";
                m_strFullPath += u".";
            }
            m_strFormat = m_strStoredFormat;
            m_strFileName += m_strStoredFormat;
            m_strFullPath += m_strStoredFormat;
        } else {
            m_strFormat = ext;
        }
    }
    // The file is read again only when the path differs, ignoring case, or when nothing is loaded.
    // A file whose content changed under the same path is therefore not picked up here.
    if (m_strFullPath.CompareNoCase(before) != 0 || (m_loaded.Get4() == 0 && m_loaded.Get5() == 0))
        LoadPicture();
    if (CanRecalc())
        Recalc();
    return m_pDocument ? TRUE : FALSE;
}

// Returns TRUE only when the picture was taken. Other outcomes leave the reason in m_strLoadError,
// except an empty path, which just means no picture.
BOOL CDrawImage::LoadPicture()
{
    m_bImageFlags &= BYTE(~kFlagLoaded);
    m_strLoadError.Empty();
    // This comes before the path is examined, so it also happens for an empty path. An exception
    // here must not stop the new load.
    try {
        m_loaded.Call109();
    } catch (CException&) {
    }
    if (m_strFullPath.IsEmpty())
        return FALSE;
    const CString ext = ExtensionOf(m_strFullPath);
    // The extension is completed here as well, because SetFullPath and ReadWrite get here without
    // going through SetFileFromVariable.
    if (!ext.IsEmpty()) {
        m_strFormat = ext;
    } else if (!m_strStoredFormat.IsEmpty()) {
        m_strFormat = m_strStoredFormat;
        if (m_strFullPath.Right(1) != u".")
            m_strFullPath += u".";
        m_strFullPath += m_strStoredFormat;
    }
    const int cut = LastSeparator(m_strFullPath);
    if (cut >= 0) {
        m_strFolder = m_strFullPath.Left(cut);
    } else if (!m_strStoredFolder.IsEmpty()) {
        // A bare name is looked for in the stored folder, joined with exactly one "\".
        m_strFolder = m_strStoredFolder;
        m_strFullPath = m_strFolder + (m_strFolder.Right(1) == u"\\" ? u"" : u"\\") + m_strFullPath;
    }
    // A name from a variable's value opens only inside the image folders; a name the label
    // itself gives opens where it says.
    QString path;
    // A file named by a variable's value is opened once here and checked as opened; the server
    // reads that open file, so a link swapped into the folder after the check is never read.
    struct OpenFile {
        int fd = -1;
        // Closes the file on every way out, exceptions included. It must stay open until Call112
        // returns, because the path given to the server is only a name for this descriptor.
        ~OpenFile()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } opened;
    if (IsLinked()) {
        bool refused = false;
        opened.fd = marlo::OpenConfinedFile(m_strFullPath.qstr(), GetImageFolders(), &refused, true);
        if (opened.fd >= 0)
            path = QStringLiteral("/proc/self/fd/%1").arg(opened.fd);
        if (path.isEmpty()) {
            m_strLoadError = refused ? CString(u"the file is outside the image folders or not a regular file")
                                     : CString(u"the file does not exist");
            TRACE_TEXT(this, CString(u"CDrawImage::LoadPicture : ") + m_strFullPath + u" : " + m_strLoadError);
            return FALSE;
        }
    } else {
        // A path set on the label itself is just converted to this system's form; the folder
        // restriction above does not apply to it.
        path = marlo::NativePath(m_strFullPath.qstr());
    }
    // The test follows links, so it also works for the /proc/self/fd name of a file opened above.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        m_strLoadError = u"the file does not exist";
        return FALSE;
    }
    BOOL ok = FALSE;
    try {
        ok = m_loaded.Call112(CString(path), m_strFormat);
        if (!ok) {
            // The error text is fetched before Call109 is run on the same object.
            m_strLoadError = m_loaded.GetErrorText();
            m_loaded.Call109();
            TRACE_TEXT(this, CString(u"CDrawImage::LoadPicture : ") + m_strFullPath + u" : " + m_strLoadError);
            return FALSE;
        }
        // Bytes kept from the archive are given up only once another picture has been loaded.
        // After a failed load they are still there to be written back.
        m_keptPicture.clear();
        m_bBlobNotTaken = FALSE;
        if (m_loaded.Get17())
            m_bImageFlags |= kFlagLoaded;
        m_nNumMaxColors = CountBitsToColours(m_loaded.Get22());
    } catch (CException& e) {
        m_strLoadError = e.GetErrorMessage();
        return FALSE;
    }
    if (CanRecalc())
        Recalc();
    return TRUE;
}

BOOL CDrawImage::SetFullPath(const CString& path)
{
    // A linked image takes its file from the variable, so a path set from outside is refused.
    if (IsLocked() || IsLinked())
        return FALSE;
    // Path and name are kept even if loading fails, so the label still shows which file was meant.
    m_strFullPath = path;
    const int cut = LastSeparator(path);
    m_strFileName = cut >= 0 ? path.Mid(cut + 1) : path;
    const BOOL ok = LoadPicture();
    UpdateColours();
    if (CanRecalc())
        Recalc();
    return ok;
}

void CDrawImage::UpdateColours()
{
    try {
        m_nStretchMode = m_loaded.Get13() <= 1 ? 1 : 3;
        m_nNumMaxColors = CountBitsToColours(m_loaded.Get22());
    } catch (CException&) {
        return;
    }
    // A linked image keeps its settings whatever picture the current value brings. Otherwise the
    // colour count is cut to what the picture has: two colours clear brightness, method and
    // contrast, while 16 colours clear the contrast only.
    if (!IsLinked()) {
        m_nNumColors = std::min(m_nNumColors, m_nNumMaxColors);
        if (m_nNumColors == 2)
            m_nBrightness = m_nMethod = m_nContrast = 0;
        if (m_nNumColors < 256)
            m_nContrast = 0;
    }
}

void CDrawImage::SetFolder(const CString& folder)
{
    if (IsLocked() || folder.IsEmpty())
        return;
    // Drive and directory of the folder, with a final "\".
    CString f = folder;
    // "C:/img" is stored as "C:\img\". Both the current and the stored folder are set, so later
    // bare names use it too.
    f.Replace(u"/", u"\\");
    m_strFolder = f.Right(1) == u"\\" ? f : f + u"\\";
    m_strStoredFolder = m_strFolder;
}

// ---------------------------------------------------------------- settings

BOOL CDrawImage::SetBrightness(LONG v)
{
    if (IsLocked())
        return FALSE;
    // The value is stored even when cut, and the result tells whether it was kept: 300 becomes 255
    // and returns FALSE. Contrast and gamma work the same way with their own ranges.
    m_nBrightness = std::clamp<LONG>(v, -255, 255);
    return m_nBrightness == v;
}

BOOL CDrawImage::SetContrast(LONG v)
{
    if (IsLocked())
        return FALSE;
    m_nContrast = std::clamp<LONG>(v, -100, 100);
    return m_nContrast == v;
}

BOOL CDrawImage::SetGamma(LONG v)
{
    if (IsLocked())
        return FALSE;
    m_nGamma = std::clamp<LONG>(v, 10, 50);
    return m_nGamma == v;
}

BOOL CDrawImage::SetNumColors(LONG v)
{
    if (IsLocked())
        return FALSE;
    m_nNumColors = std::min<LONG>(v, kMaxColors);
    if (CanRecalc())
        Recalc();
    return m_nNumColors == v;
}

BOOL CDrawImage::SetMethod(LONG v)
{
    if (IsLocked())
        return FALSE;
    m_nMethod = v;
    if (CanRecalc())
        Recalc();
    return TRUE;
}

void CDrawImage::SetRatio(LONG mode)
{
    if (IsLocked())
        return;
    // The mode sits in bits 1 and 2 of the flag byte: mode 2 is stored as 0x04. The other flags
    // are left alone.
    m_bImageFlags = BYTE((m_bImageFlags & ~kFlagRatioMask) | ((mode & 3) << 1));
}

void CDrawImage::SetForeColor(COLORREF c)
{
    if (IsLocked())
        return;
    m_crFore = c;
    // With at most two colours the colour goes straight to the adjusted picture. Recalc passes it
    // on as well, but does not run without a document.
    if (m_nNumColors <= 2 && m_loaded.Get4() > 0)
        m_adjusted.Put20(LONG(c));
    if (CanRecalc())
        Recalc();
    SetDocModified();
}

void CDrawImage::SetBackColor(COLORREF c)
{
    if (IsLocked())
        return;
    m_crBack = c;
    if (m_nNumColors <= 2 && m_loaded.Get4() > 0)
        m_adjusted.Put21(LONG(c));
    if (CanRecalc())
        Recalc();
    SetDocModified();
}

// ---------------------------------------------------------------- geometry

void CDrawImage::RecalcIfNeeded()
{
    SetLinksNotRegistered(FALSE);
    CDrawObject::RecalcIfNeeded();
}

void CDrawImage::Recalc()
{
    // The frame is the source and m_rect the result. A change made to m_rect alone is lost at this
    // line.
    m_rect = m_rcFrame;
    m_rect.NormalizeRect();
    const LONG width = m_loaded.Get4(), height = m_loaded.Get5();
    if (width > 0 && height > 0) {
        // The adjusted picture is set from the loaded one on each run, and the settings are then
        // applied to it; m_loaded itself is not given any of them.
        m_adjusted.Call108(m_loaded.m_lpDispatch);
        // Bit 0 stands for the horizontal flip and bit 1 for the vertical one, so both together
        // give 3.
        const LONG flip = ((m_bImageFlags & kFlagHorzFlip) ? 1 : 0) | ((m_bImageFlags & kFlagVertFlip) ? 2 : 0);
        switch (GetRatio()) {
        case 0: m_adjusted.Put16(1); break;
        case 1: m_adjusted.Put16(2); break;
        case 2: m_adjusted.Put16(3); break;
        default: break;
        }
        // Method 8 works with 2, 16 or 256 colours only, so the count is moved to one of them: 2
        // stays 2, 3 becomes 16 and 17 becomes 256.
        if (m_nMethod == 8)
            m_nNumColors = m_nNumColors > 16 ? 256 : m_nNumColors <= 2 ? 2 : 16;
        // Each step needs both the wanted and the available number of colours. 256 wanted from a
        // 16-colour picture gives 4 bits; 65536 wanted from a 24-bit picture gives 24.
        LONG bits = 1;
        if (m_nNumColors >= 16 && m_nNumMaxColors >= 16)
            bits = 4;
        if (m_nNumColors >= 256 && m_nNumMaxColors >= 256)
            bits = 8;
        if (m_nNumColors >= 65536 && m_nNumMaxColors >= 65536)
            bits = 24;
        // The list holds nine pairs of property number and value, and the first argument must
        // match that count. The rotation is multiplied by ten, so a quarter turn of 900 is passed
        // as 9000.
        m_adjusted.CallWithArray(9, {7, m_nBrightness, 8, m_nContrast, 10, m_nMethod, 11, flip, 12,
                                     (m_bImageFlags & kFlagNegative) ? 1 : 0, 13, bits, 14, m_nRotation * 10, 20,
                                     LONG(m_crFore), 21, LONG(m_crBack)});
        m_nStretchMode = m_loaded.Get13() <= 1 ? 1 : 3;
    }
    // Natural size: the picture's pixels as dots of the document's printer.
    POINT natural{width > 0 && height > 0 ? width : 100, width > 0 && height > 0 ? height : 100};
    QnPrinter* printer = GetPrinter();
    if (printer)
        printer->GetScaler().ToMetric(natural);
    // An empty rectangle gets its first size here, for which a printer is needed. A linked image
    // takes a third of the label each way, so a 900 by 600 label gives 300 by 200; any other image
    // takes its natural size.
    if (m_rect.IsRectEmpty() && printer && (natural.x || natural.y)) {
        RECT r;
        if (IsLinked() && m_pDocument) {
            RECT label;
            m_pDocument->GetLabelRect(&label);
            PlaceByAnchor(&r, (label.right - label.left) / 3, (label.bottom - label.top) / 3);
        } else {
            PlaceByAnchor(&r, natural.x, natural.y);
            m_bImageFlags |= kFlagNaturalSize;
        }
        CRect n(r);
        n.NormalizeRect();
        // If one side collapses, both are set to zero. The rectangle then still counts as empty,
        // and a later Recalc can try again.
        if (n.Width() == 0 || n.Height() == 0)
            n = CRect(n.left, n.top, n.left, n.top);
        m_rect = n;
        m_rcFrame = n;
    }
    // Width as a percentage of height: 200 by 100 gives 200. A zero height gives 0 instead of a
    // division by zero.
    m_nAspect = m_rect.Height() ? RoundMulDiv(m_rect.Width(), 100, m_rect.Height()) : 0;
    POINT turned = natural;
    // After a quarter turn the picture's width lies along the rectangle's height, so the natural
    // size is compared with its sides exchanged.
    if (m_nRotation == 900 || m_nRotation == 2700)
        std::swap(turned.x, turned.y);
    const bool same = (natural.x == 0 && natural.y == 0) || (turned.x == m_rect.Width() && turned.y == m_rect.Height());
    m_bImageFlags = BYTE(same ? (m_bImageFlags | kFlagNaturalSize) : (m_bImageFlags & ~kFlagNaturalSize));
    POINT anchor;
    // Taken last, once the rectangle is settled, so that the origin follows the anchor of the
    // final rectangle.
    GetAnchorPosition(&anchor);
    m_ptOrigin = anchor;
}

void CDrawImage::OnGeometryChanged(const RECT* rect)
{
    // Keeps the frame in step with a rectangle changed elsewhere; without this the next Recalc
    // would bring the old one back. Null means the current m_rect.
    m_rcFrame = rect ? CRect(*rect) : m_rect;
}

// An image turns about its anchor point unless the caller names a pivot.
POINT CDrawImage::TurnCentre() const
{
    POINT c;
    GetAnchorPosition(&c);
    return c;
}

void CDrawImage::Rotate(LONG angle, BOOL bForce, const POINT* pivot)
{
    if (IsLocked())
        return;
    if (!bForce && angle == m_nRotation)
        return;
    const POINT c = PivotOrCentre(pivot);
    // The turn is brought into 0..3599 whatever the signs: going from 2700 to 0 gives -2700 and
    // then 900.
    const int diff = ((int(angle) - int(m_nRotation)) % 3600 + 3600) % 3600;
    POINT o = m_ptOrigin;
    RotatePoint(o, c, diff);
    m_ptOrigin = o;
    CRect r = m_rect;
    RotateRect(r, c, diff);
    r.NormalizeRect();
    m_rect = r;
    // The frame is turned as well, because the Recalc below starts from it.
    m_rcFrame = r;
    m_nRotation = angle;
    m_nAspect = m_rect.Height() ? RoundMulDiv(m_rect.Width(), 100, m_rect.Height()) : 0;
    if (CanRecalc())
        Recalc();
    SetDocModified();
}

BOOL CDrawImage::IsEmpty()
{
    // A linked image counts as present even without a picture, since its variable may name a file
    // later. Draw must therefore cope with a missing picture.
    if (IsLinked())
        return FALSE;
    return CDrawObject::IsEmpty() && m_loaded.Get4() <= 0 && m_loaded.Get5() <= 0;
}

BOOL CDrawImage::EnsureSpecificBlock() { return EnsureSpecificBlockOf(WORD(kDrawImage)); }
void CDrawImage::BuildSpecific(QnPrinter* printer, BOOL bFill)
{
    // The printer gets the variable callback and slot of a linked image. For any other image they
    // are cleared, so that nothing set for another object remains.
    if (printer) {
        if (IsLinked())
            printer->SetVarInfo(reinterpret_cast<void*>(&VariablePropertyCallback), GetSlot(), 1, FALSE);
        else
            printer->SetVarInfo(nullptr, nullptr, 1, FALSE);
    }
    BuildSpecificBlock(printer, bFill, WORD(kDrawImage));
}
void CDrawImage::ResizeSpecific() { ResizeSpecificBlock(WORD(kDrawImage)); }

LONG CDrawImage::UpdateFromVariable(LONG labelIndex, BOOL bForce)
{
    return CDrawVariable::UpdateFromVariable(labelIndex, bForce);
}

// ---------------------------------------------------------------- drawing

BOOL CDrawImage::Draw(QnPrinter* printer, LONG labelIndex, const POINT* labelOffset, LONG, LONG flag)
{
    // The result is FALSE on every path, drawn or not, so callers cannot read success from it.
    if (!printer || flag == 1 || IsEmpty() || !IsPrintable() || (m_pDocument && m_pDocument->IsPrintAborted()))
        return FALSE;
    TRACE_ENTER(this);
    if (IsLinked())
        printer->SetVarInfo(reinterpret_cast<void*>(&VariablePropertyCallback), GetSlot(), int(labelIndex), FALSE);
    else
        printer->SetVarInfo(nullptr, nullptr, int(labelIndex), FALSE);
    HandSpecificToPrinter(printer);
    printer->SetAnchorPoint(m_bAnchor);
    // The offset is added in 64 bits and the sum bounded afterwards, so an extreme coordinate from
    // a file cannot wrap around.
    const int64_t ox = labelOffset ? labelOffset->x : 0, oy = labelOffset ? labelOffset->y : 0;
    RECT device{Bound(int64_t(m_rect.left) + ox, kMaxLogicalCoord), Bound(int64_t(m_rect.top) + oy, kMaxLogicalCoord),
                Bound(int64_t(m_rect.right) + ox, kMaxLogicalCoord), Bound(int64_t(m_rect.bottom) + oy, kMaxLogicalCoord)};
    printer->GetScaler().RectToDevice(device);
    // Bounded a second time because scaling to device dots may enlarge the values. Normalising
    // then gives the placement below a positive width and height.
    CRect dst(Bound(device.left, kMaxDeviceCoord), Bound(device.top, kMaxDeviceCoord), Bound(device.right, kMaxDeviceCoord),
              Bound(device.bottom, kMaxDeviceCoord));
    dst.NormalizeRect();
    LONG width = 0, height = 0;
    // If the size cannot be read it stays 0, and the branch for a missing picture is taken.
    try {
        width = m_loaded.Get4();
        height = m_loaded.Get5();
    } catch (CException&) {
    }
    if (width <= 0 || height <= 0) {
        printer->DrawBitmap(static_cast<IVokPicture*>(nullptr), dst, nullptr, FALSE);
        TRACE_EXIT(this);
        return FALSE;
    }
    // The picture is printed turned, so its sides are exchanged before they are compared with the
    // rectangle.
    if (m_nRotation == 900 || m_nRotation == 2700)
        std::swap(width, height);
    // Right and bottom of the source are the last pixel itself, hence the minus one.
    RECT src{0, 0, width - 1, height - 1};
    const int ratio = int(GetRatio());
    if (ratio == 0) {
        // Mode 0 does not scale; each axis is handled separately. Centred in an area of 300 dots
        // starting at 100, a picture of 200 is placed at 150. One of 500 fills the area and is cut
        // to its pixels 100 to 399.
        LONG axis[2][2] = {{dst.left, dst.Width()}, {dst.top, dst.Height()}};
        const LONG pic[2] = {width, height};
        LONG srcStart[2] = {0, 0}, srcLen[2] = {width, height};
        for (int a = 0; a < 2; ++a) {
            const int how = PlacementOf(m_bAnchor, m_nRotation, a);
            if (pic[a] < axis[a][1]) {
                axis[a][0] = PlaceIn(axis[a][0], axis[a][1], pic[a], how);
                axis[a][1] = pic[a];
            } else {
                srcLen[a] = axis[a][1];
                srcStart[a] = PlaceIn(0, pic[a], srcLen[a], how);
            }
        }
        dst = CRect(axis[0][0], axis[1][0], axis[0][0] + axis[0][1], axis[1][0] + axis[1][1]);
        src = RECT{srcStart[0], srcStart[1], srcStart[0] + srcLen[0] - 1, srcStart[1] + srcLen[1] - 1};
    } else if (ratio == 2) {
        // Mode 2 keeps the proportions by using the smaller of the two scales, in whole percent. A
        // 200 by 100 picture in a 400 by 100 area has scales of 200 and 100, so it is drawn at 200
        // by 100 and placed by the anchor. The remaining modes fill the rectangle.
        const LONG sx = RoundMulDiv(dst.Width(), 100, width), sy = RoundMulDiv(dst.Height(), 100, height);
        const LONG s = std::min(sx, sy);
        const LONG w = RoundMulDiv(width, s, 100), h = RoundMulDiv(height, s, 100);
        const LONG l = PlaceIn(dst.left, dst.Width(), w, PlacementOf(m_bAnchor, m_nRotation, 0));
        const LONG t = PlaceIn(dst.top, dst.Height(), h, PlacementOf(m_bAnchor, m_nRotation, 1));
        dst = CRect(l, t, l + w, t + h);
    }
    const QByteArray path = m_strFullPath.qstr().toLocal8Bit();
    printer->Escape(kEscapePictureFile, long(path.size()), path.constData(), nullptr);
    // The printer's modes are remembered here and put back after the drawing, also when it throws,
    // because the same printer goes on to other objects.
    const int oldStretch = printer->SetStretchMode(int(m_nStretchMode));
    const int oldBk = printer->SetBkMode(1);
    const DWORD oldRop = printer->SetRop((printer->GetDriverCaps(2, 1) & 1) ? 0x990066 : 0xCC0020);
    try {
        m_adjusted.Put14(m_nRotation * 10);
        m_adjusted.Put18(100);
        // Only the unscaled mode passes a source area; the others use the whole picture.
        if (!printer->DrawBitmap(&m_adjusted, dst, ratio == 0 ? &src : nullptr, FALSE))
            TRACE_TEXT(this, u"CDrawImage::Draw : the picture was not drawn");
    } catch (CException& e) {
        TRACE_TEXT(this, CString(u"CDrawImage::Draw : ") + e.GetErrorMessage());
    }
    printer->SetRop(oldRop);
    printer->SetBkMode(oldBk);
    if (oldStretch > 0)
        printer->SetStretchMode(oldStretch);
    TRACE_EXIT(this);
    return FALSE;
}

// ---------------------------------------------------------------- archive form

LPDISPATCH CDrawImage::AutoGetPicture()
{
    // The holder is created at the first request and owned by the image. Each request hands it the
    // adjusted picture again, so callers see the current settings.
    if (!m_pPictureHolder)
        m_pPictureHolder = std::make_unique<COLEPictureHolder>(this);
    try {
        m_pPictureHolder->SetPicture(m_adjusted);
    } catch (CException& e) {
        TRACE_TEXT(this, CString(u"CDrawImage::Picture : ") + e.GetErrorMessage());
    }
    return m_pPictureHolder->GetPictureDisp();
}

void CDrawImage::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // The order of the fields is the file format: the loading part below must read them in the
        // same sequence. The frame is stored in addition to what the common part writes.
        CDrawObject::Serialize(ar);
        CDrawVariable::Serialize(ar);
        ar << m_strFullPath << m_strStoredFolder << m_strStoredFormat;
        ar << short(m_nBrightness) << short(m_nGamma) << DWORD(m_nNumColors) << WORD(m_nMethod);
        ar << int(m_rcFrame.left) << int(m_rcFrame.top) << int(m_rcFrame.right) << int(m_rcFrame.bottom);
        ar << m_bImageFlags << DWORD(m_crBack) << DWORD(m_crFore) << short(m_nContrast);
        // A linked image stores no picture, since AfterLoad fetches it again from the variable's
        // value. The loading side tests the same condition, and the two must stay alike.
        if (!IsLinked() && !IsUnresolved())
            SerializePicture(ar);
        return;
    }
    if (ar.m_pDocument)
        m_pDocument = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
    const WORD v = m_pDocument ? m_pDocument->GetFileVersion() : WORD(CLabelDoc::kCurrentFileVersion);
    // Before version 405 the variable part comes first; reading in the wrong order would misplace
    // all that follows.
    if (v >= 405) {
        CDrawObject::Serialize(ar);
        CDrawVariable::Serialize(ar);
    } else {
        CDrawVariable::Serialize(ar);
        CDrawObject::Serialize(ar);
    }
    ar >> m_strFullPath >> m_strStoredFolder >> m_strStoredFormat;
    const int cut = LastSeparator(m_strFullPath);
    m_strFileName = cut >= 0 ? m_strFullPath.Mid(cut + 1) : m_strFullPath;
    short brightness = 0, gamma = 10, contrast = 0;
    DWORD colours = kMaxColors;
    ar >> brightness >> gamma >> colours;
    m_nBrightness = brightness;
    m_nGamma = gamma;
    // Compared while still unsigned, so a huge stored number is cut to the maximum instead of
    // turning negative.
    m_nNumColors = LONG(std::min<DWORD>(colours, kMaxColors));
    if (v >= 500) {
        WORD method = 0;
        ar >> method;
        m_nMethod = short(method);
    }
    if (v >= 405) {
        // Separate declarators are evaluated from left to right. Put directly into the constructor
        // call, the four reads could happen in any order and mix up the sides.
        const int l = marlo::drawing::ReadCoordinate(ar), t = marlo::drawing::ReadCoordinate(ar), r = marlo::drawing::ReadCoordinate(ar), b = marlo::drawing::ReadCoordinate(ar);
        m_rcFrame = CRect(l, t, r, b);
    } else {
        // Older files have a WORD here instead of a frame. It is read to keep the position right,
        // and the frame is taken from the common rectangle.
        WORD skipped = 0;
        ar >> skipped;
        m_rcFrame = m_rect;
    }
    ar >> m_bImageFlags;
    if (v >= 500) {
        DWORD back = 0, fore = 0;
        ar >> back >> fore;
        m_crBack = back;
        m_crFore = fore;
    }
    if (v >= 700) {
        ar >> contrast;
        m_nContrast = contrast;
    }
    // The stored flag tells about the session that saved the file; LoadPicture sets it again when
    // a file is really loaded.
    m_bImageFlags &= BYTE(~kFlagLoaded);
    // Unlinked images from files before 700 get ratio mode 1 (0x02 in the flag byte), which makes
    // Draw fill the whole rectangle.
    if (v < 700 && !IsLinked())
        m_bImageFlags = BYTE((m_bImageFlags & ~kFlagRatioMask) | 0x02);
    // Files before 600 hold the default folder bit with the opposite meaning, so it is turned over
    // once on loading.
    if (v < 600)
        m_bImageFlags ^= kFlagDefaultFolder;
    if (!IsLinked() && !IsUnresolved())
        SerializePicture(ar);
    AfterLoad();
}

void CDrawImage::SerializePicture(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar.Flush();
        // Bytes the server could not read at loading are written back unchanged, as long as no
        // picture has taken their place.
        if (!m_keptPicture.isEmpty() && m_loaded.Get4() <= 0) {
            ar.Write(m_keptPicture.constData(), UINT(m_keptPicture.size()));
            return;
        }
        marlo::pic::MemoryStream* s = marlo::pic::MemoryStream::Create();
        BOOL ok = FALSE;
        try {
            ok = m_loaded.Call120(s, TRUE);
        } catch (CException&) {
        }
        const QByteArray bytes = s->Bytes();
        s->Release();
        // Saving stops here because the picture has no length in front of it: a reader finds its
        // end only by reading it, and a broken one would shift all that follows.
        if (!ok)
            AfxThrowArchiveException(CArchiveException::genericException);
        ar.Write(bytes.constData(), UINT(bytes.size()));
        return;
    }
    const WORD v = m_pDocument ? m_pDocument->GetFileVersion() : WORD(CLabelDoc::kCurrentFileVersion);
    if (v < 700) {
        // Remembered before the read, since a higher count afterwards shows that the object was
        // new and not a back reference.
        const DWORD loadedBefore = ar.GetLoadedCount();
        CObject* read = ar.ReadObject(RUNTIME_CLASS(CImage));
        auto* blob = dynamic_cast<CImage*>(read);
        if (blob) {
            TakeBlob(blob);
            // Only a blob read here is the image's; a back reference names one owned elsewhere
            // (a figure's fill picture), which stays with its owner.
            if (ar.GetLoadedCount() != loadedBefore)
                CLabelDoc::DropReadObject(ar, m_pDocument, blob, loadedBefore);
        }
    } else {
        // The server reads its own form where the archive stands, with no length from us: the
        // archive gives back what it buffered, the server reads from the file's position, and
        // the file goes on after what the server took.
        ar.Flush();
        CFile* file = ar.GetFile();
        const ULONGLONG start = file->GetPosition();
        const ULONGLONG length = file->GetLength();
        // Gives 0 when the position is already at or past the end, and never more than the fixed
        // limit.
        const ULONGLONG left = std::min(length > start ? length - start : 0, kMaxStoredPicture);
        // A stream in memory is read where it lies (every picture of a list copying the rest of
        // the stream would make the list's reading quadratic); other files are read out.
        QByteArray rest;
        UINT got = 0;
        if (auto* mem = dynamic_cast<CMemFile*>(file); mem && mem->GetBufferPtr()) {
            // This array only points into the file's buffer, so the stream using it is released
            // before the method ends. Bytes to be kept after a failure are copied out for the same
            // reason.
            rest = QByteArray::fromRawData(reinterpret_cast<const char*>(mem->GetBufferPtr()) + start, qsizetype(left));
            got = UINT(left);
        } else {
            rest = QByteArray(qsizetype(left), '\0');
            got = file->Read(rest.data(), UINT(left));
            rest.truncate(got);
        }
        marlo::pic::MemoryStream* s = marlo::pic::MemoryStream::Create(rest);
        BOOL ok = FALSE;
        try {
            ok = m_loaded.Call120(s, FALSE);
        } catch (CException&) {
        }
        // The stream's position after the call tells how many bytes the server took. If it cannot
        // be asked, nothing counts as taken, and the number is also limited to the bytes really
        // read.
        ULONGLONG used = 0;
        if (FAILED(s->Seek(0, STREAM_SEEK_CUR, &used)))
            used = 0;
        s->Release();
        used = std::min<ULONGLONG>(used, got);
        if (!ok) {
            m_strLoadError = m_loaded.GetErrorText();
            TRACE_TEXT(this, CString(u"CDrawImage::Serialize : stored picture not taken : ") + m_strLoadError);
            // Kept as read and written back until another picture replaces it.
            m_keptPicture = QByteArray(rest.constData(), qsizetype(used));
        }
        // The file continues right after the picture whether or not it could be used: from a start
        // at 1000 with 350 bytes taken, at 1350.
        file->Seek(LONGLONG(start + used), CFile::begin);
    }
    try {
        if (m_loaded.Get4() > 0) {
            // The wanted colour count is lowered to what the stored picture offers.
            m_nNumMaxColors = CountBitsToColours(m_loaded.Get22());
            m_nNumColors = std::min(m_nNumColors, m_nNumMaxColors);
        }
    } catch (CException&) {
    }
}

void CDrawImage::TakeBlob(CImage* blob)
{
    BOOL ok = FALSE;
    try {
        // Three forms are tried in turn, and the first one present decides: a metafile handle, a
        // memory handle, then a stream. A blob with none of them is no error and leaves the image
        // without a picture.
        if (LONG h = blob->GetMetafileHandle())
            ok = m_loaded.Call114(h, marlo::pic::kHandleMetafile, 0);
        else if (LONG g = blob->GetGlobalHandle())
            ok = m_loaded.Call114(g, marlo::pic::kHandleBytes, 0);
        else if (IStream* s = blob->GetStream()) {
            ULONGLONG ignored = 0;
            // The stream may stand anywhere after earlier use, so it is set back to its start.
            s->Seek(0, STREAM_SEEK_SET, &ignored);
            ok = m_loaded.Call120(s, FALSE);
        } else
            return; // an empty blob: no picture
    } catch (CException&) {
        ok = FALSE;
    }
    if (!ok) {
        m_strLoadError = m_loaded.GetErrorText();
        m_bBlobNotTaken = TRUE;
        TRACE_TEXT(this, CString(u"CDrawImage::Serialize : stored picture not taken : ") + m_strLoadError);
    }
}

void CDrawImage::AfterLoad()
{
    try {
        m_nStretchMode = m_loaded.Get13() <= 1 ? 1 : 3;
    } catch (CException&) {
    }
    if (IsLinked()) {
        // The current folder is emptied because SetFileFromVariable below works it out again from
        // the settings.
        if (m_bImageFlags & kFlagDefaultFolder)
            m_strFolder.Empty();
        // The returned string belongs to this method. It may be null, and it is freed only after
        // its text has been copied.
        BSTR value = GetValueBSTR();
        const CString text(value ? value : u"");
        SysFreeString(value);
        SetFileFromVariable(text);
    } else if (CanRecalc()) {
        Recalc();
    }
}

// ---------------------------------------------------------------- text form

BOOL CDrawImage::HoldsStorableGeometry() const
{
    // The frame is written to the file separately from m_rect, so it has to fit the stored range
    // as well.
    return CDrawObject::HoldsStorableGeometry() && marlo::drawing::IsStorableRect(m_rcFrame);
}

void CDrawImage::ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead)
{
    // The text form is only read for images; a request to write leaves the file untouched.
    if (!bRead)
        return;
    CDrawObject::ReadWrite(pDoc, file, section, bRead);
    CDrawVariable::ReadWrite(pDoc, file, section, bRead);
    const BYTE unit = m_pDocument ? m_pDocument->GetUnit() : 0;
    auto key = [&](const char16_t* k, const char16_t* def) { return marlo::GetProfileStringCS(section, k, def, file); };
    const LONG w = ScaleToMetric(CStringEx(key(u"Width", u"0")).ToInt(), unit);
    const LONG h = ScaleToMetric(CStringEx(key(u"Height", u"0")).ToInt(), unit);
    // Both sides must be given. If one is missing or zero, the rectangle from the common part
    // stays in place.
    if (w && h) {
        RECT r;
        PlaceByAnchor(&r, w, h);
        CRect n(r);
        n.NormalizeRect();
        m_rect = n;
        m_rcFrame = n;
    }
    const CString mirror = key(u"Mirror", u"0");
    // Only the first character counts: B flips both ways, H and V one way each. Anything else,
    // small letters included, means no flip.
    const char16_t m = mirror.IsEmpty() ? u'0' : mirror.GetString()[0];
    m_bImageFlags &= BYTE(~(kFlagHorzFlip | kFlagVertFlip));
    if (m == u'B')
        m_bImageFlags |= kFlagHorzFlip | kFlagVertFlip;
    else if (m == u'H')
        m_bImageFlags |= kFlagHorzFlip;
    else if (m == u'V')
        m_bImageFlags |= kFlagVertFlip;
    m_bImageFlags = BYTE(GetPrivateProfileInt(section, u"Negative", 0, file) ? (m_bImageFlags | kFlagNegative)
                                                                              : (m_bImageFlags & ~kFlagNegative));
    const int stretch = int(GetPrivateProfileInt(section, u"Stretch", 1, file));
    // Only the lowest two bits of the number are used: Stretch=2 sets 0x04 in the flag byte. A
    // missing key counts as 1.
    m_bImageFlags = BYTE((m_bImageFlags & ~kFlagRatioMask) | ((stretch & 3) << 1));
    m_strFormat = key(u"FileFormat", u"PCX");
    // The profile call returns an unsigned number; the cast to int brings back a negative entry
    // such as -20 before it is cut to the range.
    m_nBrightness = std::clamp<LONG>(LONG(int(GetPrivateProfileInt(section, u"Brightness", 0, file))), -255, 255);
    m_nContrast = std::clamp<LONG>(LONG(int(GetPrivateProfileInt(section, u"Contrast", 0, file))), -100, 100);
    if (!IsLinked()) {
        CString path = key(u"File", u"");
        if (!path.IsEmpty() && path.Find(u'\\') < 0 && path.Find(u'/') < 0) {
            // Relative to the folder of the text-form file.
            const QString folder = QFileInfo(marlo::NativePath(CString(file).qstr())).absolutePath();
            path = CString(marlo::WindowsPath(folder + u'/' + path.qstr()));
        }
        m_strFullPath = path;
        const int cut = LastSeparator(path);
        m_strFileName = cut >= 0 ? path.Mid(cut + 1) : path;
        LoadPicture();
        UpdateColours();
    }
    // For a linked image the value goes through SetFileFromVariable, which completes the path,
    // loads the file and recalculates.
    if (IsLinked()) {
        BSTR value = GetValueBSTR();
        const CString text(value ? value : u"");
        SysFreeString(value);
        SetFileFromVariable(text);
    } else if (CanRecalc()) {
        Recalc();
    }
}

// ---------------------------------------------------------------- defaults and prototype

void CDrawImage::LoadDefaults()
{
    CDrawObject::LoadDefaults();
    // SetFolder ignores an empty text, so an empty path setting leaves the folders chosen by
    // InitImage.
    SetFolder(StrSetting(kSettingPath, u".\\"));
    const CString ext = StrSetting(kSettingExt, u"Bmp");
    if (!ext.IsEmpty())
        m_strFormat = ext;
    SetBrightness(LngSetting(kSettingBrightness, 0));
    SetContrast(LngSetting(kSettingContrast, 0));
    SetGamma(LngSetting(kSettingGamma, 10));
    SetNegative(LngSetting(kSettingInvert, 0) != 0);
    SetHorzFlip(LngSetting(kSettingMirrorH, 0) != 0);
    SetVertFlip(LngSetting(kSettingMirrorV, 0) != 0);
    m_crBack = ColourOf(StrSetting(kSettingBackColor, u"255,255,255"), 0xFFFFFF);
    m_crFore = ColourOf(StrSetting(kSettingPenColor, u"0,0,0"), 0);
    SetDefaultFolder(LngSetting(kSettingDefPath, 1) != 0);
    SetRatio(LngSetting(kSettingModeClip, 1) & 3);
}

void CDrawImage::SaveDefaults()
{
    CDrawObject::SaveDefaults();
    IEngineSettings* s = GetDrawingSettings();
    if (!s)
        return;
    auto saveStr = [&](long id, const CString& value) {
        // A setting is written only when its text differs, so unchanged defaults cause no write.
        if (s->GetStrValue(id) != value)
            s->SetStrValue(id, value);
    };
    saveStr(kSettingPath, m_strStoredFolder);
    saveStr(kSettingExt, m_strStoredFormat);
    SaveDrawingSetting(s, kSettingBrightness, m_nBrightness);
    SaveDrawingSetting(s, kSettingContrast, m_nContrast);
    SaveDrawingSetting(s, kSettingGamma, m_nGamma);
    SaveDrawingFlag(s, kSettingInvert, (m_bImageFlags & kFlagNegative) != 0);
    SaveDrawingFlag(s, kSettingMirrorH, (m_bImageFlags & kFlagHorzFlip) != 0);
    SaveDrawingFlag(s, kSettingMirrorV, (m_bImageFlags & kFlagVertFlip) != 0);
    auto colour = [](COLORREF c) {
        // The same "r,g,b" form that ColourOf reads back in LoadDefaults.
        return CString::Formatted(u"%d,%d,%d", int(GetRValue(c)), int(GetGValue(c)), int(GetBValue(c)));
    };
    saveStr(kSettingBackColor, colour(m_crBack));
    saveStr(kSettingPenColor, colour(m_crFore));
    SaveDrawingFlag(s, kSettingDefPath, (m_bImageFlags & kFlagDefaultFolder) != 0);
    SaveDrawingSetting(s, kSettingModeClip, GetRatio());
}

void CDrawImage::ApplyPrototype()
{
    if (g_pImagePrototype && g_pImagePrototype != this)
        CopyFrom(g_pImagePrototype);
}

void CDrawImage::MakePrototype()
{
    if (g_pImagePrototype && g_pImagePrototype != this)
        g_pImagePrototype->CopyFrom(this);
}

void CDrawImage::CopyFrom(CDrawImage* source)
{
    if (!source || source == this || IsLocked())
        return;
    // Between an image and the prototype only settings travel. The variable binding, the picture
    // with its path and the number of available colours stay behind, so new images do not inherit
    // another one's content.
    const bool prototype = source == g_pImagePrototype || this == g_pImagePrototype;
    if (!prototype)
        CDrawVariable::CopyFrom(source);
    CDrawObject::CopyFrom(source);
    m_strFileName = source->m_strFileName;
    m_strFolder = source->m_strFolder;
    m_strFormat = source->m_strFormat;
    m_strStoredFolder = source->m_strStoredFolder;
    m_strStoredFormat = source->m_strStoredFormat;
    m_nBrightness = source->m_nBrightness;
    m_nContrast = source->m_nContrast;
    m_nGamma = source->m_nGamma;
    m_rcFrame = source->m_rcFrame;
    m_nStretchMode = source->m_nStretchMode;
    m_nNumColors = source->m_nNumColors;
    if (!prototype)
        m_nNumMaxColors = source->m_nNumMaxColors;
    m_nMethod = source->m_nMethod;
    m_bImageFlags = source->m_bImageFlags;
    m_crBack = source->m_crBack;
    m_crFore = source->m_crFore;
    if (!prototype && m_loaded.m_lpDispatch != source->m_loaded.m_lpDispatch) {
        m_strFullPath = source->m_strFullPath;
        // Path, picture and kept bytes are taken over together. The adjusted picture is not set
        // here; the next Recalc derives it.
        m_loaded.Call108(source->m_loaded.m_lpDispatch);
        m_keptPicture = source->m_keptPicture;
    }
}

// ---------------------------------------------------------------- automation

void CDrawImage::AutoSetFileName(LPCTSTR name)
{
    if (IsLocked() || !name || IsLinked())
        return;
    SetFullPath(CString(name));
}

void CDrawImage::AutoSetVertFlip(BOOL b)
{
    SetVertFlip(b);
    // The setter changes only the stored value; Recalc is what passes it to the adjusted picture.
    // The setters for flip, negative, brightness and contrast below follow the same pattern.
    if (CanRecalc())
        Recalc();
}

void CDrawImage::AutoSetHorzFlip(BOOL b)
{
    SetHorzFlip(b);
    if (CanRecalc())
        Recalc();
}

void CDrawImage::AutoSetNegative(BOOL b)
{
    SetNegative(b);
    if (CanRecalc())
        Recalc();
}

void CDrawImage::AutoSetBrightness(short v)
{
    SetBrightness(v);
    if (CanRecalc())
        Recalc();
}

void CDrawImage::AutoSetContrast(short v)
{
    SetContrast(v);
    if (CanRecalc())
        Recalc();
}

void CDrawImage::AutoSetRatio(short v) { SetRatio(v); }

LPDISPATCH CDrawImage::AutoGetVariableObject()
{
    CVariableObject* v = GetSlot() ? GetSlot()->GetVariable() : nullptr;
    return v ? v->GetIDispatch(TRUE) : nullptr;
}

void CDrawImage::AutoSetVariableObject(LPDISPATCH d)
{
    if (IsLocked())
        return;
    if (!d) {
        if (!IsLinked())
            return;
        // The order matters: the text is fetched while the slot is still bound, and SetFullPath
        // accepts it only after the link is gone. The image thus keeps the file the variable last
        // named.
        CString text;
        GetSlot()->GetDisplayText(&text);
        SetVariable(nullptr, TRUE);
        SetFullPath(text);
        return;
    }
    // Only a variable of this document: another document's would leave a dangling binding
    // when that document closes.
    CVariableField* slot = CVariableObject::SlotIn(m_pDocument, d);
    if (!slot)
        return;
    SetVariable(slot, TRUE);
    if (CanRecalc())
        Recalc();
}

CString CDrawImage::AutoGetVariableName()
{
    CVariableObject* v = GetSlot() ? GetSlot()->GetVariable() : nullptr;
    return v ? v->GetNameCopy() : CString();
}

void CDrawImage::AutoSetVariableName(LPCTSTR name)
{
    if (IsLocked())
        return;
    const CString n(name ? name : u"");
    // An empty name removes the binding but leaves the path as it is. A name that is not found
    // changes nothing.
    if (n.IsEmpty()) {
        SetVariable(nullptr, TRUE);
        return;
    }
    CVariableFieldManager* manager = m_pDocument ? m_pDocument->GetVariableManager() : nullptr;
    if (CVariableField* slot = manager ? manager->FindVariableByString(n) : nullptr) {
        SetVariable(slot, TRUE);
        if (CanRecalc())
            Recalc();
    }
}

void CDrawImage::AutoSetDefaultFolder(BOOL b)
{
    // Applies to linked images only. Switching off what is already off does nothing, while
    // switching on again takes the folder setting afresh.
    if (!IsLinked() || IsLocked() || (!b && !(m_bImageFlags & kFlagDefaultFolder)))
        return;
    SetDefaultFolder(b);
    if (b)
        m_strStoredFolder = ImageFolderSetting();
    // Only the folder part is replaced: "C:\old\a.bmp" with the stored folder "D:\img\" becomes
    // "D:\img\a.bmp". The final "\" is removed first because the part kept from the old path
    // begins with one.
    const int cut = m_strFullPath.ReverseFind(u'\\');
    if (cut >= 0 && !m_strStoredFolder.IsEmpty()) {
        CString folder = m_strStoredFolder;
        if (folder.Right(1) == u"\\")
            folder = folder.Left(folder.GetLength() - 1);
        m_strFullPath = folder + m_strFullPath.Mid(cut);
    }
    LoadPicture();
    UpdateColours();
    if (CanRecalc())
        Recalc();
}

void CDrawImage::AutoSetFolderName(LPCTSTR folder)
{
    // While the default folder is in force it decides, so a folder name is refused until that flag
    // is switched off.
    if (!IsLinked() || IsLocked() || (m_bImageFlags & kFlagDefaultFolder) || !folder)
        return;
    CString f(folder);
    // Stored without its final "\", since one is supplied when the path is joined below.
    if (f.Right(1) == u"\\")
        f = f.Left(f.GetLength() - 1);
    m_strStoredFolder = f;
    const int cut = m_strFullPath.ReverseFind(u'\\');
    // A path without a folder gets the separator added: "a.bmp" with "D:\img" becomes
    // "D:\img\a.bmp".
    m_strFullPath = cut >= 0 ? f + m_strFullPath.Mid(cut) : f + u"\\" + m_strFullPath;
    LoadPicture();
    UpdateColours();
    if (CanRecalc())
        Recalc();
}
