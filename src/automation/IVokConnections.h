// The stored connections of one kind, as the workspace lists them.
// Clients of the database layer call its objects by dispatch identifier only. A client that
// holds no object does nothing and answers empty, 0 or NULL; a DISPATCH result carries one
// reference for the caller.
#pragma once
#include "automation/IVokCollection.h"

class IVokConnections : public IVokCollection {
public:
    using IVokCollection::IVokCollection;

    // Appends the object (the collection takes its own reference).
    void Call101(LPDISPATCH definition);
};
