// A file read whole into memory and cut into lines; subclasses parse the lines.
#pragma once
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"

#include <memory>

class CTTextMemFile : public CObject {
public:
    CTTextMemFile() = default;
    ~CTTextMemFile() override = default;

    // Reads the whole file (retrying a locked file up to the open time-out); FALSE on failure.
    virtual BOOL ReadAll();
    // Clears, reads and hands every line to ParseLine; FALSE when the file could not be read.
    virtual BOOL Load();
    // One line, its own CR and LF bytes included. Nothing here.
    virtual void ParseLine(const BYTE* start, const BYTE* end);

    void Clear();
    const CString& GetFileName() const { return m_strFileName; }
    DWORD GetSize() const { return m_nSize; }
    const BYTE* GetContent() const { return m_pContent.get(); }
    void SetOpenTimeout(DWORD ms) { m_nOpenTimeout = ms; }

protected:
    int m_hFile = -1;
    CString m_strFileName;
    std::unique_ptr<BYTE[]> m_pContent;
    DWORD m_nSize = 0;
    DWORD m_nOpenTimeout = 1000;
};
