// The image object: file names from values (and where they may lie), pictures of every format
// drawn through the picture server onto a 300-dpi PNG page at the sizing modes and quarter
// turns, and the archive form at every version gate.
#include "DrawingFixture.h"
#include "engine/document/LabelDocFixture.h"
#include "engine/printing/PrintingFixture.h"
#include "engine/settings/SettingsFixture.h"
#include "engine/variables/TestKind.h"

#include "components/picture/CImage.h"
#include "components/picture/CVokPicture.h"
#include "components/picture/PictureIds.h"
#include "core/CMarloApp.h"
#include "drawing/CDrawImage.h"
#include "drawing/StoredGeometry.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtGui/QImage>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace drawing_test;

namespace {

bool Near(QRgb a, QColor b, int tol)
{
    return std::abs(qRed(a) - b.red()) <= tol && std::abs(qGreen(a) - b.green()) <= tol &&
           std::abs(qBlue(a) - b.blue()) <= tol;
}

// Pictures of 40 x 20 pixels whose top-left quarter (x 0..19, y 0..9) is the mark colour, the
// rest white (transparent for the PNG with alpha), made by ImageMagick.
struct PictureSet {
    QTemporaryDir dir;
    QString failed;
    bool missing = false;
    PictureSet()
    {
        if (QProcess::execute(QStringLiteral("convert"), {QStringLiteral("-version")}) != 0) {
            missing = true;
            return;
        }
        const QString base = QStringLiteral("-size 40x20 xc:white -fill red -draw \"rectangle 0,0 19,9\"");
        const QString mono = QStringLiteral("-size 40x20 xc:white -fill black -draw \"rectangle 0,0 19,9\"");
        const QString alpha = QStringLiteral("-size 40x20 xc:none -fill red -draw \"rectangle 0,0 19,9\"");
        const QString ramp = QStringLiteral(" \\( -size 40x1 gradient:black-white \\) -geometry +0+19 -composite");
        const QString b8 = dir.filePath("src8.bmp");
        const std::vector<std::pair<QString, QString>> make = {
            {"bmp1.bmp", mono + " -type Bilevel BMP3:"},    {"src8.bmp", base + ramp + " -type Palette BMP3:"},
            {"bmp8.bmp", base + ramp + " -type Palette BMP3:"}, {"bmp24.bmp", base + " -type TrueColor BMP3:"},
            {"alpha.png", alpha + " PNG32:"},               {"photo.jpeg", base + " -quality 95 JPEG:"},
            {"anim.gif", base + " GIF:"},                   {"scan.tiff", base + " -type TrueColor TIFF:"},
            {"pcx8.pcx", b8 + " PCX:"},                     {"pcx24.pcx", base + " -type TrueColor PCX:"},
        };
        for (const auto& [name, args] : make) {
            const QString cmd = QStringLiteral("convert %1%2").arg(args, dir.filePath(name));
            if (QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), cmd}) != 0)
                failed += name + u' ';
        }
        WriteMonoPcx(dir.filePath("pcx1.pcx"));
    }
    // A one-bit PCX: set bits white, the top-left quarter black.
    static void WriteMonoPcx(const QString& path)
    {
        QByteArray d(128, '\0');
        d[0] = 0x0A, d[1] = 5, d[2] = 1, d[3] = 1, d[8] = 39, d[10] = 19, d[65] = 1, d[66] = 6;
        d[19] = d[20] = d[21] = char(0xFF);
        for (int y = 0; y < 20; ++y) {
            const uint8_t row[6] = {uint8_t(y < 10 ? 0x00 : 0xFF), uint8_t(y < 10 ? 0x00 : 0xFF),
                                    uint8_t(y < 10 ? 0x0F : 0xFF), 0xFF, 0xFF, 0xFF};
            for (uint8_t b : row)
                d.append(char(0xC1)).append(char(b));
        }
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(d);
    }
    CString Path(const char* name) const { return CString(dir.filePath(QString::fromLatin1(name))); }
};

class DrawImage : public PrintingTest {
protected:
    void SetUp() override
    {
        PrintingTest::SetUp();
        marlo::pic::RegisterPictureClasses();
        CTestKind::RegisterForAllTypes();
    }
    // An 8 x 8 red picture file in the test's folder.
    QString RedPicture()
    {
        QImage pic(8, 8, QImage::Format_RGB32);
        pic.fill(Qt::red);
        const QString file = dir.filePath("red.png");
        EXPECT_TRUE(pic.save(file));
        return file;
    }
    // A colour PNG printer of 100 x 50 mm at 300 dpi, its print job started with pages named
    // after `name` ("<name>-0001.png" ...).
    std::unique_ptr<QnPrinter> StartColourJob(const QString& name)
    {
        auto printer = MakePrinter(marlo::gfx::kPngPrinterName, 300, 1000, 500);
        EXPECT_TRUE(printer->IsValid());
        if (DEVMODEA* dm = printer->GetDevMode()) {
            dm->dmColor = DMCOLOR_COLOR;
            dm->dmFields |= DM_COLOR;
            printer->RealizeDevMode(nullptr);
        }
        const std::u16string out = (dir.filePath(name) + ".png").toStdU16String();
        const std::u16string title = name.toStdU16String();
        DOCINFO info;
        info.lpszDocName = title.c_str();
        info.lpszOutput = out.c_str();
        EXPECT_EQ(printer->StartDoc(&info), 1);
        return printer;
    }
};

