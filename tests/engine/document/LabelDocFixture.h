// Helpers of the label document tests: files, compound files made by libgsf, streams read back
// by python3-olefile, and a document that takes its converter list and folders from the test.
#pragma once
#include "document/CArrayConverter.h"
#include "document/CFillerGrid.h"
#include "document/CFormat.h"
#include "document/CLabelDoc.h"
#include "document/CLabelPassword.h"
#include "platform/foundation/afx.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace labeldoc_test {

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a program with an argument vector; answers its exit code (-1 when it did not run).
inline int run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A compound file made by libgsf, holding one stream per (name, bytes), in that order; a name
// "storage/stream" puts the stream into a storage of that name.
inline bool makeOle(const QString& path, const std::vector<std::pair<QString, QByteArray>>& streams)
{
    QTemporaryDir dir;
    QStringList args{u"createole"_qs, path};
    for (const auto& [name, bytes] : streams) {
        writeFile(dir.filePath(name), bytes);
        const QString top = dir.filePath(name.section(u'/', 0, 0));
        if (!args.contains(top))
            args << top;
    }
    return run(u"gsf"_qs, args) == 0;
}

// Every stream of a compound file as olefile reads it: "name" (storages joined by "/") -> bytes.
inline std::map<QString, QByteArray> oleStreams(const QString& path)
{
    static const char* script =
        "import olefile, sys, json, base64\n"
        "o = olefile.OleFileIO(sys.argv[1])\n"
        "print(json.dumps({'/'.join(e): base64.b64encode(o.openstream(e).read()).decode()"
        " for e in o.listdir(streams=True, storages=False)}))\n";
    QByteArray out;
    std::map<QString, QByteArray> result;
    if (run(u"/usr/bin/python3"_qs, {u"-c"_qs, QString::fromUtf8(script), path}, &out) != 0)
        return result;
    const QJsonObject obj = QJsonDocument::fromJson(out).object();
    for (auto it = obj.begin(); it != obj.end(); ++it)
        result[it.key()] = QByteArray::fromBase64(it.value().toString().toLatin1());
    return result;
}

// A summary-information value as olefile prints it (an attribute of its metadata; text values
// without their ending zero).
inline QString oleMeta(const QString& path, const QString& attribute)
{
    const QString script = u"import olefile, sys\nm = olefile.OleFileIO(sys.argv[1]).get_metadata()\n"
                           u"print(getattr(m, sys.argv[2]))\n"_qs;
    QByteArray out;
    run(u"/usr/bin/python3"_qs, {u"-c"_qs, script, path, attribute}, &out);
    return QString::fromUtf8(out).remove(QChar(0)).trimmed();
}

// Bytes an archive writes.
template <class F> QByteArray archiveBytes(F&& write)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        write(ar);
        ar.Close();
    }
    const ULONGLONG n = file.GetLength();
    QByteArray bytes(qsizetype(n), '\0');
    file.SeekToBegin();
    file.Read(bytes.data(), UINT(n));
    return bytes;
}

// The root record of a file of the given version, with its two password strings.
inline QByteArray contentsRecord(WORD version, const char16_t* first = u"", const char16_t* second = u"")
{
    return archiveBytes([&](CArchive& ar) {
        ar << version << WORD(0x1234);
        CLabelPassword pw(nullptr);
        pw.SetFileName(first);
        pw.SetPassword(second);
        pw.Serialize(ar, version);
    });
}

inline QByteArray formatRecord(LONG width, LONG height)
{
    return archiveBytes([&](CArchive& ar) {
        CFormat stock;
        stock.m_nLabelWidth = width;
        stock.m_nLabelHeight = height;
        stock.Serialize(ar, nullptr);
    });
}

inline QByteArray formRecord(int promptMode)
{
    return archiveBytes([&](CArchive& ar) {
        CFillerGrid grid;
        grid.PromptMode = promptMode;
        grid.Serialize(ar, 704);
    });
}

// A "Database" stream that describes a merge source (the layout of version 702 and later):
// connection name, open-requested word, kind, connection text, query, query file, "ViewRows"
// and the options word.
inline QByteArray databaseRecord(const CString& name, WORD type, const CString& connection, const CString& query)
{
    return archiveBytes([&](CArchive& ar) {
        ar << WORD(1);
        ar.WriteCString(name);
        ar << WORD(1) << type;
        ar.WriteCString(connection);
        ar.WriteCString(query);
        ar.WriteCString(CString());
        ar.WriteCString(CString());
        ar << DWORD(0x2F);
    });
}

inline QByteArray pattern(int size, char seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i * 7 + (i >> 8));
    return b;
}

// A label file of this engine's layout, made by libgsf.
inline bool makeLabelFile(const QString& path, const QByteArray& printer, const QByteArray& variables,
                          const QByteArray& objects, const QByteArray& database, WORD version = 704)
{
    return makeOle(path, {{u"Contents"_qs, contentsRecord(version)},
                          {u"General"_qs, QByteArray()},
                          {u"Printer"_qs, printer},
                          {u"Format"_qs, formatRecord(5000, 3000)},
                          {u"Variables"_qs, variables},
                          {u"Form"_qs, formRecord(2)},
                          {u"Objects"_qs, objects},
                          {u"Database"_qs, database}});
}

// A document whose converter list, converters folder and temporary folder are the test's.
class TestLabelDoc : public CLabelDoc {
public:
    TestLabelDoc() = default;
    explicit TestLabelDoc(IVokWorkspace* workspace) : CLabelDoc(nullptr, nullptr, nullptr, workspace) {}
    CArrayConverter filters;
    CString convertersFolder;
    CString tempFolder;
    DWORD timeoutMs = 20000;
    int failStore = 0; // 1: the store throws after the root record

    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring() && failStore) {
            ar << WORD(704);
            ar.Flush();
            AfxThrowFileException(CFileException::diskFull);
        }
        CLabelDoc::Serialize(ar);
    }
    // Opens as the application does: the path is kept only when the open succeeds.
    BOOL Open(const QString& path)
    {
        const BOOL ok = OnOpenDocument(CString(path));
        if (ok)
            SetPathName(CString(path));
        return ok;
    }
    IStorage* Root() const { return GetRootStorage(); }

protected:
    CArrayConverter* GetFilterList() const override { return const_cast<CArrayConverter*>(&filters); }
    CString GetConvertersFolder() const override { return convertersFolder; }
    CString GetTempFolder() const override { return tempFolder; }
    BOOL GetRemoveTempFiles() const override { return TRUE; }
    DWORD GetConverterTimeout() const override { return timeoutMs; }
};

} // namespace labeldoc_test
