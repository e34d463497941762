/*
 * Drives a string array, an integer array and the application data object through their public
 * calls and compares whole contents afterwards. Small helpers copy an array into a std::vector, so
 * one assertion covers both order and length. The integer array also goes through an in-memory
 * archive and back, which pins down the size of its stored form. The last test installs a
 * recording settings object for a few calls and takes it out again before its assertions can leave
 * the test.
 */
#include "core/CAppData.h"
#include "core/CLongArray.h"
#include "core/EngineSettings.h"
#include "core/QnStringArray.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"

#include <gtest/gtest.h>

#include <map>

namespace {
std::vector<CString> Items(const CStringArray& a) {
    std::vector<CString> v;
    for (INT_PTR i = 0; i < a.GetSize(); ++i) v.push_back(a[i]);
    return v;
}
std::vector<LONG> Values(const CLongArray& a) { return std::vector<LONG>(a.GetData(), a.GetData() + a.GetSize()); }
} // namespace

TEST(StringArray, SplitTable) {
    struct { const char16_t* text; TCHAR sep; std::vector<CString> want; } cases[] = {
        {u"one;;two;", u';', {u"one", u"two"}},
        {u";;;", u';', {u"first"}},          // no piece: the first element stays
        {u"", u';', {u"first", u"second"}},  // empty text: the array as it was
        {u"a b  c", u' ', {u"a", u"b", u"c"}},
        {u"single", u';', {u"single"}},
    };
    // Each case starts with two elements, so the result tells a replaced array from one cut to its
    // first element or left as it was.
    for (auto& c : cases) {
        QnStringArray a;
        a.Add(u"first");
        a.Add(u"second");
        CString text(c.text);
        a.Split(text, c.sep);
        EXPECT_EQ(Items(a), c.want) << text;
        EXPECT_EQ(text, CString(c.text)); // the text is left as it was
    }
    // With separator 0 the text is a run of NUL-ended pieces closed by an empty one, so it is
    // passed as a raw array.
    const char16_t keys[] = u"default\0Small\0Large\0\0";
    QnStringArray k;
    k.Split(keys, 0);
    EXPECT_EQ(Items(k), (std::vector<CString>{u"default", u"Small", u"Large"}));
    QnStringArray none;
    none.Split(u";", u';');
    EXPECT_EQ(Items(none), (std::vector<CString>{u""})) << "no piece in a new array: one empty element";
    const char16_t empty[] = u"\0\0";
    k.Split(empty, 0);
    EXPECT_EQ(k.GetSize(), 3);
}

TEST(LongArray, EditingSortingAndStoredForm) {
    CLongArray a;
    for (LONG v : {5, 3, 5, 3, 1}) a.Add(v);
    // The first of equal values stays in its place: 5, 3, 5, 3, 1 becomes 5, 3, 1 before any
    // sorting.
    a.RemoveDuplicates();
    EXPECT_EQ(Values(a), (std::vector<LONG>{5, 3, 1}));
    a.Sort();
    EXPECT_EQ(Values(a), (std::vector<LONG>{1, 3, 5}));
    a.InsertAt(1, 9, 2);
    EXPECT_EQ(Values(a), (std::vector<LONG>{1, 9, 9, 3, 5}));
    a.RemoveAt(0, 3);
    EXPECT_EQ(Values(a), (std::vector<LONG>{3, 5}));
    // Index 4 lies past the two elements, so the array grows to five and the gap at 2 and 3 is
    // filled with zeros.
    a.SetAtGrow(4, -7);
    EXPECT_EQ(Values(a), (std::vector<LONG>{3, 5, 0, 0, -7}));
    a.InsertAt(7, 2);
    EXPECT_EQ(a.GetSize(), 8);
    a.SetSize(3, 10);
    EXPECT_EQ(Values(a), (std::vector<LONG>{3, 5, 0}));

    CMemFile plain, object;
    {
        CArchive ar(&plain, CArchive::store);
        a.Serialize(ar);
        // The archive buffers its output; closing it puts the bytes into the memory file before
        // that is measured or read.
        ar.Close();
        CArchive ao(&object, CArchive::store);
        ao << &a;
        ao.Close();
    }
    EXPECT_EQ(plain.GetLength(), 2u + 3 * 4); // a count word and three values
    plain.SeekToBegin();
    CArchive in(&plain, CArchive::load);
    CLongArray b;
    b.Serialize(in);
    EXPECT_EQ(Values(b), Values(a));

    object.SeekToBegin();
    CArchive oin(&object, CArchive::load);
    // ReadObject creates the array from the class data that << stored, and the caller owns it.
    CObject* pOb = oin.ReadObject(RUNTIME_CLASS(CLongArray));
    ASSERT_NE(pOb, nullptr);
    EXPECT_EQ(Values(*static_cast<CLongArray*>(pOb)), Values(a));
    delete pOb;
}

