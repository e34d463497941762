// A label merged from a CSV file, as a user makes it: a text of the NAME field, a Code 128 of
// the CODE field with its human-readable line, a counter and a date, on an A4 sheet of 3 x 10
// labels of 70 x 29.7 mm. The document has its own merge database (the CSV through the
// database layer) and prints through its own print calls on the one print-record manager.
// Used by the merge print tests and by bench/bench_merge_print.
#pragma once
#include "automation/IVokWorkspace.h"
#include "components/database/CVokWorkspace.h"
#include "core/CMarloApp.h"
#include "document/CFillerGrid.h"
#include "document/CFormat.h"
#include "document/CLabelDoc.h"
#include "document/CXDatabase.h"
#include "document/PrintServices.h"
#include "drawing/CDrawBarcode.h"
#include "drawing/CDrawString.h"
#include "drawing/CDrawText.h"
#include "drawing/QnBarcode.h"
#include "drawing/QnFont.h"
#include "platform/graphics/Spooler.h"
#include "printing/CDriverModels.h"
#include "printing/CLabelJob.h"
#include "printing/CPrintRecordManager.h"
#include "printing/QnCodeBinding.h"
#include "printing/QnPrinter.h"
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/CDateField.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <QFile>
#include <QString>

#include <memory>

namespace mergelabel {

// The counter's first value: six digits from the first label to the 899,999th, so a counter
// value is the only six-digit word on a label.
constexpr int kFirstSerial = 100001;

inline QString Name(int record) { return QStringLiteral("Name-%1").arg(record, 5, 10, QLatin1Char('0')); }
inline QString Code(int record) { return QStringLiteral("C%1").arg(record, 5, 10, QLatin1Char('0')); }

// "CODE,NAME" and the records 1 to n.
inline bool WriteCsv(const QString& path, int n)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text = "CODE,NAME\r\n";
    for (int r = 1; r <= n; ++r)
        text += (Code(r) + u',' + Name(r) + QStringLiteral("\r\n")).toLatin1();
    return f.write(text) == text.size() && f.flush();
}

// The application object the merge database asks whether it may open a source, and the
// database layer's classes; made once for the program.
inline void EnsureApplication()
{
    static CMarloApp* app = [] {
        marlo::db::RegisterDatabaseClasses();
        RegisterVariableKinds();
        InstallQnCodeLibrary();
        auto* a = new CMarloApp;
        a->SetOpenMergeDatabase(TRUE, FALSE);
        return a;
    }();
    (void)app;
}

// A text of one run showing the slot's value (without one, the text given) in the face given,
// anchored at its top left corner and laid out in a frame of the size given; a printer's font
// as the font list hands one has the device output precision.
inline CDrawText* AddValueText(CLabelDoc* doc, POINT origin, CVariableField* slot, const char16_t* face, LONG width,
                               LONG height, const char16_t* text = u"?", BYTE outPrecision = 0)
{
    auto* t = new CDrawText(doc, &origin);
    doc->AddObject(t);
    QnFont font(doc);
    LOGFONTW lf{};
    lf.lfWeight = 400;
    lf.lfOutPrecision = outPrecision;
    for (int i = 0; face[i]; ++i)
        lf.lfFaceName[i] = WCHAR(face[i]);
    font.SetLogFont(&lf, 500, 0, TRUE);
    t->AppendRun(new CDrawString(doc, t, &font, CString(text), slot));
    t->SetAnchorCode(0x11);
    RECT r;
    t->PlaceByAnchor(&r, width, height);
    CRect n(r);
    n.NormalizeRect();
    t->SetRect(&n);
    t->Recalc();
    return t;
}

// The stock of a document: a page of pageWidth x pageHeight (0.01 mm) holding columns x rows
// labels of labelWidth x labelHeight, and the work area of such a label.
inline void SetStock(CLabelDoc* doc, LONG pageWidth, LONG pageHeight, LONG labelWidth, LONG labelHeight, int columns,
                     int rows)
{
    CFormat* stock = doc->GetFormat();
    stock->m_nPageWidth = pageWidth;
    stock->m_nPageHeight = pageHeight;
    stock->m_nLabelWidth = labelWidth;
    stock->m_nLabelHeight = labelHeight;
    stock->m_nColumns = columns;
    stock->m_nRows = rows;
    doc->SetWorkRect(labelWidth, labelHeight);
}

// A label document as the print tests make it: its own merge workspace, print-record manager,
// driver models and printer, the printer reached through the document's print services.
class LabelDocument {
public:
    LabelDocument() = default;
    LabelDocument(const LabelDocument&) = delete;
    LabelDocument& operator=(const LabelDocument&) = delete;
    ~LabelDocument() { Release(); }

