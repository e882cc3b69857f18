/*
 * Exercises the validator's standalone predicates (path kinds, lower-case text, RFC 1123 host
 * names, URLs, HasValue) and its tag-driven Var and Struct entry points. Whole results are
 * compared as ordered "namespace|field|tag" lines. PathRules builds a fresh temporary tree for
 * each test, holding a directory, a file, a link to the directory and a dangling link, so path
 * checks run against real filesystem state. The Struct tests build Value records whose fields
 * carry comma-separated tag strings, showing how omitempty, required, dive and unknown tags
 * interact and in what order failures come out. RegisterRule tests show that registration belongs
 * to one validator and which names it refuses.
 */
#include "lib/validate/validator.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::validate {
namespace {

using Kind = Value::Kind;

// The failures as "namespace|field|tag" lines, to compare whole results at once.
std::vector<std::string> failures(const Error& err) {
  std::vector<std::string> lines;
  // An error that holds no ValidationErrors gives an empty list, so a passing result compares
  // equal to Lines{}.
  if (const ValidationErrors* v = As<ValidationErrors>(err)) {
    // The order is kept as the validator reports it, because the tests compare whole ordered
    // lists.
    for (const FieldError& f : v->errors) {
      lines.push_back(f.ns + "|" + f.field + "|" + f.tag);
    }
  }
  return lines;
}

using Lines = std::vector<std::string>;

// Each test gets its own directory, created in SetUp and removed in TearDown, so cases never see
// another test's files.
class PathRules : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ostrel-validate-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, which is why tmpl is a writable array; a null
    // result means no directory was made, and the assertion ends SetUp.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::filesystem::create_directory(dir + "/d");
    std::ofstream(dir + "/f") << "x";
    // "ldir" leads to an existing directory and "dangling" to a name never created, so the cases
    // can show that links are followed and that a broken link counts as missing.
    std::filesystem::create_symlink(dir + "/d", dir + "/ldir");
    std::filesystem::create_symlink(dir + "/gone", dir + "/dangling");
  }

  void TearDown() override {
    std::error_code ec;
    // Gives the owner back full rights on "locked", which only one test creates, because
    // remove_all cannot enter a directory with no permissions; ec absorbs the error when "locked"
    // does not exist.
    std::filesystem::permissions(dir + "/locked", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir);
  }

  std::string dir;
};

TEST_F(PathRules, DirDirpathFilepathFile) {
  struct Case {
    std::string path; // "@" stands for the temporary directory
    bool dir, dirpath, filepath, file;
  };

  // The columns are the expected IsDir, IsDirPath, IsFilePath and IsFile results. A missing name
  // is a file path without a trailing slash and a directory path with one, but it is never a file
  // or directory.
  const Case cases[] = {
      {"@/d", true, true, false, false},
      {"@/d/", true, true, false, false},
      {"@/ldir", true, true, false, false}, // links are followed
      {"@/f", false, false, true, true},
      {"@/f/", false, true, false, false}, // "not a directory", but it says it means one
      {"@/missing", false, false, true, false},
      {"@/missing/", false, true, false, false},
      {"@/dangling", false, false, true, false},
      {"", false, false, false, false},
      {"  \t", false, false, false, false},
      // A NUL byte cannot name a path; the part before it (an existing directory or file)
      // must not be examined instead.
      {std::string("@/d\0", 4), false, false, false, false},
      {std::string("@/d\0/", 5), false, false, false, false},
      {std::string("@/f\0", 4), false, false, false, false},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    // Only the leading '@' is swapped, so "@/d" becomes dir + "/d" and the empty and blank rows
    // stay as they are.
    if (path.starts_with('@')) {
      path.replace(0, 1, dir);
    }
    // PrintToString escapes the NUL and other bytes, so a failing row's trace shows the exact path
    // that was tested.
    SCOPED_TRACE(testing::PrintToString(path));
    EXPECT_EQ(IsDir(path), c.dir);
    EXPECT_EQ(IsDirPath(path), c.dirpath);
    EXPECT_EQ(IsFilePath(path), c.filepath);
    EXPECT_EQ(IsFile(path), c.file);
    // The same through the tags.
    Validator v;
    // Var returns an Error that tests false on success, so !Var must match the predicate for each
    // tag; IsFile has no tag checked here.
    EXPECT_EQ(!v.Var(Value::Text(path), "dir"), c.dir);
    EXPECT_EQ(!v.Var(Value::Text(path), "dirpath"), c.dirpath);
    EXPECT_EQ(!v.Var(Value::Text(path), "filepath"), c.filepath);
  }
}

