// marlo-object-model: writes the object-model reference (docs/object-model.md) from the dispatch
// maps of the program: every class that declares a map, every member with its identifier, kind,
// arguments (names and types) and result, and the typed D-Bus methods the engine serves for it,
// read from the same tables the server's introspection reads. The constants a script needs follow.
//
//   marlo-object-model            the reference, on standard output
//   marlo-object-model --check    lists every member whose parameters have no names, and every
//                                 map of the sources that did not register; exit 1 if any
#include "components/barcode/QnSymbology.h"
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/dbus/DBusInterface.h"
#include "platform/automation/dbus/DBusValues.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTextStream>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace {

using marlo::disp::Entry;
using marlo::disp::Kind;
using marlo::disp::RegisteredMap;
using marlo::dbus::TypedMember;

QString ClassOnly(const char* qualified) {
    QString name = QString::fromLatin1(qualified);
    const qsizetype colons = name.lastIndexOf(QLatin1String("::"));
    return colons >= 0 ? name.mid(colons + 2) : name;
}

// What a script calls a declared type.
QString TypeName(VARTYPE vt) {
    const bool byRef = vt & VT_MFCBYREF;
    QString name;
    switch (vt & ~VT_MFCBYREF) {
    case VT_EMPTY: case VT_VOID: return QStringLiteral("none");
    case VT_I2: name = QStringLiteral("short"); break;
    case VT_I4: name = QStringLiteral("long"); break;
    case VT_R4: name = QStringLiteral("float"); break;
    case VT_R8: name = QStringLiteral("double"); break;
    case VT_CY: name = QStringLiteral("currency"); break;
    case VT_DATE: name = QStringLiteral("date"); break;
    case VT_BSTR: name = QStringLiteral("string"); break;
    case VT_DISPATCH: name = QStringLiteral("object"); break;
    case VT_ERROR: name = QStringLiteral("status code"); break;
    case VT_BOOL: name = QStringLiteral("BOOL"); break;
    case VT_VARIANT: name = QStringLiteral("VARIANT"); break;
    case VT_UNKNOWN: name = QStringLiteral("IUnknown"); break;
    case VT_I1: name = QStringLiteral("signed byte"); break;
    case VT_UI1: name = QStringLiteral("byte"); break;
    case VT_UI2: name = QStringLiteral("unsigned short"); break;
    case VT_UI4: name = QStringLiteral("unsigned long"); break;
    case VT_I8: name = QStringLiteral("64-bit integer"); break;
    case VT_UI8: name = QStringLiteral("unsigned 64-bit integer"); break;
    default: name = QStringLiteral("type %1").arg(vt & ~VT_MFCBYREF); break;
    }
    return byRef ? name + QStringLiteral(" by reference") : name;
}

QString Sig(VARTYPE vt) { return marlo::dbus::SignatureOf(VARTYPE(vt & ~VT_MFCBYREF)); }

QString Code(const QString& s) { return QLatin1Char('`') + s + QLatin1Char('`'); }

// The folder of src/ a map was declared in: the engine's, an outside server's or the wizard's.
enum class Group { Engine, Servers, Wizard };

struct ClassInfo {
    QString name;
    QString qualified;
    const AFX_DISPMAP* map;
    Group group;
};

