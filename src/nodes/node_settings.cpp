#include "nodes/node_settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "core/nearest_name.hpp"
#include "core/result_try.hpp"
#include "core/setting_words.hpp"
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
// the node takes from its inputs), a word's position, and an object's declared members as read.
struct Read {
  Value value;
  std::size_t position = 0;
  std::shared_ptr<const Values> members;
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

// Each reader judges one given value (never null) and names `name` in its refusal: the key,
// or a member's place ("policy.retention_days", "metrics[2].kind").
Result<Read, NodeError> read_count(const SettingDef& s, const Value& given, std::string_view name) {
  const auto max = static_cast<std::uint64_t>(std::max<std::int64_t>(s.max_integer, 0));
  const std::uint64_t min = s.min_integer == 1 ? 1 : 0;
  VERIDED_TRY(n, node_config::ranged_count(&given, name, 0, min, max));
  if (s.min_integer > 1 && *n < static_cast<std::uint64_t>(s.min_integer))
    return std::unexpected(NodeError::invalid_input(std::string(name), integer_range_text(s.min_integer, s.max_integer),
                                                    fmt::format("{}", *n)));
  return Read{Value(static_cast<std::int64_t>(*n))};
}

Result<Read, NodeError> read_integer(const SettingDef& s, const Value& given, std::string_view name) {
  const std::string range = integer_range_text(s.min_integer, s.max_integer);
  if (!given.is_integer()) return std::unexpected(node_config::wrong_kind(name, range, given));
  const std::int64_t n = given.as_integer();
  if (n < s.min_integer || n > s.max_integer)
    return std::unexpected(NodeError::invalid_input(std::string(name), range, fmt::format("{}", n)));
  return Read{Value(n)};
}

bool number_within(const SettingDef& s, double x) {
  const bool below = s.min_number && (s.above_min ? !(x > *s.min_number) : !(x >= *s.min_number));
  const bool above = s.max_number && !(x <= *s.max_number);
  return std::isfinite(x) && !below && !above;
}

Result<Read, NodeError> read_number(const SettingDef& s, const Value& given, std::string_view name) {
  const std::string range = number_range_text(s);
  if (!given.is_integer() && !given.is_float()) return std::unexpected(node_config::wrong_kind(name, range, given));
  const double x = given.is_integer() ? static_cast<double>(given.as_integer()) : given.as_float();
  if (!number_within(s, x)) return std::unexpected(NodeError::invalid_input(std::string(name), range, number_text(x)));
  return Read{Value(x)};
}

// A list of words goes through the one list reader, which also refuses an empty list: a
// control given no word to run would do nothing and report it as if it had looked.
Result<Read, NodeError> read_words(const SettingDef& s, const Value& given, std::string_view name) {
  VERIDED_TRY(positions, node_config::optional_words(&given, name, word_views(s)));
  core::Array words;
  for (const std::size_t at : **positions) words.push_back(Value::from_str(s.words[at]));
  return Read{Value(std::move(words))};
}

Result<Read, NodeError> read_of_kind(const Value& given, std::string_view name, std::string_view expected,
                                     bool (Value::*is)() const) {
  if (!(given.*is)()) return std::unexpected(node_config::wrong_kind(name, expected, given));
  return Read{given};
}

Result<Read, NodeError> read_value(const SettingDef& s, const Value& given, std::string_view name);
std::size_t default_position(const SettingDef& s);

bool declared_member(const std::vector<SettingDef>& members, std::string_view key) {
  return std::ranges::any_of(members, [&](const SettingDef& m) { return m.key == key; });
}

// The refusal of a member an object's declaration does not hold, with the nearest declared one.
NodeError unknown_member(std::string_view place, std::string_view key, const std::vector<SettingDef>& members) {
  std::vector<std::string> names;
  for (const SettingDef& m : members) names.push_back(m.key);
  const std::vector<std::string_view> known(names.begin(), names.end());
  std::string got = "a member it does not declare";
  if (const auto nearest = core::nearest_names(key, known, 1); !nearest.empty())
    got += fmt::format(" (did you mean {}?)", core::text_forms::string_debug(nearest.front()));
  return NodeError::invalid_input(fmt::format("{}.{}", place, key),
                                  fmt::format("a member of {}, one of {}", place, core::text_forms::string_list_debug(names)),
                                  std::move(got));
}

// An object's members by their declaration: an undeclared one is refused naming its place,
// each declared one given is read by its kind, an absent one takes its default, and a
// required one without a value is missing.
Result<Read, NodeError> read_members(const std::vector<SettingDef>& members, const ValueMap& given,
                                     std::string_view place) {
  for (const auto& [key, value] : given)
    if (!declared_member(members, key.view())) return std::unexpected(unknown_member(place, key.view(), members));
  auto values = std::make_shared<Values>();
  ValueMap read;
  for (const SettingDef& m : members) {
    const std::string name = fmt::format("{}.{}", place, m.key);
    const Value* value = given.find(m.key);
    if (value != nullptr && !value->is_null()) {
      VERIDED_TRY(member, read_value(m, *value, name));
      const Value& kept = member->value.is_null() ? *value : member->value;
      read.insert(core::SharedText(m.key), kept);
      values->set(m.key, kept, member->position, std::move(member->members));
    } else if (!m.default_value.is_null()) {
      read.insert(core::SharedText(m.key), m.default_value);
      values->set(m.key, m.default_value, default_position(m));
    } else if (m.required) {
      return std::unexpected(NodeError::missing_input(name));
    }
  }
  return Read{Value(std::move(read)), 0, std::move(values)};
}

Result<Read, NodeError> read_object(const SettingDef& s, const Value& given, std::string_view name) {
  if (!given.is_object()) return std::unexpected(node_config::wrong_kind(name, "an object", given));
  if (s.members.empty()) return Read{given};
  return read_members(s.members, given.as_object(), name);
}

bool holds_words(const SettingDef& s, const core::Array& items) {
  return !items.empty() && std::ranges::all_of(items, [&](const Value& item) {
    return item.is_string() && core::setting_words::find(item.as_string().view(), word_views(s)).has_value();
  });
}

bool holds_members(const std::vector<SettingDef>& members, const ValueMap& given);

// Whether the reader takes the value as it is given, judged without building what it reads:
// the check of an array's every element, which may be long. A value it refuses is read again
// to say why.
bool taken(const SettingDef& s, const Value& given) {
  switch (s.kind) {
    case SettingKind::Bool: return given.is_bool();
    case SettingKind::Count:
      return given.is_integer() && given.as_integer() >= std::max<std::int64_t>(s.min_integer, 0) &&
             given.as_integer() <= s.max_integer;
    case SettingKind::Integer:
      return given.is_integer() && given.as_integer() >= s.min_integer && given.as_integer() <= s.max_integer;
    case SettingKind::Number:
      if (given.is_integer()) return number_within(s, static_cast<double>(given.as_integer()));
      return given.is_float() && number_within(s, given.as_float());
    case SettingKind::Text: return given.is_string();
    case SettingKind::Word:
      return given.is_string() && core::setting_words::find(given.as_string().view(), word_views(s)).has_value();
    case SettingKind::Texts:
      return given.is_array() &&
             std::ranges::all_of(given.as_array(), [](const Value& item) { return item.is_string(); });
    case SettingKind::Words: return given.is_array() && holds_words(s, given.as_array());
    case SettingKind::Object: return given.is_object() && (s.members.empty() || holds_members(s.members, given.as_object()));
    case SettingKind::Array: return given.is_array() && s.members.empty();
    case SettingKind::Any: return true;
  }
  return false;
}

bool holds_members(const std::vector<SettingDef>& members, const ValueMap& given) {
  for (const auto& [key, value] : given)
    if (!declared_member(members, key.view())) return false;
  for (const SettingDef& m : members) {
    const Value* value = given.find(m.key);
    if (value == nullptr || value->is_null()) {
      if (m.required) return false;
    } else if (!taken(m, *value)) {
      return false;
    }
  }
  return true;
}

// An array is judged, never copied; the objects of an array whose elements declare their
// members are each read by that declaration ("metrics[2].kind"), the quick judgement first.
Result<Read, NodeError> read_array(const SettingDef& s, const Value& given, std::string_view name) {
  if (!given.is_array()) return std::unexpected(node_config::wrong_kind(name, "an array", given));
  if (s.members.empty()) return Read{};
  const core::Array& items = given.as_array();
  // An element that is no object is the node's to judge (some skip it and say so).
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_object() || holds_members(s.members, items[i].as_object())) continue;
    VERIDED_TRY(element, read_members(s.members, items[i].as_object(), fmt::format("{}[{}]", name, i)));
  }
  return Read{};
}

