/*
 * Reads string tables from text files and answers texts by numeric id and language.
 * LoadStringTableLibrary calls Load, which returns the library already kept under the file's
 * absolute path, or has FromText and Parse build one and stores it in a process-wide map. That map
 * is guarded by one mutex and owns its libraries, so callers must not delete what Load or Find
 * returns. Lookups go through LoadString, which tries the engine's current language first; they
 * take no lock, since no method here changes a table after parsing.
 */
#include "core/CStringTableLibrary.h"

#include "core/CDbgReport.h"
#include "core/CGlossaHook.h"
#include "platform/system/Paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cstdio>
#include <memory>
#include <mutex>

namespace {
std::mutex g_libsMutex;
std::map<QString, std::unique_ptr<CStringTableLibrary>>& Libraries() {
    static std::map<QString, std::unique_ptr<CStringTableLibrary>> libs;
    return libs;
}

QString Unescape(const QString& v) {
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        QChar c = v[i];
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (c == u'\\' && i + 1 < v.size()) {
            QChar n = v[++i];
            if (n == u'n') out += u'\n';
            else if (n == u't') out += u'\t';
            else if (n == u'r') out += u'\r';
            else out += n; // \\ and \" and anything else: the character itself
        } else {
            out += c;
        }
    }
    return out;
}

// A library is known by its file's absolute file-system path; empty when the path cannot be
// mapped to the file system.
QString LibraryKey(LPCTSTR path) {
    const QString native = marlo::NativePath(path);
    return native.isEmpty() ? QString() : QFileInfo(native).absoluteFilePath();
}

bool ParseId(const QString& key, uint* id) {
    bool ok = false;
    // 0x400 and 1024 name the same id; *id is left alone when the digits do not parse or overflow.
    uint v = key.startsWith(u"0x", Qt::CaseInsensitive) ? key.mid(2).toUInt(&ok, 16) : key.toUInt(&ok, 10);
    if (ok) *id = v;
    return ok;
}
} // namespace

void CStringTableLibrary::Parse(const QString& text) {
    std::unordered_map<UINT, QString>* section = nullptr;
    const QStringList lines = text.split(u'\n');
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            qsizetype close = line.indexOf(u']');
            bool ok = false;
            uint lang = close > 1 ? line.mid(1, close - 1).trimmed().toUInt(&ok, 16) : 0;
            // A bad header clears section, so the lines under it are skipped until the next good
            // one; a language that appears twice goes on filling the same table.
            section = ok && lang <= 0xFFFF ? &m_languages[WORD(lang)] : nullptr;
            continue;
        }
        qsizetype eq = line.indexOf(u'=');
        uint id = 0;
        if (!section || eq <= 0 || !ParseId(line.left(eq).trimmed(), &id)) continue;
        QString value = line.mid(eq + 1).trimmed();
        // The quotes come off after trimming, so blanks inside them survive; a value that ends in
        // \" keeps both its quotes.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"') && !value.endsWith(u"\\\""))
            value = value.mid(1, value.size() - 2);
        section->emplace(id, Unescape(value)); // the first of a repeated id stands
    }
}

// The result is not entered in the shared map here, so a caller other than Load owns it.
CStringTableLibrary* CStringTableLibrary::FromText(const QString& text, const CString& path) {
    auto* lib = new CStringTableLibrary;
    lib->m_strPath = path;
    lib->Parse(text);
    return lib;
}

CStringTableLibrary* CStringTableLibrary::Find(LPCTSTR path) {
    if (!path || !*path) return nullptr;
    const QString key = LibraryKey(path);
    std::lock_guard<std::mutex> lock(g_libsMutex);
    auto it = Libraries().find(key);
    return it == Libraries().end() ? nullptr : it->second.get();
}

CStringTableLibrary* CStringTableLibrary::Load(LPCTSTR path) {
    if (!path || !*path) return nullptr;
    const QString key = LibraryKey(path);
    if (key.isEmpty()) return nullptr;
    // The lock is held over reading and parsing too, so two threads asking for one file cannot
    // both load it; a failed open is not remembered, and a later call tries again.
    std::lock_guard<std::mutex> lock(g_libsMutex);
    auto it = Libraries().find(key);
    if (it != Libraries().end()) return it->second.get();
    QFile f(key);
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    std::unique_ptr<CStringTableLibrary> lib(FromText(QString::fromUtf8(bytes), CString(key)));
    CStringTableLibrary* result = lib.get();
    Libraries().emplace(key, std::move(lib));
    return result;
}

BOOL CStringTableLibrary::GetString(UINT id, WORD language, CString& out) const {
    auto lang = m_languages.find(language);
    if (lang == m_languages.end()) return FALSE;
    auto it = lang->second.find(id);
    if (it == lang->second.end()) return FALSE;
    out = CString(it->second);
    return TRUE;
}

BOOL CStringTableLibrary::LoadString(UINT id, CString& out) const {
    const WORD current = theGlossaHook.GetLanguage();
    if (GetString(id, current, out)) return TRUE;
    for (const auto& [lang, strings] : m_languages) {
        // The low ten bits are the primary language: 0x0809 and 0x0409 both give 9. The map is
        // ordered by identifier, so the lowest matching language that holds the id wins.
        if ((lang & 0x3FF) != (current & 0x3FF) || lang == current) continue;
        auto it = strings.find(id);
        if (it != strings.end()) {
            out = CString(it->second);
            return TRUE;
        }
    }
    return GetString(id, 0x0409, out);
}

int CStringTableLibrary::GetStringCount() const {
    int n = 0;
    for (const auto& l : m_languages) n += int(l.second.size());
    return n;
}

CStringTableLibrary* LoadStringTableLibrary(const CString& path) {
    CStringTableLibrary* lib = CStringTableLibrary::Load(path);
    if (!lib) {
        // The path is shown as this system writes paths, not in the engine's stored form.
        QString shown;
        if (!marlo::ConvertSeparators(path.qstr(), &shown)) shown = path.qstr();
        CString message = CString(u"Cannot load, String Table dll at :\n") + CString(shown);
        std::fprintf(stderr, "%s\n", message.ToUtf8().c_str());
        theTrace.TraceIfEnabled(__FILE__, __LINE__, nullptr, message);
    }
    return lib;
}
