/*
 * Keeps the input rules of one variable and moves its value between the owning field and the place
 * it is kept: the field alone, a shared value object, or a value file. SetShared picks the source;
 * the read and sync methods push outside text into the owner, the write methods take the owner's
 * text out. File names pass through ResolveValueFilePath before an open. A stepping value goes
 * through LockValueFile, ReadLockedValue, WriteLockedValue and UnlockValueFile, in that order,
 * with one process-wide table of held files. Serialize and the profile methods store the settings
 * in two forms.
 */
#include "variables/CInputFormat.h"

#include "core/CDbgReport.h"
#include "core/CMarloApp.h"
#include "core/KernelClients.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Paths.h"
#include "platform/system/Profile.h"
#include "variables/CImportField.h"
#include "variables/CSharedCollection.h"
#include "variables/CSharedCounter.h"
#include "variables/ValueFileIO.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

IMPLEMENT_SERIAL(CInputFormat, CObject, 1)

namespace {

constexpr long kSettingDataPath = 40;

// Handing out a reference to the function's static lets SetDefaultDataFolder assign through it,
// and the string is built on first use.
CString& DefaultDataFolder()
{
    static CString folder;
    return folder;
}

// Both separators count, whichever comes last: "C:\data\a.txt" has its last one at 7 and gives
// "a.txt". With neither present both searches yield -1 and the whole name comes back; a name
// ending in a separator gives an empty string.
CString LastPart(const CString& name)
{
    const int cut = std::max(name.ReverseFind(u'\\'), name.ReverseFind(u'/'));
    return cut >= 0 ? name.Mid(cut + 1) : name;
}

// Replaces the value file's content with the text, in the encoding found in the file. A file that
// already holds the text is left as it is: decoding is not always reversible (a byte the ANSI code
// page leaves undefined reads as a replacement character), so writing it again could change it.
bool RewriteValueFile(int fd, const CString& text)
{
    QByteArray old;
    // The decode below fills these three flags as a side effect and the encode reads them, so the
    // old bytes must be decoded before the new text is encoded. They stay FALSE when the file
    // could not be read.
    BOOL u = FALSE, m = FALSE, s = FALSE;
    if (ReadWholeFile(fd, CInputFormat::kMaxValueFileBytes, &old)
        && CShared::DecodeFileText(old, &u, &m, &s).qstr() == text.qstr())
        return true;
    return WriteWholeFile(fd, CShared::EncodeFileText(text, &u, &m, &s));
}

// The value files this process holds, by device and inode, each with the descriptors that hold
// it. A lock taken through one open of a file does not give way to another open of it, even in
// the same process: a second variable naming a file already held here shares the first one's
// hold through a duplicate of its descriptor, and the lock goes with the last of them.
struct HeldValueFiles {
    // Guards holders; it is held for table look-ups and changes only, not while waiting for a file
    // lock.
    std::mutex lock;
    // Keyed by file identity rather than by path, so two names that lead to the same file meet in
    // one entry. An entry is erased together with its last descriptor.
    std::map<std::pair<dev_t, ino_t>, std::vector<int>> holders;
};

HeldValueFiles& HeldFiles()
{
    static HeldValueFiles held;
    return held;
}

} // namespace

CInputFormat::CInputFormat(CImportField* owner) : m_pOwner(owner) {}

// A hold still open at destruction is given back here; without a hold the call does nothing.
CInputFormat::~CInputFormat() { UnlockValueFile(); }

void CInputFormat::SetDefaultDataFolder(const CString& folder) { DefaultDataFolder() = folder; }

// The application's path wins when there is an application and the path is not empty; the static
// default is the fallback and may itself be empty, which callers test for.
CString CInputFormat::GetDataFolder()
{
    if (CMarloApp* app = AfxGetMarloApp(); app && !app->GetDefaultDataPath().IsEmpty())
        return app->GetDefaultDataPath();
    return DefaultDataFolder();
}

// Callers tell two empty results apart through pRefused: a refusal ends the operation, while a
// missing folder lets SyncValueFile and LockValueFile move the file to the data folder.
CString CInputFormat::ResolveValueFilePath(const CString& name, BOOL* pRefused)
{
    bool refused = false;
    const QString path =
        marlo::ConfineToFolders(name.qstr(), {GetDataFolder().qstr(), CShared::GetFolder().qstr()}, &refused, false);
    if (pRefused)
        *pRefused = refused ? TRUE : FALSE;
    return path.isEmpty() ? CString() : CString(path);
}

