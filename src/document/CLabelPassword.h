// The password record a label file carries in its root stream: two strings,
// XOR-scrambled with a 16-bit key word kept beside them. The scramble only keeps
// the strings from being plain text in the file; it protects nothing. The
// strings are never traced or shown.
#pragma once
#include "platform/foundation/CString.h"

class CArchive;

class CLabelPassword {
public:
    explicit CLabelPassword(LPCTSTR lpszInit = nullptr);
    virtual ~CLabelPassword();

    void Clear();
    void SetFileName(LPCTSTR lpsz); // the first password string; NULL keeps it
    void SetPassword(LPCTSTR lpsz); // the second password string; NULL keeps it
    // Stores the record, or loads it when the file version is above 702.
    void Serialize(CArchive& ar, int nFileVersion);

    // The value of key in "key=value;key=value" text (key found without regard
    // to case, value kept as written); lpszDefault when the key is absent.
    static CString GetKeyValue(const CString& source, const CString& key, const CString& lpszDefault,
                               const CString& assign = CString(_T("=")), const CString& separator = CString(_T(";")));
    // Every character combined with the key word by exclusive-or; its own inverse.
    static CString Scramble(const CString& text, WORD key);

    WORD GetKeyWord() const { return m_wKey; }
    const CString& GetSourceName() const { return m_strSource; }
    const CString& GetFirst() const { return m_strFirst; }
    const CString& GetSecond() const { return m_strSecond; }

private:
    static WORD NewKeyWord();

    WORD m_wKey = 0;
    CString m_strSource;
    CString m_strFirst;
    CString m_strSecond;
};
