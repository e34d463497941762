// The print output file of CPrintRecordManager: the printer data of one row of labels, as the
// thermal driver writes it, optionally preceded by the variables' description and rewritten by
// the description file's substitutions, then handed to its post-process commands.
//
// The file appears whole or not at all: the driver writes into a temporary file beside it, the
// description into another, and the finished bytes go to a third that is renamed over the
// output name. A failed run leaves what was there before.
#include "printing/CPrintRecordManager.h"

#include "core/CDbgReport.h"
#include "document/CFormat.h"
#include "document/CLabelDoc.h"
#include "drawing/CDrawObList.h"
#include "drawing/CDrawObject.h"
#include "platform/system/Files.h"
#include "platform/system/Paths.h"
#include "platform/system/Profile.h"
#include "printing/QnPrinter.h"
#include "variables/CVariableFieldManager.h"
#include "printing/PrintingCodes.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {

constexpr int kEscapeOutputPrinter = 0x2015;
constexpr WORD kErrorPocFile = 1204;

BOOL IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

int LastSeparator(const CString& s) { return std::max(s.ReverseFind(u'\\'), s.ReverseFind(u'/')); }

// The output name of a base name: its extension (in its last part) becomes ".POF".
// A print output file is written only to a file: over a regular file (or a link, which is
// replaced, not written through) or where nothing is. A folder, FIFO, device or socket at its
// path is left alone and the job fails.
bool PofPathWritable(const CString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path.qstr()).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

CString PofName(const CString& base)
{
    const int dot = base.ReverseFind(u'.');
    if (dot > 0 && dot > LastSeparator(base))
        return base.Left(dot) + u".POF";
    return base + u".POF";
}

// Where an output name lands: names starting with a dot and bare names go into the
// print-output folder.
CString PlaceOutput(CString name, const CString& folder)
{
    CString base = folder;
    if (!base.IsEmpty() && !IsSeparator(base[base.GetLength() - 1]))
        base += u"\\";
    if (name.Left(2) == u"..")
        name = base + name;
    else if (name.Left(1) == u".")
        name = base + name.Mid(1);
    else if (LastSeparator(name) < 0)
        name = base + name;
    if (name.Find(u'.') < 0)
        name += u".POF";
    return name;
}

