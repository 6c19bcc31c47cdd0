// Fresh random version-4 identifiers for trust records (blocks, delegations, holds). A random
// source that fails gives an error instead of aborting the process. Any thread.
#pragma once

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "vrix/error.hpp"

namespace verided::vrix {

// Internal "could not retrieve random bytes for uuid: {reason}" when the source fails.
Result<core::Uuid, VrixError> random_uuid();

}  // namespace verided::vrix
