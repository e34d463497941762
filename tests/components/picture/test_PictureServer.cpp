// The picture server through its dispatch interface, as the engine reaches it: pictures of each
// format made by ImageMagick load, convert, turn by quarter turns and draw into a 300-dpi page;
// batches, the stream form, the blob of older labels, and hostile pictures.
#include "components/database/DispCall.h"

#include "components/picture/CImage.h"
#include "components/picture/CVokPicture.h"
#include "components/picture/MemoryStream.h"
#include "components/picture/PcxReader.h"
#include "components/picture/PictureHandles.h"
#include "components/picture/PictureDecoder.h"
#include "components/picture/PictureIds.h"
#include "platform/automation/COleObjectFactory.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>

#include <sys/stat.h>

using namespace marlo::pic;
using dbtest::Var;

namespace {

Var NewPicture()
{
    RegisterPictureClasses();
    return dbtest::CreateObject(kProgIdPicture);
}

long Get(IDispatch* d, DISPID id) { return dbtest::Get(d, id).Long(); }
void Put(IDispatch* d, DISPID id, long v) { dbtest::Put(d, id, Var(v)); }
bool Load(IDispatch* d, const QString& path) { return dbtest::Method(d, dispid::kLoadFile, {Var(path), Var("")}).Bool(); }
QString Error(IDispatch* d) { return dbtest::Get(d, dispid::kErrorText).Text(); }

Var RectArg(int l, int t, int r, int b)
{
    Var v;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 4);
    const LONG vals[4] = {l, t, r, b};
    for (LONG i = 0; i < 4; ++i) SafeArrayPutElement(psa, &i, &vals[i]);
    v.v.vt = VT_ARRAY | VT_I4;
    v.v.parray = psa;
    return v;
}

// A white 300-dpi page the picture draws into.
struct Page {
    QImage image{600, 600, QImage::Format_RGB32};
    Page()
    {
        image.fill(Qt::white);
        image.setDotsPerMeterX(11811);
        image.setDotsPerMeterY(11811);
    }
    bool Draw(IDispatch* pic, QRect r, bool keep = false)
    {
        QPainter p(&image);
        ScopedPainterHandle h(&p);
        return dbtest::Method(pic, dispid::kDraw,
                              {Var(long(h.Handle())), RectArg(r.left(), r.top(), r.right() + 1, r.bottom() + 1), Var(keep ? 1l : 0l)})
            .Bool();
    }
};

bool Near(QRgb a, QColor b, int tol) {
    return std::abs(qRed(a) - b.red()) <= tol && std::abs(qGreen(a) - b.green()) <= tol && std::abs(qBlue(a) - b.blue()) <= tol;
}

// A one-bit PCX of 40 x 20: set bits white, the top-left quarter black; run-length encoded.
void WriteMonoPcx(const QString& path)
{
    QByteArray d(128, '\0');
    d[0] = 0x0A, d[1] = 5, d[2] = 1, d[3] = 1, d[8] = 39, d[10] = 19, d[65] = 1, d[66] = 6;  // 6 bytes a line
    d[19] = d[20] = d[21] = char(0xFF);                                                     // map: 0 black, 1 white
    for (int y = 0; y < 20; ++y) {
        const uint8_t row[6] = {uint8_t(y < 10 ? 0x00 : 0xFF), uint8_t(y < 10 ? 0x00 : 0xFF), uint8_t(y < 10 ? 0x0F : 0xFF),
                                0xFF, 0xFF, 0xFF};
        for (uint8_t b : row) {
            d.append(char(0xC1));  // every byte as a run of one
            d.append(char(b));
        }
    }
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(d);
}

