// A 10,000-label merge of the sample product label (product/Samples: texts of CSV fields, a
// serial counter, today's date, a Code 128, a QR code and a picture, one 100 x 60 mm label a page)
// into the PDF printer, started two ways on the same installation: over D-Bus, by a client of the
// engine program (marlou --automation) calling the Document object's Merge, and in process,
// through the Application object's IDispatch. Only the Merge call is timed. Aim: the D-Bus run
// within 5 % of the in-process one.
//
// BM_ReadmeJob is the README's run command at size: the sample label merged over D-Bus from
// 10,000 (or 100,000) records to the PDF printer and to the ZPL driver's file port, each in an
// engine of its own. It reports labels a second, bytes a label and the engine's peak resident
// memory (aims: 1,000 labels a second on both, 2 KB a label of PDF, under 100 MB, flat from
// 10,000 to 100,000 records).
#include "core/CMarloApp.h"
#include "platform/automation/COleObjectFactory.h"
#include "platform/automation/dbus/CMarloClient.h"

#include "GuiMain.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusObjectPath>

#include <chrono>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

constexpr int kRecords = 10000;

// The product folder with the engine program and a registry pointing at it, and a CSV of
// kRecords records of the sample's fields with its descriptor.
struct Installation {
    QTemporaryDir dir;
    QString product, csv, dsc, label, pdf;

    Installation() {
        const QString root = dir.path();
        product = root + QStringLiteral("/Marlo");
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), QStringLiteral(MARLO_SOURCE_DIR "/product"), product});
        QFile::copy(QStringLiteral(MARLO_PROGRAM), product + QStringLiteral("/marlou"));
        QFile::setPermissions(product + QStringLiteral("/marlou"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString reg = root + QStringLiteral("/user.reg.ini");
        QFile f(reg);
        f.open(QIODevice::WriteOnly);
        f.write("[Software\\Vok.Applications\\Current Vare]\nProduct Path=sz:" + product.toUtf8() + "\n");
        f.close();
        ::setenv("MARLO_REGISTRY_USER", reg.toUtf8().constData(), 1);
        ::setenv("MARLO_REGISTRY_MACHINE", (root + QStringLiteral("/machine.reg.ini")).toUtf8().constData(), 1);
        label = product + QStringLiteral("/Samples/product.lab");
        dsc = product + QStringLiteral("/Samples/products.dsc");
        csv = Records(kRecords);
        dsc = root + QStringLiteral("/records-%1.dsc").arg(kRecords);
        pdf = root + QStringLiteral("/merge.pdf");
        QFile::copy(QStringLiteral(MARLO_ZPL_DRIVER), product + QStringLiteral("/Devices/zpl.prn"));
    }

    // A CSV of n records of the sample's fields, with its descriptor beside it.
    QString Records(int n) {
        const QString path = dir.path() + QStringLiteral("/records-%1.csv").arg(n);
        if (QFile::exists(path)) return path;
        QFile::copy(product + QStringLiteral("/Samples/products.dsc"), dir.path() + QStringLiteral("/records-%1.dsc").arg(n));
        QFile c(path);
        c.open(QIODevice::WriteOnly);
        QByteArray text = "SKU,NAME,PRICE,LINK\r\n";
        for (int i = 1; i <= n; ++i) {
            const QByteArray sku = "MRL-" + QByteArray::number(i).rightJustified(5, '0');
            text += sku + ",Product No. " + QByteArray::number(i) + "," + QByteArray::number(i % 2000 / 100.0 + 1, 'f', 2) +
                    ",https://example.com/p/" + sku + "\r\n";
        }
        c.write(text);
        c.close();
        return path;
    }
};

Installation& Install() {
    static Installation installation;
    return installation;
}

// ---- in process: late-bound calls on the Application object, as a client in the process makes them

struct Arg {
    VARIANT v;
    explicit Arg(const QString& s) {
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), UINT(s.size()));
    }
    explicit Arg(long n) {
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = n;
    }
    explicit Arg(bool b) {
        VariantInit(&v);
        v.vt = VT_BOOL;
        v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    }
};

