#include "lib/tmpl/template.hpp"
#include "lib/tmplfn/funcs.hpp"
#include "lib/tmplfn/json_value.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tmplfn {
namespace {

using tmpl::Value;

struct Case {
  std::string_view text;
  std::string_view want;     // the output, when err is empty
  std::string_view err = {}; // a part of the execution error's text
};

// Renders text with the whole library; data is a JSON document, decoded as Go would.
void expectCases(std::span<const Case> cases, std::string_view dataJson = "{}") {
  Result<Value> data = DecodeJson(dataJson);
  ASSERT_TRUE(data) << data.error().Text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = tmpl::Template::New("t");
    t.Funcs(TemplateFuncs());
    Error perr = t.Parse(c.text);
    ASSERT_FALSE(perr) << perr.Text();
    std::string out;
    Error err = t.Execute(out, *data);
    if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(out, c.want);
    } else {
      ASSERT_TRUE(err) << "output: " << out;
      EXPECT_NE(err.Text().find(c.err), std::string::npos) << err.Text();
    }
  }
}

TEST(BindData, Lists) {
  const Case cases[] = {
      {R"({{list 1 "a" nil}} {{tuple}} {{list | toJson}})", "[1 a <nil>] [] []"},
      {R"({{$l := list 1}}{{push $l 2}} {{append $l 3}} {{prepend $l 0}} {{$l}})",
       "[1 2] [1 3] [0 1] [1]"},
      {R"({{append "x" 1}})", "", "error calling append: Cannot push on type string"},
      {R"({{mustPrepend 3 1}})", "", "error calling mustPrepend: Cannot prepend on type int"},
      {R"({{first (list 1 2)}} {{last (list 1 2)}} {{first (list)}})", "1 2 <no value>"},
      {R"({{first "abc"}})", "", "error calling first: Cannot find first on type string"},
      {R"({{mustLast (dict)}})", "", "error calling mustLast: Cannot find last on type map"},
      {R"({{first nil}})", "", "invalid memory address or nil pointer dereference"},
      {R"({{rest (list 1 2 3)}} {{initial (list 1 2 3)}} {{rest (list)}} {{reverse (list 1 2 3)}})",
       "[2 3] [1 2] [] [3 2 1]"},
      // 1, 1.0 and "1" differ for DeepEqual.
      {R"({{uniq (list 1 1 1.0 "1" 1.0)}} {{without (list 1 2 3 2 "2") 2 3}})", "[1 1 1] [1 2]"},
      {R"({{has 2 (list 1 2)}} {{has "2" (list 1 2)}} {{has 1 nil}} {{has (list 1) (list (list 1))}})",
       "true false false true"},
      {R"({{has 1 "s"}})", "", "Cannot find has on type string"},
      {R"({{compact (list 0 "" nil false (list) (dict) 1 "a" (list 0))}})", "[1 a [0]]"},
      {R"({{slice (list 1 2 3 4) 1 3}} {{slice (list 1 2 3) 1}} {{slice (list 1 2)}} {{slice (list)}})",
       "[2 3] [2 3] [1 2] <no value>"},
      {R"({{slice "abcdef" 1 3}})",
       "",
       "error calling slice: list should be type of slice or array but string"},
      {R"({{slice (list 1 2) 0 5}})", "", "reflect.Value.Slice: slice index out of bounds"},
      {R"({{slice (list 1 2) 2 1}})", "", "reflect.Value.Slice: slice index out of bounds"},
      {R"({{concat (list 1 2) (list 3) (list)}} {{concat}})", "[1 2 3] []"},
      {R"({{concat (list 1) 2}})", "", "error calling concat: Cannot concat type int as list"},
      {R"({{chunk 2 (list 1 2 3 4 5)}} {{chunk 2 (list 1 2 3 4)}} {{chunk 2 (list)}} {{chunk 3 (list 1)}})",
       "[[1 2] [3 4] [5]] [[1 2] [3 4]] [] [[1]]"},
      {R"({{chunk 0 (list 1)}})", "", "runtime error: makeslice: len out of range"},
      {R"({{chunk -1 (list 1 2 3)}})", "", "runtime error: makeslice: len out of range"},
      {R"({{mustChunk 2 "ab"}})", "", "Cannot chunk type string"},
      {R"({{sortAlpha (list "b" 10 9 "a" nil)}} {{sortAlpha "x"}} {{sortAlpha nil}})",
       "[10 9 a b] [x] [<nil>]"},
      // JSON numbers are float64, which int parameters refuse.
      {R"({{chunk .n (list 1)}})", "", "wrong type for value; expected int; got float64"},
      {R"({{.l | first}} {{.l | rest}} {{has "b" .l}})", "a [b] true"},
      {R"({{mustHas 1 (list 1)}} {{mustUniq (list 1 1)}} {{mustSlice (list 1 2) 1}})"
       R"( {{mustCompact (list 0 1)}} {{mustWithout (list 1 2) 1}} {{mustReverse (list 1 2)}})"
       R"( {{mustInitial (list 1 2)}} {{mustRest (list 1 2)}} {{mustFirst (list 1 2)}})"
       R"( {{mustAppend (list 1) 2}} {{mustPush (list) 1}})",
       "true [1] [2] [1] [2] [2 1] [1] [2] 1 [1 2] [1]"},
  };
  expectCases(cases, R"({"n": 2, "l": ["a", "b"]})");
}

