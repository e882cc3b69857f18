// Loading whole configuration files in the three formats, in a sandbox that owns /etc/nginx.
#include "conf/config.hpp"
#include "conf/startup.hpp"
#include "lib/log/memory_destination.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace ostrel::conf {
namespace {

using support::ClearDir;
using support::WriteFile;

// Each test gets a fresh fixture: the startup state is initialised, /etc/nginx and /etc/ostrel are
// emptied, and the directories the loader checks are recreated. Log records go to an in-memory
// destination, so tests can assert on exact lines.
class Load : public ::testing::Test {
protected:
  void SetUp() override {
    // InitStartup has to succeed before any file is written or loaded; a failure here stops the
    // test before it touches the sandbox.
    ASSERT_FALSE(InitStartup());
    ClearDir("/etc/nginx");
    ClearDir("/etc/ostrel");
    // Only the lower-case acme tenant directory is made here, so tests that declare Acme or beta
    // create their own directory before loading.
    std::filesystem::create_directories("/etc/nginx/conf.d/acme");
    std::filesystem::create_directories("/var/log/nginx/vhost");
    // The logger takes ownership through the unique_ptr, and memory_ keeps only a non-owning view.
    // That view stays valid because logger_ lives as long as the fixture.
    memory_ = new log::MemoryDestination();
    ASSERT_FALSE(logger_.AddDestination("memory", std::unique_ptr<log::Destination>(memory_)));
  }

  // Writes the file under a name with the format's suffix and loads it.
  Result<std::shared_ptr<Config>> load(ConfType fmt, std::string_view content) {
    // JSON and TOML get their own suffix, and every other format, Unknown included, is written as
    // a .yaml file.
    const char* suffix = fmt == ConfType::JSON ? "json" : fmt == ConfType::TOML ? "toml" : "yaml";
    // Every load for a format writes the same path again, so a second load in one test replaces
    // the earlier content. path_ always names the most recently written file.
    path_ = WriteFile(std::string("/etc/ostrel/ostrel.") + suffix, content);
    return NewConf(path_, fmt, logger_);
  }

  // The load is expected to fail. If it succeeds anyway, the EXPECT fails and "" is returned, so
  // the caller's comparison of error texts fails too and shows what was expected.
  std::string errorOf(ConfType fmt, std::string_view content) {
    auto c = load(fmt, content);
    EXPECT_FALSE(c) << "loaded although it should fail:\n" << content;
    return c ? "" : c.error().Text();
  }

