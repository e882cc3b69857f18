// A throwaway slapd for integration tests: its own configuration, data, certificate and sockets.
//
// Usage (inside the sandbox, which gives every suite its own loopback):
//   support::TrustSlapdCertificate();            // once, before the process's first LDAP call
//   support::Slapd ldap({.users = {{"alice", "pw-alice", {"admins"}}}, .tls = SlapdTls::Trusted});
//   ASSERT_TRUE(ldap.Running());
//   ... dial ldap.LdapUri(), ldap.LdapsUri() or "ldapi://" + ldap.LdapiPath() ...
//
// The directory is dc=example,dc=test with users below ou=people and groups (groupOfNames) below
// ou=groups; the memberof overlay fills each user's memberOf with the DNs of its groups. Users
// may bind, search below ou=people and read their own entry, nothing else (unless
// usersReadPeople). Every instance has an ldapi socket in its directory; the data is loaded
// through it as the administrator.
//
// slapd runs in the foreground with the "stats" log level; CountLog and WaitForLog read that log,
// which shows every connection (ACCEPT) and operation (BIND, SRCH, ...) the server saw.
//
// Failures to set up are test failures (ADD_FAILURE); Running() says whether the server is up.
#pragma once

#include "tests/support/files.hpp"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::support {

struct SlapdUser {
  std::string uid;
  std::string password;            // stored as given; empty means the entry has none
  std::vector<std::string> groups; // group cn values; each group is made below ou=groups
  // Object classes of the entry; cn and sn are filled in for inetOrgPerson.
  std::vector<std::string> objectClasses = {"inetOrgPerson"};
  std::string parent = "ou=people"; // RDNs between the user and the suffix; made when missing
};

enum class SlapdTls {
  None,      // no certificate: StartTLS is refused, no ldaps listener
  Trusted,   // the process-wide certificate of SlapdCertificate(): StartTLS and ldaps
  Untrusted, // a self-signed certificate of this instance alone that nothing trusts
};

struct SlapdOptions {
  std::vector<SlapdUser> users;
  SlapdTls tls = SlapdTls::None;
  bool usersReadPeople = false; // users may read every entry below ou=people, not only their own
};

// The certificate Trusted instances present: self-signed, for the names localhost and
// ldap.example.test and the address 127.0.0.1. Made once per process.
const std::string& SlapdCertificate();

// Makes the LDAP client library of this process trust SlapdCertificate() (LDAPTLS_CACERT). The
// library reads its environment once, on first use: call this before any LDAP connection.
void TrustSlapdCertificate();

class Slapd {
public:
  static constexpr std::string_view kSuffix = "dc=example,dc=test";
  static constexpr std::string_view kPeople = "ou=people,dc=example,dc=test";
  static constexpr std::string_view kGroups = "ou=groups,dc=example,dc=test";
  static constexpr std::string_view kAdminDn = "cn=admin,dc=example,dc=test";
  static constexpr std::string_view kAdminPassword = "secret";
  static constexpr std::string_view kAddress = "127.0.0.1";

  // Sets up and starts the server, and loads the users and their groups.
  explicit Slapd(SlapdOptions options = {});
  ~Slapd();
  Slapd(const Slapd&) = delete;
  Slapd& operator=(const Slapd&) = delete;

  bool Running() const { return pid_ > 0; }

  int Port() const { return port_; }

  int LdapsPort() const { return port_ + 1; } // listens only with TLS

  std::string LdapUri() const;  // "ldap://127.0.0.1:PORT"
  std::string LdapsUri() const; // "ldaps://127.0.0.1:PORT"

  const std::string& LdapiPath() const { return ldapi_; }

  // "uid=UID,PARENT,dc=example,dc=test" and "cn=CN,ou=groups,dc=example,dc=test".
  static std::string UserDn(std::string_view uid, std::string_view parent = "ou=people");
  static std::string GroupDn(std::string_view cn);

  // Stops the server (bounded; SIGKILL after 10 seconds). The data stays.
  void Stop();

  // Starts the stopped server again on the same ports with the same data.
  bool Start();

  // Adds entries (LDIF) online as the administrator.
  void Add(std::string_view ldif);

  // The number of log lines containing text.
  std::size_t CountLog(std::string_view text) const;

  // Waits (at most 10 seconds) until at least count log lines contain text.
  bool WaitForLog(std::string_view text, std::size_t count = 1) const;

private:
  TempDir dir_;
  SlapdOptions options_;
  int port_ = 0;
  std::string ldapi_;
  pid_t pid_ = 0;
};

} // namespace ostrel::support
