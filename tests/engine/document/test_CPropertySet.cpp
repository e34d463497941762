/*
 * Checks property sets as bytes and as objects. Most tests fill a set or lay out a stream by hand,
 * pass it through WriteToBuffer and ReadFromBuffer, and compare what comes back. ValueBytes cuts
 * one value out of a written stream, so layouts can be compared byte for byte. Other tests feed in
 * foreign, cut, damaged and self-overlapping streams, use properties through their automation
 * interface, or write them to a storage stream.
 */
#include "document/CPropertySet.h"
#include "engine/document/PropertyBytes.h"

#include "platform/foundation/CodePage.h"

#include <QtCore/QtEndian>
#include <gtest/gtest.h>
#include <random>

using namespace marlo;

namespace {

// All sixteen bytes differ, so a field written in the wrong byte order shows up in a comparison.
const GUID kFmt{0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};

using propbytes::Bytes;
using propbytes::Dw;

// The value block of the only property (identifier id) of a one-section set.
QByteArray ValueBytes(CPropertySet& set, DWORD id)
{
    QByteArray s;
    EXPECT_TRUE(set.WriteToBuffer(s));
    // The header takes 28 bytes and the section's GUID 16 more, so the offset of the first section
    // stands at 44. Further sections are not looked at.
    const qsizetype sec = Dw(s, 44);
    // A section starts with its size and its entry count; the table of 8-byte pairs, identifier
    // and offset, follows at 8. Offsets count from the start of the section, not of the stream.
    const DWORD n = Dw(s, sec + 4);
    for (DWORD i = 0; i < n; ++i)
        if (Dw(s, sec + 8 + 8 * i) == id) {
            qsizetype start = sec + Dw(s, sec + 12 + 8 * i);
            // The section's end is the limit for the value that lies last.
            qsizetype end = sec + Dw(s, sec);
            for (DWORD j = 0; j < n; ++j) { // up to the next value
                // Values need not lie in table order, so the end is the nearest offset beyond the
                // start. With values at 24 and 28 in a 36-byte section, the first is 4 bytes long
                // and the second 8. Padding counts as part of the value.
                qsizetype o = sec + Dw(s, sec + 12 + 8 * j);
                if (o > start && o < end)
                    end = o;
            }
            return s.mid(start, end - start);
        }
    return {};
}

} // namespace

TEST(CPropertySet, ValueLayouts)
{
    const short i2 = -2;
    const char16_t two[] = u"ab";
    struct Case {
        const char* name;
        DWORD type;
        const void* value;
        // Includes the padding to 4 bytes. The zero-terminated strings count their terminator, so
        // "ab" gives 3 and "abcd" 5, while the BSTR counts just its 2 bytes and carries no zero.
        QByteArray expected;
    } cases[] = {
        {"VT_I2 takes 8 bytes", propvt::I2, &i2, Bytes().u32(2).u16(0xFFFE).u16(0).b},
        {"VT_LPWSTR counts its zero", propvt::Lpwstr, two, Bytes().u32(31).u32(3).utf16("ab").u16(0).u16(0).b},
        {"VT_LPSTR", propvt::Lpstr, "abcd", Bytes().u32(30).u32(5).raw("abcd").u32(0).b},
        {"VT_BSTR travels as code-page bytes", propvt::Bstr, u"x\u00e9", Bytes().u32(8).u32(2).raw("x\xe9").u16(0).b},
    };
    for (const Case& c : cases) {
        CPropertySet set;
        set.AddSection(kFmt)->Set(7, c.value, c.type);
        EXPECT_EQ(ValueBytes(set, 7).toHex(), c.expected.toHex()) << c.name;
    }
}

