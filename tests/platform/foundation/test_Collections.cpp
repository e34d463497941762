/*
 * Exercises the MFC-style arrays, lists and maps through their public calls, checking contents,
 * sizes, iteration order and the exceptions thrown on bad access. Each test builds its own
 * containers, so no state passes between tests, but within a test the steps build on each other
 * and later expectations depend on earlier edits. The last test runs the containers through an
 * archive: Store collects the bytes they write, these are compared with a hex layout, and Load
 * feeds the same bytes to new containers.
 */
#include "ArchiveTestUtil.h"

#include <algorithm>
#include <memory>
#include <vector>

TEST(CArray, GrowInsertRemoveAndBounds) {
    CStringArray a;
    EXPECT_EQ(a.GetUpperBound(), -1);
    a.Add(_T("b"));
    a.InsertAt(0, _T("a"));
    a.SetAtGrow(4, _T("e"));          // fills 2 and 3 with empty strings
    EXPECT_EQ(a.GetSize(), 5);
    EXPECT_EQ(a[1], _T("b"));
    EXPECT_TRUE(a[3].IsEmpty());
    // Size 5 becomes 9: slots 5 and 6 are filler, 7 and 8 hold the two copies.
    a.InsertAt(7, _T("x"), 2);        // past the end: grows up to the new elements
    EXPECT_EQ(a.GetSize(), 9);
    EXPECT_EQ(a[8], _T("x"));
    // Drops "b" and the two empty strings behind it, so "e" moves from index 4 to 1 and six
    // elements remain.
    a.RemoveAt(1, 3);
    EXPECT_EQ(a.GetSize(), 6);
    EXPECT_EQ(a[1], _T("e"));
    a.ElementAt(0) = _T("z");
    EXPECT_EQ(a.GetAt(0), _T("z"));
    a.SetAtGrow(0, a[1]);             // an argument from inside the array
    EXPECT_EQ(a[0], _T("e"));

    // Out-of-range access throws instead of touching memory.
    EXPECT_THROW(a.GetAt(6), CInvalidArgException);
    EXPECT_THROW(a.GetAt(-1), CInvalidArgException);
    // Index 5 is valid by itself with six elements, but a count of 2 would reach past the end; the
    // whole range is checked.
    EXPECT_THROW(a.RemoveAt(5, 2), CInvalidArgException);
    EXPECT_THROW(a.SetSize(-1), CInvalidArgException);

    CDWordArray d;
    d.SetSize(3);
    EXPECT_EQ(d[2], 0u);              // new elements are zero
    CDWordArray e;
    e.Add(9);
    // Append gives 0 0 0 9, and inserting the whole array e at 1 then gives 0 9 0 0 9.
    d.Append(e);
    d.InsertAt(1, &e);
    EXPECT_EQ(d.GetSize(), 5);
    EXPECT_EQ(d[1], 9u);
    EXPECT_EQ(d[4], 9u);
}

TEST(CList, PositionsFindAndInsert) {
    CStringList l;
    POSITION pb = l.AddTail(_T("b"));
    l.AddHead(_T("a"));
    // pb still refers to "b" although a node was added at the head since; positions belong to
    // nodes, not to indexes.
    l.InsertAfter(pb, _T("d"));
    l.InsertBefore(l.Find(_T("d")), _T("c"));
    l.InsertBefore(nullptr, _T("0"));   // null: at the head
    CString all;
    // GetNext returns the element at p and moves p on; p turns null after the tail, which ends the
    // loop.
    for (POSITION p = l.GetHeadPosition(); p;) all += l.GetNext(p);
    EXPECT_EQ(all, _T("0abcd"));
    all.Empty();
    for (POSITION p = l.GetTailPosition(); p;) all += l.GetPrev(p);
    EXPECT_EQ(all, _T("dcba0"));

    EXPECT_EQ(l.Find(_T("B")), nullptr);             // exact comparison
    // The search begins after the given position, so the only "b" is not found a second time.
    EXPECT_EQ(l.Find(_T("b"), l.Find(_T("b"))), nullptr);
    EXPECT_EQ(l.GetAt(l.FindIndex(2)), _T("b"));
    EXPECT_EQ(l.FindIndex(5), nullptr);
    EXPECT_EQ(l.FindIndex(-1), nullptr);
    l.RemoveAt(l.FindIndex(0));
    EXPECT_EQ(l.RemoveHead(), _T("a"));
    EXPECT_EQ(l.RemoveTail(), _T("d"));
    EXPECT_EQ(l.GetCount(), 2);
    l.RemoveAll();
    EXPECT_THROW(l.GetHead(), CInvalidArgException);
    EXPECT_THROW(l.RemoveTail(), CInvalidArgException);

    CObList ol;
    CStringArray x, y;
    ol.AddTail(&x);
    ol.AddTail(&y);
    EXPECT_EQ(ol.GetAt(ol.Find(&y)), &y);          // pointers compare by identity
}

