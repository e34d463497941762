/*
 * Stores the owner pointer only; destruction leaves the database alone.
 */
#include "automation/IVokRecordsetEx.h"

IVokRecordsetEx::IVokRecordsetEx(CXDatabase* pOwner) : m_pOwner(pOwner) {}

IVokRecordsetEx::~IVokRecordsetEx() = default;
