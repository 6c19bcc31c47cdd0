// The records the think-act-observe-decide loop hands between its phases: the decide
// phase's next step with its final text, the observe phase's summary, and which tools an
// agent may use. Plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

namespace verided::pellix::agent {

enum class NextStep : std::uint8_t { Continue, Done, Escalate };
// "continue", "done", "escalate".
std::string_view name(NextStep step);
std::optional<NextStep> next_step_named(std::string_view text);

struct Decision {
  NextStep next_step = NextStep::Continue;
  std::optional<std::string> response;  // kept whatever the step
};

struct Observation {
  std::string summary;
  std::optional<std::map<std::string, core::json::Json>> context_updates;
};

struct ToolAccess {
  struct None {};
  struct Full {};
  // The names in the order given, repeats kept; may be empty.
  using Constrained = std::vector<std::string>;
  std::variant<None, Constrained, Full> mode;

  // "none", "constrained", "full".
  std::string_view mode_name() const;
};

namespace loop_records {
// At most `max_bytes` of `text`, cut back to the start of a character a cut would split.
std::string_view display_prefix(std::string_view text, std::size_t max_bytes);
}  // namespace loop_records

}  // namespace verided::pellix::agent