TEST_F(PathRules, UnexaminablePathsAreAcceptedByTheirShape) {
  // Root ignores permission bits, so "locked" would stay readable and the shape-only judgement
  // would never be reached.
  if (geteuid() == 0) {
    GTEST_SKIP() << "root can examine any path";
  }
  std::filesystem::create_directory(dir + "/locked");
  std::filesystem::permissions(dir + "/locked", std::filesystem::perms::none);
  // With "locked" unreadable, nothing inside it can be examined, so the path is judged only by its
  // shape: without a trailing slash it is a file path, with one a directory path.
  EXPECT_TRUE(IsFilePath(dir + "/locked/x"));
  EXPECT_FALSE(IsDirPath(dir + "/locked/x"));
  EXPECT_TRUE(IsDirPath(dir + "/locked/x/"));
}

TEST(TextRules, Lowercase) {
  struct Case {
    std::string_view text;
    bool ok;
  };

  // The empty text fails, and text with no letters at all passes. Upper-case letters fail in both
  // ASCII and multi-byte UTF-8, and so does invalid UTF-8.
  const Case cases[] = {
      {"", false},
      {"abc1", true},
      {"-_. 9", true},
      {"Acme", false},
      {"\xc3\xa9t\xc3\xa9", true},  // été
      {"\xc3\x89t\xc3\xa9", false}, // Été
      {"\xc3\x9f", true},           // ß has no single upper-case letter to differ from
      {"\xce\xa3", false},          // Greek capital sigma
      {"abc\xff", false},           // invalid UTF-8 does not survive lower-casing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(IsLowercase(c.text), c.ok);
  }
}

TEST(TextRules, HostnameRfc1123) {
  // 63 characters is the longest label accepted here; label63 + "a", at 64, is rejected.
  const std::string label63(63, 'a');

  struct Case {
    std::string text;
    bool ok;
  };

  // Labels may start with a digit and end with a hyphen, but may not start with one. Empty labels
  // (a leading, doubled or trailing dot), underscores, spaces, non-ASCII bytes and a trailing
  // newline all fail.
  const Case cases[] = {
      {"a", true},
      {"a-b.c", true},
      {"1a", true},
      {"xn--bcher-kva.example", true},
      {"a-", true},
      {"a.b.c.d.e.f", true},
      {"A9.Z-", true},
      {label63 + "." + label63, true},
      {label63 + "a", false},
      {"a_b", false},
      {"-a", false},
      {"a.-b", false},
      {"a..b", false},
      {"a.", false},
      {".a", false},
      {"a b", false},
      {"", false},
      {"\xc3\xa9", false},
      {"a\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsHostnameRFC1123(c.text), c.ok);
  }
}

TEST(TextRules, Url) {
  struct Case {
    std::string_view text;
    bool ok;
  };

  const Case cases[] = {
      {"https://example.com/x", true},
      {"HTTP://Example.COM", true},
      {"ldap://[::1]", true},
      {"ldaps://dc1.example.com:636", true},
      {"mailto:x", true},
      {"name:8080", true},
      {"x:#frag", true},
      {"file:///x", true},
      {"FILE:///etc/nginx", true},
      {"file://_/", false},
      {"file://", false},
      {"file:", false},
      {"memory:?size=64m", false},
      {"syslog:///dev/log", false},
      {"http://", false},
      {"/relative/path", false},
      {"example.com", false},
      {"", false},
      {"http://a b", false},
      {"://x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsURL(c.text), c.ok);
  }
}

TEST(Required, ZeroValuesAndNilFail) {
  struct Case {
    std::string_view name;
    Value value;
    bool ok;
  };

  // The zero value of each scalar kind fails, and so does Nil of any kind. An empty list or map
  // that is not nil passes, and a pointer passes whatever it points to, even empty text or false.
  const Case cases[] = {
      {"text", Value::Text("x"), true},
      {"empty text", Value::Text(""), false},
      {"int", Value::Int(-1), true},
      {"zero int", Value::Int(0), false},
      {"uint", Value::Uint(1), true},
      {"zero uint", Value::Uint(0), false},
      {"float", Value::Float(0.5), true},
      {"zero float", Value::Float(0), false},
      {"true", Value::Bool(true), true},
      {"false", Value::Bool(false), false},
      {"duration", Value::Duration(1), true},
      {"zero duration", Value::Duration(0), false},
      {"empty list", Value::List({}), true},
      {"nil list", Value::Nil(Kind::List), false},
      {"empty map", Value::Map({}), true},
      {"nil map", Value::Nil(Kind::Map), false},
      {"pointer to empty text", Value::Pointer(Value::Text("")), true},
      {"pointer to false", Value::Pointer(Value::Bool(false)), true},
      {"nil pointer", Value::Nil(Kind::Text), false},
  };
  Validator v;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HasValue(c.value), c.ok);
    Error err = v.Var(c.value, "required");
    EXPECT_EQ(!err, c.ok);
    if (err) {
      // Var has no record or field name, so both the key and the field in the message are empty.
      EXPECT_EQ(err.Text(), "Key: '' Error:Field validation for '' failed on the 'required' tag");
    }
  }
}

