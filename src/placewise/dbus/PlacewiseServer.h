// The wizard as an automation server: IPlacewise served to D-Bus clients of the user, one
// process for every client, each client with an object of its own.
#pragma once
#include "platform/automation/dbus/CDBusAutomationServer.h"

namespace marlo::placewise {

// Offers the class, listens (a private folder under $XDG_RUNTIME_DIR unless the options say
// otherwise), writes the address as the first line of stdout and serves until the last client
// has hung up; a client that hangs up while its wizard is open ends that wizard as a cancel.
// Needs the QApplication; answers the exit status (0, or 1 when it cannot start).
int ServePlacewise(marlo::dbus::CDBusAutomationServer::Options options = {});

} // namespace marlo::placewise
