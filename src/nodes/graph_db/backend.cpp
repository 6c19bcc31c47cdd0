/*
 * Keeps a labelled property graph in memory and answers a small MATCH query form over it. A query
 * text is read into labels and a property filter, then the node slots are scanned in order and the
 * matches returned as an array. The public coroutines take the mutex and hand over to the
 * `_locked` methods, which, like `drop_relationship` and `move_slot`, rely on it being held. Nodes
 * sit in a dense vector, an index maps each id to its position, and relationships store positions,
 * so a node that moves must have its index entry and relationships updated together.
 */
#include "nodes/graph_db/backend.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "nodes/node_util.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::graph_db {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;

// Positions are 32-bit; the largest value is kept free to mean no position.
constexpr std::uint64_t kMaxEntries = std::numeric_limits<std::uint32_t>::max();

// A reader over a MATCH text: the one pattern form the graph takes,
//   MATCH (name?:Label[:Label...] {key: literal, ...}?) [RETURN name]
// with white space between the parts. Anything else (a WHERE clause, a second pattern, a
// relationship, a property value that is no literal) is refused: read past, it would widen
// or narrow the match without a word.
class MatchReader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit MatchReader(std::string_view text) : text_(text) {}

  // Reads strictly left to right and gives up at the first part that does not fit. `MATCH
  // (n:Person {age: 30}) RETURN n` gives the label Person and a filter of age 30.
  std::optional<MatchQuery> read() {
    skip_space();
    if (!keyword("MATCH")) return std::nullopt;
    skip_space();
    if (!take('(')) return std::nullopt;
    skip_space();
    // May be empty, as the variable is optional; it matters only if a RETURN follows.
    const std::string_view variable = name();
    MatchQuery query;
    skip_space();
    while (take(':')) {
      skip_space();
      const std::string_view label = name();
      if (label.empty()) return std::nullopt;
      query.labels.emplace_back(label);
      skip_space();
    }
    // At least one label is required, so `MATCH (n)` is refused rather than matching the whole
    // graph.
    if (query.labels.empty()) return std::nullopt;
    if (peek('{')) {
      if (!properties(query.filter)) return std::nullopt;
      skip_space();
    }
    if (!take(')')) return std::nullopt;
    skip_space();
    if (at_end()) return query;
    if (!keyword("RETURN")) return std::nullopt;
    skip_space();
    // RETURN needs a variable that the pattern named, spelled in the same letter case: `MATCH
    // (:Person) RETURN n` is refused.
    if (variable.empty() || name() != variable) return std::nullopt;
    skip_space();
    // Refuses anything after the returned name, such as the `.age` of `RETURN n.age`.
    if (!at_end()) return std::nullopt;
    return query;
  }

 private:
  bool at_end() const { return at_ >= text_.size(); }
  bool peek(char c) const { return !at_end() && text_[at_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }
  // Stops at a malformed UTF-8 sequence without consuming it, leaving the next grammar step to
  // deal with it.
  void skip_space() {
    while (!at_end()) {
      const core::utf8::Sequence seq = core::utf8::next(text_, at_);
      if (!seq.valid || !core::utf8::is_white_space(seq.scalar)) return;
      at_ += seq.length;
    }
  }
  // Bytes from 0x80 up count as name characters, so a letter of several bytes is never split.
  static bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  }
  // Gives an empty view when no name starts here; callers that need a name check for that.
  std::string_view name() {
    const std::size_t start = at_;
    while (!at_end() && name_char(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }
  // A keyword in any letter case, ended by something that is no part of a name.
  bool keyword(std::string_view word) {
    // The whole name is read before comparing, so `MATCHED` does not pass as `MATCH`. On a
    // mismatch the position goes back to where it was.
    const std::size_t start = at_;
    if (upper_case(name()) == word) return true;
    at_ = start;
    return false;
  }

  // The caller has already seen the opening brace. `{}` is accepted and leaves the filter empty,
  // but a trailing comma is refused because a key must follow it.
  bool properties(ValueMap& filter) {
    take('{');
    skip_space();
    if (take('}')) return true;
    for (;;) {
      skip_space();
      const std::string_view key = name();
      if (key.empty()) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      auto value = literal();
      if (!value) return false;
      filter.insert(core::SharedText(key), std::move(*value));
      skip_space();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  // A literal as Cypher writes one: a text in single or double quotes (a backslash escapes the
  // next character), a number, true, false or null (any letter case).
  std::optional<Value> literal() {
    if (peek('\'') || peek('"')) return quoted();
    const std::size_t start = at_;
    while (!at_end() && (name_char(text_[at_]) || text_[at_] == '.' || text_[at_] == '-' || text_[at_] == '+')) ++at_;
    const std::string token = lower_case(text_.substr(start, at_ - start));
    if (token == "true") return Value(true);
    if (token == "false") return Value(false);
    if (token == "null") return Value();
    // Only a minus sign or a digit may start a number, so bare words, `+5` and `.5` are refused
    // before the JSON reader sees them.
    if (token.empty() || !(token.front() == '-' || (token.front() >= '0' && token.front() <= '9'))) return std::nullopt;
    auto number = core::json::read_value(token);
    if (!number || !number->is_number()) return std::nullopt;
    return std::move(*number);
  }
  // The escaped character is taken as it stands: `'it\'s'` gives it's, and `\n` gives the letter
  // n, not a line break. A text with no closing quote is refused.
  std::optional<Value> quoted() {
    const char quote = text_[at_++];
    std::string out;
    while (!at_end()) {
      const char c = text_[at_++];
      if (c == quote) return Value::from_string(std::move(out));
      if (c == '\\') {
        if (at_end()) return std::nullopt;
        out.push_back(text_[at_++]);
      } else {
        out.push_back(c);
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Property values compare as Cypher compares them: numbers by their value whatever their
// kind (30 equals 30.0, and 2^53 + 1 stays unequal to 2^53 as a Float), a text never equals a
// number ("30" is not 30), a bool never equals a number; lists and maps element by element.
bool property_equals(const Value& a, const Value& b);

bool integer_equals_float(std::int64_t i, double f) {
  // 2^63 as a double: every integral double below it in magnitude converts exactly.
  constexpr double kTwo63 = 9223372036854775808.0;
  // The range test must come before the cast, since casting a double outside the 64-bit range is
  // undefined. It is written so that NaN fails it too. The lower bound is included because -2^63
  // is itself a valid integer.
  if (!(f >= -kTwo63 && f < kTwo63) || f != std::trunc(f)) return false;
  // Compares as integers because turning `i` into a double could round it: 9007199254740993 would
  // become 9007199254740992 and wrongly equal that float.
  return static_cast<std::int64_t>(f) == i;
}

bool arrays_equal(const core::Array& a, const core::Array& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!property_equals(a[i], b[i])) return false;
  return true;
}

// With equal sizes and unique keys, finding each key of `a` in `b` is enough; no second pass from
// `b` is needed.
bool maps_equal(const ValueMap& a, const ValueMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const Value* other = b.find(key.view());
    if (other == nullptr || !property_equals(value, *other)) return false;
  }
  return true;
}

// Arrays and objects are walked here rather than left to `==`, so that the mixed number rule also
// holds inside them: [30] equals [30.0].
bool property_equals(const Value& a, const Value& b) {
  if (a.is_integer() && b.is_float()) return integer_equals_float(a.as_integer(), b.as_float());
  if (a.is_float() && b.is_integer()) return integer_equals_float(b.as_integer(), a.as_float());
  if (a.is_array() && b.is_array()) return arrays_equal(a.as_array(), b.as_array());
  if (a.is_object() && b.is_object()) return maps_equal(a.as_object(), b.as_object());
  return a == b;
}

// Whether every key of the filter is a property whose value equals the filter's.
bool properties_match(const ValueMap& properties, const ValueMap& filter) {
  // An empty filter accepts any node. A property the node lacks never matches, even when the
  // filter asks for null.
  for (const auto& [key, wanted] : filter) {
    const Value* have = properties.find(key.view());
    if (have == nullptr || !property_equals(*have, wanted)) return false;
  }
  return true;
}

// The node may carry further labels, in any order; comparison is case-sensitive.
bool has_labels(const GraphNode& node, const std::vector<std::string>& labels) {
  return std::ranges::all_of(labels, [&](const std::string& label) {
    return std::ranges::find(node.labels, label) != node.labels.end();
  });
}

}  // namespace

Result<MatchQuery, NodeError> parse_match_query(std::string_view text) {
  auto parsed = MatchReader(text).read();
  if (!parsed) return std::unexpected(NodeError::execution_failed(fmt::format("unsupported query syntax: {}", text)));
  return std::move(*parsed);
}

// The text is parsed before the lock is taken, so a refused query never holds up other callers.
// Nothing is awaited under the lock, so it is released on the thread that took it.
async::Task<Outcome> InMemoryGraphBackend::query(std::string text) const {
  VERIDED_CO_TRY(parsed, parse_match_query(text));
  std::scoped_lock lock(mu_);
  co_return match_locked(parsed->labels, parsed->filter);
}

async::Task<Outcome> InMemoryGraphBackend::create_node(std::vector<std::string> labels, ValueMap properties) const {
  std::scoped_lock lock(mu_);
  co_return create_node_locked(std::move(labels), std::move(properties));
}

async::Task<Outcome> InMemoryGraphBackend::create_relationship(std::string from, std::string to, std::string type,
                                                               ValueMap properties) const {
  std::scoped_lock lock(mu_);
  co_return create_relationship_locked(from, to, std::move(type), std::move(properties));
}

async::Task<Outcome> InMemoryGraphBackend::delete_node(std::string id) const {
  std::scoped_lock lock(mu_);
  co_return delete_node_locked(id);
}

async::Task<Outcome> InMemoryGraphBackend::match_nodes(std::vector<std::string> labels, ValueMap filter) const {
  std::scoped_lock lock(mu_);
  co_return match_locked(labels, filter);
}

// The limit keeps the largest position at 4294967294, which fits the 32-bit cast. Ids come from a
// counter that deletion does not turn back, so a freed position can be reused but its old id is
// not.
Outcome InMemoryGraphBackend::create_node_locked(std::vector<std::string> labels, ValueMap properties) const {
  if (graph_.slots.size() >= kMaxEntries) return std::unexpected(NodeError::execution_failed("graph node limit reached"));
  std::string id = fmt::format("node_{}", graph_.next_node_id++);
  const auto position = static_cast<std::uint32_t>(graph_.slots.size());
  graph_.slots.push_back(Slot{GraphNode{id, std::move(labels), std::move(properties)}, {}, {}});
  graph_.index.emplace(id, position);
  return Value::from_string(std::move(id));
}

// Both ends and the limit are checked before anything changes, so a refusal leaves the graph as it
// was. `from` and `to` may be the same node; the relationship is then in both lists of one slot.
Outcome InMemoryGraphBackend::create_relationship_locked(const std::string& from, const std::string& to,
                                                         std::string type, ValueMap properties) const {
  const auto source = graph_.index.find(from);
  if (source == graph_.index.end())
    return std::unexpected(NodeError::execution_failed(fmt::format("source node not found: {}", from)));
  const auto target = graph_.index.find(to);
  if (target == graph_.index.end())
    return std::unexpected(NodeError::execution_failed(fmt::format("target node not found: {}", to)));
  if (graph_.relationships.size() >= kMaxEntries)
    return std::unexpected(NodeError::execution_failed("graph relationship limit reached"));
  const std::uint64_t rel = graph_.next_relationship_id++;
  graph_.relationships.emplace(rel, Relationship{std::move(type), std::move(properties), source->second, target->second});
  graph_.slots[source->second].outgoing.push_back(rel);
  graph_.slots[target->second].incoming.push_back(rel);
  return Value(true);
}

void InMemoryGraphBackend::drop_relationship(std::uint64_t rel) const {
  const auto it = graph_.relationships.find(rel);
  if (it == graph_.relationships.end()) return;  // a self-relationship, already dropped
  // Both lists are cleaned while the record still exists, as it holds the positions of the two
  // ends.
  std::erase(graph_.slots[it->second.source].outgoing, rel);
  std::erase(graph_.slots[it->second.target].incoming, rel);
  graph_.relationships.erase(it);
}

// Moves the graph node at `from` into the free position `to`, and its relationships with it.
void InMemoryGraphBackend::move_slot(std::uint32_t from, std::uint32_t to) const {
  // `from` and `to` must differ, and the relationships of the node formerly at `to` must already
  // be dropped. The caller removes the emptied slot at `from`.
  Slot& moved = graph_.slots[to] = std::move(graph_.slots[from]);
  for (std::uint64_t rel : moved.outgoing) graph_.relationships.at(rel).source = to;
  for (std::uint64_t rel : moved.incoming) graph_.relationships.at(rel).target = to;
  graph_.index[moved.node.id] = to;
}

Outcome InMemoryGraphBackend::delete_node_locked(const std::string& id) const {
  const auto found = graph_.index.find(id);
  if (found == graph_.index.end())
    return std::unexpected(NodeError::execution_failed(fmt::format("node not found: {}", id)));
  const std::uint32_t position = found->second;
  graph_.index.erase(found);
  Slot& removed = graph_.slots[position];
  // Loops over a copy because `drop_relationship` erases from the very list being walked. This
  // must finish before any slot moves, while the stored positions still hold.
  for (std::uint64_t rel : std::vector(removed.outgoing)) drop_relationship(rel);
  for (std::uint64_t rel : std::vector(removed.incoming)) drop_relationship(rel);
  const auto last = static_cast<std::uint32_t>(graph_.slots.size() - 1);
  // The last slot fills the gap so that positions stay dense: with four slots, deleting position 1
  // moves slot 3 there and leaves 0 to 2. If the last node is the one deleted, there is nothing to
  // move.
  if (position != last) move_slot(last, position);
  graph_.slots.pop_back();
  return Value(true);
}

// Checks every slot, so the cost grows with the graph. Results follow slot order, which a deletion
// can change, and no match gives an empty array, not an error.
Value InMemoryGraphBackend::match_locked(const std::vector<std::string>& labels, const ValueMap& filter) const {
  core::Array out;
  for (const Slot& slot : graph_.slots)
    if (has_labels(slot.node, labels) && properties_match(slot.node.properties, filter))
      out.push_back(slot.node.to_value());
  return Value(std::move(out));
}

}  // namespace verided::nodes::graph_db
