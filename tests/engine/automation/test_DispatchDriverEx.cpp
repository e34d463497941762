// The client base of automation servers: ordinary creation by ProgID, and in-process creation
// from a registered server library, kept to this program's own servers and to libraries in the
// program's folder.
#include "automation/COleDispatchDriverEx.h"
#include "automation/IVokPicture.h"
#include "components/picture/CVokPicture.h"
#include "platform/automation/COleObjectFactory.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <link.h>

namespace {

// A private registry with the ProgIDs' servers registered as the test says.
struct PrivateRegistry {
    QTemporaryDir dir;
    QByteArray savedUser = qgetenv("MARLO_REGISTRY_USER");
    QByteArray savedMachine = qgetenv("MARLO_REGISTRY_MACHINE");
    PrivateRegistry()
    {
        ::setenv("MARLO_REGISTRY_USER", (dir.path() + "/user.ini").toUtf8().constData(), 1);
        ::setenv("MARLO_REGISTRY_MACHINE", (dir.path() + "/machine.ini").toUtf8().constData(), 1);
    }
    ~PrivateRegistry()
    {
        ::setenv("MARLO_REGISTRY_USER", savedUser.constData(), 1);
        ::setenv("MARLO_REGISTRY_MACHINE", savedMachine.constData(), 1);
    }
    // Registers library as the in-process server of progId (a fixed class id when the
    // ProgID has none yet).
    void Register(const char16_t* progId, const QString& library, const char* clsidText)
    {
        CLSID clsid;
        if (FAILED(CLSIDFromProgID(progId, &clsid))) {
            ASSERT_TRUE(SUCCEEDED(CLSIDFromString(CString(QString::fromLatin1(clsidText)), &clsid)));
        }
        ASSERT_TRUE(AfxOleRegisterServerClass(clsid, progId, progId, CString(library), TRUE));
    }
};

LONG Answer(COleDispatchDriver& d)
{
    LONG v = 0;
    d.InvokeHelper(1, DISPATCH_METHOD, VT_I4, &v, VTS_NONE);
    return v;
}

const QString kExports = QStringLiteral(MARLO_TEST_INPROC_EXPORTS);
const QString kPlain = QStringLiteral(MARLO_TEST_INPROC_PLAIN);
const QString kProbe = QStringLiteral(MARLO_TEST_INPROC_PROBE);

} // namespace

TEST(DispatchDriverEx, OrdinaryCreationAndAHeldObjectStays)
{
    marlo::pic::RegisterPictureClasses();
    COleDispatchDriverEx picture;
    ASSERT_TRUE(picture.CreateDispatchEx(u"VokGDI.VokPicture", FALSE));
    LPDISPATCH held = picture.m_lpDispatch;
    EXPECT_TRUE(picture.CreateDispatchEx(u"VokDAO.VokParam", FALSE)) << "a held object answers TRUE";
    EXPECT_EQ(picture.m_lpDispatch, held);
    EXPECT_EQ(picture.GetServerModule(), nullptr);
    COleDispatchDriverEx unknown;
    EXPECT_FALSE(unknown.CreateDispatchEx(u"No.Such.Server", FALSE));
    EXPECT_FALSE(unknown.CreateDispatchEx(nullptr, FALSE));
    // The picture client creates its server the same way.
    IVokPicture client;
    EXPECT_TRUE(client.Create());
}

TEST(DispatchDriverEx, OwnServersInProcessThroughTheirLibraryExports)
{
    marlo::pic::RegisterPictureClasses();
    PrivateRegistry reg;
    reg.Register(u"VokDAO.VokParam", kExports, "{5A1C0001-0000-4000-8000-000000000001}");
    reg.Register(u"VokDAO.VokProperty", kPlain, "{5A1C0001-0000-4000-8000-000000000002}");

    COleDispatchDriverEx param;
    ASSERT_TRUE(param.CreateDispatchEx(u"VokDAO.VokParam", TRUE));
    EXPECT_EQ(Answer(param), 4711);
    auto calls = marlo::GetProcAddressAs<int (*)()>(param.GetServerModule(), "InprocClassObjectCalls");
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls(), 0) << "CreateDispatchEx is used before DllGetClassObject";
    // Emptied and asked again: the library loaded the first time serves.
    HMODULE first = param.GetServerModule();
    param.ReleaseDispatch();
    ASSERT_TRUE(param.CreateDispatchEx(u"VokDAO.VokParam", TRUE));
    EXPECT_EQ(param.GetServerModule(), first);

    // A library without either export gives nothing, and stays loaded.
    COleDispatchDriverEx property;
    EXPECT_FALSE(property.CreateDispatchEx(u"VokDAO.VokProperty", TRUE));
    EXPECT_NE(property.GetServerModule(), nullptr);
    EXPECT_NE(GetModuleHandle(CString(kPlain)), nullptr);

    // No in-process registration: nothing in process, while ordinary creation still works.
    COleDispatchDriverEx picture;
    EXPECT_FALSE(picture.CreateDispatchEx(u"VokGDI.VokPicture", TRUE));
    EXPECT_TRUE(picture.CreateDispatchEx(u"VokGDI.VokPicture", FALSE));
}