TEST(CPropertySet, EmptySectionStillWritesItsDictionary)
{
    CPropertySet set;
    set.SetClassID(kFmt);
    set.AddSection(kFmt);
    QByteArray s;
    ASSERT_TRUE(set.WriteToBuffer(s));
    EXPECT_EQ(qFromLittleEndian<quint16>(s.constData()), 0xFFFE);
    EXPECT_EQ(Dw(s, 24), 1u);
    EXPECT_EQ(GuidToBytes(kFmt), s.mid(28, 16));
    // The section list has one 20-byte entry, GUID and offset, after the 28-byte header, so the
    // section begins at 28 + 20 = 48.
    EXPECT_EQ(Dw(s, 44), 48u);
    // size, one entry (id 0 at offset 16), dictionary: 1 entry, id 0, count 1, one zero byte,
    // padded to a 4-byte boundary
    EXPECT_EQ(s.mid(48).toHex(), Bytes().u32(32).u32(1).u32(0).u32(16).u32(1).u32(0).u32(1).raw(QByteArray(4, '\0')).b.toHex());

    CPropertySet back;
    ASSERT_TRUE(back.ReadFromBuffer(s));
    ASSERT_NE(back.GetSection(kFmt), nullptr);
    EXPECT_TRUE(back.GetSection(kFmt)->GetSectionName().IsEmpty());
    EXPECT_EQ(back.GetClassID(), kFmt);
}

TEST(CPropertySet, DictionaryNamesAreCutAt255Bytes)
{
    CPropertySet set;
    CPropertySection* sec = set.AddSection(kFmt);
    EXPECT_TRUE(sec->SetPropertyName(5, CString(QString(300, QChar('n')))));
    EXPECT_FALSE(sec->SetPropertyName(6, CString(QString(300, QChar('N'))))); // taken, case aside
    // The dictionary is stored as the value with identifier 0, so it can be fetched like a
    // property.
    QByteArray dict = ValueBytes(set, 0);
    // 4 bytes for the entry count, 9 for the unnamed section's entry (identifier, length, one
    // zero) and 8 for the identifier and length of the second entry.
    ASSERT_GE(dict.size(), 4 + 9 + 8);
    EXPECT_EQ(Dw(dict, 4 + 9 + 4), 255u); // second entry's byte count, its zero included
    QByteArray s;
    set.WriteToBuffer(s);
    CPropertySet back;
    back.ReadFromBuffer(s);
    DWORD id = 0;
    // Of the 255 bytes one is the terminator, so 254 letters survive. The full 300-letter name is
    // no longer known after a reload.
    EXPECT_TRUE(back.GetSection(kFmt)->LookupPropertyName(CString(QString(254, QChar('N'))), id));
    EXPECT_EQ(id, 5u);
}

