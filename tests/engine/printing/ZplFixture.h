// The ZPL driver installed in a test's own devices folder, device contexts printing through it
// into files, and a real ZPL renderer (zpl-renderer-js under node) and ZXingReader for its output.
#pragma once
#include "printing/QnKrvDC.h"
#include "KrvFixture.h"
#include "PrintingFixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace zplfixture {

// Whether the renderer (node with zpl-renderer-js) is installed; with reader, ZXingReader too.
inline bool HaveRenderer(bool reader = true)
{
    return !QStandardPaths::findExecutable("node").isEmpty() &&
           QDir(QString(MARLO_ZPL_RENDERER_DIR) + "/node_modules/zpl-renderer-js").exists() &&
           (!reader || !QStandardPaths::findExecutable("ZXingReader").isEmpty());
}

// The box around the dark dots of a rendered label.
inline QRect DarkBox(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                box |= QRect(x, y, 1, 1);
    return box;
}

class ZplFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(MARLO_ZPL_DRIVER, dir.filePath("zpl.prn")));
        InstallKrvMakers(CString(dir.path()) + u"/");
    }
    void TearDown() override { CDriverModels::SetKrvMakers({}, {}); }

    // A device context of the ZPL driver (203 dpi) printing into the file.
    std::unique_ptr<QnKrvDC> Connect(const QString& out)
    {
        auto dc = std::make_unique<QnKrvDC>(nullptr);
        dc->SetDriverModels(&models);
        EXPECT_TRUE(dc->Setup(u"zpl", u"Thermal", CString(u"FILE:") + CString(out)));
        EXPECT_TRUE(dc->SetDevMode(nullptr));
        return dc;
    }
    // Starts a print job of the name given on the device context; its answer.
    static int StartDoc(QnKrvDC& dc, const char16_t* name)
    {
        DOCINFO info{};
        info.lpszDocName = name;
        return dc.StartDoc(&info);
    }
    // The whole file (empty, and a failure, when it cannot be read).
    static QByteArray Read(const QString& file)
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        return f.readAll();
    }
    // Renders the ZPL file's labels at dpmm dots per mm on labels of the size given (mm); the
    // PNG files <prefix>-<n>.png in label order.
    QStringList RenderLabels(const QString& zpl, const QString& prefix, int dpmm, int widthMm, int heightMm)
    {
        QProcess node;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NODE_PATH", QString(MARLO_ZPL_RENDERER_DIR) + "/node_modules");
        node.setProcessEnvironment(env);
        node.start("node", {MARLO_ZPL_RENDER_SCRIPT, zpl, prefix, QString::number(dpmm), QString::number(widthMm),
                            QString::number(heightMm)});
        EXPECT_TRUE(node.waitForFinished(120000)) << "renderer hangs";
        EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
        const int count = node.readAllStandardOutput().trimmed().toInt();
        QStringList files;
        for (int i = 0; i < count; ++i)
            files << prefix + "-" + QString::number(i) + ".png";
        return files;
    }

    // The ZPL driver (203 dpi) loaded from the test's folder and enabled on a run the printer
    // repeats and counts itself (variation 0), printing into out: a document and a page started,
    // the texts in UTF-8 where asked (as the engine agrees them), else in Windows-1252.
    void OpenCountedPage(CKrvDriver& driver, const QString& out, KRV_CONTEXT& ctx, bool utf8 = false)
    {
        driver.SetFolders(CString(dir.path()) + u"/", CString(dir.path()) + u"/");
        ASSERT_TRUE(driver.Load(u"zpl"));
        const std::string port = "FILE:" + out.toStdString();
        std::vector<char> block(size_t(driver.D_GetDevMode_()(0, nullptr, nullptr, nullptr, nullptr)));
        auto* dm = reinterpret_cast<KRV_DEVMODEA*>(block.data());
        ASSERT_EQ(driver.D_GetDevMode_()(0, dm, "ZPL 203", "", nullptr), 1);
        const int32_t variation = 0;
        std::memcpy(block.data() + KRV_DM_VARIATION, &variation, 4);
        KRV_CAPABILITIES caps{};
        ctx = driver.D_EnableDriver_()(dm, &caps, "ZPL 203", port.c_str(), nullptr);
        ASSERT_NE(ctx, 0u);
        if (utf8) {
            ASSERT_EQ(driver.D_Escape_()(ctx, KRV_ESC_TEXT_CODE_PAGE, 65001, nullptr, 0), 1);
        }
        KRV_DOCINFOA doc{};
        doc.cbSize = sizeof doc;
        ASSERT_EQ(driver.D_StartDoc_()(ctx, &doc), 1);
        ASSERT_EQ(driver.D_StartMultiplePage_()(ctx), 1);
    }

    // The variable record of a decimal counter stepping by 1.
    static std::vector<char> CounterRecord()
    {
        std::vector<char> record(8192, 0);
        const int32_t uses = 1;
        std::memcpy(record.data() + KRV_VAR_USES_COUNTER, &uses, 4);
        std::strcpy(record.data() + KRV_VAR_INCREMENT, "+1");
        record[KRV_VAR_BASE] = 'D';
        return record;
    }

    QTemporaryDir dir;
    CDriverModels models;
};

} // namespace zplfixture
