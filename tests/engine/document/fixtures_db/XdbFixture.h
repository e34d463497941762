// Shared set-up of the merge database tests: the fixture files copied into a temporary
// folder, a SQLite database made from schema.sql and reached through unixODBC as the data
// source "xdbmerge" (a private odbcinst.ini and odbc.ini), the database layer's workspace, an
// application object with the merge option on, and a document stand-in that records what the
// merge database gives its variables.
#pragma once
#include "automation/IVokWorkspace.h"
#include "components/database/DbSources.h"
#include "components/database/CVokWorkspace.h"
#include "core/CMarloApp.h"
#include "document/CXDatabase.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace xdbtest {

// The three records every source holds (the ODBC one has a NULL where the files are empty).
using dbtest::kRecords;
using dbtest::Record;

inline QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QByteArray Sha(const QString& path)
{
    return QCryptographicHash::hash(FileBytes(path), QCryptographicHash::Sha256);
}

inline QString Sqlite(const QString& db, const QString& sql)
{
    QProcess p;
    p.start("sqlite3", {db, sql});
    p.waitForFinished();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// One folder for the whole program: unixODBC reads its configuration from the environment,
// set once before the first connection.
inline const QString& Folder()
{
    static QTemporaryDir tmp;
    static QString dir = [] {
        const QString src = QStringLiteral(MARLO_SOURCE_DIR "/tests/engine/document/fixtures_db");
        const QString d = tmp.path();
        for (const QString& f : QDir(src).entryList(QDir::Files)) QFile::copy(src + "/" + f, d + "/" + f);
        QProcess::execute("sqlite3", {d + "/merge.db", ".read " + d + "/schema.sql"});
        dbtest::UseSqliteDataSource(d, "xdbmerge", d + "/merge.db");
        return d;
    }();
    return dir;
}

inline CString Path(const char* name) { return CString(Folder() + "/" + name); }

// The document as the merge database sees it: file version, workspace, variables.
class TestDoc : public CObject, public CXDatabaseHost, public CXDatabaseVariables {
public:
    WORD version = CXDatabase::kStreamVersion;
    IVokWorkspace* workspace = nullptr;
    bool hasVariables = true;
    std::map<CString, CString> values;             // form/free/database variables by name
    std::map<CString, LONG> maxLength;             // of the variables made for fields
    std::map<CString, CString> system;             // system variables
    std::set<CString> others;                      // counters, dates ... of these names

    WORD GetFileVersion() const override { return version; }
    IVokWorkspace* GetWorkspace() const override { return workspace; }
    CXDatabaseVariables* GetMergeVariables() override { return hasVariables ? this : nullptr; }

    UINT GetDisplayMode() override { return 0x801A; }
    int CheckNewName(const CString& name) override
    {
        CString n(name);
        n.Trim().MakeUpper();
        if (values.count(n) || others.count(n)) return 0;
        for (const char16_t* q : {u"SERIALQTY", u"LABELCPY", u"PAGECPY", u"INTERCUT"})
            if (n == CString(q) || n == CString(u"@") + q) return 0;
        return 1;
    }
    void CreateImportVariable(const CString& name, BOOL bApplyLength, LONG nLength) override
    {
        CString n(name);
        n.Trim().MakeUpper();
        values[n] = CString();
        if (bApplyLength) maxLength[n] = nLength;
    }
    BOOL SetImportValue(const CString& name, const CString& text, BOOL) override
    {
        CString n(name);
        n.Trim().MakeUpper();
        auto it = values.find(n);
        if (it == values.end()) return FALSE;
        it->second = text;
        return TRUE;
    }
    void SetSystemVariable(const CString& name, const CString& value) override { system[name] = value; }

    std::string Value(const char* name) const
    {
        auto it = values.find(CString(name));
        return it == values.end() ? std::string("<none>") : it->second.ToUtf8();
    }
};

// The products table as the ODBC source's query reads it, in the file's order.
inline const char16_t* const kProductsSql = u"SELECT code AS CODE, name AS NAME, price AS PRICE FROM [products] ORDER BY rowid";

// The form variables a products record fills.
inline void AddFieldVariables(TestDoc& d)
{
    for (const char16_t* n : {u"CODE", u"NAME", u"PRICE"}) d.values[CString(n)] = CString();
}

// The sources a label can merge, each opened as the label's database opens it.
struct Source {
    const char* name;
    int type; // the kind the open leaves
    std::function<BOOL(CXDatabase&)> open;
};

inline const Source kSources[] = {
    {"AsciiWithDescriptor", CXDatabase::kTypeAscii,
     [](CXDatabase& d) { return d.OpenASCII(Path("products.txt"), Path("products.dsc")); }},
    {"PlainCsv", CXDatabase::kTypeNone,
     [](CXDatabase& d) {
         return d.OpenODBC(CString(u"Type=ASCII;DataFile=") + CXDatabase::QuoteConnectValue(Path("products.csv")) + u";",
                           u"");
     }},
    {"OdbcSqlite", CXDatabase::kTypeNone, [](CXDatabase& d) { return d.OpenODBC(u"DSN=xdbmerge", kProductsSql); }},
    // a bare name without extension: found in the query folder with ".QNQ"
    {"QueryFile", CXDatabase::kTypeConnection, [](CXDatabase& d) { return d.OpenQuery(u"products"); }},
};

// Automation error codes the merge database reports.
inline std::vector<WORD>& Errors()
{
    static std::vector<WORD> errors;
    return errors;
}

class XdbTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Folder();
        marlo::db::RegisterDatabaseClasses();
        s_app = new CMarloApp;
        s_app->SetOpenMergeDatabase(TRUE, FALSE);
        s_app->SetDefaultQueryPath(CString(Folder()), FALSE);
        CXDatabase::SetErrorHandler([](WORD code) { Errors().push_back(code); });
    }
    static void TearDownTestSuite()
    {
        CXDatabase::SetErrorHandler(nullptr);
        delete s_app;
        s_app = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_ws.CreateDispatch(u"VokDAO.VokWorkspace"));
        doc.workspace = &m_ws;
        Errors().clear();
        db = std::make_unique<CXDatabase>(&doc);
    }
    void TearDown() override { db.reset(); }

    // The "Database" stream of a merge database, as bytes.
    static QByteArray Store(CXDatabase& d, TestDoc& owner)
    {
        CMemFile f;
        {
            CArchive ar(&f, CArchive::store);
            ar.m_pDocument = &owner;
            d.Serialize(ar);
            ar.Close();
        }
        const auto n = f.GetLength();
        BYTE* p = f.Detach();
        QByteArray bytes(reinterpret_cast<const char*>(p), qsizetype(n));
        free(p);
        return bytes;
    }
    // Loads a stream into the merge database; answers how many bytes were left unread.
    static qsizetype Load(CXDatabase& d, TestDoc& owner, const QByteArray& bytes)
    {
        QByteArray copy = bytes;
        CMemFile f(reinterpret_cast<BYTE*>(copy.data()), UINT(copy.size()));
        CArchive ar(&f, CArchive::load);
        ar.m_pDocument = &owner;
        d.Serialize(ar);
        ar.Flush();
        return qsizetype(f.GetLength() - f.GetPosition());
    }

    static inline CMarloApp* s_app = nullptr;
    IVokWorkspace m_ws;
    TestDoc doc;
    std::unique_ptr<CXDatabase> db;
};