TEST(CPropertySet, RoundTripOfEveryKindOfValue)
{
    const QString longText(5000, QChar(u'\u00e9')); // well past any fixed buffer
    const std::u16string longU16 = longText.toStdU16String();
    const short cp = 1252;
    const int i4 = -123456;
    const double r8 = 2.5;
    const uint64_t ft = 0x01D9ABCDEF012345ull;
    const short yes = -1;
    // The memory form of a blob is its byte count followed by the data; the clipboard value below
    // uses the same form.
    const Bytes blob = Bytes().u32(5).raw("\x01\x02\x03\x04\x05");
    // The memory form of a string vector is the number of strings, then for each one its length
    // with the zero (2 for "a", 3 for "bc") and its text.
    const Bytes vec = Bytes().u32(2).u32(2).utf16("a").u16(0).u32(3).utf16("bc").u16(0);

    CPropertySet set;
    CPropertySection* sec = set.AddSection(kFmt);
    sec->SetSectionName(CString("Section"));
    // Property 20 gets a name but no value; the name alone must survive, since it lives in the
    // dictionary.
    sec->SetPropertyName(20, CString("Custom Name"));
    // Property 1 is the section's code page, which GetCodePage reports below. The BSTR text goes
    // through it as bytes, so its letters must exist in 1252.
    sec->Set(1, &cp, propvt::I2);
    sec->Set(2, longU16.c_str(), propvt::Lpwstr);
    sec->Set(3, longU16.c_str(), propvt::Bstr);
    sec->Set(4, "ansi", propvt::Lpstr);
    sec->Set(5, &i4, propvt::I4);
    sec->Set(6, &r8, propvt::R8);
    sec->Set(7, &ft, propvt::Filetime);
    sec->Set(8, &yes, propvt::Bool);
    sec->Set(9, blob.b.constData(), propvt::CF);
    sec->Set(10, &kFmt, propvt::Clsid);
    sec->Set(11, vec.b.constData(), propvt::Lpwstr | propvt::Vector);
    sec->Set(12, blob.b.constData(), propvt::Blob);

    QByteArray s;
    ASSERT_TRUE(set.WriteToBuffer(s));
    CPropertySet back;
    ASSERT_TRUE(back.ReadFromBuffer(s));
    CPropertySection* b = back.GetSection(kFmt);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetSectionName(), CString("Section"));
    DWORD id = 0;
    EXPECT_TRUE(b->LookupPropertyName(CString("CUSTOM name"), id));
    EXPECT_EQ(id, 20u);
    EXPECT_EQ(b->GetCodePage(), 1252u);
    for (DWORD pid = 1; pid <= 12; ++pid) {
        ASSERT_NE(b->GetProperty(pid), nullptr) << pid;
        EXPECT_EQ(b->GetProperty(pid)->GetType(), sec->GetProperty(pid)->GetType()) << pid;
        // Comparing memory forms covers every type with one check, whatever its layout in the
        // stream.
        EXPECT_EQ(b->GetProperty(pid)->GetMemoryForm().toHex(), sec->GetProperty(pid)->GetMemoryForm().toHex()) << pid;
    }
    EXPECT_EQ(b->GetProperty(3)->GetText().qstr(), longText);
    EXPECT_EQ(b->GetProperty(4)->GetText(), CString("ansi"));
    // Get answers the documented addresses and sizes.
    DWORD cb = 0;
    EXPECT_EQ(*static_cast<int*>(b->Get(5, &cb)), i4);
    EXPECT_EQ(cb, 4u);
    b->Get(2, &cb);
    // The size is in bytes and includes the terminator: 2 * 5001 = 10002.
    EXPECT_EQ(cb, DWORD(2 * (longText.size() + 1)));
    EXPECT_EQ(Dw(QByteArray(static_cast<const char*>(b->Get(12, &cb)), 4), 0), 5u); // blobs: the count word
    // The size covers the data alone, although the returned address points at the count word in
    // front of it.
    EXPECT_EQ(cb, 5u);
    EXPECT_EQ(b->Get(99, &cb), nullptr);
}

TEST(CPropertySet, UnwritablePropertyIsLeftOutAndTheRestSaved)
{
    CPropertySet set;
    CPropertySection* sec = set.AddSection(kFmt);
    const int v = 7;
    sec->Set(2, &v, propvt::I4);
    sec->Set(3, nullptr, propvt::I4); // never given a value
    sec->AddProperty(new CProperty(4, &v, 13)); // a type that cannot be sized
    sec->Set(5, u"after", propvt::Lpwstr);
    QByteArray s;
    // Success here does not mean that everything was saved: properties 3 and 4 are skipped without
    // an error.
    ASSERT_TRUE(set.WriteToBuffer(s));
    CPropertySet back;
    ASSERT_TRUE(back.ReadFromBuffer(s));
    CPropertySection* b = back.GetSection(kFmt);
    EXPECT_EQ(b->GetProperty(3), nullptr);
    EXPECT_EQ(b->GetProperty(4), nullptr);
    EXPECT_EQ(*static_cast<int*>(b->Get(2)), 7);
    EXPECT_EQ(b->GetProperty(5)->GetText(), CString("after"));
}

