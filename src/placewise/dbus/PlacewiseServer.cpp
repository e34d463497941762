#include "placewise/dbus/PlacewiseServer.h"

#include "placewise/IPlacewise.h"

#include <QtWidgets/QApplication>

namespace marlo::placewise {

int ServePlacewise(marlo::dbus::CDBusAutomationServer::Options options) {
    // The server lives as long as it has clients, not as long as a wizard is open.
    QApplication::setQuitOnLastWindowClosed(false);
    PlacewiseFactory().Register();
    options.progId = QString::fromUtf16(kProgIdPlacewise);
    options.objectPerClient = true;
    options.clientGone = [](IDispatch* root) {
        if (auto* wizard = dynamic_cast<IPlacewise*>(CCmdTarget::FromIDispatch(root))) wizard->EndWizard();
    };
    const int status = marlo::dbus::CDBusAutomationServer::Serve(std::move(options));
    PlacewiseFactory().Revoke();
    return status;
}

} // namespace marlo::placewise
