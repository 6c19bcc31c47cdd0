#include "delegate/runtime/genesis.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>

#include "vrix/chain.hpp"

namespace verided::delegate::runtime {

std::string GenesisError::message() const {
  if (std::holds_alternative<Unrooted>(detail)) {
    return "unrooted genesis: the genesis block's public_key_hex is not a well-formed 32-byte Ed25519 public key -- "
           "a genesis that names no valid chain-owner key cannot root a Delegate's authority chain";
  }
  if (const auto* t = std::get_if<Tampered>(&detail)) {
    return fmt::format(
        "tampered genesis: the genesis block declares chain-owner key {} but the supplied chain-owner keypair's "
        "public key is {} -- a genesis whose declared owner key differs from its signing key is forged and is "
        "rejected fail-closed",
        t->declared, t->supplied);
  }
  if (const auto* c = std::get_if<ChainVerification>(&detail)) {
    return "genesis chain-integrity verification failed: " + c->error.message();
  }
  const auto& m = std::get<SpecVersionMismatch>(detail);
  return fmt::format(
      "genesis-proof spec-version mismatch: the RehydrationProof was minted under spec version {} but the Delegate "
      "metadata declares spec version {} -- the verified genesis does not authorise this Delegate and instantiation "
      "is rejected fail-closed",
      m.proof_version, m.metadata_version);
}

namespace {

int genesis_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 32 key bytes of the text, or nothing for any text that is not exactly 32 hex pairs.
std::optional<vrix::PublicKey> genesis_owner_key(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() != 64) return std::nullopt;
  vrix::PublicKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int hi = genesis_hex_digit(hex[2 * i]);
    const int lo = genesis_hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

Result<void, vrix::VrixError> genesis_chain_verifies(const GenesisRecord& record, const vrix::KeyPair& chain_owner) {
  vrix::VessChain chain(std::make_shared<const vrix::KeyPair>(chain_owner));
  chain.set_genesis(record.genesis);
  if (auto signed_head = chain.sign_head_commitment(); !signed_head) return signed_head;
  return chain.verify_chain();
}

}  // namespace

Result<RehydrationProof, GenesisError> verify_genesis(const GenesisRecord& record, const vrix::KeyPair& chain_owner) {
  const std::string& declared = record.genesis.public_key_hex;
  const auto key = genesis_owner_key(declared);
  if (!key) return unexpected(GenesisError{GenesisError::Unrooted{}});
  if (*key != chain_owner.public_key()) {
    return unexpected(GenesisError{GenesisError::Tampered{declared, vrix::keys::to_hex(chain_owner.public_key())}});
  }
  if (auto verified = genesis_chain_verifies(record, chain_owner); !verified) {
    return unexpected(GenesisError{GenesisError::ChainVerification{std::move(verified.error())}});
  }
  return RehydrationProof(declared, record.spec_version);
}

GenesisRecord rooted_genesis(const vrix::KeyPair& chain_owner, std::string spec_version, core::UtcNanos now) {
  GenesisRecord record;
  record.genesis.org_id = "org-delegate-spine";
  record.genesis.public_key_hex = vrix::keys::to_hex(chain_owner.public_key());
  record.genesis.created_at = now;
  record.genesis.capabilities = {vrix::Capability::LlmCall};
  record.genesis.constraints.max_context_tokens = 4096;
  record.genesis.constraints.allowed_tools = std::vector<std::string>{};
  record.spec_version = std::move(spec_version);
  record.capabilities = {"cap.seed"};
  return record;
}

Result<void, GenesisError> check_proof_binds(const RehydrationProof& proof, std::string_view metadata_spec_version) {
  if (proof.spec_version() == metadata_spec_version) return {};
  return unexpected(
      GenesisError{GenesisError::SpecVersionMismatch{proof.spec_version(), std::string(metadata_spec_version)}});
}

}  // namespace verided::delegate::runtime
