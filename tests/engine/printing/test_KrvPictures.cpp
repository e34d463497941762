// Pictures on a one-bit thermal printer, printed by a label document through the ZPL driver and
// read back from the rendered label: a photo keeps its greys as a dithered pattern of dots, and a
// two-colour picture prints its foreground black on white wherever the PNG printer shows it.
#include "KrvEngine.h"
#include "ZplFixture.h"

#include "drawing/CDrawBarcode.h"
#include "drawing/CDrawImage.h"
#include "drawing/CDrawPolygon.h"
#include "drawing/CDrawRectangle.h"
#include "drawing/QnBarcode.h"

#include <QImage>

#include <functional>

namespace {

constexpr int kDotsPerMm = 8; // the ZPL driver's 203 dpi

class KrvPictures : public zplfixture::ZplFixture {
protected:
    void SetUp() override
    {
        ZplFixture::SetUp();
        if (!zplfixture::HaveRenderer(false))
            GTEST_SKIP() << "node or zpl-renderer-js missing (scripts/setup.sh installs them)";
        mergelabel::EnsureApplication();
        QFile def(dir.filePath("DEVICES.DEF"));
        ASSERT_TRUE(def.open(QIODevice::WriteOnly | QIODevice::Truncate));
        def.write("[ZPL]\nZPL 203=zpl,ZPL 203\n");
        def.close();
        ASSERT_TRUE(engine.Start());
        output = dir.filePath("labels.zpl");
        label.services.environment = &errors;
        ASSERT_TRUE(label.MakeDocument(5000, 3000, 5000, 3000, 1, 1));
        ASSERT_TRUE(engine.SwitchToThermal(label, dir.path(), u"ZPL 203", u"zpl", u"ZPL 203",
                                           CString(u"FILE:") + CString(output)));
    }
    void TearDown() override
    {
        label.Release();
        engine.Stop();
        ZplFixture::TearDown();
        InstallKrvPrinting();
    }
    // An image object showing the picture file stretched over the frame (0.01 mm).
    CDrawImage* AddImage(const QString& file, RECT frame, COLORREF fore, COLORREF back)
    {
        auto* image = new CDrawImage(label.doc.get());
        label.doc->AddObject(image);
        EXPECT_TRUE(image->SetFullPath(CString(file)));
        image->SetRatio(1);
        image->SetRect(&frame);
        image->SetForeColor(fore);
        image->SetBackColor(back);
        image->Recalc();
        return image;
    }
    // The label printed and rendered.
    QImage PrintAndRender()
    {
        QFile::remove(output);
        CLabelJob job(1, 1, 0, 1, 1, 0);
        EXPECT_TRUE(label.doc->PrintLabel(&job, FALSE, TRUE, CString()));
        EXPECT_TRUE(label.doc->FormFeed());
        const QStringList pngs = RenderLabels(output, dir.filePath("label"), kDotsPerMm, 50, 30);
        EXPECT_EQ(pngs.size(), 1);
        return pngs.isEmpty() ? QImage() : QImage(pngs[0]);
    }

    krvengine::Engine engine;
    mergelabel::LabelDocument label;
    PrintErrors errors;
    QString output;
};

// The share of black dots of the rendered label in a box of dots.
double BlackShare(const QImage& image, const QRect& box)
{
    int black = 0, all = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x, ++all)
            black += x < image.width() && y < image.height() && qGray(image.pixel(x, y)) < 128;
    return all ? double(black) / all : 0;
}

} // namespace

