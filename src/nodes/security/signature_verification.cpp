// SignatureVerificationNode: Ed25519 (RFC 8032, no pre-hash, no context) signing with a
// 32-byte secret seed and verification with a 32-byte public key. Verification follows
// the cofactorless equation and accepts keys and R values of small order.
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/node_util.hpp"
#include "crypto/ed25519.hpp"
#include "nodes/security/security_common.hpp"
#include "nodes/security/security_nodes.hpp"

namespace verided::nodes::security {

namespace {

using core::SharedBytes;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

// The order must match the words of "operation" in `signature_settings`, because `run_signature`
// casts the position of the word to this type.
enum class SignatureOperation { Sign, Verify };

// The byte inputs take Bytes or a String (its UTF-8 bytes), so they are declared of any kind
// and read by the byte-input rule when the node runs.
const workflow::NodeSettings& signature_settings() {
  using settings::SettingKind;
  // Built once, on the first call, and shared by later calls; the language makes that first
  // initialisation thread-safe.
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "sign or verify",
       .required = true,
       .words = {"sign", "verify"}},
      {.key = "data", .description = "Data to sign or verify", .required = true},
      {.key = "key", .description = "Private key (sign) or public key (verify)", .required = true},
      {.key = "algorithm",
       .kind = SettingKind::Word,
       .description = "ed25519 (default)",
       .default_value = Value("ed25519"),
       .words = {"ed25519"}},
      {.key = "signature", .description = "Signature to verify (required for verify)"},
  }};
  return declared;
}

// A signing run fills all three outputs; a verifying run leaves out "signature".
std::vector<workflow::ParamDef> signature_outputs(builtin::Describe d) {
  return builtin::make_params({{"signature", K::Bytes, false, std::nullopt, "Generated signature (on sign)"},
                               {"valid", K::Boolean, false, std::nullopt, "Whether signature is valid (on verify)"},
                               {"algorithm_used", K::String, false, std::nullopt, "Algorithm that was used"}},
                              d);
}

// Reports the length alone, such as "31 bytes", so the content of a key never reaches the error
// text.
NodeError wrong_size(std::string_view name, std::string_view expected, std::size_t got) {
  return NodeError::invalid_input(std::string(name), std::string(expected), fmt::format("{} bytes", got));
}

// The length is checked first because the seed is built from a bare pointer and a fixed 32; a
// shorter key would be read past its end. Ed25519 is deterministic, so the same seed and data give
// the same signature each time. "valid" is set to true without a verification step.
Result<ValueMap, NodeError> sign(const SharedBytes& data, const SharedBytes& key, std::string algorithm) {
  if (key.size() != 32) return std::unexpected(wrong_size("key", "32-byte Ed25519 secret key", key.size()));
  const auto signature = crypto::ed25519_sign(crypto::Ed25519Seed(key.data(), 32), data.view());
  return ValueMap{{"signature", Value(SharedBytes(std::span<const std::uint8_t>(signature)))},
                  {"valid", true},
                  {"algorithm_used", Value::from_string(std::move(algorithm))}};
}

// The signature is declared optional because signing does not need it, so its absence is refused
// here. With several bad inputs the first error wins: missing signature, then key length, then
// signature length. Both lengths must hold before the fixed-size views below are built.
Result<ValueMap, NodeError> verify(const ValueMap& in, const SharedBytes& data, const SharedBytes& key,
                                   std::string algorithm) {
  VERIDED_TRY(signature, required_bytes(in, "signature"));
  if (key.size() != 32) return std::unexpected(wrong_size("key", "32-byte Ed25519 public key", key.size()));
  if (signature->size() != 64)
    return std::unexpected(wrong_size("signature", "64-byte Ed25519 signature", signature->size()));
  const crypto::Ed25519Check check =
      crypto::ed25519_verify(crypto::Ed25519PublicKey(key.data(), 32),
                                 crypto::Ed25519Signature(signature->data(), 64), data.view());
  // A key that does not decode to a curve point is an error of the run, while a signature that
  // does not match is a normal result with "valid" false. A caller can thus tell a bad key from a
  // bad signature.
  if (check == crypto::Ed25519Check::KeyNotAPoint)
    return std::unexpected(NodeError::execution_failed(
        "invalid Ed25519 public key: signature error: Cannot decompress Edwards point"));
  return ValueMap{{"valid", check == crypto::Ed25519Check::Valid},
                  {"algorithm_used", Value::from_string(std::move(algorithm))}};
}

// Reads the inputs both operations share, then hands over to `sign` or `verify`. Data is read
// before the key, so when both are missing the error names "data".
async::Task<NodeResult> run_signature(const settings::Values&, settings::Values now, ValueMap in) {
  VERIDED_CO_TRY(data, required_bytes(in, "data"));
  // The flag keeps a refused value out of the error. It is set for verification too, since the
  // same input carries the private key when signing.
  VERIDED_CO_TRY(key, required_bytes(in, "key", true));
  // The declaration allows one algorithm, so this text selects nothing; it is passed on to be
  // reported as "algorithm_used".
  std::string algorithm = now.text("algorithm").str();
  if (static_cast<SignatureOperation>(now.word("operation")) == SignatureOperation::Sign) co_return sign(*data, *key, std::move(algorithm));
  co_return verify(in, *data, *key, std::move(algorithm));
}

}  // namespace

// Hands over functions rather than results: the port list and the body are called later, through
// these pointers.
std::unique_ptr<workflow::NodeFactory> signature_verification_factory() {
  return declared_factory("SignatureVerificationNode", signature_settings(), &signature_outputs, &run_signature);
}

}  // namespace verided::nodes::security