TEST(CMap, LookupCaseAndIterationOrder) {
    CMapStringToString m;
    m.SetAt(_T("b"), _T("2"));
    m.SetAt(_T("a"), _T("1"));
    m[_T("q")] = _T("3");
    // Setting an existing key replaces its value without adding an entry, so the count below stays
    // 3.
    m.SetAt(_T("a"), _T("one"));
    CString v;
    EXPECT_TRUE(m.Lookup(_T("a"), v));
    EXPECT_EQ(v, _T("one"));
    EXPECT_FALSE(m.Lookup(_T("A"), v));              // keys are case-sensitive
    EXPECT_EQ(m.GetCount(), 3);
    // Bucket order of 17 buckets: 'q' (113 % 17 = 11), 'a' (12), 'b' (13).
    CString order;
    for (POSITION p = m.GetStartPosition(); p;) {
        CString k, val;
        m.GetNextAssoc(p, k, val);
        order += k;
    }
    EXPECT_EQ(order, _T("qab"));
    EXPECT_TRUE(m.RemoveKey(_T("q")));
    EXPECT_FALSE(m.RemoveKey(_T("q")));
    EXPECT_EQ(m.GetCount(), 2);

    // Keys in the same bucket iterate newest first.
    CMapStringToPtr sp;
    int x = 0;
    sp.SetAt(_T("a"), &x);            // 97 % 17 = 12
    // A null value is still an entry: the key is stored and takes part in the walk.
    sp.SetAt(_T("r"), nullptr);       // 114 % 17 = 12
    POSITION p = sp.GetStartPosition();
    CString k;
    void* val;
    sp.GetNextAssoc(p, k, val);
    EXPECT_EQ(k, _T("r"));
    sp.GetNextAssoc(p, k, val);
    EXPECT_EQ(k, _T("a"));
    EXPECT_EQ(val, &x);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CMapStringToPtr().GetStartPosition(), nullptr);

    CMapWordToPtr wp;
    wp[7] = &x;
    EXPECT_TRUE(wp.Lookup(7, val));
    CMapPtrToWord pw;
    pw.SetAt(&x, 5);
    WORD w = 0;
    EXPECT_TRUE(pw.Lookup(&x, w));
    EXPECT_EQ(w, 5);
    CMap<CString, LPCTSTR, int, int> byText;   // keys passed as pointers still hash by text
    // The temporary CString dies at the end of this statement, so the map has to keep its own copy
    // of the text. The lookup below passes a different buffer with the same characters.
    byText[CString(_T("key")).GetString()] = 4;
    const CString probe(_T("key"));
    int found = 0;
    EXPECT_TRUE(byText.Lookup(probe, found));
    EXPECT_EQ(found, 4);
    CMap<int, int, CString, const CString&> tm;
    tm.InitHashTable(101);
    // 500 entries in 101 buckets force at least one bucket to hold five or more, so lookups and
    // the walk must follow chains.
    for (int i = 0; i < 500; ++i) tm[i] = CString::Formatted(_T("%d"), i);
    EXPECT_EQ(tm.PLookup(321)->value, _T("321"));
    int n = 0;
    for (auto* pr = tm.PGetFirstAssoc(); pr; pr = tm.PGetNextAssoc(pr)) ++n;
    EXPECT_EQ(n, 500);
}

