// The human operator behind a pseudo-agent: identity, role, an optional attestation and
// the moment the record was made. A value: copied whole, never changed.
#pragma once

#include <optional>
#include <string>

#include "core/time.hpp"

namespace verided::vrix {

struct HumanOrigin {
  std::string identity;
  std::string role;
  std::optional<std::string> attestation;
  core::UtcNanos created_at{};

  // A record made now (UTC, from the system clock).
  static HumanOrigin now(std::string identity, std::string role, std::optional<std::string> attestation);
};

}  // namespace verided::vrix