// Copies settings only. The owner, the shared value objects and the held descriptor remain the
// target's own: two formats with the same descriptor number would both close it. A target that
// becomes shared through the copied flags can get its shared object later, in ReadSharedValue.
CInputFormat& CInputFormat::operator=(const CInputFormat& other)
{
    if (this == &other)
        return *this;
    m_dwFlags = other.m_dwFlags;
    m_nMinLength = other.m_nMinLength;
    m_bMandatoryField = other.m_bMandatoryField;
    m_strRestoreValue = other.m_strRestoreValue;
    m_strPrompt = other.m_strPrompt;
    m_strInputMask = other.m_strInputMask;
    m_strFileName = other.m_strFileName;
    m_bFromAFile = other.m_bFromAFile;
    m_bUpdateAfterPrinting = other.m_bUpdateAfterPrinting;
    m_bClearAfterPrint = other.m_bClearAfterPrint;
    m_localPickList = other.m_localPickList;
    m_sharedPickList = other.m_sharedPickList;
    m_bValueFromPickList = other.m_bValueFromPickList;
    return *this;
}

void CInputFormat::ApplySkipSpaces(CString& text) const
{
    if (GetSkipSpaces()) {
        text.TrimLeft(u' ');
        text.TrimRight(u' ');
    }
}

// Switching on goes through SetShared, which also clears the shared flag and drops the shared
// objects. Switching off does not bring an earlier shared source back, so the variable ends up
// local.
void CInputFormat::SetFromAFile(BOOL b)
{
    if (b)
        SetShared(kSourceFile);
    else
        m_bFromAFile = FALSE;
}

BOOL CInputFormat::IsDatabaseField() const { return m_pOwner ? m_pOwner->IsDatabaseField() : FALSE; }

// The condition is tested on reading as well as on setting, so a stored TRUE is masked while the
// variable is neither shown in the filler nor a database field, and shows again once it is.
BOOL CInputFormat::GetDisplayInForm() const
{
    return (GetShowInFiller() || IsDatabaseField()) ? m_bDisplayInForm : FALSE;
}

void CInputFormat::SetDisplayInForm(BOOL b)
{
    m_bDisplayInForm = (GetShowInFiller() || IsDatabaseField()) && b ? TRUE : FALSE;
}

// The shared flag is tested first and outranks the file flag should both be set.
int CInputFormat::GetValueSource() const
{
    return GetShared() ? kSourceShared : m_bFromAFile ? kSourceFile : kSourceLocal;
}

CPickList* CInputFormat::GetPickList()
{
    if (!GetPickListUse())
        return nullptr;
    return Flag(kSharedPickList) ? &m_sharedPickList : &m_localPickList;
}

CString CInputFormat::GetFileName(BOOL bAsStored) const { return bAsStored ? m_strFileName : LastPart(m_strFileName); }

// The choice follows the flags as they are now, not the object that happens to exist. After a
// change of the filler flag the matching pointer can still be null, so callers must check the
// result.
CShared* CInputFormat::CurrentShared() const
{
    if (IsSharedFree())
        return m_pSharedFree.get();
    if (IsSharedForm())
        return m_pSharedForm.get();
    return nullptr;
}

// Brings the shared object in line with the flags: the kind that applies is created or re-read,
// the other is dropped, so the two do not exist side by side afterwards. Without an owner there is
// no name to use and nothing changes.
void CInputFormat::MakeSharedValue()
{
    if (!m_pOwner)
        return;
    const CString name = m_pOwner->GetName();
    if (IsSharedFree()) {
        if (!m_pSharedFree)
            m_pSharedFree = std::make_unique<CSharedFree>(name, TRUE, CString(u".fre"));
        else {
            // The owner may have been renamed since this object was made, so the name is set again
            // before reading.
            m_pSharedFree->SetName(name);
            m_pSharedFree->Read();
        }
        m_pSharedForm.reset();
    } else if (IsSharedForm()) {
        if (!m_pSharedForm)
            m_pSharedForm = std::make_unique<CSharedForm>(name, TRUE, CString(u".fom"));
        else {
            m_pSharedForm->SetName(name);
            m_pSharedForm->Read();
        }
        m_pSharedFree.reset();
    }
}

// Makes the three sources exclusive: choosing one clears the marks of the others. An unknown mode
// leaves everything as it was.
void CInputFormat::SetShared(int mode)
{
    switch (mode) {
    case kSourceShared:
        // The flag has to be set before MakeSharedValue, which tests it to decide which object to
        // build.
        SetFlag(kShared, TRUE);
        m_bFromAFile = FALSE;
        MakeSharedValue();
        break;
    case kSourceFile:
    case kSourceLocal:
        SetFlag(kShared, FALSE);
        m_bFromAFile = mode == kSourceFile ? TRUE : FALSE;
        m_pSharedFree.reset();
        m_pSharedForm.reset();
        break;
    default:
        break;
    }
}

