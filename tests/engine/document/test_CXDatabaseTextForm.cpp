// The merge database's text form: the keys of the "Database" section of a text label file.
#include "fixtures_db/XdbFixture.h"

#include "platform/system/Profile.h"

namespace xdbtest {

namespace {

CString Key(const CString& file, const char16_t* key)
{
    return marlo::GetProfileStringCS(u"Database", key, u"<none>", file);
}

} // namespace

class XdbTextForm : public XdbTest {
protected:
    // Removes any file of that name, so that no key of an earlier write can mix with the ones
    // under test. The file itself is not created here; the first write to the path does that.
    CString NewFile(const char* name)
    {
        const QString path = Folder() + "/" + name;
        QFile::remove(path);
        return CString(path);
    }
};

TEST_F(XdbTextForm, AnAsciiSourceRoundTrips)
{
    ASSERT_TRUE(db->OpenASCII(Path("products.txt"), Path("products.dsc")));
    const CString first = NewFile("text1.ini");
    // The last argument gives the direction: FALSE writes the database's state to the file, TRUE
    // reads it back.
    db->ReadWrite(&doc, first, u"Database", FALSE);
    EXPECT_EQ(Key(first, u"IsOpen"), CString(u"1"));
    EXPECT_EQ(Key(first, u"dbFormat"), CString(u"1"));

    // The second database has its own document and shares only the workspace, so the value of CODE
    // in d2 must come from reading the file.
    TestDoc d2;
    d2.workspace = &m_ws;
    CXDatabase db2(&d2);
    db2.ReadWrite(&d2, first, u"Database", TRUE);
    ASSERT_TRUE(db2.HasOpenRecordset());
    EXPECT_EQ(db2.GetType(), CXDatabase::kTypeAscii);
    EXPECT_TRUE(db2.GetOpenRequested());
    EXPECT_EQ(d2.Value("CODE"), "A-1");
    EXPECT_TRUE(Errors().empty());

    // Writing again what was read must give the same bytes. This also catches a key that was lost
    // or changed without any of the checks above touching it.
    const CString second = NewFile("text2.ini");
    db2.ReadWrite(&d2, second, u"Database", FALSE);
    EXPECT_EQ(xdbtest::FileBytes(second.qstr()), xdbtest::FileBytes(first.qstr()));
}

TEST_F(XdbTextForm, ATextFileGetsNothingOfTheFileReadBefore)
{
    // a "Database" stream with "ViewRows" and an options word, then a text file in the same
    // database: its source gets neither
    doc.version = 702;
    EXPECT_EQ(Load(*db, doc, ViewRowsStream()), 0);
    // Confirms that the stream really left a value behind; otherwise the IsEmpty check after the
    // second read would prove nothing.
    ASSERT_EQ(db->GetRecordsetProperty(u"ViewRows"), CString(u"2"));

    const CString text = NewFile("after-stream.ini");
    WritePrivateProfileString(u"Database", u"IsOpen", u"1", text);
    WritePrivateProfileString(u"Database", u"dbFormat", u"1", text);
    WritePrivateProfileString(u"Database", u"FileDesc", Path("products.dsc"), text);
    WritePrivateProfileString(u"Database", u"FileData", Path("products.txt"), text);
    db->ReadWrite(&doc, text, u"Database", TRUE);
    ASSERT_TRUE(db->HasOpenRecordset());
    EXPECT_TRUE(db->GetRecordsetProperty(u"ViewRows").IsEmpty());
    EXPECT_EQ(db->GetConnectionOptions(), 0x2Fu);
}

TEST_F(XdbTextForm, ClosedQueryAndFailedSources)
{
    // Nothing has been opened in db yet, so the file says IsOpen=0 and names no format at all.
    const CString closed = NewFile("closed.ini");
    db->ReadWrite(&doc, closed, u"Database", FALSE);
    EXPECT_EQ(Key(closed, u"IsOpen"), CString(u"0"));
    EXPECT_EQ(Key(closed, u"dbFormat"), CString(u"<none>"));

    // any "dbFormat" other than 0 and 1 is a query file, named without folder here
    const CString query = NewFile("query.ini");
    WritePrivateProfileString(u"Database", u"IsOpen", u"1", query);
    WritePrivateProfileString(u"Database", u"dbFormat", u"7", query);
    WritePrivateProfileString(u"Database", u"FileOdbc", u"products.qnq", query);
    // CODE is emptied first, so the "A-1" found after the read can only have come from the query's
    // record.
    doc.values[CString(u"CODE")] = CString();
    db->ReadWrite(&doc, query, u"Database", TRUE);
    ASSERT_TRUE(db->HasOpenRecordset());
    EXPECT_EQ(db->GetType(), CXDatabase::kTypeConnection);
    EXPECT_TRUE(db->GetQueryFileName().qstr().endsWith("products.qnq"));
    EXPECT_EQ(doc.Value("CODE"), "A-1");
    // The number read is not kept: 7 was read as a query, and a query is written as 2.
    const CString written = NewFile("query2.ini");
    db->ReadWrite(&doc, written, u"Database", FALSE);
    EXPECT_EQ(Key(written, u"dbFormat"), CString(u"2"));

    // a source that does not open: closed, kind 0, error 1601
    WritePrivateProfileString(u"Database", u"FileOdbc", u"gone.qnq", query);
    // The query read above is still open in db, so the failing read also has to close it and take
    // its kind away.
    db->ReadWrite(&doc, query, u"Database", TRUE);
    EXPECT_FALSE(db->HasOpenRecordset());
    EXPECT_EQ(db->GetType(), CXDatabase::kTypeNone);
    EXPECT_EQ(Errors(), std::vector<WORD>{1601});

    // with the merge option off nothing is read
    Errors().clear();
    // The file name is valid again, so the database staying closed can only be the effect of the
    // option.
    WritePrivateProfileString(u"Database", u"FileOdbc", u"products.qnq", query);
    s_app->SetOpenMergeDatabase(FALSE, FALSE);
    db->ReadWrite(&doc, query, u"Database", TRUE);
    // The option belongs to the shared application object and is turned on again before the
    // checks, so that later tests do not inherit it.
    s_app->SetOpenMergeDatabase(TRUE, FALSE);
    EXPECT_FALSE(db->HasOpenRecordset());
    EXPECT_TRUE(Errors().empty());
}

} // namespace xdbtest
