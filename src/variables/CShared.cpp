#include "variables/CShared.h"

#include "automation/IShared.h"
#include "core/CDbgReport.h"
#include "core/CMarloApp.h"
#include "core/KernelClients.h"
#include "platform/automation/OleInterfaces.h"
#include "platform/foundation/CArchive.h"
#include "variables/CSharedCounter.h"
#include "variables/ValueFileIO.h"
#include "core/EngineSettings.h"

#include <QtCore/QFile>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kOpenAttempts = 10;

CString& DefaultFolder()
{
    static CString folder;
    return folder;
}

LONG& DefaultTimeOut()
{
    static LONG ms = 5000;
    return ms;
}

LONG ReadTimeOut()
{
    CMarloApp* app = AfxGetMarloApp();
    IVokProfiles* profiles = app ? app->GetProfiles() : nullptr;
    if (profiles && profiles->IsBound())
        return LONG(profiles->GetLngValue(kSettingSharedFileTimeOut));
    return DefaultTimeOut();
}

QByteArray Native(const CString& path) { return QFile::encodeName(path.qstr()); }

struct EscapePair {
    const char16_t* ch;
    const char16_t* esc;
};
// Applied in this order; undone in the reverse order.
constexpr EscapePair kEscapes[] = {
    {u"{", u"{lb}"}, {u"}", u"{rb}"}, {u"\\", u"{bh}"}, {u"/", u"{sh}"}, {u":", u"{cn}"}, {u"*", u"{ak}"},
    {u"?", u"{qk}"}, {u"\"", u"{qs}"}, {u"<", u"{ls}"}, {u">", u"{gr}"}, {u"|", u"{vr}"},
};

} // namespace

CString EscapeSharedName(const CString& name)
{
    if (name.IsEmpty())
        return name;
    CString s = name;
    for (const EscapePair& e : kEscapes)
        s.Replace(e.ch, e.esc);
    return s;
}

CString UnescapeSharedName(const CString& name)
{
    if (name.IsEmpty())
        return name;
    CString s = name;
    for (int i = int(std::size(kEscapes)) - 1; i >= 0; --i)
        s.Replace(kEscapes[i].esc, kEscapes[i].ch);
    return s;
}

std::recursive_mutex& CShared::FilesLock()
{
    static std::recursive_mutex lock;
    return lock;
}

CShared::CShared(const CString& name, BOOL bReadNow, const CString& extension) : m_strExtension(extension)
{
    SetName(name);
    m_nWait = WaitPerAttempt();
    if (bReadNow)
        Read();
}

CShared::CShared(const CString& name, const CString& value, const CString& extension)
    : CShared(name, FALSE, extension)
{
    m_strValue = value;
}

CShared::~CShared()
{
    if (m_pFace) {
        m_pFace->Release(TRUE);
        m_pFace = nullptr;
    }
    // A file left open goes with its descriptor (and its lock); its read-only mark stays off.
    CloseFile();
}

LONG CShared::WaitPerAttempt()
{
    const LONG timeOut = ReadTimeOut();
    return timeOut > 0 ? LONG(std::min<double>(double(timeOut) * 0.1, 60000.0)) : 0;
}

qint64 CShared::GetHoldWait() { return qint64(WaitPerAttempt()) * kOpenAttempts; }

void CShared::SetDefaultFolder(const CString& folder) { DefaultFolder() = folder; }
void CShared::SetDefaultTimeOut(LONG ms) { DefaultTimeOut() = ms; }

CString CShared::GetFolder()
{
    if (CMarloApp* app = AfxGetMarloApp(); app && !app->GetDefaultSharedVarPath().IsEmpty())
        return app->GetDefaultSharedVarPath();
    return DefaultFolder();
}

void CShared::SetName(const CString& name)
{
    if (name.IsEmpty() || name.CompareNoCase(m_strName) == 0)
        return;
    CString lower = name;
    lower.MakeLower();
    m_strName = UnescapeSharedName(lower);
    BuildPath();
}

void CShared::BuildPath()
{
    // The escaped name holds no separator, so the file is always one name inside the folder.
    // The extension may come from a stored document: one with a separator is refused, so that
    // it cannot lead the file out of the folder (it is still stored back as it was read).
    const CString file = EscapeSharedName(m_strName);
    QString folder = GetFolder().qstr();
    folder.replace(u'\\', u'/');
    const QString ext = m_strExtension.qstr();
    if (folder.isEmpty() || file.IsEmpty() || file.qstr().contains(QChar(0)) || ext.contains(QChar(0))
        || ext.contains(u'/') || ext.contains(u'\\')) {
        m_strPath.Empty();
        return;
    }
    if (!folder.endsWith(u'/'))
        folder += u'/';
    m_strPath = CString(folder + file.qstr() + m_strExtension.qstr());
}