// Ends the owner's computing state after an outside value was taken in; ReadSharedValue calls it
// after a failed read too, so the state does not linger.
void CInputFormat::AfterOwnerRead()
{
    if (m_pOwner)
        m_pOwner->SetComputing(FALSE);
}

// The result is the owner's answer to SetValue, so FALSE can stand for a failed read, a missing
// owner or shared value, or a value the owner did not report as changed.
BOOL CInputFormat::ReadSharedValue()
{
    if (!m_pOwner)
        return FALSE;
    // A format read from a text form carries the shared flag without its shared value yet.
    if (GetShared() && !CurrentShared())
        MakeSharedValue();
    CShared* shared = CurrentShared();
    if (!shared)
        return FALSE;
    shared->SetName(m_pOwner->GetName());
    if (!shared->Read()) {
        AfterOwnerRead();
        return FALSE;
    }
    const BOOL changed = m_pOwner->SetValue(shared->GetValue(), FALSE);
    AfterOwnerRead();
    return changed;
}

// Unlike ReadSharedValue this does not build a missing shared object: with the flag set but no
// object yet, nothing is written and FALSE is returned.
BOOL CInputFormat::WriteSharedValue(BOOL bExact)
{
    CShared* shared = m_pOwner ? CurrentShared() : nullptr;
    if (!shared)
        return FALSE;
    shared->SetName(m_pOwner->GetName());
    if (bExact)
        shared->ReplaceValue(m_pOwner->GetValueText());
    else
        shared->SetValue(m_pOwner->GetValueText());
    return shared->Write();
}

// The shared value takes precedence; the file of a shared pick list is considered only for a
// variable shown in the filler. LockShared and UnlockShared choose in the same order.
CString CInputFormat::GetSharedPath()
{
    if (CShared* shared = CurrentShared())
        return shared->GetPath();
    if (GetShowInFiller() && IsSharedPickList()) {
        if (CSharedLists* list = m_sharedPickList.GetSharedList())
            return list->GetPath();
    }
    return CString();
}

// The target is looked up afresh here and again in UnlockShared, so flags and list name must not
// change between the two calls, or the close would go to another object than the open.
BOOL CInputFormat::LockShared(int mode)
{
    if (CShared* shared = CurrentShared())
        return shared->Open(mode);
    if (GetShowInFiller() && IsSharedPickList())
        if (CSharedLists* list = m_sharedPickList.GetSharedList())
            return list->Open(mode);
    return FALSE;
}

BOOL CInputFormat::UnlockShared()
{
    if (CShared* shared = CurrentShared())
        return shared->Close();
    if (GetShowInFiller() && IsSharedPickList())
        if (CSharedLists* list = m_sharedPickList.GetSharedList())
            return list->Close();
    return FALSE;
}

// An existing file is read into the owner; a missing one is created from the owner's value when
// bCreate allows it. TRUE means the file was read or fully written.
BOOL CInputFormat::SyncValueFile(const CString& fileName, BOOL bCreate)
{
    if (!m_bFromAFile)
        return FALSE;
    // An empty argument stands for the stored name. A name passed in replaces the stored one only
    // when a file is created below, so a caller that merely reads must store it itself.
    CString name = fileName.IsEmpty() ? m_strFileName : fileName;
    BOOL refused = FALSE;
    CString path = ResolveValueFilePath(name, &refused);
    if (refused) {
        TRACE_TEXT(this, CString(u"InputFormat: value file refused: ") + name);
        return FALSE;
    }
    struct stat st {};
    // lstat does not follow links, so a link counts as existing even when its target is gone. It
    // then goes to OpenRegularFile on the read branch instead of being taken for a missing file.
    const bool exists = !path.IsEmpty() && ::lstat(QFile::encodeName(path.qstr()).constData(), &st) == 0;
    if (exists) {
        const int fd = OpenRegularFile(path, O_RDONLY);
        if (fd < 0) {
            TRACE_TEXT(this, CString(u"InputFormat: value file refused: ") + name);
            return FALSE;
        }
        QByteArray bytes;
        // The result is kept aside so that the descriptor is closed on both outcomes before the
        // failure is reported.
        const bool read = ReadWholeFile(fd, kMaxValueFileBytes, &bytes);
        ::close(fd);
        if (!read) {
            TRACE_TEXT(this, CString(u"InputFormat: value file too large: ") + name);
            return FALSE;
        }
        if (m_pOwner) {
            m_pOwner->SetValue(ValueFromFile(bytes), FALSE);
            AfterOwnerRead();
        }
        return TRUE;
    }
    if (!bCreate)
        return FALSE;
    if (path.IsEmpty()) {
        // A folder that does not exist: the file goes to the data folder, under its last part.
        const CString data = GetDataFolder();
        // An empty path without a refusal means the folder is missing. With no data folder either,
        // there is nowhere to put the file.
        if (data.IsEmpty())
            return FALSE;
        // With the data folder "/srv/data", the name "jobs\lot.txt" becomes "/srv/data/lot.txt".
        // The new name is resolved again, so it has to pass the same confinement as the first.
        name = data + CString(u"/") + LastPart(name);
        path = ResolveValueFilePath(name);
        if (path.IsEmpty()) {
            TRACE_TEXT(this, CString(u"InputFormat: value file refused: ") + name);
            return FALSE;
        }
    }
    // O_EXCL makes the open fail if another station created the file since the lstat, so its fresh
    // content is not overwritten with this variable's value.
    const int fd = OpenRegularFile(path, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0)
        return FALSE;
    if (!m_pOwner) {
        ::close(fd);
        return FALSE;
    }
    // A new file has no encoding to follow, so the text is encoded with all three flags FALSE.
    BOOL u = FALSE, m = FALSE, s = FALSE;
    const bool written = WriteWholeFile(fd, CShared::EncodeFileText(m_pOwner->GetValueText(), &u, &m, &s));
    ::close(fd);
    // Stored even when the write failed: the file exists under this name now, and after a move to
    // the data folder the old name would no longer lead to it.
    m_strFileName = name;
    return written ? TRUE : FALSE;
}