constexpr LONG kDot = 2540; // 0.01 mm of 300 dots at 300 dpi: a cell is one inch

// Places an image in the cell (col, row) of one-inch cells, w x h dots unturned: anchored at
// its top-left corner 30 dots into the cell (anchor 0x11) or at the cell's centre (0x22).
CDrawImage* PlaceImage(CLabelDoc& doc, const CString& path, int col, int row, LONG rotation, int ratio, LONG w, LONG h,
                       BYTE anchor = 0x11)
{
    auto* image = new CDrawImage(&doc);
    doc.AddObject(image);
    image->SetRatio(ratio);
    EXPECT_TRUE(image->SetFullPath(path)) << path.ToUtf8() << " " << image->GetLoadError().ToUtf8();
    image->SetAnchorCode(anchor);
    image->SetRotationValue(rotation);
    const LONG into = anchor == 0x22 ? kDot / 2 : 254;
    image->SetOrigin(POINT{col * kDot + into, row * kDot + into});
    RECT r;
    image->PlaceByAnchor(&r, w * kDot / 300, h * kDot / 300);
    CRect n(r);
    n.NormalizeRect();
    image->SetRect(&n);
    image->Recalc();
    return image;
}

} // namespace

// File names from a value: folder and extension rules; the extension is the text after the last
// "." of the last part, so "photo.jpeg" and "scan.tiff" keep theirs.
TEST_F(DrawImage, FileNameRules)
{
    struct Case {
        const char16_t* value;
        const char16_t* fullPath;
        const char16_t* fileName;
        const char16_t* format;
    } cases[] = {
        {u"logo", u"C:\\Pics\\logo.bmp", u"logo.bmp", u"bmp"},
        {u"D:\\x\\y.pcx", u"D:\\x\\y.pcx", u"y.pcx", u"pcx"},
        {u"photo.jpeg", u"C:\\Pics\\photo.jpeg", u"photo.jpeg", u"jpeg"},
        {u"scan.tiff", u"C:\\Pics\\scan.tiff", u"scan.tiff", u"tiff"},
        {u"my.pics\\logo", u"my.pics\\logo.bmp", u"logo.bmp", u"bmp"},
        {u"x.", u"C:\\Pics\\x.bmp", u"x.bmp", u"bmp"},
        {u"", u"", u"", u"Bmp"}, // nothing changes the format it had
    };
    CLabelDoc doc;
    CVariableField* slot = MakeVariable(doc, u"Picture");
    for (const Case& c : cases) {
        CDrawImage image(&doc);
        image.SetDefaultFolder(FALSE);
        image.SetStoredFolder(u"C:\\Pics");
        image.SetStoredFormat(u"bmp");
        ASSERT_TRUE(image.SetVariable(slot, FALSE));
        image.SetFileFromVariable(CString(c.value));
        SCOPED_TRACE(CString(c.value).ToUtf8());
        EXPECT_EQ(image.GetFullPath(), CString(c.fullPath));
        EXPECT_EQ(image.GetFileName(), CString(c.fileName));
        EXPECT_EQ(image.GetFormat(), CString(c.format));
        EXPECT_FALSE(image.IsPictureLoaded());
        image.SetVariable(nullptr, FALSE);
    }
}

