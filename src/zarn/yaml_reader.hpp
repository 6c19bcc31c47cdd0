// Reading governance records from a parsed YAML document. A record is read through the same
// field list its JSON reader uses (`json_record`): keys matched exactly, unknown keys skipped
// (or refused by strict records), a repeated key refused before its value is read, required
// fields checked in declaration order once the mapping ends, absent fields keeping their
// defaults. Every error names the key path and the position of the node it arose at.
//
// Hostile documents are bounded twice: a nesting budget (mappings and sequences lower it by
// one while their entries are read) and a visit budget, so that aliases re-reading anchored
// subtrees cannot multiply the work beyond a fixed factor of the document's size.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "governance/addressing.hpp"
#include "governance/enums.hpp"
#include "zarn/yaml_document.hpp"

namespace verided::zarn::yaml {

inline constexpr std::size_t kDefaultNestingBudget = 128;
// Aliases may make the reader visit this many nodes per node of the document.
inline constexpr std::size_t kVisitsPerNode = 100;

struct ReadError {
  std::string message;  // "<path>: <message> at line L column C"
};

class Reader {
 public:
  explicit Reader(const Document& doc, std::size_t budget = kDefaultNestingBudget);

  // ---- position ----
  // The node under the reader, aliases followed (each follow counted); nullptr when the
  // nodes ran out (the error is then set).
  const Node* current();
  std::size_t index() const { return index_; }
  void skip();  // past the current node and its descendants

  // ---- errors ----
  bool failed() const { return error_.has_value(); }
  const ReadError& error() const { return *error_; }
  // Fails at `node` with the current key path.
  bool fail(const Node& node, std::string_view message);
  // Fails at `node`'s position without a path (the nesting error).
  bool fail_unplaced(const Node& node, std::string_view message);
  bool fail_bare(std::string_view message);
  // "invalid type: <found>, expected <expected>".
  bool invalid_type(const Node& node, std::string_view expected);
  static std::string describe(const Node& node);

  // ---- nesting and path ----
  bool enter(const Node& node);
  void leave() { ++budget_; }
  // `key` must outlive its place on the path (keys are views into the document's nodes).
  void push_key(std::string_view key) { path_.push_back(PathPart{key, 0, false}); }
  void push_index(std::size_t i) { path_.push_back(PathPart{{}, i, true}); }
  void pop_path() { path_.pop_back(); }

  // ---- helpers for readers ----
  // Whether the node is an empty plain scalar or the void node.
  static bool is_empty(const Node& node);
  // A plain, untagged null: "", "~", "null", "Null", "NULL".
  static bool is_null_plain(const Node& node);
  // Walks the entries of the mapping at the current index (already entered); `on_key` gets
  // the key text with the reader placed at the value. A key that is not a scalar fails with
  // the invalid-type text expecting `key_form`. Returns false on failure.
  template <class OnKey>
  bool for_each_entry(const Node& mapping, OnKey&& on_key, std::string_view key_form = "field identifier");
  // Walks the elements of the sequence at the current index (already entered).
  template <class OnElement>
  bool for_each_element(const Node& sequence, OnElement&& on_element);

 private:
  struct PathPart {
    std::string_view key;
    std::size_t index;
    bool is_index;
  };
  std::string path_text() const;
  bool count_visit();
  bool ran_out();

