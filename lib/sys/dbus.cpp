#include "lib/sys/dbus.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace ostrel::sys {

namespace {

constexpr const char* kSystemdService = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr std::string_view kUnitPathPrefix = "/org/freedesktop/systemd1/unit/";
constexpr const char* kListUnits = "ListUnitsByPatterns";

// sd-bus names the errors it makes from a bare errno like this; their text is then our usual
// errno text rather than the library's capitalised one.
constexpr std::string_view kErrnoErrorPrefix = "System.Error.";

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

using BusPtr = std::unique_ptr<sd_bus, BusCloser>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// An sd_bus_error released on every way out.
class CallError {
public:
  CallError() = default;

  ~CallError() { sd_bus_error_free(&err_); }

  CallError(const CallError&) = delete;
  CallError& operator=(const CallError&) = delete;

  sd_bus_error* Get() { return &err_; }

private:
  sd_bus_error err_ = SD_BUS_ERROR_NULL;
};

// The Error for step failing with r (a negative errno), with the bus's own name and message for
// the failure when there are any: "GetAll /x: org.freedesktop.DBus.Error.UnknownObject: ...".
Error busError(std::string_view step, int r, const sd_bus_error* e = nullptr) {
  BusError info;
  info.err = r < 0 ? -r : EIO;
  if (e != nullptr && sd_bus_error_is_set(e)) {
    info.name = e->name;
    info.message = e->message != nullptr ? e->message : "";
    if (const int mapped = sd_bus_error_get_errno(e); mapped > 0) {
      info.err = mapped;
    }
  }
  std::string text(step);
  text += ": ";
  if (info.name.empty() || info.name.starts_with(kErrnoErrorPrefix)) {
    text += ErrnoText(info.err);
  } else {
    text += info.name;
    if (!info.message.empty()) {
      text += ": ";
      text += info.message;
    }
  }
  return NewTypedError(std::move(text), std::move(info));
}

// D-Bus strings end at the first NUL byte: a value containing one would silently turn into a
// different request, so it is refused instead.
bool hasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// A new connection of our own: a shared one could not be used from several threads at once.
Result<BusPtr> openSystemBus() {
  sd_bus* raw = nullptr;
  if (const int r = sd_bus_open_system(&raw); r < 0) {
    return Fail(busError("connect to the system bus", r));
  }
  return BusPtr(raw);
}

Result<MessagePtr> newMethodCall(sd_bus* bus,
                                 std::string_view step,
                                 const char* path,
                                 const char* interface,
                                 const char* member) {
  sd_bus_message* raw = nullptr;
  if (const int r =
          sd_bus_message_new_method_call(bus, &raw, kSystemdService, path, interface, member);
      r < 0) {
    return Fail(busError(step, r));
  }
  return MessagePtr(raw);
}

Result<MessagePtr> call(sd_bus* bus, sd_bus_message* request, std::string_view step) {
  CallError err;
  sd_bus_message* reply = nullptr;
  // 0 selects the library's default timeout.
  if (const int r = sd_bus_call(bus, request, 0, err.Get(), &reply); r < 0) {
    return Fail(busError(step, r, err.Get()));
  }
  return MessagePtr(reply);
}

// Appends strings as one "as" argument.
int appendStrings(sd_bus_message* m, const std::vector<std::string>& strings) {
  int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "s");
  for (auto it = strings.begin(); r >= 0 && it != strings.end(); ++it) {
    r = hasNul(*it) ? -EINVAL : sd_bus_message_append_basic(m, SD_BUS_TYPE_STRING, it->c_str());
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}

// Reads one basic value of type into out; returns what sd-bus returned.
int readBasic(sd_bus_message* m, char type, PropertyValue& out) {
  int r = -ENXIO;
  switch (type) {
  case SD_BUS_TYPE_BYTE: {
    std::uint8_t v = 0;
    r = sd_bus_message_read_basic(m, type, &v);
    out = std::uint64_t{v};
    break;
  }
  case SD_BUS_TYPE_BOOLEAN: {
    int v = 0; // sd-bus stores booleans as int
    r = sd_bus_message_read_basic(m, type, &v);
    out = v != 0;
    break;
  }
  case SD_BUS_TYPE_INT16: {
    std::int16_t v = 0;
    r = sd_bus_message_read_basic(m, type, &v);
    out = std::int64_t{v};
    break;
  }
  case SD_BUS_TYPE_UINT16: {
    std::uint16_t v = 0;
    r = sd_bus_message_read_basic(m, type, &v);
    out = std::uint64_t{v};
    break;
  }
  case SD_BUS_TYPE_INT32: {
    std::int32_t v = 0;
    r = sd_bus_message_read_basic(m, type, &v);
    out = std::int64_t{v};
    break;
  }
  case SD_BUS_TYPE_UINT32: {
    std::uint32_t v = 0;
    r = sd_bus_message_read_basic(m, type, &v);
    out = std::uint64_t{v};
    break;
  }
  case SD_BUS_TYPE_INT64: {
    std::int64_t v = 0;
    r = sd_bus_message_read_basic(m, type, &v);
    out = v;
    break;
  }
  case SD_BUS_TYPE_UINT64: {
    std::uint64_t v = 0;
    r = sd_bus_message_read_basic(m, type, &v);
    out = v;
    break;
  }
  case SD_BUS_TYPE_DOUBLE: {
    double v = 0;
    r = sd_bus_message_read_basic(m, type, &v);
    out = v;
    break;
  }
  case SD_BUS_TYPE_STRING:
  case SD_BUS_TYPE_OBJECT_PATH:
  case SD_BUS_TYPE_SIGNATURE: {
    const char* v = nullptr;
    r = sd_bus_message_read_basic(m, type, &v);
    out = std::string(r > 0 && v != nullptr ? v : "");
    break;
  }
  default:
    break;
  }
  return r;
}

bool isStringType(char type) {
  return type == SD_BUS_TYPE_STRING || type == SD_BUS_TYPE_OBJECT_PATH
         || type == SD_BUS_TYPE_SIGNATURE;
}

// Reads the value of a variant whose contents have the given signature; types we have no
// alternative for are skipped and read as monostate.
int readValue(sd_bus_message* m, std::string_view signature, PropertyValue& out) {
  // Every basic type but file descriptors, whose number means nothing once the reply is gone.
  constexpr std::string_view kReadable = "ybnqiuxtdsog";
  if (signature.size() == 1 && kReadable.find(signature[0]) != std::string_view::npos) {
    return readBasic(m, signature[0], out);
  }
  if (signature.size() == 2 && signature[0] == SD_BUS_TYPE_ARRAY && isStringType(signature[1])) {
    const char element[] = {signature[1], '\0'};
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, element);
    std::vector<std::string> strings;
    const char* s = nullptr;
    while (r >= 0 && (r = sd_bus_message_read_basic(m, signature[1], &s)) > 0) {
      strings.emplace_back(s);
    }
    if (r >= 0) {
      r = sd_bus_message_exit_container(m);
    }
    out = std::move(strings);
    return r;
  }
  out = std::monostate{};
  const std::string sig(signature);
  return sd_bus_message_skip(m, sig.c_str());
}