// A photo (a grey ramp from white to black, drawn at its size and at twice its size) prints as
// dots whose share follows its greys: the middle greys are a mix of black and white dots, never
// a solid area or nothing, as a threshold would make them.
TEST_F(KrvPictures, APhotosGreysPrintAsDitheredDots)
{
    QImage ramp(160, 40, QImage::Format_RGB32);
    for (int y = 0; y < ramp.height(); ++y)
        for (int x = 0; x < ramp.width(); ++x) {
            const int grey = 255 - x * 255 / (ramp.width() - 1);
            ramp.setPixel(x, y, qRgb(grey, grey, grey));
        }
    const QString file = dir.filePath("ramp.png");
    ASSERT_TRUE(ramp.save(file));
    // 160 x 40 dots at (2 mm, 2 mm), and 320 x 80 dots at (2 mm, 10 mm).
    AddImage(file, RECT{200, 200, 200 + 2000, 200 + 500}, 0, 0xFFFFFF);
    AddImage(file, RECT{200, 1000, 200 + 4000, 1000 + 1000}, 0, 0xFFFFFF);
    const QImage printed = PrintAndRender();
    ASSERT_FALSE(printed.isNull());
    struct Placed {
        QPoint at;
        int scale;
    } placed[] = {{{16, 16}, 1}, {{16, 80}, 2}};
    for (const Placed& p : placed) {
        SCOPED_TRACE(p.scale);
        // Eight bands across the ramp: the black share within 0.12 of the band's darkness.
        const int bands = 8, bandWidth = 160 * p.scale / bands;
        for (int b = 0; b < bands; ++b) {
            const QRect box(p.at.x() + b * bandWidth + 2, p.at.y() + 2, bandWidth - 4, 40 * p.scale - 4);
            const double darkness = (b + 0.5) / bands;
            const double share = BlackShare(printed, box);
            EXPECT_NEAR(share, darkness, 0.12) << "band " << b;
        }
        // Outside the picture nothing is printed.
        EXPECT_EQ(BlackShare(printed, QRect(p.at.x() + 160 * p.scale + 4, p.at.y(), 8, 40 * p.scale)), 0);
    }
}

// A two-colour picture shows its foreground where the PNG printer shows it, black on white,
// whatever its two colours: red on blue and blue on green as much as black on white; two equal
// colours (yellow on yellow) print all black, as the PNG printer shows one solid area.
TEST_F(KrvPictures, ATwoColourPicturePrintsItsForegroundBlackOnWhite)
{
    // A 1-bit picture: a dark square in the left half, dark rows in the right half.
    QImage two(80, 80, QImage::Format_Mono);
    two.setColor(0, qRgb(255, 255, 255));
    two.setColor(1, qRgb(0, 0, 0));
    two.fill(0);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x)
            if ((x < 40 && y >= 20 && y < 60) || (x >= 40 && (y / 4) % 2 == 0))
                two.setPixel(x, y, 1);
    const QString file = dir.filePath("two.png");
    ASSERT_TRUE(two.save(file));
    const struct {
        COLORREF fore, back;
        bool solid;
    } cases[] = {
        {0x000000, 0xFFFFFF, false},
        {0x0000FF, 0xFF0000, false}, // red on blue
        {0xFF0000, 0x00FF00, false}, // blue on green
        {0x00FFFF, 0x00FFFF, true},  // yellow on yellow
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.fore << " on " << c.back);
        // 80 x 80 dots at (2 mm, 2 mm).
        CDrawImage* image = AddImage(file, RECT{200, 200, 200 + 1000, 200 + 1000}, c.fore, c.back);
        const QImage printed = PrintAndRender();
        ASSERT_FALSE(printed.isNull());
        int wrong = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x) {
                const bool dark = c.solid || two.pixelIndex(x, y) == 1;
                wrong += (qGray(printed.pixel(16 + x, 16 + y)) < 128) != dark;
            }
        // Within a few dots of the picture (its edges may fall a dot aside).
        EXPECT_LE(wrong, 80 * 4) << "of 6400 dots";
        label.doc->RemoveObject(image);
        delete image;
    }
}

