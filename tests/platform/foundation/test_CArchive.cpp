#include "ArchiveTestUtil.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_set>
#include <set>
#include <unistd.h>

// Test objects keep count of themselves, so that a test can free those that a
// failed load made and never handed out.
class CTracked : public CObject {
public:
    CTracked() { Live().insert(this); }
    ~CTracked() override { Live().erase(this); }
    static std::set<CTracked*>& Live() {
        static std::set<CTracked*> s;
        return s;
    }
    static void DeleteAll() {
        while (!Live().empty()) delete *Live().begin();
    }
};

// A small graph of test classes: nodes with a name and a link, and leaves.
class CTestNode : public CTracked {
    DECLARE_SERIAL(CTestNode)
public:
    int m_value = 0;
    CString m_name;
    CObject* m_pNext = nullptr;
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) ar << m_value << m_name << m_pNext;
        else ar >> m_value >> m_name >> m_pNext;
    }
};
IMPLEMENT_SERIAL(CTestNode, CObject, 1)

class CTestLeaf : public CTracked {
    DECLARE_SERIAL(CTestLeaf)
public:
    WORD m_w = 0;
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) ar << m_w;
        else ar >> m_w;
    }
};
IMPLEMENT_SERIAL(CTestLeaf, CObject, 2)

// Reads its older schema 1 (no second field) as well as the current 2.
class CTestVersioned : public CObject {
    DECLARE_SERIAL(CTestVersioned)
public:
    UINT m_loadedSchema = 0;
    WORD m_a = 0, m_b = 0;
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar << m_a << m_b;
        } else {
            m_loadedSchema = ar.GetObjectSchema();
            ar >> m_a;
            if (m_loadedSchema >= 2) ar >> m_b;
        }
    }
};
IMPLEMENT_SERIAL(CTestVersioned, CObject, VERSIONABLE_SCHEMA | 2)

// Owns the object it reads; a non-zero check word after it makes its reading fail.
class CTestOwner : public CTracked {
    DECLARE_SERIAL(CTestOwner)
public:
    CObject* m_pChild = nullptr;
    ~CTestOwner() override { delete m_pChild; }
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar << m_pChild << WORD(0);
            return;
        }
        ar >> m_pChild;
        WORD check = 0;
        ar >> check;
        if (check) AfxThrowArchiveException(CArchiveException::badSchema);
    }
};
IMPLEMENT_SERIAL(CTestOwner, CObject, 1)

// Names other peers (not its own) and owns one object; a non-zero fail word after them makes its
// reading fail. Its destructor follows every name, as a variable walks its lists: a peer named
// must be alive when it goes, unless it let go of it first.
class CTestPeer : public CTracked {
    DECLARE_SERIAL(CTestPeer)
public:
    std::vector<CTestPeer*> m_named;
    CObject* m_pOwned = nullptr;
    WORD m_fail = 0;
    int m_nTouched = 0;
    ~CTestPeer() override {
        for (CTestPeer* p : m_named) ++p->m_nTouched;
        delete m_pOwned;
    }
    void LetGoOfLoaded(const std::unordered_set<const CObject*>& going) override {
        std::erase_if(m_named, [&](CTestPeer* p) { return going.count(p) != 0; });
        if (going.count(m_pOwned)) m_pOwned = nullptr;
    }
    // The peers it names are not its own, even those written in full inside it.
    BOOL OwnsLoaded(const CObject* pOb) const override { return pOb && pOb == m_pOwned; }
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar << WORD(m_named.size());
            for (CTestPeer* p : m_named) ar << static_cast<CObject*>(p);
            ar << m_pOwned << m_fail;
            return;
        }
        WORD n = 0;
        ar >> n;
        for (WORD i = 0; i < n; ++i) m_named.push_back(static_cast<CTestPeer*>(ar.ReadObject(RUNTIME_CLASS(CTestPeer))));
        ar >> m_pOwned >> m_fail;
        if (m_fail) AfxThrowArchiveException(CArchiveException::badSchema);
    }
};
IMPLEMENT_SERIAL(CTestPeer, CObject, 1)

class CTestDynamicOnly : public CObject {
    DECLARE_DYNAMIC(CTestDynamicOnly)
};
IMPLEMENT_DYNAMIC(CTestDynamicOnly, CObject)

