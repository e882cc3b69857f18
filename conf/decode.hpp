// Fills the configuration records from a format-neutral tree, with each format's key matching,
// value forms and error texts.
#pragma once

#include "conf/config.hpp"
#include "conf/tree.hpp"

namespace ostrel::conf {

// Decodes root (the whole file) into c, using the field tables. Keys the model does not know are
// ignored; JSON and TOML keys also match in another letter case, an exact match preferred; YAML
// keys match exactly. Returns the first error (JSON, TOML) or all type errors at once (YAML).
Error Decode(const Node& root, ConfType fmt, Config& c);

} // namespace ostrel::conf