  const Document& doc_;
  std::size_t index_ = 0;
  std::size_t budget_;
  std::size_t visits_ = 0;
  std::size_t max_visits_;
  std::vector<PathPart> path_;
  std::optional<ReadError> error_;
  // Where to come back to after an alias, innermost last.
  std::vector<std::size_t> returns_;
  friend struct AliasScope;
};

template <class T>
struct ValueReader;

template <class T>
bool read_value(Reader& r, T& out) {
  return ValueReader<T>::read(r, out);
}

// Reads the current node as a record through its field list.
template <class T>
bool read_record(Reader& r, T& out);

// ---- implementation ----

template <class OnKey>
bool Reader::for_each_entry(const Node& mapping, OnKey&& on_key, std::string_view key_form) {
  const std::size_t end = mapping.end;
  index_ += 1;
  while (index_ < end) {
    const Node* key = current();
    if (key == nullptr) return false;
    if (key->kind != NodeKind::Scalar) return invalid_type(*key, key_form);
    const std::string_view key_text = key->text;
    skip();
    if (index_ >= end) return ran_out();
    if (!on_key(key_text)) return false;
  }
  if (!mapping.complete) return ran_out();
  return true;
}

template <class OnElement>
bool Reader::for_each_element(const Node& sequence, OnElement&& on_element) {
  const std::size_t end = sequence.end;
  index_ += 1;
  std::size_t i = 0;
  while (index_ < end) {
    push_index(i);
    const bool ok = on_element(i);
    pop_path();
    if (!ok) return false;
    ++i;
  }
  if (!sequence.complete) return ran_out();
  return true;
}

// Reading at an alias moves to the anchored node and comes back past the alias afterwards.
struct AliasScope {
  Reader& r;
  std::size_t resume = 0;
  bool active = false;
  explicit AliasScope(Reader& reader);
  ~AliasScope();
  AliasScope(const AliasScope&) = delete;
  AliasScope& operator=(const AliasScope&) = delete;
};

namespace detail {

template <class T, class Spec, std::size_t... I>
bool read_entries(Reader& r, T& out, const Spec& spec, const Node& mapping, std::index_sequence<I...>) {
  constexpr std::size_t kFields = sizeof...(I);
  std::array<bool, kFields> seen{};
  const bool ok = r.for_each_entry(mapping, [&](std::string_view key) {
    std::size_t index = kFields;
    ((std::get<I>(spec.fields).name == key ? (void)(index = I) : (void)0), ...);
    if (index == kFields) {
      if (spec.deny_unknown) {
        const std::array<std::string_view, kFields> names{std::get<I>(spec.fields).name...};
        return r.fail(mapping, core::json::detail::unknown_field(key, names));
      }
      r.skip();
      return true;
    }
    if (seen[index]) return r.fail(mapping, core::json::detail::duplicate_field(key));
    seen[index] = true;
    r.push_key(key);
    bool read = true;
    ((I == index ? (void)(read = read_value(r, out.*(std::get<I>(spec.fields).member))) : (void)0), ...);
    r.pop_path();
    return read;
  });
  if (!ok) return false;
  std::string_view missing;
  ((missing.empty() && std::get<I>(spec.fields).required && !seen[I] ? (void)(missing = std::get<I>(spec.fields).name)
                                                                     : (void)0),
   ...);
  if (!missing.empty()) return r.fail(mapping, core::json::detail::missing_field(missing));
  return true;
}

}  // namespace detail

template <class T>
bool read_record(Reader& r, T& out) {
  AliasScope alias(r);
  const Node* node = r.current();
  if (node == nullptr) return false;
  constexpr auto spec = core::json::RecordTraits<T>::spec();
  const Node& n = *node;
  if (n.kind == NodeKind::Mapping || Reader::is_empty(n)) {
    if (!r.enter(n)) return false;
    bool ok;
    if (n.kind == NodeKind::Mapping) {
      ok = detail::read_entries(r, out, spec, n, std::make_index_sequence<spec.size>());
    } else {
      Node empty = n;
      empty.kind = NodeKind::Mapping;
      empty.end = r.index() + 1;
      ok = detail::read_entries(r, out, spec, empty, std::make_index_sequence<spec.size>());
    }
    r.leave();
    return ok;
  }
  std::string expected = "struct ";
  expected += spec.name;
  return r.invalid_type(n, expected);
}

template <class T>
  requires core::json::JsonRecord<T>
struct ValueReader<T> {
  static bool read(Reader& r, T& out) { return read_record(r, out); }
};

template <>
struct ValueReader<std::string> {
  static bool read(Reader& r, std::string& out);
};
template <>
struct ValueReader<bool> {
  static bool read(Reader& r, bool& out);
};
template <>
struct ValueReader<double> {
  static bool read(Reader& r, double& out);
};
template <>
struct ValueReader<core::UtcNanos> {
  static bool read(Reader& r, core::UtcNanos& out);
};
// A segment's node type: "Department", "Team" or "Role", as a name or a "!" tag.
template <>
struct ValueReader<governance::NodeType> {
  static bool read(Reader& r, governance::NodeType& out);
};
// The structured form, a `segments` list of node types and sequence numbers, checked by the
// address grammar as soon as it is read. Sequence numbers are taken as written, 0 included:
// the list is the address, whatever its numbering.
template <>
struct ValueReader<governance::Address> {
  static bool read(Reader& r, governance::Address& out);
};
template <>
struct ValueReader<governance::BridgeApprovalStatus> {
  static bool read(Reader& r, governance::BridgeApprovalStatus& out);
};

// Unsigned integers of a given width: "u8", "u16", "u32", "u64".
bool read_unsigned(Reader& r, std::uint64_t& out, std::uint64_t max, std::string_view name);

template <class I>
  requires(std::is_unsigned_v<I> && !std::is_same_v<I, bool>)
struct ValueReader<I> {
  static bool read(Reader& r, I& out) {
    std::uint64_t value = 0;
    if (!read_unsigned(r, value, std::numeric_limits<I>::max(), core::json::detail::integer_name<I>())) return false;
    out = static_cast<I>(value);
    return true;
  }
};

// An enumeration value by one of its accepted names (or a "!name" tag on an empty node).
bool read_enum_name(Reader& r, std::span<const governance::EnumName> names, std::uint8_t& out);

template <class E>
  requires governance::GovernanceEnum<E>
struct ValueReader<E> {
  static bool read(Reader& r, E& out) {
    std::uint8_t value = 0;
    if (!read_enum_name(r, governance::EnumTable<E>::names(), value)) return false;
    out = static_cast<E>(value);
    return true;
  }
};

template <class T>
struct ValueReader<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    AliasScope alias(r);
    const Node* node = r.current();
    if (node == nullptr) return false;
    if (node->kind == NodeKind::Void || Reader::is_null_plain(*node)) {
      out.reset();
      r.skip();
      return true;
    }
    if (node->kind == NodeKind::Scalar && node->style == ScalarStyle::Plain &&
        (node->tag == "tag:yaml.org,2002:null" || node->tag == "!!null")) {
      if (node->text == "~" || node->text == "null" || node->text == "Null" || node->text == "NULL") {
        out.reset();
        r.skip();
        return true;
      }
      return r.fail(*node, "invalid value: string \"" + node->text + "\", expected null");
    }
    T value{};
    if (!read_value(r, value)) return false;
    out = std::move(value);
    return true;
  }
};

