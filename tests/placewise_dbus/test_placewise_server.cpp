// The wizard's automation server for the D-Bus tests, with a stand-in for its user: each wizard
// a client's Connect opens is driven by the next step of --wizard (a comma-separated list):
// "finish" takes the answers the host gave (Next, Next, Finish), "cancel" presses Cancel.
// Everything else is the program's own server.
#include "placewise/CPlacewiseSheet.h"
#include "placewise/dbus/PlacewiseServer.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>

#include <cstdio>

using marlo::placewise::CPlacewiseSheet;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList steps;
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--wizard"));
    if (at >= 0 && at + 1 < args.size()) steps = args[at + 1].split(u',', Qt::SkipEmptyParts);

    bool driving = false;   // the host's answers are awaited inside a click: no second start
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* sheet = dynamic_cast<CPlacewiseSheet*>(QApplication::activeModalWidget());
        // Each wizard is a new window (often at the address of the last one): it is marked.
        if (driving || !sheet || !sheet->isVisible() || sheet->property("driven").toBool()) return;
        sheet->setProperty("driven", true);
        const QString step = steps.isEmpty() ? QStringLiteral("cancel") : steps.takeFirst();
        std::fprintf(stderr, "wizard: %s\n", qPrintable(step));
        driving = true;
        QPointer<CPlacewiseSheet> alive(sheet);
        if (step == u"finish") {
            for (QWizard::WizardButton b : {QWizard::NextButton, QWizard::NextButton, QWizard::FinishButton})
                if (alive) sheet->button(b)->click();
        } else if (alive) {
            sheet->button(QWizard::CancelButton)->click();
        }
        driving = false;
    });
    poll.start();
    return marlo::placewise::ServePlacewise();
}
