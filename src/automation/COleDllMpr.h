// The engine's client of the network service ("VokDLLProc.IDllMpr"): asks it for the name of the
// user logged on to the network. Made for one identification of the user and released after it.
// A service that cannot be created, or a call that fails, gives an empty name, and the caller
// goes on with its other sources of the name.
#pragma once
#include "platform/foundation/CString.h"

struct IDllMpr;

class COleDllMpr {
public:
    // Creates the service (in process, in-process handler or local server); no service leaves
    // the client empty.
    COleDllMpr();
    virtual ~COleDllMpr();
    COleDllMpr(const COleDllMpr&) = delete;
    COleDllMpr& operator=(const COleDllMpr&) = delete;

    // The network user name; empty without a service or when the service gives none.
    CString GetNetworkUserName();

    BOOL IsCreated() const { return m_pService != nullptr; }

private:
    IDllMpr* m_pService = nullptr;
};