// Without bForce the file is written only when the update-after-printing rule is on. A missing
// folder is a failure here; the file is not moved to the data folder as in SyncValueFile.
BOOL CInputFormat::WriteValueFile(const CString& fileName, BOOL bForce)
{
    if (!m_bFromAFile || (!m_bUpdateAfterPrinting && !bForce))
        return FALSE;
    const CString name = fileName.IsEmpty() ? m_strFileName : fileName;
    const CString path = ResolveValueFilePath(name);
    if (path.IsEmpty()) {
        TRACE_TEXT(this, CString(u"InputFormat: value file refused: ") + name);
        return FALSE;
    }
    // Opened for reading too, because RewriteValueFile first looks at the old text and its
    // encoding. A missing file is created in an existing folder.
    const int fd = OpenRegularFile(path, O_RDWR | O_CREAT);
    if (fd < 0)
        return FALSE;
    // An empty value leaves the file's content as it was: a value file is emptied only by the
    // clear-after-print rule, never by a variable that has no value at the moment.
    const CString text = m_pOwner ? m_pOwner->GetValueText() : CString();
    // Skipping the write for an empty value counts as success.
    const bool written = text.IsEmpty() || RewriteValueFile(fd, text);
    ::close(fd);
    return written ? TRUE : FALSE;
}

// Resolves the name, makes a missing file, then either joins a hold this process already has or
// takes the lock itself. Take the hold before ReadLockedValue and WriteLockedValue, which fail
// without it.
BOOL CInputFormat::LockValueFile()
{
    // Repeated calls do not nest: one UnlockValueFile ends the hold however often it was taken.
    if (m_nValueFileFd >= 0)
        return TRUE;
    if (!m_bFromAFile)
        return FALSE;
    BOOL refused = FALSE;
    CString path = ResolveValueFilePath(m_strFileName, &refused);
    struct stat st {};
    // A refused name skips this block and, its path being empty, ends at the check below.
    if (!refused && (path.IsEmpty() || ::lstat(QFile::encodeName(path.qstr()).constData(), &st) != 0)) {
        // No file yet, or its folder is missing here (a label made on another station): the
        // file is made as its first synchronisation makes it, holding the variable's value,
        // in the data folder when its folder is missing. An empty file made by the hold
        // would take the variable's value away.
        if (path.IsEmpty() && !GetDataFolder().IsEmpty()) {
            const CString moved = GetDataFolder() + CString(u"/") + LastPart(m_strFileName);
            // The stored name changes only if the moved one resolves, because the SyncValueFile
            // call that follows works from the stored name. That call's result is not needed: if
            // another station makes the file first, the open below finds it.
            path = ResolveValueFilePath(moved);
            if (!path.IsEmpty())
                m_strFileName = moved;
        }
        if (!path.IsEmpty())
            SyncValueFile(CString());
    }
    if (path.IsEmpty()) {
        TRACE_TEXT(this, CString(u"InputFormat: value file refused: ") + m_strFileName);
        return FALSE;
    }
    const int fd = OpenRegularFile(path, O_RDWR | O_CREAT);
    // Identity is taken from the opened descriptor, not from the path, so the key describes the
    // very file that will be locked even if the name is pointed elsewhere meanwhile.
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        return FALSE;
    }
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    HeldValueFiles& held = HeldFiles();
    {
        std::lock_guard guard(held.lock);
        auto it = held.holders.find(key);
        if (it != held.holders.end() && !it->second.empty()) {
            // A duplicate belongs to the first holder's open and so carries its lock; the
            // descriptor just opened does not and is closed. If the first holder has 7 and this
            // open got 8, the duplicate may be 9 and the list becomes 7, 9: closing 7 keeps the
            // lock, closing 9 then ends it. CLOEXEC keeps the duplicate out of programs started by
            // exec.
            const int shared = ::fcntl(it->second.front(), F_DUPFD_CLOEXEC, 0);
            ::close(fd);
            if (shared < 0)
                return FALSE;
            it->second.push_back(shared);
            m_nValueFileFd = shared;
            return TRUE;
        }
    }
    // The wait for another station runs outside the table's mutex, so other variables can lock and
    // release their files in the meantime.
    if (!LockWholeFile(fd, true, CShared::GetHoldWait())) {
        ::close(fd);
        TRACE_TEXT(this, CString(u"InputFormat: value file held by another station: ") + path);
        return FALSE;
    }
    {
        std::lock_guard guard(held.lock);
        // Entered only after the lock is won, since others duplicate whatever they find in the
        // table and count on it being locked.
        held.holders[key].push_back(fd);
    }
    m_nValueFileFd = fd;
    return TRUE;
}

