/*
 * Keeps named shared values in maps keyed by lower-cased name, with a separate index on each
 * member for access by position. On this it builds the shared pick lists, each stored as one text
 * file, and the set of such lists in the shared folder. A list's entries go to the file through
 * BuildText and come back through ParseText, under a recursive lock and a counted hold on the
 * file. The text last read or written is the baseline by which WriteChecked notices another
 * station's edit.
 */
#include "variables/CSharedCollection.h"

#include "automation/ISharedCollection.h"
#include "automation/ISharedListsCollection.h"
#include "core/CDbgReport.h"
#include "variables/CPickList.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Key(const CString& name) { return name.qstr().toLower(); }

const CString kDefaultKey(u"defaultvalue");

} // namespace

// ---- CSharedCollection

CSharedCollection::CSharedCollection(const CString& name, const CString& extension) : m_strExtension(extension)
{
    CSharedCollection::SetName(name);
    m_strOldName.Empty();
    m_strSearchPattern = CShared::GetFolder() + CString(u"/*") + m_strExtension;
}

CSharedCollection::~CSharedCollection() { ReleaseFace(); }

void CSharedCollection::ReleaseFace()
{
    if (m_pFace) {
        m_pFace->Release(TRUE);
        m_pFace = nullptr;
    }
}

IBaseInterface* CSharedCollection::CreateFace() { return new ISharedCollection(this); }

IDispatch* CSharedCollection::GetIDispatch()
{
    if (!m_pFace)
        m_pFace = CreateFace();
    return m_pFace ? m_pFace->GetDispatch() : nullptr;
}

BOOL CSharedCollection::WriteAll()
{
    for (LONG i = 0; i < GetCount(); ++i)
        if (CShared* member = GetAtIndex(i); member && !member->Write())
            return FALSE;
    return TRUE;
}

BOOL CSharedCollection::SetName(const CString& name)
{
    if (name.CompareNoCase(m_strName) != 0) {
        m_strOldName = m_strName;
        m_strName = name;
        m_strName.MakeLower();
    }
    return TRUE;
}

CShared* CSharedCollection::Find(const CString& name) const
{
    const auto it = m_members.find(Key(name));
    return it == m_members.end() ? nullptr : it->second.get();
}

CShared* CSharedCollection::FindOrAdd(const CString& name, const CString& value)
{
    if (name.IsEmpty())
        return nullptr;
    if (CShared* found = Find(name))
        return found;
    return Create(name, value);
}

// Looks through the members one by one because the map runs in key order, not index order: the
// keys "1", "2" and "10" lie there as "1", "10", "2".
CShared* CSharedCollection::GetAtIndex(LONG index) const
{
    for (const auto& [key, member] : m_members)
        if (member->GetIndex() == index)
            return member.get();
    return nullptr;
}

// Refuses a second member of the same name, whatever its case, and destroys the one passed in. The
// index is set when the count already includes the new member, so the first gets 0.
CShared* CSharedCollection::Insert(std::unique_ptr<CShared> member)
{
    const QString key = Key(member->GetName());
    if (m_members.count(key))
        return nullptr;
    CShared* p = member.get();
    m_members.emplace(key, std::move(member));
    p->SetIndex(GetCount() - 1);
    return p;
}

void CSharedCollection::DeleteAll() { m_members.clear(); }

// Builds a new map, as a key cannot be changed in place. The names must differ by then: emplace
// takes no second member under the same key, and that one would be lost.
void CSharedCollection::Rekey()
{
    std::map<QString, std::unique_ptr<CShared>> rekeyed;
    for (auto& [key, member] : m_members) {
        const QString k = Key(member->GetName());
        rekeyed.emplace(k, std::move(member));
    }
    m_members.swap(rekeyed);
}

BOOL CSharedCollection::RemoveAll()
{
    BOOL result = TRUE;
    while (!m_members.empty() && result)
        result = Remove(m_members.begin()->second.get());
    return result;
}

BOOL CSharedCollection::RemoveByName(const CString& name)
{
    CShared* m = Find(name);
    return m ? Remove(m) : FALSE;
}

BOOL CSharedCollection::RemoveAt(LONG index)
{
    CShared* m = GetAtIndex(index);
    return m ? Remove(m) : FALSE;
}

