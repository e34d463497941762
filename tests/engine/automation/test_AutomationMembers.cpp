// Every member of the Application, Document and Options objects reached through Invoke by its
// name, with its identifier and result (a table), and every member called with hostile
// arguments (wrong types, null and 100,000-character texts, negative and INT_MIN numbers,
// missing and extra arguments): errors or empty results, never a crash, and the Application
// still works afterwards.
#include "engine/automation/AppFixture.h"

#include "automation/COLEOptions.h"
#include "automation/ILabelDoc.h"
#include "platform/system/Paths.h"

#include <functional>
#include <set>

using namespace apptest;

namespace {

// What a row expects of its result.
enum class Expect { Ok, Object, NoObject, Text, Truth, Number };

// One step of a member table. RunRows resolves the name, compares the identifier, invokes with the
// flags and then judges the result by expect. A property that is both put and read takes two rows
// with the same name and identifier.
struct Row {
    const char16_t* name;
    DISPID id;
    WORD flags;
    // A factory rather than a list of values: the VARIANTs are built when RunRows reaches the row,
    // so each invocation gets its own strings and arrays. The lambdas that capture by reference
    // need the test's locals to be alive at that moment.
    std::function<std::vector<VARIANT>()> args;
    Expect expect;
    // For Truth, "1" expects true and every other text expects false. Ok, Object and NoObject do
    // not look at this field.
    QString value; // Text: the text (a trailing "*" matches any end); Number: the number
};

// Stands in the args column of rows that pass nothing, since its signature is that of the factory.
std::vector<VARIANT> None() { return {}; }

// Runs the rows in order on one object, checks identifiers and results, and answers the names
// reached.
std::set<QString> RunRows(IDispatch* object, const std::vector<Row>& rows)
{
    // Names are collected in lower case, as MapNames does, so the two sets can be compared
    // directly. Being a set, it counts a member with several rows once.
    std::set<QString> reached;
    for (const Row& row : rows) {
        const QString name = QString::fromUtf16(row.name);
        SCOPED_TRACE(name.toStdString());
        // Starts at a value that no row expects, so a lookup that leaves it untouched also fails
        // the identifier check below.
        DISPID id = DISPID_UNKNOWN;
        // GetIDsOfNames takes an array of non-const names, hence the cast.
        LPOLESTR names[1] = {const_cast<LPOLESTR>(row.name)};
        EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
        EXPECT_EQ(id, row.id);
        Result r = Invoke(object, row.name, row.flags, row.args());
        EXPECT_EQ(r.hr, S_OK);
        // The checks are EXPECTs, so a failed row does not stop the run. The rows after it still
        // execute, on whatever state the failed one left.
        switch (row.expect) {
        case Expect::Ok: break;
        case Expect::Object: EXPECT_NE(r.Dispatch(), nullptr); break;
        case Expect::NoObject:
            // A member without an object may answer a null dispatch pointer or nothing at all.
            // Checking the type first keeps a text or a number from passing as "no object".
            EXPECT_TRUE(r.value.vt == VT_DISPATCH || r.value.vt == VT_EMPTY);
            EXPECT_EQ(r.Dispatch(), nullptr);
            break;
        case Expect::Text:
            // With the value "abc*" the star is cut off and "abcdef" passes. Without a star the
            // whole text must match, so an empty value expects an empty text.
            if (row.value.endsWith(u'*'))
                EXPECT_TRUE(r.Text().startsWith(row.value.chopped(1))) << r.Text().toStdString();
            else
                EXPECT_EQ(r.Text(), row.value);
            break;
        case Expect::Truth: EXPECT_EQ(r.True(), row.value == "1"); break;
        case Expect::Number: EXPECT_EQ(r.Long(), row.value.toLong()); break;
        }
        // Reached means that a row ran, not that it passed: the name goes in even when a check
        // above failed.
        reached.insert(name.toLower());
    }
    return reached;
}

// The external names of an object's dispatch map (its own entries, no default-value entry).
std::set<QString> MapNames(CCmdTarget* object)
{
    std::set<QString> names;
    const AFX_DISPMAP* map = object->GetDispatchMap();
    // Default-value entries are left out because they point at a member that has an entry of its
    // own.
    for (size_t i = 0; i < map->count; ++i)
        if (map->entries[i].kind != marlo::disp::Kind::DefValue)
            names.insert(QString::fromUtf16(map->entries[i].name).toLower());
    return names;
}

// The wFlags values of IDispatch::Invoke under short names, to keep the table rows readable.
constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;
constexpr WORD kCall = DISPATCH_METHOD;

} // namespace