namespace {

// Text of n units with a non-ASCII letter every seventh place.
CString PatternText(int n) {
    std::u16string s;
    for (int i = 0; i < n; ++i) s += i % 7 == 3 ? u'\u00E9' : char16_t(u'a' + i % 26);
    return CString(s);
}
Bytes Utf16Body(int n) {
    Bytes b;
    CString s = PatternText(n);
    for (int i = 0; i < n; ++i) { b.push_back(BYTE(s[i] & 0xFF)); b.push_back(BYTE(s[i] >> 8)); }
    return b;
}
Bytes Cp1252Body(int n) {
    Bytes b;
    CString s = PatternText(n);
    for (int i = 0; i < n; ++i) b.push_back(BYTE(s[i]));   // all of the pattern is Latin-1 = cp1252 here
    return b;
}

struct StringCase {
    int length;
    const char* unicodePrefix;
    const char* ansiPrefix;
};
const StringCase kStringCases[] = {
    {0, "FF FE FF 00", "00"},
    {1, "FF FE FF 01", "01"},
    {254, "FF FE FF FE", "FE"},
    {255, "FF FE FF FF FF 00", "FF FF 00"},
    {65534, "FF FE FF FF FF FF FE FF 00 00", "FF FF FF FE FF 00 00"},
    {65535, "FF FE FF FF FF FF FF FF 00 00", "FF FF FF FF FF 00 00"},
    {70000, "FF FE FF FF FF FF 70 11 01 00", "FF FF FF 70 11 01 00"},
};

} // namespace

TEST(CArchive, StringsInUnicodeFormAreByteExact) {
    for (const StringCase& c : kStringCases) {
        SCOPED_TRACE(c.length);
        const CString text = PatternText(c.length);
        const Bytes expected = Hex(c.unicodePrefix) + Utf16Body(c.length);
        EXPECT_TRUE(Store([&](CArchive& ar) { ar << text; }) == expected);
        // Read back, followed by a sentinel that must come next.
        Load(expected + Hex("AA"), [&](CArchive& ar) {
            CString s;
            BYTE sentinel = 0;
            ar >> s >> sentinel;
            EXPECT_EQ(s, text);
            EXPECT_EQ(sentinel, 0xAA);
        });
    }
}

TEST(CArchive, StringsInAnsiFormReadWithTheCodePage) {
    marlo::SetAnsiCodePage(1252);
    for (const StringCase& c : kStringCases) {
        SCOPED_TRACE(c.length);
        const Bytes fixture = Hex(c.ansiPrefix) + Cp1252Body(c.length);
        Load(fixture + Hex("AA"), [&](CArchive& ar) {
            CString s;
            BYTE sentinel = 0;
            ar >> s >> sentinel;
            EXPECT_EQ(s, PatternText(c.length));
            EXPECT_EQ(sentinel, 0xAA);
        });
        // The ANSI length form, written by hand, gives the same prefix.
        Bytes written = Store([&](CArchive& ar) {
            AfxWriteStringLength(ar, ULONGLONG(c.length), FALSE);
            Bytes body = Cp1252Body(c.length);
            ar.Write(body.data(), UINT(body.size()));
        });
        EXPECT_TRUE(written == fixture);
    }
    // The same byte means another letter in another code page.
    marlo::SetAnsiCodePage(1251);
    Load(Hex("02 41 E9"), [](CArchive& ar) {
        CString s;
        ar >> s;
        EXPECT_EQ(s, _T("A\u0439"));
    });
    marlo::SetAnsiCodePage(1252);
}

TEST(CArchive, PrimitivesAndCountsAreLittleEndian) {
    Bytes b = Store([](CArchive& ar) {
        ar << BYTE(1) << WORD(0x0203) << DWORD(0x04050607) << LONG(-2) << BOOL(TRUE) << short(-3) << 1.5f << -2.25
           << LONGLONG(0x0102030405060708) << true << _T('Z');
        ar.WriteCount(0);
        ar.WriteCount(0xFFFE);
        ar.WriteCount(0xFFFF);
        ar.WriteCount(0x12345);
    });
    EXPECT_EQ(ToHex(b), ToHex(Hex("01 0302 07060504 FEFFFFFF 01000000 FDFF 0000C03F 00000000000002C0"
                                  "0807060504030201 01 5A00"
                                  "0000 FEFF FFFF FFFF0000 FFFF 45230100")));
    Load(b, [](CArchive& ar) {
        BYTE by; WORD w; DWORD dw; LONG l; BOOL f; short sh; float fl; double d; LONGLONG ll; bool bo; TCHAR ch;
        ar >> by >> w >> dw >> l >> f >> sh >> fl >> d >> ll >> bo >> ch;
        EXPECT_EQ(by, 1);
        EXPECT_EQ(w, 0x0203);
        EXPECT_EQ(dw, 0x04050607u);
        EXPECT_EQ(l, -2);
        EXPECT_EQ(f, TRUE);
        EXPECT_EQ(sh, -3);
        EXPECT_EQ(fl, 1.5f);
        EXPECT_EQ(d, -2.25);
        EXPECT_EQ(ll, 0x0102030405060708);
        EXPECT_TRUE(bo);
        EXPECT_EQ(ch, u'Z');
        EXPECT_EQ(ar.ReadCount(), 0u);
        EXPECT_EQ(ar.ReadCount(), 0xFFFEu);
        EXPECT_EQ(ar.ReadCount(), 0xFFFFu);
        EXPECT_EQ(ar.ReadCount(), 0x12345u);
    });
}

