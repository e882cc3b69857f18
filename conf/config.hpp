// The configuration model: Config, Tenant, LdapServer, Permission, and the loader NewConf.
#pragma once

#include "conf/logs.hpp"
#include "conf/values.hpp"
#include "lib/base/duration.hpp"
#include "lib/base/error.hpp"
#include "lib/base/uuid.hpp"
#include "lib/http/request.hpp"
#include "lib/http/response.hpp"
#include "lib/log/logger.hpp"
#include "lib/tmpl/template.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::conf {

// The configuration file's format. Values are fixed: they are what the option texts map to.
enum class ConfType : unsigned { Unknown = 0, JSON = 1, TOML = 2, YAML = 3 };

// Maps a format name or file suffix (already lower-cased) to its ConfType: "json"; "toml", "ini",
// "conf"; "yaml", "yml"; anything else is Unknown.
ConfType ConfTypeFromText(std::string_view text);

struct Config;

// Defined with the directory login (conf/ldap_auth.hpp).
class LdapConn;
struct LdapTlsSettings;
struct SearchRequest;

// The rights one LDAP group grants.
struct Permission {
  bool Create = false;
  bool Read = false;
  bool Update = false;
  bool Delete = false;
  bool List = false;
};

// A mutex that a copied record gets afresh: records are copied while the configuration is read,
// and the copy must never share or inherit a lock.
class RecordMutex {
public:
  RecordMutex() = default;

  RecordMutex(const RecordMutex&) {}

  RecordMutex& operator=(const RecordMutex&) { return *this; }

  void lock() { m_.lock(); }

  void unlock() { m_.unlock(); }

  bool try_lock() { return m_.try_lock(); }

private:
  std::mutex m_;
};

// The outcome of one login (Tenant::AuthUser).
struct AuthResult {
  bool authenticated = false;
  std::optional<Permission> perms; // set only on success
  Error err;
};

// The method check (getAuthorization): whether the caller may, and whether the method is one of
// the API's own.
struct Authorization {
  bool allowed = false;
  bool known = false;
};

// Maps the method (upper-cased here) to the right it needs.
Authorization getAuthorization(std::string_view method, const Permission& perms, bool list);

// Which of a tenant's two routes a request came in on.
enum class RouteKind { Collection, Item };

// What the request gate decided (Tenant::httpParse).
struct GateResult {
  bool list = false;    // a GET on the collection route that asks for names only
  bool proceed = false; // every check passed
  Error err;            // set only when authentication failed with something other than a refusal
};

// A tenant's directory settings.
struct LdapServer {
  std::optional<LdapUri> OrigUri;
  bool AllowInvalidCert = false;
  std::optional<bool> StartTLS; // absent and false mean different things
  std::optional<ConfTime> Timeout;
  std::string BindFmt;
  std::string UserOU;
  std::string UserClass;
  std::string UserAttr;
  std::string GroupAttr;
  std::optional<std::map<std::string, Permission>> Groups;

  // Endpoint state; never read from or written to the file. Once requests are served,
  // endpointMu guards Uri, uriRotation, OrigUri's host and explicitPort: one login at a time
  // does the endpoint bookkeeping (getConn and the rotation it may start).
  LdapUri Uri;                      // the current endpoint
  std::vector<LdapUri> uriRotation; // reachable endpoints not yet tried, in candidate order
  std::optional<bool> explicitPort; // whether the configured URI carried a port; fixed at first use
  RecordMutex endpointMu;

  // Elects Uri and rebuilds uriRotation from OrigUri (ldap_select.cpp). The caller holds
  // endpointMu when requests may run.
  Error rotateUri(log::Logger& log);

  // A connected, possibly TLS-protected, not yet bound connection to the current endpoint,
  // falling back through the rotation pool (ldap_auth.cpp). Takes endpointMu itself.
  Result<std::unique_ptr<LdapConn>> getConn(log::Logger& log);

  // One connection attempt to endpoint with the StartTLS rule (ldap_auth.cpp). configured is the
  // configured URI's text for the log lines: taken by the caller under endpointMu, since dial
  // itself may run without it.
  Result<std::unique_ptr<LdapConn>> dial(log::Logger& log,
                                         const LdapUri& endpoint,
                                         const LdapTlsSettings& tls,
                                         std::string_view configured);
};

