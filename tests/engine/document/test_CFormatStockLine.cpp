#include "document/CFormat.h"

#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"

#include <gtest/gtest.h>

namespace {

struct Review15Doc : CFormat::IDocumentLink {
    void OnFormatChanged(CFormat*) override {}
    int GetFileVersion() const override { return 704; }
    BYTE GetUnit() const override { return 0; }
    CString GetCustomStockFile() const override { return CString(); }
    std::vector<CString> GetCustomStockFiles() const override { return {}; }
    CCmdTarget documentObject;
    LPDISPATCH GetDocumentDispatch() override { return documentObject.GetIDispatch(TRUE); }
    Review15Doc() { documentObject.EnableAutomation(); }
};

QByteArray StoreFormat(CFormat& f)
{
    CMemFile mem;
    {
        CArchive ar(&mem, CArchive::store);
        f.Serialize(ar, nullptr);
        ar.Close();
    }
    QByteArray b(qsizetype(mem.GetLength()), '\0');
    mem.SeekToBegin();
    mem.Read(b.data(), UINT(b.size()));
    return b;
}

void LoadFormat(CFormat& f, QByteArray b)
{
    CMemFile mem(reinterpret_cast<BYTE*>(b.data()), UINT(b.size()));
    CArchive ar(&mem, CArchive::load);
    f.Serialize(ar, nullptr);
}

} // namespace

// A stock line of a stock file shared with other stations goes into the "Format" stream of
// every label that picks it: counts and codes too wide for that stream must not come back cut.
TEST(Review15Format, WideStockLineValuesSurviveTheFormatStream)
{
    Review15Doc doc;
    // orientation, page height and width, margins, label width and height, columns, rows,
    // gaps, corner, device printer, paper code, support type, comment, automatic size
    const char16_t* lines[] = {
        u"1,29700,21000,0,0,6000,6000,70000,2,0,0,0,0,9,1, ,0,0,0,0,0",
        u"1,29700,21000,0,0,6000,6000,3,65536,0,0,0,0,9,1, ,0,0,0,0,0",
        u"40000,29700,21000,0,0,6000,6000,3,2,0,0,0,0,9,1, ,0,0,0,0,0",
        u"1,29700,21000,0,0,6000,6000,3,2,0,0,0,70000,9,1, ,0,0,0,0,0",
        u"1,29700,21000,0,0,6000,6000,3,2,0,0,0,0,40000,1, ,0,0,0,0,0",
        u"1,29700,21000,0,0,6000,6000,3,2,0,0,0,0,9,-40000, ,0,0,0,0,0",
        u"1,29700,21000,0,0,6000,6000,3,2,0,0,0,0,9,1, ,70000,0,0,0,0",
    };
    for (const char16_t* line : lines) {
        SCOPED_TRACE(CString(line).qstr().toStdString());
        CFormat f(&doc);
        f.m_strStockType = u"T";
        f.m_strStockName = u"N";
        ASSERT_TRUE(f.ParseStockLine(CString(line), FALSE));
        CFormat back(&doc);
        LoadFormat(back, StoreFormat(f));
        EXPECT_FALSE(back.IsDifferent(f));
        EXPECT_EQ(back.m_nColumns, f.m_nColumns);
        EXPECT_EQ(back.m_nRows, f.m_nRows);
    }
}