BOOL CSharedCollection::Remove(CShared* member)
{
    if (!member)
        return FALSE;
    // The pointer is compared as well, so a member of another collection that shares the name does
    // not remove this collection's own.
    const auto it = m_members.find(Key(member->GetName()));
    if (it == m_members.end() || it->second.get() != member)
        return FALSE;
    // Must come before the erase, because Renumber runs up to GetCount(), which still includes the
    // leaving member. With indices 0, 1, 2 and 1 leaving, it turns 2 into 1; after the erase the
    // count would be 2 and the loop would not run.
    Renumber(member->GetIndex());
    m_members.erase(it);
    return TRUE;
}

void CSharedCollection::Renumber(LONG index)
{
    for (LONG i = index + 1; i < GetCount(); ++i)
        if (CShared* m = GetAtIndex(i))
            m->SetIndex(i - 1);
}

// ---- CSharedLists

CSharedLists::CSharedLists(const CString& name, const CString& extension, const CPickList* source)
    : CSharedCollection(CString(), extension), m_file(CString(), CString(), extension)
{
    CSharedLists::SetName(name);
    m_strOldName.Empty();
    if (source) {
        // The source's name wins. The name given to the constructor then counts as the old name,
        // so a later successful Write also tries to delete the file under it.
        if (source->GetListName().CompareNoCase(m_strName) != 0)
            CSharedLists::SetName(source->GetListName());
        Create(kDefaultKey, source->GetDefaultValue());
        for (LONG i = 0; i < source->GetCount(); ++i)
            AddNumbered(source->GetValueAt(i), i + 1);
    } else {
        Read();
        // Even without a file the list starts with the default at index 0; FindValue, DeleteValue
        // and GetValueCount rely on this when they leave out one entry.
        if (GetCount() == 0)
            Create(kDefaultKey, CString());
    }
}

CSharedLists::~CSharedLists()
{
    while (m_nOpenCount > 0)
        Close();
}

BOOL CSharedLists::SetName(const CString& name)
{
    CSharedCollection::SetName(UnescapeSharedName(name));
    BuildPath();
    return TRUE;
}

void CSharedLists::BuildPath()
{
    // The file object builds the same path from the escaped name (which it undoes again).
    m_file.SetName(EscapeSharedName(m_strName));
    m_strPath = m_file.GetPath();
}

CShared* CSharedLists::Create(const CString& key, const CString& text)
{
    CString k = key;
    k.MakeLower();
    if (k.IsEmpty() || Find(k))
        return nullptr;
    return Insert(std::make_unique<CSharedList>(EscapeSharedName(k), text, CString(u".lst")));
}

CShared* CSharedLists::AddNumbered(const CString& text, LONG number)
{
    return Create(CString::Formatted(CString(u"%d"), int(number)), text);
}

CString CSharedLists::GetDefaultValue() const
{
    const CShared* d = Find(kDefaultKey);
    return d ? d->GetValue() : CString();
}

CShared* CSharedLists::FindValue(const CString& text) const
{
    for (LONG i = 1; i < GetCount(); ++i)
        if (CShared* e = GetAtIndex(i); e && e->GetValue().CompareNoCase(text) == 0)
            return e;
    return nullptr;
}

CShared* CSharedLists::AddValue(const CString& text)
{
    CString lower = text;
    lower.MakeLower();
    if (lower.IsEmpty() || FindValue(lower))
        return nullptr;
    // The next key follows from the count: a default and two values give GetValueCount() 2 and so
    // the key "3". It is free as long as the values are numbered without a gap.
    return FindOrAdd(CString::Formatted(CString(u"%d"), int(GetValueCount() + 1)), lower);
}

BOOL CSharedLists::DeleteValue(const CString& text)
{
    for (LONG i = 1; i < GetCount(); ++i) {
        CShared* e = GetAtIndex(i);
        if (!e || e->GetValue().CompareNoCase(text) != 0)
            continue;
        if (!Remove(e))
            return FALSE;
        // The keys stay 1, 2, ... without a gap.
        for (LONG j = i; j < GetCount(); ++j)
            if (CShared* m = GetAtIndex(j))
                m->SetNumber(j);
        // Remove has already moved later entries down one index. Deleting the first of three
        // values leaves "2" and "3" at indices 1 and 2; they get the numbers 1 and 2, but the map
        // files them under the old keys until this call.
        Rekey();
        return TRUE;
    }
    return FALSE;
}

