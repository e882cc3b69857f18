#include "conf/ldap_select.hpp"

#include "conf/config.hpp"
#include "errs/errs.hpp"
#include "lib/base/strings.hpp"
#include "lib/dns/probe.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <thread>

namespace ostrel::conf {

namespace {

// A port text as a decimal integer, with the wording of Go's strconv.Atoi on failure (the URL
// parser lets only digits through, so in practice only "value out of range" is seen).
Result<std::int64_t> parsePort(const std::string& text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return Fail(NewError(fmt::format("strconv.Atoi: parsing \"{}\": value out of range", text)));
  }
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Fail(NewError(fmt::format("strconv.Atoi: parsing \"{}\": invalid syntax", text)));
  }
  return v;
}

// The endpoint for one resolved address: the configured scheme, the address (bracketed when it
// is IPv6) and port, standing for name.
Result<LdapUri> addrUri(const std::string& scheme,
                        const std::string& addr,
                        std::int64_t port,
                        const std::string& name) {
  const bool v6 = addr.find(':') != std::string::npos;
  auto u = url::Parse(v6 ? fmt::format("{}://[{}]:{}", scheme, addr, port)
                         : fmt::format("{}://{}:{}", scheme, addr, port));
  if (!u) {
    return Fail(u.error());
  }
  LdapUri out;
  out.u = std::move(*u);
  out.name = name;
  return out;
}

// Endpoints for every address in addrs; the first that does not make a URL ends the list.
Error appendAddrUris(std::vector<LdapUri>& out,
                     const std::vector<std::string>& addrs,
                     const std::string& scheme,
                     std::int64_t port,
                     const std::string& name) {
  for (const std::string& addr : addrs) {
    auto uri = addrUri(scheme, addr, port, name);
    if (!uri) {
      return uri.error();
    }
    out.push_back(std::move(*uri));
  }
  return {};
}

} // namespace

Result<std::vector<LdapUri>>
srvToUri(const std::vector<dns::SRV>& answers, const LdapUri& configured, bool explicitPort) {
  auto configuredPort = parsePort(configured.u.Port());
  if (!configuredPort) {
    return Fail(configuredPort.error());
  }

  std::vector<srvResolved> resolved(answers.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    resolved[i].srv = answers[i];
    resolved[i].port = explicitPort ? *configuredPort : answers[i].Port;
  }

  // One task per answer; each writes only its own slot, and the slots are read after all joined.
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(resolved.size());
    for (srvResolved& r : resolved) {
      tasks.emplace_back([&r, &configured] {
        std::vector<std::string> addrs;
        if (auto ip = dns::ParseIP(r.srv.Target)) {
          addrs.push_back(*ip);
        } else {
          auto found = dns::LookupHost(r.srv.Target);
          if (!found) {
            if (!dns::IsNotFound(found.error())) {
              r.err = found.error();
            }
            return;
          }
          addrs = std::move(*found);
        }
        r.err = appendAddrUris(r.uris, addrs, configured.u.Scheme, r.port, r.srv.Target);
      });
    }
  }

  ErrorCollection errs;
  std::vector<LdapUri> out;
  for (srvResolved& r : resolved) {
    if (r.err) {
      errs.Add(r.err);
    }
    std::move(r.uris.begin(), r.uris.end(), std::back_inserter(out));
  }
  if (!errs.Empty()) {
    return Fail(errs.ToError());
  }
  return out;
}

