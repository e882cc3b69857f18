// Execution of templates against records, JSON-like data and function sets, compared with the
// outputs and error texts of the language's reference implementation.
#include "lib/tmpl/template.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace ostrel::tmpl {
namespace {

// Fills in only the parameter types, the result type and whether the function may report an error.
// The variadic type keeps its default and is set afterwards where needed, as joins does.
Signature sig(std::vector<TypePtr> params, TypePtr result, bool canFail = false) {
  Signature s;
  s.params = std::move(params);
  s.result = std::move(result);
  s.canFail = canFail;
  return s;
}

// Puts a name, signature and body into a shared Func, so one function object can sit in a FuncMap
// and also be returned as a value.
FuncPtr fn(std::string name, Signature s, FuncBody body) {
  return std::make_shared<Func>(std::move(name), std::move(s), std::move(body));
}

// Uppercases byte by byte. Each char is cast to unsigned char before std::toupper, which keeps
// bytes above 0x7F out of the negative range that toupper does not accept.
std::string upper(std::string s) {
  for (char& c : s) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

// The type is built once, as a function-local static, and then shared. NilPtr's pointer type is
// formed from it, which is why the NilPtr errors name *main.Inner.
const TypePtr& innerType() {
  static const TypePtr t = NamedType(Kind::Struct, "main.Inner", {"Name", "Port"});
  return t;
}

// main.Cfg{Name: "acme", Count: 3, Enabled: true, Tags: {a b c}, Inner: {in 80}, M: {k: v}}
// with Inner's methods Fail() (string, error) and Greet(string) string.
Value cfgData() {
  // Built with false, unlike the records in RecordsWithTextPrintThroughIt, which are built with
  // true and print as *url.URL and &{1}. So {{.Inner}} prints as {in 80}.
  auto inner = std::make_shared<StructRecord>("main.Inner", false);
  inner->AddField("Name", Value::String("in")).AddField("Port", Value::Int(80));
  // Fail is declared able to fail and always does, which produces the "error calling Fail: boom"
  // case.
  inner->AddMethod("Fail",
                   sig({}, StringType(), true),
                   [](std::span<const Value>) -> Result<Value> { return Fail(NewError("boom")); });
  // Greet takes exactly one string. The cases call it with no argument, with an int, and through a
  // pipe, where the piped "x" becomes the last argument.
  inner->AddMethod(
      "Greet", sig({StringType()}, StringType()), [](std::span<const Value> a) -> Result<Value> {
        return Value::String("hi " + a[0].AsString());
      });
  auto cfg = std::make_shared<StructRecord>("main.Cfg", false);
  // Field order is the print order: {{.}} on this record gives {acme 3 true [a b c] {in 80} <nil>
  // 0 map[k:v]}. The lowercase private field is there to trigger the unexported-field error.
  cfg->AddField("Name", Value::String("acme"))
      .AddField("Count", Value::Int(3))
      .AddField("Enabled", Value::Bool(true))
      .AddField("Tags", Value::StringList({"a", "b", "c"}))
      .AddField("Inner", Value::FromRecord(inner))
      .AddField("NilPtr", Value::Nil(PointerTo(innerType())))
      .AddField("private", Value::Int(0))
      .AddField("M", Value::Map({{Value::String("k"), Value::String("v")}}, StringMapType()));
  return Value::FromRecord(cfg);
}

// What a JSON decoder gives for
// {"b":1,"a":2,"B":3,"10":4,"9":5,"port":80,"name":"x","n":null,"list":[1,"a",null],
//  "obj":{"x":"y"},"t":true,"e":""}: numbers are float64.
Value jsonData() {
  // All numbers are floats, so .port has type float64. That is why upper and add reject it, and
  // why eq .port 80 fails while eq .port 80.0 succeeds. Map keys come out in byte order, "10" <
  // "9" < "B" < "a" < "b", as the range case expects.
  return Value::MapOfStrings({
      {"b", Value::Float(1)},
      {"a", Value::Float(2)},
      {"B", Value::Float(3)},
      {"10", Value::Float(4)},
      {"9", Value::Float(5)},
      {"port", Value::Float(80)},
      {"name", Value::String("x")},
      {"n", Value::Nil()},
      {"list", Value::List({Value::Float(1), Value::String("a"), Value::Nil()})},
      {"obj", Value::MapOfStrings({{"x", Value::String("y")}})},
      {"t", Value::Bool(true)},
      {"e", Value::String("")},
  });
}

// This is the function set that render passes to every template by default, so each of its names
// is callable in the exec cases.
FuncMap testFuncs() {
  FuncMap m;
  // The map key is the Func's own name. emplace keeps the first entry if a name repeats.
  auto add = [&](FuncPtr f) { m.emplace(f->Name(), std::move(f)); };
  add(fn("div",
         sig({IntType(), IntType()}, IntType(), true),
         [](std::span<const Value> a) -> Result<Value> {
           // div checks for zero itself and reports it with Fail instead of dividing. So {{div 6
           // 2}} prints 3 and {{div 1 0}} stops with "error calling div: division by zero".
           if (a[1].AsInt() == 0) {
             return Fail(NewError("division by zero"));
           }
           return Value::Int(a[0].AsInt() / a[1].AsInt());
         }));
  add(fn("upper", sig({StringType()}, StringType()), [](std::span<const Value> a) -> Result<Value> {
    return Value::String(upper(a[0].AsString()));
  }));
  add(fn(
      "add", sig({IntType(), IntType()}, IntType()), [](std::span<const Value> a) -> Result<Value> {
        return Value::Int(a[0].AsInt() + a[1].AsInt());
      }));
  // joins has one fixed string, the separator in a[0], followed by any number of strings. For
  // joins "," "a" "b", i=1 appends "a" and i=2 appends ",b", giving "a,b". joins "-" alone gives
  // "". With "z" | joins "+" "y", the pipe makes the arguments "+", "y", "z", giving "y+z".
  Signature joins = sig({StringType()}, StringType());
  joins.variadic = StringType();
  add(fn("joins", joins, [](std::span<const Value> a) -> Result<Value> {
    std::string out;
    for (std::size_t i = 1; i < a.size(); ++i) {
      out += (i > 1 ? a[0].AsString() : "") + a[i].AsString();
    }
    return Value::String(out);
  }));
  // thrower throws instead of returning Fail. The expected "error calling thrower: bad" shows that
  // execution turns the exception's message into a call error.
  add(fn("thrower", sig({}, StringType()), [](std::span<const Value>) -> Result<Value> {
    throw std::runtime_error("bad");
  }));
  // ToUpper is never added to the map. It is only reachable as the value fn returns, whose result
  // type is ToUpper's own type. So call fn "x" prints X, while printing {{fn}} directly fails with
  // "func(string) string".
  auto toUpper = fn(
      "ToUpper", sig({StringType()}, StringType()), [](std::span<const Value> a) -> Result<Value> {
        return Value::String(upper(a[0].AsString()));
      });
  add(fn("fn", sig({}, toUpper->GoType()), [toUpper](std::span<const Value>) -> Result<Value> {
    return Value::FromFunc(toUpper);
  }));
  // isnil gives true only for a nil that arrives with interface kind, such as the nil literal or
  // nil data. A missing field fails before isnil is ever called.
  add(fn(
      "isnil", sig({InterfaceType()}, BoolType()), [](std::span<const Value> a) -> Result<Value> {
        return Value::Bool(a[0].GetKind() == Kind::Interface && a[0].IsNil());
      }));
  // f64 doubles its argument: 2 gives 4 and 2.5 gives 5. .Count is an int field, not an untyped
  // constant, so it is rejected as the wrong type.
  add(fn("f64", sig({Float64Type()}, Float64Type()), [](std::span<const Value> a) -> Result<Value> {
    return Value::Float(a[0].AsFloat() * 2);
  }));
  return m;
}

// Holds whatever output was written before a failure, together with the error text. Many cases
// expect both a partial output and an error.
struct Rendered {
  std::string out;
  std::string err;
};

// The default argument builds a new function set on each call. A parse error returns before
// Execute, so the output stays empty. An execution error keeps the output written so far.
Rendered render(std::string_view text, const Value& data, const FuncMap& funcs = testFuncs()) {
  Template t = Template::New("t");
  t.Funcs(funcs);
  Rendered r;
  if (Error err = t.Parse(text)) {
    r.err = err.Text();
    return r;
  }
  if (Error err = t.Execute(r.out, data)) {
    r.err = err.Text();
  }
  return r;
}

// The "data" column picks cfg, json, or, for any other name, a default Value treated as nil data.
TEST(Exec, BehavesAsTheReferenceImplementation) {
  struct Case {
    std::string_view data;
    std::string_view text;
    std::string_view out;
    std::string_view err;
  };

  // The expectations cover trim markers, which remove neighbouring white space including newlines
  // ("a  {{- 1 -}}  b" gives "a1b"). Missing map keys print <no value>, while missing struct
  // fields fail. Errors carry the template name, line:column and the failing node, and the output
  // up to the failure is kept: "line1\n  acme\n  " is written before .Foo fails at 3:5.
  const Case cases[] = {
      {"cfg", "a  {{- 1 -}}  b", "a1b", ""},
      {"cfg", "a \n\t {{- \"x\" }} \n b", "ax \n b", ""},
      {"cfg", "{{\"a\" -}} \n\n\tb", "ab", ""},
      {"cfg", "A\n{{ if false }}\nB\n{{ end }}\nC", "A\n\nC", ""},
      {"cfg", "A\n{{- if false }}\nB\n{{- end }}\nC", "A\nC", ""},
      {"cfg", "A\n{{ if false -}}\nB\n{{- end }}\nC", "A\n\nC", ""},
      {"cfg", "{{- if .Enabled }}\nenabled\n{{- end }}\ndone", "\nenabled\ndone", ""},
      {"cfg", "{{ if .Enabled -}}\n   enabled\n{{- end }}", "enabled", ""},
      {"cfg",
       "server {\n    listen 80;\n{{- range .Tags }}\n    server_name {{ . }};\n{{- end }}\n}\n",
       "server {\n    listen 80;\n    server_name a;\n    server_name b;\n    server_name c;\n}\n",
       ""},
      {"cfg", "{{ range $i, $e := .Tags }}{{ if $i }}, {{ end }}{{ $e }}{{ end }}", "a, b, c", ""},
      {"json",
       "{{ range $k, $v := . }}{{ $k }}={{ $v }};{{ end }}",
       "10=4;9=5;B=3;a=2;b=1;e=;list=[1 a <nil>];n=<no value>;name=x;obj=map[x:y];port=80;t=true;",
       ""},
      {"cfg",
       "{{range .Missing}}x{{else}}none{{end}}",
       "",
       "template: t:1:8: executing \"t\" at <.Missing>: can't evaluate field Missing in type "
       "main.Cfg"},
      {"json", "{{range .missing}}x{{else}}none{{end}}", "none", ""},
      {"cfg", "{{range .Tags}}{{if eq . \"b\"}}{{continue}}{{end}}{{.}}{{end}}", "ac", ""},
      {"cfg", "{{range .Tags}}{{if eq . \"b\"}}{{break}}{{end}}{{.}}{{end}}", "a", ""},
      {"cfg", "{{ range .Tags }}{{ $.Name }}/{{ . }} {{ end }}", "acme/a acme/b acme/c ", ""},
      {"cfg",
       "{{define \"row\"}}[{{.}}]{{end}}{{range .Tags}}{{template \"row\" .}}{{end}}",
       "[a][b][c]",
       ""},
      {"cfg", "{{ define \"T\" }}{{ .Name }}{{ end }}{{ template \"T\" }}", "<no value>", ""},
      {"cfg", "{{with .NilPtr}}{{.Name}}{{else}}no{{end}}", "no", ""},
      {"cfg", "{{ .Name | printf \"%q\" }}", "\"acme\"", ""},
      {"cfg", "{{.Name | printf \"%s-%d\" .Count}}", "%!s(int=3)-%!d(string=acme)", ""},
      {"cfg",
       "{{ 1.5 | printf \"%T\" }} {{ 1 | printf \"%T\" }} {{ 'a' | printf \"%T\" }} {{ 1e2 | "
       "printf \"%T\" }} {{ 0x10 | printf \"%T\" }} {{ 2i | printf \"%T\" }}",
       "float64 int int float64 int complex128",
       ""},
      {"json", "{{ index . \"zz\" }}/{{ .zz }}", "<no value>/<no value>", ""},
      {"cfg",
       "line1\n  {{ .Name }}\n  {{ .Foo }}",
       "line1\n  acme\n  ",
       "template: t:3:5: executing \"t\" at <.Foo>: can't evaluate field Foo in type main.Cfg"},
      {"cfg",
       "{{.Inner.Name}}:{{.Inner.Port}} {{.Inner}} {{.M}} {{.Tags}}",
       "in:80 {in 80} map[k:v] [a b c]",
       ""},
      {"cfg",
       "{{.Inner.Fail}}",
       "",
       "template: t:1:8: executing \"t\" at <.Inner.Fail>: error calling Fail: boom"},
      {"cfg", "{{.Inner.Greet \"bob\"}} {{\"x\" | .Inner.Greet}}", "hi bob hi x", ""},
      {"cfg",
       "{{.Inner.Greet}}",
       "",
       "template: t:1:8: executing \"t\" at <.Inner.Greet>: wrong number of args for Greet: want 1 "
       "got 0"},
      {"cfg",
       "{{.Inner.Greet 1}}",
       "",
       "template: t:1:15: executing \"t\" at <1>: expected string; found 1"},
      {"cfg",
       "{{.NilPtr.Name}}",
       "",
       "template: t:1:9: executing \"t\" at <.NilPtr.Name>: nil pointer evaluating "
       "*main.Inner.Name"},
      {"cfg",
       "{{.NilPtr.Foo}}",
       "",
       "template: t:1:9: executing \"t\" at <.NilPtr.Foo>: can't evaluate field Foo in type "
       "*main.Inner"},
      {"cfg",
       "{{.private}}",
       "",
       "template: t:1:2: executing \"t\" at <.private>: private is an unexported field of struct "
       "type main.Cfg"},
      {"cfg",
       "{{.Name 1}}",
       "",
       "template: t:1:2: executing \"t\" at <.Name>: Name has arguments but cannot be invoked as "
       "function"},
      {"cfg",
       "{{.Name.Foo}}",
       "",
       "template: t:1:7: executing \"t\" at <.Name.Foo>: can't evaluate field Foo in type string"},
      {"cfg",
       "{{.Tags.Foo}}",
       "",
       "template: t:1:7: executing \"t\" at <.Tags.Foo>: can't evaluate field Foo in type "
       "[]string"},
      {"json",
       "{{.n.bar}}",
       "",
       "template: t:1:4: executing \"t\" at <.n.bar>: nil pointer evaluating interface {}.bar"},
      {"json",
       "{{.n}} {{.missing}} {{.missing.deeper}} {{.obj.x}} {{.list}} {{.obj}}",
       "<no value> <no value> <no value> y [1 a <nil>] map[x:y]",
       ""},
      {"json",
       "{{.name.x}}",
       "",
       "template: t:1:7: executing \"t\" at <.name.x>: can't evaluate field x in type interface "
       "{}"},
      {"json",
       "{{range .list}}{{.x}}{{end}}",
       "",
       "template: t:1:17: executing \"t\" at <.x>: can't evaluate field x in type interface {}"},
      {"json",
       "{{upper .port}}",
       "",
       "template: t:1:8: executing \"t\" at <.port>: wrong type for value; expected string; got "
       "float64"},
      {"json",
       "{{upper .missing}}",
       "",
       "template: t:1:8: executing \"t\" at <.missing>: invalid value; expected string"},
      {"json",
       "{{add .port 1}}",
       "",
       "template: t:1:6: executing \"t\" at <.port>: wrong type for value; expected int; got "
       "float64"},
      {"cfg",
       "{{add .Count 1}} {{add 1 2}} {{add 1 \"x\"}}",
       "4 3 ",
       "template: t:1:37: executing \"t\" at <\"x\">: expected integer; found \"x\""},
      {"cfg",
       "{{add 1.5 2}}",
       "",
       "template: t:1:6: executing \"t\" at <1.5>: expected integer; found 1.5"},
      {"cfg",
       "{{upper 1}}",
       "",
       "template: t:1:8: executing \"t\" at <1>: expected string; found 1"},
      {"cfg",
       "{{upper nil}}",
       "",
       "template: t:1:8: executing \"t\" at <nil>: cannot assign nil to string"},
      {"cfg",
       "{{isnil nil}} {{isnil .Foo}}",
       "true ",
       "template: t:1:22: executing \"t\" at <.Foo>: can't evaluate field Foo in type main.Cfg"},
      {"nil",
       "{{isnil .}} {{.}} {{.foo}} {{print .}} {{printf \"%v\" .}}",
       "true <no value> <no value> <nil> <nil>",
       ""},
      {"cfg",
       "{{div 6 2}} {{div 1 0}}",
       "3 ",
       "template: t:1:14: executing \"t\" at <div 1 0>: error calling div: division by zero"},
      {"cfg",
       "{{thrower}}",
       "",
       "template: t:1:2: executing \"t\" at <thrower>: error calling thrower: bad"},
      {"cfg",
       "{{joins \",\" \"a\" \"b\"}} {{joins \"-\"}} {{\"z\" | joins \"+\" \"y\"}}",
       "a,b  y+z",
       ""},
      {"cfg",
       "{{joins}}",
       "",
       "template: t:1:2: executing \"t\" at <joins>: wrong number of args for joins: want at least "
       "1 got 0"},
      {"cfg",
       "{{add 1}}",
       "",
       "template: t:1:2: executing \"t\" at <add>: wrong number of args for add: want 2 got 1"},
      {"cfg",
       "{{call fn \"x\"}} {{call .Name}}",
       "X ",
       "template: t:1:18: executing \"t\" at <call .Name>: error calling call: non-function of "
       "type string"},
      {"cfg",
       "{{call fn 1}}",
       "",
       "template: t:1:2: executing \"t\" at <call fn 1>: error calling call: arg 0: value has type "
       "int; should be string"},
      {"cfg",
       "{{call fn}}",
       "",
       "template: t:1:2: executing \"t\" at <call fn>: error calling call: wrong number of args: "
       "got 0 want 1"},
      {"cfg",
       "{{f64 2}} {{f64 2.5}} {{f64 .Count}}",
       "4 5 ",
       "template: t:1:28: executing \"t\" at <.Count>: wrong type for value; expected float64; got "
       "int"},
      {"cfg",
       "{{1 2}}",
       "",
       "template: t:1:2: executing \"t\" at <1>: can't give argument to non-function 1"},
      {"cfg",
       "{{$x := 1}}{{$x 2}}",
       "",
       "template: t:1:13: executing \"t\" at <$x>: can't give argument to non-function $x"},
      {"cfg", "{{nil}}", "", "template: t:1:2: executing \"t\" at <nil>: nil is not a command"},
      {"cfg",
       "{{(1).Foo}}",
       "",
       "template: t:1:3: executing \"t\" at <1>: can't evaluate field Foo in type int"},
      {"cfg",
       "{{and 1 0 2}} {{and 1 2}} {{or 0 \"\" \"x\"}} [{{or 0 \"\"}}] {{not 0}} {{not .Tags}} "
       "{{and .Foo}}",
       "0 2 x [] true false ",
       "template: t:1:86: executing \"t\" at <.Foo>: can't evaluate field Foo in type main.Cfg"},
      {"cfg",
       "{{and}}",
       "",
       "template: t:1:2: executing \"t\" at <and>: wrong number of args for and: want at least 1 "
       "got 0"},
      {"cfg", "{{or .Count .Foo}}", "3", ""},
      {"cfg", "{{and 0 .Foo}} {{or 1 .Foo}}", "0 1", ""},
      {"cfg", "{{len \"héllo\"}} {{len .Tags}} {{len .M}}", "6 3 1", ""},
      {"cfg",
       "{{len 3}}",
       "",
       "template: t:1:2: executing \"t\" at <len 3>: error calling len: len of type int"},
      {"cfg",
       "{{len .NilPtr}}",
       "",
       "template: t:1:2: executing \"t\" at <len .NilPtr>: error calling len: len of nil pointer"},
      {"cfg",
       "{{index .Tags 1}} {{index .M \"k\"}}[{{index .M \"zz\"}}] {{index \"abc\" 1}}",
       "b v[] 98",
       ""},
      {"cfg",
       "{{index .Tags 5}}",
       "",
       "template: t:1:2: executing \"t\" at <index .Tags 5>: error calling index: index out of "
       "range: 5"},
      {"cfg",
       "{{index .Tags 3}}",
       "",
       "template: t:1:2: executing \"t\" at <index .Tags 3>: error calling index: reflect: slice "
       "index out of range"},
      {"cfg",
       "{{index 1 0}}",
       "",
       "template: t:1:2: executing \"t\" at <index 1 0>: error calling index: can't index item of "
       "type int"},
      {"cfg",
       "{{index nil 0}}",
       "",
       "template: t:1:2: executing \"t\" at <index nil 0>: error calling index: index of untyped "
       "nil"},
      {"cfg",
       "{{index .M 1}}",
       "",
       "template: t:1:2: executing \"t\" at <index .M 1>: error calling index: value has type int; "
       "should be string"},
      {"cfg",
       "{{index .Tags \"x\"}}",
       "",
       "template: t:1:2: executing \"t\" at <index .Tags \"x\">: error calling index: cannot index "
       "slice/array with type string"},
      {"cfg",
       "{{slice \"abcdef\" 1 3}} {{slice .Tags 1}} {{slice .Tags}} {{slice .Tags 0 1 2}}",
       "bc [b c] [a b c] [a]",
       ""},
      {"cfg",
       "{{slice \"abc\" 2 1}}",
       "",
       "template: t:1:2: executing \"t\" at <slice \"abc\" 2 1>: error calling slice: invalid "
       "slice index: 2 > 1"},
      {"cfg",
       "{{slice \"abc\" 0 1 2}}",
       "",
       "template: t:1:2: executing \"t\" at <slice \"abc\" 0 1 2>: error calling slice: cannot "
       "3-index slice a string"},
      {"cfg",
       "{{slice 1 0}}",
       "",
       "template: t:1:2: executing \"t\" at <slice 1 0>: error calling slice: can't slice item of "
       "type int"},
      {"cfg",
       "{{print 1 2 \"a\" \"b\" 3}}|{{println 1 \"a\"}}|{{printf \"%d-%s\" 1 \"x\"}}|{{print "
       "nil}}|{{print .Foo}}",
       "1 2ab3|1 a\n|1-x|<nil>|",
       "template: t:1:89: executing \"t\" at <.Foo>: can't evaluate field Foo in type main.Cfg"},
      {"cfg",
       "{{html \"<a href='x'>&\\\"\"}} {{html 1 2}} {{html nil}} {{html .Foo}}",
       "&lt;a href=&#39;x&#39;&gt;&amp;&#34; 1 2 &lt;no value&gt; ",
       "template: t:1:60: executing \"t\" at <.Foo>: can't evaluate field Foo in type main.Cfg"},
      {"cfg",
       "{{js \"a'b\\\"c<d>&=\\\\ \\u2028 \\x01\"}} {{js nil}}",
       "a\\'b\\\"c\\u003Cd\\u003E\\u0026\\u003D\\\\ \\u2028 \\u0001 \\u003Cno value\\u003E",
       ""},
      {"cfg", "{{urlquery \"a b&c=d/é\"}} {{urlquery \"a\" \"b\"}}", "a+b%26c%3Dd%2F%C3%A9 ab", ""},
      {"cfg",
       "{{eq 1 1}} {{eq 1 2 1}} {{eq \"a\" \"a\"}} {{ne 1 2}} {{lt 1 2}} {{le 2 2}} {{gt 1 2}} "
       "{{ge 2 1}} {{eq .Count 3}}",
       "true true true true true true false true true",
       ""},
      {"cfg",
       "{{eq .Foo nil}}",
       "",
       "template: t:1:5: executing \"t\" at <.Foo>: can't evaluate field Foo in type main.Cfg"},
      {"json", "{{eq .missing nil}} {{eq .missing \"\"}}", "true false", ""},
      {"cfg",
       "{{eq 1 \"a\"}}",
       "",
       "template: t:1:2: executing \"t\" at <eq 1 \"a\">: error calling eq: incompatible types for "
       "comparison"},
      {"cfg",
       "{{lt 1 1.5}}",
       "",
       "template: t:1:2: executing \"t\" at <lt 1 1.5>: error calling lt: incompatible types for "
       "comparison"},
      {"cfg",
       "{{lt true false}}",
       "",
       "template: t:1:2: executing \"t\" at <lt true false>: error calling lt: invalid type for "
       "comparison"},
      {"cfg",
       "{{eq 1}}",
       "",
       "template: t:1:2: executing \"t\" at <eq 1>: error calling eq: missing argument for "
       "comparison"},
      {"cfg",
       "{{eq .Tags .Tags}}",
       "",
       "template: t:1:2: executing \"t\" at <eq .Tags .Tags>: error calling eq: non-comparable "
       "type [a b c]: []string"},
      {"json",
       "{{eq .port 80}}",
       "",
       "template: t:1:2: executing \"t\" at <eq .port 80>: error calling eq: incompatible types "
       "for comparison"},
      {"json", "{{eq .port 80.0}} {{lt .port 100.0}}", "true true", ""},
      {"cfg",
       "{{lt \"a\" \"b\"}} {{lt .Inner 1}}",
       "true ",
       "template: t:1:17: executing \"t\" at <lt .Inner 1>: error calling lt: invalid type for "
       "comparison"},
      {"cfg", "{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "2", ""},
      {"cfg", "{{$x := 1}}{{range .Tags}}{{$x = .}}{{end}}{{$x}}", "c", ""},
      {"cfg", "{{$x := 1}}{{$x := 2}}{{$x}}", "2", ""},
      {"cfg", "{{with $y := .Inner}}{{$y.Name}}{{end}}", "in", ""},
      {"cfg",
       "{{with .Inner}}{{.Name}}{{else}}none{{end}} {{with .Foo}}x{{else}}none{{end}}",
       "in ",
       "template: t:1:51: executing \"t\" at <.Foo>: can't evaluate field Foo in type main.Cfg"},
      {"cfg", "{{range $i := .Tags}}{{$i}}{{end}}", "abc", ""},
      {"cfg",
       "{{range .Count}}x{{end}}",
       "",
       "template: t:1:8: executing \"t\" at <.Count>: range can't iterate over 3"},
      {"cfg",
       "{{range .Name}}x{{end}}",
       "",
       "template: t:1:8: executing \"t\" at <.Name>: range can't iterate over acme"},
      {"cfg",
       "{{range .NilPtr}}x{{end}}",
       "",
       "template: t:1:8: executing \"t\" at <.NilPtr>: range can't iterate over <nil>"},
      {"cfg",
       "{{template \"nope\"}}",
       "",
       "template: t:1:11: executing \"t\" at <{{template \"nope\"}}>: template \"nope\" not "
       "defined"},
      {"cfg",
       "{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}",
       "",
       "template: t:1:25: executing \"r\" at <{{template \"r\" .}}>: exceeded maximum template "
       "depth (1000)"},
      {"cfg", "{{block \"b\" .Name}}[{{.}}]{{end}}", "[acme]", ""},
      {"cfg", "{{.Inner.Name | printf \"%s:%d\" | printf \"%q\"}}", "\"in:%!d(MISSING)\"", ""},
      {"cfg",
       "{{(index .Tags 0)}} {{(.Inner).Name}} {{ (print \"a\" \"b\") | len }}",
       "a in 2",
       ""},
      {"cfg",
       "{{fn}}",
       "",
       "template: t:1:2: executing \"t\" at <{{fn}}>: can't print {{fn}} of type func(string) "
       "string"},
      {"cfg",
       "{{printf \"%v|%+v|%#v\" .Inner .Inner .Inner}}",
       "{in 80}|{Name:in Port:80}|main.Inner{Name:\"in\", Port:80}",
       ""},
      {"cfg", "{{printf \"%v\" .}}", "{acme 3 true [a b c] {in 80} <nil> 0 map[k:v]}", ""},
      {"cfg", "{{.}}", "{acme 3 true [a b c] {in 80} <nil> 0 map[k:v]}", ""},
      {"json",
       "{{.}}",
       "map[10:4 9:5 B:3 a:2 b:1 e: list:[1 a <nil>] n:<nil> name:x obj:map[x:y] port:80 t:true]",
       ""},
      {"cfg",
       "{{printf .Count}}",
       "",
       "template: t:1:9: executing \"t\" at <.Count>: wrong type for value; expected string; got "
       "int"},
      {"cfg",
       "{{printf}}",
       "",
       "template: t:1:2: executing \"t\" at <printf>: wrong number of args for printf: want at "
       "least 1 got 0"},
      {"cfg",
       "{{-3}} {{+3}} {{1_000}} {{0x1F}} {{1e3}} {{1.0}} {{'\\n'}} {{0b101}} {{0o17}}",
       "-3 3 1000 31 1000 1 10 5 15",
       ""},
      {"cfg",
       "{{99999999999999999999}}",
       "",
       "template: t:1: integer overflow: \"99999999999999999999\""},
      {"cfg", "{{ 1 | print 2 | print 3 }}", "32 1", ""},
      {"cfg", "{{ \"a\" | eq \"a\" }} {{ 3 | lt 1 }}", "true true", ""},
      {"cfg", "{{ .Count | and 1 }} {{ 0 | or \"\" }}", "3 0", ""},
      {"cfg", "{{true}} {{false}} {{\"s\"}} {{`raw`}}", "true false s raw", ""},
      {"cfg", "{{ index .M }}", "map[k:v]", ""},
      {"cfg", "{{ .M.k }} {{ .M.zz }}", "v <no value>", ""},
  };
  // Both data sets are built once and shared by all cases. Execution only reads them, so one case
  // cannot change another's data.
  const Value cfg = cfgData();
  const Value json = jsonData();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Any data name other than cfg or json gets a default Value. This is how the "nil" case
    // reaches {{.}} with nothing behind it.
    const Value data = c.data == "cfg" ? cfg : c.data == "json" ? json : Value();
    Rendered r = render(c.text, data);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// The missingkey option changes only field-style lookups on maps (.foo) and has no effect on
// index. Its effect also depends on the map's element type.
TEST(Exec, MissingKeyOptionAppliesToFieldLookupsOnly) {
  struct Case {
    std::string_view option;
    std::string_view text;
    bool anyMap; // map[string]interface {} rather than map[string]string
    std::string_view out;
    std::string_view err;
  };

  // With missingkey=zero, a map[string]string yields "" while map[string]interface {} yields <no
  // value>, because the zero value of an interface is nil. With missingkey=error, only .foo fails;
  // index . "foo" still prints <no value>.
  const Case cases[] = {
      {"", "[{{.foo}}]", false, "[<no value>]", ""},
      {"missingkey=invalid", "[{{.foo}}]", true, "[<no value>]", ""},
      {"", "[{{.foo.bar}}]", true, "[<no value>]", ""},
      {"missingkey=zero", "[{{.foo}}]", false, "[]", ""},
      {"missingkey=zero", "[{{.foo}}]", true, "[<no value>]", ""},
      {"missingkey=zero",
       "[{{.foo.bar}}]",
       true,
       "[",
       "template: t:1:7: executing \"t\" at <.foo.bar>: nil pointer evaluating interface {}.bar"},
      {"missingkey=zero", "[{{.m.foo}}]", true, "[]", ""},
      {"missingkey=error",
       "[{{.foo}}]",
       false,
       "[",
       "template: t:1:3: executing \"t\" at <.foo>: map has no entry for key \"foo\""},
      {"missingkey=error",
       "[{{.foo.bar}}]",
       true,
       "[",
       "template: t:1:7: executing \"t\" at <.foo.bar>: map has no entry for key \"foo\""},
      {"missingkey=error", "[{{index . \"foo\"}}]", true, "[<no value>]", ""},
  };
  // strings holds only "a". any also holds "m", an empty string map, so .m.foo under zero reaches
  // the string map's "" default.
  const Value strings = Value::Map({{Value::String("a"), Value::String("x")}}, StringMapType());
  const Value any =
      Value::MapOfStrings({{"a", Value::String("x")}, {"m", Value::Map({}, StringMapType())}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + std::string(c.text));
    Template t = Template::New("t");
    if (!c.option.empty()) {
      // Option and Parse return an Error that tests false on success, so ASSERT_FALSE means "no
      // error".
      ASSERT_FALSE(t.Option(c.option));
    }
    ASSERT_FALSE(t.Parse(c.text));
    std::string out;
    Error err = t.Execute(out, c.anyMap ? any : strings);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err.Text(), c.err);
  }
  // A value the option does not know is refused at once, naming the whole option text.
  EXPECT_EQ(Template::New("t").Option("missingkey=maybe").Text(),
            "unrecognized option: missingkey=maybe");
}

// With missingkey=error and nil data, .foo fails with a nil-data message instead of printing <no
// value>.
TEST(Exec, MissingKeyErrorOnNilData) {
  Template t = Template::New("t");
  ASSERT_FALSE(t.Option("missingkey=error"));
  ASSERT_FALSE(t.Parse("{{.foo}}"));
  std::string out;
  EXPECT_EQ(t.Execute(out, Value()).Text(),
            "template: t:1:2: executing \"t\" at <.foo>: nil data; no entry for key \"foo\"");
}

TEST(Exec, DurationsPrintAndCallMethodsAsGoDoes) {
  // 1,500,000,000 ns prints as 1.5s and Seconds gives 1.5. %d prints the raw nanoseconds, and
  // Round to 1,000,000,000 rounds up to 2s.
  const Value d = Value::FromDuration(Duration(1'500'000'000));
  EXPECT_EQ(render("{{.}} {{.Seconds}} {{printf \"%d %v %T\" . . .}} {{.Round 1000000000}}", d).out,
            "1.5s 1.5 1500000000 1.5s time.Duration 2s");
  // A duration keeps its 1.5s form when nested in a map and in a list.
  EXPECT_EQ(render("{{.}}", Value::MapOfStrings({{"d", d}, {"l", Value::List({d})}})).out,
            "map[d:1.5s l:[1.5s]]");
}

TEST(Exec, RecordsWithTextPrintThroughIt) {
  // Built with true and given a string through SetString. Printing uses that string everywhere
  // (directly, with %v, %s, %q, and inside a map), while field access such as .u.Host still reads
  // the fields, and %T reports *url.URL.
  auto url = std::make_shared<StructRecord>("url.URL", true);
  url->AddField("Host", Value::String("h")).SetString("http://h/");
  const Value data = Value::MapOfStrings({{"u", Value::FromRecord(url)}});
  EXPECT_EQ(render("{{.u}} {{.u.Host}} {{printf \"%v %s %q %T\" .u .u .u .u}} {{.}}", data).out,
            "http://h/ h http://h/ http://h/ \"http://h/\" *url.URL map[u:http://h/]");
  // Without a text, a pointer record prints as its struct at the top of an action.
  auto plain = std::make_shared<StructRecord>("main.P", true);
  plain->AddField("A", Value::Int(1));
  // With no string set, {{.}} gives {1} but print gives &{1}. html joins its operands, {1}, 2 and
  // nil, before escaping, so nil becomes &lt;no value&gt;.
  EXPECT_EQ(render("{{.}} {{print .}} {{html . 2 nil}}", Value::FromRecord(plain)).out,
            "{1} &{1} {1} 2&lt;no value&gt;");
}

// Parse can be called several times on one Template. A later define replaces an earlier one of the
// same name, and the main body comes from the last Parse.
TEST(Exec, DefinitionsAcrossParseCalls) {
  Template t = Template::New("t");
  ASSERT_FALSE(t.Parse(R"({{define "a"}}A1{{end}}{{template "a"}})"));
  ASSERT_FALSE(t.Parse(R"({{define "a"}}A2{{end}}{{template "a"}})"));
  // A body of white space and comments never replaces a real one.
  ASSERT_FALSE(t.Parse(R"({{define "a"}} {{/* c */}} {{end}}{{template "a"}})"));
  std::string out;
  // Execute runs "t", whose body from the last Parse is {{template "a"}}. That resolves to A2,
  // because the third Parse's blank body does not replace it.
  EXPECT_FALSE(t.Execute(out, Value()));
  EXPECT_EQ(out, "A2");

  out.clear();
  // ExecuteTemplate picks a definition by name. An unknown name fails, naming the template it was
  // looked up through.
  EXPECT_FALSE(t.ExecuteTemplate(out, "a", Value()));
  EXPECT_EQ(out, "A2");
  EXPECT_EQ(t.ExecuteTemplate(out, "nope", Value()).Text(),
            "template: no template \"nope\" associated with template \"t\"");
  ASSERT_TRUE(t.Lookup("a").has_value());
  EXPECT_FALSE(t.Lookup("nope").has_value());
  // DefinedNames lists "a" before "t", the order this test expects.
  EXPECT_EQ(t.DefinedNames(), (std::vector<std::string>{"a", "t"}));

  // A template that was created but never parsed cannot be executed.
  EXPECT_EQ(Template::New("x").Execute(out, Value()).Text(),
            "template: x: \"x\" is an incomplete or empty template");
  // Two defines of one name inside a single Parse are an error, unlike redefinition across
  // separate Parse calls.
  EXPECT_EQ(Template::New("t").Parse(R"({{define "x"}}1{{end}}{{define "x"}}2{{end}})").Text(),
            "template: t:1: template: multiple definition of template \"x\"");
}

// A name in the FuncMap replaces the built-in of the same name, so slice returns "mine". A
// function name that is not defined is caught by Parse, whose error carries only a line number and
// no column.
TEST(Exec, FunctionSetReplacesBuiltinsAndIsCheckedAtParse) {
  FuncMap funcs;
  funcs.emplace("slice",
                fn("slice",
                   sig({InterfaceType()}, StringType()),
                   [](std::span<const Value>) -> Result<Value> { return Value::String("mine"); }));
  EXPECT_EQ(render("{{slice 1}}", Value(), funcs).out, "mine");
  EXPECT_EQ(render("{{nofunc 1}}", Value(), funcs).err,
            "template: t:1: function \"nofunc\" not defined");
}

TEST(Exec, FunctionErrorsStayVisibleThroughTheExecError) {
  // errGone is static, so the lambda returns this very Error and Is can match the execution error
  // against it.
  static const Error errGone = NewError("gone");
  FuncMap funcs;
  funcs.emplace("fetch",
                fn("fetch",
                   sig({}, StringType(), true),
                   [](std::span<const Value>) -> Result<Value> { return Fail(errGone); }));
  Template t = Template::New("t");
  t.Funcs(funcs);
  ASSERT_FALSE(t.Parse("a{{fetch}}b"));
  std::string out;
  Error err = t.Execute(out, Value());
  // Output written before the failing call stays, so "a" is kept and "b" is never reached.
  EXPECT_EQ(out, "a");
  EXPECT_EQ(err.Text(), "template: t:1:3: executing \"t\" at <fetch>: error calling fetch: gone");
  // Is must still find errGone inside the error Execute returns, so a function's own error
  // survives being wrapped with the template position.
  EXPECT_TRUE(Is(err, errGone));
}

// Each case sets one limit and runs it against a list of 100 ints.
TEST(Exec, LimitsStopHostileTemplates) {
  struct Case {
    std::string_view name;
    std::string_view text;
    Limits limits;
    std::string_view outPrefix;
    std::string_view err;
  };

  // Output: 100 items of 10 bytes each, cut at exactly 25 bytes, so the limit can split a text
  // node. Depth: 50 x's are written before the 51st nested call fails. Steps: a 100×100 nested
  // range needs 10,000 iterations against a limit of 1000. Stack: recursion that writes nothing
  // stops on 64<<10 = 65536 bytes of stack. Branching: each level drops one item and recurses
  // twice, so 100 levels would mean 2^100 calls.
  const Case cases[] = {
      {"output",
       "{{range .}}0123456789{{end}}",
       Limits{.maxOutput = 25},
       "0123456789012345678901234",
       "template: t:1:11: executing \"t\" at <0123456789>: exceeded maximum output size (25 "
       "bytes)"},
      {"depth",
       R"({{define "r"}}x{{template "r" .}}{{end}}{{template "r" .}})",
       Limits{.maxDepth = 50},
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
       "template: t:1:26: executing \"r\" at <{{template \"r\" .}}>: exceeded maximum template "
       "depth (50)"},
      {"steps",
       "{{range .}}{{range $}}{{end}}{{end}}",
       Limits{.maxSteps = 1000},
       "",
       "template: t:1:19: executing \"t\" at <$>: exceeded maximum number of steps (1000)"},
      {"stack",
       R"({{define "r"}}{{template "r" .}}{{end}}{{template "r" .}})",
       Limits{.maxStack = 64 << 10},
       "",
       "exceeded maximum nesting (65536 bytes of stack)"},
      // Branching recursion: shallow, but exponential without a bound on the work.
      {"branching",
       R"({{define "b"}}{{if .}}{{template "b" (slice . 1)}}{{template "b" (slice . 1)}}{{end}}{{end}}{{template "b" .}})",
       Limits{.maxSteps = 5000},
       "",
       "exceeded maximum number of steps (5000)"},
  };
  // 100 elements give the output case 1000 bytes to write and the branching case 100 levels of
  // recursion.
  std::vector<Value> items(100, Value::Int(1));
  const Value data = Value::List(items);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Template t = Template::New("t");
    t.SetLimits(c.limits);
    ASSERT_FALSE(t.Parse(c.text));
    std::string out;
    Error err = t.Execute(out, data);
    EXPECT_EQ(out, c.outPrefix);
    // Only a substring has to match, because the stack and branching expectations give just the
    // end of the message.
    EXPECT_NE(err.Text().find(c.err), std::string::npos) << err.Text();
  }
}

// With no limits set, recursion must stop at the depth limit of 1000 before it uses up the stack
// of a newly started thread.
TEST(Exec, DefaultDepthLimitFitsAWorkerStack) {
  Template t = Template::New("t");
  ASSERT_FALSE(t.Parse(R"({{define "r"}}{{template "r" .}}{{end}}{{template "r" .}})"));
  std::string err;
  // Run on a fresh thread: worker threads, not the main one, execute templates.
  std::thread([&] {
    std::string out;
    // err is written inside the thread and read only after join, so the thread has finished
    // writing it first.
    err = t.Execute(out, Value()).Text();
  }).join();
  EXPECT_NE(err.find("exceeded maximum template depth (1000)"), std::string::npos) << err;
}

// Four threads each run Execute 50 times on one shared Template and one shared data value, each
// writing to its own string. Every final output must equal a single-threaded run.
TEST(Exec, OneTemplateServesManyThreads) {
  Template t = Template::New("t");
  t.Funcs(testFuncs());
  ASSERT_FALSE(t.Parse(
      R"({{define "row"}}{{.}}={{upper .}};{{end}}{{range .Tags}}{{template "row" .}}{{end}})"));
  const Value data = cfgData();
  std::vector<std::string> outs(4);
  std::vector<std::thread> threads;
  for (auto& out : outs) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // The output is cleared before each run, because Execute appends to what is already there.
        // Without it the final string would be fifty copies.
        out.clear();
        EXPECT_FALSE(t.Execute(out, data));
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  for (const auto& out : outs) {
    // Each Tags element goes through the "row" template, so a, b, c become a=A;b=B;c=C;.
    EXPECT_EQ(out, "a=A;b=B;c=C;");
  }
}

} // namespace
} // namespace ostrel::tmpl
