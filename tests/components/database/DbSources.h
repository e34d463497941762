// What the database tests of the layer and of the merge database both set up: the three records
// every test source holds, and unixODBC pointed at a SQLite database through a private
// odbcinst.ini and odbc.ini.
#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QProcess>
#include <QtCore/QString>

#include <cstdlib>

namespace dbtest {

struct Record {
    const char* code;
    const char* name;
    const char* price;
};

// Values chosen to need quoting, a separator inside a value, an empty value and non-ASCII text.
inline const Record kRecords[3] = {
    {"A-1", "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", "3.50"},
    {"B;2", "Say \"hi\", ok", "10"},
    {"C3", "", "0.99"},
};

// Writes odbcinst.ini and odbc.ini into dir, the latter with the SQLite database db as the data
// source dsn, and makes unixODBC read them. unixODBC reads its configuration from the
// environment, so this is done once before the first connection. False when a file could not be
// written.
inline bool UseSqliteDataSource(const QString& dir, const QString& dsn, const QString& db)
{
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };
    const bool written =
        write(dir + "/odbcinst.ini",
              "[SQLite3]\nDescription=SQLite3\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n") &&
        write(dir + "/odbc.ini", ("[" + dsn + "]\nDriver=SQLite3\nDatabase=" + db + "\n").toUtf8());
    setenv("ODBCSYSINI", dir.toUtf8().constData(), 1);
    setenv("ODBCINI", (dir + "/odbc.ini").toUtf8().constData(), 1);
    return written;
}

// Builds a tiny shared library whose constructor creates the file marker: a library that any
// code path loads leaves the marker behind. False when the compiler is missing or fails.
inline bool BuildMarkerLibrary(const QString& dir, const QString& library, const QString& marker)
{
    const QString source = dir + "/marker_" + QString::number(qHash(library)) + ".c";
    QFile f(source);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write("#include <stdio.h>\n"
            "__attribute__((constructor)) static void loaded(void) {\n"
            "  FILE* f = fopen(\"" + marker.toUtf8() + "\", \"w\"); if (f) fclose(f);\n"
            "}\n"
            "int sqlite3_extension_init(void* db, char** err, const void* api) { return 0; }\n");
    f.close();
    return QProcess::execute("cc", {"-shared", "-fPIC", "-o", library, source}) == 0 && QFile::exists(library);
}

} // namespace dbtest
