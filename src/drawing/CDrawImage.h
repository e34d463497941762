// The image object: a picture on the label, from a file named directly or by the value of a
// linked variable, loaded, adjusted and drawn by the picture server. It keeps two server
// clients: the picture as loaded and the adjusted copy that is drawn. An image without a
// variable keeps its picture in the label file (the server's own stream form).
//
// A file name that comes from a variable's value is outside input: it is opened only inside
// the configured image folders (no "..", no link, only a regular file).
#pragma once
#include "automation/IVokPicture.h"
#include "drawing/CDrawObject.h"
#include "drawing/CDrawVariable.h"

#include <QtCore/QByteArray>
#include <QtCore/QStringList>

#include <memory>

class CImage;
class COLEPictureHolder;

class CDrawImage : public CDrawObject, public CDrawVariable {
    DECLARE_SERIAL(CDrawImage)
    DECLARE_DISPATCH_MAP()
public:
    // Flags byte.
    enum : BYTE {
        kFlagDefaultFolder = 0x01,
        kFlagRatioMask = 0x06,
        kFlagNegative = 0x08,
        kFlagHorzFlip = 0x10,
        kFlagVertFlip = 0x20,
        kFlagLoaded = 0x40,
        kFlagNaturalSize = 0x80,
    };
    static constexpr LONG kMaxColors = 16777216;
    // The driver command that hands a driver the picture's file.
    static constexpr int kEscapePictureFile = 0x2012;

    CDrawImage();
    explicit CDrawImage(CLabelDoc* pDoc);
    CDrawImage(CLabelDoc* pDoc, POINT origin, CVariableField* slot);
    ~CDrawImage() override;

