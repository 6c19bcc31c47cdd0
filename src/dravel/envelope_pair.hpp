// The signed envelope pair of a trust project: an envelope file and its detached signature,
// the signature covering the ASCII bytes of the envelope's hash under the authority's key.
// Writing stages both files as ".pending" and moves the signature first; recovery after a
// crash completes a staged envelope its signature vouches for, or discards it. Also the
// authority's public key, given by the caller or taken from an environment variable.
// File operations block; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dravel/constraint_envelope.hpp"
#include "dravel/error.hpp"
#include "vrix/keys.hpp"

namespace verided::dravel {

// Trims the text, reads it as 128 hex digits and verifies it under the key.
DravelResult<void> verify_envelope_signature(const ConstraintEnvelope& envelope, const vrix::PublicKey& key,
                                             std::string_view signature);

// Stages the envelope, then the signature, as "<path>.pending"; moves the signature into
// place, then the envelope. A failure removes the staged files it leaves behind.
DravelResult<void> write_signed_pair(const std::filesystem::path& envelope_path, std::string_view envelope_bytes,
                                     const std::filesystem::path& signature_path, std::string_view signature_bytes);

// Leaves the pair one that was written whole: completes the move of a staged envelope that
// verifies under the current signature, and discards every other leftover. Only a failed
// completing move is an error.
DravelResult<void> recover_pending_pair(const std::filesystem::path& envelope_path,
                                        const std::filesystem::path& signature_path, const vrix::PublicKey& authority);

struct AuthorityKeyFromEnv {
  std::string variable;  // "DRAVEL_AUTHORITY_PUBKEY"
};
using AuthorityKeySource = std::variant<vrix::PublicKey, AuthorityKeyFromEnv>;

// The authority's key, or nothing when the variable is unset or blank.
DravelResult<std::optional<vrix::PublicKey>> resolve_authority_key(const AuthorityKeySource& source);

}  // namespace verided::dravel
