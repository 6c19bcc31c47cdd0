#include "nodes/node_settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "core/nearest_name.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::settings {

using core::Value;
using core::ValueMap;
using workflow::NodeError;

namespace {

[[noreturn]] void misuse(std::string_view what, std::string_view key) {
  std::fprintf(stderr, "node settings: %.*s for `%.*s`\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(key.size()), key.data());
  std::abort();
}

// One read value: the value in its kind (null for a port of any kind and for an array, which
// the node takes from its inputs), and a word's position.
struct Read {
  Value value;
  std::size_t position = 0;
};

std::vector<std::string_view> word_views(const SettingDef& s) {
  return std::vector<std::string_view>(s.words.begin(), s.words.end());
}

std::string integer_range_text(std::int64_t min, std::int64_t max) {
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  if (min == lowest && max == highest) return "an integer";
  if (max == highest) return fmt::format("an integer of {} or more", min);
  if (min == lowest) return fmt::format("an integer of {} or less", max);
  return fmt::format("an integer from {} to {}", min, max);
}

std::string number_range_text(const SettingDef& s) {
  const auto n = [](double x) { return core::text_forms::float_display(x); };
  if (s.min_number && s.max_number)
    return fmt::format("a finite number {} {} and at most {}", s.above_min ? "greater than" : "of at least",
                       n(*s.min_number), n(*s.max_number));
  if (s.min_number) return fmt::format("a finite number {} {}", s.above_min ? "greater than" : "of at least", n(*s.min_number));
  if (s.max_number) return fmt::format("a finite number of at most {}", n(*s.max_number));
  return "a finite number";
}

// The given value as a refusal quotes it, in the terms the package's Python users write.
std::string number_text(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  return core::text_forms::float_debug(x);
}

Result<Read, NodeError> read_count(const SettingDef& s, const ValueMap& map) {
  const auto max = static_cast<std::uint64_t>(std::max<std::int64_t>(s.max_integer, 0));
  if (s.min_integer == 1) {
    VERIDED_TRY(n, node_config::bounded_positive_count(map, s.key, 1, max));
    return Read{Value(static_cast<std::int64_t>(*n))};
  }
  VERIDED_TRY(n, node_config::bounded_count(map, s.key, 0, max));
  if (s.min_integer > 1 && *n < static_cast<std::uint64_t>(s.min_integer))
    return std::unexpected(NodeError::invalid_input(s.key, integer_range_text(s.min_integer, s.max_integer),
                                                    fmt::format("{}", *n)));
  return Read{Value(static_cast<std::int64_t>(*n))};
}

Result<Read, NodeError> read_integer(const SettingDef& s, const ValueMap& map) {
  const std::string range = integer_range_text(s.min_integer, s.max_integer);
  const Value& given = *map.find(s.key);
  if (!given.is_integer()) return std::unexpected(node_config::wrong_kind(s.key, range, given));
  const std::int64_t n = given.as_integer();
  if (n < s.min_integer || n > s.max_integer)
    return std::unexpected(NodeError::invalid_input(s.key, range, fmt::format("{}", n)));
  return Read{Value(n)};
}

Result<Read, NodeError> read_number(const SettingDef& s, const ValueMap& map) {
  const std::string range = number_range_text(s);
  const Value& given = *map.find(s.key);
  if (!given.is_integer() && !given.is_float()) return std::unexpected(node_config::wrong_kind(s.key, range, given));
  VERIDED_TRY(x, node_config::number_or(map, s.key, 0.0));
  const bool below = s.min_number && (s.above_min ? !(*x > *s.min_number) : !(*x >= *s.min_number));
  const bool above = s.max_number && !(*x <= *s.max_number);
  if (!std::isfinite(*x) || below || above)
    return std::unexpected(NodeError::invalid_input(s.key, range, number_text(*x)));
  return Read{Value(*x)};
}

// A list of words goes through the one list reader, which also refuses an empty list: a
// control given no word to run would do nothing and report it as if it had looked.
Result<Read, NodeError> read_words(const SettingDef& s, const ValueMap& map) {
  VERIDED_TRY(positions, node_config::optional_words(map, s.key, word_views(s)));
  core::Array words;
  for (const std::size_t at : **positions) words.push_back(Value::from_str(s.words[at]));
  return Read{Value(std::move(words))};
}

Result<Read, NodeError> read_of_kind(const SettingDef& s, const ValueMap& map, std::string_view expected,
                                     bool (Value::*is)() const) {
  const Value& given = *map.find(s.key);
  if (!(given.*is)()) return std::unexpected(node_config::wrong_kind(s.key, expected, given));
  return Read{given};
}

// The setting's value in `map`, read by its kind: none when absent or null.
Result<std::optional<Read>, NodeError> read_given(const SettingDef& s, const ValueMap& map) {
  const Value* given = map.find(s.key);
  if (given == nullptr || given->is_null()) return std::optional<Read>{};
  // A port of any kind and an array are judged, never copied: the node takes them from its inputs.
  Result<Read, NodeError> read = Read{};
  switch (s.kind) {
    case SettingKind::Bool: read = read_of_kind(s, map, "a boolean", &Value::is_bool); break;
    case SettingKind::Count: read = read_count(s, map); break;
    case SettingKind::Integer: read = read_integer(s, map); break;
    case SettingKind::Number: read = read_number(s, map); break;
    case SettingKind::Text: read = read_of_kind(s, map, "a string", &Value::is_string); break;
    case SettingKind::Word: {
      const std::vector<std::string_view> known = word_views(s);
      auto at = node_config::read_word(*given, s.key, known);
      if (!at) return std::unexpected(std::move(at).error());
      read = Read{Value::from_str(s.words[*at]), *at};
      break;
    }
    case SettingKind::Texts: {
      auto texts = node_config::optional_texts(map, s.key);
      if (!texts) return std::unexpected(std::move(texts).error());
      read = Read{*given};
      break;
    }
    case SettingKind::Words: read = read_words(s, map); break;
    case SettingKind::Object: read = read_of_kind(s, map, "an object", &Value::is_object); break;
    case SettingKind::Array:
      if (!given->is_array()) return std::unexpected(node_config::wrong_kind(s.key, "an array", *given));
      break;
    case SettingKind::Any: break;
  }
  if (!read) return std::unexpected(std::move(read).error());
  return std::optional<Read>(std::move(*read));
}

// A default's word position, for a Word setting whose default is one of its words.
std::size_t default_position(const SettingDef& s) {
  if (s.kind != SettingKind::Word || !s.default_value.is_string()) return 0;
  const auto at = std::ranges::find(s.words, s.default_value.as_string().view());
  return at == s.words.end() ? 0 : static_cast<std::size_t>(at - s.words.begin());
}

// The declared keys as the run-time check lists them: the ports, then the configuration keys.
std::vector<std::string> declared_names(const NodeSettings& settings) {
  std::vector<std::string> names;
  for (const bool ports : {true, false})
    for (const SettingDef& s : settings.entries)
      if ((s.read != SettingRead::Construction) == ports) names.push_back(s.key);
  return names;
}

// Whether a read value is kept: a port of any kind and an array stay in the node's inputs, and
// so does an object a node is fed (it may be large; a configured one is kept once, when made).
bool kept(const SettingDef& s, bool at_run) {
  if (s.kind == SettingKind::Object) return !at_run;
  return s.kind != SettingKind::Any && s.kind != SettingKind::Array;
}

}  // namespace

bool Values::has(std::string_view key) const { return values_.find(key) != nullptr; }

const Value& Values::value(std::string_view key) const {
  const Value* v = values_.find(key);
  if (v == nullptr) misuse("no value read", key);
  return *v;
}

std::uint64_t Values::count(std::string_view key) const {
  const Value& v = value(key);
  if (!v.is_integer() || v.as_integer() < 0) misuse("not a count", key);
  return static_cast<std::uint64_t>(v.as_integer());
}

std::int64_t Values::integer(std::string_view key) const {
  const Value& v = value(key);
  if (!v.is_integer()) misuse("not an integer", key);
  return v.as_integer();
}

double Values::number(std::string_view key) const {
  const Value& v = value(key);
  if (v.is_integer()) return static_cast<double>(v.as_integer());
  if (!v.is_float()) misuse("not a number", key);
  return v.as_float();
}

bool Values::flag(std::string_view key) const {
  const Value& v = value(key);
  if (!v.is_bool()) misuse("not a flag", key);
  return v.as_bool();
}

const core::SharedText& Values::text(std::string_view key) const {
  const Value& v = value(key);
  if (!v.is_string()) misuse("not a text", key);
  return v.as_string();
}

std::size_t Values::word(std::string_view key) const {
  for (const auto& [name, position] : words_)
    if (name == key) return position;
  misuse("not a word", key);
}

std::vector<std::string> Values::texts(std::string_view key) const {
  const Value& v = value(key);
  if (!v.is_array()) misuse("not a list of texts", key);
  std::vector<std::string> out;
  for (const Value& item : v.as_array()) {
    if (!item.is_string()) misuse("not a list of texts", key);
    out.push_back(item.as_string().str());
  }
  return out;
}

const ValueMap& Values::object(std::string_view key) const {
  const Value& v = value(key);
  if (!v.is_object()) misuse("not an object", key);
  return v.as_object();
}

const core::Array& Values::array(std::string_view key) const {
  const Value& v = value(key);
  if (!v.is_array()) misuse("not an array", key);
  return v.as_array();
}

std::optional<std::string> Values::optional_text(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return text(key).str();
}

std::optional<bool> Values::optional_flag(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return flag(key);
}

std::vector<std::string> Values::texts_or_none(std::string_view key) const {
  return has(key) ? texts(key) : std::vector<std::string>{};
}

Result<std::string, NodeError> required_text(const Values& values, std::string_view key) {
  if (!values.has(key)) return std::unexpected(NodeError::missing_input(std::string(key)));
  return values.text(key).str();
}

void Values::set(std::string_view key, Value value, std::size_t word_position) {
  values_.insert(core::SharedText(key), std::move(value));
  std::erase_if(words_, [&](const auto& entry) { return entry.first == key; });
  words_.emplace_back(std::string(key), word_position);
}

Result<void, NodeError> check_keys(std::string_view type_name, const NodeSettings& settings, const ValueMap& config) {
  VERIDED_TRY(opt_out, node_config::flag_or(config, workflow::kAllowUnknownKeys, false));
  if (settings.open || *opt_out) return {};
  std::vector<std::string> unknown;
  for (const auto& [key, value] : config)
    if (key != workflow::kAllowUnknownKeys && settings.find(key.view()) == nullptr) unknown.push_back(key.str());
  if (unknown.empty()) return {};
  std::vector<std::string> names = declared_names(settings);
  const std::vector<std::string_view> known(names.begin(), names.end());
  const auto nearest = core::nearest_names(unknown.front(), known, 1);
  std::optional<std::string> suggestion;
  if (!nearest.empty()) suggestion.emplace(nearest.front());
  return std::unexpected(NodeError::unknown_parameters(std::string(type_name), std::move(unknown), std::move(names),
                                                       std::move(suggestion)));
}

Result<Values, NodeError> read_when_made(std::string_view type_name, const NodeSettings& settings,
                                         const ValueMap& config) {
  if (auto keys = check_keys(type_name, settings, config); !keys) return std::unexpected(std::move(keys).error());
  Values values;
  for (const SettingDef& s : settings.entries) {
    // A setting read at run time takes its configured value as an input: its kind is judged now.
    VERIDED_TRY(given, read_given(s, config));
    if (s.read == SettingRead::Run || !kept(s, false)) continue;
    if (*given)
      values.set(s.key, std::move((*given)->value), (*given)->position);
    else if (!s.default_value.is_null())
      values.set(s.key, s.default_value, default_position(s));
  }
  // A setting only a made node reads and cannot do without is refused now, once every given
  // value has been judged: there is no later read at which to miss it.
  for (const SettingDef& s : settings.entries) {
    if (s.read != SettingRead::Construction || !s.required) continue;
    const Value* given = config.find(s.key);
    const bool missing = kept(s, false) ? !values.has(s.key)
                                        : given == nullptr || (s.kind != SettingKind::Any && given->is_null());
    if (missing) return std::unexpected(NodeError::missing_input(s.key));
  }
  return values;
}

Result<Values, NodeError> read_when_run(const NodeSettings& settings, const ValueMap& inputs, const Values* made) {
  Values values;
  for (const SettingDef& s : settings.entries) {
    if (s.read == SettingRead::Construction) continue;
    VERIDED_TRY(given, read_given(s, inputs));
    // A required port of any kind may be null (it forwards whatever it is given); a required
    // setting of a kind has no value when null.
    const bool missing = s.kind == SettingKind::Any ? inputs.find(s.key) == nullptr : !*given;
    if (!kept(s, true)) {
      if (s.required && missing) return std::unexpected(NodeError::missing_input(s.key));
      continue;
    }
    if (*given) {
      values.set(s.key, std::move((*given)->value), (*given)->position);
    } else if (made != nullptr && made->has(s.key)) {
      values.set(s.key, made->value(s.key), s.kind == SettingKind::Word ? made->word(s.key) : 0);
    } else if (!s.default_value.is_null()) {
      values.set(s.key, s.default_value, default_position(s));
    } else if (s.required && missing) {
      return std::unexpected(NodeError::missing_input(s.key));
    }
  }
  return values;
}

workflow::NodeMetadata declared(workflow::NodeMetadata metadata, NodeSettings settings) {
  metadata.inputs = workflow::declared_inputs(settings, false);
  metadata.config = workflow::declared_config(settings, false);
  metadata.settings = std::move(settings);
  return metadata;
}

workflow::NodeMetadata declared_metadata(std::string_view type_name, std::string_view description,
                                         std::string_view category, std::vector<std::string> tags,
                                         NodeSettings settings, std::vector<workflow::ParamDef> outputs,
                                         std::string_view version) {
  return declared(builtin::builtin_metadata(type_name, description, category, std::move(tags), {}, std::move(outputs),
                                            version),
                  std::move(settings));
}

}  // namespace verided::nodes::settings
