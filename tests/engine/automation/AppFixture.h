// What the Application tests share: an engine started against a temporary installation whose
// last printer is the PDF file printer, a client's calls through IDispatch by member name, and a
// label file made and saved by the engine itself (texts of two variables; with a merge source,
// the records of a CSV file).
#pragma once
#include "automation/COLEErrorManager.h"
#include "automation/IMarlo.h"
#include "core/CAppData.h"
#include "core/CMarloApp.h"
#include "document/CLabelDoc.h"
#include "engine/automation/DispArgs.h"
#include "engine/printing/MergeLabel.h"
#include "engine/printing/PrintingFixture.h"
#include "engine/settings/SettingsFixture.h"
#include "platform/automation/COleObjectFactory.h"
#include "platform/graphics/Spooler.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace apptest {

// ---- arguments
using dispargs::Bool;
using dispargs::I2;
using dispargs::I4;
using dispargs::Missing;
using dispargs::Obj;
using dispargs::R8;

inline VARIANT Str(const QString& s)
{
    return dispargs::Make(VT_BSTR, [&s](VARIANT& v) {
        v.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), UINT(s.size()));
    });
}
inline VARIANT NullStr() { return dispargs::Make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }); }

// An n x 2 array of (name, value) rows, as a script builds it for WriteVariables; the values
// are consumed.
inline VARIANT Pairs(const std::vector<std::pair<QString, VARIANT>>& rows)
{
    SAFEARRAYBOUND bounds[2] = {{ULONG(rows.size()), 0}, {2, 0}};
    SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
    for (LONG i = 0; i < LONG(rows.size()); ++i) {
        VARIANT name = Str(rows[size_t(i)].first);
        const LONG at0[2] = {i, 0};
        const LONG at1[2] = {i, 1};
        SafeArrayPutElement(psa, at0, &name);
        SafeArrayPutElement(psa, at1, &rows[size_t(i)].second);
        VariantClear(&name);
        VariantClear(const_cast<VARIANT*>(&rows[size_t(i)].second));
    }
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = psa;
    return v;
}

// One call by member name, as a late-bound client makes it; the arguments in their order are
// consumed. The result is the caller's.
struct Result {
    HRESULT hr = E_FAIL;
    VARIANT value;
    Result() { VariantInit(&value); }
    ~Result() { VariantClear(&value); }
    Result(Result&& o) noexcept : hr(o.hr), value(o.value) { VariantInit(&o.value); }
    Result(const Result&) = delete;
    IDispatch* Dispatch() const { return value.vt == VT_DISPATCH ? value.pdispVal : nullptr; }
    // Takes the object out with its reference.
    IDispatch* TakeDispatch()
    {
        IDispatch* d = Dispatch();
        VariantInit(&value);
        return d;
    }
    LONG Long() const
    {
        VARIANT v;
        VariantInit(&v);
        LONG n = 0;
        if (SUCCEEDED(VariantChangeType(&v, &value, 0, VT_I4)))
            n = v.lVal;
        VariantClear(&v);
        return n;
    }
    // A BOOL or a number as a truth value (a VARIANT_BOOL TRUE is -1, a short TRUE is 1).
    bool True() const { return value.vt == VT_BOOL ? value.boolVal != 0 : Long() != 0; }
    QString Text() const
    {
        VARIANT v;
        VariantInit(&v);
        QString s;
        if (SUCCEEDED(VariantChangeType(&v, &value, 0, VT_BSTR)) && v.bstrVal)
            s = QString::fromUtf16(v.bstrVal, SysStringLen(v.bstrVal));
        VariantClear(&v);
        return s;
    }
};