// A VT_EMPTY value in a file is a value without data: it is written back as its
// type word, not dropped.
TEST(CPropertySet, EmptyValueFromAFileIsWrittenBack)
{
    // Two table entries end at 24. The empty value is a bare type word there, the integer follows
    // at 28, and the section ends at 36.
    const QByteArray sec = Bytes().u32(36).u32(2).u32(5).u32(24).u32(6).u32(28).u32(propvt::Empty).u32(propvt::I4).u32(9).b;
    Bytes stream;
    stream.u16(0xFFFE).u16(0).u32(0).raw(QByteArray(16, '\0')).u32(1).raw(GuidToBytes(kFmt)).u32(48).raw(sec);
    CPropertySet set;
    ASSERT_TRUE(set.ReadFromBuffer(stream.b));
    CProperty* empty = set.GetSection(kFmt)->GetProperty(5);
    ASSERT_NE(empty, nullptr);
    // An empty value counts as present, unlike a property set from a null pointer, which the
    // writer leaves out.
    EXPECT_TRUE(empty->HasValue());
    EXPECT_EQ(ValueBytes(set, 5).toHex(), Bytes().u32(propvt::Empty).b.toHex());
    QByteArray again;
    ASSERT_TRUE(set.WriteToBuffer(again));
    CPropertySet reread;
    ASSERT_TRUE(reread.ReadFromBuffer(again));
    ASSERT_NE(reread.GetSection(kFmt)->GetProperty(5), nullptr);
    EXPECT_EQ(reread.GetSection(kFmt)->GetProperty(5)->GetType(), propvt::Empty);
    EXPECT_EQ(*static_cast<int*>(reread.GetSection(kFmt)->Get(6)), 9);
}

// Streams as another writer lays them out: values out of table order, a Unicode
// code page with a padded dictionary, terminated code-page strings, a type this
// reader does not know.
TEST(CPropertySet, ReadsForeignLayouts)
{
    for (UINT cp : {1200u, 1252u}) {
        // 1200 is the UTF-16 code page. It changes how dictionary names and BSTRs are stored,
        // while VT_LPWSTR is UTF-16 either way.
        const bool uni = cp == 1200;
        Bytes dict;
        dict.u32(2);
        auto entry = [&](DWORD id, const QString& name) {
            // The length is in characters with the zero. One number fits both branches because
            // each letter used here is a single byte in 1252.
            dict.u32(id).u32(DWORD(name.size() + 1));
            if (uni)
                dict.utf16(name).u16(0).pad();
            else
                dict.raw(EncodeCodePage(name, 1252)).raw(QByteArray(1, '\0'));
        };
        entry(0, "Sec");
        // The last letter of the Unicode name does not exist in 1252, so decoding with the wrong
        // code page cannot pass.
        entry(9, uni ? QString::fromUtf16(u"Na\u0142") : QString::fromUtf16(u"Caf\u00e9"));
        const Bytes title = Bytes().u32(31).u32(4).utf16(QString::fromUtf16(u"H\u00e9!")).u16(0).pad();
        // A BSTR length is in bytes: two letters and a zero make 6 in UTF-16 and 3 in 1252. The
        // zero is counted here, yet the text read back must be just "Zz".
        const Bytes bstr = uni ? Bytes().u32(8).u32(6).utf16("Zz").u16(0).pad() : Bytes().u32(8).u32(3).raw("Zz").raw(QByteArray(1, '\0')).pad();
        const Bytes cpv = Bytes().u32(2).u16(WORD(cp)).u16(0);
        const Bytes unknown = Bytes().u32(13).u32(0xDEADBEEF);
        // table: 5 entries, values laid out in reverse order
        const qsizetype tableEnd = 8 + 5 * 8;
        QByteArray values;
        std::vector<std::pair<DWORD, qsizetype>> table;
        // The offset is taken before the value is appended, so it marks where the value starts.
        auto put = [&](DWORD id, const QByteArray& v) { table.emplace_back(id, tableEnd + values.size()); values.append(v); };
        put(5, unknown.b);
        put(3, bstr.b);
        put(2, title.b);
        put(0, dict.pad().b);
        put(1, cpv.b);
        Bytes sec;
        sec.u32(DWORD(tableEnd + values.size())).u32(5);
        // Walking backwards lists identifiers 1, 0, 2, 3, 5 while the data lie as 5, 3, 2, 0, 1.
        // The code page thus comes last in the data, although the names and the BSTR depend on it.
        for (auto it = table.rbegin(); it != table.rend(); ++it)
            sec.u32(it->first).u32(DWORD(it->second));
        sec.raw(values);
        Bytes stream;
        stream.u16(0xFFFE).u16(0).u32(0x00020006).raw(QByteArray(16, '\0')).u32(1).raw(GuidToBytes(kFmt)).u32(48).raw(sec.b);

        CPropertySet set;
        EXPECT_TRUE(set.ReadFromBuffer(stream.b)) << cp;
        CPropertySection* s = set.GetSection(kFmt);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetCodePage(), cp);
        EXPECT_EQ(s->GetSectionName(), CString("Sec"));
        DWORD id = 0;
        EXPECT_TRUE(s->LookupPropertyName(CString(uni ? QString::fromUtf16(u"na\u0142") : QString::fromUtf16(u"caf\u00e9")), id)) << cp;
        EXPECT_EQ(id, 9u);
        EXPECT_EQ(s->GetProperty(2)->GetText().qstr(), QString::fromUtf16(u"H\u00e9!"));
        EXPECT_EQ(s->GetProperty(3)->GetText(), CString("Zz"));
        ASSERT_NE(s->GetProperty(5), nullptr); // kept as it was read, without a value
        EXPECT_FALSE(s->GetProperty(5)->HasValue());
        EXPECT_TRUE(s->GetProperty(5)->IsKeptAsStreamForm());
        EXPECT_EQ(s->GetProperty(5)->GetType(), 13u);
        // and it writes back with the unknown one as it came
        QByteArray again;
        EXPECT_TRUE(set.WriteToBuffer(again));
        CPropertySet reread;
        EXPECT_TRUE(reread.ReadFromBuffer(again));
        EXPECT_EQ(reread.GetSection(kFmt)->GetProperty(3)->GetText(), CString("Zz"));
        ASSERT_NE(reread.GetSection(kFmt)->GetProperty(5), nullptr);
        EXPECT_EQ(ValueBytes(reread, 5).toHex(), unknown.b.toHex());
    }
}