// A value names a file only inside the image folders' trees: no "..", no absolute path
// elsewhere, no link out of the folder, no FIFO; a plain file inside, or in a folder under it,
// loads.
TEST_F(DrawImage, ValuesAreConfinedToTheImageFolders)
{
    QTemporaryDir outside;
    const QString folder = dir.filePath("images");
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    QImage pic(8, 8, QImage::Format_RGB32);
    pic.fill(Qt::red);
    ASSERT_TRUE(pic.save(folder + "/logo.png"));
    ASSERT_TRUE(pic.save(folder + "/sub/deep.png"));
    ASSERT_TRUE(pic.save(outside.filePath("secret.png")));
    ASSERT_TRUE(QFile::link(outside.filePath("secret.png"), folder + "/link.png"));
    ASSERT_TRUE(QFile::link(outside.path(), folder + "/out"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/pipe.png").constData(), 0600), 0);
    QFile broken(folder + "/broken.png");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("\x89PNG\r\n\x1a\n truncated");
    broken.close();

    CLabelDoc doc;
    CVariableField* slot = MakeVariable(doc, u"Picture");
    struct Case {
        QString value;
        bool loads;
    } cases[] = {
        {"logo.png", true},
        {folder + "/logo.png", true},
        {"sub\\deep.png", true},
        {"sub/deep.png", true},
        {folder + "/sub/deep.png", true},
        {"../../etc/passwd", false},
        {"..\\..\\etc\\passwd", false},
        {"sub\\..\\..\\logo.png", false},
        {"/etc/passwd", false},
        {outside.filePath("secret.png"), false},
        {"link.png", false},
        {"out/secret.png", false},
        {"pipe.png", false},
        {"broken.png", false},
        {"missing.png", false},
    };
    for (const Case& c : cases) {
        CDrawImage image(&doc);
        image.SetDefaultFolder(FALSE);
        image.SetStoredFolder(CString(folder));
        ASSERT_TRUE(image.SetVariable(slot, FALSE));
        image.SetFileFromVariable(CString(c.value));
        SCOPED_TRACE(c.value.toStdString());
        EXPECT_EQ(image.GetLoadedPicture().Get4() > 0, c.loads) << image.GetLoadError().ToUtf8();
        if (!c.loads) {
            EXPECT_FALSE(image.GetLoadError().IsEmpty());
        }
        image.SetVariable(nullptr, FALSE);
    }
}

// The default image folder ".\\" is the product folder's, never the working directory: with no
// application to name the product folder it names none, whatever the working directory holds, and
// a folder link out of an image folder is refused though it leads under the working directory.
TEST_F(DrawImage, TheWorkingDirectoryIsNoImageFolder)
{
    const QString folder = dir.filePath("images"), outside = dir.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(outside));
    QImage pic(8, 8, QImage::Format_RGB32);
    pic.fill(Qt::red);
    ASSERT_TRUE(pic.save(folder + "/logo.png"));
    ASSERT_TRUE(pic.save(outside + "/secret.png"));
    ASSERT_TRUE(QFile::link(outside, folder + "/out"));
    const QString before = QDir::currentPath();
    struct Back {
        QString to;
        ~Back() { QDir::setCurrent(to); }
    } back{before};

    CLabelDoc doc;
    CVariableField* slot = MakeVariable(doc, u"Picture");
    struct Case {
        QString cwd, stored, value;
        bool loads;
    } cases[] = {
        {folder, QStringLiteral(".\\"), "logo.png", false},
        {"/", QStringLiteral(".\\"), folder + "/logo.png", false},
        {"/", QStringLiteral(".\\"), outside + "/secret.png", false},
        {dir.path(), folder, "out/secret.png", false},
        {dir.path(), folder, "logo.png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.cwd + " " + c.value).toStdString());
        ASSERT_TRUE(QDir::setCurrent(c.cwd));
        CDrawImage image(&doc);
        image.SetDefaultFolder(FALSE);
        image.SetStoredFolder(CString(c.stored));
        ASSERT_TRUE(image.SetVariable(slot, FALSE));
        image.SetFileFromVariable(CString(c.value));
        EXPECT_EQ(image.GetLoadedPicture().Get4() > 0, c.loads) << image.GetLoadError().ToUtf8();
        image.SetVariable(nullptr, FALSE);
    }
}

// With the application started, ".\\" is the folder the application resolves it to (the parent
// of the product's startup folder), wherever the working directory is.
TEST_F(DrawImage, TheDefaultImageFolderIsTheProductsFolder)
{
    settings_test::TempInstall inst;
    settings_test::writeFile(inst.users + "USER.INI", "[INITIALIZE]\nLabelUnit=0\n[PATH]\nImage=.\\\n");
    const QString work = inst.root + "work";
    ASSERT_TRUE(QDir().mkpath(work));
    QImage pic(8, 8, QImage::Format_RGB32);
    pic.fill(Qt::red);
    ASSERT_TRUE(pic.save(inst.root + "logo.png"));
    ASSERT_TRUE(pic.save(work + "/here.png"));
    const QString before = QDir::currentPath();
    struct Back {
        QString to;
        ~Back() { QDir::setCurrent(to); }
    } back{before};
    ASSERT_TRUE(QDir::setCurrent(work));
    auto app = std::make_unique<CMarloApp>();
    ASSERT_TRUE(app->InitInstance());
    {
        CLabelDoc doc;
        CVariableField* slot = MakeVariable(doc, u"Picture");
        for (const auto& [value, loads] : {std::pair{u"logo.png", true}, std::pair{u"here.png", false}}) {
            SCOPED_TRACE(CString(value).ToUtf8());
            CDrawImage image(&doc);
            image.SetDefaultFolder(FALSE);
            image.SetStoredFolder(u".\\");
            ASSERT_TRUE(image.SetVariable(slot, FALSE));
            image.SetFileFromVariable(CString(value));
            EXPECT_EQ(image.GetLoadedPicture().Get4() > 0, loads) << image.GetLoadError().ToUtf8();
            image.SetVariable(nullptr, FALSE);
        }
    }
    app->ExitInstance();
}

// A link swapped in for the named file while pictures load (between the check of the name and
// the opening of the file) is never followed: only the folder's own picture is ever loaded.
TEST_F(DrawImage, LinkSwappedInDuringTheLoadIsNotFollowed)
{
    QTemporaryDir outside;
    const QString folder = dir.filePath("images");
    ASSERT_TRUE(QDir().mkpath(folder));
    QImage own(8, 8, QImage::Format_RGB32), secret(16, 16, QImage::Format_RGB32);
    own.fill(Qt::red);
    secret.fill(Qt::blue);
    ASSERT_TRUE(own.save(folder + "/own.png"));
    ASSERT_TRUE(secret.save(outside.filePath("secret.png")));
    const QByteArray target = QFile::encodeName(folder + "/target.png");
    const QByteArray file = QFile::encodeName(folder + "/file.tmp"), link = QFile::encodeName(folder + "/link.tmp");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (int i = 0; !stop; ++i) {
            ::unlink(file.constData());
            ::unlink(link.constData());
            if (i % 2)
                QFile::copy(folder + "/own.png", QString::fromUtf8(file));
            else if (::symlink(QFile::encodeName(outside.filePath("secret.png")).constData(), link.constData()) != 0)
                continue;
            ::rename(i % 2 ? file.constData() : link.constData(), target.constData());
        }
    });
    CLabelDoc doc;
    CVariableField* slot = MakeVariable(doc, u"Picture");
    CDrawImage image(&doc);
    image.SetDefaultFolder(FALSE);
    image.SetStoredFolder(CString(folder));
    ASSERT_TRUE(image.SetVariable(slot, FALSE));
    image.SetFileFromVariable(CString(u"target.png"));
    int loaded = 0, leaked = 0;
    for (int i = 0; i < 1500; ++i) {
        if (image.LoadPicture())
            ++loaded;
        leaked += image.GetLoadedPicture().Get4() == 16 ? 1 : 0;
    }
    stop = true;
    swapper.join();
    // On a busy machine the swapper can win every round: the picture left as a plain file then
    // shows the loads were refused for the link only.
    ::unlink(target.constData());
    ASSERT_TRUE(QFile::copy(folder + "/own.png", QString::fromUtf8(target)));
    if (image.LoadPicture())
        ++loaded;
    image.SetVariable(nullptr, FALSE);
    EXPECT_EQ(leaked, 0);
    EXPECT_GT(loaded, 0);
}

