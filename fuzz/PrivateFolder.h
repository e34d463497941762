// The private temporary folder of the fuzz targets that read files from disk (in memory where
// possible), and writing an input into it. Nothing is written outside that folder: HOME, TMPDIR
// and the XDG folders point into it before anything runs.
#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <cstdlib>

namespace fuzz_files {

// The folder (with a trailing separator), made once; removed when the fuzzer exits normally.
inline const QString& Folder()
{
    static const QString path = [] {
        // In memory where the system offers it: every save syncs its file, which on a disk costs
        // more than the whole open and save.
        const QFileInfo shm(u"/dev/shm"_qs);
        const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
        static QTemporaryDir dir(base + u"/marlo-fuzz-XXXXXX"_qs);
        const QByteArray local = dir.path().toLocal8Bit();
        for (const char* name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                 "XDG_RUNTIME_DIR"})
            ::setenv(name, local.constData(), 1);
        QDir(dir.path()).mkpath(u"tmp"_qs);
        return dir.path() + u'/';
    }();
    return path;
}

inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

} // namespace fuzz_files
