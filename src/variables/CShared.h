// One value shared between stations through a small file of the shared-variables folder.
//
// STAND-IN: this is the part of the shared-value layer that the counter rules use (name, value,
// read, write, open and close, and the archive form every owner embeds). The full layer (escaped
// file names, bounded open attempts, the read-only mark, the process-wide lock) replaces it and
// keeps these member names and this archive form.
#pragma once
#include "platform/foundation/CString.h"

class CArchive;

class CShared {
public:
    // Builds the path from the name; with bReadNow the file's value is read at once.
    CShared(const CString& name, BOOL bReadNow, const CString& extension);
    virtual ~CShared();

    // The folder of shared files when no application supplies one (tests, tools).
    static void SetDefaultFolder(const CString& folder);
    static CString GetFolder();

    virtual void SetName(const CString& name);
    virtual BOOL Write();

    const CString& GetName() const { return m_strName; }
    const CString& GetValue() const { return m_strValue; }
    const CString& GetPath() const { return m_strPath; }
    const CString& GetExtension() const { return m_strExtension; }
    LONG GetIndex() const { return m_nIndex; }
    void SetIndex(LONG n) { m_nIndex = n; }
    // Replaced unless equal to the current value without regard to case; the file is not touched.
    void SetValue(const CString& text);

    BOOL Open(int mode);
    BOOL Close();
    BOOL IsOpen() const { return m_nOpenMode != 0; }
    BOOL Read();

    // name, an empty string, extension, value, index, open mode, was-open flag.
    void Serialize(CArchive& ar);

protected:
    void BuildPath();

    CString m_strName;
    CString m_strPath;
    CString m_strExtension;
    CString m_strValue;
    LONG m_nIndex = -1;
    LONG m_nOpenMode = 0;
    BOOL m_bWasOpen = FALSE;
};
