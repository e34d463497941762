/*
 * Turns an object's dispatch map into a list of named D-Bus members and into the introspection XML
 * that describes them. The list is built once per map and shared by the XML writer and by the
 * look-up that serves incoming calls, so what is announced and what is answered agree. Parameter
 * types and names are derived from the map entry whenever they are needed, with a property's new
 * value treated as one more parameter. The interface name comes from the object's run-time class.
 */
#include "platform/automation/dbus/DBusInterface.h"

#include "platform/automation/CCmdTarget.h"
#include "platform/automation/dbus/DBusValues.h"

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

#include <mutex>
#include <set>

namespace marlo::dbus {
namespace {

bool IsMemberName(const QString& s) {
    // D-Bus allows at most 255 characters of ASCII letters, digits and '_', with no leading digit.
    // isLetterOrNumber alone would also let letters such as é through, hence the test against 128.
    if (s.isEmpty() || s.size() > 255 || s[0].isDigit()) return false;
    for (QChar c : s)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'_') return false;
    return true;
}

QString Arg(const QString& name, const QString& type, bool out) {
    return QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"%3\"/>\n")
        .arg(name, type, out ? QStringLiteral("out") : QStringLiteral("in"));
}

std::vector<TypedMember> Build(const AFX_DISPMAP& map) {
    std::vector<TypedMember> out;
    std::set<QString> taken;
    std::set<const marlo::disp::Entry*> seen;
    for (const auto& byId : map.Resolve().byId) {
        const marlo::disp::Entry* e = byId.entry;
        // An entry reachable under several identifiers is listed once, under the first.
        if (!e || !e->name || e->kind == marlo::disp::Kind::DefValue || !seen.insert(e).second) continue;
        const QString name = QString::fromUtf16(e->name);
        auto add = [&](TypedMember::Kind kind, const QString& member) {
            // The first member to take a name keeps it: after a method called GetCount, the getter
            // of a property Count is left out.
            if (IsMemberName(member) && taken.insert(member).second) out.push_back({kind, member, e, byId.id});
        };
        if (e->kind == marlo::disp::Kind::Method) {
            add(TypedMember::Call, name);
        } else {
            if (e->get) add(TypedMember::Get, QStringLiteral("Get") + name);
            if (e->set) add(TypedMember::Set, QStringLiteral("Set") + name);
        }
    }
    return out;
}

} // namespace

QByteArray ParamsOf(const TypedMember& m) {
    QByteArray p(m.entry->params ? m.entry->params : "");
    // A put carries its value last: a property of type VT_BSTR (8) with one VT_I4 (3) index has
    // the two bytes 3, 8.
    if (m.kind == TypedMember::Set) p.append(char(m.entry->vt));
    return p;
}

std::vector<QString> ArgNamesOf(const TypedMember& m) {
    const size_t count = size_t(ParamsOf(m).size());
    std::vector<QString> names = marlo::disp::ParamNamesOf(*m.entry);
    // A map that names no parameters (a test's, say) numbers them.
    for (size_t i = names.size(); i < count; ++i) names.push_back(QStringLiteral("arg%1").arg(i + 1));
    // A Set always has at least the value ParamsOf appended, so count is not zero here. With one
    // named index "row" the list is first row, arg2 and then becomes row, value.
    if (m.kind == TypedMember::Set) names[count - 1] = QStringLiteral("value");
    names.resize(count);
    return names;
}

const std::vector<TypedMember>& TypedMembersOf(const AFX_DISPMAP& map) {
    static std::mutex lock;
    static std::map<const AFX_DISPMAP*, std::vector<TypedMember>> cache;
    // The lock covers the building too. Entries are never changed or removed, so the returned
    // reference can be used after the lock is released; in turn a map and its entries must live,
    // unchanged, as long as the process uses them.
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(&map);
    if (it == cache.end()) it = cache.emplace(&map, Build(map)).first;
    return it->second;
}

// The pointer leads into the cached list and stays valid. Names are compared exactly, case
// included.
const TypedMember* FindTypedMember(const AFX_DISPMAP& map, const QString& name) {
    for (const auto& m : TypedMembersOf(map))
        if (m.name == name) return &m;
    return nullptr;
}