// The Application and Document tables are compared with the dispatch maps as whole sets, so a
// member added to either map fails here until it has a row, and so does a row whose member is
// gone. The Options table is built from its map and is held by identifiers and a fixed count
// instead.
TEST_F(AppTest, EveryMemberOfTheThreeDispatchMapsAnswersThroughInvoke)
{
    const QString label = MakeLabel("members.lab");
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    // This file is never created. The PrintDocument and Insert rows use it to take the path of a
    // file that is not there.
    const QString missing = dir.filePath("missing.lab");
    const QString pdf = dir.filePath("members.pdf");
    const QString saved = dir.filePath("members-saved.lab");

    // The order of the rows matters. Count goes from 0 to 1 through AddDocument, UseDocument(0)
    // then finds that entry, and after RemoveAll the same call must find none. OpenDocument stands
    // last so that members.lab is the active document when the Document table starts.
    const std::vector<Row> applicationRows = {
        {u"ActiveDocument", 1, kGet, None, Expect::Object, {}},
        {u"Count", 2, kGet, None, Expect::Number, "0"},
        {u"AddDocument", 3, kCall, [&] { return std::vector<VARIANT>{Str(label), Bool(true)}; }, Expect::Ok, {}},
        {u"Count", 2, kGet, None, Expect::Number, "1"},
        {u"UseDocument", 6, kCall, [] { return std::vector<VARIANT>{I4(0)}; }, Expect::Object, {}},
        {u"RemoveAll", 4, kCall, None, Expect::Ok, {}},
        {u"UseDocument", 6, kCall, [] { return std::vector<VARIANT>{I4(0)}; }, Expect::NoObject, {}},
        {u"PrintDocument", 5, kCall, [&] { return std::vector<VARIANT>{Str(missing), Bool(true)}; }, Expect::Ok, {}},
        {u"Options", 8, kGet, None, Expect::Object, {}},
        {u"OpenStreamDocument", 9, kCall,
         [] { return std::vector<VARIANT>{Obj(nullptr), Str(""), Str(""), I4(0), I4(0)}; }, Expect::NoObject, {}},
        {u"EnableEvents", 10, kPut, [] { return std::vector<VARIANT>{Bool(false)}; }, Expect::Ok, {}},
        {u"EnableEvents", 10, kGet, None, Expect::Truth, "0"},
        // The printer system is its own object: what it hands out is tested with it.
        {u"PrinterSystem", 11, kCall, None, Expect::Ok, {}},
        {u"DefaultExt", 12, kGet, None, Expect::Text, ".lab"},
        {u"OpenDocument", 7, kCall, [&] { return std::vector<VARIANT>{Str(label), Bool(true)}; }, Expect::Object, {}},
    };
    const std::set<QString> appReached = RunRows(application, applicationRows);
    EXPECT_EQ(appReached, MapNames(CCmdTarget::FromIDispatch(application)));

    IDispatch* document = Get(application, u"ActiveDocument").TakeDispatch();
    ASSERT_NE(document, nullptr);
    // Builds a 1 x 2 array holding the single pair NAME = Bob, which is why the WriteVariables row
    // expects 1. Its elements are plain BSTRs, whereas the conversion test further down sends
    // VARIANT elements.
    auto pairs = [] {
        SAFEARRAYBOUND bounds[2] = {{1, 0}, {2, 0}};
        SAFEARRAY* psa = SafeArrayCreate(VT_BSTR, 2, bounds);
        // The first index picks the pair; the second picks the name (0) or the value (1).
        const LONG at0[2] = {0, 0}, at1[2] = {0, 1};
        BSTR name = SysAllocString(u"NAME"), value = SysAllocString(u"Bob");
        SafeArrayPutElement(psa, at0, name);
        SafeArrayPutElement(psa, at1, value);
        // SafeArrayPutElement stored copies of both strings, so the originals still belong to this
        // lambda and are freed here.
        SysFreeString(name);
        SysFreeString(value);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_ARRAY | VT_BSTR;
        v.parray = psa;
        return std::vector<VARIANT>{v};
    };
    // These rows also build on each other. IsModified is read after the view puts and before
    // WriteVariables, so it shows that those puts do not count as a change. ViewMode is put as 2
    // and WindowState as 3, yet both are expected to read 1, while TriggerForm and ViewOrientation
    // read back what was put. Close without saving comes last because it empties the document the
    // other rows work on.
    const std::vector<Row> documentRows = {
        // The variables and objects collections and the printer are objects of their own:
        // what they hand out is tested with them.
        {u"Variables", 1, kGet, None, Expect::Object, {}},
        {u"Name", 2, kGet, None, Expect::Text, "members.lab"},
        {u"DocObjects", 3, kGet, None, Expect::Object, {}},
        {u"Printer", 4, kGet, None, Expect::Ok, {}},
        {u"Format", 5, kGet, None, Expect::Object, {}},
        {u"DataBase", 6, kGet, None, Expect::Object, {}},
        {u"Application", 7, kGet, None, Expect::NoObject, {}},
        {u"Parent", 8, kGet, None, Expect::NoObject, {}},
        {u"FullName", 9, kGet, None, Expect::Text, label},
        {u"ReadOnly", 10, kGet, None, Expect::Truth, "0"},
        {u"ViewMode", 11, kPut, [] { return std::vector<VARIANT>{I2(2)}; }, Expect::Ok, {}},
        {u"ViewMode", 11, kGet, None, Expect::Number, "1"},
        {u"WindowState", 12, kPut, [] { return std::vector<VARIANT>{I2(3)}; }, Expect::Ok, {}},
        {u"WindowState", 12, kGet, None, Expect::Number, "1"},
        {u"BuiltInDocumentProperties", 13, kGet, None, Expect::NoObject, {}},
        {u"TriggerForm", 14, kPut, [] { return std::vector<VARIANT>{I2(1)}; }, Expect::Ok, {}},
        {u"TriggerForm", 14, kGet, None, Expect::Number, "1"},
        {u"ViewOrientation", 15, kPut, [] { return std::vector<VARIANT>{I2(2)}; }, Expect::Ok, {}},
        {u"ViewOrientation", 15, kGet, None, Expect::Number, "2"},
        {u"IsModified", 16, kGet, None, Expect::Truth, "0"},
        {u"WriteVariables", 31, kCall, pairs, Expect::Number, "1"},
        {u"ReadVariables", 32, kCall, [] { return std::vector<VARIANT>{I2(9)}; }, Expect::Ok, {}},
        {u"Save", 17, kCall, None, Expect::Number, "1"},
        {u"SaveAs", 18, kCall, [&] { return std::vector<VARIANT>{Str(saved)}; }, Expect::Number, "1"},
        {u"PrintLabel", 20, kCall,
         [&] { return std::vector<VARIANT>{I4(1), Missing(), Str("abc"), Missing(), Missing(), Str(pdf)}; },
         Expect::Number, "1"},
        {u"FormFeed", 25, kCall, None, Expect::Number, "1"},
        {u"PrintDocument", 19, kCall, [] { return std::vector<VARIANT>{Missing()}; }, Expect::Number, "1"},
        {u"Merge", 22, kCall, [] { return std::vector<VARIANT>{I4(1)}; }, Expect::Number, "0"},
        {u"GeneratePOF", 21, kCall, [] { return std::vector<VARIANT>{Missing(), Missing()}; }, Expect::Number, "0"},
        {u"Insert", 23, kCall, [&] { return std::vector<VARIANT>{Str(missing)}; }, Expect::Number, "0"},
        {u"CopyToClipboard", 24, kCall, None, Expect::Truth, "0"},
        {u"Activate", 27, kCall, None, Expect::Truth, "0"},
        {u"CopyImageToFile", 28, kCall,
         [] { return std::vector<VARIANT>{Missing(), Missing(), I2(450), I2(5), Missing()}; }, Expect::Text, ""},
        {u"SelectedDocObjects", 29, kGet, None, Expect::Object, {}},
        {u"AutoPageIncrement", 30, kPut, [] { return std::vector<VARIANT>{Bool(false)}; }, Expect::Ok, {}},
        {u"AutoPageIncrement", 30, kGet, None, Expect::Truth, "0"},
        {u"Passwords", 33, kCall, [] { return std::vector<VARIANT>{Str("one"), Str("two")}; }, Expect::Ok, {}},
        {u"HorzPrintOffset", 34, kPut, [] { return std::vector<VARIANT>{I4(150)}; }, Expect::Ok, {}},
        {u"VertPrintOffset", 35, kPut, [] { return std::vector<VARIANT>{I4(-70)}; }, Expect::Ok, {}},
        {u"HorzPrintOffset", 34, kGet, None, Expect::Number, "150"},
        {u"VertPrintOffset", 35, kGet, None, Expect::Number, "-70"},
        {u"RFTagList", 36, kGet, None, Expect::Text, ""},
        {u"NewRFTag", 37, kCall, [] { return std::vector<VARIANT>{I4(1), I4(0)}; }, Expect::Truth, "0"},
        {u"RFTag", 38, kCall, [] { return std::vector<VARIANT>{I4(0)}; }, Expect::NoObject, {}},
        {u"VariablesForEAN", 256, kCall, None, Expect::Ok, {}},
        {u"Close", 26, kCall, [] { return std::vector<VARIANT>{Bool(false)}; }, Expect::Number, "1"},
    };
    const std::set<QString> docReached = RunRows(document, documentRows);
    EXPECT_EQ(docReached, MapNames(CCmdTarget::FromIDispatch(document)));
    // The SaveAs and PrintLabel rows compare only the returned number; these two checks show that
    // the files were really written.
    EXPECT_TRUE(QFileInfo::exists(saved));
    EXPECT_TRUE(QFileInfo::exists(pdf));
    // The default member is Name.
    EXPECT_EQ(Invoke(document, u"Name", kGet).hr, S_OK);

    IDispatch* options = Get(application, u"Options").TakeDispatch();
    ASSERT_NE(options, nullptr);
    // The rows come from the dispatch map itself, so each option is read once without a table to
    // maintain.
    std::vector<Row> optionRows;
    const AFX_DISPMAP* map = CCmdTarget::FromIDispatch(options)->GetDispatchMap();
    for (size_t i = 0; i < map->count; ++i) {
        const auto& e = map->entries[i];
        // An option of object type is expected to answer no object, with Font as the exception,
        // for which only the call's success is checked.
        optionRows.push_back({e.name, e.dispid, kGet, None,
                              e.vt == VT_DISPATCH && QString::fromUtf16(e.name) != "Font" ? Expect::NoObject : Expect::Ok,
                              {}});
        // Identifiers must follow the map's order without gaps: entry 0 has identifier 1, entry 4
        // has 5.
        EXPECT_EQ(e.dispid, DISPID(i + 1)) << QString::fromUtf16(e.name).toStdString();
    }
    const std::set<QString> optionsReached = RunRows(options, optionRows);
    // Comparing with MapNames would prove nothing here, since the rows were made from the same
    // map. The fixed number is what notices an option added or lost, and it has to change with the
    // map.
    EXPECT_EQ(optionsReached.size(), 25u);
    options->Release();
    document->Release();
    application->Release();
}

