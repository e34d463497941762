// Starts one test of this test program in a child process of its own (tests that need two
// processes working on the same files at once).
#pragma once

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

namespace engine_test {

// The child runs exactly `test` (a --gtest_filter pattern) with `env`. A parent run as one shard
// of several would hand its shard settings on, and the child's single test would then belong to
// another shard and never run; the child's own result file would overwrite the parent's.
inline void StartChildTest(QProcess& child, QProcessEnvironment env, const QString& test)
{
    for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE", "GTEST_OUTPUT"})
        env.remove(QString::fromLatin1(name));
    child.setProcessEnvironment(env);
    child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), {QStringLiteral("--gtest_filter=") + test});
}

} // namespace engine_test
