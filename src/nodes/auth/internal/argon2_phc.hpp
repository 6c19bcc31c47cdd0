// Argon2 password hashes in the PHC string form ("$argon2id$v=19$m=19456,t=2,p=1$salt$hash",
// salt and hash in unpadded standard Base64): making a new Argon2id hash and verifying a
// password against a stored one. The PHC text is ours; the Argon2 core is libargon2.
//
// A stored hash names its own costs, so verification refuses costs above a fixed bound
// (1 GiB of memory, 256 passes, 64 lanes) rather than let a crafted string claim them.
// Pure functions; safe from any thread. Each call works on the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::nodes::auth::argon2 {

inline constexpr std::uint32_t kMaxMemoryKib = 1024 * 1024;
inline constexpr std::uint32_t kMaxPasses = 256;
inline constexpr std::uint32_t kMaxLanes = 64;

enum class VerifyFailure {
  Format,  // the text is no PHC string
  Verify,  // a PHC string this verifier cannot or will not run
};

struct VerifyError {
  VerifyFailure kind;
  std::string detail;  // never holds the password
};

// Whether the password verifies against the PHC string. A PHC string without a salt or
// hash field verifies nothing (false). The two outputs are compared in constant time.
Result<bool, VerifyError> verify(std::string_view phc, std::string_view password);

// A new Argon2id hash (m=19456 KiB, t=2, p=1, 32-byte output) over a random 16-byte salt.
std::string hash_password(std::string_view password);

}  // namespace verided::nodes::auth::argon2
