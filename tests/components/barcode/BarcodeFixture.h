// Helpers of the encoder tests: a context with a selected block, the symbol's marks painted into
// an image with a quiet zone, and the two independent decoders run on its PNG.
#pragma once
#include "components/barcode/QnCode.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bctest {

inline std::u16string u16(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())); }

inline QnCodeBlock makeBlock(int code, LONG moduleX, LONG height, BYTE ratio = 30)
{
    QnCodeBlock b{};
    b.wSymbology = WORD(code);
    b.lModuleX = moduleX;
    b.lModuleY = moduleX;
    b.lHeight = height;
    b.bRatio = ratio;
    b.bHumanReadable = 5;
    b.bHRAlignment = 1;
    return b;
}

// The marks painted black on white, with a quiet zone of `quiet` dots all round.
inline QImage paint(const QnCodeGeometry& g, int quiet)
{
    LONG h = g.cy;
    for (const RECT& r : g.bars)
        h = std::max(h, r.bottom);
    QImage img(int(g.cx) + 2 * quiet, int(h) + 2 * quiet, QImage::Format_Grayscale8);
    img.fill(255);
    QPainter p(&img);
    for (const RECT& r : g.bars)
        p.fillRect(QRect(int(r.left) + quiet, int(r.top) + quiet, int(r.right - r.left), int(r.bottom - r.top)), Qt::black);
    return img;
}

inline bool haveTool(const char* name) { return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty(); }

// Every text ZXingReader decodes in the file.
// ZXingReader 1.4 aborts on an assertion in its downscaled pass for some images (composite
// symbols); the same image is then read without that pass. It finds MaxiCode only in a "pure"
// image (the symbol alone on its quiet zone), which is what these tests paint.
inline QStringList zxing(const QString& file, bool pure = false)
{
    QProcess p;
    p.start(QStringLiteral("ZXingReader"), pure ? QStringList{QStringLiteral("-ispure"), file} : QStringList{file});
    p.waitForFinished(30000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.start(QStringLiteral("ZXingReader"), {QStringLiteral("-noscale"), file});
        p.waitForFinished(30000);
    }
    QStringList out;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith(QStringLiteral("Text:"))) {
            QString t = line.mid(5).trimmed();
            if (t.startsWith(u'"') && t.endsWith(u'"'))
                t = t.mid(1, t.size() - 2);
            out << t;
        }
    }
    return out;
}

// Every text zbarimg decodes in the file.
inline QStringList zbar(const QString& file)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--raw"), file});
    p.waitForFinished(30000);
    QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    return out;
}

} // namespace bctest
