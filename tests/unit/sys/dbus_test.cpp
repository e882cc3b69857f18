// The systemd D-Bus client against a real private bus served by a stand-in systemd manager.
#include "lib/sys/dbus.hpp"
#include "tests/support/files.hpp"
#include "tests/support/private_bus.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <ostream>
#include <thread>

namespace ostrel::sys {

// These PrintTo overloads let gtest print a Property or UnitStatus readably when an EXPECT_EQ
// fails, instead of dumping raw bytes. gtest finds them by argument-dependent lookup, so they must
// stay in ostrel::sys and not move into the anonymous namespace below.
void PrintTo(const Property& p, std::ostream* os) {
  *os << p.signature << " ";
  // The value is printed by alternative. An unread value shows as "(unread)". A string list shows
  // each item in brackets, so empty items and items with spaces stay visible. Any other
  // alternative goes through its own operator<<.
  std::visit(
      [os](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          *os << "(unread)";
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          // For example, {"a", "b c"} prints as [a][b c].
          for (const std::string& s : v) {
            *os << "[" << s << "]";
          }
        } else {
          *os << v;
        }
      },
      p.value);
}

// The fields are printed in the same order as the initializer of the expected unit in
// ReadsEveryFieldOfAListedUnit, so a mismatch can be read against it field by field.
void PrintTo(const UnitStatus& u, std::ostream* os) {
  *os << "{" << u.name << " | " << u.description << " | " << u.loadState << "/" << u.activeState
      << "/" << u.subState << " | " << u.following << " | " << u.objectPath << " | " << u.jobId
      << " " << u.jobType << " " << u.jobPath << "}";
}

namespace {

using support::FakeSystemd;
using support::PrivateBus;

// The fixture and the tests set this variable to point the library's system-bus connection at the
// private bus. The "connect to the system bus" error texts below show that the library takes its
// address from here.
constexpr const char* kAddressVariable = support::kSystemBusAddressVariable;
constexpr const char* kServiceInterface = "org.freedesktop.systemd1.Service";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";

// The units the stand-in manager knows, as NAME:LOAD:ACTIVE:SUB:MAINPID[:JOBID].
const std::vector<std::string> kUnits = {
    "nginx.service:loaded:active:running:4242",
    "nginx-edge.service:loaded:active:running:4343",
    "nginx-old.service:loaded:inactive:dead:1234:17",
    "ssh.service:loaded:active:running:99",
    "gone.service:not-found:inactive:dead:0",
    "0day@x_y.service:loaded:active:exited:0",
};

// The number of open descriptors of this process: every call must close its connection.
std::size_t openFds() {
  // Every entry is counted, including "." and ".." and the descriptor opendir itself holds. These
  // extras are the same in every call, so comparing two counts still shows a leak.
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) {
      ++n;
    }
    closedir(d);
  }
  return n;
}

// The names keep their listed order, so comparing against a vector checks the order as well as the
// members.
std::vector<std::string> names(const std::vector<UnitStatus>& units) {
  std::vector<std::string> out;
  for (const UnitStatus& u : units) {
    out.push_back(u.name);
  }
  return out;
}

// A private bus with the stand-in manager on it, chosen as "the system bus" for the test.
class SystemdBus : public testing::Test {
protected:
  PrivateBus bus_;
  FakeSystemd systemd_{OSTREL_FAKE_SYSTEMD, bus_.Address(), kUnits};
  support::ScopedEnv env_{kAddressVariable, bus_.Address()};
};

TEST(UnitObjectPath, EscapesLikeTheBus) {
  struct Case {
    std::string_view name;
    std::string_view escaped;
  };

  // The last case gives its length explicitly, so the NUL byte is part of the name rather than its
  // end; it escapes to _00.
  const Case cases[] = {
      {"nginx.service", "nginx_2eservice"},
      {"nginx-edge.service", "nginx_2dedge_2eservice"},
      {"ABCxyz09", "ABCxyz09"},
      {"", "_"},
      {"0day@x_y.service", "_30day_40x_5fy_2eservice"},
      {"a0", "a0"},
      {"/", "_2f"},
      {"\xc3\xa9", "_c3_a9"},
      {std::string_view("a\0b", 3), "a_00b"},
  };
  for (const Case& c : cases) {
    // The trace uses the escaped form, since some names are empty or not printable.
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(UnitObjectPath(c.name), "/org/freedesktop/systemd1/unit/" + std::string(c.escaped));
  }
}

