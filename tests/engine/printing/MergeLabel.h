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

// A text of one run showing the slot's value in the face given, anchored at its top left corner
// and laid out in a frame of the size given.
inline CDrawText* AddValueText(CLabelDoc* doc, POINT origin, CVariableField* slot, const char16_t* face, LONG width,
                               LONG height)
{
    auto* t = new CDrawText(doc, &origin);
    doc->AddObject(t);
    QnFont font(doc);
    LOGFONTW lf{};
    lf.lfWeight = 400;
    for (int i = 0; face[i]; ++i)
        lf.lfFaceName[i] = WCHAR(face[i]);
    font.SetLogFont(&lf, 500, 0, TRUE);
    t->AppendRun(new CDrawString(doc, t, &font, CString(u"?"), slot));
    t->SetAnchorCode(0x11);
    RECT r;
    t->PlaceByAnchor(&r, width, height);
    CRect n(r);
    n.NormalizeRect();
    t->SetRect(&n);
    t->Recalc();
    return t;
}

class MergeLabel {
public:
    // printerSpec: "<printer>,<port>". FALSE when a part could not be made.
    bool Build(const QString& csv, const CString& printerSpec)
    {
        EnsureApplication();
        if (!workspace.CreateDispatch(u"VokDAO.VokWorkspace"))
            return false;
        doc = std::make_unique<CLabelDoc>(nullptr, &manager, &models, &workspace);
        doc->GetFillerGrid()->PromptMode = 0;
        CFormat* stock = doc->GetFormat();
        stock->m_nPageWidth = 21000;
        stock->m_nPageHeight = 29700;
        stock->m_nLabelWidth = 7000;
        stock->m_nLabelHeight = 2970;
        stock->m_nColumns = 3;
        stock->m_nRows = 10;
        doc->SetWorkRect(7000, 2970);

        printer = std::make_unique<QnPrinter>(doc.get());
        printer->SetDriverModels(&models);
        if (!printer->SelectPrinter(printerSpec, nullptr, nullptr, FALSE))
            return false;
        services.printer = printer.get();
        doc->SetPrintServices(&services);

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
        return doc->GetDatabase()->OpenODBC(CString(u"Type=ASCII;DataFile=") +
                                                CXDatabase::QuoteConnectValue(CString(csv)) + u";",
                                            u"");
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

    ~MergeLabel()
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
    CVariableField* serial = nullptr;
    CVariableField* date = nullptr;

private:
    void MakeText(POINT origin, CVariableField* slot)
    {
        AddValueText(doc.get(), origin, slot, u"Liberation Sans", 3000, 800);
    }
};

} // namespace mergelabel