// The test pictures: 40 x 20, the top-left quarter (x 0..19, y 0..9) in the mark colour, the rest
// white (or transparent for PNG with alpha).
class PictureFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        if (QProcess::execute(QStringLiteral("convert"), {QStringLiteral("-version")}) != 0) {
            s_missing = true;
            return;
        }
        const QString base = QStringLiteral("-size 40x20 xc:white -fill red -draw \"rectangle 0,0 19,9\"");
        const QString mono = QStringLiteral("-size 40x20 xc:white -fill black -draw \"rectangle 0,0 19,9\"");
        const QString alpha = QStringLiteral("-size 40x20 xc:none -fill red -draw \"rectangle 0,0 19,9\"");
        // more than 16 colours (a grey ramp on the last row) so the palette bitmap is 8-bit
        const QString ramp = QStringLiteral(" \\( -size 40x1 gradient:black-white \\) -geometry +0+19 -composite");
        // ImageMagick writes PCX of one plane only from a picture that already has a palette
        const QString b1 = s_dir->filePath("src1.bmp"), b8 = s_dir->filePath("src8.bmp");
        const std::vector<std::pair<QString, QString>> make = {
            {"bmp1.bmp", mono + " -type Bilevel BMP3:"},       {"bmp8.bmp", base + ramp + " -type Palette BMP3:"},
            {"bmp24.bmp", base + " -type TrueColor BMP3:"},    {"alpha.png", alpha + " PNG32:"},
            {"photo.jpg", base + " -quality 95 JPEG:"},        {"anim.gif", base + " GIF:"},
            {"scan.tif", base + " -type TrueColor TIFF:"},     {"src1.bmp", mono + " -type Bilevel BMP3:"},
            {"src8.bmp", base + ramp + " -type Palette BMP3:"},
            {"pcx8.pcx", b8 + " PCX:"},                        {"pcx24.pcx", base + " -type TrueColor PCX:"},
        };
        // ImageMagick stores one-bit PCX with set bits black, the reverse of the format's own
        // rule (set bits white, as Paintbrush and every label program write them), so that one
        // is written here
        WriteMonoPcx(s_dir->filePath("pcx1.pcx"));
        for (const auto& [name, args] : make) {
            const QString cmd = QStringLiteral("convert %1%2").arg(args, s_dir->filePath(name));
            if (QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), cmd}) != 0)
                s_failed += name + u' ';
        }
    }
    static void TearDownTestSuite() { delete s_dir; }
    void SetUp() override
    {
        if (s_missing) GTEST_SKIP() << "ImageMagick convert is not installed (scripts/setup.sh installs it)";
        ASSERT_TRUE(s_failed.isEmpty()) << "convert could not make " << s_failed.toStdString();
    }
    static QString Path(const char* name) { return s_dir->filePath(QString::fromLatin1(name)); }
    static QTemporaryDir* s_dir;
    static bool s_missing;
    static QString s_failed;
};
QString PictureFiles::s_failed;
QTemporaryDir* PictureFiles::s_dir = nullptr;
bool PictureFiles::s_missing = false;

struct FormatCase {
    const char* file;
    QColor mark;
    int tolerance;
    int depth;  // 0: not checked
};

const FormatCase kFormats[] = {
    {"bmp1.bmp", Qt::black, 0, 1},   {"bmp8.bmp", Qt::red, 0, 0},    {"bmp24.bmp", Qt::red, 0, 24},
    {"alpha.png", Qt::red, 0, 24},   {"photo.jpg", Qt::red, 40, 24}, {"anim.gif", Qt::red, 0, 0},
    {"scan.tif", Qt::red, 0, 24},    {"pcx1.pcx", Qt::black, 0, 1},  {"pcx8.pcx", Qt::red, 0, 8},
    {"pcx24.pcx", Qt::red, 0, 24},
};

// Where the mark is, and a point outside it, in the picture as drawn at each quarter turn
// (counter-clockwise), for a 40 x 20 picture.
struct TurnCase {
    long rotation;
    int w, h;
    QPoint inMark, outside;
};
const TurnCase kTurns[] = {
    {0, 40, 20, {5, 5}, {30, 15}},
    {9000, 20, 40, {5, 30}, {5, 5}},
    {18000, 40, 20, {30, 15}, {5, 5}},
    {27000, 20, 40, {15, 5}, {5, 30}},
};

