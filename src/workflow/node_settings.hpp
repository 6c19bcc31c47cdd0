// The declaration of a node type's settings: every key a node of the type reads, from its
// configuration when it is made or from its inputs when it runs, with the key's kind, its
// bounds or known words, its default and its description. A type's registered input ports
// and its `config` list are both made from this one declaration, so what is listed is what
// is read. Plain immutable values; safe to share between threads.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace verided::workflow {

struct ParamDef;

// What a setting holds. `Count` is a non-negative Integer, `Number` an Integer or a finite
// Float, `Word` one of the setting's known words (case and separators folded), `Texts` and
// `Words` an Array of them.
enum class SettingKind { Bool, Count, Integer, Number, Text, Word, Texts, Words, Object, Array, Any };

// When a node reads the setting: from its configuration when it is made (`Construction`: it is
// no input port), from its inputs when it runs (`Run`: an input port; a configured value is the
// port's value unless a connection feeds it), or both (the configured value is read when the
// node is made and a fed input overrides it when it runs).
enum class SettingRead { Construction, Run, Both };

// One declared setting (or input port: a port is a setting of kind `Any` read at run time).
struct SettingDef {
  std::string key;
  SettingKind kind = SettingKind::Any;
  SettingRead read = SettingRead::Run;
  std::string description;
  core::Value default_value;  // null: none
  // Absent is refused as a missing input: at run time, or when made for a setting read only then.
  bool required = false;
  // Count and Integer bounds (inclusive).
  std::int64_t min_integer = std::numeric_limits<std::int64_t>::min();
  std::int64_t max_integer = std::numeric_limits<std::int64_t>::max();
  // Number bounds; a Number is always finite. `above_min`: the minimum itself is refused.
  std::optional<double> min_number;
  std::optional<double> max_number;
  bool above_min = false;
  std::vector<std::string> words;  // Word and Words: the known words, in the order their positions name
  // Array: the element kind of the registered port (Any unless given).
  SettingKind element = SettingKind::Any;
  // An Object, or an Array of Objects: the members each object holds, declared as a type's
  // settings are and read by the same reader, so a misspelt member is refused naming its place
  // ("policy.retention_day") rather than left at its default. None: a free-form map whose keys
  // are the user's own (headers, a document, a filter).
  std::vector<SettingDef> members;
};

// A node type's whole declaration. `open`: the type also takes keys beyond the declared ones
// (it gathers or forwards whatever reaches it), so no key is refused as unknown.
struct NodeSettings {
  std::vector<SettingDef> entries;
  bool open = false;

  const SettingDef* find(std::string_view key) const;
};

// The configuration key that, when exactly `true`, lets a node accept keys its type does not
// declare.
inline constexpr std::string_view kAllowUnknownKeys = "allow_unknown_config_keys";

// "bool", "count", "integer", "number", "text", "word", "texts", "words", "object", "array", "any".
std::string_view setting_kind_name(SettingKind kind);
// "construction", "run", "both".
std::string_view setting_read_name(SettingRead read);

// Whether a node's configuration sets that key to exactly true.
bool opts_out_of_key_check(const core::ValueMap& config);

// The registered input ports (settings read at run time, in declaration order) and the
// `config` list (settings read only when a node is made, then the opt-out key unless the
// declaration is open), with or without descriptions.
std::vector<ParamDef> declared_inputs(const NodeSettings& settings, bool with_descriptions);
std::vector<ParamDef> declared_config(const NodeSettings& settings, bool with_descriptions);

// The declaration as data: one object per setting with "key", "kind", "read", "default",
// "required", "description", "words" (an array, or null when the kind takes no words),
// "minimum"/"maximum" (null when unbounded), "exclusive_minimum" (whether the minimum itself
// is refused) and "members" (an object's declared members in the same form, or null for a
// free-form map or a setting of another kind), in declaration order.
core::Value describe_settings(const NodeSettings& settings);

}  // namespace verided::workflow
