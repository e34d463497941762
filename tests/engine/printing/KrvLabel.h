// A label for a thermal printer, merged from a CSV file as a user makes it: the NAME field and a
// SERIAL counter in the printer's font and the CODE field as the printer's Code 128, one label
// of 50 x 30 mm a page, printed by the ZPL driver (copied into the folder given, which serves as
// the devices folder) to a file port. Used by the thermal print-run tests and bench_krv_print.
// On a running engine, the document's own printer is switched to the printer as a client
// switches it; without one, the label has a printer object of its own, found through a printers
// list of this one printer.
#pragma once
#include "KrvEngine.h"
#include "KrvFixture.h"
#include "MergeLabel.h"
#include "PrintingFixture.h"
#include "printing/QnKrvDC.h"

#include <QFile>

namespace krvlabel {

class KrvLabel : public mergelabel::LabelDocument {
public:
    // FALSE when a part could not be made. counterFace: the font the counter is shown in;
    // driver: the driver library the printer uses (the ZPL driver unless told); engine: the
    // running engine whose printers manager switches the document's printer.
    bool Build(const QString& folder, int records, bool withCounter = true, const char16_t* counterFace = u"ZPL 0",
               const QString& driver = MARLO_ZPL_DRIVER, krvengine::Engine* engine = nullptr)
    {
        mergelabel::EnsureApplication();
        const QString csv = folder + "/records.csv";
        if (!mergelabel::WriteCsv(csv, records))
            return false;
        QFile::remove(folder + "/zpl.prn");
        if (!QFile::copy(driver, folder + "/zpl.prn"))
            return false;
        QFile def(folder + "/DEVICES.DEF");
        if (!def.open(QIODevice::WriteOnly | QIODevice::Truncate) || def.write("[ZPL]\nZPL 203=zpl,ZPL 203\n") <= 0)
            return false;
        def.close();
        InstallKrvPrinting();
        InstallKrvMakers(CString(folder) + u"/");
        output = folder + "/labels.zpl";
        const CString port = CString(u"FILE:") + CString(output);
        services.environment = &errors;
        if (engine) {
            if (!MakeDocument(5000, 3000, 5000, 3000, 1, 1) ||
                !engine->SwitchToThermal(*this, folder, u"ZPL 203", u"zpl", u"ZPL 203", port))
                return false;
        } else {
            // The printers list holds this one printer of the driver, printing to the file.
            const CString entry = CString(u"ZPL 203,zpl,ZPL 203,") + port;
            QnPrinter::SetKrvHooks([](CLabelDoc* d) -> QnPrintDC* { return new QnKrvDC(d); },
                                   [entry] { return std::vector<CString>{entry}; });
            if (!MakeDocument(5000, 3000, 5000, 3000, 1, 1) || !MakePrinter(CString(u"ZPL 203,") + port, folder, true))
                return false;
        }

        CVariableFieldManager* vars = doc->GetVariableManager();
        CVariableField* code = vars->CreateVariable(kVarTypeImport, u"CODE", 255, FALSE, -1, FALSE);
        CVariableField* name = vars->CreateVariable(kVarTypeImport, u"NAME", 255, FALSE, -1, FALSE);
        if (!code || !name)
            return false;
        mergelabel::AddValueText(doc.get(), POINT{200, 200}, name, u"ZPL 0", 3000, 500);
        if (withCounter) {
            serial = vars->CreateVariable(kVarTypeCounter, u"SERIAL", 255, FALSE, -1, FALSE);
            counter = serial ? serial->GetVariable()->GetCounter() : nullptr;
            if (!counter)
                return false;
            counter->SetMaxValue(u"999999");
            counter->SetResetValue(u"0");
            serial->GetVariable()->SetValueText(CString(QString::number(mergelabel::kFirstSerial)));
            mergelabel::AddValueText(doc.get(), POINT{200, 800}, serial, counterFace, 3000, 500);
        }
        auto* b = new CDrawBarcode(doc.get(), POINT{200, 1400});
        doc->AddObject(b);
        QnCodeBlock block{};
        block.wSymbology = 60; // Code 128, drawn by the printer
        block.bDevice = 1;
        b->ChangeDescription([&](QnBarcode& d) {
            d.SetSymbology(block);
            d.SetHeight(1000);
        });
        b->SetData(CString(u"0"));
        b->SetVariable(code, TRUE);
        b->Recalc();
        return OpenCsv(csv);
    }

    ~KrvLabel()
    {
        Release();
        CDriverModels::SetKrvMakers({}, {});
        InstallKrvPrinting();
    }

    // A merge of every record, each with the quantity given, into the printer's port.
    BOOL Merge(DWORD quantity = 1)
    {
        struct Job : CLabelJob {
            explicit Job(DWORD q) : CLabelJob(q, 1, 0, 1, 1, 0) { UpdateFlags = 1; }
        } job(quantity);
        return doc->PrintDocument(&job, TRUE, TRUE, CString());
    }

    QByteArray Written() const
    {
        QFile f(output);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    PrintErrors errors;
    CVariableField* serial = nullptr;
    CCounter* counter = nullptr;
    QString output;
};

} // namespace krvlabel