// Elements in document order; an empty plain value gives an empty list.
template <class T, class Add>
bool read_sequence(Reader& r, Add&& add) {
  AliasScope alias(r);
  const Node* node = r.current();
  if (node == nullptr) return false;
  if (Reader::is_empty(*node)) {
    r.skip();
    return true;
  }
  if (node->kind != NodeKind::Sequence) return r.invalid_type(*node, "a sequence");
  const Node& seq = *node;
  if (!r.enter(seq)) return false;
  const bool ok = r.for_each_element(seq, [&](std::size_t) {
    T value{};
    if (!read_value(r, value)) return false;
    add(std::move(value));
    return true;
  });
  r.leave();
  return ok;
}

template <class T>
struct ValueReader<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& out) {
    out.clear();
    return read_sequence<T>(r, [&](T&& v) { out.push_back(std::move(v)); });
  }
};

template <class T>
struct ValueReader<std::set<T>> {
  static bool read(Reader& r, std::set<T>& out) {
    out.clear();
    return read_sequence<T>(r, [&](T&& v) { out.insert(std::move(v)); });
  }
};

// The node as read from `text` (a whole document), under the default nesting budget.
template <class T>
Result<T, ReadError> read_document(const Document& doc) {
  Reader r(doc);
  T out{};
  if (!read_value(r, out)) return unexpected(r.error());
  return out;
}

}  // namespace verided::zarn::yaml