void CShared::SetValue(const CString& text)
{
    // A change of letter case alone keeps the value as it is.
    if (text.CompareNoCase(m_strValue) != 0)
        m_strValue = text;
}

BOOL CShared::SetReadOnly(BOOL bFlag)
{
    if (m_strPath.IsEmpty())
        return FALSE;
    const QByteArray path = Native(m_strPath);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT ? TRUE : FALSE;
    if (!IsOwnRegularFile(st))
        return FALSE;
    const mode_t want = bFlag ? (st.st_mode & ~S_IWUSR) : (st.st_mode | S_IWUSR);
    if ((st.st_mode & 07777) == (want & 07777))
        return TRUE;
    // The mark belongs to the file's owner; another user of the group goes by the group's rights.
    if (st.st_uid != ::geteuid())
        return TRUE;
    return ::chmod(path.constData(), want & 07777) == 0 ? TRUE : FALSE;
}

BOOL CShared::TryOpenOnce(int mode, int* err)
{
    *err = 0;
    const QByteArray path = Native(m_strPath);
    const int access = mode == modeReadWrite ? O_RDWR : O_RDONLY;
    const int common = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    bool created = false;
    int fd = ::open(path.constData(), access | common | O_CREAT | O_EXCL, 0664);
    if (fd >= 0)
        created = true;
    else if (errno == EEXIST)
        fd = ::open(path.constData(), access | common);
    if (fd < 0) {
        *err = errno;
        return FALSE;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !IsOwnRegularFile(st)) {
        ::close(fd);
        *err = EINVAL;
        return FALSE;
    }
    if (created)
        ::fchmod(fd, 0664); // the group of the folder shares the file whatever the creator's umask
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Held by another station: poll the lock over one wait before the attempt counts as failed.
    if (!LockWholeFile(fd, mode == modeReadWrite, m_nWait)) {
        *err = EAGAIN;
        ::close(fd);
        return FALSE;
    }
    m_fd = fd;
    m_nOpenMode = mode;
    return TRUE;
}

BOOL CShared::Open(int mode)
{
    std::lock_guard guard(FilesLock());
    if (m_nOpenMode != 0 || (mode != modeRead && mode != modeReadWrite) || m_strPath.IsEmpty())
        return FALSE;
    if (!SetReadOnly(FALSE))
        return FALSE;
    // Another station that closes the file marks it read-only again: access denied then only
    // means the mark must be cleared once more, which costs no attempt while the time-out runs.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(m_nWait) * kOpenAttempts);
    int round = 0;
    for (int attempt = 0; attempt < kOpenAttempts;) {
        int err = 0;
        if (TryOpenOnce(mode, &err))
            return TRUE;
        if (err == EACCES || err == EPERM) {
            SetReadOnly(FALSE);
            if (std::chrono::steady_clock::now() < deadline) {
                PollPause(std::min(round++, 7));
                continue;
            }
        } else if (err != EAGAIN && err != EINTR) {
            // A missing folder, a refused name (a link, no regular file) is no station holding
            // the file: waiting does not help.
            break;
        }
        ++attempt;
    }
    TRACE_TEXT(this, CString(u"Shared: file not opened: ") + m_strPath);
    return FALSE;
}

void CShared::CloseFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

BOOL CShared::Close()
{
    std::lock_guard guard(FilesLock());
    if (m_nOpenMode == 0)
        return FALSE;
    // The mark is set while the lock is still held, so that it never falls on a file that the
    // next station already holds.
    const BOOL marked = SetReadOnly(TRUE);
    CloseFile();
    m_nOpenMode = 0;
    m_bWasOpen = FALSE;
    return marked;
}

BOOL CShared::ReadOpen()
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return FALSE;
    if (st.st_size > kMaxFileBytes) {
        TRACE_TEXT(this, CString(u"Shared: value file too large, not read: ") + m_strPath);
        return FALSE;
    }
    QByteArray bytes;
    if (!ReadWholeFile(m_fd, kMaxFileBytes, &bytes))
        return FALSE;
    m_strValue = DecodeFileText(bytes, &m_bUnicode, &m_bMark, &m_bSwapped);
    m_bKnownBytes = true;
    m_knownBytes = bytes;
    m_strKnownValue = m_strValue;
    return TRUE;
}

BOOL CShared::WriteOpen()
{
    if (m_nOpenMode != modeReadWrite || m_fd < 0)
        return FALSE;
    // A value read from the file and not changed since goes back as the bytes it was read from:
    // decoding is not always reversible (a byte undefined in the code page reads as U+FFFD).
    const bool unchanged = m_bKnownBytes && m_strValue.qstr() == m_strKnownValue.qstr();
    const QByteArray bytes = unchanged ? m_knownBytes : EncodeFileText(m_strValue, &m_bUnicode, &m_bMark, &m_bSwapped);
    // Nothing of a longer earlier value stays behind (an empty value empties the file).
    if (!WriteWholeFile(m_fd, bytes)) {
        m_bKnownBytes = false;
        return FALSE;
    }
    m_bKnownBytes = true;
    m_knownBytes = bytes;
    m_strKnownValue = m_strValue;
    return TRUE;
}