// Values this code does not interpret (a vector of variants, a VT_UI4) come back as they were
// read, and a dictionary of odd length still lets the next section start on a 4-byte boundary.
TEST(CPropertySet, UninterpretedValuesAndSecondSectionSurviveASave)
{
    const GUID kUser{0xD5CDD505, 0x2E9C, 0x101B, {0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}};
    // Section 1: code page, HeadingPairs (vector of 2 variants: LPSTR "Title", I4 1).
    const QByteArray heading = Bytes().u32(propvt::Vector | propvt::Variant).u32(2)
                                   .u32(propvt::Lpstr).u32(6).raw(QByteArray("Title\0", 6)).pad()
                                   .u32(propvt::I4).u32(1).b;
    const QByteArray cpv = Bytes().u32(propvt::I2).u16(1252).u16(0).b;
    auto section = [](const std::vector<std::pair<DWORD, QByteArray>>& values) {
        // The values start right behind the table, so the first offset depends on how many there
        // are. Alignment is up to the caller: each value passed in must be a multiple of 4 long.
        const qsizetype tableEnd = 8 + 8 * qsizetype(values.size());
        Bytes table, body;
        for (const auto& [id, v] : values) {
            table.u32(id).u32(DWORD(tableEnd + body.b.size()));
            body.raw(v);
        }
        return Bytes().u32(DWORD(tableEnd + body.b.size())).u32(DWORD(values.size())).raw(table.b).raw(body.b).b;
    };
    const QByteArray first = section({{1, cpv}, {12, heading}});
    // Section 2: code page, a dictionary naming property 2 "Ticket", a VT_UI4 of 70000.
    const QByteArray dict = Bytes().u32(1).u32(2).u32(7).raw(QByteArray("Ticket\0", 7)).pad().b;
    const QByteArray ui4 = Bytes().u32(19).u32(70000).b;
    const QByteArray second = section({{1, cpv}, {0, dict}, {2, ui4}});
    Bytes stream;
    // With two sections the list ends at 28 + 2 * 20 = 68, where the first section starts; the
    // second follows directly.
    stream.u16(0xFFFE).u16(0).u32(0x00020006).raw(QByteArray(16, '\0')).u32(2)
        .raw(GuidToBytes(kFmt)).u32(68).raw(GuidToBytes(kUser)).u32(DWORD(68 + first.size())).raw(first).raw(second);

    CPropertySet set;
    ASSERT_TRUE(set.ReadFromBuffer(stream.b));
    QByteArray out;
    ASSERT_TRUE(set.WriteToBuffer(out));
    // Skips the header, the first 20-byte list entry and the second entry's GUID to reach the
    // second section's offset.
    const qsizetype secondAt = Dw(out, 28 + 20 + 16);
    EXPECT_EQ(secondAt % 4, 0) << "the second section starts on a 4-byte boundary";
    CPropertySet back;
    ASSERT_TRUE(back.ReadFromBuffer(out));
    EXPECT_EQ(ValueBytes(back, 12).toHex(), heading.toHex());
    CPropertySection* user = back.GetSection(kUser);
    ASSERT_NE(user, nullptr);
    DWORD id = 0;
    ASSERT_TRUE(user->LookupPropertyName(CString("ticket"), id));
    ASSERT_NE(user->GetProperty(id), nullptr);
    EXPECT_EQ(user->GetProperty(id)->GetType(), 19u);
    // The user section's value bytes, found through its own table.
    const DWORD n = Dw(out, secondAt + 4);
    QByteArray value;
    // ValueBytes follows the first section alone, so the second one's table is searched here.
    for (DWORD i = 0; i < n; ++i)
        if (Dw(out, secondAt + 8 + 8 * i) == id)
            value = out.mid(secondAt + Dw(out, secondAt + 12 + 8 * i), 8);
    EXPECT_EQ(value.toHex(), ui4.toHex());
}

