/*
 * Keeps a Windows-style registry in two INI files, one for the user root and one for the machine
 * root: a key is a section named by its full path, a value one line of typed text. A call turns
 * its handle into a root and a path through Resolve. Reads then look in the document that Load
 * returns, while changes go through UpdateIniFile, whose callback checks the key again on the
 * document it is about to change. Names and data are encoded on the way in and decoded on the way
 * out. Handles pin nothing, so a key can vanish while one is open.
 */
#include "platform/system/Registry.h"

#include "platform/system/IniStore.h"
#include "platform/system/Paths.h"
#include "platform/system/SysErrors.h"

#include <QtCore/QDir>

#include <algorithm>
#include <cstring>

// What an opened handle points to. RegOpenKeyEx and RegCreateKeyEx allocate it and RegCloseKey
// deletes it, so the caller owes one close per successful open. The predefined keys are plain
// numbers and have no such object.
struct HKEY__ {
    int root; // 0 user, 1 machine
    // Full path from the root, not from the key it was opened under; it doubles as the section
    // name. Empty means the root itself.
    QString path;
};

namespace marlo {

namespace {

// The predefined keys are sign-extended 32-bit values, as on 64-bit Windows.
const ULONG_PTR kClassesRoot = reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT);
const ULONG_PTR kCurrentUser = reinterpret_cast<ULONG_PTR>(HKEY_CURRENT_USER);
const ULONG_PTR kLocalMachine = reinterpret_cast<ULONG_PTR>(HKEY_LOCAL_MACHINE);


// Splitting and joining again drops empty parts, so stray backslashes do not make a different key:
// "Software" and "\App\\UI\" give "Software\App\UI".
QString JoinPath(const QString& base, const QString& sub) {
    QStringList parts = base.split(u'\\', Qt::SkipEmptyParts);
    parts += sub.split(u'\\', Qt::SkipEmptyParts);
    return parts.join(u'\\');
}

// The root and path a handle stands for; false for a handle that is none of ours.
bool Resolve(HKEY key, int* root, QString* path) {
    const ULONG_PTR v = reinterpret_cast<ULONG_PTR>(key);
    if (v == kCurrentUser) { *root = 0; *path = QString(); return true; }
    if (v == kLocalMachine) { *root = 1; *path = QString(); return true; }
    // HKEY_CLASSES_ROOT is a view into the machine file: "X" under it and "Software\Classes\X"
    // under HKEY_LOCAL_MACHINE are the same section.
    if (v == kClassesRoot) { *root = 1; *path = QStringLiteral("Software\\Classes"); return true; }
    // Must come before the dereference below: other values in the predefined range are numbers,
    // not pointers. Whatever passes this line is taken to be a live HKEY__, so a handle must not
    // be used after RegCloseKey.
    if (!key || (v >= kClassesRoot && v <= kClassesRoot + 0xFF)) return false;
    *root = key->root;
    *path = key->path;
    return true;
}

// The environment variable wins when it is not empty. It is read at each call, so a change also
// redirects handles that are already open.
QString FilePath(int root) {
    const char* env = root == 0 ? "MARLO_REGISTRY_USER" : "MARLO_REGISTRY_MACHINE";
    QString p = QString::fromLocal8Bit(qgetenv(env));
    if (!p.isEmpty()) return p;
    return ConfigFolder() + (root == 0 ? QStringLiteral("/user.reg.ini") : QStringLiteral("/machine.reg.ini"));
}

// Gives a read-only snapshot, or null when the file cannot be loaded; callers treat null as a
// registry without keys or values. Pointers taken from the document need the shared_ptr to stay
// alive.
std::shared_ptr<const IniDocument> Load(int root) { return LoadIniFile(FilePath(root)); }

// The registry file of a root, its folder made when missing (a first write creates both).
QString WritableFile(int root) {
    const QString file = FilePath(root);
    const qsizetype slash = file.lastIndexOf(u'/');
    if (slash > 0) QDir().mkpath(file.left(slash));
    return file;
}

// A key exists if it has its own section or if a deeper one implies it: with "A\B\C" alone stored,
// "A" and "A\B" exist too. A root exists even without a file.
bool KeyExists(const IniDocument* doc, const QString& path) {
    if (path.isEmpty()) return true;
    if (!doc) return false;
    if (doc->HasSection(path)) return true;
    // The closing backslash keeps "Soft" from matching "Software\App".
    const QString prefix = path.toCaseFolded() + u'\\';
    for (const QString& s : doc->SectionNames())
        if (s.toCaseFolded().startsWith(prefix)) return true;
    return false;
}

// Collects the direct subkeys by cutting the next path part out of each deeper section name: for
// "Software", the section "Software\App\UI" yields "App". Spellings that differ in case count
// once, and the first one met is kept.
QStringList Children(const IniDocument* doc, const QString& path) {
    QStringList out;
    if (!doc) return out;
    const QString prefix = path.isEmpty() ? QString() : path.toCaseFolded() + u'\\';
    QStringList folded;
    for (const QString& s : doc->SectionNames()) {
        if (!s.toCaseFolded().startsWith(prefix) || s.size() <= prefix.size()) continue;
        const QString child = s.mid(prefix.size()).section(u'\\', 0, 0);
        if (child.isEmpty() || folded.contains(child.toCaseFolded())) continue;
        folded << child.toCaseFolded();
        out << child;
    }
    // Sorting makes the index used by RegEnumKeyEx independent of the order of sections in the
    // file.
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return out;
}

// Picks the characters that would not survive as INI text: line breaks and NUL, "=" in a name,
// blanks at either end, and a first character that could make a name look like a section or a
// comment. "%" is included because it starts an escape.
bool NeedsEscape(const QString& s, qsizetype i, bool isName) {
    const QChar c = s[i];
    if (c == u'%' || c == u'\r' || c == u'\n' || c == QChar(0)) return true;
    if (isName && c == u'=') return true;
    const bool edge = i == 0 || i == s.size() - 1;
    if (edge && (c == u' ' || c == u'\t')) return true;
    if (isName && i == 0 && (c == u'[' || c == u';' || (c == u'@' && s.size() == 1) || c == u'"' || c == u'\'')) return true;
    if (!isName && edge && (c == u'"' || c == u'\'')) return true;
    return false;
}

QString Escape(const QString& s, bool isName) {
    QString r;
    r.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        // Two hexadecimal digits are enough, as the characters NeedsEscape picks are all below
        // 0x100: the name "a=b" becomes "a%3Db".
        if (NeedsEscape(s, i, isName))
            r += QString::asprintf("%%%02X", unsigned(s[i].unicode()));
        else
            r += s[i];
    }
    return r;
}