Result<Read, NodeError> read_value(const SettingDef& s, const Value& given, std::string_view name) {
  switch (s.kind) {
    case SettingKind::Bool: return read_of_kind(given, name, "a boolean", &Value::is_bool);
    case SettingKind::Count: return read_count(s, given, name);
    case SettingKind::Integer: return read_integer(s, given, name);
    case SettingKind::Number: return read_number(s, given, name);
    case SettingKind::Text: return read_of_kind(given, name, "a string", &Value::is_string);
    case SettingKind::Word: {
      VERIDED_TRY(at, node_config::read_word(given, name, word_views(s)));
      return Read{Value::from_str(s.words[*at]), *at};
    }
    case SettingKind::Texts: {
      VERIDED_TRY(texts, node_config::optional_texts(&given, name));
      return Read{given};
    }
    case SettingKind::Words: return read_words(s, given, name);
    case SettingKind::Object: return read_object(s, given, name);
    case SettingKind::Array: return read_array(s, given, name);
    case SettingKind::Any: break;
  }
  // A port of any kind is judged, never copied: the node takes it from its inputs.
  return Read{};
}

// The setting's value in `map`, read by its kind: none when absent or null.
Result<std::optional<Read>, NodeError> read_given(const SettingDef& s, const ValueMap& map) {
  const Value* given = map.find(s.key);
  if (given == nullptr || given->is_null()) return std::optional<Read>{};
  VERIDED_TRY(read, read_value(s, *given, s.key));
  return std::optional<Read>(std::move(*read));
}

