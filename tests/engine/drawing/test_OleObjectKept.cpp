// A label made on a Windows station with an OLE item: its item storage, its snapshot picture and
// the object records survive opening and saving here byte for byte (read back with olefile).
#include "engine/document/LabelDocFixture.h"

#include <gtest/gtest.h>

using namespace labeldoc_test;

TEST(OleObjectKept, ItemStorageAndSnapshotSurviveSaveAndReload)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("ole.lab");
    // The object list: one object of the OLE item's class, whose record this engine does not read.
    QByteArray objects;
    objects.append(char(1)).append(char(0));
    objects.append("\xFF\xFF\x01\x00\x0C\x00", 6).append("CDrawControl");
    objects.append(pattern(300, 'C'));
    const QByteArray contents = pattern(9000, 'E');
    const QByteArray presentation = pattern(5000, 'P');
    const QByteArray snapshot = pattern(7000, 'S');
    ASSERT_TRUE(makeOle(src, {{u"Contents"_qs, contentsRecord(704)},
                              {u"General"_qs, QByteArray()},
                              {u"Format"_qs, formatRecord(5000, 3000)},
                              {u"Objects"_qs, objects},
                              {u"Embedding 1/CONTENTS"_qs, contents},
                              {u"Embedding 1/OlePres000"_qs, presentation},
                              {u"COleClientItem_Bitmaps/Embedding 1_bmp"_qs, snapshot}}));
    auto kept = [&](const QString& file) {
        const auto s = oleStreams(file);
        auto same = [&](const QString& name, const QByteArray& bytes) {
            EXPECT_TRUE(s.count(name)) << name.toStdString();
            return s.count(name) && s.at(name) == bytes;
        };
        return same(u"Objects"_qs, objects) && same(u"Embedding 1/CONTENTS"_qs, contents) &&
               same(u"Embedding 1/OlePres000"_qs, presentation) &&
               same(u"COleClientItem_Bitmaps/Embedding 1_bmp"_qs, snapshot);
    };
    TestLabelDoc doc;
    ASSERT_TRUE(doc.Open(src));
    const QString first = dir.filePath("first.lab"), second = dir.filePath("second.lab");
    ASSERT_TRUE(doc.Save(CString(first)));
    EXPECT_TRUE(kept(first));
    TestLabelDoc again;
    ASSERT_TRUE(again.Open(first));
    ASSERT_TRUE(again.Save(CString(second)));
    EXPECT_TRUE(kept(second));
}