// A configuration shaped like the service's: scalars, a map of records with nested records
// behind pointers, lists of texts.
Value tenant(std::string userOu, Value hosts) {
  // Hosts is checked one element at a time through dive. LDAP is a pointer to a nested record, so
  // an empty userOu shows a failure two levels down.
  return Value::Record({
      {"BaseDomains", "required", Value::List({Value::Text("example.com")})},
      {"Hosts", "dive,hostname_rfc1123", std::move(hosts)},
      {"LDAP",
       "required",
       Value::Pointer(Value::Record({
           {"OrigUri", "required", Value::Text("ldap://dc1")},
           {"UserOU", "required", Value::Text(std::move(userOu))},
       }))},
  });
}

TEST(Struct, NamespacesFollowRecordsListsAndMaps) {
  // NginxDir and SyncPoll fail on required before any later tag runs. The tenant map is descended
  // through dive, and only the acme and beta entries hold failures.
  Value config = Value::Record({
      {"SocketPath", "required,filepath", Value::Text("/run/x.sock")},
      {"NginxDir", "required,dir", Value::Text("")},
      {"SyncPoll", "required", Value::Duration(0)},
      {"Tenants",
       "dive",
       Value::Map({
           {"acme", tenant("", Value::List({Value::Text("a"), Value::Text("-bad")}))},
           {"zeta", tenant("ou=x", Value::List({}))},
           {"beta", tenant("ou=y", Value::List({Value::Text("ok"), Value::Text("b..c")}))},
       })},
  });
  Error err = Validator().Struct("Config", config);
  // The namespace carries the whole path, with map keys and list indexes in brackets, while the
  // field keeps only the last name and its index.
  EXPECT_EQ(failures(err),
            (Lines{
                "Config.NginxDir|NginxDir|required",
                "Config.SyncPoll|SyncPoll|required",
                "Config.Tenants[acme].Hosts[1]|Hosts[1]|hostname_rfc1123",
                "Config.Tenants[acme].LDAP.UserOU|UserOU|required",
                "Config.Tenants[beta].Hosts[1]|Hosts[1]|hostname_rfc1123",
            }));
  // Text joins one line per failure in the same order, with newlines between them and none at the
  // end.
  EXPECT_EQ(err.Text(),
            "Key: 'Config.NginxDir' Error:Field validation for 'NginxDir' failed on the "
            "'required' tag\n"
            "Key: 'Config.SyncPoll' Error:Field validation for 'SyncPoll' failed on the "
            "'required' tag\n"
            "Key: 'Config.Tenants[acme].Hosts[1]' Error:Field validation for 'Hosts[1]' failed "
            "on the 'hostname_rfc1123' tag\n"
            "Key: 'Config.Tenants[acme].LDAP.UserOU' Error:Field validation for 'UserOU' "
            "failed on the 'required' tag\n"
            "Key: 'Config.Tenants[beta].Hosts[1]' Error:Field validation for 'Hosts[1]' failed "
            "on the 'hostname_rfc1123' tag");
}

