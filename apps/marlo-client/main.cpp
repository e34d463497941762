// marlo-client: the engine's D-Bus automation from scripts.
//
//   marlo-client start [--linger MS] [--engine PROGRAM] [ENGINE-ARGUMENT...]
//       starts an engine (marlou --automation, lingering MS milliseconds between clients,
//       default 10000, and ending that long after its start when no client comes) and prints
//       its address;
//   marlo-client call ADDRESS PATH MEMBER [ARGUMENT...]
//       calls a member of the object at PATH (/root: the Application) with arguments given as
//       texts and converted to the member's declared types; prints each answer on a line;
//   marlo-client interfaces ADDRESS [PATH]
//       prints the typed interfaces of the object at PATH as a Markdown list.
// Exit status: 0 done, 1 the call or the start failed (the reason on stderr), 2 bad usage.
#include "platform/automation/dbus/CMarloClient.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <cstdio>

namespace {

int Usage() {
    std::fputs("usage: marlo-client start [--linger MS] [--engine PROGRAM] [ENGINE-ARGUMENT...]\n"
               "       marlo-client call ADDRESS PATH MEMBER [ARGUMENT...]\n"
               "       marlo-client interfaces ADDRESS [PATH]\n",
               stderr);
    return 2;
}

int Fail(const QString& error) {
    std::fprintf(stderr, "marlo-client: %s\n", qPrintable(error));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return Usage();
    const QString command = args.takeFirst();
    using marlo::dbus::CMarloClient;
    if (command == u"start") {
        QString linger = QStringLiteral("10000");
        // The engine beside this program, else the one on PATH.
        QString engine = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../marlou/marlou"));
        if (!QFileInfo(engine).isExecutable())
            engine = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("marlou"));
        if (!QFileInfo(engine).isExecutable()) engine = QStringLiteral("marlou");
        while (args.size() >= 2 && (args[0] == u"--linger" || args[0] == u"--engine")) {
            (args[0] == u"--linger" ? linger : engine) = args[1];
            args = args.mid(2);
        }
        QString error;
        const QString address = CMarloClient::StartEngine(
            QStringList{engine, QStringLiteral("--automation"), QStringLiteral("--linger"), linger} + args, &error);
        if (address.isEmpty()) return Fail(error);
        std::printf("%s\n", qPrintable(address));
        return 0;
    }
    if (command == u"call" && args.size() >= 3) {
        CMarloClient client;
        QString error;
        QVariantList out;
        if (!client.Connect(args[0], &error) || !client.CallWithTexts(args[1], args[2], args.mid(3), &out, &error))
            return Fail(error);
        for (const QVariant& v : out) std::printf("%s\n", qPrintable(CMarloClient::Text(v)));
        return 0;
    }
    if (command == u"interfaces" && !args.isEmpty()) {
        CMarloClient client;
        QString error;
        if (!client.Connect(args[0], &error)) return Fail(error);
        const QString md = client.DescribeInterfaces(args.value(1, QStringLiteral("/root")), &error);
        if (md.isEmpty()) return Fail(error);
        std::printf("%s", qPrintable(md));
        return 0;
    }
    return Usage();
}
