// Merge-source throughput: a 1,000,000-record, 10-field CSV read record by record with every
// field taken as text, as a merge print reads it: once straight from the reader, once through
// the database layer's automation objects with the calls the merge database makes per record,
// and once through a document's merge database as a merge print moves it (CXDatabase).
// Reports records per second and the peak resident memory before and after each run (the
// reader streams, so the peak stays flat).
#include "automation/IVokWorkspace.h"
#include "components/database/AsciiSource.h"
#include "components/database/ConnectionText.h"
#include "components/database/QueryFile.h"
#include "components/database/CVokWorkspace.h"
#include "components/database/VokDatabaseIds.h"
#include "document/CXDatabase.h"
#include "platform/automation/COleObjectFactory.h"

#include <benchmark/benchmark.h>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <sys/resource.h>

using namespace marlo::db;

namespace {

constexpr int kRecords = 1000000;
constexpr int kFields = 10;

long PeakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The data file, written once per run in a temporary folder.
const QString& DataFile()
{
    static QTemporaryDir dir;
    static QString path = [] {
        QString p = dir.path() + "/merge.csv";
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly)) return QString();
        QByteArray chunk;
        for (int c = 0; c < kFields; ++c) chunk += (c ? ",F" : "F") + QByteArray::number(c);
        chunk += "\r\n";
        for (int r = 1; r <= kRecords; ++r) {
            chunk += QByteArray::number(r) + ",\"Name " + QByteArray::number(r) + ", Ltd\",ABC-" +
                     QByteArray::number(r % 9973) + ",12.50,EUR,\xC3\xA9t\xC3\xA9,Lyon,69000,FR," +
                     QByteArray::number(r * 7 % 1000) + "\r\n";
            if (chunk.size() > (1 << 20)) {
                f.write(chunk);
                chunk.clear();
            }
        }
        f.write(chunk);
        return p;
    }();
    return path;
}

void BM_CsvMerge(benchmark::State& state)
{
    const QString& path = DataFile();
    long before = PeakRssKb();
    int64_t records = 0;
    for (auto _ : state) {
        AsciiSource src;
        if (!src.Open(path, AsciiDescriptor::PlainCsv())) {
            state.SkipWithError("cannot open the data file");
            return;
        }
        qsizetype chars = 0;
        do {
            for (int f = 0; f < kFields; ++f) chars += src.Text(f).size();
            ++records;
        } while (src.MoveNext());
        benchmark::DoNotOptimize(chars);
    }
    long after = PeakRssKb();
    state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
    state.counters["peak_rss_before_MB"] = double(before) / 1024.0;
    state.counters["peak_rss_after_MB"] = double(after) / 1024.0;
    state.counters["file_MB"] = double(QFile(path).size()) / (1 << 20);
}
BENCHMARK(BM_CsvMerge)->Unit(benchmark::kMillisecond)->Iterations(3);

// One IDispatch call with up to three arguments given in natural order.
HRESULT Invoke(IDispatch* d, DISPID id, WORD flags, VARIANT* result, std::initializer_list<VARIANT> args = {})
{
    VARIANT rev[3];
    UINT n = 0;
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) rev[n++] = *it;
    DISPPARAMS dp{rev, nullptr, n, 0};
    return d->Invoke(id, IID_NULL, 0, flags, &dp, result, nullptr, nullptr);
}

