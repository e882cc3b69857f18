/*
 * Table-driven checks of the text forms of configuration values: how a format name or file suffix
 * maps to a ConfType, and how durations, HTTP URLs, LDAP URIs and log destinations are read by
 * UnmarshalText and written back by MarshalText. Most cases are round trips, so the written form
 * must equal the input or a fixed normalised form of it. The last test binds log destinations to a
 * tenant and checks the file paths derived under the configured log directory, with and without a
 * site.
 */
#include "conf/config.hpp"
#include "conf/logs.hpp"
#include "conf/values.hpp"
#include "errs/errs.hpp"

#include <gtest/gtest.h>

namespace ostrel::conf {
namespace {

// Matching is case-sensitive, so JSON in capitals is Unknown; ini and conf both count as TOML, and
// empty text gives Unknown.
TEST(ConfTypeFromText, MapsNamesAndSuffixes) {
  struct Case {
    std::string_view text;
    ConfType want;
  };

  const Case cases[] = {
      {"json", ConfType::JSON},
      {"toml", ConfType::TOML},
      {"ini", ConfType::TOML},
      {"conf", ConfType::TOML},
      {"yaml", ConfType::YAML},
      {"yml", ConfType::YAML},
      {"", ConfType::Unknown},
      {"cfg", ConfType::Unknown},
      {"JSON", ConfType::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ConfTypeFromText(c.text), c.want);
  }
}

// Empty text takes a 5s default, and the written form is normalised: 1.5h becomes 1h30m0s and 90s
// becomes 1m30s. A bare number other than 0 lacks a unit, and d is not a known unit.
TEST(ConfTime, ReadsAndWritesDurationText) {
  struct Case {
    std::string_view text;
    std::string want; // written form, or the error text
    bool ok;
  };

  const Case cases[] = {
      {"", "5s", true},
      {"300ms", "300ms", true},
      {"1.5h", "1h30m0s", true},
      {"90s", "1m30s", true},
      {"0", "0s", true},
      {"5", "time: missing unit in duration \"5\"", false},
      {"1d", "time: unknown unit \"d\" in duration \"1d\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConfTime t;
    Error err = t.UnmarshalText(c.text);
    if (c.ok) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(t.MarshalText(), c.want);
    } else {
      EXPECT_EQ(err.Text(), c.want);
    }
  }
}

// Writing lower-cases the scheme but keeps the host's case and the path and query. A missing or
// non-HTTP scheme is matched as ErrBadScheme, while a bad port fails in URL parsing with its own
// text.
TEST(ConfUrl, AcceptsOnlyHttpAndHttps) {
  ConfUrl u;
  ASSERT_FALSE(u.UnmarshalText("HTTPS://Backend.test:8443/x?y=1"));
  EXPECT_EQ(u.MarshalText(), "https://Backend.test:8443/x?y=1");
  EXPECT_EQ(u.Hostname(), "Backend.test");
  EXPECT_EQ(u.Port(), "8443");
  EXPECT_TRUE(Is(u.UnmarshalText("ftp://x"), errs::ErrBadScheme));
  EXPECT_TRUE(Is(u.UnmarshalText("backend:80"), errs::ErrBadScheme));
  EXPECT_EQ(u.UnmarshalText("http://x:port").Text(),
            "parse \"http://x:port\": invalid port \":port\" after host");
}

TEST(LdapUri, LowerCasesSchemeAndResetsState) {
  // The fields are set beforehand to show that a successful parse clears state left from an
  // earlier endpoint.
  LdapUri u;
  u.name = "old";
  u.canConnect = true;
  ASSERT_FALSE(u.UnmarshalText("LDAPS://[::1]"));
  EXPECT_EQ(u.u.Scheme, "ldaps");
  EXPECT_EQ(u.MarshalText(), "ldaps://[::1]");
  EXPECT_EQ(u.name, "");
  EXPECT_FALSE(u.canConnect);
  // The ldapi form, with an empty host and a socket path, is accepted.
  EXPECT_FALSE(u.UnmarshalText("ldapi:///run/slapd/ldapi"));
  // A refused text leaves the endpoint as it was.
  EXPECT_TRUE(Is(u.UnmarshalText("http://x"), errs::ErrBadUriScheme));
  EXPECT_EQ(u.MarshalText(), "ldapi:///run/slapd/ldapi");
  // Hosts may not escape ASCII bytes, so the escaped socket-path form is refused as Go refuses it.
  EXPECT_EQ(u.UnmarshalText("ldapi://%2Fvar%2Frun%2Fslapd%2Fldapi").Text(),
            "parse \"ldapi://%2Fvar%2Frun%2Fslapd%2Fldapi\": invalid URL escape \"%2F\"");
}

TEST(CommonLog, ReadsDestinationsAndDerivesPaths) {
  struct Case {
    std::string_view text;
    std::string error; // empty: accepted
  };

  const Case cases[] = {
      {"", ""},
      {"file://_/", ""},
      {"file://_/?format=main&buffer=32k", ""},
      {"file:///var/log/nginx/all.log?flush=5s", ""},
      {"syslog://10.0.0.2:514?facility=local7", ""},
      {"syslog:///dev/log?severity=info", ""},
      {"memory:?size=64m", ""},
      {"stderr:?level=info", ""},
      {"syslog://", "empty path"},
      {"~nosuchuserforostrel/x", "user: unknown user nosuchuserforostrel"},
      {"http://x:port", "parse \"http://x:port\": invalid port \":port\" after host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ALog l;
    Error err = l.UnmarshalText(c.text);
    EXPECT_EQ(err.Text(), c.error);
    if (!err) {
      EXPECT_EQ(l.MarshalText(), c.text);
    }
  }
}

TEST(CommonLog, PathsOfTenantBoundDestinations) {
  // The Config is used only for its LogBaseDir; bindTenant takes the tenant by pointer, so t and
  // cfg must outlive every destination bound to it.
  Config cfg;
  cfg.LogBaseDir = "/var/log/nginx/vhost";
  Tenant t;
  t.name = "t1";
  t.cfg = &cfg;

  struct Case {
    std::string_view text;
    std::string unbound; // site not given
    std::string bound;   // site "shop"
  };

  const Case cases[] = {
      {"file://_/",
       "/var/log/nginx/vhost/t1/access.log",
       "/var/log/nginx/vhost/t1/shop/access.log"},
      {"file://_/custom/",
       "/var/log/nginx/vhost/custom/access.log",
       "/var/log/nginx/vhost/custom/access.log"},
      {"file:///var/log/nginx/", "/var/log/nginx/access.log", "/var/log/nginx/access.log"},
      {"syslog:///dev/log", "/dev/log", "/dev/log"},
      {"syslog://10.0.0.2:514", "", ""},
      {"memory:", "", ""},
  };
  const std::string site = "shop";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ALog l;
    ASSERT_FALSE(l.UnmarshalText(c.text));
    l.bindTenant(&t);
    // value_or("error") lets a missing result show as error, which no case expects, so it cannot
    // be confused with an empty path.
    EXPECT_EQ(l.derivePath().value_or("error"), c.unbound);
    EXPECT_EQ(l.derivePath(&site).value_or("error"), c.bound);
  }
  // An ELog derives paths the same way but names the file error.log.
  ELog e;
  ASSERT_FALSE(e.UnmarshalText("file://_/"));
  e.bindTenant(&t);
  EXPECT_EQ(e.derivePath(&site).value_or("error"), "/var/log/nginx/vhost/t1/shop/error.log");
}

} // namespace
} // namespace ostrel::conf