// Hostile calls on every member of the three objects.
TEST_F(AppTest, HostileCallsOnEveryMemberAnswerErrorsOrEmptyResults)
{
    const QString label = MakeLabel("hostile.lab");
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
    IDispatch* options = Get(application, u"Options").TakeDispatch();
    ASSERT_TRUE(document && options);
    // The hostile puts below write to this option too, so its value is kept and put back after the
    // loops.
    const QString userFolder = Get(options, u"DefaultUserSettingsPath").Text();
    const QString huge(100000, u'x');
    // Each entry is a factory, so no two calls share a string or a reference. The text of nines
    // looks like a number but fits no integer type; 1e308 is a valid double far beyond every
    // integer range; the Options object is a live object of a kind the members do not ask for.
    const std::vector<std::function<VARIANT()>> hostile = {
        [] { return NullStr(); },
        [&] { return Str(huge); },
        [&] { return Str(QString(100000, u'9')); },
        [] { return I4(INT_MIN); },
        [] { return I4(-1); },
        [] { return I2(SHRT_MIN); },
        [] { return R8(1e308); },
        [&] { return Obj(options); },
        [] { return Missing(); },
    };

    // Counts the calls with a hostile argument list, so that the check after the loops can tell
    // that they really ran.
    long calls = 0;
    // The Application comes last, so its own members, such as OpenDocument, cannot replace the
    // document's contents while the Document's members are being called.
    for (IDispatch* object : {document, options, application}) {
        CCmdTarget* target = CCmdTarget::FromIDispatch(object);
        const AFX_DISPMAP* map = target->GetDispatchMap();
        for (size_t i = 0; i < map->count; ++i) {
            const auto& e = map->entries[i];
            if (e.kind == marlo::disp::Kind::DefValue)
                continue;
            const QString name = QString::fromUtf16(e.name);
            SCOPED_TRACE(name.toStdString());
            // The parameter string has one character per parameter, so its length is the argument
            // count.
            const size_t params = std::char_traits<char>::length(e.params);
            const WORD flags = e.kind == marlo::disp::Kind::Method ? kCall : kGet;
            // Lists the answers a bad call may give. S_OK is among them because a member may take
            // the value and answer an empty result; any other code fails the test.
            auto acceptable = [](HRESULT hr) {
                return hr == S_OK || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == DISP_E_BADPARAMCOUNT ||
                       hr == DISP_E_PARAMNOTOPTIONAL || hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_EXCEPTION ||
                       hr == DISP_E_MEMBERNOTFOUND;
            };
            // Nothing, one argument too many, and every hostile value in every position.
            EXPECT_TRUE(acceptable(Invoke(object, e.name, flags).hr));
            std::vector<VARIANT> extra;
            // Runs one step past the parameter count: a member with 2 parameters gets 3 arguments.
            for (size_t k = 0; k <= params; ++k)
                extra.push_back(I4(1));
            EXPECT_TRUE(acceptable(Invoke(object, e.name, flags, extra).hr));
            for (const auto& make : hostile) {
                // A member without parameters still gets one round, in which the loop below adds
                // no argument.
                for (size_t at = 0; at < std::max<size_t>(params, 1); ++at) {
                    std::vector<VARIANT> args;
                    // Only one position is hostile at a time and the rest are missing. With 3
                    // parameters and at = 1 the list is missing, hostile, missing; the nine values
                    // make 27 calls for such a member.
                    for (size_t k = 0; k < params; ++k)
                        args.push_back(k == at ? make() : Missing());
                    const HRESULT hr = Invoke(object, e.name, flags, args).hr;
                    EXPECT_TRUE(acceptable(hr)) << std::hex << hr;
                    ++calls;
                }
                // Entries with a setter also get each value as a put. These puts may really change
                // the options, which is why two of them are set again after the loops.
                if (e.set) {
                    const HRESULT hr = Invoke(object, e.name, kPut, {make()}).hr;
                    EXPECT_TRUE(acceptable(hr)) << "put " << std::hex << hr;
                }
            }
        }
    }
    // Nine values are tried per position, so passing 300 takes at least 34 positions (34 x 9 =
    // 306). Empty maps or a loop that skips its members would fall short.
    EXPECT_GT(calls, 300);
    Put(options, u"DefaultUserSettingsPath", Str(userFolder));
    // A hostile number may have been taken as true, and documents would then open read-only.
    Put(options, u"OpenReadOnly", Bool(false));

    // The engine still does its job.
    IDispatch* again = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Get(again, u"Name").Text(), "hostile.lab");
    again->Release();
    options->Release();
    document->Release();
    application->Release();
}