CString CShared::DecodeFileText(const QByteArray& bytes, BOOL* unicode, BOOL* mark, BOOL* swapped)
{
    *unicode = *mark = *swapped = FALSE;
    const auto b = [&](qsizetype i) { return uchar(bytes[i]); };
    if (bytes.size() >= 2 && bytes.size() % 2 == 0) {
        if (b(0) == 0xFF && b(1) == 0xFE)
            *unicode = *mark = TRUE;
        else if (b(0) == 0xFE && b(1) == 0xFF)
            *unicode = *mark = *swapped = TRUE;
        else {
            // No mark: UTF-16 when every character has a zero high byte and a non-zero low
            // byte, in one byte order or the other.
            bool le = true, be = true;
            for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
                le = le && b(i) != 0 && b(i + 1) == 0;
                be = be && b(i) == 0 && b(i + 1) != 0;
            }
            *unicode = le || be;
            *swapped = be && !le;
        }
    }
    if (!*unicode)
        return CString::FromAnsi(std::string_view(bytes.constData(), size_t(bytes.size())));
    std::u16string text;
    text.reserve(size_t(bytes.size() / 2));
    for (qsizetype i = *mark ? 2 : 0; i + 1 < bytes.size(); i += 2)
        text.push_back(*swapped ? char16_t(b(i) << 8 | b(i + 1)) : char16_t(b(i + 1) << 8 | b(i)));
    return CString(QString::fromUtf16(text.data(), qsizetype(text.size())));
}

QByteArray CShared::EncodeFileText(const CString& text, BOOL* unicode, BOOL* mark, BOOL* swapped)
{
    if (!*unicode) {
        bool lossy = false;
        QByteArray bytes = text.ToAnsi(&lossy);
        if (!lossy)
            return bytes;
        // A text that the ANSI code page cannot hold goes to the file as UTF-16LE with a mark.
        *unicode = *mark = TRUE;
        *swapped = FALSE;
    }
    QByteArray bytes;
    bytes.reserve(text.GetLength() * 2 + 2);
    if (*mark)
        bytes.append(*swapped ? "\xFE\xFF" : "\xFF\xFE", 2);
    for (QChar c : text.qstr()) {
        const char16_t u = c.unicode();
        const char lo = char(u & 0xFF), hi = char(u >> 8);
        bytes.append(*swapped ? hi : lo);
        bytes.append(*swapped ? lo : hi);
    }
    return bytes;
}

BOOL CShared::Read()
{
    std::lock_guard guard(FilesLock());
    m_bWasOpen = m_nOpenMode != 0;
    if (!m_bWasOpen && !Open(modeRead))
        return FALSE;
    const CString before = m_strValue;
    const BOOL read = ReadOpen();
    if (!read)
        m_strValue = before;
    if (m_bWasOpen)
        return read;
    const BOOL closed = Close();
    return read && closed;
}

BOOL CShared::Write()
{
    std::lock_guard guard(FilesLock());
    m_bWasOpen = m_nOpenMode != 0;
    if (!m_bWasOpen && !Open(modeReadWrite))
        return FALSE;
    const BOOL written = WriteOpen();
    if (m_bWasOpen)
        return written;
    const BOOL closed = Close();
    return written && closed;
}

IDispatch* CShared::GetIDispatch(IDispatch* parent)
{
    if (!parent)
        return nullptr;
    if (!m_pFace)
        m_pFace = CreateFace(parent);
    return m_pFace ? m_pFace->GetDispatch() : nullptr;
}

IBaseInterface* CShared::CreateFace(IDispatch* parent) { return new IShared(this, CCmdTarget::FromIDispatch(parent)); }

void CShared::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    if (ar.IsStoring()) {
        ar.WriteCString(m_strName);
        ar.WriteCString(CString());
        ar.WriteCString(m_strExtension);
        ar.WriteCString(m_strValue);
        ar << m_nIndex << m_nOpenMode << m_bWasOpen;
    } else {
        CString dropped;
        LONG openMode = 0;
        ar.ReadCString(m_strName);
        ar.ReadCString(dropped);
        ar.ReadCString(m_strExtension);
        ar.ReadCString(m_strValue);
        ar >> m_nIndex >> openMode >> m_bWasOpen;
    }
    TRACE_EXIT(this);
}

// ---- list entries

LONG CSharedList::GetNumber() const
{
    bool ok = false;
    const int n = m_strName.qstr().toInt(&ok);
    return ok ? LONG(n) : 0;
}

void CSharedList::SetNumber(LONG n) { SetName(CString::Formatted(CString(u"%d"), int(n))); }
