#include "mcp/tool_arguments.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <thread>
#include <unordered_map>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "async/blocking_pool.hpp"
#include "async/permit_semaphore.hpp"
#include "core/json/exact_number.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "regex/regex.hpp"

namespace verided::mcp {

using core::json::ExactNumber;
using core::json::Json;
using core::json::JsonObject;

// Named, not anonymous: the component is built in batches that join several sources.
namespace tool_arguments_ops {

// Any number without a fraction, in whichever form it was written (2, 2.0, 1e2, 2^70).
bool is_integral(const Json& value) {
  if (value.if_int() != nullptr || value.if_uint() != nullptr) return true;
  auto exact = ExactNumber::of(value);
  return exact && exact->is_integer();
}

}  // namespace tool_arguments_ops

std::string_view json_kind_word(const Json& value) {
  using tool_arguments_ops::is_integral;
  switch (value.kind()) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return "boolean";
    case Json::Kind::Int:
    case Json::Kind::UInt: return "integer";
    case Json::Kind::Float: return is_integral(value) ? "integer" : "number";
    case Json::Kind::String: return "string";
    case Json::Kind::Array: return "array";
    case Json::Kind::Object: return "object";
  }
  return "null";
}

namespace tool_arguments_ops {

// The schemas applied one inside another at once, in place or into the value: each is a
// frame of the checking thread's stack, so a deeper check is refused before the stack ends.
// A value nests at most as deep as the reader allows, and every legitimate schema applies
// a few schemas in place per level of it.
constexpr std::size_t kMaxCheckDepth = 1024;

bool known_type(std::string_view word) {
  for (std::string_view known : {"null", "boolean", "integer", "number", "string", "array", "object"})
    if (word == known) return true;
  return false;
}

bool of_type(std::string_view word, const Json& value) {
  if (word == "number") return value.is_number();
  return json_kind_word(value) == word;
}

// Two numbers are equal when they stand for the same value, whatever their written form.
bool numbers_equal(const Json& a, const Json& b) {
  auto x = ExactNumber::of(a);
  auto y = ExactNumber::of(b);
  if (!x || !y) return false;
  return core::json::compare(*x, *y) == 0;
}

// Equality as JSON means it: numbers by value, whatever their written form.
bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return numbers_equal(a, b);
  if (a.kind() != b.kind()) return false;
  if (const Json::Array* items = a.if_array()) {
    const Json::Array& others = b.as_array();
    if (items->size() != others.size()) return false;
    for (std::size_t i = 0; i < items->size(); ++i)
      if (!json_equal((*items)[i], others[i])) return false;
    return true;
  }
  if (const JsonObject* members = a.if_object()) {
    const JsonObject& others = b.as_object();
    if (members->size() != others.size()) return false;
    for (const auto& [key, member] : *members) {
      const Json* other = others.find(key);
      if (other == nullptr || !json_equal(member, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// A text equal for two values exactly when json_equal holds: members in key order, a number
// written one way for every spelling of its value. Sorting these finds equal items in n log n.
void append_canonical(std::string& out, const Json& value) {
  if (value.is_number()) {
    auto exact = ExactNumber::of(value);
    if (exact) {
      out += fmt::format("n{}{}e{}", exact->negative && !exact->is_zero() ? "-" : "", exact->digits, exact->exponent);
    } else {
      out += "n?";
    }
  } else if (const Json::Array* items = value.if_array()) {
    out += '[';
    for (const Json& item : *items) {
      append_canonical(out, item);
      out += ',';
    }
    out += ']';
  } else if (const JsonObject* members = value.if_object()) {
    out += '{';  // the members come in key order
    for (const auto& [key, member] : *members) {
      out += Json(key).dump();
      out += ':';
      append_canonical(out, member);
      out += ',';
    }
    out += '}';
  } else {
    out += value.dump();
  }
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += core::utf8::next(text, i).length) ++count;
  return count;
}

// A count keyword: a non-negative integer in any of its forms (3, 3.0).
std::optional<std::uint64_t> count_of(const Json* keyword) {
  if (keyword == nullptr) return std::nullopt;
  if (const std::int64_t* i = keyword->if_int(); i != nullptr && *i >= 0) return static_cast<std::uint64_t>(*i);
  if (const std::uint64_t* u = keyword->if_uint()) return *u;
  if (const double* f = keyword->if_float(); f != nullptr && *f >= 0 && is_integral(*keyword))
    return *f >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(*f);
  return std::nullopt;
}

std::string member_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

std::string item_path(const std::string& path, std::size_t index) { return fmt::format("{}[{}]", path, index); }

// How a fault names the place it lies: the arguments as a whole, or one argument by its path.
std::string subject(const std::string& path) {
  return path.empty() ? std::string("arguments") : "argument " + core::text_forms::string_debug(path);
}

// A bound as the schema wrote it.
std::string number_text(const Json& bound) {
  if (bound.if_float() != nullptr && bound.float_text() == nullptr) return core::text_forms::float_display(bound.as_float());
  return bound.dump();
}

// A JSON pointer fragment as RFC 6901 reads it from a URI: percent-decoded first.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= text.size()) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (ec != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

// The longest fault text: the faults of nested branches are told inside their parent's, and
// unbounded they would grow with the work itself.
constexpr std::size_t kMaxFaultText = 600;

std::string bounded_text(std::string text) {
  if (text.size() <= kMaxFaultText) return text;
  std::size_t cut = kMaxFaultText;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // a whole character
  text.resize(cut);
  text += " ...";
  return text;
}

// One fault; a type fault keeps its words, so that the faults of the branches of an anyOf at
// one place ("integer", "null") can be told as one.
struct Fault {
  std::string text;
  std::string path;
  std::vector<std::string> type_words;  // set for a type fault only
  std::string_view kind;                // the value's kind, for a type fault
};

std::string type_fault_text(const std::string& path, const std::vector<std::string>& words, std::string_view kind) {
  return fmt::format("{} must be {}, not {}", subject(path), fmt::join(words, " or "), kind);
}

// Reading a text (a string, a member name, a number as written) costs one step for each
// this many bytes: a check that matches a pattern against a long string, or reads a long
// number exactly, spends by its length, and a value holding long texts is given as much more.
constexpr std::size_t kBytesPerStep = 64;

std::size_t text_steps(std::size_t bytes) { return bytes / kBytesPerStep; }

// The steps one visit of a value takes besides its own: reading its text, when it has one.
std::size_t scalar_steps(const Json& value) {
  if (const std::string* text = value.if_string()) return text_steps(text->size());
  if (const std::string* written = value.float_text()) return text_steps(written->size());
  return 0;
}

// The values and members a document holds, itself included, and its texts by their length:
// the measure of the work a check of it may take.
std::size_t work_measure(const Json& value) {
  std::size_t count = 1 + scalar_steps(value);
  if (const Json::Array* items = value.if_array())
    for (const Json& item : *items) count += work_measure(item);
  if (const JsonObject* members = value.if_object())
    for (const auto& [key, member] : *members) count += text_steps(key.size()) + work_measure(member);
  return count;
}

// A check of one value against one schema: the pair names it, wherever in the schema the
// check was reached from (a value sits at one place of the arguments, so its path is one).
struct CheckKey {
  const Json* schema;
  const Json* value;
  friend bool operator==(const CheckKey&, const CheckKey&) = default;
};

struct CheckKeyHash {
  std::size_t operator()(const CheckKey& key) const {
    return std::hash<const void*>()(key.schema) * 31 + std::hash<const void*>()(key.value);
  }
};

// A check's answer once known, or none while it runs.
using CheckOutcome = std::optional<std::optional<Fault>>;

// The first number that the arguments write beyond the range of a double and not as an
// integer in full digits (1e400, -2.5e999): no reader of the tool's side could take it as
// the number it is. An integer written in digits is taken at any size.
std::optional<std::string> number_beyond_range(const Json& value, const std::string& path) {
  if (const double* f = value.if_float(); f != nullptr && !std::isfinite(*f)) {
    const std::string* written = value.float_text();
    if (written == nullptr || written->find_first_of(".eE") != std::string::npos)
      return fmt::format("{} is {}, beyond the range of the numbers a tool can be given (a double, up to about "
                         "1.8e308); an integer written in full digits may be of any size",
                         subject(path), written != nullptr ? bounded_text(*written) : std::string("not finite"));
  }
  if (const Json::Array* items = value.if_array()) {
    for (std::size_t i = 0; i < items->size(); ++i)
      if (auto beyond = number_beyond_range((*items)[i], item_path(path, i))) return beyond;
  }
  if (const JsonObject* members = value.if_object()) {
    for (const auto& [key, member] : *members)
      if (auto beyond = number_beyond_range(member, member_path(path, key))) return beyond;
  }
  return std::nullopt;
}

class Checker {
 public:
  Checker(const Json& root, std::size_t budget, const std::function<bool()>& stopped)
      : root_(root), budget_(budget), stopped_(stopped) {}

  std::optional<Fault> check(const Json& schema, const Json& value, const std::string& path) const;
  bool exhausted() const { return spent_ > budget_; }
  bool stopped() const { return stopped_early_; }
  // Why the check could not be decided (a pattern that could not run to its end, a
  // reference that leads nowhere or back to itself), if it could not.
  const std::optional<std::string>& undecided() const { return undecided_; }

 private:
  static Fault fault(const std::string& path, std::string text) {
    return Fault{bounded_text(std::move(text)), path, {}, {}};
  }
  // A fault that is no answer about the value: it refuses the whole call, so that under
  // `not`, `if` or a branch that may fail it never turns into a pass.
  Fault undecided(const std::string& path, std::string text) const {
    if (!undecided_) undecided_ = text;
    return fault(path, std::move(text));
  }
  std::optional<Fault> checked(const Json& schema, const Json& value, const std::string& path) const;
  // The one step of the backtracking engine's work, counted against the budget; false stops
  // the match.
  bool spend_engine_step() const { return spend(kStepsPerEngineStep); }

  // Counts `steps` of work; false once the budget is spent or the caller stopped the check
  // (and from then on).
  bool spend(std::size_t steps) const {
    const std::size_t before = spent_;
    spent_ += steps;
    if (stopped_ && before / kStopPollSteps != spent_ / kStopPollSteps && stopped_()) {
      stopped_early_ = true;
      spent_ = budget_ + 1;
    }
    return spent_ <= budget_;
  }

  static constexpr std::size_t kStopPollSteps = 1024;
  // One step of the backtracking engine is some ten thousand of its moves: as much work as
  // this many steps of the check's own.
  static constexpr std::size_t kStepsPerEngineStep = 256;

  std::optional<Fault> reference_fault(const Json& schema, const Json& value, const std::string& path) const;
  const Json* resolve(std::string_view reference) const;
  const Json* find_anchor(std::string_view name) const;
  static std::optional<Fault> type_fault(const Json& schema, const Json& value, const std::string& path);
  std::optional<Fault> value_fault(const Json& schema, const Json& value, const std::string& path) const;
  std::optional<Fault> object_fault(const Json& schema, const Json& value, const std::string& path) const;
  std::optional<Fault> member_fault(const Json& schema, const std::string& key, const Json& member,
                                    const std::string& path) const;
  std::optional<Fault> dependency_fault(const Json& schema, const Json& value, const std::string& path) const;
  std::optional<Fault> array_fault(const Json& schema, const Json::Array& items, const std::string& path) const;
  std::optional<Fault> contains_fault(const Json& schema, const Json::Array& items, const std::string& path) const;
  std::optional<Fault> string_fault(const Json& schema, std::string_view text, const std::string& path) const;
  static std::optional<Fault> number_fault(const Json& schema, const Json& value, const std::string& path);
  std::optional<Fault> combined_fault(const Json& schema, const Json& value, const std::string& path) const;
  std::optional<Fault> conditional_fault(const Json& schema, const Json& value, const std::string& path) const;
  std::optional<Fault> any_of_fault(const Json::Array& branches, const Json& value, const std::string& path) const;
  std::optional<Fault> one_of_fault(const Json::Array& branches, const Json& value, const std::string& path) const;
  // Whether `text` matches the pattern; a fault when the pattern cannot be compiled or run.
  Result<bool, std::string> matches(const std::string& pattern, std::string_view text) const;

  const Json& root_;
  const std::size_t budget_;
  const std::function<bool()>& stopped_;
  mutable std::size_t spent_ = 0;
  mutable bool stopped_early_ = false;
  mutable std::optional<std::string> undecided_;
  mutable std::size_t depth_ = 0;
  // Every check of a value against a schema is made once: a schema whose branches reach the
  // same value again (a oneOf of recursive forms) costs the work of the distinct pairs, not
  // of the paths to them. A pair met again while it runs is a loop that never descends.
  mutable std::unordered_map<CheckKey, CheckOutcome, CheckKeyHash> outcomes_;
  // The member names propertyNames is checked against, as values that live as long as the
  // check (their addresses are keys of the outcomes).
  mutable std::deque<Json> names_;
  // The schemas holding a "$anchor", by name, gathered at the first reference to one.
  mutable std::optional<std::map<std::string, const Json*, std::less<>>> anchors_;
  // Each pattern is compiled once per call, however many values it is matched against.
  mutable std::map<std::string, Result<regex::Regex, regex::CompileError>, std::less<>> patterns_;
};

std::optional<Fault> Checker::check(const Json& schema, const Json& value, const std::string& path) const {
  // Past the budget every check fails at once; the caller refuses the call for the budget,
  // whatever the faults say (a refused branch under `not` must not turn into a pass).
  if (!spend(1)) return fault(path, "the work budget is spent");
  if (schema.is_bool()) {
    if (schema.as_bool()) return std::nullopt;
    return fault(path, fmt::format("{} is not allowed by the schema", subject(path)));
  }
  if (!schema.is_object()) return std::nullopt;
  const CheckKey key{&schema, &value};
  if (auto known = outcomes_.find(key); known != outcomes_.end()) {
    if (known->second) return *known->second;
    return undecided(path, fmt::format("{}: the schema applies itself to the same value again without descending "
                                       "into it (a loop of references)",
                                       subject(path)));
  }
  if (depth_ >= kMaxCheckDepth)
    return undecided(path, fmt::format("{}: the schema applies schemas within schemas deeper than {}", subject(path),
                                       kMaxCheckDepth));
  outcomes_.emplace(key, std::nullopt);
  ++depth_;
  auto outcome = checked(schema, value, path);
  --depth_;
  outcomes_[key] = outcome;
  return outcome;
}

std::optional<Fault> Checker::checked(const Json& schema, const Json& value, const std::string& path) const {
  if (!spend(scalar_steps(value))) return fault(path, "the work budget is spent");
  if (auto f = reference_fault(schema, value, path)) return f;
  if (auto f = type_fault(schema, value, path)) return f;
  if (auto f = value_fault(schema, value, path)) return f;
  if (value.is_object()) {
    if (auto f = object_fault(schema, value, path)) return f;
  } else if (const Json::Array* items = value.if_array()) {
    if (auto f = array_fault(schema, *items, path)) return f;
  } else if (const std::string* text = value.if_string()) {
    if (auto f = string_fault(schema, *text, path)) return f;
  } else if (value.is_number()) {
    if (auto f = number_fault(schema, value, path)) return f;
  }
  return combined_fault(schema, value, path);
}

// Every schema in the document that holds a "$anchor"; the first of a name wins.
void gather_anchors(const Json& at, std::map<std::string, const Json*, std::less<>>& out) {
  if (const JsonObject* members = at.if_object()) {
    const Json* anchor = members->find("$anchor");
    if (anchor != nullptr && anchor->is_string()) out.emplace(anchor->as_string(), &at);
    for (const auto& [key, member] : *members) gather_anchors(member, out);
  } else if (const Json::Array* items = at.if_array()) {
    for (const Json& item : *items) gather_anchors(item, out);
  }
}

const Json* Checker::find_anchor(std::string_view name) const {
  if (!anchors_) {
    anchors_.emplace();
    gather_anchors(root_, *anchors_);
  }
  auto found = anchors_->find(name);
  return found == anchors_->end() ? nullptr : found->second;
}

const Json* Checker::resolve(std::string_view reference) const {
  if (!reference.starts_with('#')) return nullptr;
  auto decoded = percent_decoded(reference.substr(1));
  if (!decoded) return nullptr;
  std::string_view pointer = *decoded;
  const Json* at = &root_;
  if (pointer.empty()) return at;
  if (!pointer.starts_with('/')) return find_anchor(pointer);  // "#name": a $anchor
  while (!pointer.empty() && at != nullptr) {
    pointer.remove_prefix(1);
    const std::size_t end = std::min(pointer.find('/'), pointer.size());
    std::string token;
    for (std::size_t i = 0; i < end; ++i) {
      if (pointer[i] == '~' && i + 1 < end && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
        token += pointer[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        token += pointer[i];
      }
    }
    pointer.remove_prefix(end);
    if (const Json::Array* items = at->if_array()) {
      std::size_t index = 0;
      const auto [rest, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
      at = ec == std::errc() && rest == token.data() + token.size() && index < items->size() ? &(*items)[index]
                                                                                              : nullptr;
    } else {
      at = at->find(token);
    }
  }
  return at;
}

std::optional<Fault> Checker::reference_fault(const Json& schema, const Json& value, const std::string& path) const {
  const Json* reference = schema.find("$ref");
  if (reference == nullptr) return std::nullopt;
  const std::string* text = reference->if_string();
  const Json* target = text != nullptr ? resolve(*text) : nullptr;
  if (target == nullptr)
    return undecided(path, fmt::format("{}: the schema's $ref {} cannot be resolved", subject(path),
                                   text != nullptr ? core::text_forms::string_debug(*text) : reference->dump()));
  return check(*target, value, path);
}

std::optional<Fault> Checker::type_fault(const Json& schema, const Json& value, const std::string& path) {
  const Json* type = schema.find("type");
  if (type == nullptr) return std::nullopt;
  std::vector<std::string> words;
  if (const std::string* word = type->if_string()) words.push_back(*word);
  if (const Json::Array* listed = type->if_array())
    for (const Json& item : *listed)
      if (const std::string* word = item.if_string()) words.push_back(*word);
  bool any_known = false;
  for (const std::string& word : words) {
    if (!known_type(word)) continue;
    if (of_type(word, value)) return std::nullopt;
    any_known = true;
  }
  if (!any_known) return std::nullopt;  // no word this check knows: the tool judges
  const std::string_view kind = json_kind_word(value);
  return Fault{type_fault_text(path, words, kind), path, std::move(words), kind};
}

std::optional<Fault> Checker::value_fault(const Json& schema, const Json& value, const std::string& path) const {
  if (const Json* allowed = schema.find("enum"); allowed != nullptr && allowed->is_array()) {
    if (!spend(allowed->as_array().size())) return fault(path, "the work budget is spent");
    bool listed = false;
    for (const Json& item : allowed->as_array()) listed = listed || json_equal(item, value);
    if (!listed) return fault(path, fmt::format("{} must be one of {}", subject(path), allowed->dump()));
  }
  if (const Json* constant = schema.find("const"); constant != nullptr && !json_equal(*constant, value))
    return fault(path, fmt::format("{} must be {}", subject(path), constant->dump()));
  return std::nullopt;
}

Result<bool, std::string> Checker::matches(const std::string& pattern, std::string_view text) const {
  auto cached = patterns_.find(pattern);
  if (cached == patterns_.end()) cached = patterns_.emplace(pattern, regex::Regex::compile(pattern)).first;
  const auto& compiled = cached->second;
  if (!compiled)
    return std::unexpected(fmt::format("the schema's pattern {} cannot be checked: {}",
                                       core::text_forms::string_debug(pattern), compiled.error().reason));
  // The linear engine's work grows with the text and the pattern; the backtracking
  // engine's is counted as it goes, and a match the budget or a cancel cut short is no answer.
  if (!compiled->is_backtracking() && !spend(text_steps(text.size()) * (1 + text_steps(pattern.size()))))
    return std::unexpected(std::string("the work budget is spent"));
  auto matched = compiled->is_match(text, [this] { return spend_engine_step(); });
  if (!matched)
    return std::unexpected(fmt::format("the schema's pattern {} cannot be checked: {}",
                                       core::text_forms::string_debug(pattern), regex::message(matched.error())));
  return *matched;
}

// One member against what the schema says of members: "properties" by name, then every
// "patternProperties" entry whose pattern its name matches; "additionalProperties" for a
// member neither names.
std::optional<Fault> Checker::member_fault(const Json& schema, const std::string& key, const Json& member,
                                           const std::string& path) const {
  const std::string at = member_path(path, key);
  bool described = false;
  const Json* properties = schema.find("properties");
  if (const Json* property = properties != nullptr ? properties->find(key) : nullptr) {
    described = true;
    if (auto f = check(*property, member, at)) return f;
  }
  const Json* patterned = schema.find("patternProperties");
  if (const JsonObject* patterns = patterned != nullptr ? patterned->if_object() : nullptr) {
    for (const auto& [pattern, property] : *patterns) {
      if (!spend(1 + text_steps(key.size()))) return fault(at, "the work budget is spent");
      auto matched = matches(pattern, key);
      if (!matched) return undecided(at, fmt::format("{}: {}", subject(at), matched.error()));
      if (!*matched) continue;
      described = true;
      if (auto f = check(property, member, at)) return f;
    }
  }
  if (described) return std::nullopt;
  const Json* additional = schema.find("additionalProperties");
  if (additional != nullptr && additional->is_bool() && !additional->as_bool())
    return fault(at, fmt::format("unexpected argument {}: the schema allows no other members",
                                 core::text_forms::string_debug(at)));
  if (additional != nullptr && additional->is_object()) return check(*additional, member, at);
  return std::nullopt;
}

// "dependentRequired" and "dependentSchemas", and "dependencies", the older keyword that
// held both: what a present member asks of the object around it.
std::optional<Fault> Checker::dependency_fault(const Json& schema, const Json& value,
                                               const std::string& path) const {
  const JsonObject& object = value.as_object();
  for (std::string_view keyword : {"dependentRequired", "dependentSchemas", "dependencies"}) {
    const Json* listed = schema.find(keyword);
    const JsonObject* entries = listed != nullptr ? listed->if_object() : nullptr;
    if (entries == nullptr) continue;
    for (const auto& [trigger, dependency] : *entries) {
      if (object.find(trigger) == nullptr) continue;
      if (const Json::Array* names = dependency.if_array()) {
        for (const Json& name : *names) {
          const std::string* text = name.if_string();
          if (text != nullptr && object.find(*text) == nullptr)
            return fault(path, fmt::format("missing required argument {}: {} is given",
                                           core::text_forms::string_debug(member_path(path, *text)),
                                           core::text_forms::string_debug(member_path(path, trigger))));
        }
      } else if (keyword != "dependentRequired") {
        if (auto f = check(dependency, value, path)) return f;
      }
    }
  }
  return std::nullopt;
}

std::optional<Fault> Checker::object_fault(const Json& schema, const Json& value, const std::string& path) const {
  const JsonObject& object = value.as_object();
  if (const Json* required = schema.find("required"); required != nullptr && required->is_array()) {
    for (const Json& name : required->as_array()) {
      const std::string* text = name.if_string();
      if (text != nullptr && object.find(*text) == nullptr)
        return fault(path, fmt::format("missing required argument {}",
                                       core::text_forms::string_debug(member_path(path, *text))));
    }
  }
  const Json* names = schema.find("propertyNames");
  for (const auto& [key, member] : object) {
    if (auto f = member_fault(schema, key, member, path)) return f;
    if (names != nullptr) {
      const Json& name = names_.emplace_back(key);
      if (auto f = check(*names, name, member_path(path, key)))
        return fault(f->path, fmt::format("the name of argument {} is refused by the schema's propertyNames: {}",
                                          core::text_forms::string_debug(member_path(path, key)), f->text));
    }
  }
  if (auto least = count_of(schema.find("minProperties")); least && object.size() < *least)
    return fault(path, fmt::format("{} must hold at least {} members, not {}", subject(path), *least, object.size()));
  if (auto most = count_of(schema.find("maxProperties")); most && object.size() > *most)
    return fault(path, fmt::format("{} must hold at most {} members, not {}", subject(path), *most, object.size()));
  return dependency_fault(schema, value, path);
}

// "contains" with its "minContains" (1 unless given) and "maxContains": the count of
// items that pass, counted no further than the bounds need.
std::optional<Fault> Checker::contains_fault(const Json& schema, const Json::Array& items,
                                             const std::string& path) const {
  const Json* contains = schema.find("contains");
  if (contains == nullptr) return std::nullopt;
  const std::uint64_t least = count_of(schema.find("minContains")).value_or(1);
  const auto most = count_of(schema.find("maxContains"));
  std::uint64_t found = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!check(*contains, items[i], item_path(path, i))) ++found;
    if (!most && found >= least) return std::nullopt;
    if (most && found > *most) break;
  }
  if (exhausted()) return fault(path, "the work budget is spent");
  if (found < least)
    return fault(path, fmt::format("{} must hold at least {} items that match the schema under contains, not {}",
                                   subject(path), least, found));
  if (most && found > *most)
    return fault(path, fmt::format("{} must hold at most {} items that match the schema under contains",
                                   subject(path), *most));
  return std::nullopt;
}

std::optional<Fault> Checker::array_fault(const Json& schema, const Json::Array& items, const std::string& path) const {
  if (auto least = count_of(schema.find("minItems")); least && items.size() < *least)
    return fault(path, fmt::format("{} must hold at least {} items, not {}", subject(path), *least, items.size()));
  if (auto most = count_of(schema.find("maxItems")); most && items.size() > *most)
    return fault(path, fmt::format("{} must hold at most {} items, not {}", subject(path), *most, items.size()));
  // The leading items by position ("prefixItems", or "items" as a list), the rest by "items"
  // (or by "additionalItems" beside a list).
  const Json* prefix = schema.find("prefixItems");
  const Json* each = schema.find("items");
  const Json::Array* leading = nullptr;
  const Json* rest = nullptr;
  if (prefix != nullptr && prefix->is_array()) {
    leading = &prefix->as_array();
    rest = each;
  } else if (each != nullptr && each->is_array()) {
    leading = &each->as_array();
    rest = schema.find("additionalItems");
  } else {
    rest = each;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Json* item_schema = leading != nullptr && i < leading->size() ? &(*leading)[i] : rest;
    if (item_schema == nullptr) continue;
    if (auto f = check(*item_schema, items[i], item_path(path, i))) return f;
  }
  if (const Json* unique = schema.find("uniqueItems"); unique != nullptr && unique->is_bool() && unique->as_bool()) {
    if (!spend(items.size())) return fault(path, "the work budget is spent");
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::string key;
      append_canonical(key, items[i]);
      if (!spend(text_steps(key.size()))) return fault(path, "the work budget is spent");
      keys.emplace_back(std::move(key), i);
    }
    std::sort(keys.begin(), keys.end());
    for (std::size_t k = 1; k < keys.size(); ++k)
      if (keys[k].first == keys[k - 1].first)
        return fault(path, fmt::format("{} must hold unique items, but items {} and {} are equal", subject(path),
                                       keys[k - 1].second, keys[k].second));
  }
  return contains_fault(schema, items, path);
}

std::optional<Fault> Checker::string_fault(const Json& schema, std::string_view text, const std::string& path) const {
  const auto least = count_of(schema.find("minLength"));
  const auto most = count_of(schema.find("maxLength"));
  if (least || most) {
    const std::size_t length = character_count(text);
    if (least && length < *least)
      return fault(path, fmt::format("{} must be at least {} characters long, not {}", subject(path), *least, length));
    if (most && length > *most)
      return fault(path, fmt::format("{} must be at most {} characters long, not {}", subject(path), *most, length));
  }
  const Json* pattern = schema.find("pattern");
  const std::string* pattern_text = pattern != nullptr ? pattern->if_string() : nullptr;
  if (pattern_text == nullptr) return std::nullopt;
  auto matched = matches(*pattern_text, text);
  if (!matched) return undecided(path, fmt::format("{}: {}", subject(path), matched.error()));
  if (!*matched)
    return fault(path, fmt::format("{} must match the pattern {}", subject(path),
                                   core::text_forms::string_debug(*pattern_text)));
  return std::nullopt;
}

// The bounds and the divisor are compared with the value exactly, as the numbers were
// written: no rounding to a double lets 2^53 + 1 pass a maximum of 2^53.
std::optional<Fault> Checker::number_fault(const Json& schema, const Json& value, const std::string& path) {
  auto x = ExactNumber::of(value);
  if (!x) return std::nullopt;
  const auto bound_of = [&](const Json* keyword) -> std::optional<ExactNumber> {
    return keyword != nullptr && keyword->is_number() ? ExactNumber::of(*keyword) : std::nullopt;
  };
  const Json* exclusive_min = schema.find("exclusiveMinimum");
  const Json* exclusive_max = schema.find("exclusiveMaximum");
  // The older form: a boolean that makes "minimum" or "maximum" exclusive.
  const bool min_open = exclusive_min != nullptr && exclusive_min->is_bool() && exclusive_min->as_bool();
  const bool max_open = exclusive_max != nullptr && exclusive_max->is_bool() && exclusive_max->as_bool();
  if (auto least = bound_of(schema.find("minimum")); least) {
    const int c = core::json::compare(*x, *least);
    if (min_open ? c <= 0 : c < 0)
      return fault(path, fmt::format("{} must be {} {}", subject(path), min_open ? "greater than" : "at least",
                                     number_text(*schema.find("minimum"))));
  }
  if (auto most = bound_of(schema.find("maximum")); most) {
    const int c = core::json::compare(*x, *most);
    if (max_open ? c >= 0 : c > 0)
      return fault(path, fmt::format("{} must be {} {}", subject(path), max_open ? "less than" : "at most",
                                     number_text(*schema.find("maximum"))));
  }
  if (auto above = bound_of(exclusive_min); above && core::json::compare(*x, *above) <= 0)
    return fault(path, fmt::format("{} must be greater than {}", subject(path), number_text(*exclusive_min)));
  if (auto below = bound_of(exclusive_max); below && core::json::compare(*x, *below) >= 0)
    return fault(path, fmt::format("{} must be less than {}", subject(path), number_text(*exclusive_max)));
  const Json* multiple = schema.find("multipleOf");
  if (auto divisor = bound_of(multiple); divisor && !divisor->is_zero() && !divisor->negative &&
                                         !core::json::is_multiple_of(*x, *divisor))
    return fault(path, fmt::format("{} must be a multiple of {}", subject(path), number_text(*multiple)));
  return std::nullopt;
}

// No branch passed: one type fault when every branch refused the value's type at this place
// ("must be integer or null, not string"), else each branch's fault.
Fault no_branch_passed(const std::string& path, std::string_view keyword, std::vector<Fault> faults) {
  std::vector<std::string> words;
  bool all_types = !faults.empty();
  for (const Fault& f : faults) {
    all_types = all_types && !f.type_words.empty() && f.path == path;
    words.insert(words.end(), f.type_words.begin(), f.type_words.end());
  }
  if (all_types) return Fault{type_fault_text(path, words, faults.front().kind), path, words, faults.front().kind};
  std::vector<std::string> texts;
  for (const Fault& f : faults) texts.push_back(f.text);
  return Fault{bounded_text(fmt::format("{} matches none of the schemas under {}: {}", subject(path), keyword,
                                        fmt::join(texts, "; "))),
               path, {}, {}};
}

// Stops at the first branch that passes; the faults of the others only make the message.
std::optional<Fault> Checker::any_of_fault(const Json::Array& branches, const Json& value, const std::string& path) const {
  std::vector<Fault> faults;
  for (const Json& branch : branches) {
    auto f = check(branch, value, path);
    if (!f) return std::nullopt;
    faults.push_back(std::move(*f));
  }
  return no_branch_passed(path, "anyOf", std::move(faults));
}

// Every branch is tried until a second one passes: one pass is the answer, two refuse.
std::optional<Fault> Checker::one_of_fault(const Json::Array& branches, const Json& value, const std::string& path) const {
  std::vector<Fault> faults;
  std::size_t passed = 0;
  for (const Json& branch : branches) {
    if (auto f = check(branch, value, path)) {
      faults.push_back(std::move(*f));
    } else if (++passed == 2) {
      return fault(path, fmt::format("{} matches more than one of the schemas under oneOf, not exactly one", subject(path)));
    }
  }
  if (passed == 0) return no_branch_passed(path, "oneOf", std::move(faults));
  return std::nullopt;
}

// "if" decides whether "then" or "else" applies; its own fault is no fault of the value.
std::optional<Fault> Checker::conditional_fault(const Json& schema, const Json& value, const std::string& path) const {
  const Json* condition = schema.find("if");
  if (condition == nullptr) return std::nullopt;
  const bool holds = !check(*condition, value, path);
  const Json* branch = schema.find(holds ? "then" : "else");
  if (branch == nullptr) return std::nullopt;
  return check(*branch, value, path);
}

std::optional<Fault> Checker::combined_fault(const Json& schema, const Json& value, const std::string& path) const {
  if (const Json* all = schema.find("allOf"); all != nullptr && all->is_array()) {
    for (const Json& branch : all->as_array())
      if (auto f = check(branch, value, path)) return f;
  }
  if (const Json* any = schema.find("anyOf"); any != nullptr && any->is_array() && !any->as_array().empty()) {
    if (auto f = any_of_fault(any->as_array(), value, path)) return f;
  }
  if (const Json* one = schema.find("oneOf"); one != nullptr && one->is_array() && !one->as_array().empty()) {
    if (auto f = one_of_fault(one->as_array(), value, path)) return f;
  }
  if (const Json* negated = schema.find("not"); negated != nullptr && !check(*negated, value, path))
    return fault(path, fmt::format("{} matches the schema under not", subject(path)));
  return conditional_fault(schema, value, path);
}

}  // namespace tool_arguments_ops

std::string ArgumentCheckLimits::refusal(std::size_t budget) const {
  return fmt::format("checking the arguments against the tool's input schema takes more than {} steps (the limit "
                     "for arguments of this size: {} and {} for each value and member they hold); the call is refused "
                     "unchecked. A tool registered with a larger check_steps allows more",
                     budget, base_steps, steps_per_value);
}

std::optional<std::string> tool_argument_fault(const Json& schema, const Json& arguments,
                                               const std::function<bool()>& stopped, const ArgumentCheckLimits& limits) {
  using namespace tool_arguments_ops;
  if (!arguments.is_null() && !arguments.is_object()) return "arguments must be a JSON object";
  const Json empty{JsonObject{}};
  const Json& given = arguments.is_null() ? empty : arguments;
  if (auto beyond = number_beyond_range(given, std::string())) return beyond;
  if (!schema.is_object()) return std::nullopt;
  const std::size_t budget = limits.base_steps + limits.steps_per_value * work_measure(given);
  Checker checker(schema, budget, stopped);
  auto f = checker.check(schema, given, std::string());
  if (checker.stopped()) return std::string(kArgumentCheckStopped);
  if (checker.exhausted()) return limits.refusal(budget);
  if (checker.undecided()) return *checker.undecided();
  if (f) return std::move(f->text);
  return std::nullopt;
}

std::optional<std::string> tool_argument_fault(const Json& schema, const Json& arguments,
                                               const std::function<bool()>& stopped) {
  return tool_argument_fault(schema, arguments, stopped, ArgumentCheckLimits{});
}

std::optional<std::string> tool_argument_fault(const Json& schema, const Json& arguments) {
  return tool_argument_fault(schema, arguments, std::function<bool()>());
}

namespace {

// Checks run beside one another up to this many at once, each on a blocking thread; more wait
// their turn holding no thread, so that checks never fill the blocking pool the database
// calls run on, however many calls arrive together.
std::size_t concurrent_check_limit() {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(cores / 2, 2, 8);
}

const std::shared_ptr<async::PermitSemaphore>& check_permits() {
  static const auto permits = async::PermitSemaphore::create(concurrent_check_limit());
  return permits;
}

}  // namespace

async::Task<std::optional<std::string>> check_tool_arguments(const Json& schema, const Json& arguments,
                                                             std::function<bool()> stopped,
                                                             ArgumentCheckLimits limits,
                                                             async::CancellationToken cancelled) {
  auto acquiring = check_permits()->acquire(&cancelled);
  const auto outcome = co_await std::move(acquiring);
  if (outcome != async::PermitSemaphore::Outcome::Acquired) co_return std::string(kArgumentCheckStopped);
  async::Permit permit(check_permits());
  if (stopped && stopped()) co_return std::string(kArgumentCheckStopped);
  auto checking = async::blocking([&schema, &arguments, stopped = std::move(stopped), limits]() {
    return tool_argument_fault(schema, arguments, stopped, limits);
  });
  co_return co_await std::move(checking);
}

}  // namespace verided::mcp
