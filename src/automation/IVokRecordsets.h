// The predefined recordsets of an open connection (the queries of a query file).
// Clients of the database layer call its objects by dispatch identifier only. A client that
// holds no object does nothing and answers empty, 0 or NULL; a DISPATCH result carries one
// reference for the caller.
#pragma once
#include "automation/IVokCollection.h"

class IVokRecordsets : public IVokCollection {
public:
    using IVokCollection::IVokCollection;
};