// Objects hanging 3 mm over the label's top and left edges are cut at the edges, as the PNG
// printer cuts them, never moved onto the label: a frame shows only its right and bottom sides,
// a black picture only its part on the label.
TEST_F(KrvPictures, ObjectsOverTheTopAndLeftEdgesAreCutThere)
{
    auto* frame = new CDrawRectangle(label.doc.get());
    label.doc->AddObject(frame);
    frame->SetLineWidth(100); // 1 mm: 8 dots
    const RECT frameRect{-300, -300, 1200, 1200};
    frame->SetRect(&frameRect);
    frame->Recalc();
    QImage black(80, 80, QImage::Format_Mono);
    black.setColor(0, qRgb(255, 255, 255));
    black.setColor(1, qRgb(0, 0, 0));
    black.fill(1);
    const QString file = dir.filePath("black.png");
    ASSERT_TRUE(black.save(file));
    AddImage(file, RECT{2000, -300, 3000, 700}, 0, 0xFFFFFF); // 80 x 80 dots, 24 over the top
    const QImage printed = PrintAndRender();
    ASSERT_FALSE(printed.isNull());
    // The frame: from -24 to 96 dots each way; its left and top sides lie off the label.
    EXPECT_EQ(BlackShare(printed, QRect(0, 20, 6, 50)), 0) << "the left side moved onto the label";
    EXPECT_EQ(BlackShare(printed, QRect(20, 0, 50, 6)), 0) << "the top side moved onto the label";
    EXPECT_GT(BlackShare(printed, QRect(90, 20, 4, 50)), 0.9) << "the right side";
    EXPECT_GT(BlackShare(printed, QRect(20, 90, 50, 4)), 0.9) << "the bottom side";
    // The picture: its 56 rows on the label, from the top edge.
    EXPECT_GT(BlackShare(printed, QRect(165, 0, 70, 54)), 0.95);
    EXPECT_EQ(BlackShare(printed, QRect(165, 58, 70, 20)), 0) << "the picture moved onto the label";
}

