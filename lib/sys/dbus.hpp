// The two systemd manager queries over the D-Bus system bus: units by pattern and unit properties.
//
// Every call opens its own connection to the system bus (the address in DBUS_SYSTEM_BUS_ADDRESS
// when set, else the standard socket) and closes it before returning, so calls may run from
// several threads at once. A peer that never answers is given the bus library's default method
// call timeout (25 s).
#pragma once

#include "lib/base/error.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::sys {

// One row of the manager's unit list, fields in the order the bus sends them.
struct UnitStatus {
  std::string name;
  std::string description;
  std::string loadState;
  std::string activeState;
  std::string subState;
  std::string following;   // the unit this one follows in state, "" when none
  std::string objectPath;  // the unit's bus object
  std::uint32_t jobId = 0; // 0 when no job is queued for the unit
  std::string jobType;
  std::string jobPath;

  bool operator==(const UnitStatus&) const = default;
};

// What a D-Bus value can be read as. Integers of every width widen to the signed or unsigned
// 64-bit alternative (bytes count as unsigned); strings, object paths and signatures are strings,
// arrays of them string lists. Anything else (structures, dictionaries, nested variants, file
// descriptors) reads as monostate.
using PropertyValue = std::variant<std::monostate,
                                   bool,
                                   std::int64_t,
                                   std::uint64_t,
                                   double,
                                   std::string,
                                   std::vector<std::string>>;

// One property as the peer sent it. The signature keeps what widening to PropertyValue loses:
// "u" and "t" both read as std::uint64_t, and a caller that must insist on a 32-bit unsigned value
// (a process id) checks the signature.
struct Property {
  std::string signature; // D-Bus type signature of the value: "u", "x", "s", "as", "a(sasb)", ...
  PropertyValue value;

  // The value when it was sent as an unsigned 32-bit integer ("u"), else nothing.
  std::optional<std::uint32_t> Uint32() const;

  bool operator==(const Property&) const = default;
};

// The reason a bus operation failed, attached to its Error (find it with As<BusError>).
struct BusError {
  std::string name;    // D-Bus error name ("org.freedesktop.DBus.Error.UnknownObject"), may be ""
  std::string message; // the peer's or the library's explanation, may be ""
  int err = 0;         // the errno value the failure maps to
};

// Calls org.freedesktop.systemd1.Manager.ListUnitsByPatterns(states, patterns): the units whose
// load, active or sub state is one of states and whose name matches one of the shell-style
// patterns; an empty list does not filter.
Result<std::vector<UnitStatus>> ListUnitsByPatterns(const std::vector<std::string>& states,
                                                    const std::vector<std::string>& patterns);

// Calls org.freedesktop.DBus.Properties.GetAll(interface) on objectPath of
// org.freedesktop.systemd1. An empty interface returns the properties of every interface of the
// object; should two interfaces share a property name, the one sent last is kept.
Result<std::map<std::string, Property>> GetUnitProperties(const std::string& objectPath,
                                                          const std::string& interface);

// The bus object path of a unit: "/org/freedesktop/systemd1/unit/" followed by the name with every
// byte other than an ASCII letter or digit (and a leading digit) written as "_" and two lower-case
// hex digits, "_" alone for an empty name: "nginx.service" -> ".../unit/nginx_2eservice".
std::string UnitObjectPath(std::string_view unitName);

} // namespace ostrel::sys
