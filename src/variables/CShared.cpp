#include "variables/CShared.h"

#include "core/CMarloApp.h"
#include "platform/foundation/CArchive.h"

#include <QtCore/QFile>

namespace {
CString& DefaultFolder()
{
    static CString folder;
    return folder;
}
} // namespace

CShared::CShared(const CString& name, BOOL bReadNow, const CString& extension) : m_strExtension(extension)
{
    SetName(name);
    if (bReadNow)
        Read();
}

CShared::~CShared() = default;

void CShared::SetDefaultFolder(const CString& folder) { DefaultFolder() = folder; }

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
    m_strName = name;
    m_strName.MakeLower();
    BuildPath();
}

void CShared::BuildPath()
{
    // A name that could leave the folder gets no path: reads and writes then fail.
    if (m_strName.FindOneOf(u"/\\") >= 0 || m_strName.Find(u"..") >= 0) {
        m_strPath.Empty();
        return;
    }
    QString folder = GetFolder().qstr();
    folder.replace(u'\\', u'/');
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    m_strPath = CString(folder + m_strName.qstr() + m_strExtension.qstr());
}

void CShared::SetValue(const CString& text)
{
    if (text.CompareNoCase(m_strValue) != 0)
        m_strValue = text;
}

BOOL CShared::Open(int mode)
{
    if (m_nOpenMode != 0 || m_strPath.IsEmpty())
        return FALSE;
    m_nOpenMode = mode;
    return TRUE;
}

BOOL CShared::Close()
{
    m_nOpenMode = 0;
    m_bWasOpen = FALSE;
    return TRUE;
}

BOOL CShared::Read()
{
    m_bWasOpen = IsOpen();
    if (m_strPath.IsEmpty())
        return FALSE;
    QFile f(m_strPath.qstr());
    if (!f.open(QIODevice::ReadOnly))
        return FALSE;
    const QByteArray bytes = f.read(1 << 20);
    if (bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xFE)
        m_strValue = CString(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                                (bytes.size() - 2) / 2));
    else
        m_strValue = CString::FromAnsi(std::string_view(bytes.constData(), size_t(bytes.size())));
    return TRUE;
}

BOOL CShared::Write()
{
    m_bWasOpen = IsOpen();
    if (m_strPath.IsEmpty())
        return FALSE;
    QFile f(m_strPath.qstr());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return FALSE;
    const QByteArray bytes = m_strValue.ToAnsi();
    return f.write(bytes) == bytes.size() && f.flush() ? TRUE : FALSE;
}

void CShared::Serialize(CArchive& ar)
{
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
}
