/*
 * Runs a private slapd for LDAP tests. The constructor fills the cn=config template, loads it
 * offline with slapadd, and starts slapd on plain LDAP, optional LDAPS and a ldapi socket in its
 * own directory. It then adds the tree, users and groups online with ldapadd, authenticating as
 * the admin. Start waits until an admin bind over ldapi answers. Stop ends the server with SIGTERM
 * and then SIGKILL, and the destructor calls it. The log helpers scan the stats output that slapd
 * appends to slapd.log. One self-signed certificate per process can be shared by every instance
 * and trusted by clients.
 */
#include "tests/support/slapd.hpp"

#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

// posix_spawn is given the current environment through this variable.
extern char** environ;

namespace ostrel::support {
namespace {

using namespace std::chrono_literals;

// Every instance gets two ports of its own (ldap, ldaps); the sandbox's network is private, so
// fixed numbers cannot clash with anything outside.
std::atomic<int> nextPort{3890};

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is never
  // replaced again. For example, replaceAll("@A@@A@", "@A@", "x") gives "xx" after two
  // replacements.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// A self-signed certificate and key in dir: cert.pem, key.pem.
void makeCertificate(const std::string& dir) {
  // -nodes leaves the key unencrypted so that slapd can read it without a passphrase. The
  // certificate lists several names and an IP address, so verification succeeds for any of them.
  const RunResult r =
      RunProgram({"/usr/bin/openssl",
                  "req",
                  "-x509",
                  "-newkey",
                  "rsa:2048",
                  "-nodes",
                  "-days",
                  "30",
                  "-keyout",
                  dir + "/key.pem",
                  "-out",
                  dir + "/cert.pem",
                  "-subj",
                  "/CN=localhost",
                  "-addext",
                  "subjectAltName=DNS:localhost,DNS:ldap.example.test,IP:127.0.0.1"});
  EXPECT_EQ(r.exitCode, 0) << "openssl: " << r.Status() << "\n" << r.err;
}

// cn=config: mdb below dc=example,dc=test, the memberof overlay, and ACLs under which a user
// who binds may find and read its own entry and nothing else. The search base needs `search` on
// its entry, or a subtree search below it fails (noSuchObject) for users.
constexpr std::string_view kConfig = R"(dn: cn=config
objectClass: olcGlobal
cn: config
olcPidFile: @DIR@/slapd.pid
olcArgsFile: @DIR@/slapd.args
@TLS@
dn: cn=module{0},cn=config
objectClass: olcModuleList
cn: module{0}
olcModulePath: /usr/lib/ldap
olcModuleLoad: back_mdb
olcModuleLoad: memberof

dn: cn=schema,cn=config
objectClass: olcSchemaConfig
cn: schema

include: file:///etc/ldap/schema/core.ldif
include: file:///etc/ldap/schema/cosine.ldif
include: file:///etc/ldap/schema/inetorgperson.ldif
include: file:///etc/ldap/schema/nis.ldif

dn: olcDatabase={-1}frontend,cn=config
objectClass: olcDatabaseConfig
objectClass: olcFrontendConfig
olcDatabase: {-1}frontend
olcSizeLimit: 500

dn: olcDatabase={0}config,cn=config
objectClass: olcDatabaseConfig
olcDatabase: {0}config
olcAccess: {0}to * by dn.exact=gidNumber=0+uidNumber=0,cn=peercred,cn=external,cn=auth manage by * none

dn: olcDatabase={1}mdb,cn=config
objectClass: olcDatabaseConfig
objectClass: olcMdbConfig
olcDatabase: {1}mdb
olcDbDirectory: @DIR@/db
olcDbMaxSize: 104857600
olcSuffix: dc=example,dc=test
olcRootDN: cn=admin,dc=example,dc=test
olcRootPW: secret
olcDbIndex: objectClass eq
olcDbIndex: uid eq
olcDbIndex: member eq
olcAccess: {0}to attrs=userPassword by self =w by anonymous auth by * none
olcAccess: {1}to dn.base="ou=people,dc=example,dc=test" attrs=entry by users search by * none
olcAccess: {2}to dn.subtree="ou=people,dc=example,dc=test" by self read @PEOPLE@by * none
olcAccess: {3}to * by * none

dn: olcOverlay={0}memberof,olcDatabase={1}mdb,cn=config
objectClass: olcOverlayConfig
objectClass: olcMemberOf
olcOverlay: {0}memberof
olcMemberOfRefInt: TRUE
olcMemberOfGroupOC: groupOfNames
olcMemberOfMemberAD: member
olcMemberOfMemberOfAD: memberOf
)";

// A ldapi URL carries the socket path in its host part, with slashes percent-encoded. For example,
// "/tmp/d/ldapi" becomes "%2Ftmp%2Fd%2Fldapi".
std::string encodePath(std::string_view path) {
  std::string out;
  for (char c : path) {
    out += c == '/' ? std::string("%2F") : std::string(1, c);
  }
  return out;
}

} // namespace