// A default's word position, for a Word setting whose default is one of its words.
std::size_t default_position(const SettingDef& s) {
  if (s.kind != SettingKind::Word || !s.default_value.is_string()) return 0;
  const auto at = std::ranges::find(s.words, s.default_value.as_string().view());
  return at == s.words.end() ? 0 : static_cast<std::size_t>(at - s.words.begin());
}

// Sets the setting's default, an object of declared members read as a given one would be
// (an empty default then stands for every member's own default).
void set_default(Values& values, const SettingDef& s) {
  if (s.kind == SettingKind::Object && !s.members.empty() && s.default_value.is_object()) {
    if (auto read = read_members(s.members, s.default_value.as_object(), s.key)) {
      values.set(s.key, std::move(read->value), 0, std::move(read->members));
      return;
    }
  }
  values.set(s.key, s.default_value, default_position(s));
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
// so does a free-form object a node is fed (it may be large; a configured one is kept once,
// when made). An object of declared members is a setting of its own: kept as read.
bool kept(const SettingDef& s, bool at_run) {
  if (s.kind == SettingKind::Object) return !at_run || !s.members.empty();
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

const Values::Extra* Values::extra(std::string_view key) const {
  for (const Extra& e : extras_)
    if (e.key == key) return &e;
  return nullptr;
}

std::size_t Values::word(std::string_view key) const {
  const Extra* e = extra(key);
  if (e == nullptr) misuse("not a word", key);
  return e->word_position;
}

const Values& Values::members(std::string_view key) const {
  const Extra* e = extra(key);
  if (e == nullptr || e->members == nullptr) misuse("not an object of declared members", key);
  return *e->members;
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

void Values::set(std::string_view key, Value value, std::size_t word_position, std::shared_ptr<const Values> members) {
  values_.insert(core::SharedText(key), std::move(value));
  std::erase_if(extras_, [&](const Extra& e) { return e.key == key; });
  extras_.push_back(Extra{std::string(key), word_position, std::move(members)});
}

void Values::carry(const Values& from, std::string_view key) {
  const Extra* e = from.extra(key);
  set(key, from.value(key), e ? e->word_position : 0, e ? e->members : nullptr);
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
      values.set(s.key, std::move((*given)->value), (*given)->position, std::move((*given)->members));
    else if (!s.default_value.is_null())
      set_default(values, s);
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
      values.set(s.key, std::move((*given)->value), (*given)->position, std::move((*given)->members));
    } else if (made != nullptr && made->has(s.key)) {
      values.carry(*made, s.key);
    } else if (!s.default_value.is_null()) {
      set_default(values, s);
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
