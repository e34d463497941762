// The input rules of a form, free or database variable: prompt, mask, minimum length, pick
// lists, where the value lives (locally, in a shared value file, or in a value file of its
// own) and what happens to it after printing.
#pragma once
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"
#include "variables/CPickList.h"

#include <memory>

class CArchive;
class CImportField;
class CSharedFree;
class CSharedForm;
class CShared;

class CInputFormat : public CObject {
    DECLARE_SERIAL(CInputFormat)
public:
    enum : DWORD {
        kShowInFiller = 0x01,
        kSkipSpaces = 0x02,
        kRestoreAfterPrinting = 0x04,
        kPickListUse = 0x08,
        kSharedPickList = 0x10,
        kShared = 0x20,
    };
    enum { kSourceLocal = 0, kSourceShared = 1, kSourceFile = 2 };
    // Largest value file read (bytes); a larger one is refused.
    static constexpr qint64 kMaxValueFileBytes = 1 << 20;

    explicit CInputFormat(CImportField* owner = nullptr);
    ~CInputFormat() override;
    CInputFormat& operator=(const CInputFormat& other);
    CInputFormat(const CInputFormat&) = delete;

    void Serialize(CArchive& ar) override;
    BOOL WriteProfile(LPCTSTR section, LPCTSTR file);
    BOOL ReadProfile(LPCTSTR section, LPCTSTR file);

    // ---- flags and members
    DWORD GetFlags() const { return m_dwFlags; }
    BOOL GetShowInFiller() const { return Flag(kShowInFiller); }
    void SetShowInFiller(BOOL b) { SetFlag(kShowInFiller, b); }
    BOOL GetSkipSpaces() const { return Flag(kSkipSpaces); }
    void SetSkipSpaces(BOOL b) { SetFlag(kSkipSpaces, b); }
    void ApplySkipSpaces(CString& text) const;
    BOOL GetRestoreAfterPrinting() const { return Flag(kRestoreAfterPrinting); }
    void SetRestoreAfterPrinting(BOOL b) { SetFlag(kRestoreAfterPrinting, b); }
    BOOL GetPickListUse() const { return Flag(kPickListUse); }
    void SetPickListUse(BOOL b) { SetFlag(kPickListUse, b); }
    void SetSharedPickList(BOOL b) { SetFlag(kSharedPickList, GetPickListUse() && b); }
    BOOL IsSharedPickList() const { return GetPickListUse() && Flag(kSharedPickList); }
    BOOL GetShared() const { return Flag(kShared); }
    const CString& GetPrompt() const { return m_strPrompt; }
    void SetPrompt(const CString& s) { m_strPrompt = s; }
    const CString& GetInputMask() const { return m_strInputMask; }
    void SetInputMask(const CString& s) { m_strInputMask = s; }
    LONG GetMinLength() const { return m_nMinLength; }
    void SetMinLength(LONG n) { m_nMinLength = n; }
    BOOL GetMandatoryField() const { return m_bMandatoryField; }
    void SetMandatoryField(BOOL b) { m_bMandatoryField = b ? TRUE : FALSE; }
    BOOL GetUpdateAfterPrinting() const { return m_bUpdateAfterPrinting; }
    void SetUpdateAfterPrinting(BOOL b) { m_bUpdateAfterPrinting = b ? TRUE : FALSE; }
    BOOL GetClearAfterPrint() const { return m_bClearAfterPrint; }
    void SetClearAfterPrint(BOOL b) { m_bClearAfterPrint = b ? TRUE : FALSE; }
    BOOL GetValueFromPickList() const { return m_bValueFromPickList; }
    void SetValueFromPickList(BOOL b) { m_bValueFromPickList = b ? TRUE : FALSE; }
    BOOL GetFromAFile() const { return m_bFromAFile; }
    void SetFromAFile(BOOL b);
    const CString& GetRestoreValue() const { return m_strRestoreValue; }
    void SetRestoreValue(const CString& s) { m_strRestoreValue = s; }
    BOOL GetDisplayInForm() const;
    void SetDisplayInForm(BOOL b);
    BOOL IsDatabaseField() const;
    int GetValueSource() const;
    BOOL IsSharedFree() const { return GetShared() && !GetShowInFiller(); }
    BOOL IsSharedForm() const { return GetShared() && GetShowInFiller(); }
    CSharedFree* GetSharedFree() const { return IsSharedFree() ? m_pSharedFree.get() : nullptr; }
    CSharedForm* GetSharedForm() const { return IsSharedForm() ? m_pSharedForm.get() : nullptr; }
    CPickList* GetPickList();
    CPickList& GetLocalPickList() { return m_localPickList; }
    CPickList& GetSharedPickListObject() { return m_sharedPickList; }
    void SetFileName(const CString& s) { m_strFileName = s; }
    CString GetFileName(BOOL bAsStored = TRUE) const;
    void SetOwner(CImportField* owner) { m_pOwner = owner; }
    CImportField* GetOwner() const { return m_pOwner; }

