// An engine started as a station starts it, against a temporary installation whose last printer
// is the PDF file printer, and a label document's own printer switched to a thermal printer as a
// client's Printer.SwitchTo switches it: the printers manager finds the printer's device entry
// in the user settings file, the printer makes its device context from the driver the devices
// definitions name, and the document's objects are resolved again against it. Only the folder
// the drivers are loaded from is the test's own.
#pragma once
#include "KrvFixture.h"
#include "MergeLabel.h"
#include "PrintingFixture.h"
#include "engine/settings/SettingsFixture.h"
#include "platform/graphics/Spooler.h"
#include "platform/system/Profile.h"
#include "printing/CPrintersManager.h"
#include "printing/QnPrinter.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace krvengine {

class Engine {
public:
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() { Stop(); }

    // FALSE when the engine could not start.
    bool Start()
    {
        EnsureGuiApplication();
        // The program's own application object is made first: the engine's takes its place.
        mergelabel::EnsureApplication();
        settings_test::writeFile(inst.users + "USER.INI",
                                 "[INITIALIZE]\nPrinter=" + marlo::gfx::kPdfPrinterName.qstr().toUtf8() +
                                     ",PDF:\nDatabase=1\n");
        app = std::make_unique<CMarloApp>();
        return app->InitInstance();
    }
    void Stop()
    {
        if (!app)
            return;
        app->ExitInstance();
        app.reset();
    }

    // The label's own printer switched to "<name>,<port>", a printer of the driver file
    // <folder>/<driver>.prn whose model the folder's devices definitions list: the station's
    // device entry "<name>=<driver>,<model>,<port>" is written first. FALSE when the switch
    // failed or did not end on a thermal printer.
    bool SwitchToThermal(mergelabel::LabelDocument& label, const QString& folder, const CString& name,
                         const CString& driver, const CString& model, const CString& port)
    {
        CPrintersManager* manager = app ? app->GetPrintersManager() : nullptr;
        if (!manager || !label.doc)
            return false;
        const CString entry = driver + u"," + model + u"," + port;
        if (!WritePrivateProfileString(u"DEVICES", name, entry, manager->GetSettingsFile()))
            return false;
        const CString devices = CString(folder) + u"/";
        InstallKrvMakers(devices);
        QnPrinter* printer = label.doc->GetOwnPrinter();
        printer->SetDevicesPath(devices);
        label.services.printer = printer;
        label.doc->SetPrintServices(&label.services);
        return SwitchTo(label, name + u"," + port) && printer->IsKrvPrinter();
    }

    // The label's own printer switched to "<name>,<port>" as the Printer object's SwitchTo does.
    static bool SwitchTo(mergelabel::LabelDocument& label, const CString& spec)
    {
        VARIANT missing;
        VariantInit(&missing);
        missing.vt = VT_ERROR;
        missing.scode = DISP_E_PARAMNOTFOUND;
        return label.doc->GetOwnPrinter()->AutoSwitchTo(spec, missing, missing) != FALSE;
    }

    settings_test::TempInstall inst;
    std::unique_ptr<CMarloApp> app;
};

} // namespace krvengine