CString CSharedLists::EscapeValue(const CString& text)
{
    CString s = text;
    // UnescapeValue undoes these steps in exactly the opposite order, so the two must change
    // together. A lone "{" first becomes "{lb}", then the next step escapes its closing brace too,
    // and the file holds "{lb{rb}".
    s.Replace(u"{", u"{lb}");
    s.Replace(u"}", u"{rb}");
    s.Replace(u"\r", u"{cr}");
    s.Replace(u"\n", u"{lf}");
    s.Replace(u"\"", u"{qs}");
    return s;
}

CString CSharedLists::UnescapeValue(const CString& text)
{
    if (text.Find(u'{') < 0)
        return text;
    CString s = text;
    // The braces come last: "{lb{rb}" turns into "{lb}" and then into "{". If they were resolved
    // first, a text that really reads "{qs}" would come out as a double quote.
    s.Replace(u"{qs}", u"\"");
    s.Replace(u"{lf}", u"\n");
    s.Replace(u"{cr}", u"\r");
    s.Replace(u"{rb}", u"}");
    s.Replace(u"{lb}", u"{");
    return s;
}

CString CSharedLists::BuildText() const
{
    QString text;
    text += QLatin1Char('[') + m_strName.qstr() + QLatin1String("]\n");
    for (LONG i = 0; i < GetCount(); ++i) {
        const CShared* e = GetAtIndex(i);
        if (!e)
            continue;
        text += e->GetName().qstr() + QLatin1String("=\"") + EscapeValue(e->GetValue()).qstr() + QLatin1String("\"\n");
    }
    return CString(text);
}

void CSharedLists::ParseText(const CString& content)
{
    DeleteAll();
    // The section named by the list (without regard to case); its keys in file order, the
    // first value of a key kept. Lines end at LF, CR LF or CR.
    const QStringList lines = content.qstr().split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    bool inSection = false;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            // The last bracket closes the section: a list's name may hold one itself.
            const qsizetype close = line.lastIndexOf(u']');
            // In "[a]b]" the last bracket is at 4, so the three characters from 1 on give the name
            // "a]b". Any other section switches reading off again.
            inSection = close > 0 && line.mid(1, close - 1).trimmed().compare(m_strName.qstr(), Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        // Only a pair of quotes is taken off, and the size check keeps a single quote from
        // counting as both. Spaces inside the quotes survive, as the trim came earlier.
        if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
            value = value.mid(1, value.size() - 2);
        // Unescaped only now, after lines and quotes have been cut, so a line break or quote
        // within a value cannot be mistaken for one of the file's own.
        if (!key.isEmpty() && !Find(CString(key)))
            Create(CString(key), UnescapeValue(CString(value)));
    }
}

BOOL CSharedLists::IsFileMissing() const
{
    // lstat does not follow links, so a link counts as present even when its target is gone. Any
    // failure of the call reads as missing, not just an absent file.
    struct stat st {};
    return m_strPath.IsEmpty() || ::lstat(QFile::encodeName(m_strPath.qstr()).constData(), &st) != 0 ? TRUE : FALSE;
}

BOOL CSharedLists::Read()
{
    std::lock_guard guard(m_lock);
    DeleteAll();
    // A missing file is a list without entries; the file is made only by a write.
    if (!IsOpen() && IsFileMissing())
        return TRUE;
    if (!m_file.Read())
        return FALSE;
    m_strBaseline = m_file.GetValue();
    ParseText(m_strBaseline);
    return TRUE;
}

BOOL CSharedLists::Open(int mode)
{
    std::lock_guard guard(m_lock);
    if (mode != CShared::modeRead && mode != CShared::modeReadWrite)
        return FALSE;
    if (m_nOpenCount > 0) {
        // A further open rides on one that may write, or a read on a read.
        if (m_nOpenMode == CShared::modeReadWrite || mode == CShared::modeRead) {
            ++m_nOpenCount;
            return TRUE;
        }
        return FALSE;
    }
    // Only the first open reaches the file object, and its mode lasts until the matching last
    // Close. A hold for reading therefore cannot be raised to one for writing.
    if (!m_file.Open(mode))
        return FALSE;
    m_nOpenMode = mode;
    m_nOpenCount = 1;
    return TRUE;
}

