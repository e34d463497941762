// Runs every seed of a fuzz target's corpus (fuzz/corpus/<name>/) through the target's own entry,
// so that each input a fuzzer found stays under test: a target traps when what the engine wrote
// does not read back, and the sanitizer builds report freed memory reached and leaks.
#pragma once
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cstddef>
#include <cstdint>

// Answers how many seeds ran.
inline int ReplaySeeds(const char* corpus, int (*entry)(const uint8_t*, size_t))
{
    const QDir dir(QStringLiteral(MARLO_SOURCE_DIR "/fuzz/corpus/") + QString::fromUtf8(corpus));
    int ran = 0;
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(entry(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())), 0);
        ++ran;
    }
    return ran;
}