QString Unescape(const QString& s) {
    QString r;
    r.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        // A "%" without two hexadecimal digits after it is kept as it stands, so hand-edited text
        // still reads.
        if (s[i] == u'%' && i + 2 < s.size()) {
            bool ok = false;
            const ushort v = s.mid(i + 1, 2).toUShort(&ok, 16);
            if (ok) {
                r += QChar(v);
                i += 2;
                continue;
            }
        }
        r += s[i];
    }
    return r;
}

// The unnamed default value is stored under "@". A value really named "@" is escaped to "%40", so
// the two cannot collide.
QString EncodeName(const QString& name) { return name.isEmpty() ? QStringLiteral("@") : Escape(name, true); }
QString DecodeName(const QString& key) { return key == u"@" ? QString() : Unescape(key); }

// A stored value as its type and bytes.
bool DecodeValue(const QString& text, DWORD* type, QByteArray* bytes) {
    const int colon = int(text.indexOf(u':'));
    if (colon < 0) return false;
    const QString tag = text.left(colon);
    const QString data = text.mid(colon + 1);
    // Puts back the terminator that EncodeValue leaves out: "sz:abc" gives 8 bytes, three
    // characters and a NUL.
    auto utf16 = [](const QString& s) {
        QByteArray b(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
        b.append('\0').append('\0');
        return b;
    };
    if (tag == u"sz" || tag == u"expand" || tag == u"multi") {
        *type = tag == u"sz" ? REG_SZ : tag == u"expand" ? REG_EXPAND_SZ : REG_MULTI_SZ;
        *bytes = utf16(Unescape(data));
        return true;
    }
    if (tag == u"dword" || tag == u"qword") {
        bool ok = false;
        const qulonglong v = data.toULongLong(&ok, 16);
        if (!ok) return false;
        *type = tag == u"dword" ? REG_DWORD : REG_QWORD;
        const int n = tag == u"dword" ? 4 : 8;
        bytes->resize(n);
        // Lowest byte first, as Windows programs expect in memory: "dword:00000102" gives 02 01 00
        // 00.
        for (int i = 0; i < n; ++i) (*bytes)[i] = char((v >> (8 * i)) & 0xFF);
        return true;
    }
    if (tag == u"hex" || tag.startsWith(u"hex(")) {
        *type = REG_BINARY;
        // The type number stands in hexadecimal between the brackets: "hex(b)" is type 11. On
        // failure type and bytes may already have been changed, so callers must not use them after
        // false.
        if (tag != u"hex") {
            bool ok = false;
            *type = tag.mid(4, tag.size() - 5).toUInt(&ok, 16);
            if (!ok) return false;
        }
        bytes->clear();
        for (const QString& h : data.split(u',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const uint b = h.trimmed().toUInt(&ok, 16);
            if (!ok || b > 0xFF) return false;
            bytes->append(char(b));
        }
        return true;
    }
    return false;
}

// The tag before the colon tells DecodeValue how to read the rest. Types without a text form of
// their own are written as hexadecimal bytes, with the type number in the tag unless it is
// REG_BINARY.
QString EncodeValue(DWORD type, const BYTE* data, DWORD size) {
    auto text = [&](bool multi) {
        const DWORD n = size / 2;
        QString s(reinterpret_cast<const QChar*>(data), qsizetype(n));
        // A single string ends at its first NUL, and anything the caller passed after it is not
        // stored.
        if (!multi) {
            const qsizetype nul = s.indexOf(QChar(0));
            if (nul >= 0) s.truncate(nul);
        } else {
            while (s.endsWith(QChar(0))) s.chop(1); // the terminators come back on reading
            // One NUL is kept to end the last string, and DecodeValue adds the one that ends the
            // list: "a", "b" is stored as "multi:a%00b%00" and read back with two NULs at the end.
            s += QChar(0);
        }
        return Escape(s, false);
    };
    switch (type) {
    case REG_SZ: return QStringLiteral("sz:") + text(false);
    case REG_EXPAND_SZ: return QStringLiteral("expand:") + text(false);
    case REG_MULTI_SZ: return QStringLiteral("multi:") + text(true);
    case REG_DWORD:
        if (size >= 4) {
            DWORD v;
            memcpy(&v, data, 4);
            return QString::asprintf("dword:%08x", unsigned(v));
        }
        break;
    case REG_QWORD:
        if (size >= 8) {
            uint64_t v;
            memcpy(&v, data, 8);
            return QString::asprintf("qword:%016llx", static_cast<unsigned long long>(v));
        }
        break;
    default: break;
    }
    QString r = type == REG_BINARY ? QStringLiteral("hex:") : QString::asprintf("hex(%x):", unsigned(type));
    for (DWORD i = 0; i < size; ++i) {
        if (i) r += u',';
        r += QString::asprintf("%02x", unsigned(data[i]));
    }
    return r;
}

// The Windows size protocol, in bytes: without a buffer it reports the size needed; with one too
// small it reports that size, copies nothing and returns ERROR_MORE_DATA.
LSTATUS CopyData(const QByteArray& bytes, LPBYTE data, LPDWORD size) {
    const DWORD n = DWORD(bytes.size());
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    if (!data) {
        *size = n;
        return ERROR_SUCCESS;
    }
    if (*size < n) {
        *size = n;
        return ERROR_MORE_DATA;
    }
    memcpy(data, bytes.constData(), n);
    *size = n;
    return ERROR_SUCCESS;
}

// Sizes are in characters and differ by direction: on entry room including the NUL, on return the
// length without it. A caller that loops must reset the size before each call: after "Path" it
// holds 4, and 4 is too small for "Path" again.
LSTATUS CopyName(const QString& name, LPTSTR buffer, LPDWORD size) {
    if (!buffer || !size) return ERROR_INVALID_PARAMETER;
    if (*size < DWORD(name.size()) + 1) return ERROR_MORE_DATA;
    memcpy(buffer, name.utf16(), size_t(name.size()) * sizeof(TCHAR));
    buffer[name.size()] = 0;
    *size = DWORD(name.size());
    return ERROR_SUCCESS;
}

// Sets the last error to the status as well, so a success clears an earlier error.
LSTATUS Finish(LSTATUS s) {
    SetLastError(DWORD(s));
    return s;
}

} // namespace

QString RegistryFilePath(HKEY root) {
    int r;
    QString p;
    return Resolve(root, &r, &p) ? FilePath(r) : QString();
}

// Asks for the size first, then for the data; if the value grows in between, the second call fails
// and the result is false. A REG_DWORD is given as decimal text, and REG_EXPAND_SZ text is
// returned unexpanded. On false, *value is untouched.
bool RegGetString(HKEY root, const CString& subKey, const CString& name, CString* value) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(root, subKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    bool ok = false;
    if (RegQueryValueEx(k, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        QByteArray b(qsizetype(size), '\0');
        if (RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(b.data()), &size) == ERROR_SUCCESS) {
            if (type == REG_SZ || type == REG_EXPAND_SZ) {
                QString s(reinterpret_cast<const QChar*>(b.constData()), qsizetype(size / 2));
                const qsizetype nul = s.indexOf(QChar(0));
                if (nul >= 0) s.truncate(nul);
                *value = CString(s);
                ok = true;
            } else if (type == REG_DWORD && size == 4) {
                DWORD v;
                memcpy(&v, b.constData(), 4);
                *value = CString(QString::number(v));
                ok = true;
            }
        }
    }
    RegCloseKey(k);
    return ok;
}

// Creates the key when needed. Use the returned status, not the last error, which RegCloseKey
// overwrites.
LSTATUS RegSetString(HKEY root, const CString& subKey, const CString& name, const CString& value) {
    HKEY k = nullptr;
    LSTATUS s = RegCreateKeyEx(root, subKey, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
    if (s != ERROR_SUCCESS) return s;
    // The size is in bytes and counts the terminating NUL: "abc" passes 8.
    s = RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.GetString()),
                      DWORD(value.GetLength() + 1) * 2);
    RegCloseKey(k);
    return s;
}

