// EncryptionNode: AES-256-GCM over one byte string, the tag after the ciphertext. A
// caller may pass its own nonce (for interoperability and test vectors); reusing one
// under the same key is then the caller's responsibility, and the node draws a fresh
// random nonce whenever none is given.
#include <array>
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/node_util.hpp"
#include "crypto/aead.hpp"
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

// AES-256 fixes the key length, and `run_encryption` tests it before either operation starts.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;

// The enumerators must keep the order of the words below, since the position of the chosen word is
// cast to this enum.
enum class CipherOperation { Encrypt, Decrypt };
constexpr std::array<std::string_view, 2> kEncryptionOperations{"encrypt", "decrypt"};

// The byte inputs take Bytes or a String (its UTF-8 bytes), so they are declared of any kind
// and read by the byte-input rule when the node runs.
const workflow::NodeSettings& encryption_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "encrypt or decrypt",
       .required = true,
       .words = words_of(kEncryptionOperations)},
      {.key = "data", .description = "Data to encrypt or decrypt", .required = true},
      {.key = "key", .description = "32-byte AES-256 key", .required = true},
      {.key = "nonce", .description = "12-byte nonce (auto-generated on encrypt)"},
      {.key = "aad", .description = "Additional authenticated data"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> encryption_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"result", K::Bytes, false, std::nullopt, "Encrypted ciphertext or decrypted plaintext"},
       {"nonce", K::Bytes, false, std::nullopt, "The nonce used for the operation"}},
      d);
}

// Shared by both operations, so a nonce of the wrong length is reported as an input error before
// the cipher is called.
Result<SharedBytes, NodeError> checked_nonce(const Value& value) {
  VERIDED_TRY(nonce, node_util::value_to_bytes(value, "nonce"));
  if (nonce->size() != kNonceSize)
    return std::unexpected(NodeError::invalid_input("nonce", "12 bytes", fmt::format("{} bytes", nonce->size())));
  return nonce;
}

// Returns the nonce next to the ciphertext, because decryption needs the same one and a nonce
// drawn here is known to nobody else.
Result<ValueMap, NodeError> encrypt(const ValueMap& in, const SharedBytes& data, const SharedBytes& key,
                                    const SharedBytes& aad) {
  SharedBytes nonce;
  if (const Value* given = in.find("nonce")) {
    VERIDED_TRY(checked, checked_nonce(*given));
    nonce = std::move(*checked);
  } else {
    // If the system gives no random bytes, the error is returned and nothing is encrypted.
    VERIDED_TRY(fresh, os_random_bytes(kNonceSize));
    nonce = SharedBytes(std::string_view(*fresh));
  }
  auto sealed = crypto::aes256gcm_seal(key.view(), nonce.view(), aad.view(), data.view());
  if (!sealed) return std::unexpected(NodeError::execution_failed(fmt::format("encryption failed: {}", sealed.error().message)));
  return ValueMap{{"result", Value::bytes(*sealed)}, {"nonce", Value(std::move(nonce))}};
}

// Needs the nonce, the key and the additional data that were used for encryption; a change in any
// of them makes authentication fail.
Result<ValueMap, NodeError> decrypt(const ValueMap& in, const SharedBytes& data, const SharedBytes& key,
                                    const SharedBytes& aad) {
  const Value* given = in.find("nonce");
  // The settings declare the nonce as optional because encryption can do without it, so its
  // absence has to be caught here.
  if (given == nullptr) return std::unexpected(NodeError::missing_input("nonce"));
  VERIDED_TRY(nonce, checked_nonce(*given));
  auto opened = crypto::aes256gcm_open(key.view(), nonce->view(), aad.view(), data.view());
  // GCM checks the tag over ciphertext and additional data together and cannot tell a wrong key
  // from altered data, hence the double wording. No plaintext is returned on this path.
  if (!opened)
    return std::unexpected(NodeError::execution_failed(
        fmt::format("decryption failed (authentication failed or wrong key): {}", opened.error().message)));
  return ValueMap{{"result", Value::bytes(*opened)}, {"nonce", Value(std::move(*nonce))}};
}

async::Task<NodeResult> run_encryption(const settings::Values&, settings::Values now, ValueMap in) {
  VERIDED_CO_TRY(data, required_bytes(in, "data"));
  VERIDED_CO_TRY(key, required_bytes(in, "key", true));
  // Counts bytes after conversion, and a string is taken as its UTF-8 bytes, not decoded. A key
  // written as 64 hex digits is thus 64 bytes long and is refused.
  if (key->size() != kKeySize)
    co_return std::unexpected(
        NodeError::invalid_input("key", "32 bytes (AES-256)", fmt::format("{} bytes", key->size())));
  // Stays empty when none is given. To GCM, absent and empty additional data are the same, so a
  // text encrypted without any can be decrypted with an empty value.
  SharedBytes aad;
  if (const Value* given = in.find("aad")) {
    VERIDED_CO_TRY(read, node_util::value_to_bytes(*given, "aad"));
    aad = std::move(*read);
  }
  // Only the operation word comes from `now`; the byte inputs are taken from `in`, where each is
  // converted on reading.
  if (static_cast<CipherOperation>(now.word("operation")) == CipherOperation::Encrypt) co_return encrypt(in, *data, *key, aad);
  co_return decrypt(in, *data, *key, aad);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> encryption_factory() {
  return declared_factory("EncryptionNode", encryption_settings(), &encryption_outputs, &run_encryption);
}

}  // namespace verided::nodes::security