TEST_F(PictureFiles, EachFormatLoadsTurnsAndDrawsAt300Dpi)
{
    for (const FormatCase& f : kFormats) {
        for (const TurnCase& t : kTurns) {
            SCOPED_TRACE(std::string(f.file) + " at " + std::to_string(t.rotation));
            Var pic = NewPicture();
            IDispatch* d = pic.Disp();
            ASSERT_TRUE(Load(d, Path(f.file))) << Error(d).toStdString();
            EXPECT_TRUE(dbtest::Get(d, dispid::kLoaded).Bool());
            if (f.depth) {
                EXPECT_EQ(Get(d, dispid::kDepth), f.depth);
            }
            Put(d, dispid::kRotation, t.rotation);
            Put(d, dispid::kScale, 100);
            ASSERT_EQ(Get(d, dispid::kWidth), t.w);
            ASSERT_EQ(Get(d, dispid::kHeight), t.h);
            // drawn at twice its size: each picture pixel is 2 x 2 dots of the page
            Page page;
            dbtest::Method(d, dispid::kPrepare);
            ASSERT_TRUE(page.Draw(d, QRect(100, 100, 2 * t.w, 2 * t.h)));
            const QPoint in = QPoint(100, 100) + 2 * t.inMark, out = QPoint(100, 100) + 2 * t.outside;
            EXPECT_TRUE(Near(page.image.pixel(in), f.mark, f.tolerance)) << std::hex << page.image.pixel(in);
            EXPECT_TRUE(Near(page.image.pixel(out), Qt::white, f.tolerance)) << std::hex << page.image.pixel(out);
            // nothing drawn outside the rectangle
            EXPECT_EQ(page.image.pixel(99, 99), qRgb(255, 255, 255));
            EXPECT_EQ(page.image.pixel(100 + 2 * t.w, 100 + 2 * t.h), qRgb(255, 255, 255));
        }
    }
}

TEST_F(PictureFiles, ConvertsToTwoColoursWithForeAndBackColours)
{
    Var pic = NewPicture();
    IDispatch* d = pic.Disp();
    ASSERT_TRUE(Load(d, Path("bmp24.bmp")));
    Put(d, dispid::kOutputDepth, 1);
    Put(d, dispid::kForeColor, 0xFF0000);  // COLORREF blue
    Put(d, dispid::kBackColor, 0x00FFFF);  // yellow
    EXPECT_EQ(Get(d, dispid::kOutputDepth), 1);
    Page page;
    ASSERT_TRUE(page.Draw(d, QRect(0, 0, 40, 20)));
    EXPECT_EQ(page.image.pixel(5, 5), qRgb(0, 0, 255));
    EXPECT_EQ(page.image.pixel(30, 15), qRgb(255, 255, 0));

    // negative, flips and a size set by method 117 apply to the drawn picture
    Var pic2 = NewPicture();
    IDispatch* e = pic2.Disp();
    ASSERT_TRUE(Load(e, Path("pcx1.pcx")));
    Put(e, dispid::kNegative, 1);
    Put(e, dispid::kFlip, 3);
    ASSERT_TRUE(dbtest::Method(e, dispid::kResize, {Var(80l), Var(40l)}).Bool());
    EXPECT_EQ(Get(e, dispid::kWidth), 80);
    Page p2;
    ASSERT_TRUE(p2.Draw(e, QRect(0, 0, 80, 40), true));
    // mark (black, bottom-right after both flips) becomes white, the rest black
    EXPECT_EQ(p2.image.pixel(70, 30), qRgb(255, 255, 255));
    EXPECT_EQ(p2.image.pixel(10, 10), qRgb(0, 0, 0));
}