  log::Logger logger_{"Ostrel", true};
  log::MemoryDestination* memory_ = nullptr; // owned by logger_
  std::string path_;
};

// Its LDAP URI uses an IP address as host, so preparing this tenant needs no DNS answer.
constexpr std::string_view kTenantJson =
    R"("acme": {"domains": ["acme.test"], "ldap": {"uri": "ldap://127.0.0.1", "user_ou": "ou=p"}})";

// Builds a JSON document whose top-level keys come before the tenants object. For example,
// json("\"a\": 1", "") gives {"a": 1, "tenants": {}}, and an empty top drops the comma:
// {"tenants": {...}}.
std::string json(std::string_view top, std::string_view tenants = kTenantJson) {
  std::string s = "{";
  s += top;
  if (!top.empty()) {
    s += ", ";
  }
  s += "\"tenants\": {";
  s += tenants;
  s += "}}";
  return s;
}

// An empty socket and a zero st_poll count as unset and are replaced by defaults. SyncPoll and
// SyncTimeout both become 1'000'000'000 ns, that is one second.
TEST_F(Load, DefaultsAndCanonicalPaths) {
  auto c = load(ConfType::JSON, json(R"("socket": "", "st_poll": 0)"));
  ASSERT_TRUE(c) << c.error().Text();
  const Config& cfg = **c;
  EXPECT_EQ(cfg.SocketPath, "/var/run/ostrel/ostrel_fcgi.sock");
  EXPECT_EQ(cfg.NginxDir, "/etc/nginx");
  EXPECT_EQ(cfg.TenantBaseDir, "/etc/nginx/conf.d");
  EXPECT_EQ(cfg.LogBaseDir, "/var/log/nginx/vhost");
  EXPECT_EQ(cfg.SyncPoll, Duration(1'000'000'000));
  EXPECT_EQ(cfg.SyncTimeout, Duration(1'000'000'000));
  EXPECT_EQ(cfg.UriRoot, "");
  EXPECT_EQ(cfg.Path(), "/etc/ostrel/ostrel.json");
  EXPECT_EQ(cfg.FmtType(), ConfType::JSON);
  EXPECT_TRUE(memory_->Has(log::Level::Info,
                           "conf.NewConf: Configuration parsing and processing/setup complete."));
}

// The same settings are spelled in each reader's own key style. JSON uses short tags matched
// regardless of case ("SOCKET"), TOML uses field names matched regardless of case ("syncpoll"),
// and YAML uses spaced names. All three must produce one identical result.
TEST_F(Load, SamePolicyInAllThreeFormats) {
  struct Case {
    ConfType fmt;
    std::string content;
  };

  const Case cases[] = {
      {ConfType::JSON,
       R"({"SOCKET": "/run/x.sock", "st_poll": 2000000000, "uri_root": "api", "st_tok": "s3cret",
           "tenants": {"Acme": {"domains": ["a.test"], "alogs": ["file://_/"],
             "ldap": {"uri": "LDAPS://127.0.0.1", "user_ou": "ou=p", "starttls": false,
                      "groups": {"CN=Admins": {"create": true}}}}}})"},
      {ConfType::TOML, R"(SocketPath = "/run/x.sock"
syncpoll = "2s"
UriRoot = "api"
SyncApiToken = "s3cret"
[Tenants.Acme]
Domains = ["a.test"]
AccessLogMethods = ["file://_/"]
[Tenants.Acme.LDAP]
URI = "LDAPS://127.0.0.1"
UserOU = "ou=p"
StartTLS = false
[Tenants.Acme.LDAP.Groups."CN=Admins"]
Create = true
)"},
      {ConfType::YAML, R"(Socket Path: /run/x.sock
Sync Polling Frequency: 2s
URI Root: api
Syncthing API Token: s3cret
Tenants:
  Acme:
    Domains: [a.test]
    Access Log Methods: ["file://_/"]
    LDAP:
      URI: LDAPS://127.0.0.1
      User OU: ou=p
      StartTLS Enabled: false
      Groups:
        CN=Admins: {Allow Creation: true}
)"},
  };
  // The tenant directory is derived from the name with its case kept, so "Acme" needs its own
  // directory next to the "acme" one made in SetUp.
  std::filesystem::create_directories("/etc/nginx/conf.d/Acme");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Clearing the records per case means the log assertions below only see lines from this load.
    memory_->Clear();
    auto loaded = load(c.fmt, c.content);
    ASSERT_TRUE(loaded) << loaded.error().Text();
    const Config& cfg = **loaded;
    EXPECT_EQ(cfg.SocketPath, "/run/x.sock");
    EXPECT_EQ(cfg.SyncPoll, Duration(2'000'000'000));
    // A root written as "api" is stored with a leading slash.
    EXPECT_EQ(cfg.UriRoot, "/api");
    ASSERT_TRUE(cfg.Tenants);
    ASSERT_EQ(cfg.Tenants->count("Acme"), 1u);
    const Tenant& t = *cfg.Tenants->at("Acme");
    EXPECT_EQ(t.name, "Acme");
    EXPECT_EQ(t.dir, "/etc/nginx/conf.d/Acme");
    EXPECT_EQ(t.tplFile, "/etc/nginx/conf.d/Acme/._ostrel.tpl");
    EXPECT_EQ(t.cfg, &cfg);
    ASSERT_TRUE(t.LDAP);
    // The scheme is lower-cased ("LDAPS" becomes "ldaps"), while the tenant name keeps its case.
    EXPECT_EQ(t.LDAP->OrigUri->u.Scheme, "ldaps");
    // No attribute names were configured, so these values, and the 5s timeout below, are the
    // defaults filled in during loading.
    EXPECT_EQ(t.LDAP->UserAttr, "sAMAccountName");
    EXPECT_EQ(t.LDAP->GroupAttr, "memberOf");
    ASSERT_TRUE(t.LDAP->Timeout);
    EXPECT_EQ(t.LDAP->Timeout->String(), "5s");
    ASSERT_TRUE(t.LDAP->StartTLS);
    EXPECT_FALSE(*t.LDAP->StartTLS);
    ASSERT_TRUE(t.LDAP->Groups);
    // Group keys are lower-cased ("CN=Admins" becomes "cn=admins"), so lookups must use the
    // lower-case form.
    EXPECT_EQ(t.LDAP->Groups->count("cn=admins"), 1u);
    EXPECT_TRUE(t.LDAP->Groups->at("cn=admins").Create);
    ASSERT_TRUE(t.ALogs);
    ASSERT_EQ(t.ALogs->size(), 1u);
    // Each access-log method is bound back to the tenant that owns it, just as the tenant points
    // back to its config.
    EXPECT_EQ((*t.ALogs)[0].BoundTenant(), &t);
    // The debug dump shows the configuration but never the Syncthing token.
    EXPECT_TRUE(memory_->Contains(log::Level::Debug, "conf.NewConf: Configuration object:\n"));
    EXPECT_FALSE(memory_->Contains(log::Level::Debug, "s3cret"));
    EXPECT_TRUE(memory_->Contains(log::Level::Debug, "SyncToken: \"********\""));
  }
}

// Each reader accepts a different form for a duration. JSON takes only an integer count of
// nanoseconds, TOML takes a unit string or a bare integer (300 means 300 ns), and YAML takes only
// a unit string. Values that are not positive fail validation.
TEST_F(Load, DurationForms) {
  struct Case {
    ConfType fmt;
    std::string content;
    std::string error; // empty: loads with poll
    std::int64_t poll = 0;
  };

  const std::string tenants = "\"tenants\": {}";
  const Case cases[] = {
      {ConfType::JSON,
       R"({"st_poll": "1s", "tenants": {}})",
       "json: cannot unmarshal string into Go struct field Config.st_poll of type time.Duration"},
      {ConfType::JSON,
       R"({"st_poll": 1.5, "tenants": {}})",
       "json: cannot unmarshal number 1.5 into Go struct field Config.st_poll of type "
       "time.Duration"},
      {ConfType::JSON, R"({"st_poll": 2000000000, "tenants": {}})", "", 2'000'000'000},
      {ConfType::JSON, R"({"tenants": {}})", "", 1'000'000'000},
      {ConfType::TOML, "SyncPoll = \"500ms\"\nTenants = {}\n", "", 500'000'000},
      {ConfType::TOML, "SyncPoll = 300\nTenants = {}\n", "", 300},
      {ConfType::TOML,
       "SyncPoll = \"5x\"\nTenants = {}\n",
       "time: unknown unit \"x\" in duration \"5x\""},
      {ConfType::YAML, "Sync Polling Frequency: 500ms\nTenants: {}\n", "", 500'000'000},
      {ConfType::YAML,
       "Sync Polling Frequency: 5\nTenants: {}\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `5` into time.Duration"},
      // A negative period cannot drive the poll ticker.
      {ConfType::JSON,
       R"({"st_wait": -1, "tenants": {}})",
       "Key: 'Config.SyncTimeout' Error:Field validation for 'SyncTimeout' failed on the "
       "'positive' tag"},
      {ConfType::YAML,
       "Sync Polling Frequency: -2s\nTenants: {}\n",
       "Key: 'Config.SyncPoll' Error:Field validation for 'SyncPoll' failed on the 'positive' "
       "tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    auto loaded = load(c.fmt, c.content);
    if (c.error.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().Text();
      // Compared in nanoseconds; for example, "500ms" must come out as 500'000'000.
      EXPECT_EQ((*loaded)->SyncPoll.Nanoseconds(), c.poll);
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().Text(), c.error);
    }
  }
}

// Validation failures are reported as "Key: '<namespace>' Error:Field validation for '<field>'
// failed on the '<tag>' tag". Map entries appear in the namespace as Tenants[acme]. A missing or
// null tenants map fails 'required', but an empty {} is accepted.
TEST_F(Load, ValidationTexts) {
  struct Case {
    std::string content;
    std::string error;
  };

  // Builds the expected text, so each case only names namespace, field and tag.
  auto key = [](std::string ns, std::string field, std::string tag) {
    return "Key: '" + ns + "' Error:Field validation for '" + field + "' failed on the '" + tag
           + "' tag";
  };
  const Case cases[] = {
      {R"({})", key("Config.Tenants", "Tenants", "required")},
      {R"({"tenants": null})", key("Config.Tenants", "Tenants", "required")},
      {R"({"tenant_basedir": "tenants", "tenants": {}})",
       key("Config.TenantBaseDir", "TenantBaseDir", "dir")},
      {R"({"uri_root": "/", "tenants": {}})", key("Config.UriRoot", "UriRoot", "filepath")},
      {R"({"st_uri": "/rest", "tenants": {}})", key("Config.SyncUri", "SyncUri", "url")},
      {R"({"ngx_basedir": "/etc/nginx/nope", "tenant_basedir": "/etc/nginx/conf.d",
           "tenants": {}})",
       key("Config.NginxDir", "NginxDir", "dirpath")},
      {R"({"log_basedir": "missing", "tenants": {}})",
       key("Config.LogBaseDir", "LogBaseDir", "dirpath")},
      {R"({"adm_socket": "", "tenants": {}})",
       key("Config.AdminSocketPath", "AdminSocketPath", "required")},
      {R"({"socket": "/", "tenants": {}})", key("Config.SocketPath", "SocketPath", "filepath")},
      {json("", R"("acme": {"ldap": {"uri": "ldap://127.0.0.1", "user_ou": "ou=p"}})"),
       key("Config.Tenants[acme].BaseDomains", "BaseDomains", "required")},
      {json("", R"("acme": {"domains": [], "ldap": {"uri": "ldap://127.0.0.1"}})"),
       key("Config.Tenants[acme].LDAP.UserOU", "UserOU", "required")},
      // Every failure is reported, one per line.
      {R"({"uri_root": "/", "st_uri": "x"})",
       key("Config.SyncUri", "SyncUri", "url") + "\n" + key("Config.UriRoot", "UriRoot", "filepath")
           + "\n" + key("Config.Tenants", "Tenants", "required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // All cases are JSON because the validation texts do not depend on the reader.
    EXPECT_EQ(errorOf(ConfType::JSON, c.content), c.error);
    // The same text is also logged at error level, prefixed with the step and the canonical path
    // of the file.
    EXPECT_TRUE(memory_->Contains(log::Level::Error,
                                  "conf.NewConf: Received error when validating '/etc/ostrel/"
                                  "ostrel.json': "
                                      + c.error));
  }
}

// None of these inputs may fail, even at the edges: an http URL or a bare "name:port" for st_uri,
// a trailing slash on uri_root, and keys the JSON reader does not know are all accepted.
TEST_F(Load, AcceptedEdgeValues) {
  const std::string cases[] = {
      R"({"tenants": {}})",
      R"({"st_uri": "http://127.0.0.1:8384", "tenants": {}})",
      R"({"st_uri": "name:8080", "tenants": {}})",
      R"({"adm_socket": "/run/ostrel/adm.sock", "tenants": {}})",
      R"({"uri_root": "/api/", "tenants": {}})",
      R"({"unknown_key": [1, 2], "tenants": {}})",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    auto loaded = load(ConfType::JSON, c);
    EXPECT_TRUE(loaded) << loaded.error().Text();
  }
  // The trailing slash is dropped and a leading one added, so "api/" becomes "/api".
  auto trimmed = load(ConfType::JSON, R"({"uri_root": "api/", "tenants": {}})");
  ASSERT_TRUE(trimmed);
  EXPECT_EQ((*trimmed)->UriRoot, "/api");
}

// These cases fail while reading or preparing tenants, before or apart from validation. logLine is
// checked only where a case names the error-level line for its step.
TEST_F(Load, ReaderAndPreparationErrors) {
  struct Case {
    ConfType fmt;
    std::string content;
    std::string error;
    std::string logLine; // the error-level line naming the step
  };

  const Case cases[] = {
      {ConfType::JSON,
       R"({"socket": 5})",
       "json: cannot unmarshal number into Go struct field Config.socket of type string",
       "conf.NewConf: Received error when unmarshaling JSON '/etc/ostrel/ostrel.json': "},
      {ConfType::JSON,
       R"([1])",
       "json: cannot unmarshal array into Go value of type conf.Config",
       ""},
      {ConfType::JSON,
       json("", R"("acme": {"domains": "a.test", "ldap": {"uri": "ldap://h", "user_ou": "o"}})"),
       "json: cannot unmarshal string into Go struct field Tenant.tenants.domains of type []string",
       ""},
      {ConfType::JSON,
       json("", R"("acme": {"ldap": {"uri": "http://h"}})"),
       "invalid LDAP URI scheme",
       ""},
      {ConfType::JSON,
       json("", R"("acme": {"alogs": ["syslog://"], "ldap": {"uri": "ldap://h"}})"),
       "empty path",
       ""},
      {ConfType::JSON,
       json("", R"("acme": {"domains": ["a"]})"),
       "the tenant has no LDAP settings",
       "conf.NewConf: Received error when preparing tenant 'acme': the tenant has no LDAP "
       "settings"},
      {ConfType::JSON, json("", R"("acme": null)"), "no settings given for the tenant", ""},
      {ConfType::YAML,
       "Socket Path: [a]\nSync Wait: x\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string\n  line 2: cannot "
       "unmarshal !!str `x` into time.Duration",
       "conf.NewConf: Received error when unmarshaling YAML '/etc/ostrel/ostrel.yaml': "},
      {ConfType::YAML,
       "a: 1\na: 2\n",
       "yaml: unmarshal errors:\n  line 2: mapping key \"a\" already defined at line 1",
       ""},
      {ConfType::TOML,
       "SnycApiDebug = \"yes\"\n",
       "toml: line 1: key \"SnycApiDebug\": cannot read a TOML string as bool",
       "conf.NewConf: Received error when unmarshaling TOML '/etc/ostrel/ostrel.toml': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // The returned text is the bare error; the logged line adds the step and path prefix.
    EXPECT_EQ(errorOf(c.fmt, c.content), c.error);
    if (!c.logLine.empty()) {
      EXPECT_TRUE(memory_->Contains(log::Level::Error, c.logLine));
    }
  }
  // Syntax errors carry the reader's own description and position.
  EXPECT_NE(errorOf(ConfType::JSON, "{\"socket\": }").find("line 1"), std::string::npos);
  EXPECT_NE(errorOf(ConfType::TOML, "a = = 1\n").find("line 1"), std::string::npos);
  EXPECT_NE(errorOf(ConfType::YAML, "a: [1\n").find("yaml: line"), std::string::npos);
}

// Input built to exhaust the readers must end in a plain error, not in a crash or a hang.
TEST_F(Load, HostileInputEndsInAnError) {
  // 100000 nested JSON arrays go beyond the reader's depth limit. The same nesting is reused as a
  // value for TOML and YAML.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(errorOf(ConfType::JSON, deep), "exceeded max depth");
  EXPECT_TRUE(errorOf(ConfType::TOML, "a = " + deep).starts_with("toml: line 1"));
  EXPECT_TRUE(errorOf(ConfType::YAML, "a: " + deep).starts_with("yaml: "));
  // Each level of aliases multiplies the nodes by ten.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 8; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) {
      // Only the first entry is written without a leading comma, so for i = 1 the line reads "a1:
      // &a1 [*a0, *a0, ...]" with ten aliases.
      bomb += (j ? ", *a" : "*a") + std::to_string(i - 1);
    }
    bomb += "]\n";
  }
  EXPECT_EQ(errorOf(ConfType::YAML, bomb), "yaml: document has too many nodes (aliases expanded)");
}

// An anchor that refers to itself, in a sequence or in a mapping, is a line-numbered error. Merge
// keys work in both the single form and the list form.
TEST_F(Load, YamlAliasesAndMerges) {
  EXPECT_EQ(errorOf(ConfType::YAML, "Tenants: {}\nx: &a [*a]\n"),
            "yaml: line 2: anchor value contains itself");
  EXPECT_EQ(errorOf(ConfType::YAML, "Tenants: {}\nx: &a {b: *a}\n"),
            "yaml: line 2: anchor value contains itself");

  // Shared directory settings merged into two tenants; a tenant's own key wins over the merge.
  std::filesystem::create_directories("/etc/nginx/conf.d/beta");
  auto c = load(ConfType::YAML, R"(base: &ldap
  URI: ldap://127.0.0.1
  User OU: ou=p
  StartTLS Enabled: true
Tenants:
  acme:
    Domains: [a.test]
    LDAP:
      <<: *ldap
  beta:
    Domains: [b.test]
    LDAP:
      <<: [*ldap]
      User OU: ou=beta
)");
  ASSERT_TRUE(c) << c.error().Text();
  // acme takes UserOU and StartTLS only from the merged anchor.
  const Tenant& acme = *(*c)->Tenants->at("acme");
  EXPECT_EQ(acme.LDAP->UserOU, "ou=p");
  ASSERT_TRUE(acme.LDAP->StartTLS);
  EXPECT_TRUE(*acme.LDAP->StartTLS);
  // beta merged the same anchor but set its own User OU, which wins.
  EXPECT_EQ((*c)->Tenants->at("beta")->LDAP->UserOU, "ou=beta");
}

// These are smaller reader cases whose outcome is easy to get wrong.
TEST_F(Load, ReaderCornerCases) {
  struct Case {
    ConfType fmt;
    std::string content;
    std::string error;
  };

  const Case cases[] = {
      // A NUL byte would have the socket bound at a shorter path than configured.
      {ConfType::JSON,
       R"({"socket": "/tmp/a\u0000b", "tenants": {}})",
       "Key: 'Config.SocketPath' Error:Field validation for 'SocketPath' failed on the 'filepath' "
       "tag"},
      // A value's own reader error wins over an earlier type error.
      {ConfType::JSON,
       json(R"("st_poll": "1s")", R"("a": {"ldap": {"uri": "http://x"}})"),
       "invalid LDAP URI scheme"},
      {ConfType::TOML,
       "[Tenants.a.LDAP]\nTimeout = 5\n",
       "toml: line 2: key \"Tenants.a.LDAP.Timeout\": cannot read a TOML integer as conf.ConfTime"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(errorOf(c.fmt, c.content), c.error);
  }
  // A null destination is a destination without URL.
  for (auto [fmt, text] :
       {std::pair{ConfType::JSON, json("", R"("acme": {"domains": [], "alogs": [null],
      "ldap": {"uri": "ldap://127.0.0.1", "user_ou": "o"}})")},
        std::pair{ConfType::YAML, std::string(R"(Tenants:
  acme:
    Domains: []
    Access Log Methods: [~]
    LDAP: {URI: "ldap://127.0.0.1", User OU: o}
)")}}) {
    SCOPED_TRACE(text);
    auto c = load(fmt, text);
    ASSERT_TRUE(c) << c.error().Text();
    const Tenant& t = *(*c)->Tenants->at("acme");
    ASSERT_EQ(t.ALogs->size(), 1u);
    // Both a JSON null and a YAML ~ give an entry with no URL, not an error and not a dropped
    // entry.
    EXPECT_FALSE((*t.ALogs)[0].URL());
  }
}

// These errors come before any parsing: the file cannot be read, the path is empty, or the format
// is unknown.
TEST_F(Load, FileAndFormatErrors) {
  auto missing = NewConf("/etc/ostrel/none.json", ConfType::JSON, logger_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open /etc/ostrel/none.json: no such file or directory");
  EXPECT_TRUE(memory_->Has(log::Level::Error,
                           "conf.NewConf: Received error when trying to read configuration file "
                           "'/etc/ostrel/none.json': open /etc/ostrel/none.json: no such file or "
                           "directory"));

  // An empty path is refused with its own text rather than as a failed open.
  auto empty = NewConf("", ConfType::JSON, logger_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "empty path");

  WriteFile("/etc/ostrel/settings", "{}");
  // The file holds valid JSON, but ConfType::Unknown still fails, because the format is never
  // guessed from the content.
  auto unknown = NewConf("/etc/ostrel/settings", ConfType::Unknown, logger_);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "unknown config file format");
  EXPECT_TRUE(memory_->Has(log::Level::Error,
                           "conf.NewConf: Received error when unmarshaling unknown config "
                           "'/etc/ostrel/settings': unknown config file format"));

  // A relative path is read against the working directory and recorded canonically.
  WriteFile("/etc/ostrel/rel.json", R"({"tenants": {}})");
  // The working directory set here stays in effect for the rest of the process.
  ASSERT_EQ(chdir("/etc/ostrel"), 0);
  // "sub" does not exist, yet "./sub/../rel.json" resolves to /etc/ostrel/rel.json, so the
  // recorded path is the canonical one.
  auto rel = NewConf("./sub/../rel.json", ConfType::JSON, logger_);
  ASSERT_TRUE(rel) << rel.error().Text();
  EXPECT_EQ((*rel)->Path(), "/etc/ostrel/rel.json");
}

// Empty YAML and empty TOML both read as an empty config, so validation reports the missing
// tenants. An empty JSON document fails in the reader instead, and only a non-empty error is
// required.
TEST_F(Load, EmptyDocuments) {
  EXPECT_EQ(errorOf(ConfType::YAML, ""),
            "Key: 'Config.Tenants' Error:Field validation for 'Tenants' failed on the 'required' "
            "tag");
  EXPECT_EQ(errorOf(ConfType::TOML, ""),
            "Key: 'Config.Tenants' Error:Field validation for 'Tenants' failed on the 'required' "
            "tag");
  EXPECT_FALSE(errorOf(ConfType::JSON, "").empty());
}

} // namespace
} // namespace ostrel::conf