BOOL CSharedLists::Close()
{
    std::lock_guard guard(m_lock);
    if (m_nOpenCount == 0)
        return FALSE;
    if (--m_nOpenCount > 0)
        return TRUE;
    m_nOpenMode = 0;
    return m_file.Close();
}

BOOL CSharedLists::IsWritableName(const CString& name)
{
    // The section line holds the name as it is, and the reader splits lines at CR and LF and
    // trims each line and the name between the brackets: a name with a line break or with
    // spaces at either end would be written and never found again.
    const QString q = name.qstr();
    return !q.isEmpty() && !q.contains(u'\r') && !q.contains(u'\n') && q.trimmed() == q ? TRUE : FALSE;
}

BOOL CSharedLists::Write()
{
    std::lock_guard guard(m_lock);
    if (!IsWritableName(m_strName)) {
        TRACE_TEXT(this, CString(u"SharedLists: list name not written: it could not be read back"));
        return FALSE;
    }
    const CString text = BuildText();
    // Within Edit or WriteChecked this nests in the hold they already have, so the file is not let
    // go between their read and this write. Under a hold for reading only it fails.
    if (!Open(CShared::modeReadWrite))
        return FALSE;
    m_file.SetValue(text);
    const BOOL written = m_file.Write();
    if (written)
        m_strBaseline = text;
    const BOOL closed = Close();
    const BOOL result = written && closed;
    // The old file goes only once the new one is written and closed, so a failed write leaves the
    // file under the old name in place.
    if (result && !m_strOldName.IsEmpty()) {
        CShared old(EscapeSharedName(m_strOldName), CString(), m_strExtension);
        if (!old.GetPath().IsEmpty() && old.GetPath() != m_strPath) {
            struct stat st {};
            const QByteArray native = QFile::encodeName(old.GetPath().qstr());
            // Only a regular file is deleted, not a link or a folder. The old name is forgotten on
            // success alone, so otherwise the next Write tries again.
            if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(native.constData()) == 0)
                m_strOldName.Empty();
        }
    }
    return result;
}

BOOL CSharedLists::Edit(const std::function<void(CSharedLists&)>& edit)
{
    std::lock_guard guard(m_lock);
    // Refused before the open, which would leave an empty file under the name.
    if (!IsWritableName(m_strName) || !Open(CShared::modeReadWrite))
        return FALSE;
    // Replaces the entries in memory, so changes not yet written are dropped and the edit works on
    // what the file holds now. If this fails, the edit is not called.
    BOOL ok = Read();
    if (ok) {
        if (GetCount() == 0)
            Create(kDefaultKey, CString());
        edit(*this);
        ok = Write();
    }
    // Close stands first so that it runs even when ok is FALSE; the other way round, a failure
    // would leave the file held.
    return Close() && ok;
}

IBaseInterface* CSharedLists::CreateFace() { return new ISharedLists(this); }

BOOL CSharedLists::WriteChecked()
{
    std::lock_guard guard(m_lock);
    if (!IsWritableName(m_strName) || !Open(CShared::modeReadWrite))
        return FALSE;
    // What the file holds now, under the hold that the write keeps: another station's edit since
    // this one read the list is a conflict, and the file stays as that station left it.
    const CString before = m_file.GetValue();
    BOOL ok = m_file.Read();
    const CString current = m_file.GetValue();
    m_file.SetValue(before);
    // A conflict needs both differences. With baseline A, the file at B and C to write, the write
    // is refused; if this station also wants B, it goes on. A refusal keeps the baseline, so
    // trying again without a Read fails too while the file stays at B.
    if (ok && current != m_strBaseline && current != BuildText()) {
        TRACE_TEXT(this, CString(u"SharedLists: not written, another station changed the list: ") + m_strName);
        ok = FALSE;
    }
    if (ok)
        ok = Write();
    return Close() && ok;
}

// ---- CSharedListsCollection

CSharedListsCollection::CSharedListsCollection(const CString& extension) : m_strExtension(extension) { Refresh(); }