// Where a client meets the main objects (the rest are reached as their members' results say).
const std::map<QString, QString>& Reached() {
    static const std::map<QString, QString> reached = {
        {QStringLiteral("IMarlo"), QStringLiteral("The Application object: `/root` of the engine.")},
        {QStringLiteral("ILabelDoc"), QStringLiteral("The Document: `IMarlo.ActiveDocument`, `OpenDocument`, `UseDocument`.")},
        {QStringLiteral("CIDrawObList"), QStringLiteral("The document's objects: `ILabelDoc.DocObjects`.")},
        {QStringLiteral("IVariableFieldManager"), QStringLiteral("The document's variables: `ILabelDoc.Variables`.")},
        {QStringLiteral("QnPrinter"), QStringLiteral("The document's printer: `ILabelDoc.Printer`.")},
        {QStringLiteral("CFormat"), QStringLiteral("The label stock and page layout: `ILabelDoc.Format`.")},
        {QStringLiteral("CXDatabase"), QStringLiteral("The merge database: `ILabelDoc.DataBase`.")},
        {QStringLiteral("COLEOptions"), QStringLiteral("The engine's options: `IMarlo.Options`.")},
        {QStringLiteral("CPrintersManager"), QStringLiteral("The printers of the system: `IMarlo.PrinterSystem()`.")},
        {QStringLiteral("CDrawText"), QStringLiteral("A text: `DocObjects.Add(1, name)`, `DocObjects.Texts`.")},
        {QStringLiteral("CDrawBarcode"), QStringLiteral("A barcode: `DocObjects.Add(2, name)`, `DocObjects.Barcodes`.")},
        {QStringLiteral("CDrawImage"), QStringLiteral("An image: `DocObjects.Add(3, name)`, `DocObjects.Images`.")},
        {QStringLiteral("CDrawForm"),
         QStringLiteral("A line, rectangle, ellipse or polygon (`DocObjects.Add` 4 to 9, `DocObjects.Shapes`); each "
                        "answers under the interface of its own class (`CDrawLine`, `CDrawRectangle`, `CDrawEllipse`, "
                        "`CDrawPolygon`) with these members.")},
        {QStringLiteral("CDrawControl"), QStringLiteral("An OLE object: `DocObjects.Add(10, name)`, `DocObjects.OLEObjects`.")},
        {QStringLiteral("CCounterField"), QStringLiteral("A counter: `Variables.Add(1, name)`, `Variables.Counters`.")},
        {QStringLiteral("CLookupField"), QStringLiteral("A lookup: `Variables.Add(2, name)`, `Variables.TableLookups`.")},
        {QStringLiteral("CDateField"), QStringLiteral("A date: `Variables.Add(3, name)`, `Variables.Dates`.")},
        {QStringLiteral("CFormulaField"), QStringLiteral("A formula: `Variables.Add(4, name)`, `Variables.Formulas`.")},
        {QStringLiteral("CImportField"),
         QStringLiteral("A free, form or database variable: `Variables.Add` with 0, 5, 6 or 7; `FreeVariables`, "
                        "`FormVariables`, `DatabaseVariables`.")},
        {QStringLiteral("IPlacewise"), QStringLiteral("The settings wizard's object, served by `placewise` (docs/placewise.md).")},
    };
    return reached;
}

std::vector<ClassInfo> Classes() {
    std::vector<ClassInfo> out;
    for (const RegisteredMap& r : marlo::disp::RegisteredMaps()) {
        const QString qualified = QString::fromLatin1(r.className);
        Group group = Group::Engine;
        const char* file = r.file ? r.file : "";
        if (std::strstr(file, "/components/")) group = Group::Servers;
        else if (std::strstr(file, "/placewise/")) group = Group::Wizard;
        out.push_back({ClassOnly(r.className), qualified, r.pfnGetMap(), group});
    }
    std::sort(out.begin(), out.end(), [](const ClassInfo& a, const ClassInfo& b) {
        return a.group != b.group ? a.group < b.group : a.name < b.name;
    });
    return out;
}

const ClassInfo* ClassOfMap(const std::vector<ClassInfo>& classes, const AFX_DISPMAP* map) {
    for (const ClassInfo& c : classes)
        if (c.map == map) return &c;
    return nullptr;
}

// The map of the chain that declares an entry.
const AFX_DISPMAP* DeclaringMap(const AFX_DISPMAP* map, const Entry* e) {
    for (const AFX_DISPMAP* m = map; m; m = m->pfnGetBaseMap ? m->pfnGetBaseMap() : nullptr) {
        if (e >= m->entries && e < m->entries + m->count) return m;
        if (!m->pfnGetBaseMap) break;
    }
    return nullptr;
}