TEST(Struct, ValidRecordGivesNoError) {
  Value config = Value::Record({
      {"NginxDir", "required,dir", Value::Text("/")},
      {"Tenants", "required,dive", Value::Map({{"acme", tenant("ou=x", Value::List({}))}})},
  });
  EXPECT_FALSE(Validator().Struct("Config", config));
}

TEST(Struct, NilRecordsAndPointers) {
  // Inside each present record a field that would fail, to show whether it was descended.
  const auto failing = [] { return Value::Record({{"Must", "required", Value::Text("")}}); };
  Value absent = Value::Nil(Kind::Record);
  // Tags are read in order. "omitempty" first skips a nil value, "required" first fails it, and
  // "dir" first fails on dir. Present records are descended whatever their tags say, and the
  // pointer to empty text passes required but fails lowercase.
  Value config = Value::Record({
      {"Untagged", "", absent},
      {"Required", "required", absent},
      {"Optional", "omitempty,required", absent},
      {"OmitLater", "required,omitempty", absent},
      {"FirstTag", "dir,required", absent},
      {"Present", "", failing()},
      {"PresentTagged", "required,dir", Value::Pointer(failing())}, // tags of a record: unused
      {"NilText", "omitempty,filepath", Value::Nil(Kind::Text)},
      {"NilTextReq", "required", Value::Nil(Kind::Text)},
      {"PtrEmpty", "required,lowercase", Value::Pointer(Value::Text(""))},
  });
  EXPECT_EQ(failures(Validator().Struct("T", config)),
            (Lines{
                "T.Required|Required|required",
                "T.OmitLater|OmitLater|required",
                "T.FirstTag|FirstTag|dir",
                "T.Present.Must|Must|required",
                "T.PresentTagged.Must|Must|required",
                "T.NilTextReq|NilTextReq|required",
                "T.PtrEmpty|PtrEmpty|lowercase",
            }));
}

TEST(Struct, OmitemptyAndFirstFailureOnly) {
  // omitempty skips only the zero value and still checks a set one. Each field reports at most its
  // first failing tag, and "-" skips the field entirely.
  Value config = Value::Record({
      {"EmptySkipped", "omitempty,dir", Value::Text("")},
      {"SetChecked", "omitempty,dir", Value::Text("/no/such/dir")},
      {"ZeroSkipped", "omitempty,hostname_rfc1123", Value::Int(0)},
      {"OnlyFirst", "required,dir,lowercase", Value::Text("")},
      {"SecondFails", "required,lowercase,dir", Value::Text("/No")},
      {"Skipped", "-", Value::Text("")},
  });
  EXPECT_EQ(failures(Validator().Struct("T", config)),
            (Lines{
                "T.SetChecked|SetChecked|dir",
                "T.OnlyFirst|OnlyFirst|required",
                "T.SecondFails|SecondFails|lowercase",
            }));
}

TEST(Struct, ListsAndMapsNeedDive) {
  const auto bad = [] { return Value::Record({{"Name", "required", Value::Text("")}}); };
  // Without dive, records inside lists and maps are not descended. A nil list with dive passes
  // unless required comes first. Each dive goes one level deeper, and dive on text that is not a
  // collection is reported as a "dive" failure.
  Value config = Value::Record({
      {"NotDived", "required", Value::List({bad()})},
      {"NotDivedMap", "", Value::Map({{"k", bad()}})},
      {"Dived", "dive", Value::List({bad(), bad()})},
      {"Elements", "required,dive,required", Value::List({Value::Text("a"), Value::Text("")})},
      {"NilList", "dive,required", Value::Nil(Kind::List)},
      {"NilListReq", "required,dive,required", Value::Nil(Kind::List)},
      {"Nested",
       "dive,dive,lowercase",
       Value::List(
           {Value::List({Value::Text("a")}), Value::List({Value::Text("b"), Value::Text("C")})})},
      {"MapValues",
       "dive,omitempty,lowercase",
       Value::Map({{"Z", Value::Text("Up")}, {"a", Value::Text("")}, {"b", Value::Text("X")}})},
      {"NilElements", "dive", Value::List({Value::Nil(Kind::Record)})},
      {"NilElementsReq", "dive,required", Value::List({Value::Nil(Kind::Record)})},
      {"NotACollection", "dive,required", Value::Text("x")},
  });
  EXPECT_EQ(failures(Validator().Struct("T", config)),
            (Lines{
                "T.Dived[0].Name|Name|required",
                "T.Dived[1].Name|Name|required",
                "T.Elements[1]|Elements[1]|required",
                "T.NilListReq|NilListReq|required",
                "T.Nested[1][1]|Nested[1][1]|lowercase",
                "T.MapValues[Z]|MapValues[Z]|lowercase",
                "T.MapValues[b]|MapValues[b]|lowercase",
                "T.NilElementsReq[0]|NilElementsReq[0]|required",
                "T.NotACollection|NotACollection|dive",
            }));
}

