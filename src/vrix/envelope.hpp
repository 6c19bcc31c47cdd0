// The constraint envelope: the signed statement of what one subject may do along the five
// dimensions, with its subject, optional reasoning, gradient thresholds and posture ceiling.
// Its JSON form is at once its stored form, its exchange form and the source of its signed
// bytes, so every member's presence and spelling is fixed. Writers: compact text in
// declaration order, indented text, and a value (keys in byte order). Readers of text and
// documents refuse members the envelope does not know. Plain values; any thread.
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
#include "core/uuid.hpp"
#include "vrix/dimensions.hpp"
#include "vrix/error.hpp"
#include "vrix/gradient.hpp"
#include "vrix/keys.hpp"
#include "vrix/reasoning.hpp"
#include "vrix/record_fields.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::vrix {

enum class SubjectType : std::uint8_t { Agent = 0, Delegation, Operation, Workflow };
inline constexpr std::array<std::string_view, 4> kSubjectTypeNames{"Agent", "Delegation", "Operation", "Workflow"};
std::string_view json_name(SubjectType type);

// Whom an envelope binds. Unknown members are skipped; the array form holds all three.
struct Subject {
  SubjectType subject_type = SubjectType::Agent;
  std::string id;
  std::optional<std::string> name;  // written as null when absent

  core::json::Json to_value() const;
  void write_json(std::string& out) const;

  static constexpr auto json_record() {
    using T = Subject;
    namespace j = core::json;
    return j::record<T>("Subject", j::required("subject_type", &T::subject_type), j::required("id", &T::id),
                        j::optional_member("name", &T::name));
  }
  friend bool operator==(const Subject&, const Subject&) = default;
};

namespace constraints {

// The tag in front of the canonical bytes an envelope's signature covers.
inline constexpr std::string_view kEnvelopeSigningTag = "VRIX-CONSTRAINT-ENVELOPE-v1:";

struct ConstraintEnvelope {
  core::Uuid envelope_id;
  std::string version;
  core::UtcNanos issued_at{};
  std::optional<core::UtcNanos> expires_at;  // expires_at, chain_ref, context: null when absent
  std::string issuer;
  Subject subject;
  Dimensions dimensions;
  std::optional<std::string> chain_ref;
  std::optional<std::string> context;
  // The members from here on are left out when absent.
  std::optional<ReasoningTrace> reasoning_trace;
  std::optional<std::string> signed_by;
  std::optional<core::UtcNanos> signed_at;
  // Any length in the JSON form; signature verification wants 64 bytes.
  std::optional<std::vector<std::uint8_t>> signature;
  std::optional<GradientThresholds> gradient_thresholds;
  std::optional<Posture> posture_ceiling;

  core::json::Json to_value() const;
  void write_json(std::string& out) const;
  std::string to_json() const;
  // Two spaces per level, ": " between key and value, empty containers as {} and [].
  std::string to_json_pretty() const;
  static Result<ConstraintEnvelope, core::json::Error> from_value(const core::json::Json& value);
  static Result<ConstraintEnvelope, core::json::Error> deserialize(std::string_view text);

  // The tag, then the canonical JSON of the value without signed_by, signed_at and
  // signature: neither the signer's name nor the signing time is covered.
  Result<std::string, VrixError> signing_message() const;
  // Sets signature (and signed_by, signed_at as given) over signing_message().
  Result<void, VrixError> sign(const KeyPair& key, std::optional<std::string> signer = std::nullopt,
                               std::optional<core::UtcNanos> at = std::nullopt);
  // Digest limits first, then presence and length of the signature, then strict Ed25519.
  Result<void, VrixError> verify_signature(const PublicKey& public_key) const;

  static constexpr auto json_record() {
    using T = ConstraintEnvelope;
    namespace j = core::json;
    return j::strict_record<T>(
        "ConstraintEnvelope", j::required("envelope_id", &T::envelope_id), j::required("version", &T::version),
        j::with_reader(j::required("issued_at", &T::issued_at), &fields::read_instant),
        j::with_reader(j::optional_member("expires_at", &T::expires_at), &fields::read_optional_instant),
        j::required("issuer", &T::issuer), j::required("subject", &T::subject),
        j::required("dimensions", &T::dimensions), j::optional_member("chain_ref", &T::chain_ref),
        j::optional_member("context", &T::context), j::optional("reasoning_trace", &T::reasoning_trace),
        j::optional("signed_by", &T::signed_by),
        j::with_reader(j::optional("signed_at", &T::signed_at), &fields::read_optional_instant),
        j::optional("signature", &T::signature), j::optional("gradient_thresholds", &T::gradient_thresholds),
        j::optional("posture_ceiling", &T::posture_ceiling));
  }
  friend bool operator==(const ConstraintEnvelope&, const ConstraintEnvelope&) = default;
};

}  // namespace constraints

}  // namespace verided::vrix

namespace verided::core::json {

template <>
struct EnumNames<vrix::SubjectType> {
  static constexpr auto kNames = vrix::kSubjectTypeNames;
};

}  // namespace verided::core::json