BOOL CInputFormat::UnlockValueFile()
{
    if (m_nValueFileFd < 0)
        return FALSE;
    HeldValueFiles& held = HeldFiles();
    {
        // The entry goes before the descriptor is closed. In the other order another thread could
        // find a closed number here and duplicate it, or the number could already belong to an
        // unrelated file.
        std::lock_guard guard(held.lock);
        // Only the descriptor is remembered, not the file's key, so the table is searched. An open
        // descriptor number is unique in the process, so the first match is the one.
        for (auto it = held.holders.begin(); it != held.holders.end(); ++it) {
            std::vector<int>& fds = it->second;
            const auto found = std::find(fds.begin(), fds.end(), m_nValueFileFd);
            if (found == fds.end())
                continue;
            fds.erase(found);
            if (fds.empty())
                held.holders.erase(it);
            // Leaving at once is required: after the erase the iterator is no longer valid.
            break;
        }
    }
    // Closing the last descriptor of the file's open lets go of its lock.
    ::close(m_nValueFileFd);
    // Back to the "none held" mark, so that a second unlock or the destructor does not close the
    // number again.
    m_nValueFileFd = -1;
    return TRUE;
}

// On failure the caller's text is left untouched; on success text must point to a string.
BOOL CInputFormat::ReadLockedValue(CString* text)
{
    QByteArray bytes;
    if (m_nValueFileFd < 0 || !ReadWholeFile(m_nValueFileFd, kMaxValueFileBytes, &bytes))
        return FALSE;
    *text = ValueFromFile(bytes);
    return TRUE;
}

// For a counted value "0041\r\n" loses first the line feed, then the carriage return, and gives
// "0041". Other variables keep their line breaks, which may be part of the text.
CString CInputFormat::ValueFromFile(const QByteArray& bytes) const
{
    BOOL u, m, s;
    CString text = CShared::DecodeFileText(bytes, &u, &m, &s);
    // A counted value ends at its last digit: the line break that editors and scripts put at
    // the end of a file is no digit, and kept it would stop the count on the same value.
    if (m_pOwner && m_pOwner->UsesCounter())
        while (!text.IsEmpty() && (text[text.GetLength() - 1] == u'\n' || text[text.GetLength() - 1] == u'\r'))
            text = text.Left(text.GetLength() - 1);
    return text;
}

// Unlike WriteValueFile, an empty text is not skipped here: it replaces the content.
BOOL CInputFormat::WriteLockedValue(const CString& text)
{
    return m_nValueFileFd >= 0 && RewriteValueFile(m_nValueFileFd, text) ? TRUE : FALSE;
}

// Appends to values without clearing them, so the caller empties the array first. An unknown list
// adds nothing.
void CInputFormat::LoadSharedList(const CString& listName, CStringArray& values)
{
    CSharedListsCollection lists;
    if (CSharedLists* list = lists.Find(UnescapeSharedName(listName)))
        for (LONG i = 0; i < list->GetValueCount(); ++i)
            if (CShared* e = list->GetValueAt(i))
                values.Add(e->GetValue());
}

// ---- stored forms