// The cases expect these rules. A unit is kept when any listed state equals its load, active or
// sub state, and its name matches any listed glob. An empty list does not filter. Results come in
// the order of kUnits.
TEST_F(SystemdBus, ListsUnitsByStatesAndPatterns) {
  struct Case {
    std::string_view what;
    std::vector<std::string> states;
    std::vector<std::string> patterns;
    std::vector<std::string> listed;
  };

  // nginx-old.service is inactive and dead, but "loaded" matches its load state, so the first
  // query lists it. "states alone" keeps both units whose sub state is dead.
  const Case cases[] = {
      {"the nginx discovery query, which lists a loaded but stopped unit too",
       {"loaded", "active", "running"},
       {"nginx-*.service", "nginx.service"},
       {"nginx.service", "nginx-edge.service", "nginx-old.service"}},
      {"active nginx units", {"active"}, {"nginx*"}, {"nginx.service", "nginx-edge.service"}},
      {"states alone", {"dead"}, {}, {"nginx-old.service", "gone.service"}},
      {"no filter",
       {},
       {},
       {"nginx.service",
        "nginx-edge.service",
        "nginx-old.service",
        "ssh.service",
        "gone.service",
        "0day@x_y.service"}},
      {"an exact name", {}, {"nginx.service"}, {"nginx.service"}},
      {"no state matches", {"failed"}, {"nginx*"}, {}},
      {"no name matches", {}, {"missing.service"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto units = ListUnitsByPatterns(c.states, c.patterns);
    // The error text is printed, so a bus failure shows its message and not only a false.
    ASSERT_TRUE(units) << units.error().Text();
    EXPECT_EQ(names(*units), c.listed);
  }
}

TEST_F(SystemdBus, ReadsEveryFieldOfAListedUnit) {
  // Both lists are empty, so every unit comes back and the indexes match kUnits.
  const auto units = ListUnitsByPatterns({}, {});
  ASSERT_TRUE(units) << units.error().Text();
  ASSERT_EQ(units->size(), kUnits.size());
  // This is kUnits[2]. Its job id 17 comes from the optional sixth field of its entry. The job
  // type and job path arrive with it, and there is no following unit.
  const UnitStatus stopped = {"nginx-old.service",
                              "Test unit nginx-old.service",
                              "loaded",
                              "inactive",
                              "dead",
                              "",
                              "/org/freedesktop/systemd1/unit/nginx_2dold_2eservice",
                              17,
                              "start",
                              "/org/freedesktop/systemd1/job/17"};
  EXPECT_EQ((*units)[2], stopped);
  // A unit without a job field reports job id 0 and the root path "/".
  EXPECT_EQ((*units)[0].jobId, 0u);
  EXPECT_EQ((*units)[0].jobPath, "/");
  // The manager's paths come from the bus library's own encoder.
  for (const UnitStatus& u : *units) {
    EXPECT_EQ(u.objectPath, UnitObjectPath(u.name));
  }
}

TEST_F(SystemdBus, ReadsUnitPropertiesByInterface) {
  struct Case {
    std::string interface;
    std::map<std::string, Property> expected; // a selection
    std::vector<std::string> absent;
  };

  // MainPID and ExecMainPID are sent as "u" and read into the unsigned 64-bit alternative, with
  // the signature kept beside the value.
  const Property pid{"u", std::uint64_t{4242}};
  const Property id{"s", std::string("nginx.service")};
  const Case cases[] = {
      {kServiceInterface,
       {{"Type", {"s", std::string("forking")}}, {"MainPID", pid}, {"ExecMainPID", pid}},
       {"Id", "Byte"}},
      {kUnitInterface,
       {{"Id", id},
        {"LoadState", {"s", std::string("loaded")}},
        {"ActiveState", {"s", std::string("active")}},
        {"SubState", {"s", std::string("running")}},
        {"Names", {"as", std::vector<std::string>{"nginx.service"}}}},
       {"MainPID", "Byte"}},
      {"", {{"Id", id}, {"ExecMainPID", pid}, {"Int32", {"i", std::int64_t{-7}}}}, {}},
  };
  const std::string path = UnitObjectPath("nginx.service");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interface);
    const auto props = GetUnitProperties(path, c.interface);
    ASSERT_TRUE(props) << props.error().Text();
    for (const auto& [name, want] : c.expected) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(props->contains(name));
      EXPECT_EQ(props->at(name), want);
    }
    for (const std::string& name : c.absent) {
      EXPECT_FALSE(props->contains(name)) << name;
    }
  }
}

