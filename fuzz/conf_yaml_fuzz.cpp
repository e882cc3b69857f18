// Fuzzes the YAML configuration reader: the parse step of the loader, the tree and the decoding
// into the configuration records. Any input must end in a result or an error, never a crash or a
// hang.
#include "conf/config.hpp"
#include "conf/decode.hpp"
#include "conf/tree.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::conf;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = ParseYaml(text);
  if (tree) {
    Config c;
    (void)Decode(*tree, ConfType::YAML, c);
  }
  return 0;
}