VARIANT Invoke(IDispatch* d, const char16_t* name, WORD flags, std::vector<Arg> args = {}) {
    VARIANT result;
    VariantInit(&result);
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(name))};
    if (!d || FAILED(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id)))
        return result;
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->v);
    DISPPARAMS dp{reversed.empty() ? nullptr : reversed.data(), nullptr, UINT(reversed.size()), 0};
    EXCEPINFO info{};
    UINT argErr = 0;
    d->Invoke(id, IID_NULL, 0, flags, &dp, &result, &info, &argErr);
    for (VARIANT& v : reversed) VariantClear(&v);
    return result;
}

void BM_MergeInProcess(benchmark::State& state) {
    Installation& inst = Install();
    static CMarloApp* app = [] {
        auto* a = new CMarloApp;
        return a->InitInstance() ? a : nullptr;
    }();
    CLSID clsid{};
    IDispatch* application = nullptr;
    if (!app || FAILED(CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(u"Marlo.Application"), &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&application)))) {
        state.SkipWithError("cannot create the Application object");
        return;
    }
    VARIANT doc = Invoke(application, u"OpenDocument", DISPATCH_METHOD, {Arg(inst.label), Arg(true)});
    VARIANT db = doc.vt == VT_DISPATCH ? Invoke(doc.pdispVal, u"DataBase", DISPATCH_PROPERTYGET) : VARIANT{};
    VARIANT opened = db.vt == VT_DISPATCH ? Invoke(db.pdispVal, u"OpenASCII", DISPATCH_METHOD, {Arg(inst.csv), Arg(inst.dsc)})
                                          : VARIANT{};
    if (opened.vt != VT_BOOL || !opened.boolVal) {
        state.SkipWithError("cannot open the label and its records");
        return;
    }
    for (auto _ : state) {
        VARIANT ok = Invoke(doc.pdispVal, u"Merge", DISPATCH_METHOD,
                            {Arg(1L), Arg(1L), Arg(0L), Arg(1L), Arg(1L), Arg(inst.pdf)});
        if (ok.vt != VT_I2 || !ok.iVal) {
            state.SkipWithError("the merge failed");
            break;
        }
    }
    state.counters["labels/s"] = benchmark::Counter(double(state.iterations()) * kRecords, benchmark::Counter::kIsRate);
    Invoke(doc.pdispVal, u"Close", DISPATCH_METHOD, {Arg(false)});
    VariantClear(&db);
    VariantClear(&doc);
    application->Release();
}

// ---- over D-Bus: the engine program, and typed calls with texts converted by the client library

void BM_MergeOverDBus(benchmark::State& state) {
    Installation& inst = Install();
    marlo::dbus::CMarloClient client;
    QString error;
    if (!client.Start({inst.product + QStringLiteral("/marlou"), QStringLiteral("--automation")}, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QVariantList out;
    auto object = [&](const QString& path, const QString& member, const QStringList& args) {
        if (!client.CallWithTexts(path, member, args, &out, &error) || out.isEmpty()) return QString();
        return out.first().value<QDBusObjectPath>().path();
    };
    const QString doc = object(QStringLiteral("/root"), QStringLiteral("OpenDocument"), {inst.label, QStringLiteral("true")});
    const QString db = doc.isEmpty() ? QString() : object(doc, QStringLiteral("GetDataBase"), {});
    if (db.isEmpty() || !client.CallWithTexts(db, QStringLiteral("OpenASCII"), {inst.csv, inst.dsc}, &out, &error) ||
        !out.value(0).toBool()) {
        state.SkipWithError(qPrintable(QStringLiteral("cannot open the label and its records: ") + error));
        return;
    }
    const QStringList merge{QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1"),
                            QStringLiteral("1"), inst.pdf};
    for (auto _ : state) {
        if (!client.CallWithTexts(doc, QStringLiteral("Merge"), merge, &out, &error) || out.value(0).toInt() == 0) {
            state.SkipWithError(qPrintable(QStringLiteral("the merge failed: ") + error));
            break;
        }
    }
    state.counters["labels/s"] = benchmark::Counter(double(state.iterations()) * kRecords, benchmark::Counter::kIsRate);
    client.CallWithTexts(doc, QStringLiteral("Close"), {QStringLiteral("false")}, &out, &error);
}

// ---- the README's job at size: one engine a run, its peak memory read from /proc

// The peak resident memory (kB) of the engine program running from the installation.
long EnginePeakKb(const QString& program) {
    long peak = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != program) continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:")) peak = std::max(peak, line.mid(6).trimmed().split(' ').value(0).toLong());
    }
    return peak;
}

