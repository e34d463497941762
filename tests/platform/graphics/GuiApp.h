// The Qt GUI application the graphics tests draw in, made once for the program, and the dark
// dots of what they drew.
#pragma once
#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

namespace graphicstest {

inline void EnsureApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char arg0[] = "test_graphics";
    static char* argv[] = {arg0, nullptr};
    new QGuiApplication(argc, argv);
}

// Whether the dot at (x, y) lies in the image and is dark.
inline bool Dark(const QImage& img, int x, int y) { return img.valid(x, y) && qGray(img.pixel(x, y)) < 128; }

} // namespace graphicstest