// ExecMainPID is read with an empty interface filter. nginx-old.service expects 0 although its
// kUnits entry holds 1234, so the test checks the number in the reply, not the one in the unit
// list.
TEST_F(SystemdBus, MainPidOfAUnitAsTheManagerSendsIt) {
  struct Case {
    std::string unit;
    std::uint32_t pid;
  };

  const Case cases[] = {{"nginx-edge.service", 4343}, {"nginx-old.service", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    const auto props = GetUnitProperties(UnitObjectPath(c.unit), "");
    ASSERT_TRUE(props) << props.error().Text();
    ASSERT_TRUE(props->contains("ExecMainPID"));
    EXPECT_EQ(props->at("ExecMainPID").Uint32(), c.pid);
  }
}

// The test.Types interface has one property per type. Signed integers widen to int64 and unsigned
// ones, byte included, to uint64. Strings, object paths and signatures become std::string, and
// "as" and "ao" become string vectors.
TEST_F(SystemdBus, ReadsEveryTypeAndKeepsItsSignature) {
  struct Case {
    std::string name;
    Property want;
  };

  const Case cases[] = {
      {"Byte", {"y", std::uint64_t{200}}},
      {"Bool", {"b", true}},
      {"Int16", {"n", std::int64_t{-2}}},
      {"Uint16", {"q", std::uint64_t{65535}}},
      {"Int32", {"i", std::int64_t{-7}}},
      {"Uint32", {"u", std::uint64_t{4294967295u}}},
      {"Int64", {"x", std::numeric_limits<std::int64_t>::min()}},
      {"Uint64", {"t", std::numeric_limits<std::uint64_t>::max()}},
      {"Double", {"d", 2.5}},
      {"String", {"s", std::string("text")}},
      {"Path", {"o", std::string("/a/b_2ec")}},
      {"Signature", {"g", std::string("a{sv}")}},
      {"Strings", {"as", std::vector<std::string>{"a", "b c"}}},
      {"Paths", {"ao", std::vector<std::string>{"/", "/x/y"}}},
      // Types without a PropertyValue alternative are skipped whole, and the properties after
      // them still read.
      {"Ints", {"au", std::monostate{}}},
      {"Struct", {"(si)", std::monostate{}}},
      {"Dict", {"a{ss}", std::monostate{}}},
      {"Variant", {"v", std::monostate{}}},
  };
  const auto props = GetUnitProperties(UnitObjectPath("ssh.service"), "test.Types");
  ASSERT_TRUE(props) << props.error().Text();
  // The count must match the cases exactly, so no property is dropped or duplicated, not even
  // after an unsupported one.
  EXPECT_EQ(props->size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(props->contains(c.name));
    const Property& got = props->at(c.name);
    EXPECT_EQ(got, c.want);
    // Only an unsigned 32-bit value passes for a process id, whatever its number.
    EXPECT_EQ(got.Uint32().has_value(), c.name == "Uint32");
  }
}

// A request the bus refuses yields a BusError carrying the bus error name. A request rejected
// before it is sent yields a BusError whose err is EINVAL. Both are prefixed "GetAll <path>: ".
// The descriptor count taken before and after shows that each failing call closed its connection.
TEST_F(SystemdBus, RefusedRequestsAreErrorsAndLeakNoConnection) {
  const std::size_t fdsBefore = openFds();

  struct Case {
    std::string what;
    std::string path;
    std::string interface;
    std::string busErrorName; // "" when the request never leaves the process
  };

  // The NUL cases are built with explicit lengths. A char* constructor would stop at the NUL and
  // leave a valid path or interface.
  const Case cases[] = {
      {"a unit the manager does not know",
       UnitObjectPath("missing.service"),
       "",
       "org.freedesktop.DBus.Error.UnknownObject"},
      {"an interface the unit lacks",
       UnitObjectPath("nginx.service"),
       "org.freedesktop.systemd1.Socket",
       "org.freedesktop.DBus.Error.UnknownInterface"},
      {"not an object path", "nginx.service", "", ""},
      {"a path cut short by a NUL byte", std::string("/org\0/x", 7), "", ""},
      {"an interface cut short by a NUL byte",
       UnitObjectPath("nginx.service"),
       std::string(kUnitInterface) + std::string("\0x", 2),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto props = GetUnitProperties(c.path, c.interface);
    ASSERT_FALSE(props);
    EXPECT_TRUE(props.error().Text().starts_with("GetAll " + c.path + ": "))
        << props.error().Text();
    const BusError* info = As<BusError>(props.error());
    ASSERT_NE(info, nullptr);
    if (c.busErrorName.empty()) {
      EXPECT_EQ(info->err, EINVAL) << props.error().Text();
    } else {
      EXPECT_EQ(info->name, c.busErrorName) << props.error().Text();
    }
  }

  struct ListCase {
    std::string what;
    std::vector<std::string> states;
    std::vector<std::string> patterns;
  };

  // The list call reports both kinds of bad argument with the same fixed text, without naming the
  // offending value.
  const ListCase listCases[] = {
      {"a state with a NUL byte", {std::string("active\0x", 8)}, {}},
      {"a pattern that is not UTF-8", {}, {"nginx\xff"}},
  };
  for (const ListCase& c : listCases) {
    SCOPED_TRACE(c.what);
    const auto units = ListUnitsByPatterns(c.states, c.patterns);
    ASSERT_FALSE(units);
    EXPECT_EQ(units.error().Text(), "ListUnitsByPatterns: invalid argument");
  }
  EXPECT_EQ(openFds(), fdsBefore);
}

TEST_F(SystemdBus, CallsFromSeveralThreadsAtOnce) {
  const std::size_t fdsBefore = openFds();
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::atomic<int> failures = 0;
  {
    // The inner block makes every jthread join at its closing brace, before failures and
    // descriptors are checked.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&failures] {
        for (int i = 0; i < kRounds; ++i) {
          const auto units = ListUnitsByPatterns({"active"}, {"nginx*"});
          const auto props = GetUnitProperties(UnitObjectPath("nginx.service"), kServiceInterface);
          // !props short-circuits, so at("MainPID") is only reached on a successful reply.
          if (!units || units->size() != 2 || !props
              || props->at("MainPID").Uint32() != std::uint32_t{4242}) {
            ++failures;
          }
        }
      });
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(openFds(), fdsBefore);
}

TEST(SystemdBusMissing, ManagerNotOnTheBusIsAnError) {
  PrivateBus bus;
  support::ScopedEnv env(kAddressVariable, bus.Address());
  const auto units = ListUnitsByPatterns({}, {});
  ASSERT_FALSE(units);
  const BusError* info = As<BusError>(units.error());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->name, "org.freedesktop.DBus.Error.ServiceUnknown") << units.error().Text();
  EXPECT_TRUE(units.error().Text().starts_with(
      "ListUnitsByPatterns: org.freedesktop.DBus.Error.ServiceUnknown: "))
      << units.error().Text();

  const auto props = GetUnitProperties(UnitObjectPath("nginx.service"), "");
  ASSERT_FALSE(props);
  EXPECT_EQ(As<BusError>(props.error())->name, "org.freedesktop.DBus.Error.ServiceUnknown");
}

