#include "core/CDbgReport.h"

#include "core/EngineSettings.h"
#include "platform/system/Module.h"
#include "platform/system/Paths.h"
#include "platform/system/SECFileSystem.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QtEndian>

#include <fcntl.h>
#include <unistd.h>

#include <climits>

CDbgReport theTrace;

namespace {
constexpr int kMaxBufferKb = 64 * 1024; // 64 MB

// The folder of the running program, ending in "\".
CString ProgramFolder() { return SECFileSystem::GetPath(marlo::ModuleFileName()); }
} // namespace

CDbgReport::CDbgReport() : m_nProcessId(DWORD(getpid())) {
    m_strFolder = ProgramFolder();
    SetFileName(u"DbgReport.log");
}

CDbgReport::~CDbgReport() {
    if (m_bHasBuffer) Trace(__FILE__, __LINE__, this, u"CDbgReport::~CDbgReport");
    FreeBuffer();
}

void CDbgReport::CreateBuffer() {
    try {
        m_text.clear();
        m_text.reserve(m_nBufferSize / 2);
        m_bHasBuffer = true;
    } catch (const std::bad_alloc&) {
        m_bHasBuffer = false; // switched on, but writes nothing
        return;
    }
    QString header = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("dddd, MMMM dd, yyyy HH:mm:ss")) + QStringLiteral("\n\n");
    Append(header.toStdU16String());
}

void CDbgReport::FreeBuffer() {
    m_bHasBuffer = false;
    std::u16string().swap(m_text);
}

void CDbgReport::Enable(BOOL on) {
    on = on ? TRUE : FALSE;
    if (on == m_bEnabled) return;
    m_bEnabled = on;
    if (on) CreateBuffer();
    else FreeBuffer();
}

void CDbgReport::SetBufferSize(int kb) {
    // 0, negative or huge settings once gave a zero-size buffer; keep a sane range.
    kb = std::clamp(kb, 1, kMaxBufferKb);
    DWORD size = DWORD(kb) * 1024;
    DWORD old = m_nBufferSize;
    m_nBufferSize = size;
    if (!m_bEnabled) return;
    if (!m_bHasBuffer) {
        CreateBuffer();
    } else if (size < old) {
        m_text.clear(); // shrinking empties the log
        m_text.shrink_to_fit();
        m_text.reserve(size / 2);
    } else {
        m_text.reserve(size / 2);
    }
}

void CDbgReport::SetFileName(LPCTSTR name) {
    CString file(name ? name : u"");
    const CString folder = SECFileSystem::GetPath(file);
    if (!folder.IsEmpty()) { // a name without a folder keeps the current one
        m_strFolder = folder;
        file = SECFileSystem::GetFileName(file);
    }
    int dot = file.ReverseFind(u'.');
    if (dot >= 0) {
        m_strBaseName = file.Left(dot + 1);
        m_strExtension = file.Mid(dot + 1);
    } else {
        m_strBaseName = file + u".";
        m_strExtension = u"log";
    }
}

CString CDbgReport::GetLogFilePath() const {
    CString path = m_strFolder + m_strBaseName + CString::Formatted(u"(%x).", m_nProcessId) + m_strExtension;
    path.Replace(u'\\', u'/');
    return path;
}

CString CDbgReport::OneLine(CString text) {
    text.Replace(u"\r\n", u" ");
    text.Replace(u'\n', u' ');
    text.Replace(u'\r', u' ');
    return text;
}

void CDbgReport::Trace(const char* sourceFile, int line, const void* object, LPCTSTR text) {
    if (!m_bHasBuffer) return;
    Trace(CString(sourceFile ? sourceFile : "").GetString(), line, object, text);
}

void CDbgReport::Trace(LPCTSTR sourceFile, int line, const void* object, LPCTSTR text) {
    if (!m_bHasBuffer) return;
    CString source(sourceFile ? sourceFile : u"");
    if (!m_nFullName) source = SECFileSystem::GetFileName(source);
    m_strSourceName = source;
    // The object's address as a full 64-bit signed value.
    m_strLastLine.Format(u"%s\t%d\t%lld\t", m_strSourceName, line, static_cast<long long>(reinterpret_cast<intptr_t>(object)));
    if (text) {
        m_strLastLine += text;
        m_strLastLine += u'\t';
    }
    m_strLastLine += u'\n';
    Append(m_strLastLine.ToU16());
    WriteFile();
}

void CDbgReport::Append(const std::u16string& line) {
    const size_t capacityChars = m_nBufferSize / 2; // including the terminating zero
    auto fits = [&](size_t held, size_t add) { return held + add + 1 <= capacityChars; };
    if (!fits(m_text.size(), line.size())) {
        // Drop the oldest lines, as many as the buffer has KB, until the new line fits.
        const size_t perStep = std::max<size_t>(1, m_nBufferSize / 1024);
        while (!m_text.empty() && !fits(m_text.size(), line.size())) {
            size_t cut = 0;
            for (size_t n = 0; n < perStep && cut < m_text.size(); ++n) {
                size_t lf = m_text.find(u'\n', cut);
                cut = lf == std::u16string::npos ? m_text.size() : lf + 1;
            }
            m_text.erase(0, cut);
        }
    }
    if (fits(m_text.size(), line.size())) {
        m_text += line;
    } else {
        // A single line longer than the whole buffer keeps only what fits.
        m_text.assign(line, 0, capacityChars - 1);
    }
}

void CDbgReport::WriteFile() const {
    // Opened as every engine file is: a drive letter needs its mapping, names ignore case.
    // The mapped path is kept, so the destructor's line, written while the process ends,
    // does not need the path layer again.
    const CString path = GetLogFilePath();
    if (path != m_strMappedFrom) {
        m_nativePath = marlo::NativePath(path);
        m_strMappedFrom = path;
    }
    const QString& native = m_nativePath;
    if (native.isEmpty()) return;
    int fd = ::open(QFile::encodeName(native).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return; // the line stays in the buffer for the next rewrite
    QByteArray bytes;
    bytes.reserve(qsizetype(2 + (m_text.size() + 1) * 2));
    bytes.append(char(0xFF)).append(char(0xFE));
    for (char16_t c : m_text) bytes.append(char(c & 0xFF)).append(char(c >> 8));
    bytes.append(char(0)).append(char(0));
    const char* p = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= size_t(n);
    }
    ::close(fd);
}

void StartTraceFromSettings(CDbgReport& trace, IEngineSettings& settings) {
    if (settings.GetLngValue(226) == 0) return; // "DbgReport"
    trace.Enable(TRUE);
    long kb = settings.GetLngValue(227); // "DbgReportFileSize"
    trace.SetBufferSize(int(std::clamp<long>(kb, INT_MIN, INT_MAX)));
    trace.SetFullName(int(settings.GetLngValue(228) != 0)); // "DbgReportFullName"
    trace.SetFileName(settings.GetStrValue(229));            // "DbgReportFileName"
}
