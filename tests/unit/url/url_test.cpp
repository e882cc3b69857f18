#include "lib/url/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ostrel::url {
namespace {

// The forms configuration files use; the differential test against Go covers the long tail.
TEST(Parse, ConfigurationForms) {
  struct Case {
    std::string_view in;
    std::string_view scheme, opaque, host, path, rawQuery;
    bool omitHost;
  };

  const Case cases[] = {
      {"file://_/", "file", "", "_", "/", "", false},
      {"file:///var/log/x.log", "file", "", "", "/var/log/x.log", "", false},
      {"memory:?size=64m", "memory", "", "", "", "size=64m", false},
      {"stderr:?level=info", "stderr", "", "", "", "level=info", false},
      {"syslog://10.0.0.2:514?facility=local7",
       "syslog",
       "",
       "10.0.0.2:514",
       "",
       "facility=local7",
       false},
      {"syslog:///dev/log", "syslog", "", "", "/dev/log", "", false},
      {"unix:/var/run/x.sock", "unix", "", "", "/var/run/x.sock", "", true},
      {"ldap://[::1]:389", "ldap", "", "[::1]:389", "", "", false},
      {"ldapi:///var/run/slapd/ldapi", "ldapi", "", "", "/var/run/slapd/ldapi", "", false},
      {"name:8080", "name", "8080", "", "", "", false},
      {"LOCALHOST:8080", "localhost", "8080", "", "", "", false},
      {"HTTP://Host.Example.COM/P", "http", "", "Host.Example.COM", "/P", "", false},
      {"//host/path", "", "", "host", "/path", "", false},
      {"*", "", "", "", "*", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto u = Parse(c.in);
    ASSERT_TRUE(u) << u.error().Text();
    EXPECT_EQ(u->Scheme, c.scheme);
    EXPECT_EQ(u->Opaque, c.opaque);
    EXPECT_EQ(u->Host, c.host);
    EXPECT_EQ(u->Path, c.path);
    EXPECT_EQ(u->RawQuery, c.rawQuery);
    EXPECT_EQ(u->OmitHost, c.omitHost);
    EXPECT_FALSE(u->User);
  }
}

TEST(Parse, ErrorsQuoteTheInputAndKeepTheReason) {
  struct Case {
    std::string_view in, text, quotedUrl;
  };

  const Case cases[] = {
      {"127.0.0.1:8080",
       R"(parse "127.0.0.1:8080": first path segment in URL cannot contain colon)",
       "127.0.0.1:8080"},
      {":8080", R"(parse ":8080": missing protocol scheme)", ":8080"},
      {"http://us er@host", R"(parse "http://us er@host": net/url: invalid userinfo)", ""},
      {"http://host:port", R"(parse "http://host:port": invalid port ":port" after host)", ""},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)", ""},
      {"http://ho st/", R"(parse "http://ho st/": invalid character " " in host name)", ""},
      {"http://%41/", R"(parse "http://%41/": invalid URL escape "%41")", ""},
      // A socket path escaped into the host, as some LDAP tools write it, is not a host name.
      {"ldapi://%2Fvar%2Frun%2Fslapd%2Fldapi",
       R"(parse "ldapi://%2Fvar%2Frun%2Fslapd%2Fldapi": invalid URL escape "%2F")",
       ""},
      // The part before the fragment is quoted unless the fragment itself is at fault.
      {"http://h/%zz#f", R"(parse "http://h/%zz": invalid URL escape "%zz")", "http://h/%zz"},
      {"http://h/#%zz", R"(parse "http://h/#%zz": invalid URL escape "%zz")", "http://h/#%zz"},
      {"http://h/\n", R"(parse "http://h/\n": net/url: invalid control character in URL)", ""},
      {"http://h/\xff\x01",
       R"(parse "http://h/\xff\x01": net/url: invalid control character in URL)",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto u = Parse(c.in);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().Text(), c.text);
    const auto* payload = As<UrlError>(u.error());
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->op, "parse");
    if (!c.quotedUrl.empty()) {
      EXPECT_EQ(payload->url, c.quotedUrl);
    }
    // The wrapped cause is the reason alone.
    EXPECT_TRUE(c.text.ends_with(": " + u.error().Unwrap().Text()));
  }
}

TEST(ParseRequestURI, RefusesWhatARequestLineCannotHold) {
  EXPECT_EQ(ParseRequestURI("").error().Text(), R"(parse "": empty url)");
  EXPECT_EQ(ParseRequestURI("rel/path").error().Text(),
            R"(parse "rel/path": invalid URI for request)");
  // No fragment is split off, and "//x" is a path rather than an authority.
  const auto u = ParseRequestURI("//x/a#b");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Host, "");
  EXPECT_EQ(u->Path, "//x/a#b");
  EXPECT_EQ(u->Fragment, "");
  EXPECT_EQ(u->RequestURI(), "//x/a%23b");
}

TEST(Parse, UserinfoIsDecodedAndPrintedEscaped) {
  const auto u = Parse("http://a@b:p%40ss@host:80/p?q=1#f");
  ASSERT_TRUE(u);
  ASSERT_TRUE(u->User);
  EXPECT_EQ(u->User->username, "a@b");
  EXPECT_EQ(u->User->password, "p@ss");
  EXPECT_TRUE(u->User->passwordSet);
  EXPECT_EQ(u->String(), "http://a%40b:p%40ss@host:80/p?q=1#f");

  const auto noPassword = Parse("http://user@host");
  ASSERT_TRUE(noPassword && noPassword->User);
  EXPECT_FALSE(noPassword->User->passwordSet);
  const auto emptyPassword = Parse("http://user:@host");
  ASSERT_TRUE(emptyPassword && emptyPassword->User);
  EXPECT_TRUE(emptyPassword->User->passwordSet);
  EXPECT_EQ(emptyPassword->String(), "http://user:@host");
}

TEST(URL, HostnameAndPort) {
  struct Case {
    std::string_view host, hostname, port;
  };

  const Case cases[] = {
      {"host", "host", ""},
      {"host:8080", "host", "8080"},
      {"host:", "host", ""},
      {"[::1]:8080", "::1", "8080"},
      {"[::1]", "::1", ""},
      {"[fe80::1%en0]:80", "fe80::1%en0", "80"},
      {"::1", ":", "1"},
      {"host:8080:90", "host:8080", "90"},
      {"host:x", "host:x", ""},
      {"[", "[", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    URL u;
    u.Host = c.host;
    EXPECT_EQ(u.Hostname(), c.hostname);
    EXPECT_EQ(u.Port(), c.port);
  }
}

TEST(URL, StringOfParsedUrls) {
  struct Case {
    std::string_view in, out;
  };

  const Case cases[] = {
      {"http://", "http:"},
      {"http:/x", "http:/x"},
      {"file:///x", "file:///x"},
      {"http://host/a%2Fb", "http://host/a%2Fb"},
      {"http://host/a b", "http://host/a%20b"},
      {"http://host/a!b", "http://host/a!b"},
      {"http://host/p?q=a b", "http://host/p?q=a b"},
      {"http://host/#a#b", "http://host/#a%23b"},
      {"http://host/?", "http://host/?"},
      {"http://[fe80::1%25en0]:8080/", "http://[fe80::1%25en0]:8080/"},
      {"http://h/\xC3\xA9?q=\xC3\xA9#\xC3\xA9", "http://h/%C3%A9?q=\xC3\xA9#%C3%A9"},
      {"http://\xC3\xA9.example/", "http://%C3%A9.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto u = Parse(c.in);
    ASSERT_TRUE(u) << u.error().Text();
    EXPECT_EQ(u->String(), c.out);
  }
}

TEST(URL, StringOfUrlsBuiltInCode) {
  URL path;
  path.Scheme = "http";
  path.Host = "h";
  path.Path = "/a!b"; // no RawPath: escaped by the rules, unlike the parsed "/a!b"
  EXPECT_EQ(path.String(), "http://h/a%21b");

  URL relativeSegment;
  relativeSegment.Host = "h";
  relativeSegment.Path = "x";
  EXPECT_EQ(relativeSegment.String(), "//h/x");

  URL colonPath;
  colonPath.Path = "a:b";
  EXPECT_EQ(colonPath.String(), "./a:b");

  // A RawPath that does not decode to Path is ignored.
  URL staleRaw;
  staleRaw.Path = "/new";
  staleRaw.RawPath = "/old%2F";
  EXPECT_EQ(staleRaw.EscapedPath(), "/new");

  URL fragment;
  fragment.Fragment = "a b#'";
  EXPECT_EQ(fragment.String(), "#a%20b%23%27");
}

TEST(URL, QueryDropsWhatDoesNotParse) {
  const auto u = Parse("http://h/?a=1&b=2&a=3&c&d=&e=%41+B&bad=%zz");
  ASSERT_TRUE(u);
  const Values q = u->Query();
  ASSERT_NE(q.All("a"), nullptr);
  EXPECT_EQ(*q.All("a"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(q.Get("a"), "1");
  EXPECT_EQ(q.Get("e"), "A B");
  EXPECT_TRUE(q.Has("c"));
  EXPECT_EQ(q.Get("c"), "");
  EXPECT_FALSE(q.Has("bad"));
  EXPECT_EQ(q.All("zz"), nullptr);
  EXPECT_EQ(q.Encode(), "a=1&a=3&b=2&c=&d=&e=A+B");

  // A ";" separator makes the whole pair unusable, not just its half.
  const auto semi = Parse("http://h/?a=1;b=2&c=3");
  ASSERT_TRUE(semi);
  EXPECT_FALSE(semi->Query().Has("a"));
  EXPECT_EQ(semi->Query().Get("c"), "3");
}

TEST(ParseQuery, ReportsErrorsButKeepsGoodPairsWhenAsked) {
  EXPECT_EQ(ParseQuery("a=1;b=2").error().Text(), "invalid semicolon separator in query");
  EXPECT_EQ(ParseQuery("a=%zz&b=%").error().Text(), R"(invalid URL escape "%zz")");
  // The semicolon error replaces an earlier escape error; escape errors do not replace others.
  EXPECT_EQ(ParseQuery("a=%zz&b;").error().Text(), "invalid semicolon separator in query");
  EXPECT_EQ(ParseQuery("b;&a=%zz").error().Text(), "invalid semicolon separator in query");

  Values partial;
  EXPECT_TRUE(ParseQueryInto("x=1&y=%zz&z=3", partial));
  EXPECT_EQ(partial.Encode(), "x=1&z=3");

  const auto ok = ParseQuery("k=v+w&k=%2B");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok->All("k"), (std::vector<std::string>{"v w", "+"}));
}

TEST(Values, SetDelAndEncodeOrder) {
  Values v;
  v.Add("z", "1");
  v.Add("a b", "x&y");
  v.Add("z", "2");
  EXPECT_EQ(v.Encode(), "a+b=x%26y&z=1&z=2");
  v.Set("z", "3");
  EXPECT_EQ(v.Encode(), "a+b=x%26y&z=3");
  v.Del("a b");
  v.Del("absent");
  EXPECT_EQ(v.Encode(), "z=3");
  EXPECT_EQ(Values().Encode(), "");
}

TEST(Escaping, ComponentsAndErrors) {
  EXPECT_EQ(QueryEscape("a b/c?d=e&f+g\xC3\xA9"), "a+b%2Fc%3Fd%3De%26f%2Bg%C3%A9");
  EXPECT_EQ(PathEscape("a b/c?d;e,f:g@h=i$&+"), "a%20b%2Fc%3Fd%3Be%2Cf:g@h=i$&+");
  EXPECT_EQ(*QueryUnescape("a+b%20c%2B"), "a b c+");
  EXPECT_EQ(*PathUnescape("a+b%20c%2F"), "a+b c/");

  struct Bad {
    std::string_view in, text;
  };

  const Bad bad[] = {
      {"%", R"(invalid URL escape "%")"},
      {"a%4", R"(invalid URL escape "%4")"},
      {"%zz%41", R"(invalid URL escape "%zz")"},
      {"%\xC3\xA9", R"(invalid URL escape "%é")"},
      {"%\xC3", R"(invalid URL escape "%\xc3")"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.in);
    EXPECT_EQ(QueryUnescape(b.in).error().Text(), b.text);
    EXPECT_EQ(PathUnescape(b.in).error().Text(), b.text);
  }
}

TEST(JoinHostPort, BracketsAddressesWithColons) {
  EXPECT_EQ(JoinHostPort("host", "80"), "host:80");
  EXPECT_EQ(JoinHostPort("::1", "389"), "[::1]:389");
  EXPECT_EQ(JoinHostPort("fe80::1%en0", "80"), "[fe80::1%en0]:80");
  EXPECT_EQ(JoinHostPort("", "80"), ":80");
  // The result parses back to the same host name and port.
  const auto u = Parse("ldap://" + JoinHostPort("2001:db8::1", "636"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Hostname(), "2001:db8::1");
  EXPECT_EQ(u->Port(), "636");
}

} // namespace
} // namespace ostrel::url