TEST(BindData, Dicts) {
  const Case cases[] = {
      {R"({{dict 1 2 true 3}} {{dict "a"}} {{dict}})", "map[1:2 true:3] map[a:] map[]"},
      {R"({{get (dict "a" 1) "a"}}|{{get (dict) "x"}}|{{hasKey (dict "a" nil) "a"}})", "1||true"},
      {R"({{$d := dict "a" 1}}{{$_ := set $d "b" 2}}{{$_ := unset $d "a"}}{{$d}})", "map[b:2]"},
      {R"({{pluck "a" (dict "a" 1) (dict "b" 2) (dict "a" 3)}} {{pluck "a"}})", "[1 3] []"},
      {R"({{keys (dict "b" 1 "a" 2) (dict "c" 3) | sortAlpha}} {{values (dict "a" 1)}})",
       "[a b c] [1]"},
      {R"({{pick (dict "a" 1 "b" 2 "c" 3) "a" "c" "z"}} {{omit (dict "a" 1 "b" 2 "c" 3) "a" "c"}})",
       "map[a:1 c:3] map[b:2]"},
      {R"({{dig "a" "b" "def" .}} {{dig "a" "z" "def" .}} {{dig "a" "def" .}})", "x def map[b:x]"},
      {R"({{dig "n" "b" "d" .}})",
       "",
       "interface conversion: interface {} is float64, not map[string]interface {}"},
      {R"({{dig "a" "d"}})", "", "dig needs at least three arguments"},
      {R"({{dig 1 "d" .}})", "", "interface conversion: interface {} is int, not string"},
      {R"({{pick .s "a"}})",
       "",
       "wrong type for value; expected map[string]interface {}; got string"},
      // merge fills only what dst lacks or holds empty, recursing into maps on both sides;
      // mergeOverwrite lets src win, empty values included.
      {R"({{$d := dict "a" 1 "e" "" "z" 0 "m" (dict "x" 1) "l" (list 1)}})"
       R"({{$s := dict "a" 2 "b" 3 "e" "filled" "z" 9 "m" (dict "x" 5 "y" 6) "l" (list 2)}})"
       R"({{merge $d $s}})",
       "map[a:1 b:3 e:filled l:[1] m:map[x:1 y:6] z:9]"},
      {R"({{$d := dict "a" 1 "e" "x" "m" (dict "x" 1) "l" (list 1) "n" 1}})"
       R"({{$s := dict "a" 2 "b" 3 "e" "" "m" (dict "x" 5 "y" 6) "l" (list 2) "n" nil}})"
       R"({{mergeOverwrite $d $s}} {{$d}})",
       "map[a:2 b:3 e: l:[2] m:map[x:5 y:6] n:<nil>] map[a:2 b:3 e: l:[2] m:map[x:5 y:6] n:<nil>]"},
      {R"({{merge (dict "a" (dict)) (dict "a" (dict "x" 1)) (dict "b" 2)}})",
       "map[a:map[x:1] b:2]"},
      {R"({{mustMerge (dict "a" 1) (dict "b" 2)}} {{mustMergeOverwrite (dict "a" 1) (dict "a" 2)}})"
       R"( {{mustDeepCopy (list 1)}} {{mustToRawJson "<"}} {{mustToPrettyJson (list 1)}})",
       "map[a:1 b:2] map[a:2] [1] \"<\" [\n  1\n]"},
      {R"({{$a := dict "m" (dict "x" 1)}}{{$b := deepCopy $a}}{{$_ := set $b.m "x" 2}}{{$a}} {{$b}})",
       "map[m:map[x:1]] map[m:map[x:2]]"},
      {R"({{deepEqual 1 1.0}} {{deepEqual (list 1 (dict "a" 2)) (list 1 (dict "a" 2))}} {{deepEqual (list) (rest (list 1))}})",
       "false true true"},
      // A map may not come to hold itself: it could never be printed, nor freed.
      {R"({{$d := dict}}{{$_ := set $d "self" $d}})", "", "a map cannot hold itself"},
      {R"({{$d := dict}}{{$_ := set $d "l" (list 1 (dict "d" $d))}})",
       "",
       "a map cannot hold itself"},
      {R"({{$d := dict "m" (dict)}}{{$_ := mergeOverwrite $d (dict "m" (dict "x" $d))}})",
       "",
       "a map cannot hold itself"},
      {R"({{$d := dict "a" 1}}{{$_ := set $d "b" (list $d.a $d.a)}}{{len (merge $d $d)}} {{toJson $d}})",
       R"(2 {"a":1,"b":[1,1]})"},
  };
  expectCases(cases, R"({"a": {"b": "x"}, "n": 1, "s": "str"})");
}

