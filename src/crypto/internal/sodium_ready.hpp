// libsodium's one-time set-up, run before the first call that needs it.
#pragma once

namespace verided::crypto::internal {

// Initialises libsodium once; ends the process when it cannot (no random source: no key
// made after that could be trusted).
void ensure_sodium();

}  // namespace verided::crypto::internal
