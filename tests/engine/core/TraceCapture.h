// Switches the global trace on into a temporary folder for one test and back off afterwards.
#pragma once
#include "core/CDbgReport.h"

#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

struct TraceCapture {
    QTemporaryDir dir;
    TraceCapture() {
        theTrace.SetFileName(CString(dir.filePath(QStringLiteral("capture.log"))));
        theTrace.Enable(TRUE);
    }
    ~TraceCapture() {
        theTrace.Enable(FALSE);
        // back to the default name in the program's folder
        theTrace.SetFileName(CString(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/DbgReport.log")));
    }
    QString Text() const { return QString::fromStdU16String(theTrace.GetText()); }
};
