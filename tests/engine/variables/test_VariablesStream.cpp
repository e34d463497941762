// The "Variables" stream of a label file and the INI form of the variables: hand-built streams
// of every layout the kinds know, byte-exact round trips, the display mode word of older
// files, merges into a manager that has variables, and the numbered INI sections.
#include "engine/variables/VariablesStream.h"

#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "platform/system/Profile.h"
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/CDateField.h"
#include "variables/CFormulaField.h"
#include "variables/CLookupField.h"
#include "variables/CLookupTable.h"
#include "variables/CObArrayEx.h"
#include "variables/COutputFormat.h"
#include "variables/CTagList.h"
#include "variables/CValue.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

QByteArray Bytes(CMemFile& file)
{
    const ULONGLONG size = file.GetLength();
    QByteArray out(qsizetype(size), '\0');
    file.SeekToBegin();
    file.Read(out.data(), UINT(size));
    return out;
}

// One variable of a hand-built stream.
struct Var {
    int type;          // 1 counter, 3 date, 4 formula
    const char16_t* name;
    const char16_t* text; // the date's format, the formula's expression; the counter's value
    LONG index = 0;       // the position the manager gave the variable
    BOOL counting = TRUE; // the counter's CounterUse
    // What a formula's reference list of files 605 to 699 holds besides slots: 0 nothing, 1 a
    // back reference to the formula's own variable, 2 a counter variable written in full.
    int foreignReference = 0;
    // A counter or formula that carries from the slot of an earlier variable (its index).
    int carryFrom = -1;
    // The map key when it is not the upper-cased name.
    const char16_t* key = nullptr;
    // Objects written before (back references) that the reference list of files from 700 holds.
    std::vector<const CObject*> references = {};
    // Writes the dependants list when the variable has one (objects written in full in it).
    std::function<void()> writeDependants = {};
    // Writes the carry-from slot of a counter part in full, in place of a back reference.
    std::function<void()> writeCarry = {};
};

// Writes `object` as a new object of the archive; `written` keeps it alive while later entries
// name it by back reference.
CObject* WriteNew(CArchive& ar, std::vector<std::unique_ptr<CObject>>& written, CObject* object)
{
    written.emplace_back(object);
    ar.WriteClass(object->GetRuntimeClass());
    ar.MapObject(object);
    return object;
}

// The variable base as a file of that version holds it.
void WriteBase(CArchive& ar, CLabelDoc& doc, WORD version, const Var& v)
{
    ar << DWORD(0);
    ar.WriteCString(CString(v.name));
    ar << LONG(255) << WORD(0xFFFF);
    if (version >= 700)
        ar << LONG(v.index);
    if (version >= 702)
        ar.WriteCString(CString());
    for (int i = 0; i < 4; ++i)
        ar << DWORD(0);
    CValue value(&doc, CString(v.type == 1 ? v.text : u""));
    value.Serialize(ar);
    if (v.writeDependants) {
        v.writeDependants();
    } else {
        CTagList dependants;
        dependants.Serialize(ar);
    }
    if (version >= 700) {
        ar.WriteCount(v.references.size());
        for (const CObject* reference : v.references)
            ar.WriteObject(reference);
    }
}

// The output format and the counting rules as a file of that version holds them.
void WriteCounterPart(CArchive& ar, CLabelDoc& doc, WORD version, const Var& v, BOOL inUse,
                      const CObject* carry = nullptr)
{
    WriteBase(ar, doc, version, v);
    auto character = [&](char16_t c) {
        if (version >= 700)
            ar << WORD(c);
        else
            ar << BYTE(c);
    };
    ar << DWORD(0) << WORD(0);
    character(u'.');
    character(u',');
    ar.WriteCString(CString(u"No "));
    ar.WriteCString(CString());
    ar << LONG(0);
    character(u'0');
    ar << WORD(0);
    for (int i = 0; i < 4; ++i)
        ar << DWORD(0);
    if (version >= 700) {
        ar.WriteCString(CString());
        ar.WriteCString(CString());
    }
    // Counting rules: flags (in use; "count always" is stored inverted before 702), spare, base.
    DWORD flags = inUse ? DWORD(CCounter::kInUse) : 0;
    if (version < 702)
        flags ^= CCounter::kCountAlways;
    ar << flags << WORD(0) << WORD(10);
    ar.WriteCString(CString());
    ar.WriteCString(CString(u"1"));
    ar.WriteCString(CString(u"9999"));
    ar.WriteCString(CString(u"0"));
    ar << LONG(1);
    if (version < 700 || version >= 702)
    {
        if (v.writeCarry)
            v.writeCarry();
        else
            ar.WriteObject(carry); // the carry-from variable's slot, or none
    }
    ar << LONG(1);
    for (int i = 0; i < 4; ++i)
        ar << DWORD(0);
    if (version >= 700)
        ar << BOOL(FALSE);
    if (version >= 703)
        ar << BOOL(FALSE);
    if (version >= 700) {
        ar.WriteCString(CString(u"nothing")); // the placeholder name as the counter writes it
        ar.WriteCString(CString());
        ar.WriteCString(CString(u".cpt"));
        ar.WriteCString(CString());
        ar << LONG(-1) << LONG(0) << BOOL(FALSE);
    }
}

using Written = std::vector<std::unique_ptr<CObject>>;

// A stream written by hand for a document of that version: `body` writes the name map (what
// it writes in full stays alive in `written` for later back references); the display mode
// word, the five next-name numbers and four reserved words follow, unless `next` is none.
QByteArray HandBuilt(WORD version, const std::function<void(CArchive&, CLabelDoc&, Written&)>& body,
                     WORD displayMode = 0, const WORD* next = nullptr)
{
    VersionDoc doc(version);
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar.m_pDocument = &doc;
        Written written;
        body(ar, doc, written);
        if (next) {
            ar << displayMode;
            for (int i = 0; i < 5; ++i)
                ar << next[i];
            for (int i = 0; i < 4; ++i)
                ar << DWORD(0);
        }
        ar.Close();
    }
    return Bytes(file);
}

// The stream as a file of that version holds it: the name map (count, then each key and its
// slot as a new object), the display mode word, five next-name numbers and four reserved words.
QByteArray BuildStream(WORD version, WORD displayMode, const std::vector<Var>& vars, const WORD next[5])
{
    return HandBuilt(version, [&](CArchive& ar, CLabelDoc& doc, Written& mapped) {
        ar.WriteCount(vars.size());
        std::vector<const CObject*> slotOf;
        for (const Var& v : vars) {
            CString key(v.key ? v.key : v.name);
            key.MakeUpper();
            ar.WriteCString(key);
            slotOf.push_back(WriteNew(ar, mapped, new CVariableField()));
            const CObject* carry = v.carryFrom >= 0 ? slotOf[size_t(v.carryFrom)] : nullptr;
            ar << DWORD(0) << WORD(v.type);
            if (v.type == 3) {
                WriteNew(ar, mapped, new CDateField());
                WriteBase(ar, doc, version, v);
                ar.WriteCString(CString(v.text));
                ar.WriteCString(CString(u"+1d"));
                if (version > 403)
                    ar << WORD(0);
                if (version >= 604 && version <= 699)
                    ar.WriteObject(nullptr);
                if (version >= 704)
                    ar << DWORD(0);
            } else if (v.type == 1) {
                WriteNew(ar, mapped, new CCounterField());
                WriteCounterPart(ar, doc, version, v, v.counting, carry);
            } else {
                CObject* formula = WriteNew(ar, mapped, new CFormulaField());
                WriteCounterPart(ar, doc, version, v, FALSE, carry);
                ar.WriteCString(CString(v.text));
                if (version > 604 && version < 700) {
                    if (v.foreignReference == 0) {
                        CObArrayEx references;
                        references.Serialize(ar);
                    } else if (v.foreignReference == 1) {
                        ar.WriteCount(1);
                        ar.WriteObject(formula);
                    } else {
                        ar.WriteCount(1);
                        WriteNew(ar, mapped, new CCounterField());
                        WriteCounterPart(ar, doc, version, {1, u"Stray", u"5"}, FALSE);
                    }
                }
            }
            for (int i = 0; i < 4; ++i)
                ar << DWORD(0);
        }
    }, displayMode, next);
}

