// The network user client over the network service (the account the program runs as) and the
// storage client over the storage object, which reads the device definitions in text form (the
// product's own file) and as a compound file (written by libgsf); the key lists of every shape a
// server may answer.
#include "automation/CFileStream.h"
#include "automation/COleDllMpr.h"
#include "components/access/CNetworkService.h"
#include "components/access/UserAccess.h"
#include "components/datastore/CDataStore.h"
#include "components/datastore/DataStoreIds.h"
#include "components/datastore/SectionFile.h"
#include "core/CVokUserSettings.h"
#include "platform/automation/DispatchMap.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Strings(const CStringArray& a)
{
    std::vector<std::string> out;
    for (INT_PTR i = 0; i < a.GetSize(); ++i) out.push_back(a.GetAt(i).ToUtf8());
    return out;
}

// The network service as if it were not installed, for the life of the object.
struct NoNetworkService {
    NoNetworkService() { marlo::access::RegisterNetworkServiceClasses(FALSE); }
    ~NoNetworkService() { marlo::access::RegisterNetworkServiceClasses(); }
};

// The value of one key through the client, as the printers manager reads it.
std::string Value(CFileStream& store, const char16_t* key)
{
    VARIANT v;
    VariantInit(&v);
    store.Call5(key, &v);
    std::string out = v.vt == VT_BSTR ? CString(v.bstrVal, int(SysStringLen(v.bstrVal))).ToUtf8() : "<not a string>";
    VariantClear(&v);
    return out;
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray Utf16WithBom(const QString& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

// Answers property 7 with whatever the test puts in list.
class KeyListPeer : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    KeyListPeer() { EnableAutomation(); }
    ~KeyListPeer() override { VariantClear(&list); }
    VARIANT GetList()
    {
        VARIANT copy;
        VariantInit(&copy);
        VariantCopy(&copy, &list);
        return copy;
    }
    VARIANT list{};
};

BEGIN_DISPATCH_MAP(KeyListPeer, CCmdTarget)
    DISP_PROPERTY_EX_ID(KeyListPeer, "KeyList", 7, GetList, SetNotSupported, VT_VARIANT)
END_DISPATCH_MAP()

// A two-dimensional array of the given element type: dimension 1 from firstColumn over columns,
// dimension 2 from firstRow over rows; the cells hold the strings "k<row>" and "v<row>" (as
// VARIANTs or as BSTRs). The VARIANT that carries it says VARIANT elements whatever they are, as
// a server that gets its own types wrong would.
VARIANT Table(VARTYPE element, LONG firstColumn, ULONG columns, LONG firstRow, ULONG rows)
{
    SAFEARRAYBOUND bounds[2] = {{columns, firstColumn}, {rows, firstRow}};
    SAFEARRAY* psa = SafeArrayCreate(element, 2, bounds);
    for (ULONG r = 0; columns && r < rows; ++r)
        for (ULONG c = 0; c < columns; ++c) {
            const LONG index[2] = {firstColumn + LONG(c), firstRow + LONG(r)};
            VARIANT cell;
            VariantInit(&cell);
            cell.vt = VT_BSTR;
            cell.bstrVal = SysAllocString(CString::Formatted(u"%c%d", c == 0 ? u'k' : u'v', int(r)).GetString());
            SafeArrayPutElement(psa, index, element == VT_VARIANT ? static_cast<void*>(&cell) : cell.bstrVal);
            VariantClear(&cell);
        }
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = psa;
    return v;
}


// A compound file (512-byte sectors) whose root holds `streams` streams that all start on one
// chain of `dataSectors` sectors of "k<n>=v" lines: a file a tool would never write, since no
// sector belongs to two streams, but one whose streams together hold far more than the file.
QByteArray SharedChainCompound(int streams, int dataSectors)
{
    const int dirSectors = (streams + 1 + 3) / 4;
    int fatSectors = 1;
    while (fatSectors * 128 < fatSectors + dirSectors + dataSectors) ++fatSectors;
    const int dirStart = fatSectors, dataStart = fatSectors + dirSectors;
    const int total = dataStart + dataSectors;
    QByteArray file(512 * (1 + total), '\0');
    auto put16 = [&](qsizetype at, quint16 v) { file[at] = char(v); file[at + 1] = char(v >> 8); };
    auto put32 = [&](qsizetype at, quint32 v) { put16(at, quint16(v)); put16(at + 2, quint16(v >> 16)); };
    file.replace(0, 8, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    put16(0x18, 0x3E); put16(0x1A, 3); put16(0x1C, 0xFFFE); put16(0x1E, 9); put16(0x20, 6);
    put32(0x2C, quint32(fatSectors)); put32(0x30, quint32(dirStart)); put32(0x38, 4096);
    put32(0x3C, 0xFFFFFFFE); put32(0x44, 0xFFFFFFFE);
    for (int i = 0; i < 109; ++i) put32(0x4C + 4 * i, i < fatSectors ? quint32(i) : 0xFFFFFFFF);
    auto fat = [&](int sector, quint32 next) { put32(512 + 4 * qsizetype(sector), next); };
    for (int i = 0; i < 128 * fatSectors; ++i) fat(i, 0xFFFFFFFF);
    for (int i = 0; i < fatSectors; ++i) fat(i, 0xFFFFFFFD);
    for (int i = dirStart; i < dataStart; ++i) fat(i, i + 1 < dataStart ? quint32(i + 1) : 0xFFFFFFFE);
    for (int i = dataStart; i < total; ++i) fat(i, i + 1 < total ? quint32(i + 1) : 0xFFFFFFFE);
    auto entry = [&](int id, const QString& name, int type, quint32 right, quint32 child, quint32 start, quint32 size) {
        const qsizetype at = 512 * qsizetype(1 + dirStart) + 128 * qsizetype(id);
        for (int i = 0; i < name.size(); ++i) put16(at + 2 * i, name[i].unicode());
        put16(at + 0x40, quint16(2 * (name.size() + 1)));
        file[at + 0x42] = char(type);
        put32(at + 0x44, 0xFFFFFFFF); put32(at + 0x48, right); put32(at + 0x4C, child);
        put32(at + 0x74, start); put32(at + 0x78, size);
    };
    entry(0, QStringLiteral("Root Entry"), 5, 0xFFFFFFFF, streams ? 1 : 0xFFFFFFFF, 0xFFFFFFFE, 0);
    for (int i = 1; i <= streams; ++i)
        entry(i, QStringLiteral("S%1").arg(i), 2, i < streams ? quint32(i + 1) : 0xFFFFFFFF, 0xFFFFFFFF,
              quint32(dataStart), quint32(512 * dataSectors));
    QByteArray lines;
    for (int n = 0; lines.size() < 512 * dataSectors - 16; ++n) lines += "k" + QByteArray::number(n) + "=v\n";
    file.replace(512 * qsizetype(1 + dataStart), lines.size(), lines);
    return file;
}
} // namespace

TEST(NetworkUserClient, TheServiceNamesTheAccountAndNoServiceNamesNobody)
{
    marlo::access::RegisterNetworkServiceClasses();
    {
        COleDllMpr service;
        EXPECT_TRUE(service.IsCreated());
        EXPECT_EQ(service.GetNetworkUserName().ToUtf8(), IDNGetUserName().ToUtf8());
        EXPECT_FALSE(service.GetNetworkUserName().IsEmpty());
    }
    QTemporaryDir folder;
    NoNetworkService uninstalled;
    COleDllMpr none;
    EXPECT_FALSE(none.IsCreated());
    EXPECT_TRUE(none.GetNetworkUserName().IsEmpty());
    // The by-user settings mode then goes on to its other sources (no window: the default name).
    CVokUserSettings settings;
    CString name;
    EXPECT_FALSE(settings.IdentifyUser(CString(folder.path() + "/"), name));
    EXPECT_FALSE(name.IsEmpty());
}

TEST(StorageClient, DeviceDefinitionsInTextFormAndAsACompoundFile)
{
    marlo::store::RegisterDataStoreClasses();
    QTemporaryDir dir;
    // A file in the product's text form, named in the engine's form with another case of its
    // fixed name.
    const QString textFolder = dir.path() + "/text";
    ASSERT_TRUE(QDir().mkpath(textFolder));
    WriteFile(textFolder + "/DEVICES.DEF", "; Models of each driver family: model name = driver, model.\r\n[KRV]\r\n"
                                           "KRV 203=KRVDRV,KRV203\r\nKRV 300=KRVDRV,KRV300\r\n\r\n[ZPL]\r\n"
                                           "ZPL 203=zpl,ZPL 203\r\n");
    const QString text = textFolder + "\\devices.def";
    // The same sections as a compound file written by libgsf: one stream per section, UTF-16 and
    // UTF-8 text, and a storage beside them that is not a section.
    const QString compound = dir.path() + "/DEVICES.DEF";
    const QString tree = dir.path() + "/tree/";
    ASSERT_TRUE(QDir().mkpath(tree + "Later"));
    WriteFile(tree + "KRV", Utf16WithBom("; models\r\nKRV 203=KRVDRV,KRV203\r\nKRV 300 = KRVDRV,KRV300\r\n"));
    WriteFile(tree + "ZPL", "\xEF\xBB\xBFZ\xC3\xA9 1=ZPLDRV,ZE1\n");
    WriteFile(tree + "Later/KRV", "X=1,2\n");
    QProcess gsf;
    gsf.setWorkingDirectory(tree);
    gsf.start("gsf", {"createole", compound, "KRV", "ZPL", "Later"});
    ASSERT_TRUE(gsf.waitForFinished(60000));
    ASSERT_EQ(gsf.exitCode(), 0) << gsf.readAllStandardError().toStdString();

    for (const QString& file : {text, compound}) {
        SCOPED_TRACE(file.toStdString());
        CFileStream store;
        ASSERT_TRUE(store.CreateDispatchEx(marlo::store::kProgIdData, FALSE));
        store.Put1(CString(file));
        store.Put2(u"krv");
        CStringArray keys, values;
        keys.Add(u"kept");
        EXPECT_EQ(store.GetKeyList(keys, values), 2);
        EXPECT_EQ(Strings(keys), (std::vector<std::string>{"kept", "KRV 203", "KRV 300"}));
        EXPECT_EQ(Strings(values), (std::vector<std::string>{"KRVDRV,KRV203", "KRVDRV,KRV300"}));
        EXPECT_EQ(Value(store, u"krv 300"), "KRVDRV,KRV300");
        EXPECT_EQ(Value(store, u"KRV 999"), "");
        store.Put2(u"NOSUCHFAMILY");
        EXPECT_EQ(store.GetKeyList(keys, values), 0);
        EXPECT_EQ(keys.GetSize(), 3);
        EXPECT_EQ(Value(store, u"KRV 203"), "");
    }
    CFileStream store;
    ASSERT_TRUE(store.CreateDispatchEx(marlo::store::kProgIdData, FALSE));
    store.Put1(CString(compound));
    store.Put2(u"zpl");
    EXPECT_EQ(Value(store, u"Z\u00E9 1"), "ZPLDRV,ZE1");

    // The file is read at every choice of section: a changed file is seen by the next one.
    const QString changing = dir.path() + "/changing.def";
    WriteFile(changing, "[KRV]\nA=1,2\n");
    store.Put1(CString(changing));
    store.Put2(u"KRV");
    EXPECT_EQ(Value(store, u"A"), "1,2");
    WriteFile(changing, "[KRV]\nA=3,4\n");
    store.Put2(u"KRV");
    EXPECT_EQ(Value(store, u"A"), "3,4");

    // A missing file, or no file at all, has no sections.
    CStringArray keys, values;
    for (const QString& missing : {dir.path() + "/none.def", QString()}) {
        store.Put1(CString(missing));
        store.Put2(u"KRV");
        EXPECT_EQ(store.GetKeyList(keys, values), 0);
        EXPECT_EQ(Value(store, u"A"), "");
    }
    // A client without its object answers nothing.
    CFileStream empty;
    empty.Put1(CString(text));
    EXPECT_EQ(empty.GetKeyList(keys, values), 0);
    EXPECT_EQ(keys.GetSize(), 0);
}

TEST(StorageClient, KeyListsOfEveryShapeAnswerTheirCount)
{
    struct Case {
        const char* what;
        VARIANT list;
        LONG count;
        std::vector<std::string> keys, values;
    };
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 5;
    VARIANT oneDim;
    VariantInit(&oneDim);
    oneDim.vt = VT_ARRAY | VT_VARIANT;
    oneDim.parray = SafeArrayCreateVector(VT_VARIANT, 0, 4);
    Case cases[] = {
        {"rows from 1", Table(VT_VARIANT, 1, 2, 1, 3), 3, {"k0", "k1", "k2"}, {"v0", "v1", "v2"}},
        // A count, never the upper bound: rows from 0 are as many as they are.
        {"rows from 0", Table(VT_VARIANT, 1, 2, 0, 3), 3, {"k0", "k1", "k2"}, {"v0", "v1", "v2"}},
        {"no rows", Table(VT_VARIANT, 1, 2, 1, 0), 0, {}, {}},
        {"keys only", Table(VT_VARIANT, 1, 1, 1, 2), 2, {"k0", "k1"}, {"", ""}},
        // Cells that are not VARIANTs are never read as VARIANTs.
        {"strings, not VARIANTs", Table(VT_BSTR, 1, 2, 1, 3), 0, {}, {}},
        {"one dimension", oneDim, 0, {}, {}},
        {"not an array", number, 0, {}, {}},
        {"empty", VARIANT{}, 0, {}, {}},
        // Bounds a server may state but no array holds: rows with no columns hold no keys, and a
        // last row at the top of the index range ends the list.
        {"rows of no columns", Table(VT_VARIANT, 1, 0, 1, 0x7FFFFFFF), 0, {}, {}},
        {"last row at the top", Table(VT_VARIANT, 1, 2, 0x7FFFFFFF, 1), 1, {"k0"}, {"v0"}},
        {"rows from the bottom", Table(VT_VARIANT, 1, 2, LONG(-0x7FFFFFFF - 1), 2), 2, {"k0", "k1"}, {"v0", "v1"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyListPeer* peer = new KeyListPeer;
        peer->list = c.list;
        CFileStream store(peer->GetIDispatch(FALSE));
        CStringArray keys, values;
        EXPECT_EQ(store.GetKeyList(keys, values), c.count);
        EXPECT_EQ(Strings(keys), c.keys);
        EXPECT_EQ(Strings(values), c.values);
    }
    // A cell that holds a number reads as its text; one that holds nothing as an empty string.
    KeyListPeer* peer = new KeyListPeer;
    peer->list = Table(VT_VARIANT, 1, 2, 1, 2);
    const LONG first[2] = {2, 1}, second[2] = {1, 2};
    SafeArrayPutElement(peer->list.parray, first, &number);
    VARIANT nothing;
    VariantInit(&nothing);
    nothing.vt = VT_NULL;
    SafeArrayPutElement(peer->list.parray, second, &nothing);
    CFileStream store(peer->GetIDispatch(FALSE));
    CStringArray keys, values;
    EXPECT_EQ(store.GetKeyList(keys, values), 2);
    EXPECT_EQ(Strings(keys), (std::vector<std::string>{"k0", ""}));
    EXPECT_EQ(Strings(values), (std::vector<std::string>{"5", "v1"}));
}

TEST(StorageClient, CompoundStreamsThatShareSectorsAreNotReadOverAndOver)
{
    // One stream on its chain reads; streams that together claim more bytes than the file holds
    // (here 2 to 4000 of them on one 8 KiB chain: a file of half a megabyte that read as 32 MiB of lines,
    // many gigabytes once parsed) leave the file unread, as any other damaged file.
    marlo::store::SectionFile one;
    ASSERT_TRUE(one.Parse(SharedChainCompound(1, 16)));
    EXPECT_GT(one.Section(QStringLiteral("s1")).size(), 700u);
    for (int streams : {2, 4000}) {
        SCOPED_TRACE(streams);
        marlo::store::SectionFile shared;
        EXPECT_FALSE(shared.Parse(SharedChainCompound(streams, 16)));
        EXPECT_TRUE(shared.Section(QStringLiteral("S1")).empty());
    }
}