// Every format at every quarter turn (stretched), then the four sizing modes, drawn through the
// printer core into a 300-dpi PNG page; the mark of the picture's top-left quarter lands where
// the turn puts it.
TEST_F(DrawImage, EveryFormatAtEveryTurnAndSizingMode)
{
    PictureSet pics;
    if (pics.missing)
        GTEST_SKIP() << "ImageMagick convert is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(pics.failed.isEmpty()) << pics.failed.toStdString();
    const char* files[] = {"bmp1.bmp",  "bmp8.bmp", "bmp24.bmp", "alpha.png", "photo.jpeg",
                           "anim.gif",  "scan.tiff", "pcx1.pcx",  "pcx8.pcx",  "pcx24.pcx"};
    auto printer = MakePrinter(marlo::gfx::kPngPrinterName, 300, 2540, 1016);
    ASSERT_TRUE(printer->IsValid());
    // A colour page, so that colours are checked as well as places.
    DEVMODEA* dm = printer->GetDevMode();
    ASSERT_NE(dm, nullptr);
    dm->dmColor = DMCOLOR_COLOR;
    dm->dmFields |= DM_COLOR;
    printer->RealizeDevMode(nullptr);
    const QString base = dir.filePath("images");
    const std::u16string out = (base + ".png").toStdU16String();
    DOCINFO info;
    info.lpszDocName = u"images";
    info.lpszOutput = out.c_str();
    ASSERT_EQ(printer->StartDoc(&info), 1);
    const POINT offset{0, 0};

    // Page 1: ten formats (columns) by four turns (rows), 240 x 120 dots unturned.
    ASSERT_EQ(printer->StartPage(), 1);
    {
        CLabelDoc doc;
        for (int f = 0; f < 10; ++f)
            for (int t = 0; t < 4; ++t) {
                CDrawImage* image = PlaceImage(doc, pics.Path(files[f]), f, t, t * 900, 1, 240, 120, 0x22);
                EXPECT_FALSE(image->Draw(printer.get(), 1, &offset, 1, 0));
            }
    }
    ASSERT_EQ(printer->EndPage(), 1);
    // Page 2: bmp24 in the sizing modes 0..3 in a 240 x 240 box (mode 2 centred).
    ASSERT_EQ(printer->StartPage(), 1);
    {
        CLabelDoc doc;
        for (int mode = 0; mode < 4; ++mode) {
            CDrawImage* image = PlaceImage(doc, pics.Path("bmp24.bmp"), mode, 0, 0, mode, 240, 240);
            if (mode == 2) {
                image->SetAnchorCode(0x22);
                image->Recalc();
            }
            EXPECT_FALSE(image->Draw(printer.get(), 1, &offset, 1, 0));
        }
    }
    ASSERT_EQ(printer->EndPage(), 1);
    ASSERT_EQ(printer->EndDoc(), 1);

    QImage page1, page2;
    ASSERT_TRUE(page1.load(base + "-0001.png"));
    ASSERT_TRUE(page2.load(base + "-0002.png"));
    ASSERT_EQ(page1.width(), 3000);
    for (int f = 0; f < 10; ++f) {
        const QColor mark = (f == 0 || f == 7) ? QColor(Qt::black) : QColor(Qt::red);
        const int tol = f == 4 ? 60 : 40;
        for (int t = 0; t < 4; ++t) {
            SCOPED_TRACE(testing::Message() << files[f] << " turn " << t * 900);
            // The box the turned picture covers, centred in its cell: 240 x 120, or 120 x 240
            // for a quarter turn.
            const bool upright = t % 2 == 0;
            const int w = upright ? 240 : 120, h = upright ? 120 : 240;
            const int bx = f * 300 + 150 - w / 2, by = t * 300 + 150 - h / 2;
            // Where the picture's top-left quarter goes: 0 top-left, 900 bottom-left, 1800
            // bottom-right, 2700 top-right (turns counter-clockwise).
            const QPoint markAt[4] = {{bx + w / 4, by + h / 4}, {bx + w / 4, by + 3 * h / 4},
                                      {bx + 3 * w / 4, by + 3 * h / 4}, {bx + 3 * w / 4, by + h / 4}};
            const QPoint plainAt[4] = {{bx + 3 * w / 4, by + 3 * h / 4}, {bx + 3 * w / 4, by + h / 4},
                                       {bx + w / 4, by + h / 4}, {bx + w / 4, by + 3 * h / 4}};
            EXPECT_TRUE(Near(page1.pixel(markAt[t]), mark, tol)) << QColor(page1.pixel(markAt[t])).name().toStdString();
            EXPECT_TRUE(Near(page1.pixel(plainAt[t]), Qt::white, tol))
                << QColor(page1.pixel(plainAt[t])).name().toStdString();
        }
    }
    // Mode 0: one pixel a dot from the top-left corner; 1 and 3 stretched; 2 the largest
    // 2:1 box, centred: 240 x 120 from y 60.
    const QColor red(Qt::red);
    struct Probe {
        int mode, x, y;
        bool marked;
    } probes[] = {
        {0, 10, 5, true},   {0, 30, 5, false},  {0, 10, 15, false}, {0, 100, 100, false},
        {1, 60, 60, true},  {1, 180, 60, false}, {1, 60, 180, false},
        {2, 60, 90, true},  {2, 60, 30, false},  {2, 180, 150, false}, {2, 60, 210, false},
        {3, 60, 60, true},  {3, 180, 180, false},
    };
    for (const Probe& p : probes) {
        const QPoint at(p.mode * 300 + 30 + p.x, 30 + p.y);
        SCOPED_TRACE(testing::Message() << "mode " << p.mode << " at " << p.x << "," << p.y);
        EXPECT_TRUE(Near(page2.pixel(at), p.marked ? red : QColor(Qt::white), 40))
            << QColor(page2.pixel(at)).name().toStdString();
    }
}