// A stream that cannot be read whole: the load throws and the manager keeps nothing of it.
void LoadFails(CLabelDoc& doc, QByteArray bytes)
{
    CMemFile file(reinterpret_cast<BYTE*>(bytes.data()), UINT(bytes.size()));
    CArchive ar(&file, CArchive::load);
    ar.m_pDocument = &doc;
    EXPECT_ANY_THROW(doc.GetVariableManager()->Serialize(ar));
    EXPECT_EQ(doc.GetVariableManager()->GetCount(), 0);
}

std::string Names(CLabelDoc& doc)
{
    std::vector<std::string> names;
    doc.GetVariableManager()->ForEachSlot([&](CVariableField* slot) {
        names.push_back(slot->GetVariable()->GetName().ToUtf8() + ":" + std::to_string(slot->GetType()));
    });
    std::sort(names.begin(), names.end());
    std::string out;
    for (auto& n : names)
        out += n + " ";
    return out;
}

// Steps the counters over three labels, then stores the newest layout.
QByteArray StepAndStoreNewest(VersionDoc& doc)
{
    CVariableFieldManager* m = doc.GetVariableManager();
    for (int step = 0; step < 3; ++step) {
        m->AdvanceCounters(1, FALSE);
        m->ComputeAll(2, FALSE);
    }
    doc.version = 704;
    return Store(doc);
}

const std::vector<Var> kVars = {{3, u"Packed", u"dd.MM.yyyy"}, {4, u"Total", u"1 + 2"}, {1, u"Serial", u"0"}};
const WORD kNext[5] = {1, 2, 3, 4, 5};

class VariablesStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterVariableKinds();
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// An older lookup "Look" as the map's entry, up to its list of key objects: the key, its slot
// and variable, the counter part, the table's words and strings and the key field "Code", then
// the count of one key object, which the caller writes.
void WriteOlderLookupHead(CArchive& ar, CLabelDoc& doc, WORD version, Written& mapped)
{
    ar.WriteCString(CString(u"LOOK"));
    WriteNew(ar, mapped, new CVariableField());
    ar << DWORD(0) << WORD(kVarTypeLookup);
    WriteNew(ar, mapped, new CLookupField());
    WriteCounterPart(ar, doc, version, {1, u"Look", u"0"}, FALSE);
    ar << WORD(0);
    for (const char16_t* text : {u"Source", u"Table", u"Result"})
        ar.WriteCString(CString(text));
    for (int i = 0; i < 4; ++i)
        ar << DWORD(0);
    CStringArray fields;
    fields.Add(CString(u"Code"));
    fields.Serialize(ar);
    ar.WriteCount(1);
}

} // namespace

TEST_F(VariablesStream, LoadsEveryLayoutAndStoresTheNewest)
{
    struct Case {
        WORD version;
        WORD modeWord;
        UINT modeAfter;
    };
    const Case cases[] = {{403, 0x800B, kDisplayPlaceholders}, {409, 0x1234, kDisplayNames},
                          {500, 0x800B, 0x800B},               {604, 0x801C, kDisplayValues},
                          {650, 0x801C, kDisplayValues},       {699, 0x801C, kDisplayValues},
                          {700, 0x801D, kDisplayValues2},      {702, 0x801A, kDisplayNames},
                          {704, 0x801B, kDisplayPlaceholders}};
    QByteArray newest;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        VersionDoc doc(c.version);
        ASSERT_NO_THROW(Load(doc, BuildStream(c.version, c.modeWord, kVars, kNext)));
        EXPECT_EQ(Names(doc), "Packed:3 Serial:1 Total:4 ");
        EXPECT_EQ(doc.GetVariableManager()->GetDisplayMode(), c.modeAfter);
        auto* date = dynamic_cast<CDateField*>(doc.GetVariableManager()->FindVariableObject(u"packed"));
        ASSERT_NE(date, nullptr);
        // Files before 410 lose the first character of the date format.
        EXPECT_EQ(date->GetFormat(), CString(c.version < 410 ? u"d.MM.yyyy" : u"dd.MM.yyyy"));
        auto* total = dynamic_cast<CFormulaField*>(doc.GetVariableManager()->FindVariableObject(u"TOTAL"));
        ASSERT_NE(total, nullptr);
        EXPECT_EQ(total->GetExpression(), CString(u"1 + 2"));
        total->SetComputing(FALSE);
        total->Compute(TRUE);
        EXPECT_EQ(total->GetValueText(), CString(u"3"));
        // Whatever was read, the store writes the newest layout; it reads back the same.
        doc.version = 704;
        const QByteArray stored = Store(doc);
        VersionDoc again(704);
        Load(again, stored);
        EXPECT_EQ(Store(again), stored);
        EXPECT_EQ(stored.right(26), BuildStream(704, WORD(c.modeAfter), {}, kNext).right(26));
    }
}

TEST_F(VariablesStream, NewestStreamRoundTripsByteForByte)
{
    // The map is written in the manager's walk order; the fixture takes the same order. A
    // counter that counts is completed by the load (its bounds, the uses-a-counter flag), so
    // the byte-for-byte case holds one that does not.
    std::vector<Var> vars = kVars;
    vars[2].counting = FALSE;
    VersionDoc probe(704);
    Load(probe, BuildStream(704, 0x801A, vars, kNext));
    std::vector<Var> ordered;
    probe.GetVariableManager()->ForEachSlot([&](CVariableField* slot) {
        for (const Var& v : vars)
            if (slot->GetVariable()->GetName() == CString(v.name)) {
                ordered.push_back(v);
                ordered.back().index = slot->GetVariable()->GetIndex();
            }
    });
    ASSERT_EQ(ordered.size(), vars.size());
    const QByteArray fixture = BuildStream(704, 0x801A, ordered, kNext);
    VersionDoc doc(704);
    Load(doc, fixture);
    const QByteArray stored = Store(doc);
    qsizetype at = 0;
    while (at < stored.size() && at < fixture.size() && stored[at] == fixture[at])
        ++at;
    EXPECT_EQ(at, fixture.size()) << stored.mid(at - 8, 40).toHex().toStdString() << " / "
                                  << fixture.mid(at - 8, 40).toHex().toStdString();
    EXPECT_EQ(stored.size(), fixture.size());
}

TEST_F(VariablesStream, MergeKeepsTheManagersVariableAndABadStreamChangesNothing)
{
    VersionDoc doc(704);
    CVariableField* own = doc.GetVariableManager()->CreateVariable(kVarTypeFormula, u"TOTAL", 255, FALSE, -1, FALSE);
    ASSERT_NE(own, nullptr);
    static_cast<CFormulaField*>(own->GetVariable())->SetExpression(u"7");
    Load(doc, BuildStream(704, 0x801A, kVars, kNext));
    EXPECT_EQ(doc.GetVariableManager()->FindVariable(u"Total"), own);
    EXPECT_EQ(static_cast<CFormulaField*>(own->GetVariable())->GetExpression(), CString(u"7"));
    EXPECT_EQ(doc.GetVariableManager()->GetCount(), 3);

    // A stream cut short throws and adds nothing.
    VersionDoc other(704);
    QByteArray cut = BuildStream(704, 0x801A, kVars, kNext);
    cut.chop(40);
    EXPECT_ANY_THROW(Load(other, cut));
    EXPECT_EQ(other.GetVariableManager()->GetCount(), 0);
}

TEST_F(VariablesStream, IniSectionsAreNumberedWithoutGaps)
{
    QTemporaryDir dir;
    const CString ini(dir.filePath(u"out.ini"_qs));
    // An earlier write left sections 1 to 5, with 3 missing: 4 and 5 stay (dates, in the type
    // codes of label text files).
    for (int n : {1, 2, 4, 5})
        WritePrivateProfileString(CVariableFieldManager::ProfileSection(n), u"Type", u"2", ini);
    VersionDoc doc(704);
    Load(doc, BuildStream(704, 0x801A, kVars, kNext));
    EXPECT_TRUE(doc.GetVariableManager()->WriteProfile(ini));
    std::vector<CString> written;
    doc.GetVariableManager()->ForEachSlot([&](CVariableField* slot) { written.push_back(slot->GetVariable()->GetName()); });
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(marlo::GetProfileStringCS(CVariableFieldManager::ProfileSection(n), u"Name", u"", ini), written[size_t(n - 1)]);
    EXPECT_EQ(marlo::GetProfileStringCS(u"Variable4", u"Type", u"", ini), CString(u"2"));

    // Read back through the temporary manager. Sections are read in the type codes of label
    // text files, in which the slot type 3 written for the date names a form variable (a kind
    // this reader skips when it cannot make it); the counter and the formula come back whole,
    // and the two old date sections get default names.
    VersionDoc back(704);
    back.GetVariableManager()->ExchangeProfile(&back, ini, FALSE, TRUE);
    EXPECT_NE(back.GetVariableManager()->FindVariable(u"Serial"), nullptr);
    auto* total = dynamic_cast<CFormulaField*>(back.GetVariableManager()->FindVariableObject(u"Total"));
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->GetExpression(), CString(u"1 + 2"));
    EXPECT_EQ(back.GetVariableManager()->GetDateList().GetCount(), 2);

    // A value holding a line break cannot forge a section: the writer refuses it.
    static_cast<CFormulaField*>(doc.GetVariableManager()->FindVariableObject(u"Total"))
        ->SetExpression(u"1\r\n[Variable9]\r\nType=1");
    EXPECT_FALSE(doc.GetVariableManager()->WriteProfile(ini));
    EXPECT_EQ(marlo::GetProfileStringCS(u"Variable9", u"Type", u"", ini), CString());
}