void CInputFormat::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    CLabelDoc* doc = DYNAMIC_DOWNCAST(CLabelDoc, ar.m_pDocument);
    // An archive without a label document gets the highest version and so is read in the current
    // layout.
    const WORD v = doc ? doc->GetFileVersion() : 0xFFFF;
    if (ar.IsStoring()) {
        ar << m_dwFlags;
        ar.WriteCString(m_strRestoreValue);
        ar.WriteCString(m_strPrompt);
        ar << m_nMinLength;
        ar.WriteCString(m_strInputMask);
        // Four reserved numbers hold their place in the layout; the loading side reads and drops
        // the same four.
        for (int i = 0; i < 4; ++i)
            ar << LONG(0);
        ar << m_bFromAFile;
        ar.WriteCString(m_strFileName);
        ar << m_bClearAfterPrint << m_bUpdateAfterPrinting << m_bMandatoryField << m_bValueFromPickList
           << m_bDisplayInForm;
        m_localPickList.Serialize(ar);
        m_sharedPickList.Serialize(ar);
        // A format can carry the shared flag without its object yet. It is made here so that the
        // record carries the variable's name instead of the placeholder's.
        if (IsSharedFree() && !m_pSharedFree && m_pOwner)
            m_pSharedFree = std::make_unique<CSharedFree>(m_pOwner->GetName(), TRUE, CString(u".fre"));
        // One record of each kind is written whatever the flags say, with "Nothing" standing in
        // for the kind not used. The loader can then read both without a presence mark; leaving
        // one out would shift everything after it.
        if (IsSharedFree() && m_pSharedFree)
            m_pSharedFree->Serialize(ar);
        else
            CSharedFree(CString(u"Nothing"), FALSE, CString(u".fre")).Serialize(ar);
        if (IsSharedForm() && !m_pSharedForm && m_pOwner)
            m_pSharedForm = std::make_unique<CSharedForm>(m_pOwner->GetName(), TRUE, CString(u".fom"));
        if (IsSharedForm() && m_pSharedForm)
            m_pSharedForm->Serialize(ar);
        else
            CSharedForm(CString(u"Nothing"), FALSE, CString(u".fom")).Serialize(ar);
        TRACE_EXIT(this);
        return;
    }
    // The flags come first because later steps of the load branch on them.
    ar >> m_dwFlags;
    // Layouts before 703 have no display setting of their own, so it follows the filler flag.
    if (v < 703)
        m_bDisplayInForm = Flag(kShowInFiller);
    ar.ReadCString(m_strRestoreValue);
    ar.ReadCString(m_strPrompt);
    ar >> m_nMinLength;
    ar.ReadCString(m_strInputMask);
    CString oldListName;
    if (v < 700)
        ar.ReadCString(oldListName);
    LONG reserved = 0;
    for (int i = 0; i < 4; ++i)
        ar >> reserved;
    // Layouts before 700 end with a plain array of list values, so this branch returns before the
    // file, pick list and shared records. The mandatory rule was not stored either and is derived:
    // a non-empty mask makes the field mandatory.
    if (v < 700) {
        m_bMandatoryField = m_strInputMask.IsEmpty() ? FALSE : TRUE;
        if (IsSharedPickList()) {
            m_sharedPickList.SetListName(oldListName);
            m_sharedPickList.LoadShared();
        }
        if (GetShared())
            MakeSharedValue();
        m_localPickList.RemoveAll();
        m_sharedPickList.RemoveAll();
        CStringArray values;
        values.Serialize(ar);
        // The old array goes to whichever list the flags read above select.
        CPickList& inUse = IsSharedPickList() ? m_sharedPickList : m_localPickList;
        for (INT_PTR i = 0; i < values.GetSize(); ++i)
            inUse.GetValues().Add(values[i]);
        TRACE_EXIT(this);
        return;
    }
    ar >> m_bFromAFile;
    ar.ReadCString(m_strFileName);
    ar >> m_bClearAfterPrint >> m_bUpdateAfterPrinting >> m_bMandatoryField >> m_bValueFromPickList;
    if (v >= 703)
        ar >> m_bDisplayInForm;
    m_localPickList.Serialize(ar);
    m_sharedPickList.Serialize(ar);
    // For version 700 the shared-list flag is taken from the loaded list itself. SetSharedPickList
    // keeps TRUE only while pick list use is on.
    if (v == 700) {
        if (m_sharedPickList.IsShared())
            SetSharedPickList(TRUE);
        else {
            m_sharedPickList.Clear();
            SetSharedPickList(FALSE);
        }
    }
    // The shared value records: ours when the variable shares its value, else placeholders
    // that read no file.
    const CString owner = m_pOwner ? m_pOwner->GetName() : CString(u"Nothing");
    // The record is consumed in both branches to keep the archive position right; only its
    // destination differs.
    if (IsSharedFree()) {
        if (!m_pSharedFree)
            m_pSharedFree = std::make_unique<CSharedFree>(owner, FALSE, CString(u".fre"));
        m_pSharedFree->Serialize(ar);
    } else {
        CSharedFree(CString(u"Nothing"), FALSE, CString(u".fre")).Serialize(ar);
    }
    if (IsSharedForm()) {
        if (!m_pSharedForm)
            m_pSharedForm = std::make_unique<CSharedForm>(owner, FALSE, CString(u".fom"));
        m_pSharedForm->Serialize(ar);
    } else {
        CSharedForm(CString(u"Nothing"), FALSE, CString(u".fom")).Serialize(ar);
    }
    // A value file is read, never created, while the document loads.
    if (m_bFromAFile)
        SyncValueFile(m_strFileName, FALSE);
    TRACE_EXIT(this);
}