TEST_F(PictureFiles, BatchRunsSettingsAndCallsAndNamesTheFailingEntry)
{
    QFile f(Path("alpha.png"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const LONG bytes = PictureHandles::PutBytes(f.readAll());
    Var pic = NewPicture();
    IDispatch* d = pic.Disp();
    // a barcode's batch: 114 (handle, 1, 0), 14 (rotation), 16 (3), 117 (width, height)
    Var batch;
    ASSERT_TRUE(BuildPictureBatch(4, {114, bytes, 1, 0, 14, 9000, 16, 3, 117, 60, 100}, &batch.v));
    EXPECT_EQ(dbtest::Method(d, dispid::kBatch, {batch}).Long(), 0);
    EXPECT_EQ(Get(d, dispid::kWidth), 60);
    EXPECT_EQ(Get(d, dispid::kHeight), 100);
    EXPECT_EQ(Get(d, dispid::kKind), 3);
    EXPECT_EQ(Get(d, dispid::kRotation), 9000);
    // an unknown identifier takes no value; one that cannot be batched fails at its entry
    Var bad;
    ASSERT_TRUE(BuildPictureBatch(3, {14, 0, 300, 117, 10, 10}, &bad.v));
    EXPECT_EQ(dbtest::Method(d, dispid::kBatch, {bad}).Long(), 2);
    Var missing;
    EXPECT_FALSE(BuildPictureBatch(2, {14}, &missing.v));
    EXPECT_NE(dbtest::Method(d, dispid::kBatch, {Var(5l)}).Long(), 0);
    PictureHandles::Free(bytes);
}

TEST_F(PictureFiles, StreamFormRoundTripsAndStopsAtItsEnd)
{
    Var pic = NewPicture();
    IDispatch* d = pic.Disp();
    ASSERT_TRUE(Load(d, Path("pcx8.pcx")));
    MemoryStream* s = MemoryStream::Create();
    Var unk;
    unk.v.vt = VT_UNKNOWN;
    unk.v.punkVal = s;  // the Var owns the stream's reference
    ASSERT_TRUE(dbtest::Method(d, dispid::kStream, {unk, Var(1l)}).Bool());
    const char tail[] = "NEXT";
    s->Write(tail, 4, nullptr);
    s->Seek(0, STREAM_SEEK_SET, nullptr);
    Var back = NewPicture();
    ASSERT_TRUE(dbtest::Method(back.Disp(), dispid::kStream, {unk, Var(0l)}).Bool()) << Error(back.Disp()).toStdString();
    char after[4] = {};
    ULONG got = 0;
    s->Read(after, 4, &got);
    EXPECT_EQ(QByteArray(after, 4), QByteArray("NEXT"));
    EXPECT_EQ(Get(back.Disp(), dispid::kWidth), 40);
    auto* a = dynamic_cast<CVokPicture*>(CCmdTarget::FromIDispatch(d));
    auto* b = dynamic_cast<CVokPicture*>(CCmdTarget::FromIDispatch(back.Disp()));
    EXPECT_EQ(a->Source().convertToFormat(QImage::Format_RGB32), b->Source().convertToFormat(QImage::Format_RGB32));

    // the packed bitmap of method 113 loads again through a bytes handle; method 108 copies
    const LONG dib = dbtest::Method(d, dispid::kGetDib, {Var(1l)}).Long();
    ASSERT_NE(dib, 0);
    Var c = NewPicture();
    EXPECT_TRUE(dbtest::Method(c.Disp(), dispid::kLoadHandle, {Var(long(dib)), Var(1l), Var(0l)}).Bool());
    EXPECT_EQ(Get(c.Disp(), dispid::kHeight), 20);
    PictureHandles::Free(dib);
    Var copy = NewPicture();
    Put(d, dispid::kRotation, 9000);
    dbtest::Method(copy.Disp(), dispid::kCopyFrom, {Var(d)});
    EXPECT_EQ(Get(copy.Disp(), dispid::kWidth), 20);
    EXPECT_EQ(Get(copy.Disp(), dispid::kRotation), 9000);
}

TEST_F(PictureFiles, FileTypeListsNameWhatIsReadAndWritten)
{
    Var pic = NewPicture();
    const QString written = dbtest::Method(pic.Disp(), dispid::kFileTypes, {Var(0l)}).Text();
    const QString read = dbtest::Method(pic.Disp(), dispid::kFileTypes, {Var(1l)}).Text();
    EXPECT_TRUE(written.contains("*.bmp") && written.contains("*.png")) << written.toStdString();
    EXPECT_FALSE(written.contains("*.pcx"));
    EXPECT_TRUE(read.contains("*.pcx") && read.contains("*.tif") && read.contains("*.gif")) << read.toStdString();
}

// ---- hostile pictures

QByteArray PcxHeader(int w, int h, int bpp, int planes, int bytesPerLine)
{
    QByteArray d(128, '\0');
    d[0] = 0x0A, d[1] = 5, d[2] = 1, d[3] = char(bpp);
    d[8] = char((w - 1) & 0xFF), d[9] = char((w - 1) >> 8), d[10] = char((h - 1) & 0xFF), d[11] = char((h - 1) >> 8);
    d[65] = char(planes), d[66] = char(bytesPerLine & 0xFF), d[67] = char(bytesPerLine >> 8);
    return d;
}

QByteArray BmpHeader(int w, int h)
{
    QByteArray d("BM");
    auto dw = [&d](uint32_t v) { for (int i = 0; i < 4; ++i) d.append(char(v >> (8 * i))); };
    dw(70), dw(0), dw(54), dw(40), dw(uint32_t(w)), dw(uint32_t(h));
    d.append(char(1)).append(char(0)).append(char(24)).append(char(0));
    dw(0), dw(0), dw(0), dw(0), dw(0), dw(0);
    return d + QByteArray(16, '\xFF');
}

// A run-length bitmap (8 or 4 bits a pixel) of w x h: colour 0 white, 1 red, 2 blue.
QByteArray RleBmp(int bits, int w, int h, const QByteArray& runs)
{
    QByteArray d("BM");
    auto dw = [&d](uint32_t v) { for (int i = 0; i < 4; ++i) d.append(char(v >> (8 * i))); };
    const uint32_t offBits = 14 + 40 + 3 * 4;
    dw(offBits + uint32_t(runs.size())), dw(0), dw(offBits), dw(40), dw(uint32_t(w)), dw(uint32_t(h));
    d.append(char(1)).append(char(0)).append(char(bits)).append(char(0));
    dw(bits == 8 ? 1 : 2), dw(uint32_t(runs.size())), dw(2835), dw(2835), dw(3), dw(0);
    d.append(QByteArray("\xFF\xFF\xFF\0\0\0\xFF\0\xFF\0\0\0", 12));
    return d + runs;
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(PictureFiles, HostilePicturesFailCleanly)
{
    const QByteArray pngBytes = FileBytes(Path("alpha.png"));
    const QByteArray pcxBytes = FileBytes(Path("pcx24.pcx"));
    const QByteArray bmp24 = FileBytes(Path("bmp24.bmp")), bmp1 = FileBytes(Path("bmp1.bmp"));
    const QByteArray bmp8 = FileBytes(Path("bmp8.bmp")), gif = FileBytes(Path("anim.gif"));
    const QByteArray jpg = FileBytes(Path("photo.jpg"));
    ASSERT_FALSE(pngBytes.isEmpty() || pcxBytes.isEmpty() || bmp24.isEmpty() || gif.isEmpty() || jpg.isEmpty());
    QByteArray wmf("\xD7\xCD\xC6\x9A", 4);
    wmf += QByteArray(40, '\0');
    // a pixel offset of 0 points into the header: the reader starts after the header instead, so
    // the pixels must fit behind the header whatever the offset says
    QByteArray offsetZero = bmp24.left(bmp24.size() - uint8_t(bmp24[10]));
    offsetZero.replace(10, 4, QByteArray(4, '\0'));
    const struct {
        const char* name;
        QByteArray bytes;
        const char* why;  // a word the reason must hold
    } cases[] = {
        {"empty.png", QByteArray(), "empty"},
        {"short.png", pngBytes.left(pngBytes.size() / 2), ""},
        {"short.pcx", pcxBytes.left(200), "truncated"},
        {"huge.pcx", PcxHeader(60000, 60000, 8, 3, 60000) + QByteArray(64, '\0'), "too large"},
        {"wide.pcx", PcxHeader(20000, 20000, 8, 3, 20000) + QByteArray(64, '\0'), "too large"},
        {"badline.pcx", PcxHeader(10, 10, 8, 1, 9000) + QByteArray(64, '\0'), "line"},
        {"huge.bmp", BmpHeader(100000, 100000), ""},
        {"text.bmp", QByteArray("this is not a picture at all, only words"), "not recognised"},
        // named for a format whose signature the bytes do not have: no decoder is tried (the GIF
        // reader fills a 64510 x 253 screen again and again for these)
        {"sig.gif", QByteArray("GIF8\xfe\xfb\xfd\0\0\0\0\0\x2C\0\0\0\0\0\0\0\0\0\x02\0\x3B", 24), "not recognised"},
        {"sig.jpg", QByteArray("\xFF\xD8 not a jpeg"), "not recognised"},
        {"logo.wmf", wmf, "WMF"},
        // pixel data that stops short: Qt's readers would give the whole picture, the rest
        // uninitialised memory (BMP) or a fill colour (GIF, JPEG)
        {"short24.bmp", bmp24.left(200), "truncated"},
        {"short24b.bmp", bmp24.left(bmp24.size() - 1), "truncated"},
        {"offset0.bmp", offsetZero, "truncated"},
        {"short1.bmp", bmp1.left(bmp1.size() - 4), "truncated"},
        {"short8.bmp", bmp8.left(bmp8.size() / 2), "truncated"},
        {"shortrle.bmp", RleBmp(8, 4, 4, QByteArray("\x04\x01\0\0\x04\x02", 6)), "truncated"},
        {"shortrle4.bmp", RleBmp(4, 4, 2, QByteArray("\0\x04\x12", 3)), "truncated"},
        {"short.gif", gif.left(gif.size() / 2), "truncated"},
        // whole blocks, but the codes end after one pixel of 40 x 20: the reader fills the rest
        {"early.gif", QByteArray("GIF89a\x28\0\x14\0\x80\0\0\xFF\xFF\xFF\0\0\0"
                                 "\x2C\0\0\0\0\x28\0\x14\0\0\x02\x02\x4C\x01\0\x3B", 35), "truncated"},
        // a screen 65535 pixels wide and none high around a 1 x 3 frame: the size the file
        // declares is refused though it is no valid size (the reader works over the whole width)
        {"screen.gif", QByteArray::fromHex("474946383961ffff0000800000000000ffffff21f90401000000002c0000000000"
                                           "010003000002024401040a05010800000000070003000000000000000000000000"
                                           "000000c8ffc8ffc8ffc8ffc1ff06c6ffc1ff00c6ffc8ffc8ffc8ffc8ffc8ffc8ff"), "too large"},
        {"short.jpg", jpg.left(jpg.size() / 2), "truncated"},
        {"noend.jpg", jpg.left(jpg.size() - 2), "truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = s_dir->filePath(QString::fromLatin1(c.name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        Var pic = NewPicture();
        EXPECT_FALSE(Load(pic.Disp(), path));
        EXPECT_FALSE(dbtest::Get(pic.Disp(), dispid::kLoaded).Bool());
        EXPECT_EQ(Get(pic.Disp(), dispid::kWidth), 0);
        const QString why = Error(pic.Disp());
        EXPECT_FALSE(why.isEmpty());
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.why), Qt::CaseInsensitive)) << why.toStdString();
        Page page;
        EXPECT_FALSE(page.Draw(pic.Disp(), QRect(0, 0, 50, 50)));
        EXPECT_EQ(page.image.pixel(10, 10), qRgb(255, 255, 255));
    }
    // not regular files: a folder and a pipe (opened without blocking)
    const QString fifo = s_dir->filePath("pipe.bmp");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& p : {s_dir->path(), fifo}) {
        Var pic = NewPicture();
        EXPECT_FALSE(Load(pic.Disp(), p));
        EXPECT_TRUE(Error(pic.Disp()).contains("regular")) << Error(pic.Disp()).toStdString();
    }
    // sizes that may not be allocated, and a metafile handle
    Var pic = NewPicture();
    ASSERT_TRUE(Load(pic.Disp(), Path("bmp24.bmp")));
    EXPECT_FALSE(dbtest::Method(pic.Disp(), dispid::kResize, {Var(20001l), Var(10l)}).Bool());
    EXPECT_FALSE(dbtest::Method(pic.Disp(), dispid::kResize, {Var(20000l), Var(20000l)}).Bool());
    EXPECT_EQ(Get(pic.Disp(), dispid::kWidth), 40);
    EXPECT_FALSE(dbtest::Method(pic.Disp(), dispid::kLoadHandle, {Var(1l), Var(3l), Var(0l)}).Bool());
    EXPECT_TRUE(Error(pic.Disp()).contains("WMF"));
}

