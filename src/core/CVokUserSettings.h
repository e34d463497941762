// Who the current user is for the settings store: the user settings file name and the
// user name of each settings mode (0 generic, 1 by user, 2 by station).
#pragma once
#include "platform/foundation/CString.h"

#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif

// The user-name dialog of the by-user mode. No window is ever shown: the dialog answers
// OK with the name it was given (the name kept in Qn.ini), and Cancel when it has none.
class CUserNameDlg {
public:
    explicit CUserNameDlg(const CString& name = CString(), void* parent = nullptr);
    virtual ~CUserNameDlg() = default;
    int DoModal();
    CString GetUserName() const { return m_userName; }

protected:
    virtual BOOL OnInitDialog();
    virtual void OnOK();

private:
    CString m_userName;
    CString m_editText; // the edit control 1006
    int m_result = IDCANCEL;
};

class CVokUserSettings {
public:
    CVokUserSettings() = default;
    virtual ~CVokUserSettings() = default;

    // The file name (without folder) and the user name for a mode. Every name, whatever
    // its source, passes the name filter, so no name can leave the users folder.
    BOOL ResolveUserIni(WORD mode, const CString& startupFolder, CString& fileName, CString& userName);
    // TRUE when the name came from the network service or the remembered name.
    BOOL IdentifyUser(const CString& startupFolder, CString& name);

    // Steps after the name is known: filter, upper-case, empty -> "USER.INI"/"USER",
    // longer than 8 -> seven characters and the check character, then ".INI".
    static void MakeFileName(CString name, CString& fileName, CString& userName);
    static void FilterUserName(CString& name);
    static TCHAR NameCheckChar(const CString& name);

    const CString& GetRememberedName() const { return m_rememberedName; }

private:
    CString m_rememberedName;
};
