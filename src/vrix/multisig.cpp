/*
 * Checks whether enough authorised signers have signed one payload, and converts policies and
 * bundles to and from JSON. A bundle is tied to its payload by hash, collects one entry per
 * signer, and is then judged by a policy that has a threshold and a list of distinct signers.
 * Signing and checking both go through multisig_message, so they cover the same bytes. Policies
 * read from JSON pass through the same create() as those built in code.
 */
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

// A policy that could never be met is refused: with two signers, a threshold of 3 fails. The size
// limit is tested before the set is built, which bounds that work.
Result<MultiSigPolicy, VrixError> MultiSigPolicy::create(std::uint64_t threshold, std::vector<PublicKey> signers) {
  using K = MultiSigError::Kind;
  if (threshold < 1) return unexpected(multisig_error(K::ThresholdTooLow));
  if (signers.size() > kMaxMultiSigSigners) return unexpected(multisig_error(K::TooManySigners, signers.size()));
  if (threshold > signers.size()) {
    return unexpected(multisig_error(K::ThresholdExceedsSigners, threshold, signers.size()));
  }
  // A repeated key would let one signer stand for two places in the list, so the set must be as
  // large as the list.
  const std::set<PublicKey> distinct(signers.begin(), signers.end());
  if (distinct.size() != signers.size()) return unexpected(multisig_error(K::DuplicateSigner));
  // The threshold is no larger than the signer count, itself capped above, so the narrowing cast
  // relies on those checks.
  return MultiSigPolicy(static_cast<std::uint32_t>(threshold), std::move(signers));
}

Result<MultiSigResult, VrixError> MultiSigPolicy::validate(const MultiSigBundle& bundle,
                                                           std::string_view payload) const {
  // A bundle made for another payload is an error, whereas too few signatures is a normal result.
  if (core::sha256(payload) != bundle.payload_hash) {
    return unexpected(multisig_error(MultiSigError::Kind::PayloadMismatch));
  }
  const std::set<PublicKey> authorized(signers_.begin(), signers_.end());
  const std::string message = multisig_message(payload);
  std::set<PublicKey> seen;
  std::set<PublicKey> verified;
  MultiSigResult result;
  for (const MultiSigEntry& entry : bundle.signatures) {
    // Entries from keys outside the policy are passed over without failing the bundle.
    if (!authorized.contains(entry.signer_public_key)) continue;
    // Only the first entry for a key is considered, so repeating a signature cannot raise the
    // count.
    if (!seen.insert(entry.signer_public_key).second) continue;
    // Strict verification refuses keys that are no usable point, so such an entry counts nothing.
    if (keys::verify_signature(entry.signature, entry.signer_public_key, message)) {
      ++result.valid_signatures;
      verified.insert(entry.signer_public_key);
    }
  }
  // A signer whose signature fails is still owed one: it is missing, not present.
  for (const PublicKey& signer : signers_) {
    if (!verified.contains(signer)) result.missing_signers.push_back(signer);
  }
  // With signers A, B and C and a threshold of 2, a good entry from A, a repeat of it and a bad
  // one from B give one valid signature, B and C missing, and the threshold unmet. The Result is
  // still a success, so callers must read this flag.
  result.threshold_met = result.valid_signatures >= threshold_;
  return result;
}

MultiSigBundle MultiSigBundle::for_payload(std::string_view payload) {
  return MultiSigBundle{core::sha256(payload), {}};
}

Result<void, VrixError> MultiSigBundle::add_signature(const KeyPair& signer, std::string_view payload) {
  // Tested before signing, so a signer never adds a signature over a payload other than the
  // bundle's.
  if (core::sha256(payload) != payload_hash) return unexpected(multisig_error(MultiSigError::Kind::PayloadMismatch));
  const PublicKey& key = signer.public_key();
  const bool present = std::any_of(signatures.begin(), signatures.end(),
                                   [&](const MultiSigEntry& e) { return e.signer_public_key == key; });
  if (present) return unexpected(multisig_error(MultiSigError::Kind::DuplicateSignature));
  signatures.push_back(sign_multisig(signer, payload));
  return {};
}

