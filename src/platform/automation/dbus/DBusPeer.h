// Who is at the other end of a connection, and the private folder the engine listens in.
#pragma once
#include <QtCore/QString>
#include <sys/types.h>

namespace marlo::dbus {

// A peer may talk to the engine only when it runs as the engine's own user (root included:
// an engine of another user does not serve root either).
bool IsPeerAllowed(uid_t peer, uid_t self);
// The user of the process at the other end of a connected Unix socket; false when the
// system does not say.
bool PeerUserOfSocket(int fd, uid_t* uid);

// A new folder only the user can enter (mode 0700) under base (or under $XDG_RUNTIME_DIR,
// else the temporary folder, when base is empty); empty with *error set on failure.
QString MakePrivateFolder(const QString& base, QString* error);

} // namespace marlo::dbus
