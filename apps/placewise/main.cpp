// The settings wizard program. Without switches it shows the wizard over its INI file and ends
// when the wizard closes. Started as an automation server ("--automation", or the Windows
// switches "/Embedding" and "/Automation") it serves IPlacewise to the D-Bus clients of its
// user, every client in this one process, and ends when the last of them has hung up.
#include "placewise/CPlacewiseSheet.h"
#include "placewise/CPlacewiseStore.h"
#include "placewise/IPlacewise.h"
#include "placewise/PlacewiseResources.h"
#include "placewise/dbus/PlacewiseServer.h"
#include "platform/system/Paths.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// "/Embedding", "/Automation", "-Embedding", "--automation" ... in any case.
bool IsServerSwitch(const QString& arg) {
    if (!(arg.startsWith(u'/') || arg.startsWith(u'-'))) return false;
    const QString name = arg.mid(arg.startsWith(u"--") ? 2 : 1).toLower();
    return name == u"embedding" || name == u"automation";
}

// Reads the command line into *iniFile; -1 to go on, else the status to end with (help and
// version are printed here). Any other argument (an unknown switch such as "/Register", a word)
// starts the wizard like no argument, as it always has on Windows; only --ini is read.
int ParseCommandLine(const QStringList& args, QString* iniFile) {
    QCoreApplication::setApplicationName(QStringLiteral("placewise"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MARLO_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Placewise: asks for the settings mode, the folder of the settings files and the folder of the\n"
        "shared variables, and writes them to section \"General\" of its INI file (SettingMode,\n"
        "SettingsPath, SharedPath).\n\n"
        "The INI file is, in this order: the file given with --ini; the file named by the environment\n"
        "variable MARLO_PLACEWISE_INI; \"Tools/Dongle/Placewise.ini\" below the program's folder.\n\n"
        "--automation (or /Embedding, /Automation) serves the wizard's automation object\n"
        "(ProgID VokPlacewise.Application) to D-Bus clients of the same user, peer to peer: the\n"
        "program writes its D-Bus address as the first line of its output and ends when its last\n"
        "client hangs up (see docs/placewise.md). Other arguments start the wizard."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays help on commandline options."));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    parser.addOption(help);
    parser.addOption(version);
    const QCommandLineOption ini(QStringList{QStringLiteral("ini")},
                                 QStringLiteral("The INI file to read and write."), QStringLiteral("file"));
    parser.addOption(ini);
    // Unknown switches and words are not errors: the wizard starts. --ini without its file is.
    if (!parser.parse(args) && parser.unknownOptionNames().isEmpty()) {
        std::fprintf(stderr, "placewise: %s\nTry 'placewise --help'.\n", qPrintable(parser.errorText()));
        return 1;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("placewise %s\n", MARLO_VERSION);
        return 0;
    }
    *iniFile = parser.value(ini);
    return -1;
}

// The value of --ini (or --ini=file) among the server's arguments; empty when not given.
QString IniArgument(const QStringList& args) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == u"--ini" && i + 1 < args.size()) return args[i + 1];
        if (args[i].startsWith(u"--ini=")) return args[i].mid(6);
    }
    return QString();
}

} // namespace

int main(int argc, char** argv) {
    // The server switches are looked at before anything needs a display.
    QStringList args;
    bool server = false;
    for (int i = 0; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (i > 0 && IsServerSwitch(arg))
            server = true;
        else
            args << arg;
    }
    if (server) {
        // The wizards that clients run are windows of this process.
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("placewise"));
        QApplication::setApplicationVersion(QStringLiteral(MARLO_VERSION));
        // Connect's access word is read from the wizard's INI file.
        const QString iniFile = IniArgument(args);
        if (!iniFile.isEmpty())
            marlo::placewise::IPlacewise::SetSettingsFile(
                marlo::placewise::PlacewiseIniPath(CString(iniFile), CString()));
        const int status = marlo::placewise::ServePlacewise();
        // Every client has gone and every wizard has written its file: the process ends here.
        // QtDBus's clean-up at exit waits for its own thread, which can be stuck on a lock of a
        // peer connection that has just gone, and the server would then never end.
        std::fflush(nullptr);
        std::_Exit(status);
    }

    // The command line is read before the window system is reached, so --help, --version and
    // a wrong command line are answered on a machine without a display too.
    QString iniFile;
    {
        QCoreApplication parsing(argc, argv);
        const int status = ParseCommandLine(args, &iniFile);
        if (status >= 0) return status;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("placewise"));
    QApplication::setApplicationVersion(QStringLiteral(MARLO_VERSION));

    using namespace marlo::placewise;
    // The class is registered each time the program is started by hand, so a designer finds it.
    PlacewiseFactory().UpdateRegistry(TRUE);

    const CString programFolder(marlo::WindowsPath(QApplication::applicationDirPath()));
    CPlacewiseFileStore store(PlacewiseIniPath(CString(iniFile), programFolder));
    CPlacewiseSheet sheet(store);
    sheet.exec();
    return 0;
}