// The SHA-256 of a file, in hex.
QString FileSha256(const QString& path) {
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f)) return QString();
    return QString::fromLatin1(hash.result().toHex());
}

void BM_ReadmeJob(benchmark::State& state) {
    Installation& inst = Install();
    const bool zpl = state.range(0) != 0;
    const int records = int(state.range(1));
    const QString csv = inst.Records(records), dsc = QString(csv).replace(QStringLiteral(".csv"), QStringLiteral(".dsc"));
    const QString output = inst.dir.path() + (zpl ? QStringLiteral("/readme.zpl") : QStringLiteral("/readme.pdf"));
    const QString program = inst.product + QStringLiteral("/marlou");
    double bytes = 0, peakKb = 0;
    QString sha256;
    for (auto _ : state) {
        state.PauseTiming();
        marlo::dbus::CMarloClient client;
        QString error;
        QVariantList out;
        if (!client.Start({program, QStringLiteral("--automation")}, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        auto object = [&](const QString& path, const QString& member, const QStringList& args) {
            if (!client.CallWithTexts(path, member, args, &out, &error) || out.isEmpty()) return QString();
            return out.first().value<QDBusObjectPath>().path();
        };
        const QString doc = object(QStringLiteral("/root"), QStringLiteral("OpenDocument"), {inst.label, QStringLiteral("true")});
        const QString db = doc.isEmpty() ? QString() : object(doc, QStringLiteral("GetDataBase"), {});
        const QString printer = doc.isEmpty() ? QString() : object(doc, QStringLiteral("GetPrinter"), {});
        const QString wanted = zpl ? QStringLiteral("ZPL 203,FILE:") : QStringLiteral("Marlo PDF,PDF:");
        if (db.isEmpty() || printer.isEmpty() ||
            !client.CallWithTexts(db, QStringLiteral("OpenASCII"), {csv, dsc}, &out, &error) || !out.value(0).toBool()) {
            state.SkipWithError(qPrintable(QStringLiteral("cannot open the label and its records: ") + error));
            return;
        }
        client.CallWithTexts(printer, QStringLiteral("GetFullName"), {}, &out, &error);
        if (out.value(0).toString() != wanted &&
            (!client.CallWithTexts(printer, QStringLiteral("SwitchTo"), {wanted}, &out, &error) || !out.value(0).toBool())) {
            state.SkipWithError(qPrintable(QStringLiteral("cannot choose the printer ") + wanted + u' ' + error));
            return;
        }
        QFile::remove(output);
        state.ResumeTiming();
        const QStringList merge{QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1"),
                                QStringLiteral("1"), output};
        if (!client.CallWithTexts(doc, QStringLiteral("Merge"), merge, &out, &error) || out.value(0).toInt() == 0) {
            state.SkipWithError(qPrintable(QStringLiteral("the merge failed: ") + error));
            break;
        }
        state.PauseTiming();
        bytes = double(QFileInfo(output).size());
        sha256 = FileSha256(output);
        // MARLO_BENCH_KEEP names a folder that keeps each run's output, to compare them.
        if (const QString keep = qEnvironmentVariable("MARLO_BENCH_KEEP"); !keep.isEmpty()) {
            static int run = 0;
            QFile::copy(output, keep + QStringLiteral("/readme-%1-%2.%3").arg(records).arg(++run).arg(zpl ? "zpl" : "pdf"));
        }
        peakKb = double(EnginePeakKb(program));
        client.CallWithTexts(doc, QStringLiteral("Close"), {QStringLiteral("false")}, &out, &error);
        state.ResumeTiming();
    }
    state.counters["labels/s"] = benchmark::Counter(double(state.iterations()) * records, benchmark::Counter::kIsRate);
    state.counters["bytes/label"] = bytes / records;
    state.counters["peak_MB"] = peakKb / 1024;
    // The output's checksum, to show that a change to the engine leaves the printed bytes alone.
    state.SetLabel(("sha256 " + sha256).toStdString());
}

BENCHMARK(BM_MergeInProcess)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MergeOverDBus)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Arguments: 0 PDF, 1 ZPL; records.
BENCHMARK(BM_ReadmeJob)->ArgsProduct({{0, 1}, {10000, 100000}})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv, [] { Install(); }); }