// Run-length bitmaps load with every pixel set: the ones the runs pass over (a move, a line or the
// picture ended early) are colour 0, the same on every load.
TEST(RunLengthBitmaps, PixelsThePassesSkipAreColourZero)
{
    const struct {
        const char* name;
        QByteArray file;
        const char* rows;  // top row first: W white, R red, B blue
    } cases[] = {
        // a run of 2 red, end of line; a move 1 right 1 up; an absolute blue, red, blue; end
        {"rle8", RleBmp(8, 4, 3, QByteArray("\x02\x01\0\0\0\x02\x01\x01\0\x03\x02\x01\x02\0\0\x01", 16)),
         "WBRB" "WWWW" "RRWW"},
        // a run of 3 alternating red and blue; end of line; an absolute of 4; end of picture
        {"rle4", RleBmp(4, 4, 3, QByteArray("\x03\x12\0\0\0\x04\x21\x12\0\x01", 10)), "WWWW" "BRRB" "RBRW"},
        // the last row's end of line stands for the end
        {"noend", RleBmp(8, 2, 1, QByteArray("\x01\x02\0\0", 4)), "BW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedPicture pic;
        QString why;
        ASSERT_TRUE(DecodePicture(c.file, QString(), &pic, &why)) << why.toStdString();
        const QImage img = pic.image.convertToFormat(QImage::Format_RGB32);
        const int w = img.width();
        ASSERT_EQ(w * img.height(), int(std::strlen(c.rows)));
        for (int i = 0; c.rows[i]; ++i) {
            const QRgb want = c.rows[i] == 'R' ? qRgb(255, 0, 0) : c.rows[i] == 'B' ? qRgb(0, 0, 255) : qRgb(255, 255, 255);
            EXPECT_EQ(img.pixel(i % w, i / w), want) << i;
        }
    }
}

// The run-length bytes are weighed before the picture is allocated: just enough runs read, one
// byte fewer is refused as truncated, and a bare header of a picture at the size limit too.
TEST(PcxReaderBounds, InputTooShortForThePictureIsRefusedBeforeAllocating)
{
    const QByteArray exact = PcxHeader(126, 1, 8, 1, 126) + QByteArray("\xFF\x07\xFF\x07", 4);
    QImage img;
    QString why;
    ASSERT_TRUE(PcxReader::Read(exact, &img, nullptr, &why)) << why.toStdString();
    EXPECT_EQ(img.pixelIndex(125, 0), 7);
    for (const QByteArray& bytes : {exact.left(exact.size() - 1), PcxHeader(8000, 8000, 8, 1, 8000) + '\xFF'}) {
        why.clear();
        EXPECT_FALSE(PcxReader::Read(bytes, &img, nullptr, &why));
        EXPECT_TRUE(why.contains("truncated")) << why.toStdString();
    }
}

// ---- the picture blob of older labels

QByteArray Blob(WORD kind, const CString& name, DWORD n, const QByteArray& bytes)
{
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        ar << kind;
        ar.WriteCString(name);
        ar << n;
        ar.Write(bytes.constData(), UINT(bytes.size()));
        ar << DWORD(0xABCD1234);  // what follows the blob in the object's part
    }
    const ULONGLONG len = f.GetLength();
    f.SeekToBegin();
    QByteArray out(qsizetype(len), '\0');
    f.Read(out.data(), UINT(len));
    return out;
}

