// Multi-signature: a policy (threshold over a set of authorized Ed25519 keys), the bundle of
// signatures collected over one payload, and the count of valid signers. Each signer signs
// "VRIX-MULTISIG-v1:" followed by the payload. A bad, unauthorized or repeated entry never
// fails the check: it just does not count. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "vrix/error.hpp"
#include "vrix/keys.hpp"
#include "vrix/record_fields.hpp"

namespace verided::vrix {

inline constexpr std::string_view kMultiSigTag = "VRIX-MULTISIG-v1:";
inline constexpr std::size_t kMaxMultiSigSigners = 32;

// JSON: the key as 64 hex digits, then the signature as 128.
struct MultiSigEntry {
  PublicKey signer_public_key{};
  Signature signature;

  core::json::Json to_value() const;
  void write_json(std::string& out) const;
  static constexpr auto json_record() {
    using T = MultiSigEntry;
    namespace j = core::json;
    return j::record<T>("MultiSigEntry",
                        j::with_reader(j::required("signer_public_key", &T::signer_public_key), &fields::read_key_hex),
                        j::required("signature", &T::signature));
  }
  friend bool operator==(const MultiSigEntry&, const MultiSigEntry&) = default;
};

// JSON: the payload hash as 64 hex digits, then the entries. Reading checks form only.
struct MultiSigBundle {
  Digest payload_hash{};  // SHA-256 of the payload
  std::vector<MultiSigEntry> signatures;

  // A bundle bound to `payload` by its digest, with no entries.
  static MultiSigBundle for_payload(std::string_view payload);
  // Appends the signer's entry over `payload`. MultiSig PayloadMismatch for another payload
  // (checked first), DuplicateSignature for a signer already present; the bundle changes
  // only on success.
  Result<void, VrixError> add_signature(const KeyPair& signer, std::string_view payload);

  core::json::Json to_value() const;
  void write_json(std::string& out) const;
  static constexpr auto json_record() {
    using T = MultiSigBundle;
    namespace j = core::json;
    return j::record<T>("MultiSigBundle",
                        j::with_reader(j::required("payload_hash", &T::payload_hash), &fields::read_key_hex),
                        j::required("signatures", &T::signatures));
  }
  friend bool operator==(const MultiSigBundle&, const MultiSigBundle&) = default;
};

struct MultiSigResult {
  // Authorized signers without a valid first entry (none, or one that fails to verify),
  // in policy order.
  std::vector<PublicKey> missing_signers;
  std::uint64_t valid_signatures = 0;
  bool threshold_met = false;
};

class MultiSigPolicy {
 public:
  // Checks, in order: threshold at least 1, at most 32 signers, threshold within the
  // signer count, no key twice.
  static Result<MultiSigPolicy, VrixError> create(std::uint64_t threshold, std::vector<PublicKey> signers);

  std::uint32_t threshold() const { return threshold_; }
  const std::vector<PublicKey>& authorized_signers() const { return signers_; }

  // The count of the bundle's valid signers for `payload`. Each signer's first entry alone
  // is looked at. Fails only when the bundle was made for another payload.
  Result<MultiSigResult, VrixError> validate(const MultiSigBundle& bundle, std::string_view payload) const;

  // {"authorized_signers": [64 hex digits...], "threshold": n}, and the same as text in
  // the order threshold, authorized_signers.
  core::json::Json to_value() const;
  void write_json(std::string& out) const;

  friend bool operator==(const MultiSigPolicy&, const MultiSigPolicy&) = default;

 private:
  MultiSigPolicy(std::uint32_t threshold, std::vector<PublicKey> signers)
      : threshold_(threshold), signers_(std::move(signers)) {}
  std::uint32_t threshold_;
  std::vector<PublicKey> signers_;
};

// "VRIX-MULTISIG-v1:" + payload.
std::string multisig_message(std::string_view payload);
// One signer's entry over `payload`.
MultiSigEntry sign_multisig(const KeyPair& key, std::string_view payload);

namespace fields {

// A policy in its stored form (threshold, then the signers as hex keys), checked by
// MultiSigPolicy::create: a refusal fails the read with its "multi-sig error: ..." text.
// Null is no policy.
bool read_optional_policy(core::json::Reader& r, std::optional<MultiSigPolicy>& out);

}  // namespace fields

}  // namespace verided::vrix

namespace verided::core::json {

template <>
struct FieldReader<std::optional<vrix::MultiSigPolicy>> {
  static bool read(Reader& r, std::optional<vrix::MultiSigPolicy>& out) { return vrix::fields::read_optional_policy(r, out); }
};

}  // namespace verided::core::json
