/*
 * Turns a settings mode into the name of a user's INI file and the user name that goes with it.
 * ResolveUserIni gets a raw name from IdentifyUser in mode 1 or from the computer name in mode 2
 * and leaves it empty otherwise; MakeFileName then shapes both results. IdentifyUser tries the
 * network name, then the name remembered in this object, then the one stored in the machine's INI
 * file.
 */
#include "core/CVokUserSettings.h"
#include "automation/COleDllMpr.h"

#include "components/access/UserAccess.h"
#include "core/SettingsIo.h"
#include "platform/system/Profile.h"
#include "platform/system/SystemInfo.h"

using namespace marlo::settingsio;

namespace {

const char16_t kAllowed[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%&()-_'^{}`";
const char16_t kCheckAlphabet[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The Code 39 value of a character; 255 for any character outside that symbology.
int checkValue(TCHAR ch) {
    if (ch >= u'0' && ch <= u'9')
        return ch - u'0';
    if (ch >= u'A' && ch <= u'Z')
        return ch - u'A' + 10;
    switch (ch) {
    case u'-': return 36;
    case u'.': return 37;
    case u' ': return 38;
    case u'$': return 39;
    case u'/': return 40;
    case u'+': return 41;
    case u'%': return 42;
    default: return 255;
    }
}

bool isAllowed(TCHAR ch) {
    for (const char16_t* p = kAllowed; *p; ++p)
        if (*p == ch)
            return true;
    return false;
}

CString machineIni(const CString& startupFolder) { return WithSeparator(startupFolder) + u"QN.INI"; }

} // namespace

CUserNameDlg::CUserNameDlg(const CString& name, void*) : m_userName(name) {}

// Runs the dialog's steps in a fixed order: the edit text is filled first, because OnOK copies it
// back into the user name. An empty text ends in IDCANCEL without calling OnOK.
int CUserNameDlg::DoModal() {
    OnInitDialog();
    if (m_editText.IsEmpty())
        return m_result = IDCANCEL;
    OnOK();
    return m_result;
}

BOOL CUserNameDlg::OnInitDialog() {
    m_editText = m_userName;
    return TRUE;
}

void CUserNameDlg::OnOK() {
    m_userName = m_editText;
    m_result = IDOK;
}

// Replaces each character outside kAllowed by an underscore, so the length stays the same: "J.
// Doe" becomes "J__Doe", as neither the dot nor the space is in the set.
void CVokUserSettings::FilterUserName(CString& name) {
    bool clean = true;
    for (int i = 0; i < name.GetLength() && clean; ++i)
        clean = isAllowed(name[i]);
    if (clean)
        return;
    CString out;
    for (int i = 0; i < name.GetLength(); ++i)
        out += isAllowed(name[i]) ? name[i] : u'_';
    name = out;
}

// Adds up the character values and takes the remainder by 36, which always indexes inside
// kCheckAlphabet. "ABCDEFGHI" adds 10 to 18, in all 126, and 126 % 36 = 18 gives 'I'. Lower-case
// letters have no value of their own and count 255, so the caller upper-cases first.
TCHAR CVokUserSettings::NameCheckChar(const CString& name) {
    unsigned sum = 0;
    for (int i = 0; i < name.GetLength(); ++i)
        sum += unsigned(checkValue(name[i]));
    return kCheckAlphabet[sum % 36];
}

BOOL CVokUserSettings::IdentifyUser(const CString& startupFolder, CString& name) {
    CString network = COleDllMpr().GetNetworkUserName();
    if (!network.IsEmpty()) {
        name = network;
        return TRUE;
    }
    if (!m_rememberedName.IsEmpty()) {
        name = m_rememberedName;
        FilterUserName(name);
        return TRUE;
    }
    const CString ini = machineIni(startupFolder);
    const CString stored = marlo::GetProfileStringCS(u"QN", u"UserName", u"", ini);
    CUserNameDlg dlg(stored);
    if (dlg.DoModal() == IDOK) {
        name = dlg.GetUserName();
        WritePrivateProfileString(u"QN", u"UserName", name, ini);
    } else {
        name = u"USER";
    }
    FilterUserName(name);
    // Later calls on this object stop at the remembered name and answer TRUE, so the dialog is not
    // run again; a network name still goes first.
    m_rememberedName = name;
    return FALSE;
}

BOOL CVokUserSettings::ResolveUserIni(WORD mode, const CString& startupFolder, CString& fileName, CString& userName) {
    CString name;
    if (mode == 1)
        IdentifyUser(startupFolder, name);
    else if (mode == 2)
        name = marlo::ComputerName();
    MakeFileName(name, fileName, userName);
    return TRUE;
}

void CVokUserSettings::MakeFileName(CString name, CString& fileName, CString& userName) {
    // Names from the network service and the computer name are used as they are, so that a
    // station finds the files that other stations made for the same name. Only what could lead
    // out of the users folder is replaced: path separators and control characters. "." and ".."
    // cannot: the file name always ends in ".INI".
    for (int i = 0; i < name.GetLength(); ++i) {
        const TCHAR ch = name[i];
        if (ch == u'/' || ch == u'\\' || ch < 0x20 || ch == 0x7F)
            name.SetAt(i, u'_');
    }
    name.MakeUpper();
    // Mode 0 arrives here, since it leaves the name empty.
    if (name.IsEmpty()) {
        fileName = u"USER.INI";
        userName = u"USER";
        return;
    }
    userName = name;
    // The user name keeps its full length; only the file name is cut. The check character is
    // computed from the whole name before the cut, so names that share seven characters can still
    // get different files: "ABCDEFGHI" gives "ABCDEFGI.INI".
    if (name.GetLength() > 8)
        name = name.Left(7) + NameCheckChar(name);
    fileName = name + u".INI";
}