TEST(LongArray, MoreThan65535ValuesStoreACountThatMatches) {
    CLongArray big;
    // A 16-bit count cannot hold 70000. The count stops at 65535 and just as many values follow,
    // so index 65534 is the last one to survive.
    big.SetSize(70000);
    big.SetAt(65534, 42);
    CMemFile mem;
    {
        CArchive ar(&mem, CArchive::store);
        big.Serialize(ar);
        ar.Close();
    }
    EXPECT_EQ(mem.GetLength(), 2u + 65535u * 4);
    mem.SeekToBegin();
    CArchive in(&mem, CArchive::load);
    CLongArray back;
    back.Serialize(in);
    EXPECT_EQ(back.GetSize(), 65535);
    EXPECT_EQ(back.GetAt(65534), 42);
}

namespace {
struct Recorder : IEngineSettings {
    std::map<long, CString> written;
    long GetLngValue(long) override { return 0; }
    CString GetStrValue(long) override { return CString(); }
    void SetStrValue(long id, const CString& v) override { written[id] = v; }
};
} // namespace

TEST(AppData, DefaultsFormatsAndDialogFont) {
    CAppData data;
    ASSERT_EQ(data.m_arrDateFormats.GetSize(), 24);
    EXPECT_EQ(data.m_arrDateFormats[0], "dd/mm/yy");
    EXPECT_EQ(data.m_arrDateFormats[10], "ddddd', 'mmmm dd', 'yyyy");
    EXPECT_EQ(data.m_arrDateFormats[23], "ww");
    EXPECT_EQ(data.GetLanguage(), -1);
    EXPECT_TRUE(data.m_dwRunFlags & APPDATA_RUN_MERGE_ENABLED);
    EXPECT_TRUE(data.GetTrayNotification());
    EXPECT_EQ(data.GetPrintControlValue(), 0);
    EXPECT_EQ(data.GetBracketedName(u" width"), "() width");
    data.m_strUnitText = u"mm";
    EXPECT_EQ(data.GetBracketedName(nullptr), "(mm)");

    Recorder settings;
    SetEngineSettings(&settings);
    data.SetDialogFont(nullptr);
    EXPECT_EQ(data.GetDialogFont(), nullptr);
    EXPECT_TRUE(settings.written.empty());
    CAppData::FontDescription f;
    f.faceName = u"Sans";
    f.height = -11;
    f.weight = 400;
    f.charSet = 1;
    f.pitchAndFamily = 34;
    data.SetDialogFont(&f);
    // Reset ahead of the ASSERT, whose early return would otherwise leave the global pointer on a
    // destroyed local.
    SetEngineSettings(nullptr);
    ASSERT_NE(data.GetDialogFont(), nullptr);
    EXPECT_EQ(data.GetDialogFont()->faceName, "Sans");
    // Face name first, then height second, weight sixth, character set tenth and pitch last;
    // fields not set above come out as 0.
    EXPECT_EQ(settings.written[48], "Sans,-11,0,0,0,400,0,0,0,1,0,0,0,34");
}
