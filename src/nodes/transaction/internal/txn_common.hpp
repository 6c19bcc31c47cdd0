// What the transaction family's nodes share: ids, the clock and deadlines of their records,
// the refusal of an unknown operation and the node type whose default lifetime comes from
// its configuration. Pure functions apart from the clock and the random source; safe from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <memory>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_settings.hpp"
#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::transaction::detail {

// A fresh random version-4 UUID, hyphenated lower case.
std::string new_id();

// The current second since the Unix epoch (0 before it).
std::int64_t now_seconds();

// creation + lifetime, stopping at the ends of the range: a lifetime of i64::MAX never
// wraps into the past.
std::int64_t deadline_after(std::int64_t created_at, std::int64_t lifetime_seconds);
// The "timeout_seconds" lifetime under the map: an Integer of seconds (zero or a negative one
// has passed at once), `fallback` when absent or null. A Float, a text or a Boolean is refused
// naming the key, never replaced by the fallback.
Result<std::int64_t, workflow::NodeError> lifetime_seconds(const core::ValueMap& map, std::int64_t fallback);

// Whether `now` is at or after the deadline. A deadline before the epoch (a negative
// lifetime) has passed.
bool past_deadline(std::int64_t now, std::int64_t expires_at);


using settings::required_text;

// The position of a word setting an operation needs: MissingInput naming `key` when it was
// not given.
Result<std::size_t, workflow::NodeError> needed_word(const settings::Values& now, std::string_view key);

// The "type" member of an action descriptor when it is a string, else "custom".
std::string action_type(const core::json::Json& descriptor);

// An Array of Strings.
core::Value text_array(const std::vector<std::string>& texts);

// A declared type whose every run is one function of the settings it read, its inputs and a
// default lifetime in seconds, read once from the configuration's "timeout_seconds"
// (`fallback_seconds` when absent). The declaration declares "timeout_seconds" of any kind:
// `lifetime_seconds` reads it, when the node is made and when it runs.
struct TimedNodeType {
  std::string_view type_name;
  const workflow::NodeSettings& (*declared)();
  std::vector<workflow::ParamDef> (*outputs)(builtin::Describe);
  workflow::NodeResult (*run)(const settings::Values& now, const core::ValueMap& inputs, std::int64_t default_seconds);
  std::int64_t fallback_seconds;
};

// The type's entry in the "transaction" category.
std::unique_ptr<workflow::NodeFactory> timed_node_factory(const TimedNodeType& type);

}  // namespace verided::nodes::transaction::detail
