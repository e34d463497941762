// The application's side of a document's print path: settings and user rights through the
// application object. The automation error holder arrives with the object model; until then
// a recorded code goes to the trace.
#include "document/PrintServices.h"

#include "core/CDbgReport.h"
#include "core/CMarloApp.h"

namespace {

class CApplicationEnvironment : public IDocumentEnvironment {
public:
    void SetError(WORD code) override
    {
        TRACE_TEXT(nullptr, CString::Formatted(u"automation error %u", unsigned(code)));
    }
    CString GetAppPath() override
    {
        CMarloApp* app = AfxGetMarloApp();
        IVokProfiles* profiles = app ? app->GetProfiles() : nullptr;
        return profiles ? profiles->GetAppPath() : CString();
    }
    void SetStrValue(long id, const CString& value) override
    {
        CMarloApp* app = AfxGetMarloApp();
        if (IVokProfiles* profiles = app ? app->GetProfiles() : nullptr)
            profiles->SetStrValue(id, value);
    }
    BOOL IsDefinedByUserMask(long n) override
    {
        CMarloApp* app = AfxGetMarloApp();
        return app ? app->IsDefinedByUserMask(n) : FALSE;
    }
};

} // namespace

IDocumentEnvironment* GetApplicationEnvironment()
{
    static CApplicationEnvironment environment;
    return &environment;
}
