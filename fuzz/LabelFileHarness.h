// Shared by the targets that open whole label files: the input is written to a file in a private
// temporary folder (in memory where possible), opened as a document, saved under another name and
// the saved file opened and saved again. Nothing is written outside that folder: the document's temporary files go to a
// folder inside it, and HOME, TMPDIR and the XDG folders point into it before anything runs.
#pragma once
#include "document/CLabelDoc.h"
#include "platform/system/IniStore.h"
#include "variables/VariableKinds.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <functional>

namespace fuzz_labelfile {

// The private folder, made once; removed when the fuzzer exits normally.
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

// The document with its temporary files in the private folder, and no converter (no program or
// library is ever started for an input).
class Doc : public CLabelDoc {
protected:
    CArrayConverter* GetFilterList() const override { return nullptr; }
    CString GetConvertersFolder() const override { return CString(Folder() + u"none/"_qs); }
    CString GetTempFolder() const override { return CString(Folder() + u"tmp/"_qs); }
    BOOL GetRemoveTempFiles() const override { return TRUE; }
    DWORD GetConverterTimeout() const override { return 1000; }
};

inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// Opens the bytes as a label file named name, hands the opened document to afterOpen (with the
// file's path), saves what was read to another file and opens and saves that. When MARLO_FUZZ_KEEP_SAVED names a folder, each first save is copied there (how the
// seeds of saved label files are made).
inline void OpenSaveReopen(const QByteArray& bytes, const QString& name,
                           const std::function<void(CLabelDoc&, const CString&)>& afterOpen = {})
{
    RegisterVariableKinds();
    const QString& dir = Folder();
    const QString in = dir + name, first = dir + u"saved.lbl"_qs, second = dir + u"saved-again.lbl"_qs;
    WriteFile(in, bytes);
    {
        Doc doc;
        const BOOL opened = doc.OnOpenDocument(CString(in));
        if (opened && afterOpen)
            afterOpen(doc, CString(in));
        if (opened && doc.OnSaveDocument(CString(first))) {
            if (const char* keep = std::getenv("MARLO_FUZZ_KEEP_SAVED"))
                QFile::copy(first, QString::fromLocal8Bit(keep) + u'/' +
                                       QString::number(qHash(bytes), 16) + u".lbl"_qs);
            Doc again;
            if (again.OnOpenDocument(CString(first)))
                again.OnSaveDocument(CString(second));
        }
    }
    for (const QString& f : {in, first, second})
        QFile::remove(f);
    // Each input starts from nothing read before.
    marlo::FlushIniCache();
}

} // namespace fuzz_labelfile