VARIANT I4(long v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

// state.range(0): 1 = the merge database's calls per record (fields collection, each field's
// name and value); 0 = a client that keeps the field objects and reads only the values.
void BM_RecordsetMerge(benchmark::State& state)
{
    const bool perRecordCatalog = state.range(0) != 0;
    using namespace marlo::db::dispid;
    const QString& path = DataFile();
    marlo::db::RegisterDatabaseClasses();
    CLSID clsid;
    IDispatch* ws = nullptr;
    if (FAILED(CLSIDFromProgID(marlo::db::kProgIdWorkspace, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&ws)))) {
        state.SkipWithError("no workspace");
        return;
    }
    long before = PeakRssKb();
    int64_t records = 0;
    for (auto _ : state) {
        QString text = "Type=ASCII;DataFile=" + path + ";";
        VARIANT arg, conn, rs;
        VariantInit(&arg);
        VariantInit(&conn);
        VariantInit(&rs);
        arg.vt = VT_BSTR;
        arg.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()), UINT(text.size()));
        Invoke(ws, kWsOpenConnection, DISPATCH_METHOD, &conn, {arg, I4(0), I4(0x2F)});
        VariantClear(&arg);
        arg.vt = VT_BSTR;
        arg.bstrVal = SysAllocString(u"");
        if (conn.vt == VT_DISPATCH && conn.pdispVal)
            Invoke(conn.pdispVal, kConnOpenRecordset, DISPATCH_METHOD, &rs, {arg, I4(1), I4(0x2000)});
        VariantClear(&arg);
        if (rs.vt != VT_DISPATCH || !rs.pdispVal) {
            state.SkipWithError("no recordset");
            return;
        }
        IDispatch* r = rs.pdispVal;
        qsizetype chars = 0;
        std::vector<IDispatch*> kept; // the lean client's field objects
        VARIANT all;
        VariantInit(&all);
        Invoke(r, kRsFields, DISPATCH_PROPERTYGET, &all);
        for (long i = 0; i < kFields; ++i) {
            VARIANT f;
            VariantInit(&f);
            Invoke(all.pdispVal, kItem, DISPATCH_METHOD, &f, {I4(i)});
            kept.push_back(f.pdispVal);
        }
        VariantClear(&all);
        for (;;) {
            if (perRecordCatalog) {
                // what the merge database does per record: the fields, each one's name and value as text
                VARIANT fields, count;
                VariantInit(&fields);
                VariantInit(&count);
                Invoke(r, kRsFields, DISPATCH_PROPERTYGET, &fields);
                Invoke(fields.pdispVal, kCount, DISPATCH_PROPERTYGET, &count);
                for (long i = 0; i < count.lVal; ++i) {
                    VARIANT field, name, value, text;
                    VariantInit(&field);
                    VariantInit(&name);
                    VariantInit(&value);
                    VariantInit(&text);
                    Invoke(fields.pdispVal, kItem, DISPATCH_METHOD, &field, {I4(i)});
                    Invoke(field.pdispVal, kFieldName, DISPATCH_PROPERTYGET, &name);
                    Invoke(field.pdispVal, kFieldValue, DISPATCH_PROPERTYGET, &value);
                    if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR))) chars += SysStringLen(text.bstrVal);
                    VariantClear(&text);
                    VariantClear(&value);
                    VariantClear(&name);
                    VariantClear(&field);
                }
                VariantClear(&fields);
            } else {
                for (IDispatch* f : kept) {
                    VARIANT value;
                    VariantInit(&value);
                    Invoke(f, kFieldValue, DISPATCH_PROPERTYGET, &value);
                    chars += SysStringLen(value.bstrVal);
                    VariantClear(&value);
                }
            }
            ++records;
            VARIANT eof;
            VariantInit(&eof);
            Invoke(r, kRsMoveNext, DISPATCH_METHOD, nullptr);
            Invoke(r, kRsEOF, DISPATCH_PROPERTYGET, &eof);
            if (eof.boolVal) break;
        }
        for (IDispatch* f : kept) f->Release();
        benchmark::DoNotOptimize(chars);
        Invoke(r, kRsClose, DISPATCH_METHOD, nullptr);
        VariantClear(&rs);
        VariantClear(&conn);
    }
    long after = PeakRssKb();
    ws->Release();
    state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
    state.counters["peak_rss_before_MB"] = double(before) / 1024.0;
    state.counters["peak_rss_after_MB"] = double(after) / 1024.0;
}
BENCHMARK(BM_RecordsetMerge)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// The document as its merge database sees it: every field of a record goes into a variable.
class MergeHost : public CXDatabaseHost, public CXDatabaseVariables {
public:
    explicit MergeHost(IVokWorkspace* workspace) : m_pWorkspace(workspace) {}
    WORD GetFileVersion() const override { return CXDatabase::kStreamVersion; }
    IVokWorkspace* GetWorkspace() const override { return m_pWorkspace; }
    CXDatabaseVariables* GetMergeVariables() override { return this; }
    UINT GetDisplayMode() override { return 0x801A; }
    int CheckNewName(const CString&) override { return 0; }
    void CreateImportVariable(const CString&, BOOL, LONG) override {}
    BOOL SetImportValue(const CString&, const CString& text, BOOL) override
    {
        chars += text.GetLength();
        return TRUE;
    }
    void SetSystemVariable(const CString&, const CString&) override {}
    int64_t chars = 0;

private:
    IVokWorkspace* m_pWorkspace;
};