const std::string& SlapdCertificate() {
  static std::once_flag once;
  static std::string path;
  // call_once makes concurrent callers share one certificate. If the lambda returns early, the
  // flag is still set, and every call returns an empty path.
  std::call_once(once, [] {
    // Lives as long as the process; the sandbox's scratch tmpfs goes with it.
    char dir[] = "/tmp/ostrel-sandbox/slapd-ca-XXXXXX";
    char fallback[] = "/tmp/ostrel-slapd-ca-XXXXXX";
    // The fallback is used when the scratch directory cannot hold the new directory, for example
    // when it does not exist.
    const char* made = mkdtemp(dir);
    if (made == nullptr) {
      made = mkdtemp(fallback);
    }
    if (made == nullptr) {
      ADD_FAILURE() << "SlapdCertificate: cannot make a directory";
      return;
    }
    makeCertificate(made);
    path = std::string(made) + "/cert.pem";
  });
  return path;
}

void TrustSlapdCertificate() {
  // OpenLDAP clients read LDAPTLS_CACERT as their CA file. The value overwrites any earlier one.
  setenv("LDAPTLS_CACERT", SlapdCertificate().c_str(), 1);
}

Slapd::Slapd(SlapdOptions options) : options_(std::move(options)) {
  // Instances get 3890, 3892, 3894 and so on. The atomic keeps instances built concurrently apart.
  port_ = nextPort.fetch_add(2);
  ldapi_ = dir_ / "ldapi";
  const std::string& d = dir_.Path();
  std::filesystem::create_directories(d + "/slapd.d");
  std::filesystem::create_directories(d + "/db");

  std::string tls;
  if (options_.tls != SlapdTls::None) {
    std::string cert;
    std::string key;
    // Trusted uses the shared certificate that TrustSlapdCertificate makes clients trust. Any
    // other TLS mode makes a fresh certificate in this instance's directory, which no client
    // trusts.
    if (options_.tls == SlapdTls::Trusted) {
      cert = SlapdCertificate();
      // The trailing "cert.pem" is swapped for "key.pem", so ".../slapd-ca-XYZ/cert.pem" gives
      // ".../slapd-ca-XYZ/key.pem".
      key = cert.substr(0, cert.size() - std::string_view("cert.pem").size()) + "key.pem";
    } else {
      makeCertificate(d);
      cert = d + "/cert.pem";
      key = d + "/key.pem";
    }
    // The certificate is self-signed, so it also serves as its own CA file.
    tls = "olcTLSCertificateFile: " + cert + "\nolcTLSCertificateKeyFile: " + key
          + "\nolcTLSCACertificateFile: " + cert + "\n";
  }
  std::string config = replaceAll(std::string(kConfig), "@DIR@", d);
  // Without TLS the placeholder becomes a blank line, which ends the cn=config entry. With TLS the
  // three attributes join that entry before the blank line.
  config = replaceAll(config, "@TLS@\n", tls + "\n");
  // This inserts "by users read " before "by * none" in rule {2}, so any bound user reads all of
  // ou=people instead of only its own entry.
  config = replaceAll(config, "@PEOPLE@", options_.usersReadPeople ? "by users read " : "");
  WriteFile(d + "/config.ldif", config);
  const RunResult add =
      RunProgram({"/usr/sbin/slapadd", "-n0", "-F", d + "/slapd.d", "-l", d + "/config.ldif"});
  // On failure no server is started and pid_ stays 0, so Stop and the destructor do nothing.
  if (add.exitCode != 0) {
    ADD_FAILURE() << "slapadd: " << add.Status() << "\n" << add.err;
    return;
  }
  if (!Start()) {
    return;
  }

  // Entries go in online (not with slapadd) so that the memberof overlay sees the groups.
  std::string ldif = "dn: dc=example,dc=test\nobjectClass: dcObject\nobjectClass: organization\n"
                     "dc: example\no: Example\n\n"
                     "dn: ou=groups,dc=example,dc=test\nobjectClass: organizationalUnit\n"
                     "ou: groups\n\n";
  // parents ensures that each organizational unit is written once. groupOrder keeps groups in the
  // order users first name them, and members lists each group's member DNs.
  std::set<std::string> parents;
  std::map<std::string, std::vector<std::string>> members;
  std::vector<std::string> groupOrder;
  // For "ou=a,ou=b" the RDNs are walked from the end, giving "ou=b,<suffix>" and then
  // "ou=a,ou=b,<suffix>". Each parent is therefore added before its children, as ldapadd needs.
  auto addParent = [&](const std::string& parent) {
    // Each RDN of parent from the suffix inwards.
    std::vector<std::string> rdns;
    std::stringstream in(parent);
    for (std::string rdn; std::getline(in, rdn, ',');) {
      rdns.push_back(rdn);
    }
    std::string dn(kSuffix);
    for (auto it = rdns.rbegin(); it != rdns.rend(); ++it) {
      dn = *it + "," + dn;
      if (!parents.insert(dn).second) {
        continue;
      }
      const std::string value = it->substr(it->find('=') + 1);
      ldif += "dn: " + dn + "\nobjectClass: organizationalUnit\nou: " + value + "\n\n";
    }
  };
  addParent("ou=people");
  for (const SlapdUser& u : options_.users) {
    addParent(u.parent);
    ldif += "dn: " + UserDn(u.uid, u.parent) + "\n";
    // inetOrgPerson requires cn and sn, so both are filled with the uid.
    bool person = false;
    for (const std::string& c : u.objectClasses) {
      ldif += "objectClass: " + c + "\n";
      person = person || c == "inetOrgPerson";
    }
    ldif += "uid: " + u.uid + "\n";
    if (person) {
      ldif += "cn: " + u.uid + "\nsn: " + u.uid + "\n";
    }
    // With an empty password, no userPassword attribute is written.
    if (!u.password.empty()) {
      ldif += "userPassword: " + u.password + "\n";
    }
    ldif += "\n";
    for (const std::string& g : u.groups) {
      if (!members.contains(g)) {
        groupOrder.push_back(g);
      }
      members[g].push_back(UserDn(u.uid, u.parent));
    }
  }
  // Groups come after every user, so each member DN already exists. Every group has at least one
  // member, which groupOfNames requires.
  for (const std::string& g : groupOrder) {
    ldif += "dn: " + GroupDn(g) + "\nobjectClass: groupOfNames\ncn: " + g + "\n";
    for (const std::string& m : members[g]) {
      ldif += "member: " + m + "\n";
    }
    ldif += "\n";
  }
  Add(ldif);
}

