// The automation error holder: every code set and read back with its message from the string
// table, a generic message for a code without one, and errors raised inside a call reaching
// the calling client's EXCEPINFO.
#include "automation/COLEErrorManager.h"
#include "core/CAppData.h"
#include "core/CStringTableLibrary.h"
#include "core/ResString.h"
#include "document/PrintServices.h"
#include "platform/automation/COleDispatchDriver.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

const CString kProductLibrary = CString(MARLO_SOURCE_DIR "/product/MarloRes.ini");

// The application data with a string-table library, restored afterwards.
struct WithLibrary {
    CAppData data;
    CAppData* saved = g_pAppData;
    explicit WithLibrary(CStringTableLibrary* lib)
    {
        data.m_hResource = lib;
        g_pAppData = &data;
        InstallResStringLoader();
    }
    ~WithLibrary()
    {
        data.m_hResource = nullptr;
        g_pAppData = saved;
    }
};

// A server whose member raises an error of the holder, and a client object whose member calls
// that server through a dispatch driver without catching what it raises.
class CRaising : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CRaising() { EnableAutomation(); }
    long Fail(long code)
    {
        COLEErrorManager::Get().RaiseError(WORD(code));
    }
    long CallInner(LPDISPATCH inner, long code)
    {
        COleDispatchDriver driver(inner, FALSE);
        long result = 0;
        driver.InvokeHelper(1, DISPATCH_METHOD, VT_I4, &result, VTS_I4, code);
        return result;
    }
};

BEGIN_DISPATCH_MAP(CRaising, CCmdTarget)
    DISP_FUNCTION_L_ID(CRaising, "Fail", 1, ([](CRaising* p, long code) { return p->Fail(code); }), VT_I4, VTS_I4)
    DISP_FUNCTION_L_ID(CRaising, "CallInner", 2,
                       ([](CRaising* p, LPDISPATCH inner, long code) { return p->CallInner(inner, code); }), VT_I4,
                       VTS_DISPATCH VTS_I4)
END_DISPATCH_MAP()

} // namespace

TEST(ErrorHolder, EveryCodeReadsBackWithItsStringTableText)
{
    CStringTableLibrary* lib = CStringTableLibrary::Load(kProductLibrary);
    ASSERT_NE(lib, nullptr);
    WithLibrary with(lib);
    COLEErrorManager& holder = COLEErrorManager::Get();
    std::set<LONG> codes;
    const COLEErrorManager::Entry* e = COLEErrorManager::GetTable();
    for (; e->message; ++e) {
        EXPECT_TRUE(codes.insert(e->code).second) << "code " << e->code << " twice";
        holder.SetError(WORD(e->code));
        EXPECT_EQ(holder.GetError(), e->code);
        CString fromTable;
        EXPECT_TRUE(lib->GetString(COLEErrorManager::MessageId(WORD(e->code)), 0x0409, fromTable)) << e->code;
        EXPECT_EQ(holder.GetLastErrorText(), fromTable) << e->code;
        EXPECT_EQ(fromTable, CString(e->message)) << e->code;
    }
    EXPECT_EQ(e->code, 0xFFFF);
    EXPECT_EQ(codes.size(), 43u) << "42 codes and the object-gone code";
    EXPECT_EQ(COLEErrorManager::GetTable()[0].code, 0);
    EXPECT_EQ(CString(COLEErrorManager::GetTable()[41].message), CString(u"Can't prompt Dialog Box (no ActiveDocument)"));

    // The last failure stays: a second failure replaces it, nothing clears it.
    holder.SetError(1401);
    holder.SetError(1407);
    EXPECT_EQ(holder.GetError(), 1407);
    GetApplicationEnvironment()->SetError(1600);
    EXPECT_EQ(holder.GetError(), 1600) << "the documents' errors reach the holder";
}

TEST(ErrorHolder, TextsComeFromTheStringTableAndACodeWithoutOneIsNamed)
{
    std::unique_ptr<CStringTableLibrary> lib(CStringTableLibrary::FromText(
        QStringLiteral("[0409]\n21401=The angle must be a quarter turn\n19999=Error number %u (%s kept as text)\n"),
        CString(u"mem")));
    {
        WithLibrary with(lib.get());
        EXPECT_EQ(COLEErrorManager::GetErrorText(1401), CString(u"The angle must be a quarter turn"));
        // Not in this library: the holder's own text.
        EXPECT_EQ(COLEErrorManager::GetErrorText(1300), CString(u"Can't find printer"));
        // 1103 has no message anywhere: the generic text with the number, never empty.
        EXPECT_EQ(COLEErrorManager::GetErrorText(1103), CString(u"Error number 1103 (%s kept as text)"));
        EXPECT_EQ(COLEErrorManager::GetErrorText(4242), CString(u"Error number 4242 (%s kept as text)"));
    }
    // Without any string table.
    CAppData none;
    CAppData* saved = g_pAppData;
    g_pAppData = &none;
    EXPECT_EQ(COLEErrorManager::GetErrorText(1103), CString(u"Automation error 1103"));
    EXPECT_EQ(COLEErrorManager::GetErrorText(1502), CString(u"Variable not found"));
    g_pAppData = saved;
}

TEST(ErrorHolder, RaisedErrorsReachTheCallersExcepinfo)
{
    CRaising* inner = new CRaising;
    CRaising* outer = new CRaising;
    LPDISPATCH innerDisp = inner->GetIDispatch(FALSE);
    LPDISPATCH outerDisp = outer->GetIDispatch(FALSE);
    struct Case {
        DISPID member;
        long code;
        const char16_t* text;
    } cases[] = {
        {1, 1300, u"Can't find printer"},       // raised by the member itself
        {2, 1601, u"Connexion to database failed"}, // raised by the server the member calls
        {2, 1103, u"Automation error 1103"},
    };
    for (const Case& c : cases) {
        COLEErrorManager::Get().SetError(0);
        VARIANT args[2];
        args[0].vt = VT_I4; // arguments go in reverse order
        args[0].lVal = c.code;
        args[1].vt = VT_DISPATCH;
        args[1].pdispVal = innerDisp;
        DISPPARAMS dp{c.member == 1 ? &args[0] : args, nullptr, c.member == 1 ? 1u : 2u, 0};
        VARIANT r;
        VariantInit(&r);
        EXCEPINFO info{};
        EXPECT_EQ(outerDisp->Invoke(c.member, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, &info, nullptr), DISP_E_EXCEPTION);
        EXPECT_EQ(info.wCode, c.code);
        EXPECT_EQ(CString(info.bstrDescription ? info.bstrDescription : u""), CString(c.text));
        EXPECT_EQ(COLEErrorManager::Get().GetError(), c.code);
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
    }
    outerDisp->Release();
    innerDisp->Release();
}
