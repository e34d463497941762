// Shared fixture of the database tests: a temporary folder with the same three records as a
// plain CSV file, a described ASCII file pair, a SQLite database reached through unixODBC
// (a private odbcinst.ini and odbc.ini) and a query file.
#pragma once
#include "components/database/CVokWorkspace.h"
#include "components/database/DbSources.h"
#include "components/database/DispCall.h"
#include "components/database/VokDatabaseIds.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace dbtest {

inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

inline QByteArray Sha(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// One folder for the whole test program: unixODBC reads its configuration files from the
// environment, which is set once before the first connection.
class Env : public ::testing::Environment {
public:
    static Env* Get() { return s_env; }
    QString dir;
    QString csv, data, dsc, fixedData, fixedDsc, db, qnq;

    void SetUp() override
    {
        s_env = this;
        m_tmp = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_tmp->isValid());
        dir = m_tmp->path();
        csv = dir + "/products.csv";
        data = dir + "/products.txt";
        dsc = dir + "/products.dsc";
        fixedData = dir + "/fixed.txt";
        fixedDsc = dir + "/fixed.dsc";
        db = dir + "/labels.db";
        qnq = dir + "/products.qnq";

        WriteFile(csv, "CODE,NAME,PRICE\r\n"
                       "A-1,Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e,3.50\r\n"
                       "\"B;2\",\"Say \"\"hi\"\", ok\",10\r\n"
                       "C3,,0.99\r\n");
        // the described pair: UTF-16LE with BOM, ";" separator, no header line
        QString text = QString::fromUtf8("\"A-1\";\"Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e\";3.50\n"
                                         "\"B;2\";\"Say \"\"hi\"\", ok\";10\n"
                                         "C3;;0.99\n");
        QByteArray utf16("\xFF\xFE", 2);
        utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        WriteFile(data, utf16);
        WriteFile(dsc, "; products.txt\n[Format]\nLayout=Delimited\nSeparator=Semicolon\nQuote=\"\nHeader=0\n"
                       "CodePage=UTF-8\n[Fields]\nField1=CODE,10\nField2=NAME,30\nField3=PRICE\n");
        // fixed widths (10, 20, 6) in Windows-1252, padded with spaces
        QByteArray fixed;
        for (const Record& r : kRecords) {
            auto pad = [](const char* utf8, int w) {
                QString s = QString::fromUtf8(utf8);
                return s + QString(w - s.size(), u' ');
            };
            fixed += (pad(r.code, 10) + pad(r.name, 20) + pad(r.price, 6)).toLatin1() + "\r\n";
        }
        WriteFile(fixedData, fixed);
        WriteFile(fixedDsc, "[Format]\nLayout=Fixed\nCodePage=1252\n[Fields]\nField1=CODE,10\nField2=NAME,20\nField3=PRICE,6\n");

        ASSERT_EQ(QProcess::execute("sqlite3", {db,
            "CREATE TABLE products(code TEXT, name TEXT, price TEXT);"
            "INSERT INTO products VALUES('A-1','Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e','3.50');"
            "INSERT INTO products VALUES('B;2','Say \"hi\", ok','10');"
            "INSERT INTO products VALUES('C3','','0.99');"
            "CREATE TABLE t(n INTEGER, label TEXT);"
            "INSERT INTO t VALUES(42,'keep');"}), 0);
        ASSERT_TRUE(UseSqliteDataSource(dir, "merge", db));
        WriteFile(qnq, "; the three products\n[Connection]\nDSN=merge\n[Query]\nName=Products\n"
                       "SQL=SELECT code AS CODE, name AS NAME, price AS PRICE\nSQL=FROM [products] ORDER BY rowid\n");
    }

    void TearDown() override { m_tmp.reset(); }

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    static inline Env* s_env = nullptr;
};

// An object of the database layer made by its ProgID.
inline Var Create(const char16_t* progId)
{
    marlo::db::RegisterDatabaseClasses();
    return CreateObject(progId);
}

inline Var NewWorkspace() { return Create(marlo::db::kProgIdWorkspace); }

} // namespace dbtest
