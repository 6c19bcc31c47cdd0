// SignatureVerificationNode: Ed25519 (RFC 8032, no pre-hash, no context) signing with a
// 32-byte secret seed and verification with a 32-byte public key. Verification follows
// the cofactorless equation and accepts keys and R values of small order.
#include <array>
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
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

std::vector<workflow::ParamDef> signature_inputs(builtin::Describe d) {
  return builtin::make_params(
      {{"operation", K::String, true, std::nullopt, "sign or verify"},
       {"data", K::Bytes, true, std::nullopt, "Data to sign or verify"},
       {"key", K::Bytes, true, std::nullopt, "Private key (sign) or public key (verify)"},
       {"algorithm", K::String, false, Value("ed25519"), "ed25519 (default)"},
       {"signature", K::Bytes, false, std::nullopt, "Signature to verify (required for verify)"}},
      d);
}

std::vector<workflow::ParamDef> signature_outputs(builtin::Describe d) {
  return builtin::make_params({{"signature", K::Bytes, false, std::nullopt, "Generated signature (on sign)"},
                               {"valid", K::Boolean, false, std::nullopt, "Whether signature is valid (on verify)"},
                               {"algorithm_used", K::String, false, std::nullopt, "Algorithm that was used"}},
                              d);
}

NodeError wrong_size(std::string_view name, std::string_view expected, std::size_t got) {
  return NodeError::invalid_input(std::string(name), std::string(expected), fmt::format("{} bytes", got));
}

Result<ValueMap, NodeError> sign(const SharedBytes& data, const SharedBytes& key, std::string algorithm) {
  if (key.size() != 32) return std::unexpected(wrong_size("key", "32-byte Ed25519 secret key", key.size()));
  const auto signature = crypto::ed25519_sign(crypto::Ed25519Seed(key.data(), 32), data.view());
  return ValueMap{{"signature", Value(SharedBytes(std::span<const std::uint8_t>(signature)))},
                  {"valid", true},
                  {"algorithm_used", Value::from_string(std::move(algorithm))}};
}

Result<ValueMap, NodeError> verify(const ValueMap& in, const SharedBytes& data, const SharedBytes& key,
                                   std::string algorithm) {
  VERIDED_TRY(signature, required_bytes(in, "signature"));
  if (key.size() != 32) return std::unexpected(wrong_size("key", "32-byte Ed25519 public key", key.size()));
  if (signature->size() != 64)
    return std::unexpected(wrong_size("signature", "64-byte Ed25519 signature", signature->size()));
  const crypto::Ed25519Check check =
      crypto::ed25519_verify(crypto::Ed25519PublicKey(key.data(), 32),
                                 crypto::Ed25519Signature(signature->data(), 64), data.view());
  if (check == crypto::Ed25519Check::KeyNotAPoint)
    return std::unexpected(NodeError::execution_failed(
        "invalid Ed25519 public key: signature error: Cannot decompress Edwards point"));
  return ValueMap{{"valid", check == crypto::Ed25519Check::Valid},
                  {"algorithm_used", Value::from_string(std::move(algorithm))}};
}

constexpr std::array<std::string_view, 2> kSignatureOperations{"sign", "verify"};
constexpr std::array<std::string_view, 1> kSignatureAlgorithms{"ed25519"};

async::Task<NodeResult> run_signature(ValueMap in) {
  VERIDED_CO_TRY(operation, node_config::required_word(in, "operation", kSignatureOperations));
  VERIDED_CO_TRY(data, required_bytes(in, "data"));
  VERIDED_CO_TRY(key, required_bytes(in, "key", true));
  VERIDED_CO_TRY(algorithm_at, node_config::word_or(in, "algorithm", kSignatureAlgorithms, 0));
  std::string algorithm(kSignatureAlgorithms[*algorithm_at]);
  if (*operation == 0) co_return sign(*data, *key, std::move(algorithm));
  co_return verify(in, *data, *key, std::move(algorithm));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> signature_verification_factory() {
  return stateless_factory("SignatureVerificationNode", &signature_inputs, &signature_outputs, &run_signature);
}

}  // namespace verided::nodes::security
