// The database layer's workspace ("VokDAO.VokWorkspace"): opens connections (106), keeps the
// stored connection definitions of each kind (111) and the default query folder (116, index 1).
#pragma once
#include "components/database/CVokCollection.h"

#include <map>

namespace marlo::db {

class CVokWorkspace : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CVokWorkspace();
    ~CVokWorkspace() override;
    // Why the last open failed; empty after a success.
    const QString& LastError() const { return m_error; }
    long GetErrorCode() const { return m_errorCode; }
    CString GetErrorText() const { return CString(m_error); }

    // automation
    LPDISPATCH OpenConnection(const CString& text, long flags, long options);
    LPDISPATCH GetConnections(long kind);
    VARIANT GetSetting(long index);
    void SetSetting(long index, const VARIANT& value);

private:
    CVokCollection* Stored(long kind);
    std::map<long, CVokCollection*> m_stored;
    QString m_queryFolder;
    QString m_error;
    long m_errorCode = 0;
};

// Makes the layer's classes creatable by their ProgIDs ("VokDAO.VokWorkspace",
// "VokDAO.VokConnection", "VokDAO.VokParam", "VokDAO.VokProperty") in this process. The engine
// calls it once at start-up; calling it again does nothing.
void RegisterDatabaseClasses();

} // namespace marlo::db