TEST(BindData, Defaults) {
  const Case cases[] = {
      {R"({{default "foo" .missing}} {{"" | default "foo"}} {{default "foo" 0}} {{default "foo" false}})",
       "foo foo foo foo"},
      {R"({{default "foo" (list)}} {{default "foo" "bar"}} {{default "foo" 1}} {{default "foo"}})",
       "foo bar 1 foo"},
      {R"({{empty 0}} {{empty "a"}} {{empty (list)}} {{empty .missing}} {{empty .z}} {{empty (dict "a" 1)}})",
       "true false true true true false"},
      {R"({{coalesce "" 0 "x" "y"}} {{coalesce "" 0}} {{coalesce .missing .s}})", "x <no value> s"},
      {R"({{all 1 "a"}} {{all 1 ""}} {{all}} {{any 0 ""}} {{any 0 "a"}} {{any}})",
       "true false true false true false"},
      {R"({{true | ternary "y" "n"}} {{ternary "y" "n" false}})", "y n"},
      {R"({{ternary "y" "n" 1}})", "", "expected bool; found 1"},
      {R"(a{{fail "boom"}})", "", "error calling fail: boom"},
  };
  expectCases(cases, R"({"z": 0, "s": "s"})");
}

TEST(BindData, Json) {
  const Case cases[] = {
      {R"({{toJson (dict "b" "<x>&" "a" (list 1 2.5 nil true))}})",
       R"({"a":[1,2.5,null,true],"b":"\u003cx\u003e\u0026"})"},
      {R"({{toRawJson (dict "b" "<x>&\u2028")}})", R"({"b":"<x>&\u2028"})"},
      {R"({{toPrettyJson (dict "a" (list 1 2) "b" (dict) "c" (list) "d" (rest (list 1)))}})",
       "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {},\n  \"c\": [],\n  \"d\": []\n}"},
      {R"({{toJson .}})", R"({"f":1e+21,"g":1e-7,"s":"\\u003c"})"},
      {R"({{toJson 1.5}} {{toJson "x"}} {{toJson nil}} {{toJson (fromJson "[]")}})",
       R"(1.5 "x" null [])"},
      {R"({{(fromJson "{\"a\":[1,\"x\"],\"a\":[2]}").a}} {{typeOf (fromJson "1")}} {{fromJson "bad"}})",
       "[2] float64 <no value>"},
      {R"({{fromJson "{\"a\":1e400,\"b\":2}"}})", "map[a:<nil> b:2]"},
      // Times and versions write their own forms rather than their fields.
      {R"({{toJson (toDate "2006-01-02T15:04:05Z07:00" "2024-03-05T07:08:09.12+02:00")}})"
       R"( {{toJson (semver "v1.2")}})",
       R"("2024-03-05T07:08:09.12+02:00" "1.2.0")"},
      {R"({{mustFromJson "{\"a\":1e400}"}})",
       "",
       "json: cannot unmarshal number 1e400 into Go value of type float64"},
      {R"({{fromJson "\"\\ud800\\u0041\\u00e9\""}})",
       "\xef\xbf\xbd"
       "A\xc3\xa9"},
  };
  expectCases(cases, R"({"f": 1e21, "g": 1e-7, "s": "\\u003c"})");
}