TEST(DispatchDriverEx, OtherServersAndLibrariesOutsideTheProgramAreRefused)
{
    PrivateRegistry reg;
    // A registered class of someone else's, with a library in the program's folder.
    reg.Register(u"Other.Server", kProbe, "{5A1C0001-0000-4000-8000-000000000003}");
    COleDispatchDriverEx other;
    EXPECT_FALSE(other.CreateDispatchEx(u"Other.Server", TRUE));
    EXPECT_EQ(other.CreateInProc(u"Other.Server"), nullptr);
    EXPECT_EQ(other.LoadInProcServer(u"Other.Server"), nullptr);
    EXPECT_EQ(other.GetServerModule(), nullptr);

    // One of ours whose registration names a library outside the program's folder, directly
    // or through "..".
    QTemporaryDir outside;
    const QString copy = outside.path() + "/libcopy.so";
    ASSERT_TRUE(QFile::copy(kProbe, copy));
    const QString climbing = QFileInfo(kProbe).path() + "/../../../../../../../../.." + copy;
    // A link inside the program's folder to the library outside.
    const QString link = QFileInfo(kProbe).path() + "/libtest_inproc_link.so";
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(copy, link));
    struct RemoveLink {
        QString file;
        ~RemoveLink() { QFile::remove(file); }
    } removeLink{link};
    for (const QString& library : {copy, climbing, link}) {
        reg.Register(u"VokGDI.VokPicture", library, "{5A1C0001-0000-4000-8000-000000000004}");
        COleDispatchDriverEx picture;
        EXPECT_FALSE(picture.CreateDispatchEx(u"VokGDI.VokPicture", TRUE)) << library.toStdString();
        EXPECT_EQ(picture.GetServerModule(), nullptr);
    }
    EXPECT_EQ(GetModuleHandle(CString(kProbe)), nullptr) << "the probe library was never loaded";
    EXPECT_EQ(GetModuleHandle(CString(copy)), nullptr);
    EXPECT_TRUE(COleDispatchDriverEx::IsOwnInProcServer(u"vokdao.vokworkspace"));
    EXPECT_FALSE(COleDispatchDriverEx::IsOwnInProcServer(u"VokDAO.VokWorkspace2"));
}

TEST(DispatchDriverEx, ARelativeLibraryNameIsLookedUpInTheProgramFolderOnly)
{
    PrivateRegistry reg;
    // A registration naming a bare library: a copy of a test library under the name of a
    // system library sits in the program's folder, which is also the working folder. Only
    // that copy may be loaded, never the library of that name the loader would find.
    const QString folder = QFileInfo(kPlain).path();
    const QString copy = folder + "/libm.so.6";
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(kPlain, copy));
    struct Cleanup {
        QString file, cwd = QDir::currentPath();
        ~Cleanup()
        {
            QDir::setCurrent(cwd);
            QFile::remove(file);
        }
    } cleanup{copy};
    ASSERT_TRUE(QDir::setCurrent(folder));
    reg.Register(u"VokDAO.VokWorkspace", QStringLiteral("libm.so.6"), "{5A1C0001-0000-4000-8000-000000000005}");
    COleDispatchDriverEx workspace;
    HMODULE module = workspace.LoadInProcServer(u"VokDAO.VokWorkspace");
    ASSERT_NE(module, nullptr) << "the copy in the program folder serves";
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(module, RTLD_DI_LINKMAP, &map), 0);
    EXPECT_EQ(QFileInfo(QString::fromLocal8Bit(map->l_name)).canonicalFilePath().toStdString(),
              QFileInfo(copy).canonicalFilePath().toStdString());

    // Nor does a name found only outside the program's folder, whatever the working folder.
    reg.Register(u"VokDAO.VokWorkspace", QStringLiteral("libdl.so.2"), "{5A1C0001-0000-4000-8000-000000000005}");
    COleDispatchDriverEx other;
    EXPECT_EQ(other.LoadInProcServer(u"VokDAO.VokWorkspace"), nullptr);
}