// A text in the printer's font and printer barcodes hanging over the label's top or left edge
// are cut there as the other objects are, never moved onto the label: each printed alone 1 mm
// and 3 mm over the edge ends 16 dots further out in the second place; moved onto the label, it
// would end in the same place.
TEST_F(KrvPictures, PrinterTextsAndBarcodesOverTheEdgesAreCutThere)
{
    CLabelDoc* doc = label.doc.get();
    auto addText = [&](POINT at) -> CDrawObject* {
        return mergelabel::AddValueText(doc, at, nullptr, u"ZPL 0", 3000, 500, u"EDGE 42");
    };
    auto addCode = [&](WORD symbology, BYTE humanReadable) {
        return [=](POINT at) -> CDrawObject* {
            auto* code = new CDrawBarcode(doc, at);
            doc->AddObject(code);
            QnCodeBlock block{};
            block.wSymbology = symbology;
            block.bDevice = 1;
            code->ChangeDescription([&](QnBarcode& d) {
                d.SetSymbology(block);
                d.SetHeight(800);
                d.SetHumanReadable(humanReadable);
            });
            code->SetData(CString(u"EDGE42"));
            code->Recalc();
            EXPECT_TRUE(code->GetDescription()->IsDevice());
            return code;
        };
    };
    const struct {
        const char* what;
        std::function<CDrawObject*(POINT)> add;
        bool left; // over the left edge, else over the top
    } cases[] = {
        {"text over the left edge", addText, true},
        {"text over the top edge", addText, false},
        {"QR code over the top edge", addCode(123, 0), false},
        {"Code 128 over the left edge", addCode(60, 0), true},
        {"Code 128 and its line over the left edge", addCode(60, 1), true},
        {"Code 128 and its line over the top edge", addCode(60, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QRect boxes[2];
        for (int over = 0; over < 2; ++over) {
            const LONG by = over ? -300 : -100;
            CDrawObject* object = c.add(c.left ? POINT{by, 1000} : POINT{1000, by});
            const QImage printed = PrintAndRender();
            doc->RemoveObject(object);
            delete object;
            ASSERT_FALSE(printed.isNull());
            boxes[over] = zplfixture::DarkBox(printed);
            ASSERT_FALSE(boxes[over].isEmpty());
        }
        if (c.left)
            EXPECT_NEAR(boxes[0].right() - boxes[1].right(), 16, 1) << "moved onto the label";
        else
            EXPECT_NEAR(boxes[0].bottom() - boxes[1].bottom(), 16, 1) << "moved onto the label";
    }
}

// The same label printed on the ZPL printer and on the PNG printer (the document's printer
// switched between them as a client switches it): rendered from the printer's commands, every
// dot of a 1 mm frame and a picture hanging over the label's edges, a rounded rectangle, a
// triangle, a black-and-white picture and the foreground of a red-on-blue one lies within a few
// dots of a dot (of the foreground colour) of the PNG printer's page, and the other way round; a photo's bands are dotted as dark as the PNG printer shows
// them, its grey bands dithered, neither solid nor empty.
TEST_F(KrvPictures, ALabelPrintsWithinAFewDotsOfThePngPrinter)
{
    CLabelDoc* doc = label.doc.get();
    auto addRectangle = [&](RECT r, BOOL rounded) {
        auto* shape = new CDrawRectangle(doc);
        doc->AddObject(shape);
        shape->SetRounded(rounded);
        shape->SetLineWidth(100); // 1 mm: 8 dots
        shape->SetRect(&r);
        shape->Recalc();
    };
    addRectangle(RECT{-300, -300, 1200, 1200}, FALSE); // over the top and left edges
    addRectangle(RECT{1500, 200, 2900, 1200}, TRUE);
    auto* triangle = new CDrawPolygon(doc);
    triangle->SetLineWidth(50);
    triangle->ClearPoints();
    for (POINT p : {POINT{0, 1000}, POINT{600, 0}, POINT{1200, 1000}, POINT{0, 1000}})
        triangle->AddPoint(p);
    triangle->SetClosed(TRUE);
    triangle->Recalc();
    const RECT triangleBox{3100, 200, 4300, 1200};
    triangle->SetRect(&triangleBox);
    doc->AddObject(triangle);
    // Black-and-white picture: a dark square and dark rows, 80 x 80 dots, 24 over the left edge.
    QImage two(80, 80, QImage::Format_Mono);
    two.setColor(0, qRgb(255, 255, 255));
    two.setColor(1, qRgb(0, 0, 0));
    two.fill(0);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x)
            if ((x < 40 && y >= 20 && y < 60) || (x >= 40 && (y / 4) % 2 == 0))
                two.setPixel(x, y, 1);
    ASSERT_TRUE(two.save(dir.filePath("two.png")));
    AddImage(dir.filePath("two.png"), RECT{-300, 1500, 700, 2500}, 0, 0xFFFFFF);
    // The same picture red on blue, 56 x 56 dots: the thermal printer prints its red dots black.
    AddImage(dir.filePath("two.png"), RECT{750, 1500, 1450, 2200}, 0x0000FF, 0xFF0000);
    const QRect coloured(56, 116, 64, 64);
    // The photo: a grey ramp from white to black, 256 x 64 dots.
    QImage ramp(160, 40, QImage::Format_RGB32);
    for (int y = 0; y < ramp.height(); ++y)
        for (int x = 0; x < ramp.width(); ++x) {
            const int grey = 255 - x * 255 / (ramp.width() - 1);
            ramp.setPixel(x, y, qRgb(grey, grey, grey));
        }
    ASSERT_TRUE(ramp.save(dir.filePath("ramp.png")));
    AddImage(dir.filePath("ramp.png"), RECT{1500, 1600, 4700, 2400}, 0, 0xFFFFFF);
    const QRect photo(120, 128, 256, 64);

    const QImage zpl = PrintAndRender();
    ASSERT_FALSE(zpl.isNull());
    ASSERT_TRUE(krvengine::Engine::SwitchTo(label, marlo::gfx::kPngPrinterName + u",PNG:"));
    QnPrinter* png = doc->GetPrinter();
    ASSERT_FALSE(png->IsKrvPrinter());
    DEVMODEA* dm = png->GetDevMode();
    ASSERT_NE(dm, nullptr);
    SetPage(dm, 203, 500, 300);
    // In colour: a monochrome page would show the photo's greys by a threshold.
    dm->dmColor = DMCOLOR_COLOR;
    dm->dmFields |= DM_COLOR;
    png->RealizeDevMode(nullptr);
    CLabelJob job(1, 1, 0, 1, 1, 0);
    ASSERT_TRUE(doc->PrintLabel(&job, FALSE, TRUE, CString(dir.filePath("page"))));
    ASSERT_TRUE(doc->FormFeed());
    const QImage page(dir.filePath("page-0001.png"));
    ASSERT_FALSE(page.isNull());
    ASSERT_NEAR(page.width(), 400, 1);
    ASSERT_NEAR(page.height(), 240, 1);

    const QRect all(0, 0, 400, 240);
    // A printed dot: a dark one, on the PNG printer's page a red one where the red-on-blue
    // picture stands.
    auto dark = [&](const QImage& image, int x, int y) {
        if (!all.contains(x, y) || x >= image.width() || y >= image.height())
            return false;
        const QRgb c = image.pixel(x, y);
        if (&image == &page && coloured.contains(x, y))
            return qRed(c) >= 128 && qBlue(c) < 128;
        return qGray(c) < 128;
    };
    // Printed dots of one image, outside the photo, with none of the other within the reach.
    auto strays = [&](const QImage& a, const QImage& b, int reach) {
        int n = 0, ink = 0;
        for (int y = 0; y < all.height(); ++y)
            for (int x = 0; x < all.width(); ++x) {
                if (photo.adjusted(-4, -4, 4, 4).contains(x, y) || !dark(a, x, y))
                    continue;
                ++ink;
                bool near = false;
                for (int dy = -reach; dy <= reach && !near; ++dy)
                    for (int dx = -reach; dx <= reach && !near; ++dx)
                        near = dark(b, x + dx, y + dy);
                n += near ? 0 : 1;
            }
        return std::pair{n, ink};
    };
    const auto [zplStrays, zplInk] = strays(zpl, page, 3);
    const auto [pngStrays, pngInk] = strays(page, zpl, 3);
    EXPECT_GT(zplInk, 3000);
    int red = 0;
    for (int y = coloured.top(); y <= coloured.bottom(); ++y)
        for (int x = coloured.left(); x <= coloured.right(); ++x)
            red += dark(page, x, y);
    EXPECT_GT(red, 1000) << "the red-on-blue picture is not where it was put";
    EXPECT_NEAR(double(zplInk) / pngInk, 1.0, 0.05) << zplInk << " " << pngInk;
    EXPECT_EQ(zplStrays, 0) << "of " << zplInk;
    EXPECT_EQ(pngStrays, 0) << "of " << pngInk;
    // The photo in eight bands: the printed share of black dots within 0.12 of the PNG printer's
    // darkness there; a grey band is a mix of dots.
    const int bands = 8, bandWidth = photo.width() / bands;
    for (int b = 0; b < bands; ++b) {
        SCOPED_TRACE(b);
        const QRect box(photo.x() + b * bandWidth + 2, photo.y() + 2, bandWidth - 4, photo.height() - 4);
        double darkness = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                darkness += 1.0 - qGray(page.pixel(x, y)) / 255.0;
        darkness /= box.width() * box.height();
        const double share = BlackShare(zpl, box);
        EXPECT_NEAR(share, darkness, 0.12);
        if (darkness > 0.2 && darkness < 0.8) {
            EXPECT_GT(share, 0.1);
            EXPECT_LT(share, 0.9);
        }
    }
}