// Reads a GetAll reply, a{sv}.
int readProperties(sd_bus_message* m, std::map<std::string, Property>& props) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
    const char* name = nullptr;
    if ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &name)) <= 0) {
      return r < 0 ? r : -EBADMSG;
    }
    std::string key(name);
    char type = 0;
    const char* contents = nullptr;
    if ((r = sd_bus_message_peek_type(m, &type, &contents)) <= 0 || contents == nullptr) {
      return r < 0 ? r : -EBADMSG;
    }
    Property prop{contents, {}};
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents)) < 0
        || (r = readValue(m, prop.signature, prop.value)) < 0
        || (r = sd_bus_message_exit_container(m)) < 0
        || (r = sd_bus_message_exit_container(m)) < 0) {
      return r;
    }
    props.insert_or_assign(std::move(key), std::move(prop));
  }
  return r < 0 ? r : sd_bus_message_exit_container(m);
}

// Reads a ListUnitsByPatterns reply, a(ssssssouso).
int readUnits(sd_bus_message* m, std::vector<UnitStatus>& units) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(ssssssouso)");
  while (r >= 0) {
    const char* f[9] = {};
    std::uint32_t jobId = 0;
    r = sd_bus_message_read(
        m, "(ssssssouso)", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &jobId, &f[7], &f[8]);
    if (r <= 0) {
      break;
    }
    units.push_back(UnitStatus{f[0], f[1], f[2], f[3], f[4], f[5], f[6], jobId, f[7], f[8]});
  }
  return r < 0 ? r : sd_bus_message_exit_container(m);
}

} // namespace

