// The D-Bus interfaces of an exported automation object: the generic one every object has and
// a typed one made from the object's dispatch map. The typed interface is named after the
// object's own C++ class ("org.marlo.Automation." + class name without its namespaces), so each
// class of the object model has an interface of its own; each method of the map is a method of
// the same name, each readable property a method "Get" + name and each writable one "Set" +
// name (index parameters first, then the value). Arguments take the D-Bus type of their
// declared VARIANT type (SignatureOf) and the names the map gives them; a by-reference
// parameter is an in-argument and comes back as an out-argument after the result.
#pragma once
#include "platform/automation/DispatchMap.h"

#include <QtCore/QString>
#include <vector>

namespace marlo::dbus {

inline constexpr const char* kObjectInterface = "org.marlo.Automation.Object";
inline constexpr const char* kEngineInterface = "org.marlo.Automation.Engine";
inline constexpr const char* kSinkInterface = "org.marlo.Automation.Sink";
inline constexpr const char* kTypedPrefix = "org.marlo.Automation.";

struct TypedMember {
    enum Kind { Call, Get, Set } kind;
    QString name;                  // the D-Bus member name
    const marlo::disp::Entry* entry;
    DISPID dispid;
};

// The typed members of a map chain, in identifier order; names that D-Bus cannot carry and
// names taken by an earlier member are left out (the generic Invoke still reaches them).
const std::vector<TypedMember>& TypedMembersOf(const AFX_DISPMAP& map);
const TypedMember* FindTypedMember(const AFX_DISPMAP& map, const QString& name);

// The name of the typed interface of an object (empty for none).
QString TypedInterfaceName(CCmdTarget& cmd);

// Introspection XML of the typed interface (empty name: no typed interface).
QString TypedInterfaceXml(const QString& interfaceName, const AFX_DISPMAP& map);
// Introspection XML of the generic interface, and of the engine's own interface of the root.
QString ObjectInterfaceXml();
QString EngineInterfaceXml();

// The parameter types of an entry (one VTS_ byte each; 0x40 marks by reference).
QByteArray ParamsOf(const TypedMember& m);
// The names of those parameters as the map gives them (a put's value is "value").
std::vector<QString> ArgNamesOf(const TypedMember& m);

} // namespace marlo::dbus
