// Drives the wizard a call opens modally: once the sheet is the active modal window the script
// runs on it (from the sheet's own event loop); a modal window still open after 30 s is
// rejected so a broken script fails the test instead of hanging it.
#pragma once
#include "placewise/CPlacewiseSheet.h"

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>

namespace pwtest {

class ModalDriver {
public:
    explicit ModalDriver(std::function<void(marlo::placewise::CPlacewiseSheet&)> script) : m_script(std::move(script)) {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* sheet = dynamic_cast<marlo::placewise::CPlacewiseSheet*>(QApplication::activeModalWidget());
            if (!sheet || !sheet->isVisible()) return;
            m_poll.stop();
            m_ran = true;
            m_script(*sheet);
        });
        m_poll.start();
        // Whatever window is modal by then (the sheet, or a warning the script did not expect)
        // is rejected, again every second, until the sheet has closed.
        QObject::connect(&m_guard, &QTimer::timeout, [this] {
            m_guard.setInterval(1000);
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
        });
        m_guard.start(30000);
    }
    bool Ran() const { return m_ran; }

private:
    std::function<void(marlo::placewise::CPlacewiseSheet&)> m_script;
    QTimer m_poll;
    QTimer m_guard;
    bool m_ran = false;
};

} // namespace pwtest
