// Small shared pieces of node bodies: the wall-clock reading of the enterprise nodes, the
// length-prefixed field encoding of signed byte strings, the property match of the
// graph and vector stores, the JSON form of value lists, the reader of byte inputs, the
// cache hint of scans over many maps, the builder of output maps and the report of skipped
// list elements. Pure apart from the clock and that report; safe from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/value.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::node_util {

// Whole seconds since 1970-01-01T00:00:00Z. A clock before that instant gives 0, with a
// WARN event (target "verided_nodes::enterprise") on every such reading.
std::uint64_t unix_now(const core::WallClock& clock = core::system_wall_clock());

// Appends the field as "{length}:{bytes}," (the length in decimal ASCII), so that a
// concatenation of fields reads back unambiguously.
void append_netstring_field(std::string& buffer, std::string_view field);

// Whether every key of `filter` is in `map` with an equal value (same kind, same content:
// an Integer never equals a Float).
bool value_map_contains_all(const core::ValueMap& map, const core::ValueMap& filter);

namespace detail {
inline void insert_all(core::ValueMap&) {}
template <class V, class... Rest>
void insert_all(core::ValueMap& map, std::string_view key, V&& value, Rest&&... rest) {
  map.insert(core::SharedText(key), core::Value(std::forward<V>(value)));
  insert_all(map, std::forward<Rest>(rest)...);
}
}  // namespace detail

// A map of alternating keys and values, each value moved in when given as an rvalue:
//   co_return map_of("items", std::move(items), "count", n);
// A braced list of entries would copy every value, which for an array of entries or
// documents is a deep copy of all of them.
template <class... Args>
  requires(sizeof...(Args) % 2 == 0)
core::ValueMap map_of(Args&&... args) {
  core::ValueMap map;
  detail::insert_all(map, std::forward<Args>(args)...);
  return map;
}

// Asks the processor to bring the start of the map's entries into cache. Each map keeps its
// entries in a heap block of its own, so a scan over many maps is a chain of cache misses;
// calling this for the map a few places ahead lets the misses overlap instead of following
// one another.
inline void prefetch_entries(const core::ValueMap& map) {
  constexpr std::size_t kBytes = 256;
  constexpr std::size_t kLine = 64;
  const auto& entries = map.entries();
  const char* bytes = reinterpret_cast<const char*>(entries.data());
  const std::size_t size = std::min(entries.size() * sizeof(core::ValueMap::Entry), kBytes);
  for (std::size_t offset = 0; offset < size; offset += kLine) __builtin_prefetch(bytes + offset);
}

// The JSON form of each value, in order.
std::vector<core::json::Json> values_to_json(std::span<const core::Value> values);

// The bytes of a byte input: a Bytes value's own buffer, or the UTF-8 bytes of a String
// (no hex or base64 decoding). Any other value is refused with InvalidInput naming
// `name`, expected "Bytes or String" and the value's debug text as got.
Result<core::SharedBytes, workflow::NodeError> value_to_bytes(const core::Value& value, std::string_view name);

// The elements of a loosely typed list input (an Array of Objects, of Strings) that a node
// leaves out because they do not fit. They are skipped, never silently: `report` emits one
// WARN event under `target` (message "input elements skipped"; fields "node", "input",
// "count", "first" for the position of the first one and "reason" for why it was left
// out) when any were noted. Not thread-safe; one per reading of an input.
class SkippedElements {
 public:
  SkippedElements(std::string_view target, std::string_view node_type, std::string_view input)
      : target_(target), node_type_(node_type), input_(input) {}

  void note(std::size_t position, std::string_view reason);
  void report() const;
  std::size_t count() const { return count_; }

 private:
  std::string_view target_;
  std::string_view node_type_;
  std::string_view input_;
  std::size_t count_ = 0;
  std::size_t first_ = 0;
  std::string reason_;
};

}  // namespace verided::nodes::node_util