    // ---- CDrawObject
    void Serialize(CArchive& ar) override;
    void ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead) override;
    BOOL HoldsStorableGeometry() const override;
    BOOL HasVariable() override { return IsLinked(); }
    CString GetTypeName() const override { return CString(u"Image"); }
    void RecalcIfNeeded() override;
    void LoadDefaults() override;
    void SaveDefaults() override;
    void ApplyPrototype() override;
    void MakePrototype() override;
    void Recalc() override;
    LONG UpdateFromVariable(LONG labelIndex, BOOL bForce) override;
    BOOL Draw(QnPrinter* printer, LONG labelIndex, const POINT* labelOffset, LONG pass, LONG flag) override;
    void Rotate(LONG angle, BOOL bForce, const POINT* pivot) override;
    // An image turns about its anchor.
    POINT TurnCentre() const override;
    COLORREF GetForeColor() override { return m_crFore; }
    void SetForeColor(COLORREF c) override;
    COLORREF GetBackColor() override { return m_crBack; }
    void SetBackColor(COLORREF c) override;
    BOOL IsEmpty() override;
    BOOL EnsureSpecificBlock() override;
    void BuildSpecific(QnPrinter* printer, BOOL bFill) override;
    void ResizeSpecific() override;
    void OnGeometryChanged(const RECT* rect) override;
    BOOL QueryState(LONG) override { return FALSE; }
    BOOL Reset(LONG) override { return FALSE; }
    BOOL HitTest(LONG) override { return FALSE; }

    // ---- CDrawVariable: the value becomes the file name
    LONG SetValue(const CString& value, LONG mode) override;

    // ---- own operations
    BOOL SetFileFromVariable(const CString& value);
    BOOL LoadPicture();
    void UpdateColours();
    void SetFolder(const CString& folder);
    BOOL SetBrightness(LONG v);
    BOOL SetContrast(LONG v);
    BOOL SetGamma(LONG v);
    BOOL SetNumColors(LONG v);
    BOOL SetMethod(LONG v);
    void SetRatio(LONG mode);
    void SetHorzFlip(BOOL b) { SetFlag(kFlagHorzFlip, b); }
    void SetVertFlip(BOOL b) { SetFlag(kFlagVertFlip, b); }
    void SetNegative(BOOL b) { SetFlag(kFlagNegative, b); }
    void SetDefaultFolder(BOOL b) { SetFlag(kFlagDefaultFolder, b); }
    void CopyFrom(CDrawImage* source);

    // Sets the full path (as the FileName member does for an unlinked image) and loads it.
    BOOL SetFullPath(const CString& path);

    const CString& GetFileName() const { return m_strFileName; }
    const CString& GetFullPath() const { return m_strFullPath; }
    const CString& GetFolder() const { return m_strFolder; }
    const CString& GetFormat() const { return m_strFormat; }
    const CString& GetStoredFolder() const { return m_strStoredFolder; }
    const CString& GetStoredFormat() const { return m_strStoredFormat; }
    void SetStoredFolder(const CString& f) { m_strStoredFolder = f; }
    void SetStoredFormat(const CString& f) { m_strStoredFormat = f; }
    LONG GetNumColors() const { return m_nNumColors; }
    LONG GetNumMaxColors() const { return m_nNumMaxColors; }
    LONG GetBrightness() const { return m_nBrightness; }
    LONG GetContrast() const { return m_nContrast; }
    LONG GetGamma() const { return m_nGamma; }
    LONG GetAspect() const { return m_nAspect; }
    LONG GetStretchMode() const { return m_nStretchMode; }
    LONG GetMethod() const { return m_nMethod; }
    LONG GetRatio() const { return (m_bImageFlags & kFlagRatioMask) >> 1; }
    BYTE GetImageFlags() const { return m_bImageFlags; }
    const CRect& GetFrame() const { return m_rcFrame; }
    BOOL IsPictureLoaded() const { return (m_bImageFlags & kFlagLoaded) != 0; }
    IVokPicture& GetLoadedPicture() { return m_loaded; }
    IVokPicture& GetAdjustedPicture() { return m_adjusted; }
    // Why the last load was refused or failed (empty after a good load).
    const CString& GetLoadError() const { return m_strLoadError; }
    // TRUE when the picture read from the file could not be taken and is not in the newest
    // layout: a save must keep the stream as read.
    BOOL HasUnstoredPicture() const { return m_bBlobNotTaken; }

    // The folders a file name from a variable's value may lie in: the image folder settings
    // and the image's own stored folder.
    QStringList GetImageFolders() const;

    // The extension of a path: the text after the last "." of its last component (either
    // separator), empty when that component has none.
    static CString ExtensionOf(const CString& path);

    // automation
    CString AutoGetFileName() { return m_strFullPath; }
    void AutoSetFileName(LPCTSTR name);
    BOOL AutoGetVertFlip() { return (m_bImageFlags & kFlagVertFlip) != 0; }
    void AutoSetVertFlip(BOOL b);
    BOOL AutoGetHorzFlip() { return (m_bImageFlags & kFlagHorzFlip) != 0; }
    void AutoSetHorzFlip(BOOL b);
    BOOL AutoGetNegative() { return (m_bImageFlags & kFlagNegative) != 0; }
    void AutoSetNegative(BOOL b);
    short AutoGetBrightness() { return short(m_nBrightness); }
    void AutoSetBrightness(short v);
    LPDISPATCH AutoGetVariableObject();
    void AutoSetVariableObject(LPDISPATCH d);
    CString AutoGetVariableName();
    void AutoSetVariableName(LPCTSTR name);
    short AutoGetRatio() { return short(GetRatio()); }
    void AutoSetRatio(short v);
    LPDISPATCH AutoGetPicture();
    void AutoSetPicture(LPDISPATCH) {}
    short AutoGetContrast() { return short(m_nContrast); }
    void AutoSetContrast(short v);
    BOOL AutoGetDefaultFolder() { return (m_bImageFlags & kFlagDefaultFolder) != 0; }
    void AutoSetDefaultFolder(BOOL b);
    CString AutoGetFolderName() { return m_strFolder; }
    void AutoSetFolderName(LPCTSTR folder);
    long AutoGetNumColors() { return m_nNumColors; }
    void AutoSetNumColors(long v) { SetNumColors(LONG(v)); }
    short AutoGetMethod() { return short(m_nMethod); }
    void AutoSetMethod(short v) { SetMethod(v); }
    long AutoGetNumMaxColors() { return m_nNumMaxColors; }

private:
    void InitImage();
    void SetFlag(BYTE bit, BOOL b);
    BOOL CanRecalc() const;
    void SerializePicture(CArchive& ar);
    void TakeBlob(CImage* blob);
    void AfterLoad();
    CString ImageFolderSetting() const;

    CString m_strFileName;
    CString m_strFullPath;
    CString m_strFolder;
    CString m_strFormat;
    CString m_strStoredFolder;
    CString m_strStoredFormat;
    LONG m_nNumColors = kMaxColors;
    LONG m_nNumMaxColors = kMaxColors;
    LONG m_nBrightness = 0;
    LONG m_nContrast = 0;
    LONG m_nGamma = 10;
    LONG m_nAspect = 100;
    LONG m_nStretchMode = 3;
    LONG m_nMethod = 2;
    CRect m_rcFrame;
    COLORREF m_crBack = 0xFFFFFF;
    COLORREF m_crFore = 0x000000;
    IVokPicture m_loaded;
    IVokPicture m_adjusted;
    // The picture's stored bytes as read when the server could not take them: written back
    // unchanged until another picture replaces them, so a save loses nothing.
    QByteArray m_keptPicture;
    // An older file's picture blob the server could not take (the document keeps its
    // "Objects" stream as read).
    BOOL m_bBlobNotTaken = FALSE;
    BYTE m_bImageFlags = kFlagDefaultFolder | 0x02;
    CString m_strLoadError;
    // Made on the first read of the Picture member.
    std::unique_ptr<COLEPictureHolder> m_pPictureHolder;
};

CDrawImage* GetImagePrototype();
