// The audit chain tip of a trust project, derived afresh from the signed anchor files: an
// anchor that does not parse or is not signed by the operational key is excluded (it can
// never re-point the tip), and a signed set that is not exactly one chain fails closed with
// a tamper error. Reads files only; keeps nothing between calls; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dravel/error.hpp"
#include "vrix/keys.hpp"

namespace verided::dravel::anchor_chain {

struct ChainDerivation {
  std::optional<std::string> tip;
  std::vector<std::string> excluded;  // paths of unreadable files, ids of unsigned anchors
  std::uint64_t chain_len = 0;
};

// Anchor signatures already found good under one operational key. Verification is
// deterministic, so a (record hash, signature text) pair that passed once passes again:
// a handle keeps one of these so that loading, verifying and every writer's re-derivation
// of the tip check each anchor's signature once. Only passing pairs are kept, and only
// under the exact texts; any thread.
class VerifiedSignatures {
 public:
  explicit VerifiedSignatures(const vrix::PublicKey& key) : key_(key) {}
  const vrix::PublicKey& key() const { return key_; }
  // Whether the signature text is 128 hex digits that verify over the message under the key.
  bool verify(std::string_view message, std::string_view signature_hex);

 private:
  static constexpr std::size_t kMaxEntries = std::size_t(1) << 20;
  vrix::PublicKey key_;
  std::mutex mutex_;
  std::unordered_set<std::string> passed_;
};

// The tamper-detected error: the message, one blank and the fixed restore advice.
DravelError tamper_error(std::string_view message);

DravelResult<ChainDerivation> derive_tip(const std::filesystem::path& anchors_dir, const vrix::PublicKey& operational_key);
// The same, checking signatures through `memo` when it holds the same key.
DravelResult<ChainDerivation> derive_tip(const std::filesystem::path& anchors_dir, const vrix::PublicKey& operational_key,
                                         VerifiedSignatures* memo);

}  // namespace verided::dravel::anchor_chain
