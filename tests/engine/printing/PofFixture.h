// A merge label on the ZPL driver for the print output file and RFID tests: a document whose
// printer is the ZPL driver (as a thermal printer of the devices folder, its port a file), two
// texts in the printer's scalable font showing the CODE and NAME fields of a CSV merge source.
#pragma once
#include "KrvFixture.h"
#include "MergeLabel.h"
#include "PrintingFixture.h"
#include "drawing/CDrawObList.h"
#include "drawing/CDrawObject.h"
#include "printing/QnKrvDC.h"

#include <QFile>
#include <QTemporaryDir>

namespace poftest {

inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

class ZplMergeLabel : public mergelabel::LabelDocument {
public:
    // folder: a folder of the test's own (ends without "/"); records: the CSV's records.
    bool Build(const QString& folder, int records)
    {
        mergelabel::EnsureApplication();
        EnsureGuiApplication();
        devices = folder + "/devices/";
        port = folder + "/port.zpl";
        csv = folder + "/records.csv";
        if (!QDir().mkpath(devices) || !QFile::copy(MARLO_ZPL_DRIVER, devices + "zpl.prn") ||
            !WriteFile(devices + "DEVICES.DEF", "[ZPL]\r\nZPL 203=zpl,1\r\n") || !WriteCsv(records))
            return false;
        InstallKrvMakers(CString(devices));
        const CString portSpec = CString(u"FILE:") + CString(port);
        QnPrinter::SetKrvHooks([](CLabelDoc* d) -> QnPrintDC* { return new QnKrvDC(d); },
                               [portSpec] { return std::vector<CString>{CString(u"ZPL Printer,zpl,ZPL 203,") + portSpec}; });
        services.environment = &errors;
        if (!MakeDocument(10000, 5000, 10000, 5000, 1, 1) || !MakePrinter(CString(u"ZPL Printer,") + portSpec, devices, true))
            return false;
        CVariableFieldManager* vars = doc->GetVariableManager();
        code = vars->CreateVariable(kVarTypeImport, u"CODE", 255, FALSE, -1, FALSE);
        name = vars->CreateVariable(kVarTypeImport, u"NAME", 255, FALSE, -1, FALSE);
        epc = vars->CreateVariable(kVarTypeImport, u"EPC", 24, FALSE, -1, FALSE);
        if (!code || !name || !epc)
            return false;
        mergelabel::AddValueText(doc.get(), POINT{500, 500}, name, u"ZPL 0", 6000, 800);
        mergelabel::AddValueText(doc.get(), POINT{500, 2000}, code, u"ZPL 0", 6000, 800);
        // The EPC in print too: a variable no object shows is not computed for a label.
        mergelabel::AddValueText(doc.get(), POINT{500, 3500}, epc, u"ZPL 0", 9000, 800);
        return OpenCsv(csv);
    }

    ~ZplMergeLabel()
    {
        Release();
        QnPrinter::SetKrvHooks({}, {});
        CDriverModels::SetKrvMakers({}, {});
    }

    // What the current record's row sends to the printer's port: the same objects drawn with
    // the same values on a job of the printer's own.
    QByteArray PrintRowToPort()
    {
        QFile::remove(port);
        CVariableFieldManager* vars = doc->GetVariableManager();
        const UINT saved = vars->GetDisplayMode();
        vars->SetDisplayMode(kDisplayValues);
        DOCINFO info{};
        info.cbSize = sizeof info;
        info.lpszDocName = u"row";
        printer->RealizeDevMode(doc->GetFormat());
        printer->ResetDC();
        bool ok = printer->StartDoc(&info) > 0 && vars->PrintRun(1, 1) && printer->StartPage() > 0;
        const CPoint printing = printer->GetPrintingOffset();
        CDrawObList* objects = doc->GetObjectList();
        for (POSITION pos = objects->GetHeadPosition(); ok && pos;) {
            auto* obj = static_cast<CDrawObject*>(objects->GetNext(pos));
            LONG cx = 0, cy = 0;
            doc->GetFormat()->GetLabelOrigin(cx, cy, 1);
            obj->UpdateFromVariable(1, TRUE);
            const POINT offset{cx - printing.x, cy - printing.y};
            for (LONG pass = 1; pass < 16 && obj->Draw(printer.get(), 1, &offset, pass, 0); ++pass) {
            }
        }
        ok = ok && printer->EndPage() > 0 && printer->EndDoc() > 0;
        vars->ClearJobValues();
        vars->SetDisplayMode(saved);
        return ok ? ReadFile(port) : QByteArray();
    }

    // An 80-bit EPC of a record: 20 hexadecimal digits (the variable may hold 24).
    static QString Epc(int record) { return QStringLiteral("3034257BF7194E4%1").arg(record, 5, 10, QLatin1Char('0')); }

    QString devices, port, csv;
    PrintErrors errors;
    CVariableField* code = nullptr;
    CVariableField* name = nullptr;
    CVariableField* epc = nullptr;

private:
    // "CODE,NAME,EPC" and the records 1 to n.
    bool WriteCsv(int n)
    {
        QByteArray text = "CODE,NAME,EPC\r\n";
        for (int r = 1; r <= n; ++r)
            text += (mergelabel::Code(r) + u',' + mergelabel::Name(r) + u',' + Epc(r) + QStringLiteral("\r\n")).toLatin1();
        return WriteFile(csv, text);
    }
};

} // namespace poftest
