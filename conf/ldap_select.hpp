// LDAP endpoint selection helpers: SRV answers to endpoints, and the parallel reachability probe.
// LdapServer::rotateUri (declared in config.hpp) is built from these.
#pragma once

#include "conf/values.hpp"
#include "lib/base/duration.hpp"
#include "lib/base/error.hpp"
#include "lib/dns/lookup.hpp"
#include "lib/log/logger.hpp"

#include <cstdint>
#include <vector>

namespace ostrel::conf {

// One SRV answer on its way to endpoints. Each resolving task owns exactly one of these.
struct srvResolved {
  dns::SRV srv;
  std::int64_t port = 0;     // the answer's port, or the configured one when that is explicit
  std::vector<LdapUri> uris; // one per address of the target, in the resolver's order
  Error err;                 // why the target gave no endpoints, when that is a failure
};

// The endpoints for SRV answers (in the order given): each target's addresses on the answer's
// port, or on the configured URI's port when explicitPort is set, with the scheme of configured
// and the target as name. A target that does not exist contributes nothing; any other failure
// makes the whole conversion fail with the combined error.
Result<std::vector<LdapUri>>
srvToUri(const std::vector<dns::SRV>& answers, const LdapUri& configured, bool explicitPort);

// What testLdapConn found: the endpoints that accepted a connection (canConnect set), in input
// order, and the combined error of those that did not.
struct ConnTestResult {
  std::vector<LdapUri> uris;
  Error err;
};

// Probes every endpoint at once with a bare TCP connect and close. An empty list is
// ErrBadUriHost.
ConnTestResult testLdapConn(log::Logger& log, std::vector<LdapUri> uris, Duration timeout);

} // namespace ostrel::conf