QByteArray ReadAll(const CString& path)
{
    QFile f(marlo::NativePath(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A temporary file in the folder of path, made empty.
CString TempBeside(const CString& path, const char16_t* prefix)
{
    const int slash = LastSeparator(path);
    const CString folder = slash >= 0 ? path.Left(slash + 1) : CString(u".");
    const CString temp = marlo::GetTempFileNameCS(folder, prefix);
    // The driver opens it by its file-system name.
    return temp.IsEmpty() ? temp : CString(marlo::NativePath(temp));
}

void RemoveFile(CString& path)
{
    if (!path.IsEmpty())
        DeleteFile(path);
    path = CString();
}

} // namespace

BOOL CPrintRecordManager::GeneratePOF(QnPrinter* printer, LPCTSTR file)
{
    if (RefuseNestedCall())
        return FALSE;
    // The output file's run uses the manager's printer, document information and page: never
    // in the middle of a print run, which it would leave without its printer document.
    if (m_pPrinter) {
        TRACE_TEXT(nullptr, u"PrintRecordManager2: no print output file while a print run is open");
        return FALSE;
    }
    TRACE_ENTER(nullptr);
    m_bBusy = TRUE;
    m_pofResults.clear();
    m_strPofPath = CString();
    CPocConfig config = m_pocConfigSource ? m_pocConfigSource() : CPocConfig::FromApplication();
    config.chosenByClient = m_bPocChosenByClient;
    m_bPocChosenByClient = FALSE;
    if (!m_strClientPocFile.IsEmpty())
        config.pocFile = m_strClientPocFile;
    m_strClientPocFile.Empty();

    CLabelDoc* doc = printer ? printer->GetDocument() : nullptr;
    CDocPrintServices* services = doc ? doc->GetPrintServices() : nullptr;
    IVariableFieldServices* variables =
        services && services->variables ? services->variables : doc ? doc->GetVariableServices() : nullptr;
    CFormat* format = doc ? doc->GetFormat() : nullptr;
    BOOL result = FALSE;
    if (printer && doc && variables && format && printer->IsKrvPrinter()) {
        m_pPrinter = printer;
        m_pDoc = doc;
        m_pVariables = variables;
        m_pFormat = format;
        if (OpenPofJob(printer, file, config)) {
            const WORD saved = variables->GetDisplayMode();
            m_bModeChanged = saved != kDisplayValues;
            if (m_bModeChanged)
                variables->SetDisplayMode(kDisplayValues);
            const BOOL drawn = RenderPofRow();
            result = ClosePofJob(drawn, config);
            if (m_bModeChanged)
                variables->SetDisplayMode(saved);
            m_bModeChanged = FALSE;
            if (result)
                result = CPocSettings(config).RunPostProcess(m_strPofPath, &m_pofResults);
        }
        DiscardPofFiles();
        Unbind();
    }
    m_bBusy = FALSE;
    TRACE_EXIT(nullptr);
    return result;
}

BOOL CPrintRecordManager::OpenPofJob(QnPrinter* printer, LPCTSTR file, const CPocConfig& config)
{
    ULONGLONG objects = m_pDoc->GetObjectList() ? ULONGLONG(m_pDoc->GetObjectList()->GetCount()) : 0;
    if (m_pDoc->HasRFTag())
        ++objects;
    m_nProgressDenominator = objects;
    if (objects == 0)
        return FALSE;
    const CString given(file ? file : u"");
    const CString base = given.IsEmpty() ? CString(m_pDoc->GetTitle()) : given;
    m_strDocName = base;
    CString output = PofName(base);
    if (given.IsEmpty()) {
        // No window is shown: the question's answer is the setting, and none is a cancel.
        if (config.outputAnswer.IsEmpty()) {
            TRACE_TEXT(nullptr, u"PrintRecordManager2: no print output file named and no answer set (PofFile)");
            return FALSE;
        }
        output = config.outputAnswer;
    }
    output = PlaceOutput(output, config.printOutFolder);
    m_strPofPath = CString(marlo::NativePath(output));
    if (m_strPofPath.IsEmpty())
        return FALSE;
    if (!PofPathWritable(m_strPofPath)) {
        TRACE_TEXT(nullptr, CString(u"PrintRecordManager2: the print output path is not a regular file "
                                    u"(a folder, a FIFO or a device): ") + m_strPofPath);
        m_strPofPath = CString();
        return FALSE;
    }

    printer->RealizeDevMode(m_pFormat);
    printer->ResetDC();
    LONG x = 0, y = 0;
    m_pDoc->GetPrintOffset(&x, &y);
    printer->Escape(kEscapeHorzOffset, x, nullptr, nullptr);
    printer->Escape(kEscapeVertOffset, y, nullptr, nullptr);
    const QByteArray name = printer->GetPrinterName().ToAnsi();
    printer->Escape(kEscapeOutputPrinter, 0, name.constData(), nullptr);

    m_strPofData = TempBeside(m_strPofPath, u"pof");
    if (m_strPofData.IsEmpty()) {
        TRACE_TEXT(nullptr, CString(u"PrintRecordManager2: cannot write beside ") + m_strPofPath);
        return FALSE;
    }
    const CPocSettings poc(config);
    if (!poc.IsFound())
        m_pDoc->SetPrintError(kErrorPocFile);
    if (poc.IsVarInfIncluded()) {
        CVariableFieldManager* manager = m_pDoc->GetVariableManager();
        m_strPofVariables = TempBeside(m_strPofPath, u"pov");
        if (!manager || m_strPofVariables.IsEmpty())
            return FALSE;
        // A description the INI form cannot hold whole is still written: the reader of the
        // file sees every variable the form could take.
        manager->WriteProfile(m_strPofVariables);
        WritePrivateProfileString(nullptr, nullptr, nullptr, m_strPofVariables);
    }
    m_docInfo.cbSize = sizeof(DOCINFO);
    m_docInfo.lpszDocName = m_strDocName.GetString();
    m_docInfo.lpszOutput = m_strPofData.GetString();
    m_docInfo.lpszDatatype = nullptr;
    m_docInfo.fwType = 0;
    // Only a negative answer is a refusal: a thermal driver may answer 0 for a job it took.
    if (printer->StartDoc(&m_docInfo) < 0) {
        TRACE_TEXT(nullptr, u"PrintRecordManager2: the printer did not start the print output file");
        printer->AbortDoc();
        return FALSE;
    }
    return TRUE;
}

BOOL CPrintRecordManager::RenderPofRow()
{
    // The row shows the document's current record as a print of it would: the values are
    // computed under the same request protocol (the record's fields, the shared files read and
    // held, the dates frozen) before the row's labels take theirs.
    CPrintRequestScope request(m_pVariables, nullptr, m_pPrinter->IsKrvPrinter());
    if (!request.IsBegun())
        return FALSE;
    const BOOL drawn = DrawPofRow();
    return request.End(FALSE) && drawn;
}

BOOL CPrintRecordManager::DrawPofRow()
{
    const LONG n = std::max<LONG>(m_pFormat->m_nColumns, 1);
    // The values of the row's labels, computed as a print run computes them.
    if (!m_pVariables->PrintRun(n, 1))
        return FALSE;
    if (m_pPrinter->StartPage() <= 0)
        return FALSE;
    LONG x = 0, y = 0;
    m_pDoc->GetPrintOffset(&x, &y);
    const CPoint printing = m_pPrinter->GetPrintingOffset();
    CDrawObList* objects = m_pDoc->GetObjectList();
    BOOL result = TRUE;
    for (POSITION pos = objects ? objects->GetHeadPosition() : nullptr; pos;) {
        auto* obj = static_cast<CDrawObject*>(objects->GetNext(pos));
        if (!obj || !obj->IsPrintable())
            continue;
        for (LONG i = 1; i <= n; ++i) {
            if (!TakeLabelValue(obj, i, FALSE))
                continue;
            LONG cx = 0, cy = 0;
            m_pFormat->GetLabelOrigin(cx, cy, int(i));
            const POINT offset{cx - printing.x + x, cy - printing.y + y};
            for (LONG pass = 1; pass <= kMaxPasses && obj->Draw(m_pPrinter, i, &offset, pass, 0); ++pass) {
            }
            if (obj->IsValueRefused()) {
                // A label without a value it was made to show is a wrong label.
                m_pDoc->SetPrintError(1413);
                result = FALSE;
            }
        }
    }
    if (m_pPrinter->EndPage() <= 0)
        result = FALSE;
    m_pVariables->ClearJobValues();
    return result;
}

BOOL CPrintRecordManager::ClosePofJob(BOOL bDrawn, const CPocConfig& config)
{
    BOOL result = FALSE;
    if (!bDrawn) {
        m_pPrinter->AbortDoc();
    } else if (m_pPrinter->EndDoc() > 0) {
        const CPocSettings poc(config);
        QByteArray bytes;
        if (!m_strPofVariables.IsEmpty()) {
            bytes = ReadAll(m_strPofVariables);
            bytes += "\r\n" + poc.GetEndBlockMarker().ToAnsi() + "\r\n";
        }
        bytes += ReadAll(m_strPofData);
        QByteArray finished;
        if (poc.SubstituteCharacters(bytes, finished)) {
            CString temp = TempBeside(m_strPofPath, u"pof");
            QFile out(marlo::NativePath(temp));
            const bool written = !temp.IsEmpty() && out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                                 out.write(finished) == finished.size() && out.flush();
            out.close();
            if (written && PofPathWritable(m_strPofPath) && MoveFileEx(temp, m_strPofPath, MOVEFILE_REPLACE_EXISTING))
                result = TRUE;
            else
                RemoveFile(temp);
        }
        if (!result)
            TRACE_TEXT(nullptr, CString(u"PrintRecordManager2: the print output file was not written: ") + m_strPofPath);
    }
    m_strDocName = CString();
    m_docInfo.lpszDocName = nullptr;
    m_docInfo.lpszOutput = nullptr;
    m_bAborted = FALSE;
    m_nProgressCounter = 0;
    m_nProgressDenominator = 0;
    m_nDone = 0;
    m_pPage->SetPageNumber(1);
    m_pPage->SetNewPagePending(TRUE);
    m_pPage->SetPageFull(FALSE);
    m_pPage->SetPageOpen(FALSE);
    m_bPrompted = TRUE;
    if (!result)
        m_strPofPath = CString();
    return result;
}

void CPrintRecordManager::DiscardPofFiles()
{
    RemoveFile(m_strPofData);
    RemoveFile(m_strPofVariables);
}
