// The records of a trust chain: the genesis block that binds an organisation to its
// authority's key, the trust blocks that each grant a posture to an agent and point to their
// predecessor by digest, and the RFC 3161 time-stamp proof a block may carry. Each has a
// value writer (members in key order; what digests are taken over), a text writer
// (declaration order; how ledger entries and genesis records embed them) and a text reader.
// Digests are arrays of 32 numbers here, never hex. Plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "vrix/keys.hpp"
#include "vrix/reasoning.hpp"
#include "vrix/record_fields.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::vrix {

using OrgId = std::string;
using AgentId = std::string;

struct Rfc3161Timestamp {
  std::vector<std::uint8_t> tsa_response;  // the DER time-stamp token
  std::string tsa_url;
  bool verified = false;

  core::json::Json to_value() const;
  void write_json(std::string& out) const;
  // Null gives no proof.
  static Result<std::optional<Rfc3161Timestamp>, core::json::Error> deserialize(std::string_view text);

  static constexpr auto json_record() {
    using R = Rfc3161Timestamp;
    namespace j = core::json;
    return j::record<R>("Rfc3161Timestamp", j::required("tsa_response", &R::tsa_response),
                        j::required("tsa_url", &R::tsa_url), j::required("verified", &R::verified));
  }
  friend bool operator==(const Rfc3161Timestamp&, const Rfc3161Timestamp&) = default;
};

struct TrustBlock {
  core::Uuid block_id;
  Digest parent_hash{};
  AgentId agent_id;
  TrustPosture posture;
  TrustLevel trust_level = TrustLevel::Untrusted;
  ConstraintDimensions constraints;
  std::string issued_by;
  core::UtcNanos issued_at{};
  std::optional<core::UtcNanos> expires_at;
  Digest payload_hash{};
  Signature signature;
  std::optional<Rfc3161Timestamp> rfc3161_timestamp;
  std::optional<ReasoningTrace> reasoning_trace;
  std::optional<Digest> reasoning_trace_hash;
  std::optional<Signature> reasoning_signature;
  std::optional<Digest> posture_hash;

  // Members 13 to 16 only when held; `expires_at` and `rfc3161_timestamp` null when absent.
  core::json::Json to_value() const;
  void write_json(std::string& out) const;
  static Result<TrustBlock, core::json::Error> deserialize(std::string_view text);
  // The member's position 0..15, or none for a name that is skipped.
  static std::optional<std::size_t> match_member(std::string_view name);

  static constexpr auto json_record() {
    using B = TrustBlock;
    namespace j = core::json;
    return j::record<B>(
        "TrustBlock", j::required("block_id", &B::block_id),
        j::required("parent_hash", &B::parent_hash),
        j::required("agent_id", &B::agent_id), j::required("posture", &B::posture),
        j::required("trust_level", &B::trust_level), j::required("constraints", &B::constraints),
        j::required("issued_by", &B::issued_by),
        j::with_reader(j::required("issued_at", &B::issued_at), &fields::read_instant),
        j::with_reader(j::optional_member("expires_at", &B::expires_at), &fields::read_optional_instant),
        j::required("payload_hash", &B::payload_hash),
        j::required("signature", &B::signature),
        j::optional_member("rfc3161_timestamp", &B::rfc3161_timestamp),
        j::optional("reasoning_trace", &B::reasoning_trace),
        j::optional("reasoning_trace_hash", &B::reasoning_trace_hash),
        j::optional("reasoning_signature", &B::reasoning_signature), j::optional("posture_hash", &B::posture_hash));
  }
  friend bool operator==(const TrustBlock&, const TrustBlock&) = default;
};

namespace chain {

struct GenesisBlock {
  OrgId org_id;
  std::string public_key_hex;  // as the authority gave it; any text is kept
  core::UtcNanos created_at{};
  std::vector<Capability> capabilities;
  ConstraintDimensions constraints;
  std::map<std::string, std::string> metadata;

  core::json::Json to_value() const;
  void write_json(std::string& out) const;
  static Result<GenesisBlock, core::json::Error> deserialize(std::string_view text);

  static constexpr auto json_record() {
    using G = GenesisBlock;
    namespace j = core::json;
    return j::record<G>("GenesisBlock", j::required("org_id", &G::org_id),
                        j::required("public_key_hex", &G::public_key_hex),
                        j::with_reader(j::required("created_at", &G::created_at), &fields::read_instant),
                        j::required("capabilities", &G::capabilities), j::required("constraints", &G::constraints),
                        j::required("metadata", &G::metadata));
  }
  friend bool operator==(const GenesisBlock&, const GenesisBlock&) = default;
};

}  // namespace chain

}  // namespace verided::vrix
