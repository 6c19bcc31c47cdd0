#include "mcp/tool_arguments.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "regex/regex.hpp"

namespace verided::mcp {

using core::json::Json;
using core::json::JsonObject;

std::string_view json_kind_word(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return "boolean";
    case Json::Kind::Int:
    case Json::Kind::UInt: return "integer";
    case Json::Kind::Float: return "number";
    case Json::Kind::String: return "string";
    case Json::Kind::Array: return "array";
    case Json::Kind::Object: return "object";
  }
  return "null";
}

// Named, not anonymous: the component is built in batches that join several sources.
namespace tool_arguments_ops {

// References followed one after another without descending into the value: more means a loop.
constexpr std::size_t kMaxReferenceHops = 64;

// Whether the word is a JSON type this check knows, and whether the value is of it.
bool known_type(std::string_view word) {
  for (std::string_view known : {"null", "boolean", "integer", "number", "string", "array", "object"})
    if (word == known) return true;
  return false;
}

bool of_type(std::string_view word, const Json& value) {
  if (word == "number") return value.is_number();
  return json_kind_word(value) == word;
}

// Equality as JSON means it: numbers by value, whatever their written form.
bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    const std::int64_t* ai = a.if_int();
    const std::int64_t* bi = b.if_int();
    const std::uint64_t* au = a.if_uint();
    const std::uint64_t* bu = b.if_uint();
    if ((ai || au) && (bi || bu)) {
      if (ai && bi) return *ai == *bi;
      if (au && bu) return *au == *bu;
      return false;  // a negative signed one and a large unsigned one never meet
    }
    return a.as_number() == b.as_number();
  }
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
    const std::int64_t* i = value.if_int();
    const std::uint64_t* u = value.if_uint();
    const double x = value.as_number();
    if (i != nullptr) {
      out += fmt::format("n{}", *i);
    } else if (u != nullptr) {
      out += fmt::format("n{}", *u);
    } else if (x == std::floor(x) && std::fabs(x) < 9.2e18) {
      out += fmt::format("n{}", static_cast<std::int64_t>(x));
    } else {
      out += 'f';
      core::text_forms::append_float_json(out, x);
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

std::optional<double> number_of(const Json* keyword) {
  if (keyword == nullptr || !keyword->is_number()) return std::nullopt;
  return keyword->as_number();
}

std::optional<std::uint64_t> count_of(const Json* keyword) {
  if (keyword == nullptr) return std::nullopt;
  if (const std::int64_t* i = keyword->if_int(); i != nullptr && *i >= 0) return static_cast<std::uint64_t>(*i);
  if (const std::uint64_t* u = keyword->if_uint()) return *u;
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

class Checker {
 public:
  explicit Checker(const Json& root) : root_(root) {}

  std::optional<Fault> check(const Json& schema, const Json& value, const std::string& path, std::size_t hops) const;

 private:
  static Fault fault(const std::string& path, std::string text) { return Fault{std::move(text), path, {}, {}}; }

  std::optional<Fault> reference_fault(const Json& schema, const Json& value, const std::string& path,
                                       std::size_t hops) const;
  const Json* resolve(std::string_view reference) const;
  static std::optional<Fault> type_fault(const Json& schema, const Json& value, const std::string& path);
  static std::optional<Fault> value_fault(const Json& schema, const Json& value, const std::string& path);
  std::optional<Fault> object_fault(const Json& schema, const JsonObject& object, const std::string& path) const;
  std::optional<Fault> array_fault(const Json& schema, const Json::Array& items, const std::string& path) const;
  std::optional<Fault> string_fault(const Json& schema, std::string_view text, const std::string& path) const;
  static std::optional<Fault> number_fault(const Json& schema, const Json& value, const std::string& path);
  std::optional<Fault> combined_fault(const Json& schema, const Json& value, const std::string& path,
                                      std::size_t hops) const;
  std::vector<Fault> branch_faults(const Json::Array& branches, const Json& value, const std::string& path,
                                   std::size_t hops, std::size_t* passed) const;

  const Json& root_;
  // Each pattern is compiled once per call, however many values it is matched against.
  mutable std::map<std::string, Result<regex::Regex, regex::CompileError>, std::less<>> patterns_;
};

std::optional<Fault> Checker::check(const Json& schema, const Json& value, const std::string& path,
                                    std::size_t hops) const {
  if (schema.is_bool()) {
    if (schema.as_bool()) return std::nullopt;
    return fault(path, fmt::format("{} is not allowed by the schema", subject(path)));
  }
  if (!schema.is_object()) return std::nullopt;
  if (auto f = reference_fault(schema, value, path, hops)) return f;
  if (auto f = type_fault(schema, value, path)) return f;
  if (auto f = value_fault(schema, value, path)) return f;
  if (const JsonObject* object = value.if_object()) {
    if (auto f = object_fault(schema, *object, path)) return f;
  } else if (const Json::Array* items = value.if_array()) {
    if (auto f = array_fault(schema, *items, path)) return f;
  } else if (const std::string* text = value.if_string()) {
    if (auto f = string_fault(schema, *text, path)) return f;
  } else if (value.is_number()) {
    if (auto f = number_fault(schema, value, path)) return f;
  }
  return combined_fault(schema, value, path, hops);
}

const Json* Checker::resolve(std::string_view reference) const {
  if (!reference.starts_with('#')) return nullptr;
  reference.remove_prefix(1);
  const Json* at = &root_;
  if (reference.empty()) return at;
  if (!reference.starts_with('/')) return nullptr;
  while (!reference.empty() && at != nullptr) {
    reference.remove_prefix(1);
    const std::size_t end = std::min(reference.find('/'), reference.size());
    std::string token;
    for (std::size_t i = 0; i < end; ++i) {
      if (reference[i] == '~' && i + 1 < end && (reference[i + 1] == '0' || reference[i + 1] == '1')) {
        token += reference[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        token += reference[i];
      }
    }
    reference.remove_prefix(end);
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

std::optional<Fault> Checker::reference_fault(const Json& schema, const Json& value, const std::string& path,
                                              std::size_t hops) const {
  const Json* reference = schema.find("$ref");
  if (reference == nullptr) return std::nullopt;
  const std::string* text = reference->if_string();
  const Json* target = text != nullptr ? resolve(*text) : nullptr;
  if (target == nullptr)
    return fault(path, fmt::format("{}: the schema's $ref {} cannot be resolved", subject(path),
                                   text != nullptr ? core::text_forms::string_debug(*text) : reference->dump()));
  if (hops >= kMaxReferenceHops)
    return fault(path, fmt::format("{}: the schema's references nest deeper than {}", subject(path),
                                   kMaxReferenceHops));
  return check(*target, value, path, hops + 1);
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

std::optional<Fault> Checker::value_fault(const Json& schema, const Json& value, const std::string& path) {
  if (const Json* allowed = schema.find("enum"); allowed != nullptr && allowed->is_array()) {
    bool listed = false;
    for (const Json& item : allowed->as_array()) listed = listed || json_equal(item, value);
    if (!listed) return fault(path, fmt::format("{} must be one of {}", subject(path), allowed->dump()));
  }
  if (const Json* constant = schema.find("const"); constant != nullptr && !json_equal(*constant, value))
    return fault(path, fmt::format("{} must be {}", subject(path), constant->dump()));
  return std::nullopt;
}

std::optional<Fault> Checker::object_fault(const Json& schema, const JsonObject& object, const std::string& path) const {
  if (const Json* required = schema.find("required"); required != nullptr && required->is_array()) {
    for (const Json& name : required->as_array()) {
      const std::string* text = name.if_string();
      if (text != nullptr && object.find(*text) == nullptr)
        return fault(path, fmt::format("missing required argument {}",
                                       core::text_forms::string_debug(member_path(path, *text))));
    }
  }
  const Json* properties = schema.find("properties");
  const JsonObject* declared = properties != nullptr ? properties->if_object() : nullptr;
  const Json* additional = schema.find("additionalProperties");
  for (const auto& [key, member] : object) {
    const std::string at = member_path(path, key);
    const Json* property = declared != nullptr ? declared->find(key) : nullptr;
    if (property != nullptr) {
      if (auto f = check(*property, member, at, 0)) return f;
    } else if (additional != nullptr && additional->is_bool() && !additional->as_bool()) {
      return fault(at, fmt::format("unexpected argument {}: the schema allows no other members",
                                   core::text_forms::string_debug(at)));
    } else if (additional != nullptr && additional->is_object()) {
      if (auto f = check(*additional, member, at, 0)) return f;
    }
  }
  if (auto least = count_of(schema.find("minProperties")); least && object.size() < *least)
    return fault(path, fmt::format("{} must hold at least {} members, not {}", subject(path), *least, object.size()));
  if (auto most = count_of(schema.find("maxProperties")); most && object.size() > *most)
    return fault(path, fmt::format("{} must hold at most {} members, not {}", subject(path), *most, object.size()));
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
    if (auto f = check(*item_schema, items[i], item_path(path, i), 0)) return f;
  }
  if (const Json* unique = schema.find("uniqueItems"); unique != nullptr && unique->is_bool() && unique->as_bool()) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::string key;
      append_canonical(key, items[i]);
      keys.emplace_back(std::move(key), i);
    }
    std::sort(keys.begin(), keys.end());
    for (std::size_t k = 1; k < keys.size(); ++k)
      if (keys[k].first == keys[k - 1].first)
        return fault(path, fmt::format("{} must hold unique items, but items {} and {} are equal", subject(path),
                                       keys[k - 1].second, keys[k].second));
  }
  return std::nullopt;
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
  auto cached = patterns_.find(*pattern_text);
  if (cached == patterns_.end()) cached = patterns_.emplace(*pattern_text, regex::Regex::compile(*pattern_text)).first;
  const auto& compiled = cached->second;
  if (!compiled)
    return fault(path, fmt::format("{}: the schema's pattern {} cannot be checked: {}", subject(path),
                                   core::text_forms::string_debug(*pattern_text), compiled.error().reason));
  auto matched = compiled->is_match(text);
  if (!matched || !*matched)
    return fault(path, fmt::format("{} must match the pattern {}", subject(path),
                                   core::text_forms::string_debug(*pattern_text)));
  return std::nullopt;
}

// Whether the value is a whole multiple of the divisor: exactly for integers, within the
// rounding of a quotient for other numbers.
bool multiple_of(const Json& value, double divisor) {
  if (divisor <= 0 || !std::isfinite(divisor)) return true;  // no divisor a schema may state
  const std::int64_t* i = value.if_int();
  if (i != nullptr && divisor == std::floor(divisor) && divisor < 9.0e18)
    return *i % static_cast<std::int64_t>(divisor) == 0;
  const double quotient = value.as_number() / divisor;
  return std::isfinite(quotient) && std::fabs(quotient - std::nearbyint(quotient)) <= 1e-9 * std::max(1.0, std::fabs(quotient));
}

std::optional<Fault> Checker::number_fault(const Json& schema, const Json& value, const std::string& path) {
  const double x = value.as_number();
  const auto text = [](double bound) { return core::text_forms::float_display(bound); };
  const Json* exclusive_min = schema.find("exclusiveMinimum");
  const Json* exclusive_max = schema.find("exclusiveMaximum");
  // The older form: a boolean that makes "minimum" or "maximum" exclusive.
  const bool min_open = exclusive_min != nullptr && exclusive_min->is_bool() && exclusive_min->as_bool();
  const bool max_open = exclusive_max != nullptr && exclusive_max->is_bool() && exclusive_max->as_bool();
  if (auto least = number_of(schema.find("minimum")); least && (min_open ? !(x > *least) : !(x >= *least)))
    return fault(path, fmt::format("{} must be {} {}", subject(path), min_open ? "greater than" : "at least", text(*least)));
  if (auto most = number_of(schema.find("maximum")); most && (max_open ? !(x < *most) : !(x <= *most)))
    return fault(path, fmt::format("{} must be {} {}", subject(path), max_open ? "less than" : "at most", text(*most)));
  if (auto above = number_of(exclusive_min); above && !(x > *above))
    return fault(path, fmt::format("{} must be greater than {}", subject(path), text(*above)));
  if (auto below = number_of(exclusive_max); below && !(x < *below))
    return fault(path, fmt::format("{} must be less than {}", subject(path), text(*below)));
  if (auto divisor = number_of(schema.find("multipleOf")); divisor && !multiple_of(value, *divisor))
    return fault(path, fmt::format("{} must be a multiple of {}", subject(path), text(*divisor)));
  return std::nullopt;
}

std::vector<Fault> Checker::branch_faults(const Json::Array& branches, const Json& value, const std::string& path,
                                          std::size_t hops, std::size_t* passed) const {
  std::vector<Fault> faults;
  *passed = 0;
  for (const Json& branch : branches) {
    if (auto f = check(branch, value, path, hops)) {
      faults.push_back(std::move(*f));
    } else {
      ++*passed;
    }
  }
  return faults;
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
  return Fault{fmt::format("{} matches none of the schemas under {}: {}", subject(path), keyword, fmt::join(texts, "; ")),
               path, {}, {}};
}

std::optional<Fault> Checker::combined_fault(const Json& schema, const Json& value, const std::string& path,
                                             std::size_t hops) const {
  if (const Json* all = schema.find("allOf"); all != nullptr && all->is_array()) {
    for (const Json& branch : all->as_array())
      if (auto f = check(branch, value, path, hops)) return f;
  }
  std::size_t passed = 0;
  if (const Json* any = schema.find("anyOf"); any != nullptr && any->is_array() && !any->as_array().empty()) {
    std::vector<Fault> faults = branch_faults(any->as_array(), value, path, hops, &passed);
    if (passed == 0) return no_branch_passed(path, "anyOf", std::move(faults));
  }
  if (const Json* one = schema.find("oneOf"); one != nullptr && one->is_array() && !one->as_array().empty()) {
    std::vector<Fault> faults = branch_faults(one->as_array(), value, path, hops, &passed);
    if (passed == 0) return no_branch_passed(path, "oneOf", std::move(faults));
    if (passed > 1)
      return fault(path, fmt::format("{} matches {} of the schemas under oneOf, not exactly one", subject(path), passed));
  }
  if (const Json* negated = schema.find("not"); negated != nullptr && !check(*negated, value, path, hops))
    return fault(path, fmt::format("{} matches the schema under not", subject(path)));
  return std::nullopt;
}

}  // namespace tool_arguments_ops

std::optional<std::string> tool_argument_fault(const Json& schema, const Json& arguments) {
  using tool_arguments_ops::Checker;
  if (!arguments.is_null() && !arguments.is_object()) return "arguments must be a JSON object";
  const Json empty{JsonObject{}};
  const Json& given = arguments.is_null() ? empty : arguments;
  if (!schema.is_object()) return std::nullopt;
  if (auto f = Checker(schema).check(schema, given, std::string(), 0)) return std::move(f->text);
  return std::nullopt;
}

}  // namespace verided::mcp