// A large table with few entries is walked in bucket order, newest first within a bucket, and
// the walk follows entries as they come and go (buckets emptied and filled again).
TEST(CMap, LargeTableWalksTheBucketsInUse) {
    CMap<int, int, int, int> m;
    m.InitHashTable(1021);
    auto walk = [&m] {
        std::vector<int> keys;
        for (auto* p = m.PGetFirstAssoc(); p; p = m.PGetNextAssoc(p))
            keys.push_back(p->key);
        return keys;
    };
    // Builds the expected order independently of the map's walk. added is the insertion history
    // and must contain every key, since a key's index there decides its place within a bucket.
    auto bucketOrder = [](std::vector<int> keys, const std::vector<int>& added) {
        // bucket ascending; within a bucket the later added first
        auto rank = [&added](int k) { return std::find(added.begin(), added.end(), k) - added.begin(); };
        std::sort(keys.begin(), keys.end(), [&](int a, int b) {
            // Buckets come from the map's own hash function, so the expectation holds whatever
            // HashKey returns; 1021 must match the InitHashTable call above.
            const UINT ba = HashKey<int>(a) % 1021, bb = HashKey<int>(b) % 1021;
            return ba != bb ? ba < bb : rank(a) > rank(b);
        });
        return keys;
    };
    std::vector<int> added;
    for (int k : {5, 64, 700, 1020, 1021, 2042, 3, 128, 129, 0})
        m[k] = k, added.push_back(k);
    EXPECT_EQ(walk(), bucketOrder(added, added));
    for (int k : {700, 0, 1021}) {
        EXPECT_TRUE(m.RemoveKey(k));
        // The history forgets removed keys too, so that a key added again counts as new.
        added.erase(std::find(added.begin(), added.end(), k));
    }
    EXPECT_EQ(walk(), bucketOrder(added, added));
    m[700] = 1;
    // 700 goes to the back of the history: it is now the newest in its bucket, not in its former
    // place.
    added.push_back(700);
    EXPECT_EQ(walk(), bucketOrder(added, added));
    POSITION pos = m.GetStartPosition();
    int n = 0;
    for (int k = 0, v = 0; pos; ++n)
        m.GetNextAssoc(pos, k, v);
    // Ten keys less three removed plus one added again makes 8.
    EXPECT_EQ(n, int(added.size()));
    m.RemoveAll();
    EXPECT_TRUE(walk().empty());
    m[9] = 9;
    EXPECT_EQ(walk(), std::vector<int>{9});
}

TEST(Collections, SerializeInTheLibraryFormat) {
    CStringArray sa;
    sa.Add(_T("A"));
    sa.Add(_T(""));
    CDWordArray da;
    da.Add(0x01020304);
    CMapStringToString ms;
    ms.SetAt(_T("k"), _T("v"));
    CByteArray ba;
    ba.Add(0xAB);
    Bytes b = Store([&](CArchive& ar) {
        sa.Serialize(ar);
        da.Serialize(ar);
        ms.Serialize(ar);
        ba.Serialize(ar);
    });
    // Counts are 16-bit little-endian. A string is FF FE FF, a length in characters and UTF-16
    // text, so "A" is FFFEFF01 4100 and the empty string stops after its zero length. The DWORD
    // 0x01020304 appears as 04030201.
    EXPECT_EQ(ToHex(b), ToHex(Hex("0200 FFFEFF01 4100 FFFEFF00") + Hex("0100 04030201") +
                              Hex("0100 FFFEFF01 6B00 FFFEFF01 7600") + Hex("0100 AB")));
    // Nothing in these bytes names the containers, so they must be read in the order they were
    // written.
    Load(b, [](CArchive& ar) {
        CStringArray sa2;
        CDWordArray da2;
        CMapStringToString ms2;
        CByteArray ba2;
        sa2.Serialize(ar);
        da2.Serialize(ar);
        ms2.Serialize(ar);
        ba2.Serialize(ar);
        EXPECT_EQ(sa2.GetSize(), 2);
        EXPECT_EQ(sa2[0], _T("A"));
        EXPECT_EQ(da2[0], 0x01020304u);
        EXPECT_EQ(ms2[_T("k")], _T("v"));
        EXPECT_EQ(ba2[0], 0xAB);
    });

    // An object list holding one array twice: classes 1 and 3, objects 2 and 4.
    auto* inner = new CStringArray;
    inner->Add(_T("x"));
    CObList ol;
    ol.AddTail(inner);
    ol.AddTail(inner);
    Bytes lb = Store([&](CArchive& ar) { ar << &ol; });
    // FFFF introduces a class not seen before, followed by its schema, name length (7, then 12)
    // and name. The second pointer to the same array writes only 0400, the number of the object
    // already stored.
    EXPECT_EQ(ToHex(lb), ToHex(Hex("FFFF 0000 0700") + Ascii("CObList") + Hex("0200") + Hex("FFFF 0000 0C00") +
                               Ascii("CStringArray") + Hex("0100 FFFEFF01 7800") + Hex("0400")));
    delete inner;
    Load(lb, [](CArchive& ar) {
        std::unique_ptr<CObject> p(ar.ReadObject(RUNTIME_CLASS(CObList)));
        auto* l2 = static_cast<CObList*>(p.get());
        // Stops here on a wrong count, because GetHead throws on an empty list.
        ASSERT_EQ(l2->GetCount(), 2);
        EXPECT_EQ(l2->GetHead(), l2->GetTail());
        // The list does not delete its elements. Head and tail are one object, so exactly one
        // owner may take it.
        std::unique_ptr<CObject> a(l2->GetHead());
        EXPECT_EQ(static_cast<CStringArray*>(a.get())->GetAt(0), _T("x"));
    });
}
