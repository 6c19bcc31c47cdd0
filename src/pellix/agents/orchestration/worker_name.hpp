// The two checks every worker of the supervisor-worker pattern passes when it is set up:
// the name rule (workers are addressed by name) and the capability screen of its
// description. The worker constructor and its description setter call these. Stateless
// apart from the pattern, which is compiled once and shared; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "pellix/agents/orchestration/capability_screen.hpp"

namespace verided::pellix::agents::orchestration {

// A whole-text match: 3 to 64 characters, a lower-case ASCII letter first, then lower-case
// ASCII letters, digits, "_" or "-". Nothing may follow, not even a line feed.
inline constexpr std::string_view kWorkerNamePattern = "^[a-z][a-z0-9_-]{2,63}$";

class WorkerError {
 public:
  struct InvalidName {
    std::string name;
    std::string reason;
    friend bool operator==(const InvalidName&, const InvalidName&) = default;
  };
  struct InvalidCapability {
    CapabilityError error;
    friend bool operator==(const InvalidCapability&, const InvalidCapability&) = default;
  };
  struct DuplicateName {
    std::string name;
    friend bool operator==(const DuplicateName&, const DuplicateName&) = default;
  };
  using Detail = std::variant<InvalidName, InvalidCapability, DuplicateName>;

  explicit WorkerError(Detail detail) : detail_(std::move(detail)) {}

  const Detail& detail() const { return detail_; }
  // "invalid worker name {name}: {reason}", "invalid worker capability: {screen's message}",
  // "duplicate worker name: a worker named {name} is already registered"; names are written
  // quoted, with quotes, backslashes and control characters escaped.
  std::string to_string() const;
  friend bool operator==(const WorkerError&, const WorkerError&) = default;

 private:
  Detail detail_;
};

// Nothing when the name is acceptable; otherwise InvalidName with a copy of the name and
// the reason "worker name must not be empty" or "worker name must match
// ^[a-z][a-z0-9_-]{2,63}$". The name is taken as given, never trimmed.
Result<void, WorkerError> validate_worker_name(std::string_view name);

// The description a worker stores: the capability screen's text, or InvalidCapability
// holding the screen's refusal (the caller then keeps its previous description).
Result<std::string, WorkerError> screen_worker_description(std::string_view description);

}  // namespace verided::pellix::agents::orchestration