// Streams that fail part-way after naming a variable twice: every object read is freed once and
// nothing the failed read freed is reached again (checked by the sanitizer builds).
TEST_F(VariablesStream, AStreamFailingPartWayFreesWhatItReadOnce)
{
    const qsizetype trailer = 2 + 5 * 2 + 4 * 4;

    // A second map entry that names the first slot's variable (slot 4 of the load map) instead
    // of a slot: the stream is refused and the variable freed with its slot only.
    {
        VersionDoc doc(704);
        Load(doc, BuildStream(704, 0x801A, {{3, u"Packed", u"dd.MM.yyyy"}}, kNext));
        QByteArray bytes = Store(doc);
        bytes[0] = 2;
        bytes.insert(bytes.size() - trailer, QByteArray::fromHex("fffeff0142000400"));
        VersionDoc damaged(704);
        LoadFails(damaged, bytes);
        // The same map entry naming the first slot again (slot 2): one slot, merged once.
        bytes.replace(bytes.size() - trailer - 2, 2, QByteArray::fromHex("0200"));
        VersionDoc twice(704);
        Load(twice, bytes);
        EXPECT_EQ(twice.GetVariableManager()->GetCount(), 1);
        twice.GetVariableManager()->ComputeAll(2, FALSE);
        EXPECT_EQ(twice.GetVariableManager()->GetDateList().GetCount(), 1);
    }

    // The first variable's dependants hold the second variable, written there in full; the
    // second slot names it by back reference and is cut short in its reserved words.
    {
        VersionDoc doc(704);
        Load(doc, BuildStream(704, 0x801A, {{3, u"First", u"dd"}, {3, u"Second", u"MM"}}, kNext));
        std::vector<CVariableField*> order;
        doc.GetVariableManager()->ForEachSlot([&](CVariableField* slot) { order.push_back(slot); });
        ASSERT_EQ(order.size(), 2u);
        QByteArray bytes = Store(doc);
        const auto at = [&](CVariableField* slot) {
            CString key = slot->GetVariable()->GetName();
            key.MakeUpper();
            return bytes.indexOf(QByteArray(reinterpret_cast<const char*>(key.qstr().utf16()), key.GetLength() * 2));
        };
        if (at(order[0]) > at(order[1]))
            std::swap(order[0], order[1]);
        order[1]->GetVariable()->AddReference(order[0], FALSE);
        bytes = Store(doc);
        bytes.chop(trailer + 8);
        VersionDoc damaged(704);
        LoadFails(damaged, bytes);
    }

    // The stream of one date "First" stored after `change` has edited its lists; what `change`
    // answers undoes the edit (and keeps alive what it added) until then.
    auto storedWithFirst = [](auto change) {
        VersionDoc doc(704);
        Load(doc, BuildStream(704, 0x801A, {{3, u"First", u"dd"}}, kNext));
        CVariableObject* first = doc.GetVariableManager()->FindVariableObject(u"FIRST");
        EXPECT_NE(first, nullptr);
        const std::function<void()> undo = change(doc, *first);
        QByteArray bytes = Store(doc);
        undo();
        return bytes;
    };

    // A variable's dependants hold a variable written in full that no slot takes; the stream
    // ends in the trailer. The stray variable is freed once, the slot's own once.
    {
        QByteArray bytes = storedWithFirst([](CLabelDoc& doc, CVariableObject& first) {
            auto stray = std::make_shared<CDateField>(&doc);
            stray->SetName(u"Stray");
            first.GetDependants().AddOnce(stray.get());
            return [&first, stray] { first.GetDependants().RemoveAll(); };
        });
        bytes.chop(trailer - 2);
        VersionDoc damaged(704);
        LoadFails(damaged, bytes);
    }

    // A variable's references hold, where slots belong, the variable itself and then a slot
    // written in full whose variable names the first among its dependants; the stream ends in
    // that variable's date format. The half-read variable is freed while the first one's
    // references are still being read, and it walks them: they hold slots only.
    {
        QByteArray bytes = storedWithFirst([](CLabelDoc& doc, CVariableObject& first) {
            auto stray = std::make_shared<CVariableField>(&doc, kVarTypeDate, nullptr, FALSE);
            auto* date = dynamic_cast<CDateField*>(stray->GetVariable());
            date->SetName(u"Stray");
            date->SetFormat(u"MARK");
            date->GetDependants().AddOnce(&first);
            first.GetReferences().Add(&first, FALSE);
            first.GetReferences().Add(stray.get(), FALSE);
            return [&first, stray, date] {
                first.GetReferences().CObArray::RemoveAll();
                date->GetDependants().RemoveAll();
            };
        });
        const qsizetype mark = bytes.indexOf(QByteArray("M\0A\0R\0K\0", 8));
        ASSERT_GT(mark, 4);
        bytes.truncate(mark - 4);
        VersionDoc damaged(704);
        LoadFails(damaged, bytes);
    }

    // One variable's references name the other slot, which does not list it among its
    // dependants (each list is read as the stream holds it); the stream ends in the trailer.
    // Whichever slot is freed first, the other's variable does not reach it.
    for (int user : {0, 1}) {
        SCOPED_TRACE(user);
        VersionDoc doc(704);
        Load(doc, BuildStream(704, 0x801A, {{3, u"First", u"dd"}, {3, u"Second", u"MM"}}, kNext));
        std::vector<CVariableField*> pair;
        doc.GetVariableManager()->ForEachSlot([&](CVariableField* slot) { pair.push_back(slot); });
        ASSERT_EQ(pair.size(), 2u);
        pair[size_t(user)]->GetVariable()->GetReferences().Add(pair[size_t(1 - user)], FALSE);
        QByteArray bytes = Store(doc);
        pair[size_t(user)]->GetVariable()->GetReferences().CObArray::RemoveAll();
        bytes.chop(trailer - 2);
        VersionDoc damaged(704);
        LoadFails(damaged, bytes);
    }
}

// What a failed read holds that nothing owns goes at once, once, and only that (checked for leaks
// and freed memory by the sanitizer builds). Each stream is cut short or holds a bad entry:
// - a formula written in full in a date's dependants lists, in its own references, a slot
//   written in full whose variable is that formula (a back reference); the stream ends there:
//   the slot goes, the formula it named goes once, with its own failed read;
// - a map entry whose value is a lookup's key record written in full instead of a slot.
TEST_F(VariablesStream, AFailedReadFreesWhatItHeldInsideOnce)
{
    const WORD version = 704;
    CVariableField holder;
    using Body = std::function<void(CArchive&, CLabelDoc&, Written&)>;
    const Body bodies[] = {
        [&](CArchive& ar, CLabelDoc& doc, Written& mapped) {
            ar.WriteCount(1);
            ar.WriteCString(CString(u"FIRST"));
            WriteNew(ar, mapped, new CVariableField());
            ar << DWORD(0) << WORD(kVarTypeDate);
            WriteNew(ar, mapped, new CDateField(&doc));
            Var first{3, u"First", u"dd"};
            first.writeDependants = [&] {
                ar.WriteCount(1);
                auto* formula = static_cast<CFormulaField*>(WriteNew(ar, mapped, new CFormulaField()));
                holder.SetVariable(formula);
                Var inner{4, u"Inner", u""};
                inner.references = {&holder};
                WriteBase(ar, doc, version, inner);
            };
            WriteBase(ar, doc, version, first);
        },
        [&](CArchive& ar, CLabelDoc&, Written&) {
            ar.WriteCount(1);
            ar.WriteCString(CString(u"RECORD"));
            CField record;
            ar.WriteObject(&record);
            ar << WORD(kDisplayNames);
            for (int i = 0; i < 5; ++i)
                ar << WORD(0);
            for (int i = 0; i < 4; ++i)
                ar << DWORD(0);
        },
    };
    for (const Body& body : bodies) {
        QByteArray bytes = HandBuilt(version, body);
        holder.SetVariable(nullptr);
        VersionDoc damaged(version);
        LoadFails(damaged, bytes);
    }
}

