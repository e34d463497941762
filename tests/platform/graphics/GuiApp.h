// The Qt GUI application the graphics tests draw in, made once for the program.
#pragma once
#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>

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

} // namespace graphicstest