namespace {

// The graph A(7, "A", next L1), B(8, "", next A), written as A, B, A, L2, null.
Bytes GraphFixture() {
    return Hex("FFFF 0100 0900") + Ascii("CTestNode") +  // new class, schema 1, index 1
           Hex("07000000 FFFEFF01 4100") +                 // A (index 2): value, name
           Hex("FFFF 0200 0900") + Ascii("CTestLeaf") +  // A.next: new class, index 3
           Hex("3412") +                                   // L1 (index 4)
           Hex("0180") +                                   // class index 1
           Hex("08000000 FFFEFF00") +                      // B (index 5)
           Hex("0200") +                                   // B.next: object index 2
           Hex("0200") +                                   // A again
           Hex("0380 7856") +                              // L2 (index 6) of class index 3
           Hex("0000");                                    // null
}

struct Graph {
    std::unique_ptr<CTestNode> a{new CTestNode}, b{new CTestNode};
    std::unique_ptr<CTestLeaf> l1{new CTestLeaf}, l2{new CTestLeaf};
    Graph() {
        a->m_value = 7;
        a->m_name = _T("A");
        a->m_pNext = l1.get();
        b->m_value = 8;
        b->m_pNext = a.get();
        l1->m_w = 0x1234;
        l2->m_w = 0x5678;
    }
};

} // namespace

TEST(CArchive, ObjectGraphIsByteExactAndReadsBack) {
    Graph g;
    Bytes b = Store([&](CArchive& ar) { ar << g.a.get() << g.b.get() << g.a.get() << g.l2.get() << (CObject*)nullptr; });
    EXPECT_EQ(ToHex(b), ToHex(GraphFixture()));

    Load(b, [](CArchive& ar) {
        CObject *p1, *p2, *p3, *p4, *p5;
        ar >> p1 >> p2 >> p3 >> p4 >> p5;
        std::unique_ptr<CObject> own1(p1), own2(p2), own4(p4);
        ASSERT_TRUE(p1 && p1->IsKindOf(RUNTIME_CLASS(CTestNode)));
        auto* a = static_cast<CTestNode*>(p1);
        auto* b = DYNAMIC_DOWNCAST(CTestNode, p2);
        ASSERT_TRUE(b);
        EXPECT_EQ(a->m_value, 7);
        EXPECT_EQ(a->m_name, _T("A"));
        EXPECT_EQ(b->m_value, 8);
        EXPECT_TRUE(b->m_name.IsEmpty());
        EXPECT_EQ(p3, p1);         // the repeated object is the same object
        EXPECT_EQ(b->m_pNext, p1);
        auto* l1 = DYNAMIC_DOWNCAST(CTestLeaf, a->m_pNext);
        ASSERT_TRUE(l1);
        std::unique_ptr<CObject> ownL1(l1);
        EXPECT_EQ(l1->m_w, 0x1234);
        auto* l2 = DYNAMIC_DOWNCAST(CTestLeaf, p4);
        ASSERT_TRUE(l2);
        EXPECT_EQ(l2->m_w, 0x5678);
        EXPECT_EQ(p5, nullptr);
    });
}

TEST(CArchive, BigIndexesUseTheEscapeTag) {
    // 0x7FFF leaves take indexes 2..0x8000 (class CTestLeaf is 1); then class
    // CTestNode gets 0x8001, beyond what a class tag word can hold.
    std::vector<std::unique_ptr<CTestLeaf>> leaves;
    for (int i = 0; i < 0x7FFF; ++i) {
        leaves.emplace_back(new CTestLeaf);
        leaves.back()->m_w = WORD(i);
    }
    CTestNode n, m;
    Bytes b = Store([&](CArchive& ar) {
        for (auto& l : leaves) ar << l.get();
        ar << &n << &m << leaves[0x7FFC].get() << leaves.back().get() << leaves[0].get();
    });
    const Bytes tail = Hex("FF7F 01800080") +             // class index 0x8001, big form
                       Hex("00000000 FFFEFF00 0000") +     // m
                       Hex("FE7F") +                       // object index 0x7FFE: still small
                       Hex("FF7F 00800000") +              // object index 0x8000: big form
                       Hex("0200");                        // object index 2
    ASSERT_GT(b.size(), tail.size());
    EXPECT_EQ(ToHex(Bytes(b.end() - long(tail.size()), b.end())), ToHex(tail));

    Load(b, [&](CArchive& ar) {
        std::vector<std::unique_ptr<CObject>> owned;
        CObject* p = nullptr;
        for (int i = 0; i < 0x7FFF; ++i) {
            ar >> p;
            owned.emplace_back(p);
        }
        CObject *pn, *pm, *r1, *r2, *r3;
        ar >> pn >> pm >> r1 >> r2 >> r3;
        owned.emplace_back(pn);
        owned.emplace_back(pm);
        EXPECT_TRUE(pm->IsKindOf(RUNTIME_CLASS(CTestNode)));
        EXPECT_EQ(r1, owned[0x7FFC].get());
        EXPECT_EQ(r2, owned[0x7FFE].get());
        EXPECT_EQ(r3, owned[0].get());
        EXPECT_EQ(static_cast<CTestLeaf*>(r2)->m_w, 0x7FFE);
    });
}