namespace {

// A small PNG's bytes.
QByteArray PngBytes()
{
    QImage pic(3, 2, QImage::Format_RGB32);
    pic.fill(Qt::blue);
    pic.setPixel(0, 0, qRgb(255, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    pic.save(&buffer, "PNG");
    return bytes;
}

// The picture server's stream form of picture bytes of a format.
QByteArray ServerForm(const QByteArray& bytes, const char* format)
{
    Bytes b;
    b.d(0x43495056).w(1).w(0).d(int(strlen(format)));
    b.b.append(format);
    b.d(int(bytes.size()));
    b.b.append(bytes);
    return b.b;
}

struct ImageFields {
    CString name;
    BYTE objectFlags = 0x01;
    BYTE imageFlags = 0x0B;
    short brightness = -20, gamma = 12, contrast = 30;
    int colours = 16777216;
    WORD method = 2;
    DWORD back = 0xFFFFFF, fore = 0x000080;
    QByteArray picture; // as it follows the fields
};

// An archive string in the form of the file version: Unicode (0xFF 0xFEFF, length, UTF-16) as
// this engine and newer stations write them, one-byte characters in older files.
void ArchiveStr(Bytes& b, bool unicode, const char* text)
{
    if (!unicode) {
        b.s(text);
        return;
    }
    b.by(0xFF).w(0xFFFE).by(unsigned(strlen(text)));
    for (const char* p = text; *p; ++p)
        b.w(unsigned(uint8_t(*p)));
}

// An image's archive form in the layout of a file version.
QByteArray ImageRecord(int v, const ImageFields& f, bool unicode)
{
    Bytes object;
    if (v >= 600) {
        object.w(kDrawImage);
        ArchiveStr(object, unicode, f.name.ToUtf8().c_str());
    }
    object.d(100).d(200).d(100).d(200).d(1100).d(700);
    object.w(0).by(0x11).w(1).w(13).by(f.objectFlags);
    if (v >= 704)
        object.d(0).d(0);
    if (v >= 504 && v != 600)
        object.w(0);
    Bytes link;
    ArchiveStr(link, unicode, "");
    Bytes b;
    if (v >= 405)
        b.b.append(object.b).append(link.b);
    else
        b.b.append(link.b).append(object.b);
    ArchiveStr(b, unicode, "C:\\Pics\\logo.png");
    ArchiveStr(b, unicode, "C:\\Pics");
    ArchiveStr(b, unicode, "png");
    b.w(WORD(f.brightness)).w(WORD(f.gamma)).d(f.colours);
    if (v >= 500)
        b.w(f.method);
    if (v >= 405)
        b.d(100).d(200).d(1100).d(700);
    else
        b.w(0x1234);
    b.by(f.imageFlags);
    if (v >= 500)
        b.d(int(f.back)).d(int(f.fore));
    if (v >= 700)
        b.w(WORD(f.contrast));
    b.b.append(f.picture);
    return b.b;
}

// A picture blob of older files: the class record, kind 0, a name, the bytes.
QByteArray Blob(const QByteArray& bytes)
{
    Bytes b;
    b.cls("CImage").w(0).s("logo.png").d(int(bytes.size()));
    b.b.append(bytes);
    return b.b;
}

} // namespace

// Each version gate read from a hand-built record and written back in the newest layout, byte
// for byte as expected; the newest layout (also with a picture the server cannot read) comes
// back unchanged, and the reader stops exactly after the picture.
TEST_F(DrawImage, ArchiveFormAtEveryVersionGate)
{
    const QByteArray png = PngBytes();
    const QByteArray garbage = ServerForm(QByteArray("not a picture at all"), "png");
    struct Case {
        int version;
        bool badPicture;
    } cases[] = {{404, false}, {405, false}, {500, false}, {599, false}, {600, false},
                 {700, false}, {704, false}, {704, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << (c.badPicture ? " bad picture" : ""));
        CLabelDoc doc;
        doc.SetFileVersion(WORD(c.version));
        ImageFields in;
        in.name = u"Logo";
        in.picture = c.version >= 700 ? (c.badPicture ? garbage : ServerForm(png, "png")) : Blob(png);
        // Files of the newest version come from this engine (Unicode strings), older ones from
        // older stations.
        QByteArray bytes = ImageRecord(c.version, in, c.version >= 704);
        Bytes tail;
        tail.d(int(0xCAFEBABE));
        bytes.append(tail.b);

        CDrawImage image(&doc);
        DWORD marker = 0;
        ASSERT_TRUE(Load(&doc, bytes, [&](CArchive& ar) {
            image.Serialize(ar);
            unsigned int m = 0;
            ar >> m;
            marker = m;
        }));
        EXPECT_EQ(marker, 0xCAFEBABEu);
        EXPECT_EQ(image.GetLoadedPicture().Get4(), c.badPicture ? 0 : 3);

        ImageFields out = in;
        out.name = image.GetName();
        out.picture = c.badPicture ? garbage : ServerForm(png, "png");
        if (c.version < 500) {
            out.method = 2;
            out.back = 0xFFFFFF;
            out.fore = 0;
        }
        if (c.version < 700) {
            out.contrast = 0;
            out.imageFlags = BYTE((out.imageFlags & ~0x06) | 0x02);
        }
        if (c.version < 600)
            out.imageFlags ^= 0x01;
        const QByteArray written = Store(&doc, [&](CArchive& ar) { image.Serialize(ar); });
        EXPECT_EQ(written.toHex().toStdString(), ImageRecord(704, out, true).toHex().toStdString());
    }
}

// An image linked to a variable keeps no picture in the file; its file comes from the value.
TEST_F(DrawImage, LinkedImageStoresNoPicture)
{
    CLabelDoc doc;
    CVariableField* slot = MakeVariable(doc, u"Picture");
    CDrawImage image(&doc);
    ASSERT_TRUE(image.SetVariable(slot, TRUE));
    const QByteArray written = Store(&doc, [&](CArchive& ar) { image.Serialize(ar); });
    CLabelDoc other;
    MakeVariable(other, u"Picture");
    CDrawImage again(&other);
    DWORD left = 1;
    ASSERT_TRUE(Load(&other, written, [&](CArchive& ar) {
        again.Serialize(ar);
        left = ar.IsBufferEmpty() ? 0 : 1;
    }));
    EXPECT_TRUE(again.HasVariable());
    EXPECT_EQ(left, 0u);
}

// The engine's picture client: an empty client does nothing; a batch takes each identifier's
// own number of values.
TEST_F(DrawImage, PictureClientBatches)
{
    IVokPicture empty;
    EXPECT_EQ(empty.Get4(), 0);
    EXPECT_FALSE(empty.Call109());

    IVokPicture pic(TRUE);
    ASSERT_TRUE(pic.IsCreated());
    auto* server = dynamic_cast<marlo::pic::CVokPicture*>(CCmdTarget::FromIDispatch(pic.m_lpDispatch));
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(pic.CallWithArray(4, {7, 50, 124, 8, -20, 14, 9000}), 0);
    EXPECT_EQ(server->GetSetting(7), 50);
    EXPECT_EQ(server->GetSetting(8), -20);
    EXPECT_EQ(server->GetSetting(14), 9000);
    EXPECT_EQ(pic.CallWithArray(2, {7, 1}), -1); // the values run out
    pic.Release();
    EXPECT_FALSE(pic.IsCreated());
}

// A label file holding an image with its picture: opened, drawn from, saved, and its "Objects"
// stream comes back byte for byte (read with olefile), the picture inside it included.
TEST_F(DrawImage, LabelFileKeepsTheImageAndItsPicture)
{
    ImageFields f;
    f.name = u"Logo";
    f.picture = ServerForm(PngBytes(), "png");
    Bytes objects;
    objects.w(1).cls("CDrawImage");
    objects.b.append(ImageRecord(704, f, true));
    const QString src = dir.filePath("image.lab"), copy = dir.filePath("copy.lab");
    ASSERT_TRUE(labeldoc_test::makeLabelFile(src, QByteArray(), QByteArray(), objects.b, QByteArray()));

    labeldoc_test::TestLabelDoc doc;
    ASSERT_TRUE(doc.Open(src));
    ASSERT_EQ(doc.GetObjectList()->GetCount(), 1);
    auto* image = dynamic_cast<CDrawImage*>(doc.GetObjectList()->GetAt(1));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetLoadedPicture().Get4(), 3);
    EXPECT_EQ(image->GetLoadedPicture().Get5(), 2);
    ASSERT_TRUE(doc.Save(CString(copy)));
    const auto streams = labeldoc_test::oleStreams(copy);
    ASSERT_TRUE(streams.count(QStringLiteral("Objects")));
    EXPECT_EQ(streams.at(QStringLiteral("Objects")).toHex().toStdString(), objects.b.toHex().toStdString());
}

// Hostile stored pictures: a byte count far past the stream, a cut record and a wrong magic end
// the read cleanly, without a picture and without allocating what the count claims.
TEST_F(DrawImage, HostileStoredPicturesFailCleanly)
{
    Bytes huge;
    huge.d(0x43495056).w(1).w(0).d(3);
    huge.b.append("png");
    huge.d(int(0xFFFFFFF0));
    const QByteArray cut = ServerForm(PngBytes(), "png").left(40);
    const QByteArray magic = QByteArray("\x12\x34\x56\x78 not a picture stream", 26);
    for (const QByteArray& picture : {huge.b, cut, magic}) {
        CLabelDoc doc;
        ImageFields f;
        f.name = u"Logo";
        f.picture = picture;
        CDrawImage image(&doc);
        Load(&doc, ImageRecord(704, f, true), [&](CArchive& ar) { image.Serialize(ar); });
        EXPECT_EQ(image.GetLoadedPicture().Get4(), 0);
        EXPECT_FALSE(image.GetLoadError().IsEmpty());
    }
}

// An older file's picture tag that refers back to a blob read before (one a figure owns as its
// fill picture): the image takes the picture from it but leaves the blob to its owner.
TEST_F(DrawImage, BlobBackReferenceIsLeftToItsOwner)
{
    CLabelDoc doc;
    doc.SetFileVersion(600);
    ImageFields f;
    f.name = u"Logo";
    Bytes tag;
    tag.w(0x0002); // slot 1 is the class, slot 2 the blob read first
    f.picture = tag.b;
    QByteArray bytes = Blob(PngBytes());
    bytes.append(ImageRecord(600, f, false));
    CImage* owned = nullptr;
    CDrawImage image(&doc);
    ASSERT_TRUE(Load(&doc, bytes, [&](CArchive& ar) {
        owned = dynamic_cast<CImage*>(ar.ReadObject(RUNTIME_CLASS(CImage)));
        image.Serialize(ar);
    }));
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->GetName(), CString(u"logo.png"));
    EXPECT_EQ(image.GetLoadedPicture().Get4(), 3);
    delete owned;
}

