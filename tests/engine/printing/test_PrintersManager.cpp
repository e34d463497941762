// The printers manager over its own list files and settings file: families, models and devices,
// device entries added, moved and removed, switching by printer name, ports, and the
// PrinterSystem members driven through Invoke.
#include "engine/printing/PrinterSystemFixture.h"

#include "engine/ChildTest.h"
#include "platform/graphics/Spooler.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

using namespace printersys_test;

namespace {

using PrintersManagerTest = PrinterSystemTest;

std::vector<CString> Listed(std::initializer_list<const char16_t*> items)
{
    return std::vector<CString>(items.begin(), items.end());
}

TEST_F(PrintersManagerTest, ListsFamiliesModelsAndDevices)
{
    Devices({{u"Lab", u"A,B,/dev/ttyS1"},
             {u"KRV hidden", u"A,B,FILE:"},
             {u"Printer KRV hidden", u"A,B,FILE:"},
             {u"krv shown", u"A,B,FILE:"},
             {u"NoComma", u"plain"}});
    std::vector<CString> out;
    manager.ListFamilies(out);
    EXPECT_EQ(out, Listed({u"ZPL", u"OTHER"}));
    out.clear();
    manager.ListModels(out, CString());
    EXPECT_EQ(out, Listed({u"Z4M", u"Lab", u"Shared", u"Shared"}));
    out.clear();
    manager.ListDevices(out, FALSE);
    EXPECT_EQ(out, Listed({u"Lab,/dev/ttyS1", u"krv shown,FILE:", u"NoCommaplain"}));
    out.clear();
    manager.ListDevices(out, TRUE);
    EXPECT_EQ(out.front(), CString(u"Lab,A,B,/dev/ttyS1"));
    // The model listed by two families is found in the last one.
    CString family, driver, model;
    ASSERT_TRUE(manager.FindModel(u"shared", &family, &driver, &model));
    EXPECT_EQ(family, CString(u"OTHER"));
    EXPECT_EQ(driver, CString(u"OTH"));
    EXPECT_EQ(model, CString(u"LAST"));
}

// A family line without a name lists no models (it used to stand for "every family" again and
// recurse without end).
TEST_F(PrintersManagerTest, AFamilyWithoutANameListsNothing)
{
    Write(u"PRINTERS.INF"_qs, "[PRINTERS]\n1=\n2=ZPL\n");
    manager.Init(CString(dir.filePath(u"DEVICES.DEF"_qs)), CString(dir.filePath(u"PRINTERS.INF"_qs)));
    std::vector<CString> out;
    manager.ListModels(out, CString());
    EXPECT_EQ(out, Listed({u"Z4M", u"Lab", u"Shared"}));
}

TEST_F(PrintersManagerTest, DeviceEntriesAreAddedMovedAndCutByWholePorts)
{
    CString name = u"Z4M";
    for (const char16_t* expected : {u"Z4M", u"Copy of Z4M", u"Copy (2) of Z4M"}) {
        name = u"Z4M";
        ASSERT_TRUE(manager.AddDevice(u"Z4M", name, u"FILE:", u"ZPL", FALSE));
        EXPECT_EQ(name, CString(expected));
        EXPECT_EQ(Device(expected), CString(u"ZPL,Z4M,FILE:"));
    }
    // Moving keeps the model fields and takes the port.
    Devices({{u"Lab", u"A,B,/dev/ttyS1"}});
    manager.MoveDevice(u"Lab", u"Shop", u"/dev/ttyS1");
    EXPECT_EQ(Device(u"Lab"), CString());
    EXPECT_EQ(Device(u"Shop"), CString(u"A,B,/dev/ttyS1"));

    // A port is a whole field: "COM1" is not inside "COM10", and the entry keeps its case.
    struct Case {
        const char16_t* value;
        const char16_t* port;
        const char16_t* after; // empty: the entry is gone
    } cases[] = {
        {u"A,B,COM10:", u"COM1:", u"A,B,COM10:"},
        {u"A,B,COM10:", u"COM1", u"A,B,COM10:"},
        {u"A,B,com10:", u"COM10:", u""},
        {u"A,B,lpt1:,Net:9100", u"NET:9100", u"A,B,lpt1:"},
        {u"A,B,lpt1:,Net:9100", u"lpt1:", u"A,B,Net:9100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CString(c.value).ToUtf8() + " - " + CString(c.port).ToUtf8());
        Devices({{u"Dev", c.value}});
        manager.RemoveDevicePort(u"Dev", c.port);
        EXPECT_EQ(Device(u"Dev"), CString(c.after));
    }
}

TEST_F(PrintersManagerTest, SwitchingMatchesWholePrinterNames)
{
    // "Lab" is a model and begins the name of the device "Label": it is not that device.
    Devices({{u"Label", u"ZPL,LAB,/dev/ttyS1"}});
    EXPECT_TRUE(manager.SwitchTo(nullptr, u"Lab", u"FILE:", FALSE, 1));
    EXPECT_EQ(Error(), 0);
    EXPECT_EQ(Device(u"Lab"), CString(u"ZPL,LAB,FILE:"));
    EXPECT_EQ(Device(u"Label"), CString(u"ZPL,LAB,/dev/ttyS1"));
    // A device of that name on another port is not switched to, nor made again.
    EXPECT_FALSE(manager.SwitchTo(nullptr, u"Label,/dev/ttyS2", CString(), FALSE, 1));
    EXPECT_EQ(Error(), 1300);
    EXPECT_EQ(Device(u"Copy of Label"), CString());
    // The "->" prefix of the port in the printer string itself decides the redirection.
    COLEErrorManager::Get().SetError(0);
    Devices({{u"Red", u"ZPL,LAB,->/dev/ttyS2"}});
    EXPECT_TRUE(manager.SwitchTo(nullptr, u"Red,->/dev/ttyS2", CString(), FALSE, 0));
    EXPECT_EQ(Error(), 0);
    // Nothing known by that name and no model of it.
    EXPECT_FALSE(manager.SwitchTo(nullptr, u"Nothing", u"FILE:", FALSE, 1));
    EXPECT_EQ(Error(), 1300);
}

// A device that a switch makes for a model takes the port the client names only when Add would
// take it: a path, a malformed address or a text with blanks makes no device entry.
TEST_F(PrintersManagerTest, ASwitchMakesADeviceOnlyOnAValidPort)
{
    struct Case {
        const char16_t* port;
        bool made;
    } cases[] = {
        {u"/tmp/labels.zpl", false}, {u"../../x", false}, {u"printer:99999", false}, {u"a b:9100", false},
        {u"FILE:", true}, {u"printer.local:9100", true}, {u"->/dev/ttyS2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CString(c.port).ToUtf8());
        WritePrivateProfileString(u"DEVICES", u"Lab", nullptr, settings);
        COLEErrorManager::Get().SetError(0);
        EXPECT_EQ(manager.SwitchTo(nullptr, u"Lab", c.port, FALSE, 1) != FALSE, c.made);
        EXPECT_EQ(Error(), c.made ? 0 : 1300);
        EXPECT_EQ(Device(u"Lab"), c.made ? CString(u"ZPL,LAB,") + c.port : CString());
    }
}

TEST_F(PrintersManagerTest, PortsAreListedAndCheckedAsData)
{
    const std::vector<CString> ports = CPrintersManager::ListPorts();
    EXPECT_NE(std::find(ports.begin(), ports.end(), CString(u"FILE:")), ports.end());
    struct Case {
        const char16_t* port;
        BOOL valid;
    } cases[] = {
        {u"FILE:", TRUE},
        {u"/dev/ttyS0", TRUE},
        {u"/dev/ttyUSB12", TRUE},
        {u"/dev/ttyACM0", TRUE},
        {u"/dev/usb/lp0", TRUE},
        {u"->/dev/ttyS3", TRUE},
        {u"printer.example.com:9100", TRUE},
        {u"[::1]:9100", TRUE},
        {u"socket://10.0.0.5:9100", TRUE},
        {u"", FALSE},
        {u"host:99999", FALSE},
        {u"/dev/sda", FALSE},
        {u"/dev/ttyS0; rm -rf /", FALSE},
        {u"$(reboot):9100", FALSE},
        {u"../../etc/passwd", FALSE},
        {u"/dev/ttyS0\n", FALSE},
        {u"socket://x'`id`'", FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPrintersManager::IsValidPort(c.port), c.valid) << CString(c.port).ToUtf8();
}

TEST_F(PrintersManagerTest, PrinterSystemMembersThroughInvoke)
{
    VARIANT r;
    // The same collection comes back, refilled.
    ASSERT_EQ(Invoke(&manager, 1, DISPATCH_METHOD, {}, &r), S_OK);
    LPDISPATCH families = r.pdispVal;
    EXPECT_EQ(Strings(families), Listed({u"ZPL", u"OTHER"}));
    VARIANT again;
    ASSERT_EQ(Invoke(&manager, 1, DISPATCH_METHOD, {}, &again), S_OK);
    EXPECT_EQ(again.pdispVal, families);
    VariantClear(&again);
    VariantClear(&r);
    ASSERT_EQ(Invoke(&manager, 2, DISPATCH_METHOD, {Str(u"OTHER")}, &r), S_OK);
    EXPECT_EQ(Strings(r.pdispVal), Listed({u"Shared"}));
    VariantClear(&r);

    // Add: the model's first free name; a redirected port keeps its prefix; hostile ports and
    // unknown models add nothing.
    ASSERT_EQ(Invoke(&manager, 5, DISPATCH_METHOD, {Str(u"Z4M"), Str(u"/dev/ttyS0"), Bool(true)}, &r), S_OK);
    EXPECT_EQ(CString(r.bstrVal), CString(u"Z4M"));
    VariantClear(&r);
    EXPECT_EQ(Device(u"Z4M"), CString(u"ZPL,Z4M,->/dev/ttyS0"));
    ASSERT_EQ(Invoke(&manager, 5, DISPATCH_METHOD, {Str(u"Z4M"), Str(u"/dev/ttyS0; reboot")}, &r), S_OK);
    EXPECT_EQ(CString(r.bstrVal), CString());
    VariantClear(&r);
    EXPECT_EQ(Error(), 1300);
    EXPECT_EQ(Device(u"Copy of Z4M"), CString());
    COLEErrorManager::Get().SetError(0);
    ASSERT_EQ(Invoke(&manager, 5, DISPATCH_METHOD, {Str(u"Unknown"), Str(u"FILE:")}, &r), S_OK);
    VariantClear(&r);
    EXPECT_EQ(Error(), 1300);

    // Printers: no argument lists the thermal printers; kind 4 is refused.
    ASSERT_EQ(Invoke(&manager, 3, DISPATCH_METHOD, {}, &r), S_OK);
    EXPECT_EQ(Strings(r.pdispVal), Listed({u"Z4M,->/dev/ttyS0"}));
    VariantClear(&r);
    ASSERT_EQ(Invoke(&manager, 3, DISPATCH_METHOD, {Int(3)}, &r), S_OK);
    const std::vector<CString> all = Strings(r.pdispVal);
    VariantClear(&r);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), marlo::gfx::kPdfPrinterName + u",PDF:");
    EXPECT_EQ(all.back(), CString(u"Z4M,->/dev/ttyS0"));
    COLEErrorManager::Get().SetError(0);
    ASSERT_EQ(Invoke(&manager, 3, DISPATCH_METHOD, {Int(4)}, &r), S_OK);
    EXPECT_EQ(r.vt == VT_DISPATCH ? r.pdispVal : nullptr, nullptr);
    EXPECT_EQ(Error(), 1500);

    // ChangePort to the port it has fails; to another re-makes the device there.
    COLEErrorManager::Get().SetError(0);
    ASSERT_EQ(Invoke(&manager, 8, DISPATCH_METHOD, {Str(u"Z4M,->/dev/ttyS0"), Str(u"/dev/ttyS0"), Bool(true)}, &r), S_OK);
    EXPECT_EQ(Error(), 1300);
    COLEErrorManager::Get().SetError(0);
    ASSERT_EQ(Invoke(&manager, 8, DISPATCH_METHOD, {Str(u"Z4M,->/dev/ttyS0"), Str(u"/dev/ttyUSB0")}, &r), S_OK);
    EXPECT_EQ(Error(), 0);
    EXPECT_EQ(Device(u"Z4M"), CString(u"ZPL,Z4M,/dev/ttyUSB0"));
    // Rename keeps the port; another device's name, or a name with a comma, is refused.
    Devices({{u"Other", u"ZPL,LAB,FILE:"}});
    ASSERT_EQ(Invoke(&manager, 7, DISPATCH_METHOD, {Str(u"Z4M"), Str(u"Other")}, &r), S_OK);
    EXPECT_EQ(Error(), 1300);
    EXPECT_EQ(Device(u"Other"), CString(u"ZPL,LAB,FILE:"));
    COLEErrorManager::Get().SetError(0);
    ASSERT_EQ(Invoke(&manager, 7, DISPATCH_METHOD, {Str(u"Z4M"), Str(u"A,B")}, &r), S_OK);
    EXPECT_EQ(Error(), 1300);
    COLEErrorManager::Get().SetError(0);
    ASSERT_EQ(Invoke(&manager, 7, DISPATCH_METHOD, {Str(u"Z4M"), Str(u"Shop")}, &r), S_OK);
    EXPECT_EQ(Error(), 0);
    EXPECT_EQ(Device(u"Z4M"), CString());
    EXPECT_EQ(Device(u"Shop"), CString(u"ZPL,Z4M,/dev/ttyUSB0"));
    // Remove: the device goes; a file printer has no entry and is not a queue.
    ASSERT_EQ(Invoke(&manager, 6, DISPATCH_METHOD, {Str(u"Shop")}, &r), S_OK);
    EXPECT_EQ(Device(u"Shop"), CString());
    ASSERT_EQ(Invoke(&manager, 6, DISPATCH_METHOD, {Str(marlo::gfx::kPdfPrinterName.GetString())}, &r), S_OK);
    EXPECT_EQ(Error(), 1300);
    // Wrong argument types answer a dispatch error, not a crash.
    EXPECT_NE(Invoke(&manager, 5, DISPATCH_METHOD, {Int(1)}, &r), S_OK);
}

} // namespace

// The devices-definition file as a compound file (one stream per family, made by libgsf) lists
// its models as the text form does, and Add makes a device of one.
TEST_F(PrintersManagerTest, ACompoundDevicesDefinitionFileListsItsModelsAndAddTakesOne)
{
    if (QStandardPaths::findExecutable(u"gsf"_qs).isEmpty())
        GTEST_SKIP() << "gsf (libgsf-bin) not installed";
    const QString tree = dir.filePath(u"tree"_qs);
    ASSERT_TRUE(QDir().mkpath(tree));
    {
        QFile zpl(tree + u"/ZPL"_qs);
        ASSERT_TRUE(zpl.open(QIODevice::WriteOnly));
        zpl.write("Z4M=ZPL,Z4M\r\nShelf=ZPL,SHELF\r\n");
        QFile other(tree + u"/OTHER"_qs);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("Shared=OTH,LAST\r\n");
    }
    const QString compound = dir.filePath(u"COMPOUND.DEF"_qs);
    QProcess gsf;
    gsf.setWorkingDirectory(tree);
    gsf.start(u"gsf"_qs, {u"createole"_qs, compound, u"ZPL"_qs, u"OTHER"_qs});
    ASSERT_TRUE(gsf.waitForFinished(60000));
    ASSERT_EQ(gsf.exitCode(), 0) << gsf.readAllStandardError().toStdString();
    ASSERT_TRUE(manager.Init(CString(compound), CString(dir.filePath(u"PRINTERS.INF"_qs))));

    std::vector<CString> out;
    manager.ListModels(out, CString());
    EXPECT_EQ(out, Listed({u"Z4M", u"Shelf", u"Shared"}));
    VARIANT r;
    ASSERT_EQ(Invoke(&manager, 5, DISPATCH_METHOD, {Str(u"Shelf"), Str(u"FILE:")}, &r), S_OK);
    EXPECT_EQ(CString(r.bstrVal), CString(u"Shelf"));
    VariantClear(&r);
    EXPECT_EQ(Error(), 0);
    EXPECT_EQ(Device(u"Shelf"), CString(u"ZPL,SHELF,FILE:"));
    CString family, driver, model;
    ASSERT_TRUE(manager.FindModel(u"shared", &family, &driver, &model));
    EXPECT_EQ(family, CString(u"OTHER"));
    EXPECT_EQ(model, CString(u"LAST"));
}

// In a process where the storage object cannot be made, Init answers FALSE and the manager knows
// no family and no model (run in a child process: the object is registered in this one).
TEST(PrintersManagerWithoutStorage, InitAnswersFalseAndListsNothing)
{
    if (qEnvironmentVariableIsEmpty("MARLO_TEST_WITHOUT_STORAGE_OBJECT")) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"MARLO_TEST_WITHOUT_STORAGE_OBJECT"_qs, u"1"_qs);
        engine_test::StartChildTest(child, env, u"PrintersManagerWithoutStorage.*"_qs);
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    QTemporaryDir dir;
    QFile printers(dir.filePath(u"PRINTERS.INF"_qs));
    ASSERT_TRUE(printers.open(QIODevice::WriteOnly));
    printers.write("[PRINTERS]\n1=ZPL\n");
    printers.close();
    QFile devices(dir.filePath(u"DEVICES.DEF"_qs));
    ASSERT_TRUE(devices.open(QIODevice::WriteOnly));
    devices.write("[ZPL]\nZ4M=ZPL,Z4M\n");
    devices.close();
    CPrintersManager manager;
    EXPECT_FALSE(manager.Init(CString(dir.filePath(u"DEVICES.DEF"_qs)), CString(dir.filePath(u"PRINTERS.INF"_qs))));
    std::vector<CString> out;
    manager.ListFamilies(out);
    manager.ListModels(out, CString());
    manager.ListModels(out, u"ZPL");
    EXPECT_TRUE(out.empty());
    CString family;
    EXPECT_FALSE(manager.FindModel(u"Z4M", &family));
}