// Cut and damaged streams: reading must stay inside the data, never allocate
// more than the data holds, and writing what was read must work.
TEST(CPropertySet, TruncatedAndCorruptedStreams)
{
    CPropertySet set;
    CPropertySection* sec = set.AddSection(kFmt);
    const short cp = 1252;
    const int i4 = 5;
    sec->Set(1, &cp, propvt::I2);
    sec->Set(2, u"title", propvt::Lpwstr);
    sec->Set(3, u"bstr", propvt::Bstr);
    sec->Set(4, &i4, propvt::I4);
    sec->Set(5, Bytes().u32(2).u32(2).utf16("a").u16(0).u32(1).u16(0).b.constData(), propvt::Lpwstr | propvt::Vector);
    sec->SetPropertyName(4, CString("four"));
    set.AddSection(GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}})->Set(2, "x", propvt::Lpstr);
    QByteArray good;
    ASSERT_TRUE(set.WriteToBuffer(good));

    // The results of reading and writing are ignored, as a damaged stream may rightly be refused.
    // What was accepted must still be bounded in size and writable. A failed ASSERT_LE leaves just
    // this lambda, so later inputs still run.
    auto check = [](const QByteArray& data) {
        CPropertySet s;
        s.ReadFromBuffer(data);
        for (const auto& section : s.GetSections())
            for (const auto& p : section->GetProperties())
                ASSERT_LE(p->GetMemoryForm().size(), 2 * data.size() + 8);
        QByteArray out;
        s.WriteToBuffer(out);
    };
    // Cuts at every length, from no data at all to the whole stream, so each field is lost and
    // split once.
    for (qsizetype n = 0; n <= good.size(); ++n)
        check(good.left(n));

    // The fixed seed gives the same edits on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    // Counts and offsets at the edges of signed and unsigned 32 bits, zero, and the type word of a
    // string vector.
    const DWORD nasty[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x10000000u, 0u, 0x1000u | 31u, 0x101Fu};
    for (int iter = 0; iter < 3000; ++iter) {
        QByteArray bad = good;
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Rounded down to a 4-byte boundary, where the words of the format lie. The largest
            // result is size - 5, so writing a whole word stays inside the data.
            const qsizetype at = qsizetype(rng() % DWORD(bad.size() - 4)) & ~qsizetype(3);
            if (rng() % 2)
                qToLittleEndian<quint32>(nasty[rng() % std::size(nasty)], bad.data() + at);
            else
                bad[at + qsizetype(rng() % 4)] = char(rng());
        }
        check(bad);
    }
}

