// The accumulator file a label names stays inside the data folder, also when the data folder
// holds a symbolic link of that name to a file elsewhere.
#include "variables/COutputFormat.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

TEST(ReviewVarsAccumulator, LinkOutOfTheDataFolderIsNotFollowed)
{
    QTemporaryDir data;
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("victim.txt"));
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("100");
    }
    ASSERT_TRUE(QFile::link(outside, data.filePath(QStringLiteral("total.txt"))));
    COutputFormat::SetAccumulatorFolder(CString(data.path()));
    COutputFormat format;
    format.SetAccumulatorFile(u"total.txt");
    EXPECT_FALSE(format.AddToAccumulator(5));
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("100"));
    COutputFormat::SetAccumulatorFolder(CString());
}