TEST(CArchive, ClassesAloneAndSchemas) {
    Bytes b = Store([](CArchive& ar) {
        ar.WriteClass(RUNTIME_CLASS(CTestNode));
        ar.SerializeClass(RUNTIME_CLASS(CTestNode));
    });
    EXPECT_EQ(ToHex(b), ToHex(Hex("FFFF 0100 0900") + Ascii("CTestNode") + Hex("0180")));
    Load(b, [](CArchive& ar) {
        EXPECT_EQ(ar.ReadClass(RUNTIME_CLASS(CObject)), RUNTIME_CLASS(CTestNode));
        ar.SerializeClass(RUNTIME_CLASS(CTestNode));
        EXPECT_EQ(ar.GetObjectSchema(), 1u);
        EXPECT_EQ(ar.GetObjectSchema(), UINT(-1));   // answered once
    });

    // A versionable class reads an older schema; the schema is remembered for
    // later objects of the class.
    Bytes old = Hex("FFFF 0100 0E00") + Ascii("CTestVersioned") + Hex("1100") + Hex("0180 2200");
    Load(old, [](CArchive& ar) {
        std::unique_ptr<CObject> p1(ar.ReadObject(RUNTIME_CLASS(CTestVersioned)));
        std::unique_ptr<CObject> p2(ar.ReadObject(RUNTIME_CLASS(CTestVersioned)));
        auto* v1 = static_cast<CTestVersioned*>(p1.get());
        auto* v2 = static_cast<CTestVersioned*>(p2.get());
        EXPECT_EQ(v1->m_loadedSchema, 1u);
        EXPECT_EQ(v1->m_a, 0x11);
        EXPECT_EQ(v2->m_loadedSchema, 1u);
        EXPECT_EQ(v2->m_a, 0x22);
    });
    // The current schema is written without the versionable bit.
    CTestVersioned v;
    v.m_a = 1;
    v.m_b = 2;
    EXPECT_EQ(ToHex(Store([&](CArchive& ar) { ar << &v; })),
              ToHex(Hex("FFFF 0200 0E00") + Ascii("CTestVersioned") + Hex("0100 0200")));
}

