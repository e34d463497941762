// What the printing tests share: the GUI application object fonts need, and a printer object
// on its own cache of printer data (no document).
#pragma once
#include "document/PrintServices.h"
#include "platform/graphics/Spooler.h"
#include "printing/CDriverModels.h"
#include "printing/QnPrinter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

inline void EnsureGuiApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char arg0[] = "test_engine";
    static char* argv[] = {arg0, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
}

// A device mode for a file printer: dpi, page size in tenths of a millimetre.
inline void SetPage(DEVMODEA* dm, SHORT dpi, SHORT widthTenths, SHORT heightTenths)
{
    dm->dmPrintQuality = dpi;
    dm->dmYResolution = dpi;
    dm->dmPaperSize = DMPAPER_USER;
    dm->dmPaperWidth = widthTenths;
    dm->dmPaperLength = heightTenths;
    dm->dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH | DM_PRINTQUALITY | DM_YRESOLUTION;
}

// The error codes the print calls record for a client (the application's error holder).
struct PrintErrors : IDocumentEnvironment {
    std::vector<WORD> codes;
    void SetError(WORD code) override { codes.push_back(code); }
    CString GetAppPath() override { return CString(); }
    void SetStrValue(long, const CString&) override {}
    BOOL IsDefinedByUserMask(long) override { return FALSE; }
};

class PrintingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        ASSERT_TRUE(dir.isValid());
    }
    // A printer object on this test's cache, with the named spooler printer at that resolution.
    std::unique_ptr<QnPrinter> MakePrinter(const CString& name, SHORT dpi = 300, SHORT width = 1000, SHORT height = 500)
    {
        auto printer = std::make_unique<QnPrinter>();
        printer->SetDriverModels(&models);
        const CString spec = name + u"," + (name == marlo::gfx::kPngPrinterName ? u"PNG:" : u"PDF:");
        EXPECT_TRUE(printer->SelectPrinter(spec, nullptr, nullptr, FALSE)) << spec.ToUtf8();
        if (DEVMODEA* dm = printer->GetDevMode()) {
            SetPage(dm, dpi, width, height);
            printer->RealizeDevMode(nullptr);
        }
        return printer;
    }
    QTemporaryDir dir;
    CDriverModels models;
};