// A document's merge database opened on the file, moved as a merge print moves it: each
// MoveNext copies the record into the variables, until the last record.
void BM_DatabaseMerge(benchmark::State& state)
{
    const QString& path = DataFile();
    marlo::db::RegisterDatabaseClasses();
    IVokWorkspace workspace;
    if (!workspace.CreateDispatch(u"VokDAO.VokWorkspace")) {
        state.SkipWithError("no workspace");
        return;
    }
    MergeHost host(&workspace);
    const CString connection = CString(u"Type=ASCII;DataFile=") + CXDatabase::QuoteConnectValue(CString(path)) + u";";
    long before = PeakRssKb();
    int64_t records = 0;
    for (auto _ : state) {
        CXDatabase database(&host);
        if (!database.OpenODBC(connection, u"")) {
            state.SkipWithError("cannot open the data file");
            return;
        }
        ++records; // the open copies the first record
        while (database.MoveNext(FALSE))
            ++records;
    }
    long after = PeakRssKb();
    benchmark::DoNotOptimize(host.chars);
    state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
    state.counters["peak_rss_before_MB"] = double(before) / 1024.0;
    state.counters["peak_rss_after_MB"] = double(after) / 1024.0;
}
BENCHMARK(BM_DatabaseMerge)->Unit(benchmark::kMillisecond)->Iterations(3);

// 1 MB of connection attributes, as a label file can hold them: taken apart by the layer and
// by the merge database's own checks (refused keys, passwords), and a 1 MB query file's
// connection section. Each runs in linear time: milliseconds, not seconds.
void BM_ConnectionAttributes1MB(benchmark::State& state)
{
    QString text = QStringLiteral("DSN=merge;");
    for (int i = 0; text.size() < (1 << 20); ++i) text += QStringLiteral("K%1={value;%1};").arg(i);
    QString qnq = QStringLiteral("[Connection]\nDSN=merge\n");
    for (int i = 0; qnq.size() < (1 << 20) - 64; ++i) qnq += QStringLiteral("K%1=value %1\n").arg(i);
    qnq += QStringLiteral("[Query]\nSQL=SELECT 1\n");
    const CString connection(text);
    size_t attributes = 0;
    for (auto _ : state) {
        std::vector<marlo::db::ConnAttr> attrs;
        if (!marlo::db::ConnectionText::Parse(text, attrs)) {
            state.SkipWithError("the text does not parse");
            return;
        }
        attributes = attrs.size();
        benchmark::DoNotOptimize(CXDatabase::HasRefusedKey(connection));
        benchmark::DoNotOptimize(CXDatabase::WithoutPassword(connection).GetLength());
        marlo::db::QueryFile q;
        benchmark::DoNotOptimize(q.Parse(qnq, nullptr));
    }
    state.counters["attributes"] = double(attributes);
    state.counters["MB"] = double(text.size() * 2) / (1 << 20);
}
BENCHMARK(BM_ConnectionAttributes1MB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