TEST(SystemdBusMissing, NoBusIsAnErrorNotAWait) {
  support::TempDir dir;
  // A socket file that nobody listens on, as a crashed bus daemon leaves behind.
  const std::string stale = dir / "stale";
  {
    // bind creates the socket file and close leaves it with no listener. Connecting to it then
    // fails with "connection refused" instead of "no such file".
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy stops one byte short, so the zeroed last byte of sun_path always terminates the
    // path.
    std::strncpy(addr.sun_path, stale.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    close(fd);
  }

  struct Case {
    std::string address;
    std::string text; // "" when any error will do
  };

  const Case cases[] = {
      {"unix:path=" + (dir / "none"), "connect to the system bus: no such file or directory"},
      {"unix:path=" + stale, "connect to the system bus: connection refused"},
      {"not-an-address", ""},
  };
  // The count is taken after the stale socket is closed, so only descriptors left by the library's
  // calls would change it.
  const std::size_t fdsBefore = openFds();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    support::ScopedEnv env(kAddressVariable, c.address);
    const auto units = ListUnitsByPatterns({"active"}, {"nginx*"});
    ASSERT_FALSE(units);
    const auto props = GetUnitProperties(UnitObjectPath("nginx.service"), "");
    ASSERT_FALSE(props);
    // "not-an-address" accepts any error text; it only has to fail and still be a BusError.
    if (!c.text.empty()) {
      EXPECT_EQ(units.error().Text(), c.text);
      EXPECT_EQ(props.error().Text(), c.text);
    }
    EXPECT_NE(As<BusError>(units.error()), nullptr);
  }
  EXPECT_EQ(openFds(), fdsBefore);
}

} // namespace
} // namespace ostrel::sys