QString Anchor(const QString& name) { return name.toLower(); }

// Getters that answer no object whatever the state: every `Application` (no member hands out
// the Application object), and these, by the class that declares them.
bool AlwaysNone(const QString& declaringClass, const QString& member) {
    static const std::set<std::pair<QString, QString>> none = {
        {QStringLiteral("ILabelDoc"), QStringLiteral("Parent")},
        {QStringLiteral("ILabelDoc"), QStringLiteral("BuiltInDocumentProperties")},
        {QStringLiteral("CVariableObject"), QStringLiteral("Parent")},
        {QStringLiteral("COLEOptions"), QStringLiteral("Parent")},
        {QStringLiteral("IDocumentProperties"), QStringLiteral("Parent")},
    };
    return member == QStringLiteral("Application") || none.count({declaringClass, member}) > 0;
}

QString TypedSignature(const TypedMember& m) {
    const QByteArray params = marlo::dbus::ParamsOf(m);
    const std::vector<QString> names = marlo::dbus::ArgNamesOf(m);
    QStringList ins, outs;
    if (m.kind != TypedMember::Set && m.entry->vt != VT_EMPTY && m.entry->vt != VT_VOID) outs << Sig(m.entry->vt);
    for (int i = 0; i < params.size(); ++i) {
        const VARTYPE decl = static_cast<unsigned char>(params[i]);
        ins << Sig(decl) + QLatin1Char(' ') + names[size_t(i)];
        if (decl & VT_MFCBYREF) outs << Sig(decl) + QLatin1Char(' ') + names[size_t(i)];
    }
    QString s = m.name + QLatin1Char('(') + ins.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (!outs.isEmpty()) s += QStringLiteral(" → ") + outs.join(QStringLiteral(", "));
    return Code(s);
}

