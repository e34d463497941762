// Shared by the targets that open whole label files: the input is written to a file in the
// private folder, opened as a document, saved under another name and the saved file opened and
// saved again. The document's temporary files go to a folder inside the private folder.
#pragma once
#include "document/CLabelDoc.h"
#include "platform/system/IniStore.h"
#include "variables/CShared.h"
#include "variables/VariableKinds.h"
#include "PrivateFolder.h"

#include <QtCore/QFile>

#include <cstdint>
#include <cstdlib>
#include <functional>

namespace fuzz_labelfile {

using fuzz_files::Folder;
using fuzz_files::WriteFile;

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

// Opens the bytes as a label file named name, hands the opened document to afterOpen (with the
// file's path), saves what was read to another file and opens and saves that. When MARLO_FUZZ_KEEP_SAVED names a folder, each first save is copied there (how the
// seeds of saved label files are made).
inline void OpenSaveReopen(const QByteArray& bytes, const QString& name,
                           const std::function<void(CLabelDoc&, const CString&)>& afterOpen = {})
{
    RegisterVariableKinds();
    const QString& dir = Folder();
    // Shared counters and values of the label live in the private folder, and a held file is
    // not waited for: nothing else holds them.
    static const bool shared = [&] {
        QDir(dir).mkpath(u"shared"_qs);
        CShared::SetDefaultFolder(CString(dir + u"shared/"_qs));
        CShared::SetDefaultTimeOut(10);
        return true;
    }();
    (void)shared;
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
