#include "components/database/CVokWorkspace.h"

#include "components/database/CVokConnection.h"
#include "components/database/CVokItems.h"
#include "components/database/VokDatabaseIds.h"
#include "platform/automation/COleObjectFactory.h"

namespace marlo::db {

BEGIN_DISPATCH_MAP(CVokWorkspace, CCmdTarget)
    DISP_FUNCTION_ID(CVokWorkspace, "OpenConnection", dispid::kWsOpenConnection, OpenConnection, VT_DISPATCH, VTS_BSTR VTS_I4 VTS_I4, "connectionText type options")
    DISP_FUNCTION_ID(CVokWorkspace, "Connections", dispid::kWsConnections, GetConnections, VT_DISPATCH, VTS_I4, "connectionType")
    DISP_PROPERTY_PARAM_ID(CVokWorkspace, "Setting", dispid::kWsSetting, GetSetting, SetSetting, VT_VARIANT, VTS_I4, "index")
    DISP_PROPERTY_EX_ID(CVokWorkspace, "ErrorCode", dispid::kErrorCode, GetErrorCode, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(CVokWorkspace, "ErrorText", dispid::kErrorText, GetErrorText, SetNotSupported, VT_BSTR)
END_DISPATCH_MAP()

CVokWorkspace::CVokWorkspace() { EnableAutomation(); }

CVokWorkspace::~CVokWorkspace()
{
    for (auto& [kind, c] : m_stored) c->InternalRelease();
}

CVokCollection* CVokWorkspace::Stored(long kind)
{
    if (kind < kKindAscii || kind > kKindQueryFile) return nullptr;
    CVokCollection*& c = m_stored[kind];
    if (!c) c = new CVokCollection;
    return c;
}

LPDISPATCH CVokWorkspace::OpenConnection(const CString& text, long flags, long options)
{
    m_error.clear();
    m_errorCode = kLayerOk;
    QString t = text.qstr();
    // A label file's text, and every open by name (the name and the stored connections come
    // from label files), passes the document rules; a client's own text is its to choose.
    const bool fromDocument = (flags & (kOpenFromDocument | kOpenByName)) != 0;
    if (flags & kOpenByName) {
        // "DSN=name;TYPE=...": a stored connection of that name comes first
        std::vector<ConnAttr> attrs;
        if (ConnectionText::Parse(t, attrs)) {
            QString name = ConnectionText::Value(attrs, QStringLiteral("DSN"));
            for (auto& [kind, c] : m_stored) {
                if (auto* def = dynamic_cast<CVokConnection*>(c->Find(CString(name))); def && !name.isEmpty()) {
                    t = def->RawText();
                    break;
                }
            }
        }
    }
    ConnectionTarget target;
    if (!ConnectionTarget::Parse(t, m_queryFolder, fromDocument, target, &m_error, &m_errorCode)) return nullptr;
    CVokOpenConnection* c = CVokOpenConnection::Open(target, options, &m_error, &m_errorCode);
    return c ? c->GetIDispatch(FALSE) : nullptr;
}

LPDISPATCH CVokWorkspace::GetConnections(long kind)
{
    CVokCollection* c = Stored(kind);
    return c ? c->GetIDispatch(TRUE) : nullptr;
}

VARIANT CVokWorkspace::GetSetting(long index)
{
    VARIANT v;
    VariantInit(&v);
    if (index == 1) ValueToVariant(m_queryFolder, &v);
    return v;
}

void CVokWorkspace::SetSetting(long index, const VARIANT& value)
{
    if (index == 1) m_queryFolder = VariantToValue(value).toString();
}

void RegisterDatabaseClasses()
{
    // Factories live for the whole process. They are made here rather than as static objects
    // of their classes' files, which a static library would leave out of a program that only
    // names the ProgIDs.
    static COleObjectFactory workspace(CLSID_VokWorkspace, [] { return static_cast<CCmdTarget*>(new CVokWorkspace); },
                                       kProgIdWorkspace);
    static COleObjectFactory connection(CLSID_VokConnection, [] { return static_cast<CCmdTarget*>(new CVokConnection); },
                                        kProgIdConnection);
    static COleObjectFactory param(CLSID_VokParam, [] { return static_cast<CCmdTarget*>(new CVokParam); }, kProgIdParam);
    static COleObjectFactory property(CLSID_VokProperty, [] { return static_cast<CCmdTarget*>(new CVokProperty); },
                                      kProgIdProperty);
}

} // namespace marlo::db