void WriteClass(QTextStream& out, const ClassInfo& c, const std::vector<ClassInfo>& classes) {
    const auto& resolved = c.map->Resolve();
    const auto& typed = marlo::dbus::TypedMembersOf(*c.map);
    out << "### " << c.name << "\n\n";
    auto reached = Reached().find(c.name);
    if (reached != Reached().end()) out << reached->second << "\n\n";
    out << "Interface " << Code(QString::fromLatin1(marlo::dbus::kTypedPrefix) + c.name) << ".";
    QStringList bases;
    for (const AFX_DISPMAP* m = c.map->pfnGetBaseMap ? c.map->pfnGetBaseMap() : nullptr; m;
         m = m->pfnGetBaseMap ? m->pfnGetBaseMap() : nullptr) {
        if (const ClassInfo* b = ClassOfMap(classes, m))
            bases << QStringLiteral("[%1](#%2)").arg(b->name, Anchor(b->name));
        if (!m->pfnGetBaseMap) break;
    }
    if (!bases.isEmpty()) out << " Also has the members of " << bases.join(QStringLiteral(", ")) << " (marked below).";
    const Entry* defaultMember = nullptr;
    for (const auto& b : resolved.byId)
        if (b.id == DISPID_VALUE) defaultMember = b.entry;
    if (defaultMember && defaultMember->name)
        out << " Default member: " << Code(QString::fromUtf16(defaultMember->name)) << ".";
    out << "\n\n| DISPID | Member | Kind | Arguments | Result | Typed D-Bus methods |\n|---|---|---|---|---|---|\n";
    std::set<const Entry*> seen;
    for (const auto& b : resolved.byId) {
        const Entry* e = b.entry;
        if (!e || !e->name) continue;
        // The default member's alias: its own row gives it.
        if (b.id == DISPID_VALUE && e->dispid != DISPID_VALUE &&
            std::count_if(resolved.byId.begin(), resolved.byId.end(), [&](const auto& o) { return o.entry == e; }) > 1)
            continue;
        if (!seen.insert(e).second) continue;
        QString member = Code(QString::fromUtf16(e->name));
        const AFX_DISPMAP* declaring = DeclaringMap(c.map, e);
        const ClassInfo* declaringInfo = declaring ? ClassOfMap(classes, declaring) : nullptr;
        if (declaring && declaring != c.map && declaringInfo) member += QStringLiteral(" (%1)").arg(declaringInfo->name);
        QString kind;
        if (e->kind == Kind::Method) kind = QStringLiteral("method");
        else if (e->get && e->set) kind = QStringLiteral("get/put");
        else if (e->get) kind = QStringLiteral("get");
        else kind = QStringLiteral("put");
        const QByteArray params(e->params ? e->params : "");
        const std::vector<QString> names = marlo::disp::ParamNamesOf(*e);
        QStringList args;
        for (int i = 0; i < params.size(); ++i) {
            const VARTYPE decl = static_cast<unsigned char>(params[i]);
            const QString name = size_t(i) < names.size() ? names[size_t(i)] : QStringLiteral("arg%1").arg(i + 1);
            args << QStringLiteral("%1 %2 (%3)").arg(Code(name), TypeName(decl), Code(Sig(decl)));
        }
        if (e->kind == Kind::Property && e->set)
            args << QStringLiteral("put: %1 %2 (%3)").arg(Code(QStringLiteral("value")), TypeName(e->vt), Code(Sig(e->vt)));
        QString result = QStringLiteral("none");
        if ((e->kind == Kind::Method || e->get) && e->vt != VT_EMPTY && e->vt != VT_VOID)
            result = QStringLiteral("%1 (%2)").arg(TypeName(e->vt), Code(Sig(e->vt)));
        if ((e->vt & ~VT_MFCBYREF) == VT_DISPATCH && e->kind == Kind::Property &&
            AlwaysNone(declaringInfo ? declaringInfo->name : c.name, QString::fromUtf16(e->name)))
            result += QStringLiteral(": always none");
        QStringList methods;
        for (const TypedMember& t : typed)
            if (t.entry == e) methods << TypedSignature(t);
        if (methods.isEmpty()) methods << QStringLiteral("(Invoke only)");
        // An enumerator is no automation object, so the transport cannot hand it out.
        if (b.id == DISPID_NEWENUM) methods << QStringLiteral("(answers `BadValue`: walk `Count` and `Item`)");
        QString id = b.id == DISPID_NEWENUM ? QStringLiteral("-4")
                                            : (b.id > 0xFFFF ? QStringLiteral("0x%1").arg(quint32(b.id), 8, 16, QLatin1Char('0'))
                                                             : QString::number(b.id));
        out << "| " << id << " | " << member << " | " << kind << " | " << (args.isEmpty() ? QStringLiteral("none") : args.join(QStringLiteral(", ")))
            << " | " << result << " | " << methods.join(QStringLiteral("<br>")) << " |\n";
    }
    out << "\n";
}

