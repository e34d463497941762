// The merge database's recordset client: a recordset of the database layer that knows the
// database it belongs to. It answers the recordset's events as its base does (accepted, nothing
// done); the database reads and moves through its records by the base's wrappers.
#pragma once
#include "automation/IVokRecordset.h"
#include "platform/foundation/Collections.h"

class CXDatabase;

class IVokRecordsetEx : public IVokRecordset {
public:
    explicit IVokRecordsetEx(CXDatabase* pOwner);
    ~IVokRecordsetEx() override;

    CXDatabase* GetOwner() const { return m_pOwner; }

protected:
    CXDatabase* m_pOwner; // not owned
    DWORD m_dwReserved = 0;
    CPtrList m_reserved{10};
};
