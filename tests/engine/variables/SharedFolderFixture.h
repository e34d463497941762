// What the shared-value tests share: a temporary folder as the stations' shared folder, with a
// short lock time-out, and the bytes of the files in it.
#pragma once
#include "variables/CShared.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <utility>

namespace sharedtest {

// The bytes of a file, "<missing>" when it cannot be read.
inline QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The bytes written over a file, made writable first.
inline void PutFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class SharedFolderTest : public ::testing::Test {
protected:
    // sub: the shared folder inside the test's temporary folder; empty: that folder itself.
    explicit SharedFolderTest(QString sub = QStringLiteral("shared")) : m_sub(std::move(sub)) {}
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.path();
        if (!m_sub.isEmpty()) {
            QDir(m_dir.path()).mkdir(m_sub);
            m_folder = m_dir.filePath(m_sub);
        }
        CShared::SetDefaultFolder(CString(m_folder));
        CShared::SetDefaultTimeOut(50);
    }
    void TearDown() override
    {
        CShared::SetDefaultFolder(CString());
        CShared::SetDefaultTimeOut(5000);
    }
    QString InFolder(const QString& name) const { return m_folder + u'/' + name; }

    QTemporaryDir m_dir;
    QString m_folder;

private:
    QString m_sub;
};

} // namespace sharedtest