void WriteConstants(QTextStream& out) {
    out << "## Constants\n\n"
           "### Variable kinds\n\n"
           "The first argument of `Variables.Add` (a text there instead names a form variable):\n\n"
           "| Kind | Variable | Class |\n|---|---|---|\n"
           "| 0 | free, form or database variable (kind 5 or 7 as the merge database decides) | `CImportField` |\n"
           "| 1 | counter | `CCounterField` |\n"
           "| 2 | lookup | `CLookupField` |\n"
           "| 3 | date | `CDateField` |\n"
           "| 4 | formula | `CFormulaField` |\n"
           "| 5 | free variable | `CImportField` |\n"
           "| 6 | form variable (shown in the data-entry form) | `CImportField` |\n"
           "| 7 | database variable (a field of the merge database; add one for each field a label uses) | `CImportField` |\n\n"
           "Any other kind records error 1400 and `Add` answers no object. A new variable's `Length` is 25: a "
           "printed value is cut to it.\n\n"
           "Kinds 0, 5, 6 and 7 make the same variable, and its kind is not stored: its `DataSource` answers 7 "
           "while an open merge database has a field of its name, else 6 while it is shown in the data-entry "
           "form, else 5. So a variable added with kind 7 reads 5 until a source with its field is open, and "
           "a merge fills it all the same.\n\n"
           "`ILabelDoc.ReadVariables(kind)` selects by class: 1 every counter-class variable (counters, formulas, "
           "lookups, free, form and database variables), 2 lookups, 3 dates, 4 formulas, 5 free and database "
           "variables not shown in the form, 6 variables shown in the form, 7 fields of the merge database.\n\n"
           "### Object types\n\n"
           "The first argument of `DocObjects.Add`:\n\n"
           "| Type | Object | Interface |\n|---|---|---|\n"
           "| 1 | text | `CDrawText` |\n"
           "| 2 | barcode | `CDrawBarcode` |\n"
           "| 3 | image | `CDrawImage` |\n"
           "| 4 | line | `CDrawLine` |\n"
           "| 5 | rectangle | `CDrawRectangle` |\n"
           "| 6 | ellipse | `CDrawEllipse` |\n"
           "| 7 | polygon | `CDrawPolygon` |\n"
           "| 8 | oblique line | `CDrawLine` |\n"
           "| 9 | rounded rectangle | `CDrawRectangle` |\n"
           "| 10 | OLE object | `CDrawControl` |\n\n"
           "Any other type records error 1407 and `Add` answers no object.\n\n"
           "### Units\n\n"
           "`IMarlo.Options.MeasureSystem` chooses the unit of every length a client reads or writes (the "
           "stock's sizes and margins, the objects' positions and sizes, the print offsets):\n\n"
           "| MeasureSystem | Unit |\n|---|---|\n"
           "| 0 | metric: hundredths of a millimetre (2540 is one inch) |\n"
           "| 1 | inch: thousandths of an inch |\n\n"
           "Any other value records error 1410 and changes nothing.\n\n"
           "### Print members\n\n"
           "| Member | Arguments |\n|---|---|\n"
           "| `PrintLabel(Quantity, V1, V2, V3, V4, V5)` | Quantity labels; V1 label copies (default 1), V2 cut "
           "interval (default 0), V3 page copies (default 1), V4 start position on the page (default 1), V5 "
           "output file (default none: the printer's own output) |\n"
           "| `Merge(Quantity, V1, V2, V3, V4, V5)` | the same, for each record of the merge database from the "
           "first; error 1600 without an open merge database |\n"
           "| `PrintDocument(quantity)` | quantity labels (default 1), one copy each |\n"
           "| `GeneratePOF(fileName, descriptionFile)` | a print output file of a thermal printer's job, with "
           "its description file |\n"
           "| `FormFeed()` | ends the open print run |\n\n"
           "`PrintLabel` leaves its print run open: the labels of further `PrintLabel` calls go into the same "
           "printer document (also when one names another output file: they go into the open one) until "
           "`FormFeed` ends it, and the output file appears at `FormFeed`. `PrintDocument` and `Merge` end "
           "their run themselves; when a `PrintLabel` run is still open they print into it (its printer "
           "document and output file, whatever output file they name) and end it, so call `FormFeed` first "
           "for a file of their own. An optional argument that is missing or does not convert takes its "
           "default.\n\n";
    out << "### Symbology codes\n\n"
           "`CDrawBarcode.Symbology` takes these codes (docs/symbologies.md tells each one's data):\n\n"
           "| Code | Symbology |\n|---|---|\n";
    for (const QnSymbology* s = QnSymbologyTable(); s && s->code; ++s)
        out << "| " << s->code << " | " << QString::fromUtf16(s->face) << " |\n";
    out << "\n";
}

