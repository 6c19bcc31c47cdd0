// The reservoir isolation check: an engine bound to a reservoir serves only callers whose
// per-thread trust boundary is that same reservoir; anything else is refused, fail-closed.
// The boundary is a thread-local slot; nothing crosses threads on its own.
#pragma once

#include <optional>
#include <string>

#include "core/result.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::reservoir {

// The calling thread's caller trust boundary, absent unless a scope set it.
std::optional<std::string> current_caller_boundary();

// Sets the calling thread's trust boundary and restores the previous one on exit.
class CallerBoundaryScope {
 public:
  explicit CallerBoundaryScope(std::optional<std::string> boundary);
  ~CallerBoundaryScope();
  CallerBoundaryScope(const CallerBoundaryScope&) = delete;
  CallerBoundaryScope& operator=(const CallerBoundaryScope&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Success without a binding; with one, the thread's boundary must be set and equal to it
// (SHA-256 digests compared in constant time), else ReservoirDenied.
Result<void, VantorError> check_caller_boundary(const std::optional<std::string>& binding);

}  // namespace verided::vantor::reservoir
