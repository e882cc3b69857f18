// Parses and executes arbitrary template text against fixed data, and uses the text as a printf
// format: neither may crash, hang or grow without bound.
#include "lib/tmpl/fmt.hpp"
#include "lib/tmpl/template.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace ostrel::tmpl;

// Builds the dot value with one entry per kind the executor handles: non-ASCII string, float,
// signed and sized unsigned integers, bool, nil, a mixed list, a string list, bytes, a struct
// record, a typed nil pointer to that struct, a duration of 1.5 seconds (1'500'000'000 ns) and a
// nested map.
Value fuzzData() {
  auto inner = std::make_shared<StructRecord>("main.Inner", true);
  inner->AddField("Name", Value::String("in")).AddField("Port", Value::Int(80));
  return Value::MapOfStrings({
      {"s", Value::String("h\xc3\xa9llo")},
      {"n", Value::Float(1.5)},
      {"i", Value::Int(-3)},
      {"u", Value::Uint(7, Uint8Type())},
      {"b", Value::Bool(true)},
      {"nil", Value::Nil()},
      {"list", Value::List({Value::Int(1), Value::String("a"), Value::Nil()})},
      {"tags", Value::StringList({"a", "b"})},
      {"bytes", Value::Bytes("hi")},
      {"rec", Value::FromRecord(inner)},
      {"nilrec", Value::Nil(PointerTo(NamedType(Kind::Struct, "main.Inner", {"Name", "Port"})))},
      {"d", Value::FromDuration(ostrel::Duration(1'500'000'000))},
      {"m", Value::MapOfStrings({{"x", Value::String("y")}})},
  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the data is built once per process rather than once per input.
  static const Value dot = fuzzData();
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Template t = Template::New("fuzz");
  // The output, depth, stack and step caps keep each run bounded, whatever loops or recursion the
  // text asks for; maxOutput is 1 << 14 = 16384 bytes.
  t.SetLimits(Limits{.maxOutput = 1 << 14, .maxDepth = 20, .maxStack = 1 << 20, .maxSteps = 500});
  if (!t.Parse(text)) {
    std::string out;
    (void)t.Execute(out, dot);
  }

  // Sprintf gets three arguments: whichever entry Entries lists first, the whole map and the
  // integer 5. Its verbs therefore meet a scalar or other value, a map and an integer, and extra
  // or missing verbs are exercised.
  const std::vector<Value> args = {dot.Entries().begin()->second, dot, Value::Int(5)};
  (void)Sprintf(text, args);
  return 0;
}