int g_version = 700;

struct BlobRead {
    CImage blob;
    DWORD next = 0;
    bool threw = false;
    explicit BlobRead(QByteArray data, int version)
    {
        g_version = version;
        CImage::SetFileVersionSource([](CArchive&) { return g_version; });
        CMemFile f(reinterpret_cast<BYTE*>(data.data()), UINT(data.size()));
        CArchive ar(&f, CArchive::load);
        try {
            blob.Serialize(ar);
            ar >> next;
        } catch (CException&) {
            threw = true;
        }
    }
};

TEST_F(PictureFiles, BlobTakesEachShapeAndChecksItsCount)
{
    QFile bmp(Path("bmp24.bmp"));
    ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
    const QByteArray bytes = bmp.readAll();

    {   // n = 0: empty, only kind, name and n consumed
        BlobRead r(Blob(0, u"x", 0, {}), 700);
        EXPECT_TRUE(r.blob.IsEmpty());
        EXPECT_EQ(r.next, 0xABCD1234u);
    }
    {   // 600 and later: the bytes, decoded through a bytes handle
        BlobRead r(Blob(0, u"logo.bmp", DWORD(bytes.size()), bytes), 700);
        ASSERT_FALSE(r.threw);
        EXPECT_EQ(r.next, 0xABCD1234u);
        Var pic = NewPicture();
        EXPECT_TRUE(dbtest::Method(pic.Disp(), dispid::kLoadHandle, {Var(long(r.blob.GetGlobalHandle())), Var(1l), Var(0l)}).Bool());
        EXPECT_EQ(Get(pic.Disp(), dispid::kWidth), 40);
    }
    {   // before 600: the stream form 0, name bytes, name with NUL, n, bytes
        BlobRead r(Blob(0, u"A", DWORD(bytes.size()), bytes), 599);
        ASSERT_NE(r.blob.GetStream(), nullptr);
        auto* ms = static_cast<MemoryStream*>(r.blob.GetStream());
        const QByteArray head = ms->Bytes().left(16);
        EXPECT_EQ(head, QByteArray("\0\0\0\0\4\0\0\0A\0\0\0", 12) + QByteArray::fromRawData(
                            reinterpret_cast<const char*>(&*std::array<uint8_t, 4>{uint8_t(bytes.size()), uint8_t(bytes.size() >> 8), 0, 0}.begin()), 4));
        Var unk;
        unk.v.vt = VT_UNKNOWN;
        unk.v.punkVal = r.blob.GetStream();
        unk.v.punkVal->AddRef();
        Var pic = NewPicture();
        EXPECT_TRUE(dbtest::Method(pic.Disp(), dispid::kStream, {unk, Var(0l)}).Bool()) << Error(pic.Disp()).toStdString();
        EXPECT_EQ(Get(pic.Disp(), dispid::kHeight), 20);
    }
    {   // metafile bits: a handle the server refuses with a clear reason
        BlobRead r(Blob(1, u"m", 8, QByteArray(8, '\1')), 700);
        EXPECT_NE(r.blob.GetMetafileHandle(), 0);
        EXPECT_EQ(r.blob.GetGlobalHandle(), 0);
    }
    {   // a count beyond the stream: the archive's end-of-file failure, nothing allocated
        BlobRead big(Blob(0, u"x", 0xF0000000u, QByteArray(10, 'x')), 700);
        EXPECT_TRUE(big.threw);
        EXPECT_TRUE(big.blob.IsEmpty());
        BlobRead cut(Blob(0, u"x", 100, QByteArray(10, 'x')).left(30), 700);
        EXPECT_TRUE(cut.threw);
    }
    {   // read by reference, as a drawing object reads it: the class comes by its name
        RegisterPictureClasses();
        QByteArray data("\xFF\xFF\x01\x00\x06\x00" "CImage", 12);
        data += Blob(0, u"logo.bmp", DWORD(bytes.size()), bytes);
        CMemFile f(reinterpret_cast<BYTE*>(data.data()), UINT(data.size()));
        CArchive ar(&f, CArchive::load);
        CObject* ob = nullptr;
        ar >> ob;
        auto* blob = dynamic_cast<CImage*>(ob);
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(blob->GetName(), CString(u"logo.bmp"));
        EXPECT_NE(blob->GetGlobalHandle(), 0);
        delete ob;
    }
    {   // bytes that are no picture are reported, not drawn
        BlobRead r(Blob(0, u"x", 12, QByteArray("garbagegarba")), 700);
        Var pic = NewPicture();
        EXPECT_FALSE(dbtest::Method(pic.Disp(), dispid::kLoadHandle, {Var(long(r.blob.GetGlobalHandle())), Var(1l), Var(0l)}).Bool());
        EXPECT_FALSE(Error(pic.Disp()).isEmpty());
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// A bitmap with the 64-byte header of the second OS/2 format loads as the reader takes it, and
// its pixel data is weighed against the file like any other.
TEST_F(PictureFiles, Os2BitmapHeaderLoadsAndIsWeighed)
{
    const QByteArray bmp24 = FileBytes(Path("bmp24.bmp"));
    ASSERT_EQ(uint8_t(bmp24[14]), 40);
    QByteArray os2 = bmp24;
    os2.insert(14 + 40, QByteArray(24, '\0'));
    os2[14] = char(64);
    os2[10] = char(uint8_t(bmp24[10]) + 24);
    DecodedPicture whole, original;
    QString why;
    ASSERT_TRUE(DecodePicture(bmp24, QString(), &original, &why)) << why.toStdString();
    ASSERT_TRUE(DecodePicture(os2, QString(), &whole, &why)) << why.toStdString();
    EXPECT_EQ(whole.image.convertToFormat(QImage::Format_RGB32), original.image.convertToFormat(QImage::Format_RGB32));
    DecodedPicture part;
    EXPECT_FALSE(DecodePicture(os2.left(os2.size() - 1), QString(), &part, &why));
    EXPECT_TRUE(why.contains("truncated")) << why.toStdString();
}