// One tenant: a directory of site files, its log destinations and its LDAP directory.
struct Tenant {
  std::optional<std::vector<ALog>> ALogs;
  std::optional<std::vector<ELog>> ELogs;
  std::optional<std::vector<std::string>> BaseDomains;
  std::optional<LdapServer> LDAP;

  // Filled by prep.
  std::string name;            // the key in the configuration's tenants, exactly as written
  log::Logger* log = nullptr;  // the service logger (not owned)
  std::string dir;             // the tenant base directory joined with the name
  std::string tplFile;         // dir joined with the tenant template's file name
  // The template the tenant's site files are rendered from: its own file's, or the built-in one
  // shared by every tenant without a file (prep step 5).
  tmpl::Template tpl = tmpl::Template::New("default");
  const Config* cfg = nullptr; // the configuration this tenant belongs to

  const std::string& Name() const { return name; }

  // Makes the record read from the file a working tenant; see tenant.cpp for the steps.
  Error prep(const std::string& tenantName, const std::string& tenantBaseDir, log::Logger& logger);

  // Directory login (ldap_auth.cpp): bind as the user, find the user's own entry, and turn its
  // groups into rights.
  AuthResult AuthUser(std::string_view user, std::string_view password);

  // The search for the user's own entry (ldap_auth.cpp).
  SearchRequest getUserSearch(std::string_view user) const;

  // The API's two entry points and their shared gate (tenant_gate.cpp).
  void ServeHTTP(http::ResponseWriter& w, http::Request& r);
  void ServeHTTPVHost(http::ResponseWriter& w, http::Request& r);
  GateResult httpParse(http::ResponseWriter& w, http::Request& r, const Uuid& reqId, RouteKind kind);
};

inline constexpr std::string_view kTenantTemplateFile = "._ostrel.tpl";

// The whole configuration file. Read-only once loaded: a reload builds a new one.
struct Config {
  std::string SocketPath;
  std::optional<std::string> AdminSocketPath;
  std::string NginxDir;
  std::string TenantBaseDir;
  std::string LogBaseDir;
  std::optional<std::vector<std::string>> CustomNginxDirectives;
  std::optional<std::string> SyncUri;
  bool SyncDebug = false;
  std::string SyncToken;
  Duration SyncPoll;
  Duration SyncTimeout;
  bool NoSeqPoll = false;
  std::optional<std::vector<std::string>> SnycFolderIDs;
  std::optional<std::string> SyncFilePtrn;
  std::optional<std::string> SyncFileXPtrn;
  std::string UriRoot;
  // A tenant key may be present with no value at all; the loader refuses that.
  std::optional<std::map<std::string, std::optional<Tenant>>> Tenants;

  // Set by the loader; no file can set them.
  std::string path;
  ConfType fmt = ConfType::Unknown;
  log::Logger* log = nullptr;

  const std::string& Path() const { return path; }

  ConfType FmtType() const { return fmt; }

  Config() = default;
  // Tenants point back at their Config, so a Config never moves.
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
};

// Defaults of the Config keys.
inline constexpr std::string_view kDefaultSocketPath = "/var/run/ostrel/ostrel_fcgi.sock";
inline constexpr std::string_view kDefaultNginxDir = "/etc/nginx";
inline constexpr std::string_view kDefaultTenantBaseDir = "conf.d";
inline constexpr std::string_view kDefaultLogBaseDir = "/var/log/nginx/vhost";
inline constexpr Duration kDefaultSyncPoll{1'000'000'000};
inline constexpr Duration kDefaultSyncTimeout{1'000'000'000};

// Reads, defaults, canonicalises, prepares and validates the configuration file at path.
// On error the configuration must not be used; the reason has been logged.
Result<std::shared_ptr<Config>> NewConf(std::string path, ConfType fmt, log::Logger& logger);

// The debug dump of a configuration: every field, nested records included, the Syncthing token
// masked.
std::string Dump(const Config& c);

} // namespace ostrel::conf