// A stored picture the server reads is written back as it was read: its header and the format
// name it was stored under, whatever the name's letters or the bytes' own format.
TEST_F(DrawImage, StoredPictureFormWrittenBackAsRead)
{
    const QByteArray png = PngBytes();
    struct Case {
        WORD version, reserved;
        const char* name;
        bool empty;
    } cases[] = {{1, 0, "PNG", false}, {1, 0, "bmp", false}, {0, 0, "png", false}, {1, 7, "png", false},
                 {1, 0, "png", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.empty ? QByteArray() : png;
        Bytes form;
        form.d(0x43495056).w(c.version).w(c.reserved).d(int(strlen(c.name)));
        form.b.append(c.name);
        form.d(int(bytes.size()));
        form.b.append(bytes);
        CLabelDoc doc;
        ImageFields f;
        f.name = u"Logo";
        f.picture = form.b;
        const QByteArray record = ImageRecord(704, f, true);
        CDrawImage image(&doc);
        ASSERT_TRUE(Load(&doc, record, [&](CArchive& ar) { image.Serialize(ar); }));
        EXPECT_EQ(image.GetLoadedPicture().Get4(), c.empty ? 0 : 3);
        const QByteArray written = Store(&doc, [&](CArchive& ar) { image.Serialize(ar); });
        EXPECT_EQ(written.toHex().toStdString(), record.toHex().toStdString());
    }
}

// A picture stretched into a destination larger than any picture the server makes (here one that
// reaches far past the page) is still drawn: the part on the page shows it.
TEST_F(DrawImage, PictureLargerThanThePictureLimitsIsDrawn)
{
    const QString red = RedPicture();
    auto printer = StartColourJob(u"large"_qs);
    ASSERT_EQ(printer->StartPage(), 1);
    {
        CLabelDoc doc;
        const POINT offset{0, 0};
        CDrawImage* image = PlaceImage(doc, CString(red), 0, 0, 0, 1, 30000, 30000);
        image->Draw(printer.get(), 1, &offset, 1, 0);
    }
    ASSERT_EQ(printer->EndPage(), 1);
    ASSERT_EQ(printer->EndDoc(), 1);
    QImage page;
    ASSERT_TRUE(page.load(dir.filePath("large-0001.png")));
    EXPECT_TRUE(Near(page.pixel(100, 100), Qt::red, 40)) << QColor(page.pixel(100, 100)).name().toStdString();
    EXPECT_TRUE(Near(page.pixel(10, 10), Qt::white, 40));
}

// Rectangles from a file may hold any 32-bit values: the widths and placements are computed
// without overflow, so a picture stretched over the whole range covers the page.
TEST_F(DrawImage, RectangleAtTheLimitsOfItsValues)
{
    const QString red = RedPicture();
    auto printer = StartColourJob(u"limits"_qs);
    // The limits an object's rectangle can take: what a label file holds.
    const LONG lo = -marlo::drawing::kMaxStoredCoordinate, hi = marlo::drawing::kMaxStoredCoordinate;
    const RECT rects[] = {{lo, lo, hi, hi}, {hi - 5, hi - 5, hi, hi}, {lo, 0, lo + 5, 10}, {0, 0, hi, 10}};
    for (int ratio = 0; ratio < 3; ++ratio)
        for (const RECT& r : rects) {
            SCOPED_TRACE(testing::Message() << "ratio " << ratio << " rect " << r.left << "," << r.top);
            ASSERT_EQ(printer->StartPage(), 1);
            CLabelDoc doc;
            const POINT offset{100, 100};
            CDrawImage* image = PlaceImage(doc, CString(red), 0, 0, 0, ratio, 10, 10);
            image->SetRect(&r);
            image->Draw(printer.get(), 1, &offset, 1, 0);
            ASSERT_EQ(printer->EndPage(), 1);
        }
    ASSERT_EQ(printer->EndDoc(), 1);
    QImage page;
    ASSERT_TRUE(page.load(dir.filePath("limits-0005.png")));  // stretched over the whole range
    EXPECT_TRUE(Near(page.pixel(100, 100), Qt::red, 40)) << QColor(page.pixel(100, 100)).name().toStdString();
}

// The Picture member hands out an OLE picture (IPictureDisp) of the picture as drawn: a copy
// taken at each read, so a later picture shows on the next read; without a picture it is an
// empty one.
TEST_F(DrawImage, PictureMemberAnswersAnOlePicture)
{
    const QString file = dir.filePath("pic.png");
    labeldoc_test::writeFile(file, PngBytes());
    CLabelDoc doc;
    auto* image = new CDrawImage(&doc);
    doc.AddObject(image);
    auto width = [&](LPDISPATCH d) {
        VARIANT v;
        VariantInit(&v);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXPECT_EQ(d->Invoke(marlo::pic::dispid::kWidth, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr),
                  S_OK);
        return v.lVal;
    };
    auto picture = [&]() -> LPDISPATCH {
        VARIANT v;
        VariantInit(&v);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXPECT_EQ(image->DispInvoke(265, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr), S_OK);
        EXPECT_EQ(v.vt, VT_DISPATCH);
        return v.vt == VT_DISPATCH ? v.pdispVal : nullptr;
    };
    LPDISPATCH empty = picture();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(width(empty), 0);
    empty->Release();
    ASSERT_TRUE(image->SetFullPath(CString(file)));
    image->Recalc();
    LPDISPATCH pic = picture();
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(width(pic), 3);
    void* again = nullptr;
    ASSERT_EQ(pic->QueryInterface(marlo::pic::IID_IPictureDisp, &again), S_OK);
    static_cast<IUnknown*>(again)->Release();
    pic->Release();
}