#include "DispHelpers.h"

TEST(CProperty, AutomationValueTypeAndName)
{
    using namespace doctest;
    CPropertySection sec(kFmt);
    const int i4 = 5;
    sec.Set(2, &i4, propvt::I4);
    sec.Set(4, u"Ann", propvt::Lpwstr);
    sec.Set(6, "old", propvt::Lpstr);
    const int64_t i8 = 5;
    sec.Set(7, &i8, propvt::I8);
    CProperty* num = sec.GetProperty(2);
    CProperty* text = sec.GetProperty(4);

    VARIANT v;
    // The property keeps its own type: a 16-bit number put into a VT_I4 is stored and read back as
    // VT_I4.
    EXPECT_EQ(Put(num, 3, I2(-7)), S_OK); // converted to 32 bits
    ASSERT_EQ(Get(num, 3, &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, -7);
    EXPECT_EQ(Put(num, 3, Str(u"12")), S_OK); // a string into a number changes nothing
    EXPECT_EQ(*static_cast<int*>(num->Get()), -7);
    // True becomes -1, the automation value for it, not 1.
    EXPECT_EQ(Put(num, 3, Bool(true)), S_OK);
    EXPECT_EQ(*static_cast<int*>(num->Get()), -1);

    EXPECT_EQ(Put(text, 3, Str(u"Bob")), S_OK);
    ASSERT_EQ(Get(text, 0, &v), S_OK); // Value is the default member
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(CString(v.bstrVal), CString("Bob"));
    VariantClear(&v);
    EXPECT_EQ(Put(sec.GetProperty(6), 3, Str(u"caf\u00e9")), S_OK);
    EXPECT_EQ(sec.GetProperty(6)->GetText().qstr(), QString::fromUtf16(u"caf\u00e9"));
    // Skips the 4-byte count. The accented letter is stored as one byte, so the text takes 4 bytes
    // and the zero makes 5.
    EXPECT_EQ(sec.GetProperty(6)->GetMemoryForm().mid(4), QByteArray("caf\xe9\0", 5));

    // The call itself succeeds; the refusal travels inside the VARIANT as an error value.
    ASSERT_EQ(Get(sec.GetProperty(7), 3, &v), S_OK); // VT_I8 is not offered
    EXPECT_EQ(v.vt, VT_ERROR);
    EXPECT_EQ(v.scode, 2004);

    struct Case {
        DWORD type;
        long code;
    } types[] = {{propvt::I2, 1}, {propvt::I4, 1}, {propvt::CY, 1}, {propvt::R4, 5}, {propvt::R8, 5},
                 {propvt::Date, 2}, {propvt::Filetime, 2}, {propvt::Bool, 3}, {propvt::Lpwstr, 4}, {propvt::CF, 4}};
    // The properties have no value, so the code follows from the type alone. Currency counts as a
    // whole number, and clipboard data shares 4 with text.
    for (const Case& c : types) {
        CProperty p(9, nullptr, c.type);
        ASSERT_EQ(Get(&p, 4, &v), S_OK);
        EXPECT_EQ(v.lVal, c.code) << c.type;
    }
    // This property stands alone without a dictionary, so its name can come from nothing but the
    // identifier 2.
    CProperty title(2, u"x", propvt::Lpwstr);
    ASSERT_EQ(Get(&title, 5, &v), S_OK);
    EXPECT_EQ(CString(v.bstrVal), CString("Title"));
    // Releases the string before v is reused; the next Get would otherwise leak it.
    VariantClear(&v);
    ASSERT_EQ(Get(&title, 1, &v), S_OK); // no parent
    EXPECT_EQ(v.pdispVal, nullptr);
    EXPECT_EQ(Put(&title, 4, I4(1)), CTL_E_SETNOTSUPPORTED);
}

TEST(CPropertySet, StreamFacesLeaveTheStreamBehindWhatTheyRead)
{
    ILockBytes* bytes = nullptr;
    ASSERT_EQ(CreateILockBytesOnMemory(nullptr, 0, &bytes), S_OK);
    IStorage* stg = nullptr;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stg), S_OK);
    IStream* s = nullptr;
    ASSERT_EQ(stg->CreateStream(u"values", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s), S_OK);
    const short i2 = 3;
    CProperty a(2, &i2, propvt::I2), b(3, u"xyz", propvt::Lpwstr), c(4, "abcde", propvt::Lpstr);
    // The three are written back to back. Each read must stop exactly where its value ends, or the
    // next one takes the wrong bytes for its type word.
    EXPECT_TRUE(a.WriteToStream(s));
    EXPECT_TRUE(b.WriteToStream(s));
    EXPECT_TRUE(c.WriteToStream(s));
    s->Seek(0, STREAM_SEEK_SET, nullptr);
    CProperty ra, rb, rc;
    EXPECT_TRUE(ra.ReadFromStream(s));
    EXPECT_TRUE(rb.ReadFromStream(s));
    EXPECT_TRUE(rc.ReadFromStream(s));
    EXPECT_EQ(*static_cast<short*>(ra.Get()), 3);
    EXPECT_EQ(rb.GetText(), CString("xyz"));
    EXPECT_EQ(rc.GetText(), CString("abcde"));

    CPropertySet set;
    set.AddSection(kFmt)->Set(2, u"in a stream", propvt::Lpwstr);
    s->SetSize(0);
    // SetSize does not move the stream's position, so without this seek the set would be written
    // behind a gap.
    s->Seek(0, STREAM_SEEK_SET, nullptr);
    EXPECT_TRUE(set.WriteToStream(s));
    s->Seek(0, STREAM_SEEK_SET, nullptr);
    CPropertySet back;
    EXPECT_TRUE(back.ReadFromStream(s));
    EXPECT_EQ(back.GetSection(kFmt)->GetProperty(2)->GetText(), CString("in a stream"));
    s->Release();
    stg->Release();
    bytes->Release();
}

