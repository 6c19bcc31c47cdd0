/*
 * Small helpers for node bodies that read the clock, encode, compare and convert values, and count
 * skipped list elements. Most are stateless; SkippedElements gathers state through its note calls,
 * which a closing report call turns into at most one warning.
 */
#include "nodes/node_util.hpp"

#include <chrono>

#include <fmt/format.h>

#include "nodes/node_config.hpp"
#include "nodes/text_helpers.hpp"
#include "observability/diag.hpp"

namespace verided::nodes::node_util {

std::uint64_t unix_now(const core::WallClock& clock) {
  const auto since_epoch = clock().time_since_epoch();
  // Tested before the unsigned cast below, where one second before the epoch would wrap to
  // 18446744073709551615.
  if (since_epoch < std::chrono::system_clock::duration::zero()) {
    observability::emit(observability::Level::Warn, "verided_nodes::enterprise",
                        "system clock before Unix epoch: second time provided was later than self, falling back to 0");
    return 0;
  }
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// The length counts bytes, not characters. The fields "ab" and "c" give "2:ab,1:c," while "a" and
// "bc" give "1:a,2:bc,", so a shifted boundary changes the result; an empty field gives "0:,".
void append_netstring_field(std::string& buffer, std::string_view field) {
  fmt::format_to(std::back_inserter(buffer), "{}:", field.size());
  buffer.append(field);
  buffer.push_back(',');
}

// Extra keys in the map are ignored, and an empty filter matches any map.
bool value_map_contains_all(const core::ValueMap& map, const core::ValueMap& filter) {
  for (const auto& [key, wanted] : filter) {
    const core::Value* held = map.find(key.view());
    if (held == nullptr || !(*held == wanted)) return false;
  }
  return true;
}

std::vector<core::json::Json> values_to_json(std::span<const core::Value> values) {
  std::vector<core::json::Json> out;
  out.reserve(values.size());
  for (const core::Value& value : values) out.push_back(value.to_json());
  return out;
}

Result<core::SharedBytes, workflow::NodeError> value_to_bytes(const core::Value& value, std::string_view name) {
  if (const core::SharedBytes* bytes = value.if_bytes()) return *bytes;
  if (const core::SharedText* text = value.if_string()) return core::SharedBytes(text->view());
  return std::unexpected(node_config::wrong_kind(std::string(name), "bytes or a string", value));
}

void SkippedElements::note(std::size_t position, std::string_view reason) {
  // The old count is tested, so only the first call records position and reason: notes at 2, 5 and
  // 7 leave a count of 3 and a first of 2.
  if (count_++ == 0) {
    first_ = position;
    reason_ = reason;
  }
}

// The count is not reset, so a second call would emit the warning again. The target, node type and
// input are held as views and must still be alive here.
void SkippedElements::report() const {
  if (count_ == 0) return;
  observability::emit(observability::Level::Warn, target_, "input elements skipped",
                      {{"node", std::string(node_type_)},
                       {"input", std::string(input_)},
                       {"count", std::to_string(count_)},
                       {"first", std::to_string(first_)},
                       {"reason", reason_}});
}

}  // namespace verided::nodes::node_util
