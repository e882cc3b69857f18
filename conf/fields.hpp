// The field tables of the configuration records: one row per key, naming the field, its key in
// each format and its validation rules. The readers, the validator and the debug dump all walk
// these tables, so a key is declared in exactly one place.
#pragma once

#include "conf/config.hpp"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::conf {

template <class R>
using Member = std::variant<std::string R::*,
                            std::optional<std::string> R::*,
                            bool R::*,
                            std::optional<bool> R::*,
                            Duration R::*,
                            std::optional<ConfTime> R::*,
                            std::optional<LdapUri> R::*,
                            std::optional<std::vector<std::string>> R::*,
                            std::optional<std::vector<ALog>> R::*,
                            std::optional<std::vector<ELog>> R::*,
                            std::optional<LdapServer> R::*,
                            std::optional<std::map<std::string, Permission>> R::*,
                            std::optional<std::map<std::string, std::optional<Tenant>>> R::*>;

template <class R>
struct FieldDef {
  std::string_view name; // the field's name in validation messages and the dump
  std::string_view json;
  std::string_view yaml;
  std::string_view toml;
  // Validation rules. "omitempty" on an optional field means "only when the key was given".
  std::string_view rules;
  Member<R> member;
};

template <class R>
std::span<const FieldDef<R>> Fields();

// The record's type name as validation messages and reader errors show it.
template <class R>
std::string_view TypeName();

} // namespace ostrel::conf