TEST(CArchive, BadInputThrowsTheArchiveException) {
    const Bytes leaf = Hex("FFFF 0200 0900") + Ascii("CTestLeaf") + Hex("3412");   // class 1, object 2
    struct Case {
        const char* what;
        Bytes bytes;
        int cause;
    } cases[] = {
        {"unknown class", Hex("FFFF 0100 0500") + Ascii("CNope"), CArchiveException::badClass},
        {"class name cut short", Hex("FFFF 0100 0900") + Ascii("CTest"), CArchiveException::badClass},
        {"class name too long", Hex("FFFF 0100 4000") + Bytes(64, 'A'), CArchiveException::badClass},
        {"wrong schema", Hex("FFFF 0300 0900") + Ascii("CTestNode"), CArchiveException::badSchema},
        {"reference to nothing", Hex("0500"), CArchiveException::badIndex},
        {"class tag to nothing", Hex("0580"), CArchiveException::badIndex},
        {"big tag to nothing", Hex("FF7F 09000000"), CArchiveException::badIndex},
        {"class tag zero", Hex("0080"), CArchiveException::badIndex},
        {"class tag naming an object", leaf + Hex("0280"), CArchiveException::badIndex},
        {"object reference naming a class", leaf + Hex("0100"), CArchiveException::badIndex},
        {"empty stream", Bytes{}, CArchiveException::endOfFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int cause = ArchiveCause([&] {
            Load(c.bytes, [](CArchive& ar) {
                for (;;) {
                    CObject* p;
                    ar >> p;
                }
            });
        });
        CTracked::DeleteAll();
        EXPECT_EQ(cause, c.cause);
    }
    // A requested class that the stored object does not derive from.
    EXPECT_EQ(ArchiveCause([&] { Load(leaf, [](CArchive& ar) { ar.ReadObject(RUNTIME_CLASS(CTestNode)); }); }),
              CArchiveException::badClass);
}

TEST(CArchive, EveryTruncationOfAGraphThrows) {
    const Bytes full = GraphFixture();
    for (size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        int cause = ArchiveCause([&] {
            Load(Bytes(full.begin(), full.begin() + long(n)), [](CArchive& ar) {
                CObject* p;
                for (int i = 0; i < 5; ++i) ar >> p;
            });
        });
        CTracked::DeleteAll();
        EXPECT_TRUE(cause == CArchiveException::endOfFile || cause == CArchiveException::badClass) << cause;
    }
}

TEST(CArchive, HostileLengthsFailWithoutHugeAllocations) {
    const char* cases[] = {
        "FF FFFF F0FFFF7F 6162",                    // ANSI, 2 GB claimed, 2 bytes there
        "FF FEFF FF FFFF F0FFFF3F 6100",            // UTF-16, 1 G units claimed
        "FF FFFF FFFFFFFF 0000000000000100 61",     // 64-bit length far beyond any string
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        int cause = ArchiveCause([&] { Load(Hex(c), [](CArchive& ar) { CString s; ar >> s; }); });
        EXPECT_TRUE(cause == CArchiveException::endOfFile || cause == CArchiveException::badIndex) << cause;
    }
    // A count far beyond the data: the array fails at the end of the data.
    EXPECT_EQ(ArchiveCause([] { Load(Hex("FFFF F0FFFFFF 00"), [](CArchive& ar) { CStringArray a; a.Serialize(ar); }); }),
              CArchiveException::endOfFile);
    EXPECT_EQ(ArchiveCause([] { Load(Hex("FFFF F0FFFFFF 00"), [](CArchive& ar) { CByteArray a; a.Serialize(ar); }); }),
              CArchiveException::endOfFile);
}

TEST(CArchive, DirectionAndSerializabilityAreChecked) {
    EXPECT_EQ(ArchiveCause([] { Load(Hex("00"), [](CArchive& ar) { ar << BYTE(1); }); }), CArchiveException::readOnly);
    EXPECT_EQ(ArchiveCause([] { Store([](CArchive& ar) { BYTE b; ar >> b; }); }), CArchiveException::writeOnly);
    CTestDynamicOnly d;
    EXPECT_THROW(Store([&](CArchive& ar) { ar << &d; }), CNotSupportedException);
}

TEST(CArchive, RawReadsAndFilePositionAfterLoading) {
    char path[] = "/tmp/marlo_archiveXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const CString name = CString::FromUtf8(path);
    {
        CFile f(name, CFile::modeCreate | CFile::modeWrite);
        CArchive ar(&f, CArchive::store);
        ar << DWORD(1) << DWORD(2);
        Bytes big(200000, 0x5A);
        ar.Write(big.data(), UINT(big.size()));
        ar.Close();
        EXPECT_EQ(f.GetLength(), 8u + 200000u);
    }
    {
        CFile f(name, CFile::modeRead);
        CArchive ar(&f, CArchive::load);
        EXPECT_EQ(ar.m_strFileName, f.GetFilePath());
        DWORD a;
        ar >> a;
        ar.Close();
        // Loading read ahead, but closing gives the unread bytes back.
        EXPECT_EQ(f.GetPosition(), 4u);
    }
    {
        CFile f(name, CFile::modeRead);
        CArchive ar(&f, CArchive::load);
        Bytes got(300000);
        EXPECT_EQ(ar.Read(got.data(), UINT(got.size())), 200008u);   // short only at the end
        EXPECT_EQ(got[8], 0x5A);
        EXPECT_EQ(got[200007], 0x5A);
    }
    CFile::Remove(name);
}

// Every stored field names its width: long (8 bytes here, 4 in the format) does not compile.
template <class T> concept StoresAndLoads = requires(CArchive& a, T v) { a << v; a >> v; };
static_assert(!StoresAndLoads<long>);
static_assert(!StoresAndLoads<unsigned long>);
static_assert(StoresAndLoads<LONGLONG> && StoresAndLoads<ULONGLONG> && StoresAndLoads<LONG> && StoresAndLoads<DWORD>);

TEST(CArchive, AnObjectThatFailsToReadIsFreed) {
    CTracked::DeleteAll();
    // a node whose name is cut short: created, put in the load array, then its Serialize throws
    const Bytes cut = Hex("FFFF 0100 0900") + Ascii("CTestNode") + Hex("07000000 FFFEFF05 4100");
    EXPECT_EQ(ArchiveCause([&] { Load(cut, [](CArchive& ar) { ar.ReadObject(nullptr); }); }),
              CArchiveException::endOfFile);
    EXPECT_TRUE(CTracked::Live().empty()) << "the half-read object leaked";
}

TEST(CArchive, BackReferencesToObjectsGoneWithAFailedReadAreRefused) {
    CTracked::DeleteAll();
    // slots: 1 class CTestOwner, 2 the owner, 3 class CTestLeaf, 4 the leaf it owns; then the
    // owner's check word, and the stream goes on with a reference
    auto owner = [](const char* check) {
        return Hex("FFFF 0100 0A00") + Ascii("CTestOwner") + Hex("FFFF 0200 0900") + Ascii("CTestLeaf") + Hex("3412") +
               Hex(check);
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool forgetOwner; // the reader drops the owner it read, clearing its slot first
        int cause;        // of the reference that follows; -1: it reads as the null object
    } cases[] = {
        {"leaf owned by an owner whose reading failed", owner("0100") + Hex("0400"), false, CArchiveException::badIndex},
        {"the owner whose reading failed", owner("0100") + Hex("0200"), false, CArchiveException::badIndex},
        {"its class, still a class", owner("0100") + Hex("0380 3412"), false, -1},
        {"an owner the reader dropped", owner("0000") + Hex("0200"), true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int cause = -2;
        Load(c.bytes, [&](CArchive& ar) {
            try {
                CObject* o = ar.ReadObject(nullptr);
                if (c.forgetOwner) {
                    ar.ForgetLoadedObject(o);
                    delete o;
                }
            } catch (CArchiveException&) {
            }
            EXPECT_TRUE(CTracked::Live().empty());
            cause = ArchiveCause([&] {
                CObject* o = ar.ReadObject(nullptr);
                EXPECT_EQ(o != nullptr, c.bytes.back() == 0x12); // only the new leaf is an object
                delete o;
            });
        });
        EXPECT_EQ(cause, c.cause);
        CTracked::DeleteAll();
    }
}

// A stored CObArray of two leaves, cut in the second: the array's read fails after the first
// leaf was read whole. Nothing holds that leaf (the array holding it is freed): the archive frees
// it when it is closed or destroyed, unless a reader took it.
TEST(CArchive, WhatAFailedReadLeftThatNobodyTookGoesWithTheArchive) {
    CTracked::DeleteAll();
    CObArray stored;
    CTestLeaf first, second;
    stored.Add(&first);
    stored.Add(&second);
    Bytes bytes = Store([&](CArchive& ar) { ar << &stored; });
    bytes.pop_back();
    CTracked::Live().clear(); // the leaves stored are on the stack
    for (int way : {0, 1, 2}) {
        SCOPED_TRACE(way); // 0 the archive destroyed, 1 closed, 2 a reader takes the leaf
        std::vector<CArchive::LoadedObject> taken;
        Load(bytes, [&](CArchive& ar) {
            EXPECT_EQ(ArchiveCause([&] { ar.ReadObject(nullptr); }), CArchiveException::endOfFile);
            EXPECT_EQ(CTracked::Live().size(), 1u) << "the first leaf lives until the archive goes";
            if (way == 1) {
                ar.Close();
                EXPECT_TRUE(CTracked::Live().empty());
            } else if (way == 2) {
                taken = ar.TakeFailedReadSurvivors();
            }
        });
        if (way == 2) {
            ASSERT_EQ(taken.size(), 1u);
            EXPECT_EQ(CTracked::Live().size(), 1u) << "what a reader took is the reader's";
            delete taken[0].p;
        }
        EXPECT_TRUE(CTracked::Live().empty());
    }
}

// Peers as `make` links them (p[0] to p[3], stored in that order at the top level, objects they
// name or own written where they first appear), stored and their graph freed by hand.
static Bytes StorePeers(const std::function<void(CTestPeer* p)>& make) {
    CTestPeer p[4];
    make(p);
    Bytes bytes = Store([&](CArchive& ar) {
        for (CTestPeer& peer : p) ar << static_cast<CObject*>(&peer);
    });
    for (CTestPeer& peer : p) peer.m_named.clear(), peer.m_pOwned = nullptr;
    CTracked::Live().clear();
    return bytes;
}

// Everything an archive makes while a load is open is the load's: a failed read frees none of
// it, and the load frees what its reader does not keep, once each, after every object it made let
// go of its links to what goes. Peers follow their names when they go and may own an object read
// before them (freed in the order they were made without letting go, or at once when their read
// fails, they would reach freed memory or free twice; the sanitizer builds check).
TEST(CArchive, ALoadFreesWhatItsReaderDoesNotKeepOnceEach) {
    CTracked::DeleteAll();
    struct Case {
        const char* what;
        std::function<void(CTestPeer* p)> make;
        int failAt;                 // the top-level peer whose read fails (caught and gone on from)
        bool commit;                // the reader keeps the rest; else the load fails whole
        std::vector<int> freeByHand; // of the peers read at the top level, freed through the load
    } cases[] = {
        {"a peer owning one read before it, naming it, then failing",
         [](CTestPeer* p) { p[1].m_named = {&p[0]}; p[1].m_pOwned = &p[0]; p[1].m_fail = 1; }, -1, false, {}},
        {"peers naming one another across a failed read inside",
         [](CTestPeer* p) {
             p[0].m_pOwned = &p[1];
             p[1].m_named = {&p[0]};
             p[1].m_pOwned = &p[2];
             p[2].m_named = {&p[1], &p[0]};
             p[0].m_fail = 1;
         }, -1, false, {}},
        {"a failed read caught: it goes, the others stay",
         [](CTestPeer* p) { p[1].m_named = {&p[0]}; p[1].m_pOwned = &p[2]; p[2].m_named = {&p[1]}; p[1].m_fail = 1;
                            p[3].m_named = {&p[0]}; }, 1, true, {}},
        {"the reader lets one go that others name and own",
         [](CTestPeer* p) { p[1].m_named = {&p[0]}; p[2].m_named = {&p[1], &p[0]}; p[3].m_pOwned = &p[1]; }, -1, true, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = StorePeers(c.make);
        std::vector<CObject*> kept;
        int cause = -1;
        Load(bytes, [&](CArchive& ar) {
            cause = ArchiveCause([&] {
                CArchive::OwnedLoad load(ar);
                std::vector<CObject*> top;
                for (int i = 0; i < 4; ++i) {
                    if (i == c.failAt) {
                        EXPECT_EQ(ArchiveCause([&] { ar.ReadObject(nullptr); }), CArchiveException::badSchema);
                        break; // the rest names the failed peer's objects, whose slots are gone

                    }
                    top.push_back(ar.ReadObject(nullptr));
                }
                if (c.failAt >= 0) {
                    const size_t before = CTracked::Live().size();
                    load.FreeFailedReads();
                    EXPECT_EQ(CTracked::Live().size(), before - 2) << "the failed peer and the one it owned";
                }
                std::unordered_set<const CObject*> going;
                for (int i : c.freeByHand) going.insert(top[size_t(i)]);
                load.Free(going);
                if (c.commit) {
                    kept = load.GetObjects();
                    load.Commit();
                }
            });
        });
        if (!c.commit) {
            EXPECT_EQ(cause, CArchiveException::badSchema);
            EXPECT_TRUE(CTracked::Live().empty()) << "a failed load leaves nothing";
            continue;
        }
        EXPECT_EQ(cause, -1);
        EXPECT_EQ(CTracked::Live().size(), kept.size());
        // What stays names and owns only what stays.
        const std::unordered_set<const CObject*> all(kept.begin(), kept.end());
        for (CObject* o : kept) {
            auto* peer = static_cast<CTestPeer*>(o);
            for (CTestPeer* named : peer->m_named) EXPECT_TRUE(all.count(named));
            EXPECT_TRUE(!peer->m_pOwned || all.count(peer->m_pOwned));
            peer->LetGoOfLoaded(all);
        }
        CTracked::DeleteAll();
    }
}

// A load keeps what its reader holds (the roots) with what those own of what was read inside
// them, and frees the rest once: peers read inside a root that it only names, top-level peers
// that are no root, and what an unkept peer owns. Freeing reaches nothing freed before (the
// sanitizer builds check).
TEST(CArchive, ALoadKeepsWhatItsRootsOwnAndFreesTheRest) {
    CTracked::DeleteAll();
    // p[0] owns p[1] and names p[2] (both written in full inside it); p[3] names p[2] and p[1].
    const Bytes bytes = StorePeers([](CTestPeer* p) {
        p[0].m_named = {&p[2]};
        p[0].m_pOwned = &p[1];
        p[3].m_named = {&p[2], &p[1]};
    });
    const struct {
        const char* what;
        std::vector<int> roots, kept;
    } cases[] = {
        {"a root keeps what it owns, not what it names", {0}, {0, 1}},
        {"a peer that names others keeps none of them", {0, 3}, {0, 1, 3}},
        {"a root read inside another stays when the other goes", {2}, {2}},
        {"an owned peer named as a root stays when its owner goes", {1, 3}, {1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CObject*> top;
        Load(bytes, [&](CArchive& ar) {
            CArchive::OwnedLoad load(ar);
            for (int i = 0; i < 4; ++i) top.push_back(ar.ReadObject(RUNTIME_CLASS(CTestPeer)));
            std::unordered_set<const CObject*> roots;
            for (int i : c.roots) roots.insert(top[size_t(i)]);
            load.Free(load.Unheld(roots));
            load.Commit();
        });
        std::set<CTracked*> expected;
        for (int i : c.kept) expected.insert(static_cast<CTestPeer*>(top[size_t(i)]));
        EXPECT_EQ(CTracked::Live(), expected);
        // What stays names only what stays.
        for (CTracked* t : CTracked::Live()) {
            auto* peer = static_cast<CTestPeer*>(t);
            for (CTestPeer* named : peer->m_named) EXPECT_TRUE(expected.count(named));
            EXPECT_TRUE(!peer->m_pOwned || expected.count(static_cast<CTestPeer*>(peer->m_pOwned)));
        }
        const std::unordered_set<const CObject*> all(CTracked::Live().begin(), CTracked::Live().end());
        for (CTracked* t : CTracked::Live()) t->LetGoOfLoaded(all);
        CTracked::DeleteAll();
    }
}

// An object a load made that goes while the stream is still read: freed by the load, a later
// back reference to it (or to what went with it) reads as none; freed by anyone else (an owner
// freeing what it owns), a later back reference is refused, never handed freed memory.
TEST(CArchive, ALaterBackReferenceNeverReachesAnObjectALoadMadeAndFreed) {
    CTracked::DeleteAll();
    CTestPeer owner, owned;
    owner.m_pOwned = &owned;
    // The owner with what it owns, then back references to both.
    const Bytes bytes = Store([&](CArchive& ar) { ar << &owner << &owned << &owner; });
    owner.m_pOwned = nullptr;
    CTracked::Live().clear();
    const struct {
        const char* what;
        bool byTheLoad;
        int cause; // of reading the back reference to the owned object
    } cases[] = {
        {"freed by the load with what it owns", true, -1},
        {"freed by hand, its destructor freeing what it owns", false, CArchiveException::badIndex},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Load(bytes, [&](CArchive& ar) {
            CArchive::OwnedLoad load(ar);
            CObject* read = ar.ReadObject(RUNTIME_CLASS(CTestPeer));
            if (c.byTheLoad)
                load.Free(load.WithOwned(read));
            else
                delete read;
            EXPECT_TRUE(CTracked::Live().empty());
            CObject* again = nullptr;
            EXPECT_EQ(ArchiveCause([&] { again = ar.ReadObject(nullptr); }), c.cause);
            EXPECT_EQ(again, nullptr);
            if (c.byTheLoad) {
                EXPECT_EQ(ar.ReadObject(nullptr), nullptr);
            } else {
                EXPECT_EQ(ArchiveCause([&] { ar.ReadObject(nullptr); }), CArchiveException::badIndex);
            }
        });
        EXPECT_TRUE(CTracked::Live().empty());
    }
}

TEST(CArchive, NestingIsBoundedInsteadOfOverflowingTheStack) {
    CTracked::DeleteAll();
    // each node's next is a new node of class index 1
    auto chain = [](int levels) {
        Bytes b = Hex("FFFF 0100 0900") + Ascii("CTestNode") + Hex("00000000 FFFEFF00");
        const Bytes level = Hex("0180 00000000 FFFEFF00");
        b.reserve(b.size() + size_t(levels) * level.size() + 2);
        for (int i = 1; i < levels; ++i) b.insert(b.end(), level.begin(), level.end());
        return b + Hex("0000");
    };
    int depth = 0;
    Load(chain(1000), [&](CArchive& ar) {
        for (CObject* p = ar.ReadObject(nullptr); p; p = static_cast<CTestNode*>(p)->m_pNext) ++depth;
    });
    EXPECT_EQ(depth, 1000);
    CTracked::DeleteAll();
    EXPECT_EQ(ArchiveCause([&] { Load(chain(100000), [](CArchive& ar) { ar.ReadObject(nullptr); }); }),
              CArchiveException::genericException);
    EXPECT_TRUE(CTracked::Live().empty());
}

TEST(CArchive, MappingNullWhileLoadingTakesNoIndex) {
    CTracked::DeleteAll();
    // class CTestLeaf is index 1, the leaf 2, and "0200" refers back to the leaf
    const Bytes b = Hex("FFFF 0200 0900") + Ascii("CTestLeaf") + Hex("3412 0200");
    Load(b, [](CArchive& ar) {
        ar.MapObject(nullptr);
        CObject* leaf = ar.ReadObject(nullptr);
        CObject* again = ar.ReadObject(nullptr);
        EXPECT_EQ(again, leaf);
    });
    CTracked::DeleteAll();
}

TEST(CArchive, CollectionsStoreWindowsWidths) {
    CArray<long, long> longs;
    longs.Add(-2);
    longs.Add(3);
    CArray<unsigned long, unsigned long> ulongs;
    ulongs.Add(0xFFFFFFFFul);
    Bytes b = Store([&](CArchive& ar) {
        longs.Serialize(ar);
        ulongs.Serialize(ar);
    });
    EXPECT_EQ(ToHex(b), ToHex(Hex("0200 FEFFFFFF 03000000 0100 FFFFFFFF")));
    Load(b, [](CArchive& ar) {
        CArray<long, long> l;
        CArray<unsigned long, unsigned long> u;
        l.Serialize(ar);
        u.Serialize(ar);
        ASSERT_EQ(l.GetSize(), 2);
        EXPECT_EQ(l[0], -2);
        EXPECT_EQ(u[0], 0xFFFFFFFFul);
    });
    // a value that 32 bits cannot hold is refused, not cut
    CArray<long, long> big;
    big.Add(long(1) << 40);
    EXPECT_EQ(ArchiveCause([&] { Store([&](CArchive& ar) { big.Serialize(ar); }); }),
              CArchiveException::genericException);
    // 64-bit map keys hash both halves, which decides the order stored pairs are written in
    EXPECT_EQ(HashKey<LONGLONG>(0x0000000100000001LL), 0u);
    EXPECT_EQ(HashKey<LONGLONG>(0x0000000500000000LL), HashKey<DWORD>(5));
    EXPECT_EQ(HashKey<LONGLONG>(7), HashKey<DWORD>(7));
}