// Writes the settings under the keys ReadProfile looks for. Results of the single writes are not
// collected, so TRUE does not prove that the file was written.
BOOL CInputFormat::WriteProfile(LPCTSTR section, LPCTSTR file)
{
    auto put = [&](LPCTSTR key, const CString& value) { WritePrivateProfileString(section, key, value, file); };
    auto num = [](long n) { return CString::Formatted(CString(u"%ld"), n); };
    // Same numbers as the source constants: 2 file, 1 shared, 0 local. The file flag is tested
    // first.
    put(u"Global", m_bFromAFile ? CString(u"2") : GetShared() ? CString(u"1") : CString(u"0"));
    if (m_bFromAFile)
        put(u"FileName", m_strFileName);
    put(u"RestoreAfterPrinting", num(Flag(kRestoreAfterPrinting)));
    put(u"SkipSpaces", num(Flag(kSkipSpaces)));
    put(u"ShowInFiller", num(Flag(kShowInFiller)));
    put(u"Value", m_pOwner ? m_pOwner->GetValueText() : CString());
    put(u"Prompt", m_strPrompt);
    put(u"InputFormat", m_strInputMask);
    put(u"MinLength", num(m_nMinLength));
    put(u"MandatoryField", num(m_bMandatoryField ? 1 : 0));
    put(u"ClearAfterPrint", num(m_bClearAfterPrint ? 1 : 0));
    put(u"ValueFromAList", num(m_bValueFromPickList ? 1 : 0));
    put(u"UpdateAfterPrinting", num(m_bUpdateAfterPrinting ? 1 : 0));
    // 0 means no list, 1 the local list, 2 the shared one. Items are written out for the local
    // list only; a shared list is stored by name and looked up again on reading.
    const int list = !GetPickListUse() ? 0 : Flag(kSharedPickList) ? 2 : 1;
    put(u"ExistValueList", num(list));
    if (list == 1) {
        put(u"DefaultValueList", m_localPickList.GetDefaultValue());
        put(u"ValueListNumberItems", num(m_localPickList.GetCount()));
        // Keys count from 1: three items become Value1, Value2 and Value3, with
        // ValueListNumberItems 3.
        for (LONG i = 0; i < m_localPickList.GetCount(); ++i)
            put(CString::Formatted(CString(u"Value%ld"), long(i + 1)), m_localPickList.GetValueAt(i));
    } else if (list == 2) {
        put(u"NameListInGloblistDat", m_sharedPickList.GetListName());
    }
    return TRUE;
}