TEST(Struct, UnknownTagIsReportedAndValidationGoesOn) {
  // An unknown tag becomes a failure named after itself, and validation goes on to the fields that
  // follow.
  Value config = Value::Record({
      {"A", "required,no_such_rule", Value::Text("x")},
      {"B", "required", Value::Text("")},
  });
  EXPECT_EQ(failures(Validator().Struct("T", config)),
            (Lines{"T.A|A|no_such_rule", "T.B|B|required"}));
}

TEST(Struct, NotARecord) {
  Validator v;
  // Struct on anything other than a present record gives one plain error, not a field list, built
  // from the name it was given.
  EXPECT_EQ(v.Struct("Config", Value::Nil(Kind::Record)).Text(), "validator: (nil *Config)");
  EXPECT_EQ(v.Struct("string", Value::Text("x")).Text(), "validator: (nil string)");
}

TEST(Var, NamesAreEmpty) {
  Validator v;
  EXPECT_FALSE(v.Var(Value::Text("abc"), "required,lowercase"));
  EXPECT_EQ(v.Var(Value::Text("Acme"), "lowercase").Text(),
            "Key: '' Error:Field validation for '' failed on the 'lowercase' tag");
  // Through Var a dived element's namespace and field are just its index.
  EXPECT_EQ(failures(v.Var(Value::List({Value::Text("a"), Value::Text("B")}), "dive,lowercase")),
            Lines{"[1]|[1]|lowercase"});
  // An empty tag string checks nothing, so even empty text passes.
  EXPECT_FALSE(v.Var(Value::Text(""), ""));
}

TEST(RegisterRule, ReplacesRulesAndRefusesReservedNames) {
  Validator v;
  // Both fields fail before any registration: "/" is a directory, not a file path.
  Value config = Value::Record({
      {"Path", "filepath", Value::Text("/")},
      {"Port", "port", Value::Int(70000)},
  });
  EXPECT_EQ(failures(v.Struct("C", config)), (Lines{"C.Path|Path|filepath", "C.Port|Port|port"}));

  // RegisterRule returns an Error that tests false on success, and the new rule replaces the old
  // one of the same name, on v only.
  ASSERT_FALSE(v.RegisterRule("filepath", [](const Value& x) { return x.text == "/"; }));
  ASSERT_FALSE(v.RegisterRule("port", [](const Value& x) {
    return x.kind == Kind::Int && x.number > 0 && x.number < 65536;
  }));
  // After the replacements "/" passes the new filepath rule, while 70000 lies outside the range 1
  // to 65535 that the new port rule allows.
  EXPECT_EQ(failures(v.Struct("C", config)), Lines{"C.Port|Port|port"});
  // The standard rule is still there for another validator.
  EXPECT_FALSE(Validator().Var(Value::Text("/x"), "filepath"));

  const auto yes = [](const Value&) { return true; };
  // Control tags, and names that hold ',', '|' or '=', are all refused with the same message.
  for (std::string_view name :
       {"dive", "omitempty", "required", "keys", "-", "a,b", "a|b", "x=1"}) {
    SCOPED_TRACE(name);
    Error err = v.RegisterRule(std::string(name), yes);
    EXPECT_EQ(err.Text(),
              "Tag '" + std::string(name)
                  + "' either contains restricted characters or is the same as a restricted tag "
                    "needed for normal operation");
  }
  // An empty name and a null function each have a message of their own.
  EXPECT_EQ(v.RegisterRule("", yes).Text(), "function Key cannot be empty");
  EXPECT_EQ(v.RegisterRule("x", nullptr).Text(), "function cannot be empty");
  // Refused registrations changed nothing.
  EXPECT_EQ(failures(v.Var(Value::Text(""), "required")), Lines{"||required"});
}

} // namespace
} // namespace ostrel::validate