    // ---- value source and files
    void SetShared(int mode);
    BOOL ReadSharedValue();
    // Gives the shared value the variable's text and writes it. A change of letter case alone
    // is kept only with bExact (a counter's stepped digits, which may differ in case alone).
    BOOL WriteSharedValue(BOOL bExact = FALSE);
    CString GetSharedPath();
    BOOL LockShared(int mode);
    BOOL UnlockShared();
    // Reads the value file into the variable, or (bCreate) creates a missing one with the
    // variable's value. Loads pass bCreate FALSE: nothing is created while a document loads.
    BOOL SyncValueFile(const CString& fileName, BOOL bCreate = TRUE);
    BOOL WriteValueFile(const CString& fileName, BOOL bForce);
    // The value file of a counted variable, held while its value steps: opened (created when
    // missing) under an exclusive lock, as a shared file is held, so that two stations never
    // take the same value from it. Waits up to the shared files' time-out for another holder.
    BOOL LockValueFile();
    // FromAFile with a file name: the value lives in a value file.
    BOOL HasValueFile() const { return m_bFromAFile && !m_strFileName.IsEmpty() ? TRUE : FALSE; }
    BOOL UnlockValueFile();
    BOOL IsValueFileLocked() const { return m_nValueFileFd >= 0 ? TRUE : FALSE; }
    // The held file's text; FALSE when nothing is held or it cannot be read.
    BOOL ReadLockedValue(CString* text);
    // Replaces the held file's content with the text (in the encoding found in the file).
    BOOL WriteLockedValue(const CString& text);
    static void LoadSharedList(const CString& listName, CStringArray& values);

    // The full path of a value file name, confined to the data folder and the shared folder:
    // a relative name lies in the data folder; no ".." part, no link or other non-regular
    // file. Empty when refused (pRefused TRUE) or when its folder does not exist.
    static CString ResolveValueFilePath(const CString& name, BOOL* pRefused = nullptr);
    // The data folder when no application supplies one (tests, tools).
    static void SetDefaultDataFolder(const CString& folder);
    static CString GetDataFolder();

private:
    BOOL Flag(DWORD f) const { return (m_dwFlags & f) ? TRUE : FALSE; }
    void SetFlag(DWORD f, BOOL b) { m_dwFlags = b ? (m_dwFlags | f) : (m_dwFlags & ~f); }
    CShared* CurrentShared() const;
    // The variable's value from the bytes of its value file (a counted value without the line
    // break at the end of the file).
    CString ValueFromFile(const QByteArray& bytes) const;
    void MakeSharedValue();
    void AfterOwnerRead();

    DWORD m_dwFlags = kSkipSpaces;
    LONG m_nMinLength = 0;
    CString m_strRestoreValue;
    CString m_strPrompt;
    CString m_strInputMask;
    CString m_strFileName;
    BOOL m_bDisplayInForm = FALSE;
    BOOL m_bMandatoryField = FALSE;
    BOOL m_bFromAFile = FALSE;
    BOOL m_bUpdateAfterPrinting = FALSE;
    BOOL m_bClearAfterPrint = FALSE;
    BOOL m_bValueFromPickList = FALSE;
    CImportField* m_pOwner = nullptr;
    CPickList m_sharedPickList{TRUE};
    CPickList m_localPickList{FALSE};
    std::unique_ptr<CSharedFree> m_pSharedFree;
    std::unique_ptr<CSharedForm> m_pSharedForm;
    // The held value file (LockValueFile), -1 when none; never copied.
    int m_nValueFileFd = -1;
};