QString TypedInterfaceName(CCmdTarget& cmd) {
    // typeid of the reference names the object's real class, not CCmdTarget.
    const char* mangled = typeid(cmd).name();
    int status = -1;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    // The demangler allocates its result with malloc; after a failure this frees a null pointer,
    // which does nothing, and the mangled name is used.
    std::free(demangled);
    // The class alone: "marlo::placewise::IPlacewise" and "(anonymous namespace)::CTestWidget"
    // name IPlacewise and CTestWidget.
    const qsizetype colons = name.lastIndexOf(QLatin1String("::"));
    if (colons >= 0) name = name.mid(colons + 2);
    // An interface name's element takes letters, digits and '_' only, and no leading digit.
    for (QChar& c : name)
        if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == u'_'))) c = u'_';
    if (name.isEmpty() || name[0].isDigit()) name.prepend(u'_');
    return QString::fromLatin1(kTypedPrefix) + name;
}

QString TypedInterfaceXml(const QString& interfaceName, const AFX_DISPMAP& map) {
    if (interfaceName.isEmpty()) return QString();
    QString xml = QStringLiteral("  <interface name=\"%1\">\n").arg(interfaceName);
    for (const auto& m : TypedMembersOf(map)) {
        xml += QStringLiteral("    <method name=\"%1\">\n").arg(m.name);
        const QByteArray params = ParamsOf(m);
        // Out-arguments are collected apart so that they follow all in-arguments. Their order, the
        // result and then the by-reference parameters, must stay the one in which CallTyped writes
        // its reply.
        QString outs;
        if (m.kind != TypedMember::Set && m.entry->vt != VT_EMPTY && m.entry->vt != VT_VOID)
            outs += Arg(QStringLiteral("result"), SignatureOf(m.entry->vt), true);
        const std::vector<QString> names = ArgNamesOf(m);
        for (int i = 0; i < params.size(); ++i) {
            // Read as unsigned, since a plain char may be negative. A by-reference VT_BSTR is
            // 0x48: its base is 8, and it is written both as an in- and as an out-argument.
            const unsigned char decl = static_cast<unsigned char>(params[i]);
            const VARTYPE base = decl & ~VT_MFCBYREF;
            const QString& name = names[size_t(i)];
            xml += Arg(name, SignatureOf(base), false);
            if (decl & VT_MFCBYREF) outs += Arg(name, SignatureOf(base), true);
        }
        xml += outs + QStringLiteral("    </method>\n");
    }
    return xml + QStringLiteral("  </interface>\n");
}

// Written by hand, so it has to be kept in step with the server, which accepts Invoke only with
// the signature "iqav" and answers it with "vav".
QString ObjectInterfaceXml() {
    return QStringLiteral(
        "  <interface name=\"org.marlo.Automation.Object\">\n"
        "    <method name=\"Invoke\">\n"
        "      <arg name=\"dispid\" type=\"i\" direction=\"in\"/>\n"
        "      <arg name=\"flags\" type=\"q\" direction=\"in\"/>\n"
        "      <arg name=\"args\" type=\"av\" direction=\"in\"/>\n"
        "      <arg name=\"result\" type=\"v\" direction=\"out\"/>\n"
        "      <arg name=\"args\" type=\"av\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"GetIDsOfNames\">\n"
        "      <arg name=\"name\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"dispid\" type=\"i\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"AddRef\">\n"
        "      <arg name=\"count\" type=\"u\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"Release\">\n"
        "      <arg name=\"count\" type=\"u\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"Advise\">\n"
        "      <arg name=\"iid\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"sink\" type=\"o\" direction=\"in\"/>\n"
        "      <arg name=\"cookie\" type=\"u\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"Unadvise\">\n"
        "      <arg name=\"cookie\" type=\"u\" direction=\"in\"/>\n"
        "    </method>\n"
        "  </interface>\n");
}

// Added for /root alone, the only path where the server accepts Cancel; it is also the one call
// still served during a print run.
QString EngineInterfaceXml() {
    return QStringLiteral(
        "  <interface name=\"org.marlo.Automation.Engine\">\n"
        "    <method name=\"Cancel\"/>\n"
        "  </interface>\n");
}

} // namespace marlo::dbus
