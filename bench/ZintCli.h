// The zint command line on the benchmarks' label data, for comparison: one batch process per
// symbology (Code 128, then QR Code), a module of 4 pixels as the engine's at 300 dpi, no text
// (the engine draws its own), each symbol written as a BMP file.
#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <chrono>
#include <functional>

// Seconds the two processes take for the labels, or -1 when zint is not installed or fails.
inline double ZintCliSeconds(int labels, const std::function<QString(int)>& linear,
                             const std::function<QString(int)>& matrix)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zint")).isEmpty())
        return -1;
    QTemporaryDir dir;
    QFile linearFile(dir.filePath(QStringLiteral("linear.txt"))), matrixFile(dir.filePath(QStringLiteral("qr.txt")));
    if (!linearFile.open(QIODevice::WriteOnly) || !matrixFile.open(QIODevice::WriteOnly))
        return -1;
    for (int i = 0; i < labels; ++i) {
        linearFile.write(linear(i).toUtf8() + '\n');
        matrixFile.write(matrix(i).toUtf8() + '\n');
    }
    linearFile.close();
    matrixFile.close();
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    const auto t0 = std::chrono::steady_clock::now();
    for (auto [sym, file] : {std::pair{"20", "linear.txt"}, std::pair{"58", "qr.txt"}}) {
        QProcess p;
        // Scale 2 is a module of 4 pixels; --notext: the engine draws the text itself.
        p.start(QStringLiteral("zint"),
                {QStringLiteral("--batch"), QStringLiteral("-b"), QString::fromLatin1(sym), QStringLiteral("--scale=2"),
                 QStringLiteral("--height=44"), QStringLiteral("--notext"), QStringLiteral("--filetype=bmp"),
                 QStringLiteral("-i"), dir.filePath(QString::fromLatin1(file)), QStringLiteral("-o"),
                 dir.filePath(QStringLiteral("out/") + QString::fromLatin1(sym) + QStringLiteral("_~~~~~.bmp"))});
        if (!p.waitForFinished(600000) || p.exitCode() != 0)
            return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