// WriteVariables takes every value type a script sends: empty and null give the empty text,
// numbers and dates their text; an element with no text (an object) refuses the whole call.
TEST_F(AppTest, WriteVariablesConvertsEveryValueTypeAndRefusesWhatHasNoText)
{
    const QString label = MakeLabel("values.lab");
    IDispatch* application = CreateApplication();
    IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    // Writes two pairs, CODE = c and the given one, so a full success answers 2. The parameters
    // are cleared inside: a caller must not use a string or an object it passed afterwards.
    auto write = [&](VARIANT name2, VARIANT value2) {
        SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
        SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
        VARIANT cells[4] = {Str("CODE"), Str("c"), name2, value2};
        for (LONG i = 0; i < 4; ++i) {
            // Turns the flat cell number into pair and column: cell 2 becomes {1, 0}, the second
            // name, and cell 3 becomes {1, 1}, its value.
            const LONG at[2] = {i / 2, i % 2};
            SafeArrayPutElement(psa, at, &cells[i]);
            // The array holds its own copy of the cell by now, so the local one is released.
            VariantClear(&cells[i]);
        }
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_ARRAY | VT_VARIANT;
        v.parray = psa;
        return Call(document, u"WriteVariables", {v}).Long();
    };
    // Reads all variables back through the document and picks one by its exact name, so the test
    // sees what was stored and not what was sent.
    auto read = [&](const char* name) {
        Result r = Call(document, u"ReadVariables", {I2(5)});
        SAFEARRAY* psa = r.value.parray;
        // Stays -1 if the bound cannot be read; the loop then does not run and the answer is
        // "(none)".
        LONG hi = -1;
        SafeArrayGetUBound(psa, 1, &hi);
        for (LONG i = 0; i <= hi; ++i) {
            VARIANT n, x;
            const LONG a0[2] = {i, 0}, a1[2] = {i, 1};
            SafeArrayGetElement(psa, a0, &n);
            SafeArrayGetElement(psa, a1, &x);
            // The texts are copied before the two clears below free the strings that
            // SafeArrayGetElement handed over.
            const QString key = QString::fromUtf16(n.bstrVal), value = QString::fromUtf16(x.bstrVal);
            VariantClear(&n);
            VariantClear(&x);
            if (key == name)
                return value;
        }
        // Differs from the empty text, so a variable that is not there cannot pass for one that
        // was set to "".
        return QString("(none)");
    };
    VARIANT empty;
    VariantInit(&empty);
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    VARIANT unsignedBig;
    VariantInit(&unsignedBig);
    unsignedBig.vt = VT_UI4;
    // Above the largest signed 32-bit number, 2147483647. Converted as signed it would read
    // -294967296 instead of 4000000000.
    unsignedBig.ulVal = 4000000000u;
    VARIANT yes;
    VariantInit(&yes);
    yes.vt = VT_BOOL;
    yes.boolVal = VARIANT_TRUE;

    struct Case {
        VARIANT value;
        QString expected;
    };
    // The Boolean must stay directly after 2.5: NAME then holds "2.500000", and a conversion that
    // reuses the previous element's text would leave it there. The values own no string or object,
    // because write clears the copy it receives.
    const Case cases[] = {
        {empty, ""}, {null, ""}, {I4(-12), "-12"}, {unsignedBig, "4000000000"}, {R8(2.5), "2.500000"}, {yes, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write(Str("NAME"), c.value), 2) << c.expected.toStdString();
        // The text of a Boolean is left open; its expected field only labels a failure message.
        if (c.value.vt == VT_BOOL)
            EXPECT_NE(read("NAME"), "2.500000") << "a value is never taken from the element before it";
        else
            EXPECT_EQ(read("NAME"), c.expected);
    }
    // An object has no text: nothing is written, not even the other pair.
    EXPECT_EQ(write(Str("NAME"), Str("kept")), 2);
    // The valid CODE pair comes first, so an answer of 0 rather than 1 shows that the call is
    // refused as a whole and does not just stop at the object.
    EXPECT_EQ(write(Str("NAME"), Obj(application)), 0);
    EXPECT_EQ(read("NAME"), "kept");
    // A one-dimensional array, a 2 x 3 one and a plain value are refused.
    SAFEARRAY* vector = SafeArrayCreateVector(VT_VARIANT, 0, 4);
    VARIANT v1;
    VariantInit(&v1);
    v1.vt = VT_ARRAY | VT_VARIANT;
    v1.parray = vector;
    // Four elements are as many as a 2 x 2 array has, so only the number of dimensions can be the
    // reason for the refusal.
    EXPECT_EQ(Call(document, u"WriteVariables", {v1}).Long(), 0);
    // Two dimensions as required, but three columns where a pair has two.
    SAFEARRAYBOUND wide[2] = {{2, 0}, {3, 0}};
    VARIANT v2;
    VariantInit(&v2);
    v2.vt = VT_ARRAY | VT_VARIANT;
    v2.parray = SafeArrayCreate(VT_VARIANT, 2, wide);
    EXPECT_EQ(Call(document, u"WriteVariables", {v2}).Long(), 0);
    EXPECT_EQ(Call(document, u"WriteVariables", {Str("NAME")}).Long(), 0);
    document->Release();
    application->Release();
}

