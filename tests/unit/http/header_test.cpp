/*
 * Tests CanonicalHeaderKey and Header. A name is canonicalised by upper-casing the letter at its
 * start and after each hyphen and lower-casing the rest, but only when every byte is valid in a
 * header name; otherwise it is returned unchanged. Header lookups go through this canonical form,
 * so keys that differ only in case share one list of values. Wire writes the entries in key order,
 * trims each value, and turns CR and LF inside a value into spaces.
 */
#include "lib/http/header.hpp"

#include <gtest/gtest.h>

namespace ostrel::http {
namespace {

TEST(CanonicalHeaderKey, UpperCasesWordStartsOnlyForValidNames) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };

  const Case cases[] = {
      {"x-correlation-id", "X-Correlation-Id"},
      {"X-CORRELATION-ID", "X-Correlation-Id"},
      {"content-type", "Content-Type"},
      {"www-authenticate", "Www-Authenticate"},
      {"user_agent", "User_agent"}, // "_" does not start a word
      {"-foo", "-Foo"},
      {"a--b", "A--B"},
      {"x1-2y", "X1-2y"},
      {"", ""},
      // Invalid bytes leave the name alone rather than merge it with a valid one.
      {"content type", "content type"},
      {"host:", "host:"},
      {"na\xc3\xafve", "na\xc3\xafve"},
      {"bad\nname", "bad\nname"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CanonicalHeaderKey(c.in), c.want);
  }
}

// Add appends to the list under a key, Get returns the first value, Set replaces the whole list,
// and Del removes it.
TEST(Header, KeysAreCaseInsensitiveAndHoldSeveralValues) {
  Header h;
  h.Add("www-authenticate", "Basic realm=\"a\"");
  h.Add("WWW-Authenticate", "Basic realm=\"b\"");
  EXPECT_EQ(h.Get("Www-Authenticate"), "Basic realm=\"a\"");
  EXPECT_EQ(h.Values("www-AUTHENTICATE"),
            (std::vector<std::string>{"Basic realm=\"a\"", "Basic realm=\"b\""}));

  h.Set("WWW-AUTHENTICATE", "only");
  EXPECT_EQ(h.Values("www-authenticate"), std::vector<std::string>{"only"});

  EXPECT_TRUE(h.Has("www-authenticate"));
  h.Del("Www-Authenticate");
  EXPECT_FALSE(h.Has("www-authenticate"));
  EXPECT_EQ(h.Get("www-authenticate"), "");
  EXPECT_TRUE(h.Values("www-authenticate").empty());
}

TEST(Header, WireIsSortedAndCannotBeSplitByValues) {
  Header h;
  h.Set("x-b", "2");
  h.Add("X-A", "1");
  h.Add("x-a", "  one more\t");
  h.Set("X-Evil", "v\r\nSet-Cookie: stolen=1");
  // Writing straight into the map m bypasses canonicalisation, so a name with a space can be
  // stored.
  h.m["bad name"] = {"dropped"}; // not a valid header name: never sent
  // Each CR and LF becomes one space, so the injected line stays part of the X-Evil value.
  // Surrounding spaces and tabs are trimmed.
  EXPECT_EQ(h.Wire(),
            "X-A: 1\r\n"
            "X-A: one more\r\n"
            "X-B: 2\r\n"
            "X-Evil: v  Set-Cookie: stolen=1\r\n");
}

} // namespace
} // namespace ostrel::http
