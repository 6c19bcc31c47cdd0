#include "nodes/graph_db/backend.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "nodes/node_util.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::graph_db {

using node_util::value_map_contains_all;

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;

// Positions are 32-bit; the largest value is kept free to mean no position.
constexpr std::uint64_t kMaxEntries = std::numeric_limits<std::uint32_t>::max();

std::string_view strip_quotes(std::string_view part) {
  part = core::utf8::trim_white_space(part);
  while (part.starts_with('"')) part.remove_prefix(1);
  while (part.ends_with('"')) part.remove_suffix(1);
  while (part.starts_with('\'')) part.remove_prefix(1);
  while (part.ends_with('\'')) part.remove_suffix(1);
  return part;
}

// "key: value" pieces between the first '{' and the first '}', every value a String.
ValueMap parse_inline_filter(std::string_view text) {
  ValueMap filter;
  const auto open = text.find('{');
  const auto close = text.find('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return filter;
  std::string_view body = text.substr(open + 1, close - open - 1);
  for (;;) {
    const auto comma = body.find(',');
    const std::string_view piece = core::utf8::trim_white_space(body.substr(0, comma));
    if (const auto colon = piece.find(':'); !piece.empty() && colon != std::string_view::npos)
      filter.insert(core::SharedText(strip_quotes(piece.substr(0, colon))),
                    Value::from_str(strip_quotes(piece.substr(colon + 1))));
    if (comma == std::string_view::npos) break;
    body.remove_prefix(comma + 1);
  }
  return filter;
}

std::string_view label_after_colon(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view rest = text.substr(colon + 1);
  std::size_t end = 0;
  while (end < rest.size()) {
    const core::utf8::Sequence seq = core::utf8::next(rest, end);
    if (seq.valid && (seq.scalar == U')' || seq.scalar == U'{' || core::utf8::is_white_space(seq.scalar))) break;
    end += seq.length;
  }
  return core::utf8::trim_white_space(rest.substr(0, end));
}

}  // namespace

Result<MatchQuery, NodeError> parse_match_query(std::string_view text) {
  const auto unsupported = [&] { return NodeError::execution_failed(fmt::format("unsupported query syntax: {}", text)); };
  const std::string_view trimmed = core::utf8::trim_white_space(text);
  if (!upper_case(trimmed).starts_with("MATCH")) return std::unexpected(unsupported());
  if (trimmed.find(':') == std::string_view::npos) return std::unexpected(unsupported());
  const std::string_view label = label_after_colon(trimmed);
  if (label.empty()) return std::unexpected(unsupported());
  return MatchQuery{std::string(label), parse_inline_filter(trimmed)};
}

async::Task<Outcome> InMemoryGraphBackend::query(std::string text) const {
  VERIDED_CO_TRY(parsed, parse_match_query(text));
  std::scoped_lock lock(mu_);
  co_return match_locked(parsed->label, parsed->filter);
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

async::Task<Outcome> InMemoryGraphBackend::match_nodes(std::string label, ValueMap filter) const {
  std::scoped_lock lock(mu_);
  co_return match_locked(label, filter);
}

Outcome InMemoryGraphBackend::create_node_locked(std::vector<std::string> labels, ValueMap properties) const {
  if (graph_.slots.size() >= kMaxEntries) return std::unexpected(NodeError::execution_failed("graph node limit reached"));
  std::string id = fmt::format("node_{}", graph_.next_node_id++);
  const auto position = static_cast<std::uint32_t>(graph_.slots.size());
  graph_.slots.push_back(Slot{GraphNode{id, std::move(labels), std::move(properties)}, {}, {}});
  graph_.index.emplace(id, position);
  return Value::from_string(std::move(id));
}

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
  std::erase(graph_.slots[it->second.source].outgoing, rel);
  std::erase(graph_.slots[it->second.target].incoming, rel);
  graph_.relationships.erase(it);
}

// Moves the graph node at `from` into the free position `to`, and its relationships with it.
void InMemoryGraphBackend::move_slot(std::uint32_t from, std::uint32_t to) const {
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
  for (std::uint64_t rel : std::vector(removed.outgoing)) drop_relationship(rel);
  for (std::uint64_t rel : std::vector(removed.incoming)) drop_relationship(rel);
  const auto last = static_cast<std::uint32_t>(graph_.slots.size() - 1);
  if (position != last) move_slot(last, position);
  graph_.slots.pop_back();
  return Value(true);
}

Value InMemoryGraphBackend::match_locked(const std::string& label, const ValueMap& filter) const {
  core::Array out;
  for (const Slot& slot : graph_.slots)
    if (std::ranges::find(slot.node.labels, label) != slot.node.labels.end() &&
        value_map_contains_all(slot.node.properties, filter))
      out.push_back(slot.node.to_value());
  return Value(std::move(out));
}

}  // namespace verided::nodes::graph_db