int Write() {
    const std::vector<ClassInfo> classes = Classes();
    QString text;
    QTextStream out(&text);
    out << "# Object model reference\n\n"
           "<!-- Generated from the dispatch maps by marlo-object-model: do not edit. After changing a "
           "dispatch map, run `cmake --build build --target object-model-doc`. -->\n\n"
           "Every automation object of the engine, each member with its identifier (DISPID), kind, arguments "
           "(name and type) and result, and the methods of the object's typed D-Bus interface "
           "(docs/automation.md tells how both are called). Kinds: a method, or a property to get, put, or "
           "both; a property put takes its value last, named `value`. A typed interface names a readable "
           "property's method `Get<Name>` and a writable one's `Set<Name>`; a by-reference argument comes back "
           "as an out-argument after the result; trailing VARIANT arguments may be left out. A member marked "
           "with a class name comes from that class's map. Members a typed interface cannot carry are "
           "reached through `Invoke` only.\n\n"
           "A collection's `_NewEnum` (DISPID -4) hands a client in the engine's own process an enumerator "
           "(`For Each`). Over D-Bus it cannot be called: the transport hands out automation objects only, as "
           "object paths, and an enumerator is none, so `_NewEnum` (through `Invoke` or `Get_NewEnum`) answers "
           "the error `BadValue`. Over D-Bus a client walks a collection with `Count` and `Item` instead.\n\n"
           "A result marked \"always none\" is an object getter that answers no object whatever the state: "
           "every `Application` (no member hands out the Application object: a script keeps `/root`), and the "
           "`Parent` of the Document, of a variable and of the Options, and the Document's "
           "`BuiltInDocumentProperties`.\n\n"
           "Start at [IMarlo](#imarlo), the Application object at `/root`. The constants a script needs "
           "follow the objects ([Constants](#constants)).\n\n";
    const char* titles[] = {"Engine objects", "Outside servers created in process", "Settings wizard"};
    for (int g = 0; g < 3; ++g) {
        out << "## " << titles[g] << "\n\n";
        QStringList names;
        for (const ClassInfo& c : classes)
            if (int(c.group) == g) names << QStringLiteral("[%1](#%2)").arg(c.name, Anchor(c.name));
        out << names.join(QStringLiteral(", ")) << "\n\n";
        for (const ClassInfo& c : classes)
            if (int(c.group) == g) WriteClass(out, c, classes);
    }
    WriteConstants(out);
    out.flush();
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return 0;
}

// Members whose parameters are not named, and maps of the sources the program does not hold.
int Check(const QString& sourceDir) {
    int faults = 0;
    for (const RegisteredMap& r : marlo::disp::RegisteredMaps()) {
        const AFX_DISPMAP* map = r.pfnGetMap();
        for (size_t k = 0; k < map->count; ++k) {
            const Entry& e = map->entries[k];
            const size_t params = e.params ? std::strlen(e.params) : 0;
            if (params && marlo::disp::ParamNamesOf(e).size() != params) {
                std::fprintf(stderr, "%s.%s: its %zu parameters have no names in the dispatch map\n", r.className,
                             QString::fromUtf16(e.name).toUtf8().constData(), params);
                ++faults;
            }
        }
    }
    std::set<QString> registered;
    for (const RegisteredMap& r : marlo::disp::RegisteredMaps()) registered.insert(QString::fromLatin1(r.className));
    const QRegularExpression begin(QStringLiteral(R"(^BEGIN_DISPATCH_MAP\(([\w:]+),)"),
                                   QRegularExpression::MultilineOption);
    QDirIterator it(sourceDir + QStringLiteral("/src"), {QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QString source = QString::fromUtf8(f.readAll());
        for (auto m = begin.globalMatch(source); m.hasNext();) {
            const QString cls = m.next().captured(1);
            if (!registered.count(cls)) {
                std::fprintf(stderr, "%s: the map of %s is not in this program\n", qPrintable(f.fileName()), qPrintable(cls));
                ++faults;
            }
        }
    }
    return faults ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return Check(QString::fromLocal8Bit(argv[2]));
    if (argc != 1) {
        std::fprintf(stderr, "usage: marlo-object-model [--check SOURCE_DIR]\n");
        return 2;
    }
    return Write();
}
