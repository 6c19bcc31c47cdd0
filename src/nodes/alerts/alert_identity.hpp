// The identity an alert carries in its outputs: a random id and the whole-second time it
// was raised. Made once per execution, before the document is built, so that the document
// and the outputs name the same alert. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/uuid.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::alerts {

struct AlertIdentity {
  std::string alert_id;     // version-4 UUID, 36-character lower-case hyphenated form
  std::uint64_t timestamp;  // whole seconds since the Unix epoch
};

inline AlertIdentity make_alert_identity() {
  return AlertIdentity{core::Uuid::new_v4().to_string(), node_util::unix_now()};
}

}  // namespace verided::nodes::alerts