CSharedListsCollection::~CSharedListsCollection()
{
    if (m_pFace) {
        m_pFace->Release(TRUE);
        m_pFace = nullptr;
    }
}

IDispatch* CSharedListsCollection::GetIDispatch()
{
    if (!m_pFace)
        m_pFace = new ISharedListsCollection(this);
    return m_pFace->GetDispatch();
}

BOOL CSharedListsCollection::Write()
{
    BOOL ok = TRUE;
    for (auto& [key, list] : m_lists)
        if (!list->WriteChecked())
            ok = FALSE;
    // Only the lists removed here go: lists other stations added since the last scan stay.
    for (const CString& name : m_removed) {
        if (Find(name))
            continue; // added again since
        CShared file(EscapeSharedName(name), CString(), m_strExtension);
        // Opened for writing before it is deleted, so a file that cannot be opened that way is
        // left alone and counts as a failure.
        if (file.GetPath().IsEmpty() || !file.Open(CShared::modeReadWrite)) {
            ok = FALSE;
            continue;
        }
        const QByteArray native = QFile::encodeName(file.GetPath().qstr());
        struct stat st {};
        if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(native.constData()) != 0)
            ok = FALSE;
        file.Close();
    }
    // After any failure all the names stay, and the next Write goes through them again.
    if (ok)
        m_removed.clear();
    return ok;
}

BOOL CSharedListsCollection::Refresh()
{
    // Destroys the lists held, along with their unwritten edits; pointers handed out earlier are
    // dead.
    m_lists.clear();
    const QString folder = CShared::GetFolder().qstr();
    if (folder.isEmpty())
        return TRUE;
    QDir dir(folder);
    const QString ext = m_strExtension.qstr();
    const QFileInfoList files =
        dir.entryInfoList(QStringList{QStringLiteral("*") + ext}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo& info : files) {
        if (!info.isFile() || info.isSymLink())
            continue;
        const QString name = info.fileName().left(info.fileName().size() - ext.size());
        auto list = std::make_unique<CSharedLists>(CString(name), m_strExtension, nullptr);
        const QString key = list->GetName().qstr();
        // List names are lower case, so two files whose names differ only in case share a key; the
        // first one in the listing is kept.
        if (m_lists.count(key))
            continue;
        list->SetIndex(GetCount());
        m_lists.emplace(key, std::move(list));
    }
    return TRUE;
}

CSharedLists* CSharedListsCollection::Find(const CString& name) const
{
    const auto it = m_lists.find(name.qstr().toLower());
    return it == m_lists.end() ? nullptr : it->second.get();
}

CSharedLists* CSharedListsCollection::GetAtIndex(LONG index) const
{
    for (const auto& [key, list] : m_lists)
        if (list->GetIndex() == index)
            return list.get();
    return nullptr;
}

CSharedLists* CSharedListsCollection::Add(const CString& name)
{
    if (name.IsEmpty())
        return nullptr;
    if (CSharedLists* found = Find(name))
        return found;
    // The constructor reads a file that already exists under this name, so a list that is new here
    // may come with entries.
    auto list = std::make_unique<CSharedLists>(name, m_strExtension, nullptr);
    CSharedLists* p = list.get();
    list->SetIndex(GetCount());
    m_lists.emplace(list->GetName().qstr(), std::move(list));
    return p;
}

BOOL CSharedListsCollection::Remove(CSharedLists* list)
{
    if (!list)
        return FALSE;
    const auto it = m_lists.find(list->GetName().qstr());
    if (it == m_lists.end() || it->second.get() != list)
        return FALSE;
    const LONG index = list->GetIndex();
    for (auto& [key, other] : m_lists)
        if (other->GetIndex() > index)
            other->SetIndex(other->GetIndex() - 1);
    // The file itself stays until the collection's Write. The name must be noted before the erase,
    // which destroys the list.
    m_removed.push_back(list->GetName());
    m_lists.erase(it);
    return TRUE;
}

BOOL CSharedListsCollection::RemoveByName(const CString& name) { return Remove(Find(name)); }
BOOL CSharedListsCollection::RemoveAt(LONG index) { return Remove(GetAtIndex(index)); }
