/*
 * Holds a record of two strings and a 16-bit key word and moves it through an archive. The members
 * keep the strings readable in memory; Serialize scrambles them on the way out and undoes that on
 * the way in. The key word travels first because the loading side needs it for both strings behind
 * it. Construction fills the record from a file name or from key=value text.
 */
#include "document/CLabelPassword.h"

#include "platform/foundation/CArchive.h"
#include "platform/system/Paths.h"

#include <QtCore/QFileInfo>
#include <time.h>

namespace {

constexpr WORD kFallbackKey = 0x5A3C;

// The engine's file-exists helper traces the names it misses; this text may
// hold passwords, so it is tested here without a trace.
bool IsExistingFile(const CString& name)
{
    if (name.IsEmpty())
        return false;
    const QString path = marlo::NativePath(name);
    return !path.isEmpty() && QFileInfo::exists(path);
}

} // namespace

CLabelPassword::CLabelPassword(LPCTSTR lpszInit)
{
    Clear();
    if (!lpszInit)
        return;
    const CString text(lpszInit);
    // The name of an existing file is taken whole and not searched for keys, so both strings stay
    // empty.
    if (IsExistingFile(text)) {
        m_strSource = text;
        return;
    }
    m_strSource = GetKeyValue(text, CString(_T("FileName")), CString());
    m_strFirst = GetKeyValue(text, CString(_T("Password")), CString());
    m_strSecond = m_strFirst;
    if (m_strSource.IsEmpty())
        m_strSource = text;
}

CLabelPassword::~CLabelPassword() = default;

WORD CLabelPassword::NewKeyWord()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds cut to 32 bits. At 65536 the low word is 0 and the high word 1, so the key is
    // 1; no path returns zero.
    const DWORD ticks = DWORD(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
    if (LOWORD(ticks))
        return LOWORD(ticks);
    if (HIWORD(ticks))
        return HIWORD(ticks);
    return kFallbackKey;
}

void CLabelPassword::Clear()
{
    m_wKey = NewKeyWord();
    m_strSource.Empty();
    m_strFirst.Empty();
    m_strSecond.Empty();
}

void CLabelPassword::SetFileName(LPCTSTR lpsz)
{
    if (lpsz)
        m_strFirst = lpsz;
}

void CLabelPassword::SetPassword(LPCTSTR lpsz)
{
    if (lpsz)
        m_strSecond = lpsz;
}

CString CLabelPassword::Scramble(const CString& text, WORD key)
{
    QString s = text.qstr();
    for (QChar& c : s)
        c = QChar(char16_t(c.unicode() ^ key));
    return CString(s);
}

void CLabelPassword::Serialize(CArchive& ar, int nFileVersion)
{
    if (ar.IsStoring()) {
        ar << m_wKey;
        ar << Scramble(m_strFirst, m_wKey);
        ar << Scramble(m_strSecond, m_wKey);
        return;
    }
    Clear();
    if (nFileVersion <= 702)
        return;
    WORD key = 0;
    CString first, second;
    ar >> key;
    ar >> first;
    ar >> second;
    m_wKey = key ? key : NewKeyWord(); // a zero key would store the strings plain
    // Undone with the key as read, not with m_wKey, which may be a fresh replacement for a stored
    // zero.
    m_strFirst = Scramble(first, key);
    m_strSecond = Scramble(second, key);
}

CString CLabelPassword::GetKeyValue(const CString& source, const CString& key, const CString& lpszDefault,
                                    const CString& assign, const CString& separator)
{
    const QString needle = key.qstr() + assign.qstr();
    const qsizetype at = source.qstr().indexOf(needle, 0, Qt::CaseInsensitive);
    // An empty needle would match at position 0, so it counts as an absent key.
    if (at < 0 || needle.isEmpty())
        return lpszDefault;
    const qsizetype from = at + needle.size();
    // The last pair has no separator behind it: for "b" in "a=1;b=2" the value runs from 6 to the
    // end.
    qsizetype to = separator.IsEmpty() ? -1 : source.qstr().indexOf(separator.qstr(), from);
    if (to < 0)
        to = source.qstr().size();
    return CString(source.qstr().mid(from, to - from));
}