// Archive bytes built by hand, in the class library's layout.
struct Bytes {
    QByteArray b;
    Bytes& Word(uint16_t w) { b.append(char(w & 0xFF)).append(char(w >> 8)); return *this; }
    Bytes& Dword(uint32_t d) { return Word(uint16_t(d & 0xFFFF)).Word(uint16_t(d >> 16)); }
    // A string in the Unicode form: FF, FFFE, then the length in characters and UTF-16LE.
    Bytes& Str(const QString& s)
    {
        b.append(char(0xFF)).append(char(0xFE)).append(char(0xFF));
        if (s.size() < 0xFF) {
            b.append(char(s.size()));
        } else {
            b.append(char(0xFF));
            Word(uint16_t(s.size()));
        }
        for (QChar c : s) Word(c.unicode());
        return *this;
    }
    // A new class tag: FFFF, schema, name length, name.
    Bytes& NewClass(const char* name, uint16_t schema = 1)
    {
        Word(0xFFFF).Word(schema).Word(uint16_t(strlen(name)));
        b.append(name);
        return *this;
    }
};

// A version 702 "Database" stream of the described ASCII products source with what an older file
// lacks: the recordset property "ViewRows" (2) and an options word.
inline QByteArray ViewRowsStream()
{
    Bytes v702;
    v702.Word(1).Str("products").Word(1).Word(1)
        .Str(QString("Type=ASCII;DscFile=%1;DataFile=%2;").arg(Path("products.dsc").qstr(), Path("products.txt").qstr()))
        .Str(QString()).Str(QString()).Str("2").Dword(0x40);
    return v702.b;
}

} // namespace xdbtest
