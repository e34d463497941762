#include "document/CXDatabase.h"

#include "automation/IVokField.h"
#include "automation/IVokFields.h"
#include "automation/IVokOpenConnection.h"
#include "automation/IVokProperties.h"
#include "automation/IVokProperty.h"
#include "automation/IVokRecordsetEx.h"
#include "automation/IVokRecordsets.h"
#include "automation/IVokWorkspace.h"
#include "components/database/VokDatabaseIds.h"
#include "core/CAppData.h"
#include "core/CDbgReport.h"
#include "core/CFileUni.h"
#include "core/CMarloApp.h"
#include "document/CImportASCII.h"
#include "document/CImportODBC.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Paths.h"
#include "platform/system/Profile.h"

IMPLEMENT_SERIAL(CXDatabase, CCmdTarget, 1)

BEGIN_DISPATCH_MAP(CXDatabase, CCmdTarget)
    DISP_PROPERTY_EX_ID(CXDatabase, "Parent", 1, GetParent, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CXDatabase, "Application", 2, GetApplication, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CXDatabase, "EOF", 3, GetEOF, SetNotSupported, VT_BOOL)
    DISP_PROPERTY_EX_ID(CXDatabase, "BOF", 4, GetBOF, SetNotSupported, VT_BOOL)
    DISP_PROPERTY_EX_ID(CXDatabase, "CreatingVariables", 5, GetCreatingVariables, SetCreatingVariables, VT_BOOL)
    DISP_PROPERTY_EX_ID(CXDatabase, "IsOpen", 6, GetIsOpen, SetNotSupported, VT_BOOL)
    DISP_FUNCTION_L_ID(CXDatabase, "MoveNext", 7, ([](CXDatabase* p) { return p->MoveNext(TRUE); }), VT_BOOL, VTS_NONE)
    DISP_FUNCTION_L_ID(CXDatabase, "MovePrevious", 8, ([](CXDatabase* p) { return p->MovePrevious(TRUE); }), VT_BOOL, VTS_NONE)
    DISP_FUNCTION_L_ID(CXDatabase, "MoveFirst", 9, ([](CXDatabase* p) { return p->MoveFirst(); }), VT_BOOL, VTS_NONE)
    DISP_FUNCTION_L_ID(CXDatabase, "MoveLast", 10, ([](CXDatabase* p) { return p->MoveLast(); }), VT_BOOL, VTS_NONE)
    DISP_FUNCTION_ID(CXDatabase, "OpenASCII", 11, OpenASCII, VT_BOOL, VTS_BSTR VTS_BSTR, "dataFile descriptorFile")
    DISP_FUNCTION_ID(CXDatabase, "OpenQuery", 12, OpenQuery, VT_BOOL, VTS_BSTR, "queryFile")
    DISP_FUNCTION_ID(CXDatabase, "OpenODBC", 13, OpenODBC, VT_BOOL, VTS_BSTR VTS_BSTR, "connectionString query")
    DISP_FUNCTION_L_ID(CXDatabase, "Close", 14, ([](CXDatabase* p) { p->Close(); }), VT_EMPTY, VTS_NONE)
    DISP_PROPERTY_EX_ID(CXDatabase, "ConnectionString", 15, GetConnectionString, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(CXDatabase, "QueryString", 16, GetQueryString, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(CXDatabase, "QueryFileName", 17, GetQueryFileName, SetNotSupported, VT_BSTR)
END_DISPATCH_MAP()

namespace {

void (*g_pfnDatabaseSetError)(WORD) = nullptr;

// The quantity fields a record may carry, in the order they are applied: the "@" form, set
// later, wins over the plain one.
const char16_t* const kQuantityFields[] = {u"SERIALQTY", u"@SERIALQTY", u"LABELCPY", u"@LABELCPY",
                                          u"INTERCUT",  u"@INTERCUT",  u"PAGECPY",  u"@PAGECPY"};

BOOL OpenMergeDatabaseOn()
{
    CMarloApp* app = AfxGetMarloApp();
    return app && app->GetOpenMergeDatabase();
}

CString QueryFolder() { return CImportData::QueryFolder(); }

VARIANT BstrVariant(const CString& text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.GetString(), UINT(text.GetLength()));
    return v;
}

VARIANT I4Variant(LONG n)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

void Trace(const void* object, const CString& text)
{
    theTrace.TraceIfEnabled(__FILE__, __LINE__, object, text);
}

// One attribute of a connection text: its key and where its "key=value" stands.
struct AttrSpan {
    QStringView key; // into the text, which outlives the spans
    qsizetype begin, end; // [begin, end) including the ";" that ends it, if any
};

// Splits "key=value;..." by the ODBC rules (a value in braces may hold ";", "}}" is one "}")
// and hands each attribute to each() as it is found, without keeping a list of them: a text of
// a megabyte of one-character parts would otherwise fill tens of megabytes. each() answers false
// to stop early. False when the text is no attribute list (no "=") or a brace is left open.
template <class Each> bool SplitAttributes(const QString& t, Each&& each)
{
    if (!t.contains(u'=')) return false;
    qsizetype i = 0;
    const qsizetype n = t.size();
    while (i < n) {
        const qsizetype begin = i;
        // the key runs to the first "=" or ";", whichever comes first: one look at each character
        qsizetype eq = i;
        while (eq < n && t[eq] != u'=' && t[eq] != u';') ++eq;
        if (eq >= n || t[eq] == u';') {
            // a part without "=" (an empty one between ";;" is harmless)
            i = eq >= n ? n : eq + 1;
            if (!each(AttrSpan{QStringView(t).mid(begin, eq - begin).trimmed(), begin, i})) return true;
            continue;
        }
        const QStringView key = QStringView(t).mid(begin, eq - begin).trimmed();
        i = eq + 1;
        while (i < n && t[i] == u' ') ++i;
        if (i < n && t[i] == u'{') {
            ++i;
            for (;;) {
                if (i >= n) return false;
                if (t[i] == u'}') {
                    if (i + 1 < n && t[i + 1] == u'}') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            qsizetype s = t.indexOf(u';', i);
            i = s < 0 ? n : s + 1;
        } else {
            qsizetype s = t.indexOf(u';', i);
            i = s < 0 ? n : s + 1;
        }
        if (!each(AttrSpan{key, begin, i})) return true;
    }
    return true;
}

bool IsPasswordKey(QStringView key)
{
    return key.compare(u"PWD", Qt::CaseInsensitive) == 0 || key.compare(u"PASSWORD", Qt::CaseInsensitive) == 0;
}

} // namespace

struct CXDatabase::CachedField {
    IVokField field;
    CString name;
};

// ---- construction

CXDatabase::CXDatabase() { Construct(nullptr); }

CXDatabase::CXDatabase(CXDatabaseHost* pDocument) { Construct(pDocument); }

void CXDatabase::Construct(CXDatabaseHost* pDocument)
{
    EnableAutomation();
    // Clients hold a face: the document deletes its merge database whatever they still hold.
    EnableClientFace();
    m_pDocument = pDocument;
    m_pConnection = new IVokOpenConnection;
    m_pRecordset = new IVokRecordsetEx(this);
}

CXDatabase::~CXDatabase()
{
    try {
        Close();
    } catch (CException&) {
        // the layer failed while closing: the clients below still let go of it
    }
    ClearFieldCache();
    delete m_pConnection;
    if (m_pRecordset) m_pRecordset->InternalRelease();
}

void CXDatabase::SetErrorHandler(void (*pfn)(WORD)) { g_pfnDatabaseSetError = pfn; }

void CXDatabase::SetError(WORD code)
{
    if (g_pfnDatabaseSetError) g_pfnDatabaseSetError(code);
}

LONG CXDatabase::OpenFlags() const { return m_bFromDocument ? marlo::db::kOpenFromDocument : 0; }

void CXDatabase::ReportLayerError(LONG code, const CString& text)
{
    using namespace marlo::db;
    if (code == kLayerOk) return;
    Trace(this, CString(u"CXDatabase: ") + text);
    // A source a label file names but that is not reachable here reports nothing (the document
    // loads with a closed database); a refused one is always reported.
    if (m_bFromDocument && code != kLayerRefused) return;
    switch (code) {
    case kLayerRefused: SetError(kErrConnectFailed); break;
    case kLayerDataFile:
    case kLayerRead: SetError(kErrNoTxtFile); break;
    case kLayerDscFile: SetError(kErrNoDscFile); break;
    case kLayerQueryFile: SetError(kErrNoQryFile); break;
    default: break; // a data source not reached: no code
    }
}

BOOL CXDatabase::ReportReadError()
{
    const LONG code = m_pRecordset->Get120();
    if (code != marlo::db::kLayerRead) return FALSE;
    Trace(this, CString(u"CXDatabase: ") + m_pRecordset->Get121());
    SetError(kErrNoTxtFile);
    return TRUE;
}

// ---- state and moves

BOOL CXDatabase::HasOpenRecordset() const { return m_pRecordset && m_pRecordset->m_lpDispatch != nullptr; }

BOOL CXDatabase::HasRecords() const
{
    if (!HasOpenRecordset()) return FALSE;
    return !(m_pRecordset->GetBOF() && m_pRecordset->GetEOF());
}

BOOL CXDatabase::IsEOF() const { return HasOpenRecordset() ? m_pRecordset->GetEOF() : FALSE; }

BOOL CXDatabase::IsBOF() const { return HasOpenRecordset() ? m_pRecordset->GetBOF() : FALSE; }

void CXDatabase::ReportNotOpen()
{
    if (HasOpenRecordset()) return; // an open but empty source reports nothing
    if (CXDatabaseVariables* vars = m_pDocument ? m_pDocument->GetMergeVariables() : nullptr) {
        vars->SetSystemVariable(CString(u"LABELCPY"), CString(u"1"));
        vars->SetSystemVariable(CString(u"INTERCUT"), CString(u"0"));
    }
    Trace(this, CString(u"CXDatabase: database not connected (beep)"));
    SetError(kErrNotConnected);
}

BOOL CXDatabase::MoveFirst()
{
    if (!HasRecords()) {
        ReportNotOpen();
        return FALSE;
    }
    m_pRecordset->MoveFirst();
    CopyRecord();
    return TRUE;
}

BOOL CXDatabase::MoveLast()
{
    if (!HasRecords()) {
        ReportNotOpen();
        return FALSE;
    }
    m_pRecordset->MoveLast();
    CopyRecord();
    return TRUE;
}

BOOL CXDatabase::MoveNext(BOOL bNoEndRule)
{
    if (!HasRecords()) {
        ReportNotOpen();
        return FALSE;
    }
    m_pRecordset->MoveNext();
    const BOOL eof = m_pRecordset->GetEOF();
    if (eof && ReportReadError()) {
        // the source failed under the run (its file changed size): the run ends here
        return FALSE;
    }
    if (!bNoEndRule && eof) {
        m_pRecordset->MovePrevious();
        return FALSE;
    }
    CopyRecord();
    return TRUE;
}

BOOL CXDatabase::MovePrevious(BOOL bNoEndRule)
{
    if (!HasRecords()) {
        ReportNotOpen();
        return FALSE;
    }
    m_pRecordset->MovePrevious();
    if (m_pRecordset->GetBOF() && ReportReadError()) return FALSE;
    if (!bNoEndRule && m_pRecordset->GetBOF()) m_pRecordset->MoveNext();
    CopyRecord();
    return TRUE;
}

void CXDatabase::MoveToRecord(LONG nPosition)
{
    if (!HasRecords()) return;
    m_pRecordset->Put117(nPosition);
    CopyRecord();
}

// ---- fields

BOOL CXDatabase::CacheFields()
{
    if (m_bFieldsCached) return TRUE;
    if (!HasOpenRecordset()) return FALSE;
    IVokFields fields(m_pRecordset->Get103());
    if (!fields.m_lpDispatch) return FALSE;
    const LONG n = fields.GetPropertyLong1();
    for (LONG i = 0; i < n; ++i) {
        auto slot = std::make_unique<CachedField>();
        slot->field.AttachDispatch(fields.Call2(I4Variant(i)), TRUE);
        if (!slot->field.m_lpDispatch) continue;
        slot->name = slot->field.Get1();
        m_fields.push_back(std::move(slot));
    }
    m_quantityFields.clear();
    for (const char16_t* q : kQuantityFields)
        m_quantityFields.push_back(FindCachedField(CString(q)));
    m_bFieldsCached = TRUE;
    return TRUE;
}

void CXDatabase::ClearFieldCache()
{
    m_fields.clear();
    m_quantityFields.clear();
    m_texts.clear();
    m_bFieldsCached = FALSE;
}

int CXDatabase::FindCachedField(const CString& name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i]->name.CompareNoCase(name) == 0) return int(i);
    return -1;
}

// A field's value as text. A value that has no text form (a SQL NULL, a failed conversion)
// or that the layer fails to give is empty text: one bad field must not stop a print run.
CString CXDatabase::FieldText(IVokField& field)
{
    VARIANT v;
    VariantInit(&v);
    try {
        v = field.Get100();
    } catch (CException& e) {
        Trace(nullptr, CString(u"CXDatabase: field value failed: ") + e.GetErrorMessage());
        return CString();
    }
    CString text;
    if (v.vt == VT_BSTR) {
        text = CString(v.bstrVal ? v.bstrVal : u"", int(SysStringLen(v.bstrVal)));
    } else {
        VARIANT s;
        VariantInit(&s);
        if (SUCCEEDED(VariantChangeType(&s, &v, 0, VT_BSTR)))
            text = CString(s.bstrVal ? s.bstrVal : u"", int(SysStringLen(s.bstrVal)));
        else if (v.vt != VT_NULL)
            Trace(nullptr, CString::Formatted(u"CXDatabase: field value of type %d has no text", int(v.vt)));
        VariantClear(&s);
    }
    VariantClear(&v);
    return text;
}

void CXDatabase::RecordToVariables()
{
    if (!m_pDocument || !HasRecords()) return;
    CopyRecord();
}

void CXDatabase::CopyRecord()
{
    if (!m_pDocument) return;
    CXDatabaseVariables* vars = m_pDocument->GetMergeVariables();
    if (!vars || !CacheFields()) return;
    const UINT mode = vars->GetDisplayMode();
    const BOOL recompute = mode == 0x801C || mode == 0x801D;
    // Field objects, their names and the quantity fields' places are taken once per open;
    // per record only the values are read.
    m_texts.resize(m_fields.size());
    for (size_t i = 0; i < m_fields.size(); ++i) {
        m_texts[i] = FieldText(m_fields[i]->field);
        vars->SetImportValue(m_fields[i]->name, m_texts[i], recompute);
    }
    for (size_t k = 0; k < m_quantityFields.size(); ++k) {
        const int i = m_quantityFields[k];
        if (i < 0) continue;
        const char16_t* q = kQuantityFields[k];
        vars->SetSystemVariable(CString(q[0] == u'@' ? q + 1 : q), m_texts[size_t(i)]);
    }
}

BOOL CXDatabase::FindField(const CString& name)
{
    if (!HasOpenRecordset() || !CacheFields() || m_fields.empty()) return FALSE;
    return FindCachedField(name) >= 0;
}

void CXDatabase::CreateVariables()
{
    if (!m_pDocument || !HasOpenRecordset()) return;
    CXDatabaseVariables* vars = m_pDocument->GetMergeVariables();
    if (!vars) return;
    IVokFields fields(m_pRecordset->Get103());
    const LONG n = fields.GetPropertyLong1();
    for (LONG i = 0; i < n; ++i) {
        IVokField field(fields.Call2(I4Variant(i)));
        if (!field.m_lpDispatch) continue;
        const CString name = field.Get1();
        const LONG length = field.Get101();
        if (vars->CheckNewName(name) != 1) continue;
        vars->CreateImportVariable(name, field.Get105() != 0, length);
    }
}

// ---- opening and closing

void CXDatabase::ReleaseRecordset()
{
    ClearFieldCache();
    if (!HasOpenRecordset()) return;
    try {
        m_pRecordset->Close();
    } catch (CException& e) {
        // a source that fails to close is let go of all the same: no later file may inherit it
        Trace(this, CString(u"CXDatabase: recordset close failed: ") + e.GetErrorMessage());
    }
    m_pRecordset->ReleaseDispatch();
}

void CXDatabase::ReleaseConnection()
{
    if (m_pConnection && m_pConnection->m_lpDispatch) m_pConnection->ReleaseDispatch();
}

void CXDatabase::AttachRecordset(LPDISPATCH lpRecordset)
{
    ReleaseRecordset();
    m_pRecordset->AttachDispatch(lpRecordset, TRUE);
    m_pKept.reset(); // a new source replaces a description kept from the file
}

void CXDatabase::AttachConnection(LPDISPATCH lpConnection)
{
    ReleaseConnection();
    m_pConnection->AttachDispatch(lpConnection, TRUE);
}

BOOL CXDatabase::Close()
{
    ReleaseRecordset();
    ReleaseConnection();
    m_pKept.reset();
    return TRUE;
}

BOOL CXDatabase::OpenConnection(const CString& connection, const CString& query)
{
    IVokWorkspace* ws = m_pDocument ? m_pDocument->GetWorkspace() : nullptr;
    if (!ws || !ws->m_lpDispatch) return FALSE;
    // A connection text must not load a library or read a file of its own choosing.
    if (HasRefusedKey(connection)) {
        ReportLayerError(marlo::db::kLayerRefused, CString(u"connection text refused (DRIVER, FILEDSN or SAVEFILE)"));
        return FALSE;
    }
    VARIANT folder = BstrVariant(QueryFolder());
    ws->Put116(1, folder);
    VariantClear(&folder);
    LPDISPATCH lpConnection = ws->Call106(connection, OpenFlags(), LONG(GetConnectionOptions()));
    if (!lpConnection) {
        ReportLayerError(ws->Get120(), ws->Get121());
        return FALSE;
    }
    // The old recordset belongs to the old connection: close it before the new connection
    // takes its place, even when the new one yields no recordset. A source the file described
    // is then closed: its description is no longer what a save must write.
    if (HasOpenRecordset()) m_pKept.reset();
    ReleaseRecordset();
    AttachConnection(lpConnection);

    LPDISPATCH lpRecordset = nullptr;
    BOOL bQueryFile = FALSE;
    if (query.IsEmpty() && CFileEnum::IsFileExist(connection)) {
        IVokRecordsets sets(m_pConnection->Get102());
        if (sets.GetPropertyLong1() == 1) {
            lpRecordset = sets.Call2(I4Variant(0));
            bQueryFile = TRUE;
        }
    } else {
        lpRecordset = m_pConnection->Call105(query, 4, 0x600);
    }
    BOOL ok = FALSE;
    if (!lpRecordset) ReportLayerError(m_pConnection->Get120(), m_pConnection->Get121());
    if (lpRecordset) {
        AttachRecordset(lpRecordset);
        // a query file name from an earlier open must not outlive its source
        m_strQueryFileName = bQueryFile ? connection : CString();
        m_strSource = m_pRecordset->Get1();
        ok = TRUE;
    }
    m_strConnectionName = m_pConnection->Get1();
    return ok;
}

BOOL CXDatabase::OpenAsciiFiles(LPCTSTR lpszDataFile, LPCTSTR lpszDscFile)
{
    IVokWorkspace* ws = m_pDocument ? m_pDocument->GetWorkspace() : nullptr;
    if (!ws || !ws->m_lpDispatch || !lpszDataFile || !lpszDscFile) return FALSE;
    const CString text = BuildAsciiConnectString(lpszDataFile, lpszDscFile, CString(), CString());
    IVokOpenConnection connection(ws->Call106(text, OpenFlags(), LONG(GetConnectionOptions())));
    if (!connection.m_lpDispatch) {
        ReportLayerError(ws->Get120(), ws->Get121());
        return FALSE;
    }
    LPDISPATCH lpRecordset = connection.Call105(CString(), 1, 0x2000);
    if (!lpRecordset) {
        ReportLayerError(connection.Get120(), connection.Get121());
        return FALSE; // the connection goes with the local client
    }
    AttachRecordset(lpRecordset);
    AttachConnection(connection.DetachDispatch());
    m_strQueryFileName.Empty(); // a query file name from an earlier open must not outlive its source
    return AfterOpen(kTypeAscii, TRUE);
}

BOOL CXDatabase::AfterOpen(int nType, BOOL bCreateVariables)
{
    if (!HasOpenRecordset()) return FALSE;
    m_nType = nType;
    ApplyViewRows();
    if (bCreateVariables) CreateVariables();
    MoveFirst();
    return TRUE;
}

void CXDatabase::ApplyViewRows()
{
    if (!HasOpenRecordset() || m_strViewRows.IsEmpty()) return;
    IVokProperties properties(m_pRecordset->Get3());
    if (!properties.m_lpDispatch) return;
    const CString name(u"ViewRows");
    VARIANT key = BstrVariant(name);
    IVokProperty property(properties.Call2(key));
    VariantClear(&key);
    if (!property.m_lpDispatch && !property.CreateDispatchEx(u"VokDAO.VokProperty", FALSE)) return;
    property.Put1(name);
    VARIANT value = BstrVariant(m_strViewRows);
    property.Put100(value);
    VariantClear(&value);
    properties.Call101(property.m_lpDispatch);
}

CString CXDatabase::GetRecordsetProperty(LPCTSTR lpszName)
{
    if (!HasOpenRecordset()) return CString();
    IVokProperties properties(m_pRecordset->Get3());
    if (!properties.m_lpDispatch) return CString();
    VARIANT key = BstrVariant(CString(lpszName));
    IVokProperty property(properties.Call2(key));
    VariantClear(&key);
    if (!property.m_lpDispatch) return CString();
    VARIANT v = property.Get100();
    VARIANT s;
    VariantInit(&s);
    CString text;
    if (SUCCEEDED(VariantChangeType(&s, &v, 0, VT_BSTR)))
        text = CString(s.bstrVal ? s.bstrVal : u"", int(SysStringLen(s.bstrVal)));
    VariantClear(&s);
    VariantClear(&v);
    return text;
}

// ---- connection texts

CString CXDatabase::QuoteConnectValue(const CString& value)
{
    const QString& v = value.qstr();
    const bool needs = v.contains(u';') || v.contains(u'=') || v.contains(u'{') || v.contains(u'}') ||
                       (!v.isEmpty() && v[0] == u' ');
    if (!needs) return value;
    QString q = v;
    q.replace(QStringLiteral("}"), QStringLiteral("}}"));
    return CString(u'{' + q + u'}');
}

CString CXDatabase::BuildAsciiConnectString(const CString& dataFile, const CString& dscFile,
                                            const CString& dataFolder, const CString& dscFolder)
{
    CString s = CString(u"Type=ASCII;") + u"DscFile=" + QuoteConnectValue(dscFile) + u";" + u"DataFile=" +
                QuoteConnectValue(dataFile) + u";";
    if (!dscFolder.IsEmpty()) s += CString(u"DscDefaultPath=") + QuoteConnectValue(dscFolder) + u";";
    if (!dataFolder.IsEmpty()) s += CString(u"DataDefaultPath=") + QuoteConnectValue(dataFolder);
    return s;
}

BOOL CXDatabase::HasRefusedKey(const CString& connection)
{
    const QString& t = connection.qstr(); // the spans point into it
    bool refused = false;
    const bool split = SplitAttributes(t, [&refused](const AttrSpan& a) {
        for (const char16_t* k : {u"DRIVER", u"FILEDSN", u"SAVEFILE"})
            if (a.key.compare(QStringView(k), Qt::CaseInsensitive) == 0) refused = true;
        return !refused;
    });
    // an unclosed brace: whatever follows it could be read as keys by someone else
    if (!split) return t.contains(u'=') ? TRUE : FALSE;
    return refused ? TRUE : FALSE;
}

CString CXDatabase::WithoutPassword(const CString& connection)
{
    const QString& t = connection.qstr();
    QString out;
    out.reserve(t.size());
    const bool split = SplitAttributes(t, [&](const AttrSpan& a) {
        if (!IsPasswordKey(a.key)) out += QStringView(t).mid(a.begin, a.end - a.begin);
        return true;
    });
    if (!split) {
        // cannot be taken apart: rather nothing than a password
        return t.contains(QStringLiteral("PWD"), Qt::CaseInsensitive) ||
                       t.contains(QStringLiteral("PASSWORD"), Qt::CaseInsensitive)
                   ? CString()
                   : connection;
    }
    return CString(out);
}

// ---- automation

LPDISPATCH CXDatabase::GetParent() { return m_pDocument ? m_pDocument->GetDocumentDispatch() : nullptr; }

// A client's open that fails leaves no source open: a merge must not print the records of the
// source the client asked to replace (it finds no source and says so, error 1600).
BOOL CXDatabase::OpenedOrClosed(BOOL opened)
{
    if (!opened) Close();
    return opened;
}

BOOL CXDatabase::OpenASCII(LPCTSTR lpszDataFile, LPCTSTR lpszDscFile)
{
    m_bOpenRequested = 1;
    const BOOL data = lpszDataFile && CFileEnum::IsFileExist(lpszDataFile);
    const BOOL dsc = lpszDscFile && CFileEnum::IsFileExist(lpszDscFile);
    if (data && dsc) return OpenedOrClosed(OpenAsciiFiles(lpszDataFile, lpszDscFile));
    SetError(data ? kErrNoDscFile : kErrNoTxtFile);
    return OpenedOrClosed(FALSE);
}

BOOL CXDatabase::OpenQuery(LPCTSTR lpszQueryFile)
{
    return OpenedOrClosed(OpenQueryFile(lpszQueryFile));
}

BOOL CXDatabase::OpenQueryFile(LPCTSTR lpszQueryFile)
{
    CString name(lpszQueryFile);
    name.Trim();
    if (name.IsEmpty()) return FALSE;
    // the query folder's rule: "./name" and bare names are in the folder
    const CString folder = QueryFolder();
    if (!folder.IsEmpty() && (name.Left(2) == u".\\" || name.Left(2) == u"./"))
        name = CImportData::InFolder(name.Mid(2), folder);
    else
        name = CImportData::InFolder(name, folder);
    if (!CFileEnum::IsFileExist(name)) {
        // no "." among the last four characters: try the query files' extension
        const int dot = name.ReverseFind(u'.');
        if (dot < 0 || dot < name.GetLength() - 4) name += u".QNQ";
        if (!CFileEnum::IsFileExist(name)) {
            SetError(kErrNoQryFile);
            return FALSE;
        }
    }
    // the file as it is spelled on disk (the test above ignores case, opening does not)
    name = CString(marlo::ResolvePathNoCase(marlo::NativePath(name)));
    return OpenConnection(name, CString()) && AfterOpen(kTypeConnection, TRUE);
}

BOOL CXDatabase::OpenODBC(LPCTSTR lpszConnection, LPCTSTR lpszQuery)
{
    m_bOpenRequested = 1;
    return OpenedOrClosed(OpenConnection(CString(lpszConnection), CString(lpszQuery)) && AfterOpen(m_nType, FALSE));
}

CString CXDatabase::GetConnectionString()
{
    if (m_nType == kTypeAscii) {
        if (!HasOpenRecordset()) return CString();
        return BuildAsciiConnectString(GetRecordsetProperty(u"DataFile"), GetRecordsetProperty(u"DscFile"), CString(),
                                       CString());
    }
    return m_pConnection ? m_pConnection->Get100() : CString();
}

CString CXDatabase::GetQueryString() { return HasOpenRecordset() ? m_pRecordset->Get1() : CString(); }

// ---- the "Database" stream

void CXDatabase::Serialize(CArchive& ar)
{
    if (CXDatabaseHost* host = dynamic_cast<CXDatabaseHost*>(ar.m_pDocument)) m_pDocument = host;
    if (ar.IsStoring())
        StoreStream(ar);
    else
        LoadStream(ar);
}

void CXDatabase::WriteDescription(CArchive& ar, const Description& d)
{
    ar << WORD(1);
    ar.WriteCString(d.connectionName);
    ar << d.openRequested << d.type;
    ar.WriteCString(d.connection);
    ar.WriteCString(d.query);
    ar.WriteCString(d.queryFile);
    ar.WriteCString(d.viewRows);
    ar << DWORD(d.options);
}

void CXDatabase::StoreStream(CArchive& ar)
{
    // A source the file described and nobody changed since (the merge option off, a source not
    // reachable here, or opened from the file and left as it was) is written back exactly as it
    // was read: its text keeps its own form and a password a Windows station stored with it.
    if (m_pKept) {
        if (HasOpenRecordset()) m_nOptions = DWORD(m_pRecordset->Get119());
        WriteDescription(ar, *m_pKept);
        return;
    }
    if (!HasOpenRecordset()) {
        ar << WORD(0);
        return;
    }
    Description d;
    d.connectionName = m_strConnectionName;
    d.openRequested = WORD(m_bOpenRequested);
    d.type = WORD(m_nType);
    if (m_nType == kTypeAscii)
        d.connection = BuildAsciiConnectString(GetRecordsetProperty(u"DataFile"), GetRecordsetProperty(u"DscFile"),
                                               CString(), CString());
    else
        // a client's new text: its password stays in the data source's configuration
        d.connection = WithoutPassword(m_pConnection->Get100());
    d.query = m_pRecordset->Get1();
    d.queryFile = m_strQueryFileName;
    d.viewRows = m_strViewRows;
    m_nOptions = DWORD(m_pRecordset->Get119());
    d.options = m_nOptions;
    WriteDescription(ar, d);
}

void CXDatabase::LoadStream(CArchive& ar)
{
    const BOOL open = OpenMergeDatabaseOn();
    m_pKept.reset();
    WORD flag = 0;
    ar >> flag;
    if (flag == 0) return;
    const WORD version = m_pDocument ? m_pDocument->GetFileVersion() : kStreamVersion;
    auto d = std::make_unique<Description>();
    ar.ReadCString(d->connectionName);
    ar >> d->openRequested >> d->type;
    // An older stream's source object is read here and freed once its description is taken:
    // it leaves the archive's map with what it freed (a later back reference is refused).
    struct FreeOlder {
        CArchive& ar;
        DWORD readFrom;
        std::unique_ptr<CImportData> p;
        ~FreeOlder() { ar.DeleteLoadedObject(p.release(), readFrom); }
    } read{ar, ar.GetLoadedCount(), nullptr};
    std::unique_ptr<CImportData>& older = read.p;
    if (version >= kVersionConnectText) {
        ar.ReadCString(d->connection);
        ar.ReadCString(d->query);
        ar.ReadCString(d->queryFile);
        if (version >= kVersionViewRows) {
            ar.ReadCString(d->viewRows);
            DWORD options = 0;
            ar >> options;
            d->options = options;
        }
    } else {
        older.reset(static_cast<CImportData*>(ar.ReadObject(RUNTIME_CLASS(CImportData))));
        if (!older) {
            // an older stream that names no source object describes nothing
            if (open && HasOpenRecordset()) Close();
            return;
        }
    }

    // Keeps the description, in the current form, to be written again; a source kind this
    // engine does not know is not kept.
    auto keep = [&]() {
        if (auto* ascii = dynamic_cast<CImportASCII*>(older.get())) {
            d->connection = BuildAsciiConnectString(ascii->GetDataFile(), ascii->GetDscFile(), CString(), CString());
        } else if (auto* odbc = dynamic_cast<CImportODBC*>(older.get())) {
            d->queryFile = odbc->GetQueryFile();
            d->connection = odbc->GetConnection().IsEmpty() ? odbc->GetQueryFile() : odbc->GetConnection();
            d->query = odbc->GetQuery();
        } else if (older) {
            return;
        }
        m_pKept = std::move(d);
    };

    if (!open) {
        // The merge option is off: the database stays as it is, and the description is kept
        // so that saving the document does not lose it.
        keep();
        return;
    }

    if (HasOpenRecordset()) Close();
    const DocumentSource fromDocument(this);
    m_strConnectionName = d->connectionName;
    m_bOpenRequested = d->openRequested;
    m_nType = d->type;
    // What an earlier file left in this database (the application reuses its document) must
    // not be applied to this file's source or saved with it: a stream that does not hold these
    // fields gives them empty.
    m_strQueryFileName = d->queryFile;
    m_strViewRows = d->viewRows;
    m_nOptions = d->options;
    if (older) {
        older->ConnectDatabase(this);
    } else {
        BOOL ok = FALSE;
        if (!m_strQueryFileName.IsEmpty()) ok = OpenConnection(m_strQueryFileName, CString());
        if (!ok) OpenConnection(d->connection, d->query);
        AfterOpen(m_nType, FALSE);
    }
    // The description stays, so that saving the document writes it as it was: a source that
    // cannot be opened here is not lost, and one that opened keeps its stored form until a
    // client changes or closes it.
    keep();
}

// ---- the text form

void CXDatabase::ReadWrite(CXDatabaseHost* pDocument, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoading)
{
    m_pDocument = pDocument;
    if (!bLoading) {
        const BOOL open = HasOpenRecordset();
        WritePrivateProfileString(lpszSection, u"IsOpen", CString::Formatted(u"%d", open ? 1 : 0), lpszFile);
        if (!open) return;
        const int kind = m_nType == kTypeNone || m_nType == kTypeAscii ? m_nType : kTypeConnection;
        WritePrivateProfileString(lpszSection, u"dbFormat", CString::Formatted(u"%d", kind), lpszFile);
        if (kind == kTypeAscii) {
            // the keys the ASCII source is read back from
            CImportASCII ascii;
            ascii.SetFiles(GetRecordsetProperty(u"DataFile"), GetRecordsetProperty(u"DscFile"));
            ascii.ReadWrite(pDocument, lpszFile, lpszSection, FALSE);
        }
        return;
    }
    // A text form holds no stored description: one kept from a file read before is not this
    // file's (an open source stays open across opens, but is saved in its own form).
    m_pKept.reset();
    if (!OpenMergeDatabaseOn()) return;
    if (GetPrivateProfileInt(lpszSection, u"IsOpen", 0, lpszFile) == 0) return;
    if (HasOpenRecordset()) Close();
    const DocumentSource fromDocument(this);
    // the text form holds no "ViewRows", options or query file name: none is left from an
    // earlier file
    m_strQueryFileName.Empty();
    m_strViewRows.Empty();
    m_nOptions = 0;
    const int format = int(GetPrivateProfileInt(lpszSection, u"dbFormat", 0, lpszFile));
    m_nType = format == 0 ? kTypeNone : format == 1 ? kTypeAscii : kTypeConnection;
    std::unique_ptr<CImportData> source;
    if (m_nType == kTypeAscii)
        source = std::make_unique<CImportASCII>();
    else if (m_nType == kTypeConnection)
        source = std::make_unique<CImportODBC>();
    if (source) {
        source->ReadWrite(pDocument, lpszFile, lpszSection, TRUE);
        source->ConnectDatabase(this);
    }
    FirstRecordAfterTextLoad();
}

void CXDatabase::FirstRecordAfterTextLoad()
{
    if (HasOpenRecordset()) {
        MoveFirst();
        m_bOpenRequested = 1;
    } else {
        m_nType = kTypeNone;
        SetError(kErrConnectFailed);
    }
}
