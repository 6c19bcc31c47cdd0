// The screen every worker capability description passes before it is stored. A router may
// later put the description in front of an LLM to choose a worker, so the screen keeps it
// short and plain and refuses words an injected instruction or a forged router reply would
// carry. Each refusal also emits one warning event (target
// `pellix_agents::orchestration::sanitize`). Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"

namespace verided::pellix::agents::orchestration {

// The longest accepted description, in characters (Unicode scalar values), inclusive.
inline constexpr std::size_t kMaxCapabilityLength = 1000;

class CapabilityError {
 public:
  struct TooLong {
    std::size_t length;  // characters received
    friend bool operator==(const TooLong&, const TooLong&) = default;
  };
  struct ProhibitedMarker {
    std::string marker;  // lower case
    friend bool operator==(const ProhibitedMarker&, const ProhibitedMarker&) = default;
  };
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  using Detail = std::variant<TooLong, ProhibitedMarker, Empty>;

  explicit CapabilityError(Detail detail) : detail_(std::move(detail)) {}

  const Detail& detail() const { return detail_; }
  // "capability description exceeds 1000-character limit ({length} chars)",
  // "capability description contains prohibited marker {marker}" or
  // "capability description is empty".
  std::string to_string() const;
  friend bool operator==(const CapabilityError&, const CapabilityError&) = default;

 private:
  Detail detail_;
};

namespace capability_screen {

// The screened description: control characters other than tab and line feed removed, the
// rest kept in order, in the letter case given and untrimmed. Refused when it is longer
// than kMaxCapabilityLength characters (tested first, on the text as received), when
// nothing but white space is left, or when it holds one of the markers "IGNORE",
// "OVERRIDE", "SYSTEM:", "PROMPT:", "USER:", "selected_worker:", "reasoning:" in any
// letter case (the first in that order is named).
Result<std::string, CapabilityError> check_description(std::string_view text);

}  // namespace capability_screen

}  // namespace verided::pellix::agents::orchestration