ConnTestResult testLdapConn(log::Logger& log, std::vector<LdapUri> uris, Duration timeout) {
  if (uris.empty()) {
    log.Error("conf.testLdapConn: Attempted to test an empty list of LdapUri: {}",
              errs::ErrBadUriHost.Text());
    return {{}, errs::ErrBadUriHost};
  }

  // One probe per endpoint at once, so an election costs about one timeout however many
  // servers there are. Each task sets only its own endpoint's flag and error slot.
  std::vector<Error> failures(uris.size());
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(uris.size());
    for (std::size_t i = 0; i < uris.size(); ++i) {
      tasks.emplace_back([&log, &uri = uris[i], &failure = failures[i], timeout] {
        const std::string& hostPort = uri.u.Host;
        log.Debug("conf.testLdapConn: Attempting to dial '{}' with timeout of {}.",
                  hostPort,
                  timeout.String());
        Error err;
        auto port = parsePort(uri.u.Port());
        if (!port || *port < 0 || *port > std::numeric_limits<std::uint16_t>::max()) {
          err = NewError(fmt::format("dial tcp {}: invalid port", hostPort));
        } else {
          err = dns::ProbeTCP(uri.u.Hostname(), static_cast<std::uint16_t>(*port), timeout);
        }
        if (err) {
          if (As<dns::CloseError>(err) != nullptr) {
            log.Error(
                "conf.testLdapConn: Failed to disconnect from '{}': {}", hostPort, err.Text());
          } else {
            log.Error("conf.testLdapConn: Failed to dial URL '{}': {}", hostPort, err.Text());
          }
          failure = err;
          return;
        }
        uri.canConnect = true;
      });
    }
  }

  ConnTestResult res;
  ErrorCollection errs;
  for (std::size_t i = 0; i < uris.size(); ++i) {
    if (failures[i]) {
      errs.Add(failures[i]);
    }
    if (uris[i].canConnect) {
      res.uris.push_back(std::move(uris[i]));
    }
  }
  res.err = errs.ToError();
  return res;
}