// Go's decoder names the first offending byte and the scanner's state; the end of input counts
// as a space inside literals, numbers and escapes.
TEST(BindData, JsonSyntaxErrors) {
  struct Row {
    std::string_view in;
    std::string_view err;
  };

  const Row rows[] = {
      {"bad", "invalid character 'b' looking for beginning of value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"({"a":1)", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"trx", "invalid character 'x' in literal true (expecting 'u')"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {"01", "invalid character '1' after top-level value"},
      {"[01]", "invalid character '1' after array element"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"-", "invalid character ' ' in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {R"("\u12")", R"(invalid character '"' in \u hexadecimal character escape)"},
      {R"({"a":1 "b":2})", R"(invalid character '"' after object key:value pair)"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"\"a\nb\"", R"(invalid character '\n' in string literal)"},
      {"\x01", R"(invalid character '\x01' looking for beginning of value)"},
      {"\xc3", "invalid character '\xc3\x83' looking for beginning of value"},
      {"'", R"(invalid character '\'' looking for beginning of value)"},
      {std::string_view(
           "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
           "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["),
       "unexpected end of JSON input"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    Result<Value> v = DecodeJson(r.in);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Text(), r.err);
  }
  // Nesting is bounded rather than recursing without end.
  Result<Value> deep = DecodeJson(std::string(100000, '['));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Text(), "exceeded max depth");
}

// Data handed in by the service could hold itself; writing it must end with Go's error.
TEST(BindData, JsonRefusesCycles) {
  Value m = Value::Map({});
  m.MutableEntries()->insert_or_assign(Value::String("self"), Value::List({m}));
  Result<std::string> j = EncodeJson(m, JsonStyle::Compact, kMaxTextBytes);
  m.MutableEntries()->clear(); // break the cycle so the test does not leak it
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().Text(),
            "json: unsupported value: encountered a cycle via map[string]interface {}");
}

TEST(BindData, ReflectionAndUrls) {
  const Case cases[] = {
      {R"({{typeOf 1}} {{typeOf "a"}} {{typeOf nil}} {{typeOf (list)}} {{typeOf (dict)}} {{typeOf .n}})",
       "int string <nil> []interface {} map[string]interface {} float64"},
      {R"({{kindOf 1}} {{kindOf (list)}} {{kindOf (dict)}} {{kindOf nil}} {{kindOf .missing}})",
       "int slice map invalid invalid"},
      {R"({{typeIs "int" 1}} {{typeIs "int64" 1}} {{typeIsLike "float64" .n}} {{kindIs "map" (dict)}})",
       "true false true true"},
      {R"({{$u := urlParse "https://u:p@h:1/a%20b?x=1#f%20g"}})"
       R"({{$u.scheme}}|{{$u.host}}|{{$u.hostname}}|{{$u.path}}|{{$u.query}}|{{$u.fragment}}|{{$u.userinfo}}|{{$u.opaque}})",
       "https|h:1|h|/a b|x=1|f g|u:p|"},
      {R"({{urlJoin (urlParse "https://u:p@h:1/a%20b?x=1#f%20g")}} {{urlJoin (dict "path" "a:b")}})",
       "https://u:p@h:1/a%20b?x=1#f%20g ./a:b"},
      {R"({{urlParse "http://[::1"}})",
       "",
       R"(unable to parse url: parse "http://[::1": missing ']' in host)"},
      {R"({{urlJoin (dict "host" 1)}})",
       "",
       "unable to parse host key, must be of type string, but int found"},
  };
  expectCases(cases, R"({"n": 1.5})");
}

TEST(BindData, SystemRandomAndEncodings) {
  ASSERT_EQ(setenv("OSTREL_BIND_T", "v", 1), 0);
  ASSERT_EQ(setenv("OSTREL_BIND_BIG", std::string(600 * 1024, 'x').c_str(), 1), 0);
  ASSERT_EQ(unsetenv("OSTREL_BIND_UNSET"), 0);
  const Case cases[] = {
      {R"({{hello}} {{env "OSTREL_BIND_T"}} {{expandenv "x${OSTREL_BIND_T}y$OSTREL_BIND_UNSET."}})",
       "Hello! v xvy."},
      {R"({{expandenv "$OSTREL_BIND_BIG$OSTREL_BIND_BIG"}})", "", "text too long"},
      {R"({{getHostByName "192.0.2.7"}})", "192.0.2.7"},
      {R"({{len (randAlpha 8)}} {{len (randNumeric 0)}} {{len (randAscii -3)}} {{len (uuidv4)}} {{len (shuffle "abc")}})",
       "8 0 0 36 3"},
      {R"({{len (randBytes 6)}} {{randInt 3 4}})", "8 3"},
      {R"({{randAlphaNum 2000000}})", "", "text too long"},
      {R"({{randInt 5 5}})", "", "invalid argument to Intn"},
      {R"({{randAlpha .n}})", "", "wrong type for value; expected int; got float64"},
      {R"({{sha1sum "hello"}} {{adler32sum "hello"}} {{b32enc "hello"}} {{b64enc "hello"}})",
       "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d 103547413 NBSWY3DP aGVsbG8="},
      {R"({{sha256sum "hello"}} {{sha512sum "hello"}})",
       "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824 "
       "9b71d224bd62f3785d96d46ad3ea3d73319bfbc2890caadae2dff72519673ca72323c3d99ba5c11d7c7acc6e1"
       "4b8c5da0c4663475c2e5c3adef46f73bcdec043"},
      {R"({{b64dec "aGVsbG8="}} {{b64dec "aGVsbG8"}} {{b32dec "!"}})",
       "hello illegal base64 data at input byte 4 illegal base32 data at input byte 0"},
      {R"({{htpasswd "a:b" "p"}} {{len (bcrypt "x")}})", "invalid username: a:b 60"},
      {R"({{derivePassword 1 "long" "password" "user" "example.com"}})", "ZedaFaxcZaso9*"},
      {R"({{derivePassword .n "long" "p" "u" "s"}})",
       "",
       "wrong type for value; expected uint32; got float64"},
      {R"({{decryptAES "k" (encryptAES "k" "secret")}}|{{encryptAES "k" ""}})", "secret|"},
      {R"({{decryptAES "k" "%%"}})", "", "error calling decryptAES: illegal base64 data"},
  };
  expectCases(cases, R"({"n": 3})");
}

TEST(BindData, Certificates) {
  const Case cases[] = {
      {R"({{genPrivateKey "bogus"}} {{printf "%.30s" (genPrivateKey "ecdsa")}})",
       "Unknown type bogus -----BEGIN EC PRIVATE KEY-----"},
      // EC keys keep the test quick; the record type is what genSignedCert takes back.
      {R"({{$k := genPrivateKey "ecdsa"}}{{$ca := genCAWithKey "ca" 1 $k}})"
       R"({{$c := genSignedCertWithKey "x" (list "127.0.0.1") (list "x.test") 1 $ca $k}})"
       R"({{printf "%.27s" $c.Cert}}|{{eq $c.Key $k}}|{{typeOf $ca}})"
       R"(|{{eq (buildCustomCert (b64enc $ca.Cert) (b64enc $ca.Key)).Cert $ca.Cert}})"
       R"(|{{printf "%.27s" (genSelfSignedCertWithKey "s" nil nil 1 $k).Cert}})",
       "-----BEGIN CERTIFICATE-----|true|tmplfn.certificate|true|-----BEGIN CERTIFICATE-----"},
      {R"({{genSelfSignedCertWithKey "x" (list 5) nil 1 (genPrivateKey "ecdsa")}})",
       "",
       "error parsing ip: 5 is not a string"},
      {R"({{genSelfSignedCertWithKey "x" nil (list "a" 1.5) 1 (genPrivateKey "ecdsa")}})",
       "",
       "error processing alternate dns name: 1.5 is not a string"},
      {R"({{genSignedCert "x" nil nil 1 (dict)}})",
       "",
       "wrong type for value; expected tmplfn.certificate; got map[string]interface {}"},
      {R"({{buildCustomCert "!!" "x"}})", "", "unable to decode base64 certificate"},
  };
  expectCases(cases);
}

TEST(BindData, ListsStayWithinTheItemLimit) {
  std::vector<Value> items(60000, Value::Int(1));
  auto t = tmpl::Template::New("t");
  t.Funcs(TemplateFuncs());
  ASSERT_FALSE(t.Parse("{{len (concat . .)}}"));
  std::string out;
  Error err = t.Execute(out, Value::List(items));
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("list too long"), std::string::npos) << err.Text();
  out.clear();
  ASSERT_FALSE(t.Parse("{{len (append . 1)}}"));
  EXPECT_FALSE(t.Execute(out, Value::List(items)));
  EXPECT_EQ(out, "60001");
}

} // namespace
} // namespace ostrel::tmplfn
