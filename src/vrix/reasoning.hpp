// Reasoning traces: why a trust decision was taken, with its confidentiality level, the
// alternatives weighed and references to supporting evidence. A trace travels inside trust
// blocks, delegation records and constraint envelopes; it is checked for shape and size,
// digested over its canonical value and signed through that digest under a tag.
// Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "vrix/error.hpp"
#include "vrix/keys.hpp"
#include "vrix/record_fields.hpp"

namespace verided::vrix {

enum class ConfidentialityLevel : std::uint8_t { Public = 0, Restricted, Confidential, Secret, TopSecret };

inline constexpr std::array<std::string_view, 5> kConfidentialityNames{"Public", "Restricted", "Confidential",
                                                                       "Secret", "TopSecret"};

std::string_view json_name(ConfidentialityLevel level);
// The exact name; another is refused with the unknown-variant text listing the five.
Result<ConfidentialityLevel, std::string> match_confidentiality(std::string_view name);

struct EvidenceReference {
  std::string evidence_type;
  std::string reference;
  std::optional<std::string> summary;

  core::json::Json to_value() const;
  void write_json(std::string& out) const;

  static constexpr auto json_record() {
    using E = EvidenceReference;
    namespace j = core::json;
    return j::record<E>("EvidenceReference", j::required("evidence_type", &E::evidence_type),
                        j::required("reference", &E::reference), j::optional("summary", &E::summary));
  }
  friend bool operator==(const EvidenceReference&, const EvidenceReference&) = default;
};

inline constexpr std::string_view kReasoningTag = "VRIX-REASONING-v1:";
inline constexpr std::uint16_t kMaxConfidenceBps = 10000;
inline constexpr std::size_t kMaxAlternatives = 50;
inline constexpr std::size_t kMaxEvidence = 100;
inline constexpr std::size_t kMaxTraceBytes = 10240;

struct ReasoningTrace {
  std::string decision;
  std::string rationale;
  ConfidentialityLevel confidentiality = ConfidentialityLevel::Public;
  std::vector<std::string> alternatives_considered;
  std::vector<EvidenceReference> evidence;
  std::optional<std::string> methodology;
  std::uint16_t confidence_bps = 0;
  core::UtcNanos timestamp{};

  // Members in key order; empty lists and an absent methodology left out.
  core::json::Json to_value() const;
  // Declaration order, the same members.
  void write_json(std::string& out) const;
  // Null gives no trace.
  static Result<std::optional<ReasoningTrace>, core::json::Error> from_value(const core::json::Json& value);
  static Result<std::optional<ReasoningTrace>, core::json::Error> deserialize(std::string_view text);

  // InvalidReasoning for the first broken rule: empty decision or rationale, confidence
  // above 10000, too many alternatives or references, or a text form over 10 KiB.
  Result<void, VrixError> validate() const;
  // SHA-256 of the canonical value, after the digest limits.
  Result<Digest, VrixError> digest() const;
  Result<Signature, VrixError> sign(const KeyPair& key) const;
  Result<void, VrixError> verify(const Signature& signature, const PublicKey& public_key) const;

  static constexpr auto json_record() {
    using T = ReasoningTrace;
    namespace j = core::json;
    return j::record<T>(
        "ReasoningTrace", j::required("decision", &T::decision), j::required("rationale", &T::rationale),
        j::required("confidentiality", &T::confidentiality),
        j::optional("alternatives_considered", &T::alternatives_considered), j::optional("evidence", &T::evidence),
        j::optional("methodology", &T::methodology), j::required("confidence_bps", &T::confidence_bps),
        j::with_reader(j::required("timestamp", &T::timestamp), &fields::read_instant));
  }
  friend bool operator==(const ReasoningTrace&, const ReasoningTrace&) = default;
};

// A trace built from a confidence in [0.0, 1.0] (basis points rounded half away from zero),
// stamped `now`, then validated; InvalidReasoning "confidence {} out of range; must be in
// [0.0, 1.0]" for any other confidence, NaN included, before anything else is checked.
struct ReasoningTraceInput {
  std::string decision;
  std::string rationale;
  ConfidentialityLevel confidentiality = ConfidentialityLevel::Restricted;
  std::vector<std::string> alternatives;
  std::optional<std::string> methodology;
  double confidence = 0.5;
};
Result<ReasoningTrace, VrixError> build_reasoning_trace(ReasoningTraceInput input, core::UtcNanos now);

// "VRIX-REASONING-v1:" followed by the 32 digest bytes: 50 bytes.
std::string reasoning_message(const Digest& digest);

}  // namespace verided::vrix

namespace verided::core::json {

template <>
struct FieldReader<vrix::ConfidentialityLevel> {
  static bool read(Reader& r, vrix::ConfidentialityLevel& out);
};

}  // namespace verided::core::json