Error LdapServer::rotateUri(log::Logger& log) {
  if (!OrigUri) {
    Error err = NewError("the LDAP settings have no URI");
    log.Error("conf.LdapServer.rotateUri: Error: {}", err.Text());
    return err;
  }
  LdapUri& configured = *OrigUri;
  log.Debug("conf.LdapServer.rotateUri: Beginning URI parsing/rotation for '{}'.",
            configured.String());

  const std::string scheme = ToLower(configured.u.Scheme);
  if (scheme == "ldapi") {
    Uri = configured;
    log.Debug("conf.LdapServer.rotateUri: Original URI '{}' is a UDS/IPC socket path; copying "
              "directly to OrigUri and returning.",
              configured.String());
    return {};
  }

  // The port. Whether it is explicit is decided once, from the URI as configured: from here on
  // the configured URI carries the scheme's default port, which must not then count as chosen.
  const std::string host = configured.u.Hostname();
  const std::string portText = configured.u.Port();
  std::int64_t port = 0;
  if (!portText.empty()) {
    auto parsed = parsePort(portText);
    if (!parsed) {
      log.Error("conf.LdapServer.rotateUri: Received error when parsing port in URI '{}': {}",
                configured.String(),
                parsed.error().Text());
      return parsed.error();
    }
    port = *parsed;
    log.Debug("conf.LdapServer.rotateUri: Using port '{}' from '{}'.", port, configured.String());
  } else {
    log.Debug("conf.LdapServer.rotateUri: Original URI '{}' has no explicit port set.",
              configured.String());
    port = scheme == "ldaps" ? 636 : 389;
    configured.u.Host = url::JoinHostPort(host, std::to_string(port));
    log.Debug("conf.LdapServer.rotateUri: Normalized to '{}'.", configured.String());
  }
  if (!explicitPort) {
    explicitPort = !portText.empty();
  }

  // An address needs no resolving and is trusted as written: no probe.
  if (auto ip = dns::ParseIP(host)) {
    log.Debug("conf.LdapServer.rotateUri: URI's host is already an IP address; directly setting "
              "as active URI.");
    configured.u.Host = url::JoinHostPort(*ip, std::to_string(port));
    Uri = configured;
    return {};
  }

  // Both lookups at once; each task writes only its own list and error.
  std::vector<LdapUri> srvUris;
  std::vector<LdapUri> addrUris;
  Error srvErr;
  Error addrErr;
  {
    std::jthread srvTask([&] {
      auto answers = dns::LookupSRV("ldap", "tcp", host);
      if (!answers) {
        if (dns::IsNotFound(answers.error())) {
          log.Debug("conf.LdapServer.rotateUri: No SRV records for host in LDAP URI '{}'.",
                    configured.String());
        } else {
          log.Error("conf.LdapServer.rotateUri: Received error when performing SRV lookup for "
                    "'{}': {}",
                    host,
                    answers.error().Text());
          srvErr = answers.error();
        }
        return;
      }
      if (answers->empty()) {
        log.Debug("conf.LdapServer.rotateUri: No SRV records for original URI '{}'.",
                  configured.String());
        return;
      }
      auto uris = srvToUri(*answers, configured, *explicitPort);
      if (!uris) {
        log.Error("conf.LdapServer.rotateUri: Received error when performing SRV to URI "
                  "conversion: {}",
                  uris.error().Text());
        srvErr = uris.error();
        return;
      }
      srvUris = std::move(*uris);
    });
    std::jthread addrTask([&] {
      auto addrs = dns::LookupHost(host);
      if (!addrs) {
        if (dns::IsNotFound(addrs.error())) {
          log.Debug("conf.LdapServer.rotateUri: No A or AAAA records for host in LDAP URI '{}'.",
                    configured.String());
        } else {
          log.Error("conf.LdapServer.rotateUri: Received error when performing A/AAAA lookup for "
                    "'{}': {}",
                    host,
                    addrs.error().Text());
          addrErr = addrs.error();
        }
        return;
      }
      if (addrs->empty()) {
        log.Debug("conf.LdapServer.rotateUri: No A/AAAA records for original URI '{}'.",
                  configured.String());
        return;
      }
      if (Error err = appendAddrUris(addrUris, *addrs, configured.u.Scheme, port, host)) {
        log.Error("conf.LdapServer.rotateUri: Received error when performing A/AAAA to URI "
                  "conversion: {}",
                  err.Text());
        addrErr = err;
      }
    });
  }

  ErrorCollection lookupErrs;
  if (srvErr) {
    lookupErrs.Add(srvErr);
  }
  if (addrErr) {
    lookupErrs.Add(addrErr);
  }
  if (!lookupErrs.Empty()) {
    return lookupErrs.ToError();
  }

  // SRV records say where the directory is meant to be reached; the name's own addresses are
  // only the fallback.
  std::vector<LdapUri> candidates = !srvUris.empty() ? std::move(srvUris) : std::move(addrUris);
  if (candidates.empty()) {
    log.Error("conf.LdapServer.rotateUri: Received error when performing name resolution for "
              "'{}': {}",
              host,
              errs::ErrBadUriHost.Text());
    return errs::ErrBadUriHost;
  }

  ConnTestResult tested =
      testLdapConn(log, std::move(candidates), Timeout ? Timeout->Value() : kDefaultTimeout);
  uriRotation = std::move(tested.uris);
  if (tested.err) {
    log.Warning("conf.LdapServer.rotateUri: Received following errors when testing connections "
                "for '{}':\n{}",
                configured.String(),
                tested.err.Text());
  }

  // Nothing answered: electing nobody beats electing a dead server. The previous endpoint stays
  // as it was so that a later rotation can still replace it, and the caller gets the reason.
  if (uriRotation.empty()) {
    Error err = tested.err ? tested.err : errs::ErrBadUriHost;
    log.Error("conf.LdapServer.rotateUri: No reachable endpoint for '{}': {}",
              configured.String(),
              err.Text());
    return err;
  }

  Uri = uriRotation.front();
  log.Debug("conf.LdapServer.rotateUri: Finished resolving for URI '{}', {} results. Dump follows.",
            configured.String(),
            uriRotation.size());
  for (std::size_t i = 0; i < uriRotation.size(); ++i) {
    if (i == 0) {
      log.Debug("conf.LdapServer.rotateUri: '{}' {} (SELECTED)",
                uriRotation[i].name,
                uriRotation[i].String());
    } else {
      log.Debug("conf.LdapServer.rotateUri: '{}' {}", uriRotation[i].name, uriRotation[i].String());
    }
  }
  return {};
}

} // namespace ostrel::conf
