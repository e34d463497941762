// A temporary installation for the settings tests: a root folder holding Version.inf and
// the startup folder "prod\" (Qn.ini, System\Users\), and a registry file whose
// "Product Path" names the startup folder.
#pragma once
#include "components/access/CNetworkService.h"
#include "platform/foundation/CString.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cstdlib>
#include <map>
#include <string>

namespace settings_test {

// A text in UTF-8, to compare and print.
inline std::string s(const CString& c) { return c.ToUtf8(); }

inline void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The keys of an INI file, "SECTION/key" (section upper-cased, key as written) -> value.
inline std::map<std::string, std::string> readIni(const QString& path) {
    std::map<std::string, std::string> out;
    QString section;
    for (QString line : QString::fromUtf8(readFile(path)).split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).toUpper();
            continue;
        }
        int eq = int(line.indexOf(u'='));
        if (eq > 0)
            out[(section + u'/' + line.left(eq).trimmed()).toStdString()] = line.mid(eq + 1).trimmed().toStdString();
    }
    return out;
}

struct TempInstall {
    QTemporaryDir dir;
    QString root;    // file-system form, ends in "/"
    QString startup; // root + "prod/"
    QString users;   // startup + "System/Users/"

    explicit TempInstall(bool withUsersFolder = true) {
        // an installation has its network service, which names the user in the by-user mode
        marlo::access::RegisterNetworkServiceClasses();
        root = dir.path() + u'/';
        startup = root + "prod/";
        users = startup + "System/Users/";
        QDir().mkpath(withUsersFolder ? users : startup);
        setRegistry(startup);
        ::setenv("MARLO_REGISTRY_MACHINE", (root + "registry-machine.ini").toUtf8().constData(), 1);
    }
    // The registry value "Product Path", written as the engine stores paths.
    void setRegistry(const QString& productPath) {
        const QString reg = root + "registry-user.ini";
        writeFile(reg, "[Software\\Vok.Applications\\Current Vare]\nProduct Path=sz:" +
                           QString(productPath).replace(u'/', u'\\').toUtf8() + "\n");
        ::setenv("MARLO_REGISTRY_USER", reg.toUtf8().constData(), 1);
    }
    QString qnIni() const { return startup + "Qn.ini"; }
    // The startup folder in the engine's form.
    CString startupWin() const { return CString(QString(startup).replace(u'/', u'\\')); }
};

} // namespace settings_test
