// Choosing each tenant's site template while the configuration loads, in a sandbox that owns
// /etc/nginx.
#include "conf/config.hpp"
#include "conf/startup.hpp"
#include "lib/log/memory_destination.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace ostrel::conf {
namespace {

using support::ClearDir;
using support::WriteFile;

// The tenant is looked up by the name acme, and kTplPath lies under the conf.d directory of that
// name, which reset() recreates before each load.
constexpr std::string_view kConf =
    R"({"tenants": {"acme": {"domains": ["acme.test"],
        "ldap": {"uri": "ldap://127.0.0.1", "user_ou": "ou=p"}}}})";
// Each expected error text in FailuresRefuseTheLoad quotes this path verbatim, so moving the file
// also changes those texts.
constexpr std::string_view kTplPath = "/etc/nginx/conf.d/acme/._ostrel.tpl";

class TenantTemplate : public ::testing::Test {
protected:
  void SetUp() override {
    // A falsy return means startup was set up; any load in these tests comes after it.
    ASSERT_FALSE(InitStartup());
    // The raw pointer is kept after ownership passes to logger_ so tests can query logged lines;
    // it stays valid only while logger_ lives.
    memory_ = new log::MemoryDestination();
    ASSERT_FALSE(logger_.AddDestination("memory", std::unique_ptr<log::Destination>(memory_)));
    reset();
  }

  // Wipes both sandbox trees, recreates the directories a load needs and drops logged lines, so
  // every case starts clean; it runs from SetUp and again before each failure case.
  void reset() {
    ClearDir("/etc/nginx");
    ClearDir("/etc/ostrel");
    std::filesystem::create_directories("/etc/nginx/conf.d/acme");
    std::filesystem::create_directories("/var/log/nginx/vhost");
    memory_->Clear();
  }

  Result<std::shared_ptr<Config>> load() {
    // The config file is written again on every load because reset() clears /etc/ostrel.
    return NewConf(WriteFile("/etc/ostrel/ostrel.json", kConf), ConfType::JSON, logger_);
  }

  // What a template makes of a small site given as a map: the fields templates use by name.
  static std::string render(const tmpl::Template& t) {
    tmpl::MapEntries site;
    site.emplace(tmpl::Value::String("Name"), tmpl::Value::String("Shop.A"));
    site.emplace(tmpl::Value::String("GetFqdns"),
                 tmpl::Value::StringList({"shop.acme.test", "shop.acme.org"}));
    std::string out;
    // A failed Execute is turned into text so that comparisons show the error rather than aborting
    // the test.
    if (Error err = t.Execute(out, tmpl::Value::Map(std::move(site)))) {
      return "error: " + err.Text();
    }
    return out;
  }

  log::Logger logger_{"Ostrel", true};
  log::MemoryDestination* memory_ = nullptr; // owned by logger_
};

// With no file at kTplPath, the tenant's template renders exactly like the shared built-in one,
// and a debug line records the choice.
TEST_F(TenantTemplate, NoFileUsesTheBuiltInTemplate) {
  auto c = load();
  ASSERT_TRUE(c) << c.error().Text();
  const Tenant& t = *(*c)->Tenants->at("acme");
  EXPECT_EQ(t.tpl.Name(), "default");
  const std::string builtIn = render(StartupState().defaultTemplate);
  // The two FQDNs given to render must appear space-separated in a server_name line of the
  // built-in output.
  EXPECT_NE(builtIn.find(R"(server_name shop.acme.test shop.acme.org;)"), std::string::npos)
      << builtIn;
  EXPECT_EQ(render(t.tpl), builtIn);
  EXPECT_TRUE(
      memory_->Has(log::Level::Debug, "conf.Tenant.prep: Tenant 'acme' using default template."));
}

TEST_F(TenantTemplate, OwnFileIsParsedWithTheSameFunctions) {
  // The template calls lower, regexEscape and join, so it only parses if a tenant's file gets the
  // same function set. Traced with render's map: lower gives shop.a, regexEscape escapes the dot
  // to Shop\.A, and join with a comma gives the two FQDNs.
  WriteFile(std::string(kTplPath),
            R"({{lower .Name}} {{regexEscape .Name}} {{join "," .GetFqdns}})");
  auto c = load();
  ASSERT_TRUE(c) << c.error().Text();
  const Tenant& t = *(*c)->Tenants->at("acme");
  // A tenant's own template is also named default, which is why the parse errors below read
  // template: default:N.
  EXPECT_EQ(t.tpl.Name(), "default");
  EXPECT_EQ(render(t.tpl), R"(shop.a Shop\.A shop.acme.test,shop.acme.org)");
  EXPECT_TRUE(memory_->Contains(log::Level::Info, "has custom template."));
  // The shared built-in template is untouched by a tenant's own.
  EXPECT_NE(render(StartupState().defaultTemplate), render(t.tpl));
}

// Each case breaks a different step (parsing, reading or checking for the file), and the whole
// load must fail, returning the error and logging it at error level with the step named.
TEST_F(TenantTemplate, FailuresRefuseTheLoad) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;   // the load's error text
    std::string logLine; // the error-level line
  };

  const std::string path(kTplPath);
  const Case cases[] = {
      {"syntax error",
       [&] { WriteFile(path, "ok\n{{if .Name}}"); },
       "template: default:2: unexpected EOF",
       "conf.Tenant.prep: Received error when parsing tenant template '" + path
           + "': template: default:2: unexpected EOF"},
      {"unknown function",
       [&] { WriteFile(path, "{{nosuch .Name}}"); },
       R"(template: default:1: function "nosuch" not defined)",
       "conf.Tenant.prep: Received error when parsing tenant template '" + path
           + R"(': template: default:1: function "nosuch" not defined)"},
      {"template is a directory",
       [&] { std::filesystem::create_directories(path); },
       "read " + path + ": is a directory",
       "conf.Tenant.prep: Received error when reading tenant template '" + path + "': read " + path
           + ": is a directory"},
      {"tenant directory cannot be examined",
       [] {
         // The directory is replaced by a relative symlink named acme that points to acme, which
         // is the link itself, so a stat of any path beneath it loops.
         std::filesystem::remove_all("/etc/nginx/conf.d/acme");
         std::filesystem::create_directory_symlink("acme", "/etc/nginx/conf.d/acme");
       },
       "stat " + path + ": too many levels of symbolic links",
       "conf.Tenant.prep: Received error when checking for tenant template '" + path + "': stat "
           + path + ": too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // reset() also undoes the previous case's arrangement, such as the self-link or a directory at
    // kTplPath.
    reset();
    c.arrange();
    auto loaded = load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().Text(), c.error);
    EXPECT_TRUE(memory_->Has(log::Level::Error, c.logLine));
  }
}

} // namespace
} // namespace ostrel::conf
