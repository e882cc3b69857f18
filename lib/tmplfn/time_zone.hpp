// Time zones as Go's time package sees them: IANA zone files (TZif), fixed zones, UTC and Local.
//
// Zone files are read from $ZONEINFO (a directory) and /usr/share/zoneinfo; Local follows the TZ
// variable as Go does (unset: /etc/localtime; empty: UTC; ":name" or a path: that zone). Times
// after a file's last transition follow its POSIX TZ rule string.
#pragma once

#include "lib/base/error.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tmplfn {

// The zone in effect at an instant, and the span [start, end) of Unix seconds it holds for.
struct ZoneAt {
  std::string name; // abbreviation, such as "EST"; may be ""
  int offset = 0;   // seconds east of UTC
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool isDST = false;
};

class Location {
public:
  struct Zone {
    std::string name;
    int offset = 0;
    bool isDST = false;
  };

  struct Transition {
    std::int64_t when = 0;
    std::size_t index = 0; // into zones
  };

  Location(std::string name,
           std::vector<Zone> zones,
           std::vector<Transition> tx,
           std::string extend = "")
      : name_(std::move(name)),
        zones_(std::move(zones)),
        tx_(std::move(tx)),
        extend_(std::move(extend)) {}

  // "UTC", "Local", "Europe/Paris" or a fixed zone's name.
  const std::string& Name() const { return name_; }

  ZoneAt Lookup(std::int64_t unixSec) const;

  // The offset of a zone called name that is in effect at unixSec (or, failing that, of any
  // zone of that name); false when the location has no such zone.
  bool LookupName(std::string_view name, std::int64_t unixSec, int& offset) const;

private:
  std::size_t firstZone() const;

  std::string name_;
  std::vector<Zone> zones_;
  std::vector<Transition> tx_;
  std::string extend_;
};

using LocationPtr = std::shared_ptr<const Location>;

LocationPtr UTC();

// The process's local zone, worked out once.
LocationPtr Local();

// The local zone worked out now from TZ and /etc/localtime (Local caches this).
LocationPtr LocalFromEnvironment();

// A zone that always has the given name and offset (seconds east of UTC).
LocationPtr FixedZone(std::string name, int offset);

// Go's time.LoadLocation: "" and "UTC" give UTC, "Local" gives Local, else the IANA zone file.
// Errors: "time: invalid location name", "unknown time zone NAME".
Result<LocationPtr> LoadLocation(std::string_view name);

// A location from the bytes of a TZif file; "malformed time zone information" when they are not.
Result<LocationPtr> LoadLocationFromTZData(std::string name, std::string_view data);

} // namespace ostrel::tmplfn
