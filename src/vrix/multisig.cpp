#include "vrix/multisig.hpp"

#include <algorithm>
#include <set>

#include "core/digest.hpp"

namespace verided::vrix {

namespace {

VrixError multisig_error(MultiSigError::Kind kind, std::uint64_t a = 0, std::uint64_t b = 0) {
  return errors::MultiSig{MultiSigError{kind, a, b}};
}

}  // namespace

Result<MultiSigPolicy, VrixError> MultiSigPolicy::create(std::uint32_t threshold, std::vector<PublicKey> signers) {
  using K = MultiSigError::Kind;
  if (threshold < 1) return unexpected(multisig_error(K::ThresholdTooLow));
  if (signers.size() > kMaxMultiSigSigners) return unexpected(multisig_error(K::TooManySigners, signers.size()));
  if (threshold > signers.size()) {
    return unexpected(multisig_error(K::ThresholdExceedsSigners, threshold, signers.size()));
  }
  const std::set<PublicKey> distinct(signers.begin(), signers.end());
  if (distinct.size() != signers.size()) return unexpected(multisig_error(K::DuplicateSigner));
  return MultiSigPolicy(threshold, std::move(signers));
}

Result<MultiSigResult, VrixError> MultiSigPolicy::validate(const MultiSigBundle& bundle,
                                                           std::string_view payload) const {
  if (core::sha256(payload) != bundle.payload_hash) {
    return unexpected(multisig_error(MultiSigError::Kind::PayloadMismatch));
  }
  const std::set<PublicKey> authorized(signers_.begin(), signers_.end());
  const std::string message = multisig_message(payload);
  std::set<PublicKey> seen;
  MultiSigResult result;
  for (const MultiSigEntry& entry : bundle.signatures) {
    if (!authorized.contains(entry.signer_public_key)) continue;
    if (!seen.insert(entry.signer_public_key).second) continue;
    // Strict verification refuses keys that are no usable point, so such an entry counts nothing.
    if (keys::verify_signature(entry.signature, entry.signer_public_key, message)) ++result.valid_signatures;
  }
  for (const PublicKey& signer : signers_) {
    if (!seen.contains(signer)) result.missing_signers.push_back(signer);
  }
  result.threshold_met = result.valid_signatures >= threshold_;
  return result;
}

std::string multisig_message(std::string_view payload) {
  std::string message;
  message.reserve(kMultiSigTag.size() + payload.size());
  message += kMultiSigTag;
  message += payload;
  return message;
}

MultiSigEntry sign_multisig(const KeyPair& key, std::string_view payload) {
  return MultiSigEntry{key.public_key(), keys::sign_message(key, multisig_message(payload))};
}

}  // namespace verided::vrix
