// Paragraphs read from the label text form wrap at the line width they were stored with.
#include "TextFixture.h"

#include "core/Units.h"

#include <QFile>
#include <QTemporaryDir>

using namespace drawing_test;

class TextFormWrap : public TextDocTest {};

TEST_F(TextFormWrap, ParagraphsWrapAtTheirStoredLineWidth)
{
    struct Case {
        const char* alignment;
        int width;
    };
    const Case cases[] = {{"0", 3000}, {"8", 4000}, {"2", 2500}};
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("label.txt");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("[Object   1]\nxOrigin=500\nyOrigin=500\nAlignment=") + c.alignment +
                "\nLineWidth=" + QByteArray::number(c.width) +
                "\n[Text1.1]\nFont=F\nText1=The quick brown fox jumps over the lazy dog\n"
                "[F]\nFaceName=DejaVu Sans\nHeight=350\n");
        f.close();
        const std::u16string file = path.toStdU16String();
        CDrawText t(&doc, FALSE);
        t.ReadWrite(&doc, file.c_str(), u"Object   1", TRUE);
        const LONG width = ScaleToMetric(c.width, doc.GetUnit());
        ASSERT_TRUE(t.IsWordWrap()) << c.alignment;
        // The frame is the line width (justified lines, spread in whole printer dots, may
        // reach a little beyond it).
        const LONG slack = c.alignment[0] == '8' ? width / 20 : 0;
        EXPECT_GE(t.GetWidth(), width) << c.alignment;
        EXPECT_LE(t.GetWidth(), width + slack) << c.alignment;
        // A few lines of whole words, each within the line width; a frame as narrow as one
        // character broke the text into dozens of lines.
        EXPECT_GE(t.GetLineCount(), 2u) << c.alignment;
        EXPECT_LE(t.GetLineCount(), 6u) << c.alignment;
        CDrawString* run = t.GetRunAt(0);
        ASSERT_NE(run, nullptr);
        for (LONG n = 0; n < run->GetLineCount(); ++n) {
            EXPECT_LE(run->GetLineSize(n).cx, width + slack) << c.alignment << " line " << n;
            EXPECT_GE(run->GetLine(n).GetLength(), 3) << c.alignment << " line " << n;
        }
    }
}
