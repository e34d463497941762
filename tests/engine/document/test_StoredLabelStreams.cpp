// The stored sample label: it opens and saves back byte for byte, and its "Variables" and
// "Objects" streams cut at every byte or with any one byte changed load into a document (or are
// refused) without reaching freed memory, freeing twice or leaking; what such a load keeps
// computes, stores and goes away cleanly.
#include "core/CMarloApp.h"
#include "drawing/CDrawObList.h"
#include "engine/document/LabelDocFixture.h"
#include "platform/foundation/CMemFile.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

using namespace labeldoc_test;

namespace {

const QString kSample = QStringLiteral(MARLO_SOURCE_DIR "/product/Samples/product.lab");

void LoadVariables(CLabelDoc& doc, const QByteArray& variables)
{
    QByteArray copy(variables.constData(), variables.size());
    CMemFile file(reinterpret_cast<BYTE*>(copy.data()), UINT(copy.size()));
    try {
        CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete);
        ar.m_pDocument = &doc;
        doc.GetVariableManager()->Serialize(ar);
        ar.Close();
    } catch (CException&) {
    }
}

// Loads the two streams into one document as an open does (the variables first, then the
// objects, which link to them), then computes and stores what was kept. With `into`, the
// document holds those variables first, as when a label is inserted into another.
void LoadComputeStore(const QByteArray& variables, const QByteArray& objects, const QByteArray* into = nullptr)
{
    CLabelDoc doc;
    doc.SetFileVersion(704);
    if (into)
        LoadVariables(doc, *into);
    LoadVariables(doc, variables);
    const char* step = "objects";
    try {
        doc.LoadObjectsFromBytes(objects);
        step = "compute";
        doc.GetVariableManager()->ComputeAll(2, FALSE);
        step = "store";
        archiveBytes([&](CArchive& ar) {
            ar.m_pDocument = &doc;
            doc.GetVariableManager()->Serialize(ar);
            // A stream the document could not take whole is written back as read.
            if (!doc.IsObjectStreamKept())
                doc.GetObjectList()->Serialize(ar);
        });
    } catch (CException& e) {
        ADD_FAILURE() << step << ": " << e.GetErrorMessage().ToUtf8();
    }
}

} // namespace

// The first save of the sample writes the marks its load sets again (a counter's, an image's
// loaded picture); from then on a label saved by the engine opens and saves back byte for byte.
TEST(StoredLabelStreams, TheSampleLabelSavesBackByteForByte)
{
    QTemporaryDir dir;
    CMarloApp app; // never started: options only
    const QString file = dir.filePath(u"product.lab"_qs);
    ASSERT_TRUE(QFile::copy(kSample, file));
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    const auto sample = oleStreams(file);
    std::map<QString, QByteArray> saved[2];
    for (auto& streams : saved) {
        {
            TestLabelDoc doc;
            ASSERT_TRUE(doc.Open(file));
            ASSERT_TRUE(doc.Save());
        }
        streams = oleStreams(file);
    }
    for (const char16_t* name : {u"Variables", u"Objects", u"Form", u"Format", u"Printer", u"Database"}) {
        const QString key = QString::fromUtf16(name);
        SCOPED_TRACE(key.toStdString());
        ASSERT_TRUE(sample.count(key) && saved[0].count(key) && saved[1].count(key));
        EXPECT_EQ(saved[0].at(key).size(), sample.at(key).size());
        EXPECT_EQ(saved[1].at(key).toHex().toStdString(), saved[0].at(key).toHex().toStdString());
    }
}

TEST(StoredLabelStreams, EveryCutAndChangedByteOfTheSampleLoadsOrIsRefusedCleanly)
{
    RegisterVariableKinds();
    const auto streams = oleStreams(kSample);
    ASSERT_TRUE(streams.count(u"Objects"_qs) && streams.count(u"Variables"_qs));
    const QByteArray variables = streams.at(u"Variables"_qs), objects = streams.at(u"Objects"_qs);
    ASSERT_GT(variables.size(), 100);
    ASSERT_GT(objects.size(), 100);
    // The variables read into a new document and into one that holds them already; the objects.
    const char* what[] = {"Variables at ", "Variables into the label at ", "Objects at "};
    for (int which = 0; which < 3; ++which) {
        const QByteArray& whole = which < 2 ? variables : objects;
        auto load = [&](const QByteArray& changed) {
            if (which < 2)
                LoadComputeStore(changed, objects, which == 1 ? &variables : nullptr);
            else
                LoadComputeStore(variables, changed);
        };
        for (qsizetype at = 0; at < whole.size(); ++at) {
            SCOPED_TRACE(what[which] + std::to_string(at));
            load(whole.left(at));
            for (const char change : {char(0xFF), char(0x01)}) {
                QByteArray changed = whole;
                changed[at] = char(changed[at] ^ change);
                load(changed);
            }
        }
    }
}
