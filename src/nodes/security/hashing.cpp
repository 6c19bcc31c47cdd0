// HashingNode: Argon2id PHC strings for passwords, and BLAKE3, SHA-256 and SHA-512 hex
// digests (optionally over the data followed by a salt) for data; each can also check
// a text against an earlier hash.
#include <array>
#include <fmt/format.h>

#include "core/blake3.hpp"
#include "core/digest.hpp"
#include "core/result_try.hpp"
#include "crypto/argon2_phc.hpp"
#include "nodes/security/security_common.hpp"
#include "nodes/security/security_nodes.hpp"

namespace verided::nodes::security {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

// The enumerators stand in the same order as the names in kHashAlgorithms, because run_hashing
// casts the chosen word's number straight to this type. Adding or moving an algorithm means
// changing both lists together.
enum class HashAlgorithm { Argon2id, Blake3, Sha256, Sha512 };
constexpr std::array<std::string_view, 4> kHashAlgorithms{"argon2id", "blake3", "sha256", "sha512"};

// A salt or a hash to verify of another kind is refused: read as absent, a verification
// would silently become a fresh hash with no verdict.
const workflow::NodeSettings& hashing_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "data", .kind = SettingKind::Text, .description = "Data to hash", .required = true},
      {.key = "algorithm",
       .kind = SettingKind::Word,
       .description = "Hash algorithm: argon2id, blake3, sha256, sha512",
       .required = true,
       .words = words_of(kHashAlgorithms)},
      {.key = "salt", .kind = SettingKind::Text, .description = "Salt for password hashing (auto-generated for argon2id)"},
      {.key = "hash_to_verify", .kind = SettingKind::Text, .description = "Existing hash to verify against"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> hashing_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"hash", K::String, false, std::nullopt, "The computed hash"},
       {"algorithm_used", K::String, false, std::nullopt, "Algorithm that was used"},
       {"matches", K::Boolean, false, std::nullopt, "Whether verification passed (only if hash_to_verify provided)"}},
      d);
}

// Hands the salt over as a pointer, null when none was given, and turns a failure into a node
// error. A rejected salt gets a message of its own, so that a wrong setting can be told from a
// failure of the hashing itself.
Result<std::string, NodeError> argon2id_hash(std::string_view data, const std::optional<std::string>& salt) {
  auto phc = crypto::argon2_phc::hash_argon2id(data, salt ? &*salt : nullptr);
  if (phc) return std::move(*phc);
  const crypto::argon2_phc::HashError& error = phc.error();
  if (error.kind == crypto::argon2_phc::HashFailure::BadSalt)
    return std::unexpected(NodeError::execution_failed(fmt::format("invalid salt for argon2id: {}", error.description)));
  return std::unexpected(NodeError::execution_failed(fmt::format("argon2id hashing failed: {}", error.description)));
}

// The hash text of the data (followed by the salt, for the digests).
Result<std::string, NodeError> compute_hash(std::string_view data, HashAlgorithm algorithm,
                                            const std::optional<std::string>& salt) {
  // Argon2id leaves before the concatenation below, because it takes the salt as a separate input
  // and not as part of the data.
  if (algorithm == HashAlgorithm::Argon2id) return argon2id_hash(data, salt);
  std::string salted(data);
  // Data "abc" with salt "12" is digested as the five bytes "abc12", so a later check has to
  // supply the same salt again.
  if (salt) salted += *salt;
  switch (algorithm) {
    case HashAlgorithm::Blake3: return core::blake3_hex(std::string_view(salted));
    case HashAlgorithm::Sha256: return hex_lower(core::sha256(salted));
    // Only Sha512 arrives here, since Argon2id returned above.
    default: return hex_lower(core::sha512(salted));
  }
}

// A password that does not match is a normal result of false; the error is kept for a check that
// could not be carried out. No salt is passed, because a PHC string carries its own.
Result<bool, NodeError> verify_password(std::string_view data, std::string_view phc) {
  auto matches = crypto::argon2_phc::verify(data, phc);
  if (matches) return *matches;
  return std::unexpected(NodeError::execution_failed(crypto::argon2_phc::verify_error_text(matches.error())));
}

async::Task<NodeResult> run_hashing(const settings::Values&, settings::Values now, ValueMap) {
  const std::string data = now.text("data").str();
  const auto algorithm = static_cast<HashAlgorithm>(now.word("algorithm"));
  const std::optional<std::string> salt = now.optional_text("salt");
  const std::optional<std::string> expected = now.optional_text("hash_to_verify");
  // Keeps its default value when there is no hash to verify, so the output tells "not checked"
  // apart from a false verdict.
  Value matches;
  std::string hash;
  if (!expected) {
    VERIDED_CO_TRY(computed, compute_hash(data, algorithm, salt));
    hash = std::move(*computed);
  } else if (algorithm == HashAlgorithm::Argon2id) {
    VERIDED_CO_TRY(verified, verify_password(data, *expected));
    matches = *verified;
    hash = *expected;
  } else {
    VERIDED_CO_TRY(computed, compute_hash(data, algorithm, salt));
    // The digest is worked out again with the salt of this run and compared in constant time, so
    // the duration does not show how many leading characters agree.
    matches = constant_time_equal(*computed, *expected);
    // When verifying, the "hash" output repeats the text that was supplied, even if it did not
    // match; the newly computed digest is not given out.
    hash = *expected;
  }
  co_return ValueMap{{"hash", Value::from_string(std::move(hash))},
                     {"algorithm_used", now.value("algorithm")},
                     {"matches", std::move(matches)}};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> hashing_factory() {
  return declared_factory("HashingNode", hashing_settings(), &hashing_outputs, &run_hashing);
}

}  // namespace verided::nodes::security
