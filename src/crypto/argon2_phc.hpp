// Argon2 password hashes in their PHC string form ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"):
// making a new Argon2id hash with the node's fixed costs, and checking a password against
// a stored string with that string's own algorithm, version, costs and salt. The costs a
// stored string may ask for are bounded, so a crafted string cannot make a check take
// gigabytes or minutes. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::crypto::argon2_phc {

// The largest memory (KiB), passes and lanes a stored hash may ask a check to spend:
// 1 GiB, 256 passes, 64 lanes. New hashes use 19456 KiB, 2 passes, 1 lane.
inline constexpr std::uint32_t kMaxMemoryKib = 1024 * 1024;
inline constexpr std::uint32_t kMaxPasses = 256;
inline constexpr std::uint32_t kMaxLanes = 64;

enum class HashFailure { BadSalt, HashingFailed };
struct HashError {
  HashFailure kind;
  std::string description;
};

// The PHC string of `password` under the given salt text (unpadded standard base64 of at
// least 8 bytes, 4 to 64 characters), or under 16 fresh random bytes when none is given.
Result<std::string, HashError> hash_argon2id(std::string_view password,
                                             const std::string* salt_text);

enum class VerifyFailure { BadFormat, VerificationError };
struct VerifyError {
  VerifyFailure kind;
  std::string description;
};

// Whether `password` hashes to the stored string's hash field (compared in constant
// time). A string without a salt or hash field gives false.
Result<bool, VerifyError> verify(std::string_view password, std::string_view phc);

// The text a node reports a failed check with: "invalid argon2id hash format: ..." or
// "argon2id verification error: ...".
std::string verify_error_text(const VerifyError& error);

}  // namespace verided::crypto::argon2_phc