// Table entries that all point at the same large value, and sections that all
// point at the same section, must not multiply the stream's size in memory.
TEST(CPropertySet, SharedOffsetsDoNotMultiplyMemory)
{
    const int entries = 4000;
    // Size and count words plus 4000 table entries give 32008, the offset of the single value.
    const qsizetype head = 8 + 8 * entries;
    Bytes sec;
    sec.u32(DWORD(head + 8 + 60000)).u32(entries);
    // Identifiers start at 2, since 0 and 1 stand for the dictionary and the code page.
    for (int i = 0; i < entries; ++i)
        sec.u32(DWORD(2 + i)).u32(DWORD(head));
    sec.u32(propvt::Blob).u32(60000).raw(QByteArray(60000, 'x'));
    const int sections = 200;
    Bytes stream;
    stream.u16(0xFFFE).u16(0).u32(0).raw(QByteArray(16, '\0')).u32(sections);
    // Each list entry has the same GUID and the same offset, 28 + 20 * 200 = 4028, just behind the
    // list.
    for (int i = 0; i < sections; ++i)
        stream.raw(GuidToBytes(kFmt)).u32(DWORD(28 + 20 * sections));
    stream.raw(sec.b);

    CPropertySet set;
    // The result is not checked, as the stream may be accepted or refused; the limits below hold
    // either way.
    set.ReadFromBuffer(stream.b);
    qsizetype total = 0, count = 0;
    for (const auto& s : set.GetSections())
        for (const auto& p : s->GetProperties()) {
            total += p->GetMemoryForm().size();
            ++count;
        }
    // The stream is 4028 + 92016 = 96044 bytes, so at most 196184 may be held. One copy per entry
    // would take 240 million bytes for a single section.
    EXPECT_LE(total, 2 * stream.b.size() + 4096);
    EXPECT_LE(count, stream.b.size() / 8 + 64);
    // Something must have been read, so dropping the whole stream does not pass.
    EXPECT_GE(count, 1);
}