Slapd::~Slapd() {
  Stop();
}

std::string Slapd::LdapUri() const {
  return "ldap://" + std::string(kAddress) + ":" + std::to_string(port_);
}

std::string Slapd::LdapsUri() const {
  return "ldaps://" + std::string(kAddress) + ":" + std::to_string(LdapsPort());
}

// For example, UserDn("u1", "ou=people") gives "uid=u1,ou=people," followed by kSuffix.
std::string Slapd::UserDn(std::string_view uid, std::string_view parent) {
  return "uid=" + std::string(uid) + "," + std::string(parent) + "," + std::string(kSuffix);
}

std::string Slapd::GroupDn(std::string_view cn) {
  return "cn=" + std::string(cn) + "," + std::string(kGroups);
}

bool Slapd::Start() {
  // A running server is left alone, so Start is safe to call again.
  if (pid_ > 0) {
    return true;
  }
  const std::string& d = dir_.Path();
  // URLs in slapd's -h list are separated by spaces.
  std::string urls = LdapUri() + "/ ";
  if (options_.tls != SlapdTls::None) {
    urls += LdapsUri() + "/ ";
  }
  urls += "ldapi://" + encodePath(ldapi_);
  const std::string logPath = d + "/slapd.log";
  // With -d slapd stays in the foreground, so pid stays the server's own pid for waitpid and kill.
  std::vector<std::string> argv = {
      "/usr/sbin/slapd", "-d", "stats", "-F", d + "/slapd.d", "-h", urls};
  std::vector<char*> args;
  for (std::string& a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null. stderr, which carries the debug output, appends to slapd.log, and
  // stdout is joined to it.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(
      &actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // The server starts with no blocked signals and default handlers, so SIGTERM from Stop reaches
  // it whatever this process has set.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) {
    ADD_FAILURE() << "slapd: " << std::strerror(rc);
    return false;
  }
  pid_ = pid;

  // Ready once a bind over the socket answers.
  for (int i = 0; i < 100; ++i) {
    const RunResult who = RunProgram({"/usr/bin/ldapwhoami",
                                      "-x",
                                      "-H",
                                      "ldapi://" + encodePath(ldapi_),
                                      "-D",
                                      std::string(kAdminDn),
                                      "-w",
                                      std::string(kAdminPassword)},
                                     {},
                                     false,
                                     10s);
    // At most 100 tries with a 100 ms sleep between them. That is the 10 seconds the failure
    // message below names, plus the time the tries take.
    if (who.exitCode == 0) {
      return true;
    }
    int status = 0;
    // An early exit is caught without waiting out every try. Reaping it sets pid_ to 0, so nothing
    // later signals that pid.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      ADD_FAILURE() << "slapd ended at start:\n" << ReadFile(logPath);
      return false;
    }
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "slapd did not answer within 10 seconds:\n" << ReadFile(logPath);
  Stop();
  return false;
}

