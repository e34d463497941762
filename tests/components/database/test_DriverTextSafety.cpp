// Hostile merge sources that reach past the allow-list and the read-only check by the way the
// driver reads a text, not by the way the layer reads it: a value in braces that the SQLite
// driver splits at its ";", and statements that a driver with backslash escapes and "#" or
// "/*!" comments reads differently.
#include "DbFixture.h"
#include "DispCall.h"

#include "components/database/CVokWorkspace.h"
#include "components/database/OdbcConnection.h"
#include "components/database/SafeFile.h"
#include "components/database/VokDatabaseIds.h"
#include "platform/automation/COleObjectFactory.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace marlo::db;
using namespace marlo::db::dispid;
using dbtest::Env;
using dbtest::Get;
using dbtest::Method;
using dbtest::NewWorkspace;
using dbtest::Var;

// The SQLite driver takes attributes apart at every ";" and knows no braces: a password or user
// in braces that holds ";LoadExt=..." reaches the driver as its own attribute.
TEST(DriverTextSafety, BracedValueDoesNotSmuggleDriverAttributes)
{
    Env* e = Env::Get();
    const QString lib = e->dir + "/smuggled.so", marker = e->dir + "/smuggled.loaded";
    ASSERT_TRUE(dbtest::BuildMarkerLibrary(e->dir, lib, marker));
    const QByteArray before = dbtest::Sha(e->db);
    const QString created = e->dir + "/smuggled.db", trace = e->dir + "/smuggled.log";
    dbtest::WriteFile(e->dir + "/smuggled.qnq",
                      "[Connection]\nDSN=merge\nPWD=x;LoadExt=" + lib.toUtf8() + ";\n[Query]\nSQL=SELECT 1 AS one\n");
    const QString texts[] = {
        "DSN=merge;PWD={x;LoadExt=" + lib + ";}",
        "DSN=merge;UID={u;LoadExt=" + lib + ";}",
        "TYPE=ODBC;NAME=merge;PWD={x;Database=" + created + ";}",
        "DSN=merge;PWD={x;Tracefile=" + trace + ";}",
        e->dir + "/smuggled.qnq",
    };
    Var ws = NewWorkspace();
    for (const QString& t : texts) {
        SCOPED_TRACE(t.toStdString());
        Var conn = Method(ws.Disp(), kWsOpenConnection, {t, kOpenFromDocument, 0x2F});
        if (conn.Disp()) {
            // a query file's connection opens its queries on demand
            Var sets = Get(conn.Disp(), kConnRecordsets);
            Method(conn.Disp(), kConnOpenRecordset, {"SELECT 1 AS one", 4, 0x600});
        }
        EXPECT_FALSE(conn.Disp()) << "a text with a driver attribute inside a value was opened";
        EXPECT_FALSE(QFile::exists(marker)) << "a library was loaded";
    }
    EXPECT_FALSE(QFile::exists(created));
    EXPECT_FALSE(QFile::exists(trace));
    EXPECT_EQ(dbtest::Sha(e->db), before);
}

// A statement must read the same whichever quoting and comment rules its data source follows:
// MySQL and PostgreSQL (E'') read "\'" inside a literal as a quote, MySQL reads "#" as a line
// comment and runs the text of "/*! ... */". Each of these hides INTO OUTFILE or DELETE from a
// check that reads by the standard rules only.
TEST(DriverTextSafety, ReadOnlyCheckHoldsUnderOtherQuotingRules)
{
    const char* hostile[] = {
        "SELECT 'x\\'' INTO OUTFILE '/tmp/x' -- '",
        "SELECT \"x\\\"\" INTO OUTFILE '/tmp/x' -- \"",
        "SELECT 1 /*! INTO OUTFILE '/tmp/x' */",
        "SELECT 1 #'\nINTO OUTFILE '/tmp/x' -- '",
        "SELECT E'x\\'' ; DELETE FROM t; -- '",
    };
    for (const char* sql : hostile) {
        QString why;
        EXPECT_FALSE(OdbcConnection::IsReadOnlyStatement(QString::fromUtf8(sql), &why)) << sql;
    }
    // what reads the same under every rule still passes
    const char* fine[] = {
        "SELECT [a] FROM [b] WHERE [c] = 'C:\\Data\\x.txt'",
        "SELECT 'it''s' AS a /* note */ -- end",
        "SELECT * FROM [#temp]",
    };
    for (const char* sql : fine) {
        QString why;
        EXPECT_TRUE(OdbcConnection::IsReadOnlyStatement(QString::fromUtf8(sql), &why)) << sql << ": " << why.toStdString();
    }
}

// A name that is no regular file is refused without opening it: opening a device or a FIFO has
// effects of its own (a serial line's modem lines, a tape's rewind, a writer waiting on a FIFO
// let go and then cut off).
TEST(DriverTextSafety, NonRegularFileIsRefusedWithoutOpeningIt)
{
    Env* e = Env::Get();
    const QString fifo = e->dir + "/waiting.fifo";
    ::unlink(fifo.toUtf8().constData());
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    std::atomic<bool> writerOpened{false};
    std::thread writer([&] {
        const int fd = ::open(fifo.toUtf8().constData(), O_WRONLY); // waits for a reader
        writerOpened = true;
        if (fd >= 0) ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QString why;
    EXPECT_EQ(OpenRegularFile(fifo, &why), -1);
    EXPECT_FALSE(why.isEmpty());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(writerOpened.load()) << "the FIFO was opened: its waiting writer was let go";
    // let the writer go
    const int r = ::open(fifo.toUtf8().constData(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (r >= 0) ::close(r);
}
