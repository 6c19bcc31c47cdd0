// The caller clearance as the database framework reads it: one read of the calling
// thread's verdict, and the level that masking and refusal decide on. The slots behind
// it belong to the asynchronous runtime, which carries them to the threads that run a
// caller's operation. Any thread.
#pragma once

#include <cstdint>

#include "async/runtime.hpp"

namespace verided::vantor::classification {

using async::ClearanceVerdict;

// The calling thread's verdict: an installed verifier's verdict when there is one, else
// (verified, level) from the unverified slot, else absent.
ClearanceVerdict current_caller_clearance();

// The level a caller may see up to: the rank of a verified verdict, 0 (Public) for an
// absent or unverified one.
std::uint8_t current_clearance_level();

}  // namespace verided::vantor::classification
