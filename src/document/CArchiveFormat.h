// How a label file is stored, decided once for one path: a compound file holding the base
// streams of a current label document, a flat file with one of the two known signatures, or
// another file.
#pragma once
#include "platform/foundation/CString.h"

struct IStorage;

class CArchiveFormat {
public:
    // With a path, detects at once; an existing file that cannot be read as a flat file
    // throws its CFileException.
    explicit CArchiveFormat(LPCTSTR path = nullptr);
    virtual ~CArchiveFormat() = default;

    BYTE IsFlatFile() const { return m_bFlatFile; }
    BYTE IsMx9File() const { return m_bMx9; }
    BYTE IsLabelStorage() const { return m_bLabelStorage; }
    BYTE IsSignature320File() const { return m_b320; }
    const CString& GetPath() const { return m_strPath; }

    // Releases *ppStorage when it is set, clears it and answers what Release answered; else 0.
    static ULONG ReleaseStorage(IStorage** ppStorage);

    // The five streams every current label file holds.
    static const char16_t* const kBaseStreams[5];

private:
    void Detect();
    BOOL IsLabelStorageFile(const CString& fsPath) const;

    CString m_strPath;
    BYTE m_bFlatFile = FALSE;
    BYTE m_bMx9 = FALSE;
    BYTE m_bLabelStorage = FALSE;
    BYTE m_b320 = FALSE;
};