LSTATUS RegSetDword(HKEY root, const CString& subKey, const CString& name, DWORD value) {
    HKEY k = nullptr;
    LSTATUS s = RegCreateKeyEx(root, subKey, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
    if (s != ERROR_SUCCESS) return s;
    s = RegSetValueEx(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(k);
    return s;
}

} // namespace marlo

using namespace marlo;

LSTATUS RegOpenKeyEx(HKEY key, LPCTSTR subKey, DWORD, REGSAM, PHKEY result) {
    if (!result) return Finish(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    int root;
    QString base;
    if (!Resolve(key, &root, &base)) return Finish(ERROR_INVALID_HANDLE);
    const QString path = JoinPath(base, ArgText(subKey));
    auto doc = Load(root);
    // An empty subKey opens the same key again, as a second handle with its own close.
    if (!KeyExists(doc.get(), path)) return Finish(ERROR_FILE_NOT_FOUND);
    *result = new HKEY__{root, path};
    return Finish(ERROR_SUCCESS);
}

LSTATUS RegCreateKeyEx(HKEY key, LPCTSTR subKey, DWORD, LPTSTR, DWORD, REGSAM, const void*, PHKEY result,
                       LPDWORD disposition) {
    if (!result) return Finish(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    int root;
    QString base;
    if (!Resolve(key, &root, &base)) return Finish(ERROR_INVALID_HANDLE);
    const QString path = JoinPath(base, ArgText(subKey));
    if (!IniDocument::IsValidSectionName(path)) return Finish(ERROR_INVALID_PARAMETER);
    bool existed = KeyExists(Load(root).get(), path);
    // A key implied by a deeper section counts as existing but still gets its own section here, so
    // it outlives the deletion of its subkeys.
    if (!existed || (!path.isEmpty() && !Load(root)->HasSection(path))) {
        BOOL ok = UpdateIniFile(WritableFile(root), true, IniDocument::Encoding::Utf8Bom, [&](IniDocument& doc) {
            // Asked again on the document being changed, and before sections are added, since
            // afterwards the answer would be true for a new key too.
            existed = KeyExists(&doc, path);
            // every key on the way gets its section, so that it lists and opens by itself
            const QStringList parts = path.split(u'\\', Qt::SkipEmptyParts);
            bool changed = false;
            for (int i = 1; i <= parts.size(); ++i) {
                const QString p = parts.mid(0, i).join(u'\\');
                if (!doc.HasSection(p)) {
                    doc.ReplaceSection(p, {});
                    changed = true;
                }
            }
            return changed ? IniChange::Changed : IniChange::Unchanged;
        });
        if (!ok) return Finish(LSTATUS(GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED));
    }
    if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = new HKEY__{root, path};
    return Finish(ERROR_SUCCESS);
}

LSTATUS RegCloseKey(HKEY key) {
    int root;
    QString path;
    if (!Resolve(key, &root, &path)) return Finish(ERROR_INVALID_HANDLE);
    const ULONG_PTR v = reinterpret_cast<ULONG_PTR>(key);
    // Closing a predefined key succeeds but must not delete it, as it is no heap object.
    if (v < kClassesRoot || v > kClassesRoot + 0xFF) delete key;
    return Finish(ERROR_SUCCESS);
}

LSTATUS RegQueryValueEx(HKEY key, LPCTSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    int root;
    QString path;
    if (!Resolve(key, &root, &path)) return Finish(ERROR_INVALID_HANDLE);
    auto doc = Load(root);
    // text points into doc, so doc must live until the value is decoded.
    const QString* text = doc ? doc->Value(path, EncodeName(ArgText(name))) : nullptr;
    DWORD t = 0;
    QByteArray bytes;
    if (!text || !DecodeValue(*text, &t, &bytes)) return Finish(ERROR_FILE_NOT_FOUND);
    // Set before the copy, so the caller learns the type even when the buffer is too small.
    if (type) *type = t;
    return Finish(CopyData(bytes, data, size));
}

LSTATUS RegSetValueEx(HKEY key, LPCTSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    int root;
    QString path;
    if (!Resolve(key, &root, &path)) return Finish(ERROR_INVALID_HANDLE);
    if (!data && size) return Finish(ERROR_INVALID_PARAMETER);
    // Keeps short numbers away from EncodeValue, which would store them as plain bytes of that
    // type and return too few bytes on reading.
    if ((type == REG_DWORD && size < 4) || (type == REG_QWORD && size < 8)) return Finish(ERROR_INVALID_PARAMETER);
    const QString k = EncodeName(ArgText(name));
    const QString v = EncodeValue(type, data, size);
    LSTATUS status = ERROR_SUCCESS;
    BOOL ok = UpdateIniFile(WritableFile(root), true, IniDocument::Encoding::Utf8Bom, [&](IniDocument& doc) {
        // The key may have been deleted since the handle was opened; writing anyway would bring it
        // back.
        if (!KeyExists(&doc, path)) {
            status = ERROR_KEY_DELETED;
            return IniChange::Failed;
        }
        doc.SetValue(path, k, v);
        return IniChange::Changed;
    });
    // A status set in the callback takes precedence. Otherwise the last error is used, with a
    // fallback so that a failed write cannot return ERROR_SUCCESS.
    if (!ok && status == ERROR_SUCCESS) status = LSTATUS(GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED);
    return Finish(status);
}

LSTATUS RegDeleteValue(HKEY key, LPCTSTR name) {
    int root;
    QString path;
    if (!Resolve(key, &root, &path)) return Finish(ERROR_INVALID_HANDLE);
    const QString k = EncodeName(ArgText(name));
    bool found = false;
    BOOL ok = UpdateIniFile(FilePath(root), false, IniDocument::Encoding::Utf8Bom, [&](IniDocument& doc) {
        // Stays false when the value is missing, which is reported as ERROR_FILE_NOT_FOUND though
        // the update itself succeeded.
        found = doc.DeleteKey(path, k);
        return found ? IniChange::Changed : IniChange::Unchanged;
    });
    if (!ok) return Finish(LSTATUS(GetLastError()));
    return Finish(found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
}

LSTATUS RegDeleteKey(HKEY key, LPCTSTR subKey) {
    int root;
    QString base;
    if (!Resolve(key, &root, &base)) return Finish(ERROR_INVALID_HANDLE);
    const QString path = JoinPath(base, ArgText(subKey));
    // A handle cannot delete its own key or a root; the key must be named below the handle.
    if (path.isEmpty() || path.compare(base, Qt::CaseInsensitive) == 0) return Finish(ERROR_ACCESS_DENIED);
    LSTATUS status = ERROR_SUCCESS;
    BOOL ok = UpdateIniFile(FilePath(root), false, IniDocument::Encoding::Utf8Bom, [&](IniDocument& doc) {
        if (!KeyExists(&doc, path)) {
            status = ERROR_FILE_NOT_FOUND;
            return IniChange::Failed;
        }
        // Subkeys must be deleted first: removing just this section would leave the key in
        // existence, implied by theirs.
        if (!Children(&doc, path).isEmpty()) {
            status = ERROR_ACCESS_DENIED;
            return IniChange::Failed;
        }
        doc.DeleteSection(path);
        return IniChange::Changed;
    });
    if (!ok && status == ERROR_SUCCESS) status = LSTATUS(GetLastError());
    if (ok && !Load(root)) status = ERROR_FILE_NOT_FOUND; // no file: nothing was there
    return Finish(status);
}

LSTATUS RegEnumKeyEx(HKEY key, DWORD index, LPTSTR name, LPDWORD nameSize, LPDWORD, LPTSTR cls, LPDWORD clsSize,
                     PFILETIME lastWrite) {
    int root;
    QString path;
    if (!Resolve(key, &root, &path)) return Finish(ERROR_INVALID_HANDLE);
    auto doc = Load(root);
    // The list is rebuilt at each call, so deletions shift the indexes: after deleting item 0 of
    // A, B, C, item 0 is B. Delete from the end, or keep asking for item 0.
    const QStringList children = Children(doc.get(), path);
    if (index >= DWORD(children.size())) return Finish(ERROR_NO_MORE_ITEMS);
    if (cls && clsSize && *clsSize > 0) {
        cls[0] = 0;
        *clsSize = 0;
    }
    if (lastWrite) *lastWrite = FILETIME{0, 0};
    return Finish(CopyName(children[qsizetype(index)], name, nameSize));
}

LSTATUS RegEnumValue(HKEY key, DWORD index, LPTSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                     LPDWORD dataSize) {
    int root;
    QString path;
    if (!Resolve(key, &root, &path)) return Finish(ERROR_INVALID_HANDLE);
    auto doc = Load(root);
    const QStringList names = doc ? doc->KeyNames(path) : QStringList();
    if (index >= DWORD(names.size())) return Finish(ERROR_NO_MORE_ITEMS);
    const QString& stored = names[qsizetype(index)];
    DWORD t = 0;
    QByteArray bytes;
    // Text that does not decode is listed as REG_NONE without data rather than ending the
    // enumeration; RegQueryValueEx reports such a value as not found.
    if (!DecodeValue(*doc->Value(path, stored), &t, &bytes)) {
        t = REG_NONE;
        bytes.clear();
    }
    // The name goes first, so *nameSize has already changed if the data then returns
    // ERROR_MORE_DATA; reset it before trying again.
    LSTATUS s = CopyName(DecodeName(stored), name, nameSize);
    if (s != ERROR_SUCCESS) return Finish(s);
    if (type) *type = t;
    return Finish(CopyData(bytes, data, dataSize));
}