// CopyImageToFile leaves no temporary file behind when nothing is written.
TEST_F(AppTest, CopyImageToFileLeavesNoTemporaryFileBehind)
{
    IDispatch* application = CreateApplication();
    IDispatch* document = Get(application, u"ActiveDocument").TakeDispatch();
    QDir folder(tmp.path());
    // Without this the test could watch a folder the engine does not use and pass for no reason.
    // Canonical paths are compared so that a symbolic link in either one makes no difference.
    ASSERT_EQ(QDir(marlo::NativePath(app->GetTempPath())).canonicalPath(), folder.canonicalPath());
    // Taken after the document object exists, so that only files left by the calls below can make
    // a difference.
    const QStringList before = folder.entryList(QDir::Files);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Call(document, u"CopyImageToFile", {Missing(), Str("png"), Missing(), Missing(), Missing()}).Text(), "");
    // The listings are sorted by name, so equal folders give equal lists.
    EXPECT_EQ(folder.entryList(QDir::Files), before);
    document->Release();
    application->Release();
}

// GeneratePOF takes no post-processing file reached by climbing folders, nor a name with
// control characters or of more than a path's length: refused with 1204 before anything is
// stored or run.
TEST_F(AppTest, GeneratePofRefusesPostProcessingNamesOutsideTheEnginesFolders)
{
    IDispatch* application = CreateApplication();
    IDispatch* document = Get(application, u"ActiveDocument").TakeDispatch();
    // Read once before the loop and compared after each refusal, so a refused name that was stored
    // all the same would show up.
    const CString stored = app->GetProfiles()->GetStrValue(14);
    // Climbing is tried with both kinds of slash, after a real folder ("poc/../../" goes down one
    // and up two) and as a bare "..". The escape \x01 ends at the dot, which is no hex digit. The
    // name of 300 characters exceeds the usual 260 of a Windows path.
    for (const QString& name : {QString("..\\..\\etc\\run.poc"), QString("poc/../../run.poc"), QString(".."),
                                QString("run\x01.poc"), QString(300, u'p')}) {
        // Cleared in each round, or the 1204 of the round before would satisfy the check.
        COLEErrorManager::Get().SetError(0);
        EXPECT_EQ(Call(document, u"GeneratePOF", {Str(dir.filePath("out.pof")), Str(name)}).Long(), 0);
        // The message shows at most 40 characters, which keeps the 300-character name from
        // flooding the log.
        EXPECT_EQ(COLEErrorManager::Get().GetError(), 1204) << name.left(40).toStdString();
        EXPECT_EQ(app->GetProfiles()->GetStrValue(14), stored);
    }
    COLEErrorManager::Get().SetError(0);
    // The call's own result is not checked, because only the name check is under test: whatever
    // else happens to label.poc, the code must not be 1204.
    Call(document, u"GeneratePOF", {Str(dir.filePath("out.pof")), Str("label.poc")});
    EXPECT_NE(COLEErrorManager::Get().GetError(), 1204) << "a plain name is the writer's to judge";
    document->Release();
    application->Release();
}
