/*
 * Turns a node type's settings declaration into the forms others consume: parameter lists for
 * inputs and configuration, and a nested value that describes every entry. Each entry goes to
 * exactly one of the two lists, depending on when it is read. The description is built by
 * recursion through the members of an entry. The declaration is only read, so the results are
 * independent copies.
 */
#include "workflow/node_settings.hpp"

#include "workflow/node.hpp"

namespace verided::workflow {

namespace {

// Maps the finer setting kinds onto the coarser parameter kinds: Word and Text both become String,
// Count and Integer both Integer. Only one element level is recorded, so an Array whose element is
// Array becomes Array(Array(Any)).
ParamType param_type(SettingKind kind, SettingKind element) {
  using K = ParamType::Kind;
  switch (kind) {
    case SettingKind::Bool: return K::Boolean;
    case SettingKind::Count:
    case SettingKind::Integer: return K::Integer;
    case SettingKind::Number: return K::Float;
    case SettingKind::Text:
    case SettingKind::Word: return K::String;
    case SettingKind::Texts:
    case SettingKind::Words: return ParamType::array_of(K::String);
    case SettingKind::Object: return K::Object;
    case SettingKind::Array: return ParamType::array_of(param_type(element, SettingKind::Any));
    case SettingKind::Any: return K::Any;
  }
  // Reached only by a value outside the enumerators; the switch has no default label, so compilers
  // can warn about an unhandled kind.
  return K::Any;
}

ParamDef param_of(const SettingDef& s, bool with_descriptions) {
  ParamDef p = ParamDef::make(core::SharedText(s.key), param_type(s.kind, s.element), s.required);
  // A null default stands for no default, so the parameter's optional stays empty instead of
  // holding a null value.
  if (!s.default_value.is_null()) p.default_value = s.default_value;
  if (with_descriptions && !s.description.empty()) p.description = s.description;
  return p;
}

// Entries read at run time, including those read at both times, are inputs a connection can feed;
// those read only at construction are configuration.
bool is_port(const SettingDef& s) { return s.read != SettingRead::Construction; }

bool takes_words(SettingKind kind) { return kind == SettingKind::Word || kind == SettingKind::Words; }

// The lower bound to publish, or null for none. A Count never goes below zero: a declared minimum
// of -5 gives 0, and 3 stays 3. For an Integer the smallest int64 means that no bound was
// declared.
core::Value minimum_of(const SettingDef& s) {
  if (s.kind == SettingKind::Count) return core::Value(std::max<std::int64_t>(s.min_integer, 0));
  if (s.kind == SettingKind::Integer && s.min_integer != std::numeric_limits<std::int64_t>::min())
    return core::Value(s.min_integer);
  if (s.kind == SettingKind::Number && s.min_number) return core::Value(*s.min_number);
  return core::Value();
}

// The largest int64 means no upper bound, for Count as well as Integer. A Number carries its bound
// as an optional instead.
core::Value maximum_of(const SettingDef& s) {
  if ((s.kind == SettingKind::Count || s.kind == SettingKind::Integer) &&
      s.max_integer != std::numeric_limits<std::int64_t>::max())
    return core::Value(s.max_integer);
  if (s.kind == SettingKind::Number && s.max_number) return core::Value(*s.max_number);
  return core::Value();
}

core::Value words_of(const SettingDef& s) {
  // Null says that words do not apply to this kind, while a word kind without listed words gives
  // an empty array.
  if (!takes_words(s.kind)) return core::Value();
  core::Array words;
  for (const std::string& w : s.words) words.push_back(core::Value::from_str(w));
  return core::Value(std::move(words));
}

// Declared ahead because members_of() and describe_entries() call each other.
core::Value describe_entries(const std::vector<SettingDef>& entries);

core::Value members_of(const SettingDef& s) {
  // Stops the recursion, and gives null instead of an empty array for an entry without members.
  if (s.members.empty()) return core::Value();
  return describe_entries(s.members);
}

core::Value describe_entries(const std::vector<SettingDef>& entries) {
  core::Array out;
  out.reserve(entries.size());
  for (const SettingDef& s : entries) {
    core::ValueMap entry;
    entry.insert("key", core::Value::from_str(s.key));
    entry.insert("kind", core::Value::from_str(setting_kind_name(s.kind)));
    entry.insert("read", core::Value::from_str(setting_read_name(s.read)));
    // Absent facts are inserted as null rather than skipped, so every entry has the same set of
    // keys.
    entry.insert("default", s.default_value);
    entry.insert("required", core::Value(s.required));
    entry.insert("description", core::Value::from_str(s.description));
    entry.insert("words", words_of(s));
    entry.insert("minimum", minimum_of(s));
    entry.insert("maximum", maximum_of(s));
    // True only when there is a numeric bound to exclude: a Number with minimum 0 and above_min
    // set publishes minimum 0 and true here, meaning that 0 itself is refused.
    entry.insert("exclusive_minimum", core::Value(s.kind == SettingKind::Number && s.above_min && s.min_number));
    entry.insert("members", members_of(s));
    out.push_back(core::Value(std::move(entry)));
  }
  return core::Value(std::move(out));
}

}  // namespace

const SettingDef* NodeSettings::find(std::string_view key) const {
  // The first entry with the key wins. The pointer refers into `entries`, so changing that vector
  // can invalidate it.
  for (const SettingDef& s : entries)
    if (s.key == key) return &s;
  return nullptr;
}

std::string_view setting_kind_name(SettingKind kind) {
  switch (kind) {
    case SettingKind::Bool: return "bool";
    case SettingKind::Count: return "count";
    case SettingKind::Integer: return "integer";
    case SettingKind::Number: return "number";
    case SettingKind::Text: return "text";
    case SettingKind::Word: return "word";
    case SettingKind::Texts: return "texts";
    case SettingKind::Words: return "words";
    case SettingKind::Object: return "object";
    case SettingKind::Array: return "array";
    case SettingKind::Any: return "any";
  }
  return "any";
}

std::string_view setting_read_name(SettingRead read) {
  switch (read) {
    case SettingRead::Construction: return "construction";
    case SettingRead::Run: return "run";
    case SettingRead::Both: return "both";
  }
  return "run";
}

// Keeps the order of the declaration. Without descriptions the parameters are otherwise the same.
std::vector<ParamDef> declared_inputs(const NodeSettings& settings, bool with_descriptions) {
  std::vector<ParamDef> out;
  for (const SettingDef& s : settings.entries)
    if (is_port(s)) out.push_back(param_of(s, with_descriptions));
  return out;
}

std::vector<ParamDef> declared_config(const NodeSettings& settings, bool with_descriptions) {
  std::vector<ParamDef> out;
  for (const SettingDef& s : settings.entries)
    if (!is_port(s)) out.push_back(param_of(s, with_descriptions));
  // A closed declaration also lists the opt-out key, even when it has no construction entries, so
  // that the key is itself a declared one. An open declaration gets no such entry.
  if (!settings.open) {
    ParamDef opt_out = ParamDef::make(core::SharedText(kAllowUnknownKeys), ParamType::Kind::Boolean, false);
    if (with_descriptions) opt_out.description = "When exactly true, keys the type does not declare are accepted";
    out.push_back(std::move(opt_out));
  }
  return out;
}

bool opts_out_of_key_check(const core::ValueMap& config) {
  const core::Value* value = config.find(kAllowUnknownKeys);
  // Only the boolean true opts out; a missing key, false, the string "true" or the number 1 leaves
  // the check on. The kind is tested before the value is read as a boolean.
  return value != nullptr && value->is_bool() && value->as_bool();
}

core::Value describe_settings(const NodeSettings& settings) { return describe_entries(settings.entries); }

}  // namespace verided::workflow