// A formula of files 605 to 699 keeps its own reference list, which a damaged stream can fill
// with variables instead of slots: the load keeps slots only, as it does for every list.
TEST_F(VariablesStream, AnOlderFormulasReferenceListKeepsSlotsOnly)
{
    // The slot read alone: its formula names its own variable where a slot belongs.
    {
        Var total{4, u"Total", u"1 + 2"};
        total.foreignReference = 1;
        VersionDoc doc(650);
        QByteArray bytes = BuildStream(650, 0x801C, {total}, kNext);
        CMemFile file(reinterpret_cast<BYTE*>(bytes.data()), UINT(bytes.size()));
        CArchive ar(&file, CArchive::load);
        ar.m_pDocument = &doc;
        CString key;
        ASSERT_EQ(ar.ReadCount(), 1u);
        ar.ReadCString(key);
        std::unique_ptr<CObject> slot(ar.ReadObject(RUNTIME_CLASS(CVariableField)));
        auto* formula = dynamic_cast<CFormulaField*>(static_cast<CVariableField*>(slot.get())->GetVariable());
        ASSERT_NE(formula, nullptr);
        EXPECT_EQ(formula->GetReferenceCount(), 0);
    }
    // The whole stream, the entry also a counter variable that no slot owns (the load frees
    // it); what the load keeps computes (checked for freed memory by the sanitizer builds).
    struct Case {
        const char* what;
        int foreign;
    };
    const Case cases[] = {{"its own variable by back reference", 1}, {"a counter variable no slot owns", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Var total{4, u"Total", u"1 + 2"};
        total.foreignReference = c.foreign;
        VersionDoc doc(650);
        ASSERT_NO_THROW(Load(doc, BuildStream(650, 0x801C, {{1, u"Serial", u"0"}, total}, kNext)));
        auto* formula = dynamic_cast<CFormulaField*>(doc.GetVariableManager()->FindVariableObject(u"TOTAL"));
        ASSERT_NE(formula, nullptr);
        EXPECT_EQ(doc.GetVariableManager()->GetCount(), 2);
        formula->SetComputing(FALSE);
        formula->Compute(TRUE);
        EXPECT_EQ(formula->GetValueText(), CString(u"3"));
    }
}

// Files 604 to 699 keep a slot inside each date variable, which the date owns when its read
// made it. A date that no slot takes is freed by the load with that slot: a formula's reference
// list naming it by back reference lets go of it first. A map entry naming that slot takes it
// from the date: one owner, nothing lost (checked for freed memory by the sanitizer builds).
TEST_F(VariablesStream, ADatesOldSlotHasOneOwnerAndLeavesTheListsWhenFreed)
{
    const WORD version = 650;
    for (int shape : {0, 1}) {
        SCOPED_TRACE(shape);
        const QByteArray bytes = HandBuilt(version, [&](CArchive& ar, CLabelDoc& doc, Written& mapped) {
            // A date variable in the layout of these files; `dependants` writes its dependants
            // list (none when empty) and `oldSlot` its slot.
            auto writeDate = [&](const char16_t* name, std::function<void()> dependants, auto oldSlot) {
                WriteNew(ar, mapped, new CDateField(&doc));
                Var date{3, name, u"dd"};
                date.writeDependants = dependants;
                WriteBase(ar, doc, version, date);
                ar.WriteCString(CString(u"dd"));
                ar.WriteCString(CString());
                ar << WORD(0);
                oldSlot();
            };
            const std::function<void()> none;
            auto noSlot = [&] { ar.WriteObject(nullptr); };
            const CObject* oldSlot = nullptr;
            ar.WriteCount(2);
            // PACKED: its dependants hold a date no slot takes, whose own slot is written in full.
            ar.WriteCString(CString(u"PACKED"));
            WriteNew(ar, mapped, new CVariableField());
            ar << DWORD(0) << WORD(kVarTypeDate);
            auto innerSlot = [&] {
                oldSlot = WriteNew(ar, mapped, new CVariableField());
                ar << DWORD(0) << WORD(kVarTypeDate);
                writeDate(u"Inner", none, noSlot);
                for (int i = 0; i < 4; ++i)
                    ar << DWORD(0);
            };
            if (shape == 0)
                writeDate(u"Packed", [&] {
                    ar.WriteCount(1);
                    writeDate(u"Stray", none, innerSlot);
                }, noSlot);
            else
                writeDate(u"Packed", none, innerSlot);
            for (int i = 0; i < 4; ++i)
                ar << DWORD(0);
            if (shape == 1) {
                // INNER: the map names the slot the date keeps.
                ar.WriteCString(CString(u"INNER"));
                ar.WriteObject(oldSlot);
            } else {
                // TOTAL: a formula whose reference list names that slot.
                ar.WriteCString(CString(u"TOTAL"));
                WriteNew(ar, mapped, new CVariableField());
                ar << DWORD(0) << WORD(kVarTypeFormula);
                WriteNew(ar, mapped, new CFormulaField());
                WriteCounterPart(ar, doc, version, {4, u"Total", u""}, FALSE);
                ar.WriteCString(CString(u"1 + 2"));
                ar.WriteCount(1);
                ar.WriteObject(oldSlot);
                for (int i = 0; i < 4; ++i)
                    ar << DWORD(0);
            }
        }, 0x801C, kNext);
        VersionDoc loaded(version);
        ASSERT_NO_THROW(Load(loaded, bytes));
        if (shape == 1) {
            EXPECT_EQ(Names(loaded), "Inner:3 Packed:3 ");
            continue;
        }
        EXPECT_EQ(Names(loaded), "Packed:3 Total:4 ");
        auto* total = dynamic_cast<CFormulaField*>(loaded.GetVariableManager()->FindVariableObject(u"TOTAL"));
        ASSERT_NE(total, nullptr);
        total->SetComputing(FALSE);
        total->Compute(TRUE);
        EXPECT_EQ(total->GetValueText(), CString(u"3"));
    }
}

// Files 604 to 699: the slot a date keeps, written in full, can hold that very date (a back
// reference): the slot lets go of it, so that each owns nothing of the other. A date in the map
// then loads with its slot; one written in a list that no slot takes goes with the slot it keeps
// (leaks and double frees are reported by the sanitizer builds).
TEST_F(VariablesStream, ASlotADateKeepsHoldingThatDateLetsGoOfIt)
{
    const WORD version = 650;
    struct Case {
        bool inList;
        const char* names;
    };
    for (const Case& c : {Case{false, "Packed:3 "}, Case{true, "First:3 "}}) {
        SCOPED_TRACE(c.names);
        const QByteArray bytes = HandBuilt(version, [&](CArchive& ar, CLabelDoc& doc, Written& mapped) {
            CVariableField held;
            // A date whose kept slot, written in full, holds the date itself.
            auto selfKeepingDate = [&](const char16_t* name) {
                auto* date = static_cast<CDateField*>(WriteNew(ar, mapped, new CDateField(&doc)));
                WriteBase(ar, doc, version, {3, name, u"dd"});
                ar.WriteCString(CString(u"dd"));
                ar.WriteCString(CString());
                ar << WORD(0);
                held.SetVariable(date);
                ar.WriteObject(&held);
                held.SetVariable(nullptr);
            };
            ar.WriteCount(1);
            ar.WriteCString(CString(c.inList ? u"FIRST" : u"PACKED"));
            WriteNew(ar, mapped, new CVariableField());
            ar << DWORD(0) << WORD(kVarTypeDate);
            if (c.inList) {
                WriteNew(ar, mapped, new CDateField(&doc));
                Var first{3, u"First", u"dd"};
                first.writeDependants = [&] {
                    ar.WriteCount(1);
                    selfKeepingDate(u"Inner");
                };
                WriteBase(ar, doc, version, first);
                ar.WriteCString(CString(u"dd"));
                ar.WriteCString(CString());
                ar << WORD(0);
                ar.WriteObject(nullptr);
            } else {
                selfKeepingDate(u"Packed");
            }
            for (int i = 0; i < 4; ++i)
                ar << DWORD(0);
        }, 0x801A, kNext);
        VersionDoc loaded(version);
        ASSERT_NO_THROW(Load(loaded, bytes));
        EXPECT_EQ(Names(loaded), c.names);
        loaded.version = 704;
        VersionDoc again(704);
        Load(again, Store(loaded));
        EXPECT_EQ(Names(again), c.names);
    }
}

// Files before 703 make the variable a counter carries from one of its dependencies. When the
// merge drops the slot carried from (its name is taken), the counter or formula carries from
// the variable that keeps the name, and nothing names the dropped slot.
TEST_F(VariablesStream, ACounterCarryingFromADroppedSlotCarriesFromTheKeptVariable)
{
    for (int type : {1, 4})
        for (int carry : {0, 1}) {
            SCOPED_TRACE(type * 10 + carry);
            Var user{type, u"User", type == 1 ? u"0" : u"1 + 2"};
            user.carryFrom = carry;
            const std::vector<Var> vars = {{3, u"Same", u"dd", 0, TRUE, 0, -1, u"A"},
                                           {3, u"Same", u"MM", 0, TRUE, 0, -1, u"B"},
                                           user};
            VersionDoc doc(403);
            ASSERT_NO_THROW(Load(doc, BuildStream(403, 0x801A, vars, kNext)));
            EXPECT_EQ(Names(doc), "Same:3 User:" + std::to_string(type) + " ");
            CVariableField* kept = doc.GetVariableManager()->FindVariable(u"Same");
            CVariableObject* counter = doc.GetVariableManager()->FindVariableObject(u"USER");
            ASSERT_NE(kept, nullptr);
            ASSERT_NE(counter, nullptr);
            ASSERT_NE(counter->GetCounter(), nullptr);
            EXPECT_EQ(counter->GetCounter()->GetCarryFrom(), kept);
            for (INT_PTR i = 0; i < counter->GetReferenceCount(); ++i)
                EXPECT_EQ(counter->GetReferenceAt(i), kept);
            // A counter depends on the variable it carries from (a formula only when its
            // expression names it); the lists stay mutual.
            if (type == 1) {
                EXPECT_GT(counter->GetReferenceCount(), 0);
            }
            EXPECT_EQ(kept->GetVariable()->GetDependants().Contains(counter), counter->GetReferenceCount() > 0);
            // What was loaded stores and loads back with the link.
            doc.version = 704;
            VersionDoc again(704);
            Load(again, Store(doc));
            CVariableObject* counterAgain = again.GetVariableManager()->FindVariableObject(u"USER");
            ASSERT_NE(counterAgain, nullptr);
            EXPECT_EQ(counterAgain->GetCounter()->GetCarryFrom(), again.GetVariableManager()->FindVariable(u"Same"));
        }
}

// A counter read inside a variable whose read fails carries from a slot read before (files
// before 703 make that a dependency) and names the failing slot among its references. The
// failed read frees that slot; the slot read before does not list the counter among its
// dependants, so freeing it reaches nothing freed (checked by the sanitizer builds).
TEST_F(VariablesStream, ACarryLinkReadInsideAFailedReadLinksNothingReadBefore)
{
    const WORD version = 702;
    // The stream ends where the second date's format begins.
    QByteArray bytes = HandBuilt(version, [&](CArchive& ar, CLabelDoc& doc, Written& mapped) {
        ar.WriteCount(2);
        ar.WriteCString(CString(u"FIRST"));
        const CObject* first = WriteNew(ar, mapped, new CVariableField());
        ar << DWORD(0) << WORD(kVarTypeDate);
        WriteNew(ar, mapped, new CDateField(&doc));
        WriteBase(ar, doc, version, {3, u"First", u"dd"});
        ar.WriteCString(CString(u"dd"));
        ar.WriteCString(CString());
        ar << WORD(0);
        for (int i = 0; i < 4; ++i)
            ar << DWORD(0);
        ar.WriteCString(CString(u"SECOND"));
        const CObject* second = WriteNew(ar, mapped, new CVariableField());
        ar << DWORD(0) << WORD(kVarTypeDate);
        WriteNew(ar, mapped, new CDateField(&doc));
        Var date{3, u"Second", u"dd"};
        date.writeDependants = [&] {
            ar.WriteCount(1);
            WriteNew(ar, mapped, new CCounterField());
            Var inner{1, u"Inner", u"0"};
            inner.references = {second};
            WriteCounterPart(ar, doc, version, inner, FALSE, first);
        };
        WriteBase(ar, doc, version, date);
    });
    VersionDoc damaged(version);
    LoadFails(damaged, bytes);
}

// A stream of files before 500: two dates both named "Same" (keys A and B) and a counter "User"
// whose carry slot no map entry holds: a counter "Hidden" written in full in its place. Hidden
// carries from the date of key A or B (`target` 0 or 1), or, for `target` 2, from a second
// counter "Hidden2" written in full in its place, which carries back from Hidden. With `chop`,
// the stream ends that many bytes early.
QByteArray CarryOutsideTheMap(int target, int chop = 0)
{
    const WORD version = 403;
    QByteArray bytes = HandBuilt(version, [&](CArchive& ar, CLabelDoc& doc, Written& mapped) {
        std::vector<const CObject*> same;
        ar.WriteCount(3);
        for (const char16_t* key : {u"A", u"B"}) {
            ar.WriteCString(CString(key));
            same.push_back(WriteNew(ar, mapped, new CVariableField()));
            ar << DWORD(0) << WORD(kVarTypeDate);
            WriteNew(ar, mapped, new CDateField(&doc));
            WriteBase(ar, doc, version, {3, u"Same", u"dd"});
            ar.WriteCString(CString(u"dd"));
            ar.WriteCString(CString());
            for (int i = 0; i < 4; ++i)
                ar << DWORD(0);
        }
        // A counter slot written in full; `carry` writes where it carries from.
        std::function<const CObject*(const char16_t*, std::function<void(const CObject*)>)> counterSlot =
            [&](const char16_t* name, std::function<void(const CObject*)> carry) {
                const CObject* slot = WriteNew(ar, mapped, new CVariableField());
                ar << DWORD(0) << WORD(kVarTypeCounter);
                WriteNew(ar, mapped, new CCounterField());
                Var counter{1, name, u"0"};
                counter.writeCarry = [&] { carry(slot); };
                WriteCounterPart(ar, doc, version, counter, FALSE);
                for (int i = 0; i < 4; ++i)
                    ar << DWORD(0);
                return slot;
            };
        ar.WriteCString(CString(u"USER"));
        counterSlot(u"User", [&](const CObject*) {
            counterSlot(u"Hidden", [&](const CObject* hidden) {
                if (target < 2)
                    ar.WriteObject(same[size_t(target)]);
                else
                    counterSlot(u"Hidden2", [&](const CObject*) { ar.WriteObject(hidden); });
            });
        });
    }, 0x800A, kNext);
    bytes.chop(chop);
    return bytes;
}

// A counter carries from a slot that no map entry holds (written in full in its place), whose
// counter carries from a slot the merge drops: that link goes too, and what was loaded stores
// (checked for freed memory by the sanitizer builds).
TEST_F(VariablesStream, ACarryLinkOutsideTheMapLetsGoOfADroppedSlot)
{
    const WORD version = 403;
    for (int target : {0, 1}) {
        SCOPED_TRACE(target);
        const QByteArray bytes = CarryOutsideTheMap(target);
        VersionDoc loaded(version);
        ASSERT_NO_THROW(Load(loaded, bytes));
        EXPECT_EQ(Names(loaded), "Same:3 User:1 ");
        loaded.version = 704;
        VersionDoc again(704);
        Load(again, Store(loaded));
        EXPECT_EQ(Names(again), "Same:3 User:1 ");
    }
}

// The slot outside the map that a counter carries from is the manager's while a variable names
// it: it keeps working and stores byte for byte, and goes (with a slot only it names) when the
// variable naming it is deleted, when a later load drops that variable as a duplicate, and when
// the document empties; a stream failing part-way frees it at once (leaks are reported by the
// sanitizer builds).
TEST_F(VariablesStream, ASlotOutsideTheMapGoesWithTheVariableNamingIt)
{
    const QByteArray hidden("H\0i\0d\0d\0e\0n\0", 12);
    for (int target : {0, 2}) {
        SCOPED_TRACE(target);
        const QByteArray bytes = CarryOutsideTheMap(target);
        auto loaded = [&] {
            auto doc = std::make_unique<VersionDoc>(403);
            Load(*doc, bytes);
            return doc;
        };
        {
            auto doc = loaded();
            CVariableFieldManager* m = doc->GetVariableManager();
            CVariableObject* user = m->FindVariableObject(u"USER");
            ASSERT_NE(user, nullptr);
            CVariableField* carry = user->GetCounter()->GetCarryFrom();
            ASSERT_NE(carry, nullptr);
            EXPECT_EQ(m->GetIndexOf(carry), -1);
            EXPECT_EQ(carry->GetVariable()->GetName(), CString(u"Hidden"));
            m->AdvanceCounters(1, FALSE);
            // The newest layout loads and stores again byte for byte, the slot with it.
            doc->version = 704;
            VersionDoc again(704);
            Load(again, Store(*doc));
            const QByteArray stored = Store(again);
            EXPECT_TRUE(stored.contains(hidden));
            VersionDoc third(704);
            Load(third, stored);
            EXPECT_EQ(Store(third), stored);
        }
        {
            auto doc = loaded();
            EXPECT_TRUE(doc->GetVariableManager()->DeleteVariable(u"USER", FALSE));
            EXPECT_EQ(Names(*doc), "Same:3 ");
            EXPECT_FALSE(Store(*doc).contains(hidden));
        }
        {
            auto doc = loaded();
            const QByteArray before = Store(*doc);
            Load(*doc, bytes);
            EXPECT_EQ(Store(*doc), before);
        }
        {
            auto doc = loaded();
            doc->DeleteContents();
            EXPECT_EQ(doc->GetVariableManager()->GetCount(), 0);
        }
        {
            // The stream ends in the reserved words of the trailer.
            VersionDoc damaged(403);
            LoadFails(damaged, CarryOutsideTheMap(target, 2));
        }
    }
}

// Carry links as a damaged older file can hold them: a counter carrying from itself, and two
// counters carrying from each other (the second written in full as the first's carry, its map
// entry a back reference). The file loads, steps and stores without looping, and what it stores
// loads again with the same links and bytes.
TEST_F(VariablesStream, CarryLoopsOfAnOlderFileLoadStepAndStore)
{
    const WORD version = 702;
    for (int shape : {0, 1}) {
        SCOPED_TRACE(shape);
        const QByteArray bytes = HandBuilt(version, [&](CArchive& ar, CLabelDoc& doc, Written& mapped) {
            ar.WriteCount(shape == 0 ? 1 : 2);
            ar.WriteCString(CString(u"A"));
            const CObject* a = WriteNew(ar, mapped, new CVariableField());
            ar << DWORD(0) << WORD(kVarTypeCounter);
            WriteNew(ar, mapped, new CCounterField());
            Var first{1, u"A", u"9999"};
            const CObject* b = nullptr;
            if (shape == 1)
                first.writeCarry = [&] {
                    b = WriteNew(ar, mapped, new CVariableField());
                    ar << DWORD(0) << WORD(kVarTypeCounter);
                    WriteNew(ar, mapped, new CCounterField());
                    WriteCounterPart(ar, doc, version, {1, u"B", u"9999"}, TRUE, a);
                    for (int i = 0; i < 4; ++i)
                        ar << DWORD(0);
                };
            WriteCounterPart(ar, doc, version, first, TRUE, shape == 0 ? a : nullptr);
            for (int i = 0; i < 4; ++i)
                ar << DWORD(0);
            if (shape == 1) {
                ar.WriteCString(CString(u"B"));
                ar.WriteObject(b);
            }
        }, 0x801A, kNext);
        VersionDoc doc(version);
        ASSERT_NO_THROW(Load(doc, bytes));
        EXPECT_EQ(Names(doc), shape == 0 ? "A:1 " : "A:1 B:1 ");
        const QByteArray stored = StepAndStoreNewest(doc);
        VersionDoc again(704);
        ASSERT_NO_THROW(Load(again, stored));
        EXPECT_EQ(Names(again), Names(doc));
        EXPECT_EQ(Store(again), stored);
        // The links are kept as the file holds them.
        CVariableFieldManager* m2 = again.GetVariableManager();
        EXPECT_EQ(m2->FindVariableObject(u"A")->GetCounter()->GetCarryFrom(),
                  m2->FindVariable(shape == 0 ? u"A" : u"B"));
    }
}

// A counter carrying from another, in each layout that holds the link: the link is there after
// the load (and, for files before 703, the counter depends on the one it carries from); the
// stored newest layout keeps it, stores again byte for byte, and steps the counter on the wrap.
TEST_F(VariablesStream, CarryLinksBetweenCountersSurviveEveryLayout)
{
    for (WORD version : {WORD(403), WORD(500), WORD(604), WORD(650), WORD(699), WORD(702), WORD(704)}) {
        SCOPED_TRACE(version);
        Var carried{1, u"Low", u"0"};
        carried.carryFrom = 0;
        const std::vector<Var> vars = {{1, u"High", u"9999"}, carried};
        VersionDoc doc(version);
        ASSERT_NO_THROW(Load(doc, BuildStream(version, 0x801A, vars, kNext)));
        CVariableFieldManager* m = doc.GetVariableManager();
        CVariableObject* low = m->FindVariableObject(u"LOW");
        ASSERT_NE(low, nullptr);
        EXPECT_EQ(low->GetCounter()->GetCarryFrom(), m->FindVariable(u"High"));
        if (version < 703) {
            EXPECT_TRUE(m->FindVariableObject(u"HIGH")->GetDependants().Contains(low));
        }
        doc.version = 704;
        const QByteArray stored = Store(doc);
        VersionDoc again(704);
        ASSERT_NO_THROW(Load(again, stored));
        CVariableFieldManager* m2 = again.GetVariableManager();
        EXPECT_EQ(m2->FindVariableObject(u"LOW")->GetCounter()->GetCarryFrom(), m2->FindVariable(u"High"));
        EXPECT_EQ(Store(again), stored);
        // High wraps on the first label and steps Low once; the second label steps High only.
        if (version < 703)
            for (const char* expected : {"0 1", "1 1"}) {
                m2->AdvanceCounters(1, FALSE);
                m2->ComputeAll(2, FALSE);
                EXPECT_EQ(m2->FindVariableObject(u"HIGH")->GetValueText().ToUtf8() + " " +
                              m2->FindVariableObject(u"LOW")->GetValueText().ToUtf8(),
                          expected);
            }
    }
}

// Files 604 to 699: a date keeps a slot of its own (written in full in its place), and a
// counter or formula carries from that slot (the formula also lists it). When the merge drops
// the date (its name is taken), the slot it keeps goes with it: nothing is left carrying from,
// or listing, a freed slot.
TEST_F(VariablesStream, ACarryFromTheSlotADroppedDateKeepsIsLetGo)
{
    const WORD version = 650;
    for (int type : {kVarTypeCounter, kVarTypeFormula})
    for (int owner : {0, 1}) {
        SCOPED_TRACE(type * 10 + owner);
        const QByteArray bytes = HandBuilt(version, [&](CArchive& ar, CLabelDoc& doc, Written& mapped) {
            // A slot holding a date of these files; `oldSlot` writes the slot the date keeps.
            auto writeDateSlot = [&](const char16_t* name, const std::function<void()>& oldSlot) {
                const CObject* slot = WriteNew(ar, mapped, new CVariableField());
                ar << DWORD(0) << WORD(kVarTypeDate);
                WriteNew(ar, mapped, new CDateField(&doc));
                WriteBase(ar, doc, version, {3, name, u"dd"});
                ar.WriteCString(CString(u"dd"));
                ar.WriteCString(CString());
                ar << WORD(0);
                oldSlot();
                for (int k = 0; k < 4; ++k)
                    ar << DWORD(0);
                return slot;
            };
            const std::function<void()> none = [&] { ar.WriteObject(nullptr); };
            const CObject* kept = nullptr;
            ar.WriteCount(3);
            for (int i : {0, 1}) {
                ar.WriteCString(CString(i == 0 ? u"A" : u"B"));
                writeDateSlot(u"Same", i == owner ? std::function<void()>([&] { kept = writeDateSlot(u"Inner", none); })
                                                  : none);
            }
            ar.WriteCString(CString(u"USER"));
            WriteNew(ar, mapped, new CVariableField());
            ar << DWORD(0) << WORD(type);
            if (type == kVarTypeCounter) {
                WriteNew(ar, mapped, new CCounterField());
                WriteCounterPart(ar, doc, version, {1, u"User", u"0"}, TRUE, kept);
            } else {
                // A formula carrying from that slot and naming it in its reference list.
                WriteNew(ar, mapped, new CFormulaField());
                WriteCounterPart(ar, doc, version, {4, u"User", u""}, FALSE, kept);
                ar.WriteCString(CString(u"1 + 2"));
                ar.WriteCount(1);
                ar.WriteObject(kept);
            }
            for (int k = 0; k < 4; ++k)
                ar << DWORD(0);
        }, 0x801A, kNext);
        VersionDoc loaded(version);
        ASSERT_NO_THROW(Load(loaded, bytes));
        EXPECT_EQ(Names(loaded), "Same:3 User:" + std::to_string(type) + " ");
        CVariableFieldManager* m = loaded.GetVariableManager();
        CVariableObject* user = m->FindVariableObject(u"USER");
        ASSERT_NE(user, nullptr);
        // Whatever the counter carries from or lists is a slot the manager or a kept date holds.
        std::vector<const CObject*> alive;
        m->ForEachSlot([&](CVariableField* slot) {
            alive.push_back(slot);
            if (auto* date = dynamic_cast<CDateField*>(slot->GetVariable()))
                alive.push_back(date->GetOldSlot());
        });
        auto isAlive = [&](const CObject* o) { return std::find(alive.begin(), alive.end(), o) != alive.end(); };
        if (const CObject* carry = user->GetCounter()->GetCarryFrom()) {
            EXPECT_TRUE(isAlive(carry));
        }
        for (INT_PTR i = 0; i < user->GetReferenceCount(); ++i)
            EXPECT_TRUE(isAlive(user->GetReferenceAt(i)));
        loaded.version = 704;
        VersionDoc again(704);
        ASSERT_NO_THROW(Load(again, Store(loaded)));
        EXPECT_EQ(Names(again), "Same:3 User:" + std::to_string(type) + " ");
    }
}

// An older lookup's key list holds the key variables' slots as objects of the stream. A slot
// written there in full that the map never names again belongs to nobody: it goes at the end of
// the read (the sanitizer build reports it otherwise). One the map names afterwards is the
// map's variable, and the key keeps its name either way.
TEST_F(VariablesStream, AnOlderLookupsKeySlotThatNothingTakesIsFreedAtTheEnd)
{
    const WORD version = 604;
    struct Case {
        bool mapNamesTheKey;
        const char* names;
    };
    for (const Case& c : {Case{false, "Look:2 "}, Case{true, "Key:1 Look:2 "}}) {
        SCOPED_TRACE(c.names);
        const QByteArray bytes = HandBuilt(version, [&](CArchive& ar, CLabelDoc& doc, Written& mapped) {
            ar.WriteCount(c.mapNamesTheKey ? 2 : 1);
            WriteOlderLookupHead(ar, doc, version, mapped);
            CObject* key = WriteNew(ar, mapped, new CVariableField());
            ar << DWORD(0) << WORD(kVarTypeCounter);
            WriteNew(ar, mapped, new CCounterField());
            WriteCounterPart(ar, doc, version, {1, u"Key", u"0"}, FALSE);
            for (int i = 0; i < 4; ++i)
                ar << DWORD(0);
            for (int i = 0; i < 4; ++i) // the lookup's slot
                ar << DWORD(0);
            if (c.mapNamesTheKey) {
                ar.WriteCString(CString(u"KEY"));
                ar.WriteObject(key);
            }
        }, 0, kNext);
        VersionDoc loaded(version);
        ASSERT_NO_THROW(Load(loaded, bytes));
        EXPECT_EQ(Names(loaded), c.names);
        CVariableField* look = loaded.GetVariableManager()->FindVariableByString(CString(u"Look"));
        ASSERT_NE(look, nullptr);
        auto* lookup = dynamic_cast<CLookupField*>(look->GetVariable());
        ASSERT_NE(lookup, nullptr);
        EXPECT_EQ(lookup->GetTable()->GetKeyVariableName(0), CString(u"Key"));
    }
}

// An older lookup's key list may hold objects of any class (the stream names the class); one
// that is neither a slot nor a variable gives no name and belongs to nobody once the key names
// are taken: it is freed (the sanitizer build reports it otherwise).
TEST_F(VariablesStream, AnOlderLookupsKeyObjectOfAnotherClassIsFreed)
{
    const WORD version = 604;
    const QByteArray bytes = HandBuilt(version, [&](CArchive& ar, CLabelDoc& doc, Written& mapped) {
        ar.WriteCount(1);
        WriteOlderLookupHead(ar, doc, version, mapped);
        auto* other = new CField();
        other->Set(CString(u"NotAVariable"), 1, 2, 3, 4);
        WriteNew(ar, mapped, other);
        other->Serialize(ar);
        for (int i = 0; i < 4; ++i) // the lookup's slot
            ar << DWORD(0);
    }, 0, kNext);
    VersionDoc loaded(version);
    ASSERT_NO_THROW(Load(loaded, bytes));
    EXPECT_EQ(Names(loaded), "Look:2 ");
}

// Sections of the text form that cannot be read (an unknown type, a name already taken by an
// earlier section) are skipped and freed; the sections after them are still read.
TEST_F(VariablesStream, IniSectionsThatFailAreSkippedAndTheRestRead)
{
    QTemporaryDir dir;
    const CString ini(dir.filePath(u"in.ini"_qs));
    const struct {
        int n;
        const char16_t* type;
        const char16_t* name;
    } sections[] = {{1, u"1", u"First"}, {2, u"9", u"Unknown"}, {3, u"4", u"First"}, {4, u"2", u"Last"}};
    for (const auto& s : sections) {
        WritePrivateProfileString(CVariableFieldManager::ProfileSection(s.n), u"Type", s.type, ini);
        WritePrivateProfileString(CVariableFieldManager::ProfileSection(s.n), u"Name", s.name, ini);
    }
    VersionDoc doc(704);
    doc.GetVariableManager()->ExchangeProfile(&doc, ini, FALSE, TRUE);
    EXPECT_EQ(Names(doc), "First:1 Last:3 ");
}

// Sections after a number left out are read too: no variable of
// a stored label is lost because one before it is missing.
TEST_F(VariablesStream, IniSectionsAfterAGapInTheirNumbersAreRead)
{
    const struct {
        std::vector<int> numbers;
        const char* names;
    } cases[] = {
        {{1, 3}, "V1:3 V3:3 "},
        {{2, 3}, "V2:3 V3:3 "},
        {{1, 2, 10, 4}, "V10:3 V1:3 V2:3 V4:3 "},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const CString ini(dir.filePath(u"in.ini"_qs));
        for (int n : c.numbers) {
            WritePrivateProfileString(CVariableFieldManager::ProfileSection(n), u"Type", u"2", ini);
            WritePrivateProfileString(CVariableFieldManager::ProfileSection(n), u"Name",
                                      CString::Formatted(u"V%d", n), ini);
        }
        // Sections whose names only begin like a variable's are not variables.
        WritePrivateProfileString(u"Variable", u"Type", u"2", ini);
        WritePrivateProfileString(u"Variable5x", u"Type", u"2", ini);
        VersionDoc doc(704);
        EXPECT_TRUE(doc.GetVariableManager()->ExchangeProfile(&doc, ini, FALSE, TRUE));
        EXPECT_EQ(Names(doc), c.names);
    }
}

// Review: a counter of a slot outside the map (held for the links naming it) carries from a map
// variable whose own dependants do not list it (an older file: the carry reference is only
// added for map entries); likewise a newest-layout counter of the map carrying from another
// whose dependants (as the stream holds them) do not list it. Deleting the variable carried
// from is refused, or leaves no link naming the freed slot: walking the held slots, stepping
// the counters, saving and loading again touch no freed memory (sanitizer builds).
TEST_F(VariablesStream, DeletingAVariableACarryLinkNamesLeavesNoFreedLink)
{
    auto deleteAndUse = [](VersionDoc& doc, CCounter* carrier, const CString& name) {
        CVariableFieldManager* m = doc.GetVariableManager();
        if (m->DeleteVariable(name, FALSE)) {
            EXPECT_EQ(carrier->GetCarryFrom(), nullptr);
        } else
            EXPECT_EQ(carrier->GetCarryFrom(), m->FindVariable(name));
        m->AdvanceCounters(1, FALSE);
        m->ComputeAll(2, FALSE);
        doc.version = 704;
        const QByteArray stored = Store(doc);
        VersionDoc again(704);
        EXPECT_NO_THROW(Load(again, stored));
    };
    int held = 0;
    for (int target : {0, 1}) {
        SCOPED_TRACE(target);
        VersionDoc doc(403);
        Load(doc, CarryOutsideTheMap(target));
        CVariableFieldManager* m = doc.GetVariableManager();
        CVariableObject* user = m->FindVariableObject(u"USER");
        ASSERT_NE(user, nullptr);
        CVariableField* hiddenSlot = user->GetCounter()->GetCarryFrom();
        ASSERT_NE(hiddenSlot, nullptr);
        CCounter* hidden = hiddenSlot->GetVariable()->GetCounter();
        if (CVariableField* carried = hidden->GetCarryFrom()) {
            ASSERT_NE(m->GetIndexOf(carried), -1);
            ++held;
            deleteAndUse(doc, hidden, carried->GetVariable()->GetName());
        }
    }
    EXPECT_GT(held, 0);
    Var carried{1, u"Low", u"0"};
    carried.carryFrom = 0;
    VersionDoc doc(704);
    Load(doc, BuildStream(704, 0x801A, {{1, u"High", u"9999"}, carried}, kNext));
    CVariableObject* low = doc.GetVariableManager()->FindVariableObject(u"LOW");
    ASSERT_NE(low, nullptr);
    deleteAndUse(doc, low->GetCounter(), CString(u"High"));
}

// Review: a counter's carry link names a slot written in full that holds no variable (a
// damaged stream). Nothing may reach through it: the load keeps no slot without a variable
// (or none that is walked), counting, computing, saving and reloading work, and deleting the
// counter frees what was held once (checked by the sanitizer builds).
TEST_F(VariablesStream, ACarryLinkToASlotWithoutVariableIsNotFollowed)
{
    for (WORD version : {WORD(403), WORD(702), WORD(704)}) {
        SCOPED_TRACE(version);
        const QByteArray bytes = HandBuilt(version, [&](CArchive& ar, CLabelDoc& doc, Written& mapped) {
            ar.WriteCount(1);
            ar.WriteCString(CString(u"USER"));
            WriteNew(ar, mapped, new CVariableField());
            ar << DWORD(0) << WORD(kVarTypeCounter);
            WriteNew(ar, mapped, new CCounterField());
            Var user{1, u"User", u"0"};
            user.writeCarry = [&] {
                WriteNew(ar, mapped, new CVariableField());
                ar << DWORD(0) << WORD(kVarTypeCounter);
                ar.WriteObject(nullptr);
                for (int i = 0; i < 4; ++i)
                    ar << DWORD(0);
            };
            WriteCounterPart(ar, doc, version, user, TRUE);
            for (int i = 0; i < 4; ++i)
                ar << DWORD(0);
        }, 0x801A, kNext);
        for (int action : {0, 1}) {
            SCOPED_TRACE(action);
            VersionDoc doc(version);
            ASSERT_NO_THROW(Load(doc, bytes));
            CVariableFieldManager* m = doc.GetVariableManager();
            ASSERT_NE(m->FindVariableObject(u"USER"), nullptr);
            if (action == 0) {
                const QByteArray stored = StepAndStoreNewest(doc);
                VersionDoc again(704);
                EXPECT_NO_THROW(Load(again, stored));
                EXPECT_EQ(Names(again), "User:1 ");
            } else {
                EXPECT_TRUE(m->DeleteVariable(u"USER", FALSE));
                doc.version = 704;
                EXPECT_NO_THROW(Store(doc));
            }
        }
    }
}

// Every prefix of a stored stream is refused and leaves the manager empty, and a stream with any
// one byte damaged either loads or is refused. The streams hold what links variables while they
// are read: a date keeping an old slot, a counter carrying from another, a formula carrying from
// that counter, references and dependants. Nothing read is reached once freed, freed twice or left
// behind (checked by the sanitizer builds).
TEST_F(VariablesStream, EveryPrefixAndEveryDamagedByteOfAStoredStreamIsSafe)
{
    Var total{4, u"Total", u"1 + 2"};
    total.carryFrom = 1;
    total.foreignReference = 2;
    Var next{1, u"Next", u"7"};
    next.carryFrom = 1;
    const std::vector<Var> vars = {{3, u"Packed", u"dd.MM.yyyy"}, {1, u"Serial", u"5"}, total, next};
    for (WORD version : {WORD(650), WORD(704)}) {
        SCOPED_TRACE(version);
        QByteArray whole = BuildStream(version, 0x801C, vars, kNext);
        if (version == 704) {
            // The newest layout as the store writes it, with references and dependants filled in.
            VersionDoc doc(version);
            ASSERT_NO_THROW(Load(doc, whole));
            CVariableFieldManager* manager = doc.GetVariableManager();
            CVariableObject* sum = manager->FindVariableObject(u"TOTAL");
            ASSERT_NE(sum, nullptr);
            sum->AddReference(manager->FindVariable(u"Packed"), FALSE);
            sum->AddReference(manager->FindVariable(u"Next"), FALSE);
            whole = Store(doc);
            VersionDoc again(version);
            ASSERT_NO_THROW(Load(again, whole));
        }
        for (qsizetype n = 0; n < whole.size(); ++n) {
            SCOPED_TRACE(n);
            VersionDoc damaged(version);
            LoadFails(damaged, whole.left(n));
        }
        for (qsizetype at = 0; at < whole.size(); ++at)
            for (char mask : {char(0xFF), char(0x01)}) {
                QByteArray bytes = whole;
                bytes[at] = char(bytes[at] ^ mask);
                VersionDoc damaged(version);
                CMemFile file(reinterpret_cast<BYTE*>(bytes.data()), UINT(bytes.size()));
                CArchive ar(&file, CArchive::load);
                ar.m_pDocument = &damaged;
                try {
                    damaged.GetVariableManager()->Serialize(ar);
                } catch (...) {
                    EXPECT_EQ(damaged.GetVariableManager()->GetCount(), 0);
                }
            }
    }
}

// A damaged stream can hold, where a slot or a list entry belongs, a whole variables map of its
// own that names a slot of the outer stream by back reference. That inner map must not become a
// second owner of the slot: the outer stream is refused and frees every slot once.
TEST_F(VariablesStream, AMapReadInsideTheStreamTakesNoSlotOfTheOuterStream)
{
    const WORD version = 704;
    for (bool inList : {false, true}) {
        SCOPED_TRACE(inList);
        const QByteArray bytes = HandBuilt(version, [&](CArchive& ar, CLabelDoc& doc, Written& mapped) {
            const CObject* first = nullptr;
            auto writeInner = [&] {
                WriteNew(ar, mapped, new CVariableFieldManager());
                ar.WriteCount(1);
                ar.WriteCString(CString(u"X"));
                ar.WriteObject(first);
                ar << WORD(kDisplayNames);
                for (int i = 0; i < 5; ++i)
                    ar << WORD(0);
                for (int i = 0; i < 4; ++i)
                    ar << DWORD(0);
            };
            auto writeDate = [&](const char16_t* key, const char16_t* name, std::function<void()> dependants) {
                ar.WriteCString(CString(key));
                const CObject* slot = WriteNew(ar, mapped, new CVariableField());
                if (!first)
                    first = slot;
                ar << DWORD(0) << WORD(kVarTypeDate);
                WriteNew(ar, mapped, new CDateField(&doc));
                Var date{3, name, u"dd"};
                date.writeDependants = dependants;
                WriteBase(ar, doc, version, date);
                ar.WriteCString(CString(u"dd"));
                ar.WriteCString(CString());
                ar << WORD(0) << DWORD(0);
                for (int i = 0; i < 4; ++i)
                    ar << DWORD(0);
            };
            ar.WriteCount(2);
            writeDate(u"FIRST", u"First", {});
            if (inList) {
                writeDate(u"SECOND", u"Second", [&] {
                    ar.WriteCount(1);
                    writeInner();
                });
            } else {
                ar.WriteCString(CString(u"INNER"));
                writeInner();
            }
        }, WORD(kDisplayNames), kNext);
        VersionDoc damaged(version);
        CMemFile file(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())), UINT(bytes.size()));
        CArchive ar(&file, CArchive::load);
        ar.m_pDocument = &damaged;
        try {
            damaged.GetVariableManager()->Serialize(ar);
        } catch (...) {
        }
        // Whatever the manager kept, each slot has one owner: the document frees it once.
        damaged.GetVariableManager()->ForEachSlot([](CVariableField* slot) { EXPECT_NE(slot->GetVariable(), nullptr); });
    }
}
