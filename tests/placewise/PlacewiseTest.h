// Shared pieces of the wizard's tests: the application object widgets need, small file
// helpers, and a designer stand-in whose options object holds the three values.
#pragma once
#include "platform/automation/CCmdTarget.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtWidgets/QApplication>

#include <vector>

namespace pwtest {

// The one QApplication of the test process (made on first use). Without a platform named in
// QT_QPA_PLATFORM (ctest names offscreen) it runs offscreen, so no display is needed.
inline QApplication& App() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_placewise";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A file's text with line ends as "\n"; a null string when the file does not exist.
inline QString ReadText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLatin1(f.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

inline void WriteText(const QString& path, const QString& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toLatin1());
}

// The designer's options object: member 19 the mode, 17 the user settings file (its get
// answers what the test put there, its put takes the folder), 11 the shared folder. Each put
// is logged with its member number.
class CTestOptions : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CTestOptions() { EnableAutomation(); }
    long GetMode() { return m_mode; }
    void SetMode(long v) { m_mode = v, m_puts.push_back(19); }
    CString GetSettings() { return m_settings; }
    void SetSettings(LPCTSTR v) { m_settings = v, m_puts.push_back(17); }
    CString GetShared() { return m_shared; }
    void SetShared(LPCTSTR v) { m_shared = v, m_puts.push_back(11); }

    long m_mode = 0;
    CString m_settings;
    CString m_shared;
    std::vector<int> m_puts;
};

// The designer's application object: member 12 answers its options object.
class CTestHost : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CTestHost() : m_options(new CTestOptions) { EnableAutomation(); }
    ~CTestHost() override { m_options->InternalRelease(); }
    LPDISPATCH GetOptions() { return ++m_asked, m_options->GetIDispatch(TRUE); }

    CTestOptions* m_options;
    int m_asked = 0;   // how often member 12 was read
};

} // namespace pwtest