// The tag in front keeps a signature made for a multi-signature bundle from matching one over the
// bare payload.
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

// ---- JSON forms ----

namespace {

using core::json::Json;
using core::json::JsonObject;

// The policy as stored: signers as hex keys, the threshold as a machine word.
struct RawMultiSigPolicy {
  std::uint64_t threshold = 0;
  std::vector<PublicKey> authorized_signers;

  static bool read_signers(core::json::Reader& r, std::vector<PublicKey>& out);
  static constexpr auto json_record() {
    using T = RawMultiSigPolicy;
    namespace j = core::json;
    return j::record<T>("RawMultiSigPolicy", j::with_reader(j::required("threshold", &T::threshold), &j::read_usize),
                        j::with_reader(j::required("authorized_signers", &T::authorized_signers), &read_signers));
  }
};

// Fills `out` as it goes, so a failure partway leaves some keys in it, and the caller must then
// discard the list.
bool RawMultiSigPolicy::read_signers(core::json::Reader& r, std::vector<PublicKey>& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(core::json::msg::kEofValue);
  if (c != '[') return r.invalid_type("a sequence");
  // The depth is entered before the bracket is consumed and left after the closing one, so a
  // successful read leaves it balanced.
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more = false;
  while (true) {
    if (!r.seq_next(first, more)) return false;
    if (!more) break;
    out.emplace_back();
    if (!fields::read_key_hex(r, out.back())) return false;
  }
  r.bump();  // ']'
  r.leave_nested();
  return true;
}

}  // namespace

Json MultiSigEntry::to_value() const {
  return Json(JsonObject{{"signature", signature.to_hex()}, {"signer_public_key", write_key_hex(signer_public_key)}});
}

// The pieces are hex text, which needs no JSON escaping, so they are joined directly.
void MultiSigEntry::write_json(std::string& out) const {
  out += "{\"signer_public_key\":\"" + write_key_hex(signer_public_key) + "\",\"signature\":\"" +
         signature.to_hex() + "\"}";
}

Json MultiSigBundle::to_value() const {
  Json::Array entries;
  entries.reserve(signatures.size());
  for (const auto& entry : signatures) entries.push_back(entry.to_value());
  return Json(JsonObject{{"payload_hash", write_key_hex(payload_hash)}, {"signatures", Json(std::move(entries))}});
}

void MultiSigBundle::write_json(std::string& out) const {
  out += "{\"payload_hash\":\"" + write_key_hex(payload_hash) + "\",\"signatures\":[";
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    if (i > 0) out += ',';
    signatures[i].write_json(out);
  }
  out += "]}";
}

Json MultiSigPolicy::to_value() const {
  Json::Array keys;
  keys.reserve(signers_.size());
  for (const auto& key : signers_) keys.emplace_back(write_key_hex(key));
  return Json(JsonObject{{"authorized_signers", Json(std::move(keys))},
                         {"threshold", static_cast<std::uint64_t>(threshold_)}});
}

void MultiSigPolicy::write_json(std::string& out) const {
  out += "{\"threshold\":" + std::to_string(threshold_) + ",\"authorized_signers\":[";
  for (std::size_t i = 0; i < signers_.size(); ++i) {
    if (i > 0) out += ',';
    out += "\"" + write_key_hex(signers_[i]) + "\"";
  }
  out += "]}";
}

namespace fields {

bool read_optional_policy(core::json::Reader& r, std::optional<MultiSigPolicy>& out) {
  // The first letter is enough to tell null from a policy object; the remaining letters are then
  // required, so "nul" fails.
  if (r.peek() == 'n') {
    r.bump();
    if (!r.parse_ident("ull")) return false;
    out.reset();
    return true;
  }
  RawMultiSigPolicy raw;
  if (!core::json::read_field(r, raw)) return false;
  // A stored policy with a zero threshold or a repeated signer fails the read here, and `out`
  // keeps its earlier value.
  auto policy = MultiSigPolicy::create(raw.threshold, std::move(raw.authorized_signers));
  if (!policy) return r.fail_here(policy.error().message());
  out = std::move(*policy);
  return true;
}

}  // namespace fields

}  // namespace verided::vrix