BOOL CInputFormat::ReadProfile(LPCTSTR section, LPCTSTR file)
{
    // One buffer serves all text keys, so each result is copied into a CString before the next
    // read; the terminator leaves room for 255 characters.
    TCHAR buffer[256];
    auto text = [&](LPCTSTR key, LPCTSTR def) {
        GetPrivateProfileString(section, key, def, buffer, 256, file);
        return CString(buffer);
    };
    auto integer = [&](LPCTSTR key, int def) { return int(GetPrivateProfileInt(section, key, def, file)); };
    const int global = integer(u"Global", 0);
    bool fileThere = false;
    if (global == 2) {
        // Must come before SyncValueFile, which does nothing unless the file flag is set.
        SetFromAFile(TRUE);
        CString name = text(u"FileName", u"");
        const auto exists = [](const CString& n) {
            const CString path = ResolveValueFilePath(n);
            struct stat st {};
            return !path.IsEmpty() && ::lstat(QFile::encodeName(path.qstr()).constData(), &st) == 0;
        };
        if (!exists(name)) {
            // Not found as written: the same name in another letter case in its folder, else
            // its last part in the data folder. The name keeps its letter case.
            QString written = name.qstr();
            // Qt splits paths at forward slashes, so backslashes are turned first; otherwise
            // "jobs\lot.txt" would look like a bare file name. Only this copy changes, not the
            // stored name.
            written.replace(u'\\', u'/');
            const QFileInfo info(written);
            const QString folder = written.contains(u'/') ? info.path() : GetDataFolder().qstr();
            CString match;
            if (!folder.isEmpty()) {
                QDir dir(folder);
                for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden))
                    if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0) {
                        match = CString(dir.filePath(entry));
                        break;
                    }
            }
            // The match is checked through ResolveValueFilePath again, so a file found by listing
            // a folder still has to lie within the permitted folders.
            if (!match.IsEmpty() && exists(match))
                name = match;
            else if (!GetDataFolder().IsEmpty())
                name = GetDataFolder() + CString(u"/") + LastPart(name);
            else
                name = LastPart(name);
        }
        // Taken after the name is settled; it decides further down whether setting the value may
        // also write the file.
        fileThere = exists(name);
        // Read only: nothing is created while settings are read.
        SyncValueFile(name, FALSE);
        // SyncValueFile does not store a name it only reads from, so it is stored here, whether or
        // not the file exists.
        m_strFileName = name;
    } else {
        // Drops old shared objects and the file flag first. The shared flag is then set directly,
        // with no object made, so no shared file is read here; ReadSharedValue builds the object
        // when it is needed.
        SetShared(kSourceLocal);
        SetFlag(kShared, (global & 1) ? TRUE : FALSE);
        m_strFileName.Empty();
    }
    SetFlag(kRestoreAfterPrinting, integer(u"RestoreAfterPrinting", 0) & 1);
    SetFlag(kSkipSpaces, integer(u"SkipSpaces", 0) & 1);
    SetFlag(kShowInFiller, integer(u"ShowInFiller", 1) & 1);
    const CString value = text(u"Value", u"");
    // A value file is written with the value only when it exists: reading settings creates
    // no file.
    if (m_pOwner) {
        // A value that does not live in a file takes the "Value" entry even when it is empty.
        if (!m_bFromAFile)
            m_pOwner->SetValue(value, TRUE);
        else if (!value.IsEmpty())
            m_pOwner->SetValue(value, fileThere ? TRUE : FALSE);
        // An empty "Value" leaves what the value file holds.
    }
    m_strRestoreValue = value;
    m_strPrompt = text(u"Prompt", u"");
    m_strInputMask = text(u"InputFormat", u"");
    // Read as text and trimmed before conversion: " 5 " gives 5, and text that is no number gives
    // 0.
    m_nMinLength = LONG(text(u"MinLength", u"0").qstr().trimmed().toLong());
    m_bMandatoryField = integer(u"MandatoryField", 0) ? TRUE : FALSE;
    // Written as "ClearAfterPrint"; older settings used "ClearAfterPrinting".
    m_bClearAfterPrint = (integer(u"ClearAfterPrint", integer(u"ClearAfterPrinting", 0))) ? TRUE : FALSE;
    m_bValueFromPickList = integer(u"ValueFromAList", 0) ? TRUE : FALSE;
    m_bUpdateAfterPrinting = integer(u"UpdateAfterPrinting", 0) ? TRUE : FALSE;
    switch (integer(u"ExistValueList", 0)) {
    case 1: {
        SetFlag(kPickListUse, TRUE);
        SetFlag(kSharedPickList, FALSE);
        m_localPickList.RemoveAll();
        m_localPickList.SetDefaultValue(text(u"DefaultValueList", u""));
        const int n = integer(u"ValueListNumberItems", 0);
        // The cap bounds the loop when the stored count is absurdly large. An item whose key is
        // missing is added as an empty string, so the positions of the others hold.
        for (int i = 1; i <= n && i <= 100000; ++i)
            m_localPickList.GetValues().Add(text(CString::Formatted(CString(u"Value%ld"), long(i)), u""));
        break;
    }
    case 2:
        SetFlag(kPickListUse, TRUE);
        SetFlag(kSharedPickList, TRUE);
        // Emptied first because LoadSharedList only appends; a list that cannot be found therefore
        // leaves no old items behind.
        m_sharedPickList.RemoveAll();
        m_sharedPickList.SetListName(text(u"NameListInGloblistDat", u""));
        LoadSharedList(m_sharedPickList.GetListName(), m_sharedPickList.GetValues());
        break;
    // A value other than 1 or 2 switches both list flags off but leaves the lists' contents alone;
    // GetPickList then returns null.
    default:
        SetFlag(kPickListUse, FALSE);
        SetFlag(kSharedPickList, FALSE);
        break;
    }
    return TRUE;
}
