// The merge database's stored description after a client changed the source, and label-file
// texts that hide driver attributes inside a braced value.
#include "fixtures_db/XdbFixture.h"

#include "components/database/DbSources.h"
#include "platform/system/Profile.h"

namespace xdbtest {

namespace {

const QString kQuery = "SELECT code AS CODE, name AS NAME, price AS PRICE FROM [products] ORDER BY rowid";

QByteArray Stream16(const QString& connection, const QString& query)
{
    Bytes b;
    b.Word(1).Str("src").Word(1).Word(2).Str(connection).Str(query).Str(QString()).Str(QString()).Dword(0);
    return b.b;
}

} // namespace

// A client's open that reaches a connection but gets no records closes the source the file
// described: the database is closed, and a save must say so rather than write the old source
// back as open.
TEST_F(XdbTest, FailedClientOpenDropsKeptDescription)
{
    for (const char* n : {"CODE", "NAME", "PRICE"}) doc.values[CString(n)] = CString();
    const QByteArray stream = Stream16("DSN=xdbmerge;UID=labels;PWD=secret;", kQuery);
    CXDatabase merge(&doc);
    ASSERT_EQ(Load(merge, doc, stream), 0);
    ASSERT_TRUE(merge.HasOpenRecordset());
    EXPECT_FALSE(merge.OpenODBC(u"DSN=xdbmerge", u"SELECT nosuchcolumn FROM nosuchtable"));
    ASSERT_FALSE(merge.HasOpenRecordset());
    EXPECT_EQ(Store(merge, doc), QByteArray("\0\0", 2));
}

// The SQLite driver reads a connection text by splitting it at every ";" and knows no braces:
// a label file's password in braces must not carry a LoadExt, Database or Tracefile to it.
TEST_F(XdbTest, BracedPasswordCarriesNoDriverAttribute)
{
    const QString dir = Folder();
    const QString lib = dir + "/braced.so", marker = dir + "/braced.loaded";
    ASSERT_TRUE(dbtest::BuildMarkerLibrary(dir, lib, marker));
    const QByteArray before = Sha(dir + "/merge.db");
    for (const QString& text : {"DSN=xdbmerge;PWD={x;LoadExt=" + lib + ";}",
                                "DSN=xdbmerge;PWD={x;Tracefile=" + dir + "/braced.log;}"}) {
        Errors().clear();
        CXDatabase merge(&doc);
        const QByteArray stream = Stream16(text, kQuery);
        EXPECT_EQ(Load(merge, doc, stream), 0);
        EXPECT_FALSE(merge.HasOpenRecordset()) << text.toStdString();
        EXPECT_EQ(Errors(), std::vector<WORD>{1601}) << text.toStdString();
        EXPECT_EQ(Store(merge, doc), stream);
    }
    EXPECT_FALSE(QFile::exists(marker)) << "a library was loaded";
    EXPECT_FALSE(QFile::exists(dir + "/braced.log"));
    EXPECT_EQ(Sha(dir + "/merge.db"), before);
}

// The application reuses its document: an open source stays open across opens. A text-form file
// read next holds no stored description of its own, so saving it must not write the previous
// file's stored text, with the password a Windows station stored there.
TEST_F(XdbTest, TextFormLoadForgetsPreviousFilesDescription)
{
    for (const char* n : {"CODE", "NAME", "PRICE"}) doc.values[CString(n)] = CString();
    CXDatabase merge(&doc);
    ASSERT_EQ(Load(merge, doc, Stream16("DSN=xdbmerge;UID=labels;PWD=secret;", kQuery)), 0);
    ASSERT_TRUE(merge.HasOpenRecordset());
    const QString ini = Folder() + "/review16_closed.ini";
    QFile::remove(ini);
    WritePrivateProfileString(u"Database", u"IsOpen", u"0", CString(ini));
    merge.ReadWrite(&doc, CString(ini), u"Database", TRUE);
    const QByteArray saved = Store(merge, doc);
    EXPECT_FALSE(saved.contains(QByteArray(reinterpret_cast<const char*>(u"secret"), 12)))
        << "the previous file's stored password was written into this one";
}

} // namespace xdbtest
