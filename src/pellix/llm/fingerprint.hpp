// How a refused identifier (resource name, deployment id, model id, preset name) is named
// in errors without repeating it: the shared log-safe fingerprint of its bytes.
#pragma once

#include "core/fnv1a.hpp"

namespace verided::pellix::llm {

using core::value_fingerprint;

}  // namespace verided::pellix::llm