void Slapd::Stop() {
  if (pid_ <= 0) {
    return;
  }
  kill(pid_, SIGTERM);
  int status = 0;
  // The server gets up to 100 × 100 ms, about 10 seconds, after SIGTERM before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  // pid_ is reset on every path, so a second Stop or the destructor does nothing.
  pid_ = 0;
}

void Slapd::Add(std::string_view ldif) {
  // add.ldif is overwritten on each call. The LDIF is repeated in the failure message.
  const std::string file = WriteFile(dir_ / "add.ldif", ldif);
  const RunResult r = RunProgram({"/usr/bin/ldapadd",
                                  "-x",
                                  "-H",
                                  "ldapi://" + encodePath(ldapi_),
                                  "-D",
                                  std::string(kAdminDn),
                                  "-w",
                                  std::string(kAdminPassword),
                                  "-f",
                                  file});
  EXPECT_EQ(r.exitCode, 0) << "ldapadd: " << r.Status() << "\n" << r.err << "\n" << ldif;
}

std::size_t Slapd::CountLog(std::string_view text) const {
  // The whole log is reread on each call, and matching lines are counted, not matches. A missing
  // log counts 0.
  std::ifstream in(dir_ / "slapd.log");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) {
      ++n;
    }
  }
  return n;
}

bool Slapd::WaitForLog(std::string_view text, std::size_t count) const {
  // About 10 seconds, in 200 × 50 ms steps. The log is opened for appending, so counts include
  // output from earlier starts of this instance.
  for (int i = 0; i < 200; ++i) {
    if (CountLog(text) >= count) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

} // namespace ostrel::support
