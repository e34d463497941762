// The PrinterSystem members on CUPS queues, against a private print server: what the engine
// lists and changes is what CUPS's own client programs see; a server that cannot be reached
// answers an error.
#include "engine/printing/PrinterSystemFixture.h"
#include "engine/printing/PrintingFixture.h"
#include "platform/graphics/PrivateCupsd.h"

#include "platform/graphics/Spooler.h"

#include <algorithm>

using namespace printersys_test;

namespace {

class PrinterSystemCupsTest : public PrinterSystemTest {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        PrinterSystemTest::SetUp();
        const QString why = cups.Start();
        if (!why.isEmpty())
            GTEST_SKIP() << "private cupsd cannot run here: " << why.toStdString();
        marlo::gfx::SetPrintServer(CString(cups.Socket()));
    }
    void TearDown() override { marlo::gfx::SetPrintServer(CString()); }
    QString Lpstat() { return cups.Run(u"lpstat"_qs, {u"-v"_qs}); }

    marlo_test::PrivateCupsd cups;
};

TEST_F(PrinterSystemCupsTest, QueuesAreListedRenamedMovedAndRemovedAsLpstatSees)
{
    ASSERT_TRUE(cups.AddQueue(u"shelf"_qs).isEmpty());
    VARIANT r;
    ASSERT_EQ(Invoke(&manager, 3, DISPATCH_METHOD, {Int(2)}, &r), S_OK);
    const std::vector<CString> listed = Strings(r.pdispVal);
    VariantClear(&r);
    const CString shelf = u"shelf,marlo:" + CString(cups.Out());
    EXPECT_NE(std::find(listed.begin(), listed.end(), shelf), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), u"marlotest,marlo:" + CString(cups.Out())), listed.end());

    // Rename: the queue is there under the new name with its device, and gone under the old.
    CString error;
    ASSERT_EQ(Invoke(&manager, 7, DISPATCH_METHOD, {Str(shelf.GetString()), Str(u"shelf2")}, &r, &error), S_OK)
        << error.ToUtf8() << cups.Log().toStdString();
    QString out = Lpstat();
    EXPECT_TRUE(out.contains(u"device for shelf2: marlo:"_qs + cups.Out())) << out.toStdString();
    EXPECT_FALSE(out.contains(u"device for shelf:"_qs)) << out.toStdString();

    // ChangePort: the queue takes another device of the port list.
    const QString spare = u"marlo:"_qs + cups.Out() + u"2"_qs;
    cups.Run(u"lpadmin"_qs, {u"-h"_qs, cups.Socket(), u"-p"_qs, u"spare"_qs, u"-E"_qs, u"-v"_qs, spare, u"-m"_qs, u"raw"_qs});
    ASSERT_TRUE(Lpstat().contains(u"device for spare: "_qs + spare));
    ASSERT_EQ(Invoke(&manager, 8, DISPATCH_METHOD, {Str(u"shelf2,x"), Str(CString(spare).GetString())}, &r, &error), S_OK)
        << error.ToUtf8();
    out = Lpstat();
    EXPECT_TRUE(out.contains(u"device for shelf2: "_qs + spare)) << out.toStdString();
    // A port that is not one of this station's is refused before the server hears of it.
    COLEErrorManager::Get().SetError(0);
    ASSERT_EQ(Invoke(&manager, 8, DISPATCH_METHOD, {Str(u"shelf2,x"), Str(u"localhost:9100 -E")}, &r), S_OK);
    EXPECT_EQ(Error(), 1300);
    EXPECT_TRUE(Lpstat().contains(u"device for shelf2: "_qs + spare));

    // Remove.
    ASSERT_EQ(Invoke(&manager, 6, DISPATCH_METHOD, {Str(u"shelf2")}, &r, &error), S_OK) << error.ToUtf8();
    out = Lpstat();
    EXPECT_FALSE(out.contains(u"shelf2"_qs)) << out.toStdString();
    EXPECT_TRUE(out.contains(u"device for marlotest:"_qs));
    ASSERT_EQ(Invoke(&manager, 3, DISPATCH_METHOD, {Int(2)}, &r), S_OK);
    const std::vector<CString> after = Strings(r.pdispVal);
    VariantClear(&r);
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const CString& s) { return s.Left(5) == u"shelf"; }));
}

TEST_F(PrinterSystemCupsTest, AnUnreachableServerAnswersAnError)
{
    marlo::gfx::SetPrintServer(CString(dir.filePath(u"no-server.sock"_qs)));
    for (DISPID member : {6, 7}) {
        SCOPED_TRACE(member);
        COLEErrorManager::Get().SetError(0);
        VARIANT r;
        CString error;
        std::vector<VARIANT> args{Str(u"marlotest")};
        if (member == 7)
            args.push_back(Str(u"other"));
        EXPECT_EQ(Invoke(&manager, member, DISPATCH_METHOD, args, &r, &error), DISP_E_EXCEPTION);
        EXPECT_EQ(Error(), 1300);
        EXPECT_FALSE(error.IsEmpty());
    }
    marlo::gfx::SetPrintServer(CString(cups.Socket()));
    EXPECT_TRUE(Lpstat().contains(u"device for marlotest:"_qs));
}

} // namespace