    // The document on its stock, asking for no prompted values. FALSE when the workspace could
    // not be made.
    bool MakeDocument(LONG pageWidth, LONG pageHeight, LONG labelWidth, LONG labelHeight, int columns, int rows)
    {
        if (!workspace.CreateDispatch(u"VokDAO.VokWorkspace"))
            return false;
        doc = std::make_unique<CLabelDoc>(nullptr, &manager, &models, &workspace);
        doc->GetFillerGrid()->PromptMode = 0;
        SetStock(doc.get(), pageWidth, pageHeight, labelWidth, labelHeight, columns, rows);
        return true;
    }

    // The document's printer, selected by "<printer>,<port>" (devices: the thermal printers'
    // devices folder, empty for the default one). FALSE when it cannot be selected or, with
    // thermal, is not a thermal printer.
    bool MakePrinter(const CString& spec, const QString& devices = QString(), bool thermal = false)
    {
        printer = std::make_unique<QnPrinter>(doc.get());
        printer->SetDriverModels(&models);
        if (!devices.isEmpty())
            printer->SetDevicesPath(CString(devices));
        if (!printer->SelectPrinter(spec, nullptr, nullptr, FALSE) || (thermal && !printer->IsKrvPrinter()))
            return false;
        services.printer = printer.get();
        doc->SetPrintServices(&services);
        return true;
    }

    // The CSV file as the document's merge source.
    bool OpenCsv(const QString& csv)
    {
        return doc->GetDatabase()->OpenODBC(CString(u"Type=ASCII;DataFile=") +
                                                CXDatabase::QuoteConnectValue(CString(csv)) + u";",
                                            u"");
    }

    // The document and its printer gone (the services no longer the document's).
    void Release()
    {
        if (doc)
            doc->SetPrintServices(nullptr);
        doc.reset();
        printer.reset();
    }

    IVokWorkspace workspace;
    CPrintRecordManager manager;
    CDriverModels models;
    CDocPrintServices services;
    std::unique_ptr<CLabelDoc> doc;
    std::unique_ptr<QnPrinter> printer;
};

class MergeLabel : public LabelDocument {
public:
    // printerSpec: "<printer>,<port>". FALSE when a part could not be made.
    bool Build(const QString& csv, const CString& printerSpec)
    {
        EnsureApplication();
        if (!MakeDocument(21000, 29700, 7000, 2970, 3, 10) || !MakePrinter(printerSpec))
            return false;

        CVariableFieldManager* vars = doc->GetVariableManager();
        CVariableField* code = vars->CreateVariable(kVarTypeImport, u"CODE", 255, FALSE, -1, FALSE);
        CVariableField* name = vars->CreateVariable(kVarTypeImport, u"NAME", 255, FALSE, -1, FALSE);
        serial = vars->CreateVariable(kVarTypeCounter, u"SERIAL", 255, FALSE, -1, FALSE);
        date = vars->CreateVariable(kVarTypeDate, u"TODAY", 255, FALSE, -1, FALSE);
        if (!code || !name || !serial || !date)
            return false;
        if (CCounter* counter = serial->GetVariable()->GetCounter())
            counter->SetMaxValue(u"999999");
        serial->GetVariable()->SetValueText(CString(QString::number(kFirstSerial)));
        if (auto* d = dynamic_cast<CDateField*>(date->GetVariable()))
            d->SetFormat(u"yyyy-mm-dd");
        MakeText(POINT{200, 200}, name);
        MakeText(POINT{200, 1100}, serial);
        MakeText(POINT{200, 2000}, date);
        auto* b = new CDrawBarcode(doc.get(), POINT{3300, 300});
        doc->AddObject(b);
        QnCodeBlock block{};
        block.wSymbology = 60; // Code 128
        b->ChangeDescription([&](QnBarcode& d) {
            d.SetSymbology(block);
            d.SetModuleXDots(3);
            d.SetModuleYDots(3);
            d.SetHeight(1300);
            d.SetHumanReadable(1);
        });
        b->SetData(CString(u"0"));
        b->SetVariable(code, TRUE);
        b->Recalc();
        return OpenCsv(csv);
    }

    // A merge of every record into the output (a file name; empty: the printer's own output).
    // updateFlags 0: the variables' values before the run come back after it.
    BOOL Merge(const QString& output, DWORD updateFlags = 1, DWORD pageCopies = 1)
    {
        struct Job : CLabelJob {
            explicit Job(DWORD flags) : CLabelJob(1, 1, 0, 1, 1, 0) { UpdateFlags = flags; }
        } job(updateFlags);
        job.SetPageCopies(pageCopies);
        return doc->PrintDocument(&job, TRUE, TRUE, CString(output));
    }

    CVariableField* serial = nullptr;
    CVariableField* date = nullptr;

private:
    void MakeText(POINT origin, CVariableField* slot)
    {
        AddValueText(doc.get(), origin, slot, u"Liberation Sans", 3000, 800);
    }
};

} // namespace mergelabel
