// The application's side of a document's print path: the automation error holder, and
// settings and user rights through the application object.
#include "document/PrintServices.h"

#include "automation/COLEErrorManager.h"
#include "core/CMarloApp.h"

namespace {

// Answers a document's requests for error reporting, settings and user rights by passing them to
// the error manager and the application object. The application is fetched anew in each call, so
// nothing is cached here. Without an application or its profiles, the path is empty, a setting is
// dropped and the yes/no questions answer FALSE.
class CApplicationEnvironment : public IDocumentEnvironment {
public:
    void SetError(WORD code) override { COLEErrorManager::Get().SetError(code); }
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
    BOOL GetSaveVariables() override
    {
        CMarloApp* app = AfxGetMarloApp();
        return app ? app->GetSaveVariables() : FALSE;
    }
};

} // namespace

IDocumentEnvironment* GetApplicationEnvironment()
{
    // One object without state serves all callers; it is built on the first call and must not be
    // deleted by them.
    static CApplicationEnvironment environment;
    return &environment;
}