inline Result Invoke(IDispatch* d, const char16_t* name, WORD flags, std::vector<VARIANT> args = {})
{
    Result r;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    r.hr = d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(r.hr)) {
        for (VARIANT& v : args)
            VariantClear(&v);
        return r;
    }
    const bool isPut = flags & DISPATCH_PROPERTYPUT;
    UINT argErr = 0;
    r.hr = dispargs::Invoke(d, id, flags, isPut, std::move(args), isPut ? nullptr : &r.value, nullptr, &argErr);
    return r;
}
inline Result Get(IDispatch* d, const char16_t* name, std::vector<VARIANT> args = {})
{
    return Invoke(d, name, DISPATCH_PROPERTYGET, std::move(args));
}
inline Result Put(IDispatch* d, const char16_t* name, VARIANT value)
{
    return Invoke(d, name, DISPATCH_PROPERTYPUT, {value});
}
inline Result Call(IDispatch* d, const char16_t* name, std::vector<VARIANT> args = {})
{
    return Invoke(d, name, DISPATCH_METHOD, std::move(args));
}

inline QString RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}
inline bool HaveTool(const char* tool) { return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(); }

// The text of every page of a PDF file.
inline QString PdfText(const QString& file) { return RunTool("pdftotext", {"-raw", file, "-"}); }

// An engine against a temporary installation: the PDF printer is the last printer used and
// merge sources open with their labels; printed files without a name go to a folder of the test.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        settings_test::writeFile(inst.users + "USER.INI",
                                 "[INITIALIZE]\nPrinter=" + marlo::gfx::kPdfPrinterName.qstr().toUtf8() +
                                     ",PDF:\nDatabase=1\n");
        qputenv("MARLO_PRINT_OUTPUT", QDir::toNativeSeparators(out.path()).toUtf8());
        // The engine's temporary folder is the test's own, so what the engine leaves there shows.
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        app = std::make_unique<CMarloApp>();
        ASSERT_TRUE(app->InitInstance());
        marlo::db::RegisterDatabaseClasses();
    }
    void TearDown() override
    {
        if (g_pAppData)
            g_pAppData->m_bEventsEnabled = FALSE;
        app->ExitInstance();
        app.reset();
        qunsetenv("MARLO_PRINT_OUTPUT");
        if (savedTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    }

    // A new Application object made by a client through the class registry, by its ProgID.
    IDispatch* CreateApplication()
    {
        CLSID clsid{};
        if (FAILED(CLSIDFromProgID(MARLO_APPLICATION_PROGID, &clsid)))
            return nullptr;
        IDispatch* d = nullptr;
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&d))))
            return nullptr;
        return d;
    }

    // A label of one 100 x 50 mm label a page: the texts of the variables NAME and CODE (free
    // values), saved to a file; with a CSV file, its records are the merge source.
    QString MakeLabel(const QString& name, const QString& csv = QString())
    {
        IVokWorkspace workspace;
        workspace.CreateDispatchEx(u"VokDAO.VokWorkspace", FALSE);
        CPrintRecordManager manager;
        CDriverModels models;
        auto doc = std::make_unique<CLabelDoc>(nullptr, &manager, &models, &workspace);
        mergelabel::SetStock(doc.get(), 10000, 5000, 10000, 5000, 1, 1);
        CVariableFieldManager* vars = doc->GetVariableManager();
        CVariableField* nameVar = vars->CreateVariable(kVarTypeImport, u"NAME", 255, FALSE, -1, FALSE);
        CVariableField* codeVar = vars->CreateVariable(kVarTypeImport, u"CODE", 255, FALSE, -1, FALSE);
        EXPECT_TRUE(nameVar && codeVar);
        nameVar->GetVariable()->SetValueText(u"nobody");
        codeVar->GetVariable()->SetValueText(u"C0");
        mergelabel::AddValueText(doc.get(), POINT{500, 500}, nameVar, u"Liberation Sans", 6000, 900);
        mergelabel::AddValueText(doc.get(), POINT{500, 2500}, codeVar, u"Liberation Sans", 6000, 900);
        if (!csv.isEmpty()) {
            EXPECT_TRUE(doc->GetDatabase()->OpenODBC(
                CString(u"Type=ASCII;DataFile=") + CXDatabase::QuoteConnectValue(CString(csv)) + u";", u""));
        }
        const QString path = dir.filePath(name);
        EXPECT_TRUE(doc->Save(CString(path)));
        return path;
    }

    settings_test::TempInstall inst;
    QTemporaryDir dir;
    QTemporaryDir out;
    QTemporaryDir tmp;
    QByteArray savedTmp;
    std::unique_ptr<CMarloApp> app;
};

} // namespace apptest