std::optional<std::uint32_t> Property::Uint32() const {
  const auto* v = std::get_if<std::uint64_t>(&value);
  if (signature != "u" || v == nullptr) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*v);
}

Result<std::vector<UnitStatus>> ListUnitsByPatterns(const std::vector<std::string>& states,
                                                    const std::vector<std::string>& patterns) {
  auto bus = openSystemBus();
  if (!bus) {
    return Fail(bus.error());
  }
  auto request = newMethodCall(bus->get(), kListUnits, kManagerPath, kManagerInterface, kListUnits);
  if (!request) {
    return Fail(request.error());
  }
  int r = appendStrings(request->get(), states);
  if (r >= 0) {
    r = appendStrings(request->get(), patterns);
  }
  if (r < 0) {
    return Fail(busError(kListUnits, r));
  }
  auto reply = call(bus->get(), request->get(), kListUnits);
  if (!reply) {
    return Fail(reply.error());
  }
  std::vector<UnitStatus> units;
  if (r = readUnits(reply->get(), units); r < 0) {
    return Fail(busError("ListUnitsByPatterns: read reply", r));
  }
  return units;
}

Result<std::map<std::string, Property>> GetUnitProperties(const std::string& objectPath,
                                                          const std::string& interface) {
  const std::string step = "GetAll " + objectPath;
  if (hasNul(objectPath) || hasNul(interface)) {
    return Fail(busError(step, -EINVAL));
  }
  auto bus = openSystemBus();
  if (!bus) {
    return Fail(bus.error());
  }
  // An invalid object path is refused here, before anything is sent.
  auto request =
      newMethodCall(bus->get(), step, objectPath.c_str(), kPropertiesInterface, "GetAll");
  if (!request) {
    return Fail(request.error());
  }
  if (const int r =
          sd_bus_message_append_basic(request->get(), SD_BUS_TYPE_STRING, interface.c_str());
      r < 0) {
    return Fail(busError(step, r));
  }
  auto reply = call(bus->get(), request->get(), step);
  if (!reply) {
    return Fail(reply.error());
  }
  std::map<std::string, Property> props;
  if (const int r = readProperties(reply->get(), props); r < 0) {
    return Fail(busError(step + ": read reply", r));
  }
  return props;
}

std::string UnitObjectPath(std::string_view unitName) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string path(kUnitPathPrefix);
  if (unitName.empty()) {
    return path + "_";
  }
  for (std::size_t i = 0; i < unitName.size(); ++i) {
    const auto c = static_cast<unsigned char>(unitName[i]);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // systemd escapes a leading digit too, and the path must be the one it registered.
    const bool digit = c >= '0' && c <= '9' && i > 0;
    if (letter || digit) {
      path += static_cast<char>(c);
    } else {
      path += '_';
      path += kHex[c >> 4];
      path += kHex[c & 0xf];
    }
  }
  return path;
}

} // namespace ostrel::sys
