/*
 * Builds, checks, serializes, signs and verifies the record of why a decision was taken. It has
 * two JSON forms: the value from to_value is canonicalized and hashed into the digest, while
 * write_json produces the text whose size validate measures. Signing and verifying both recompute
 * the digest and wrap it in the same tagged message. They do not call validate;
 * build_reasoning_trace does so before it hands out a trace.
 */
#include "vrix/reasoning.hpp"

#include <cmath>

#include "core/digest.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "vrix/canonical.hpp"
#include "vrix/record_fields.hpp"
#include "vrix/record_text.hpp"

namespace verided::vrix {

namespace {

using core::json::Json;
using core::json::JsonObject;

VrixError invalid_reasoning(std::string text) { return errors::InvalidReasoning{std::move(text)}; }

}  // namespace

// The enumerator's number is the index into the name table, so the order of the enum and of the
// table must change together; match_confidentiality and the field reader rely on the same pairing.
std::string_view json_name(ConfidentialityLevel level) {
  return kConfidentialityNames[static_cast<std::size_t>(level)];
}

Result<ConfidentialityLevel, std::string> match_confidentiality(std::string_view name) {
  for (std::size_t i = 0; i < kConfidentialityNames.size(); ++i) {
    // The match is exact, so a name in another letter case is refused.
    if (kConfidentialityNames[i] == name) return static_cast<ConfidentialityLevel>(i);
  }
  return unexpected(core::json::detail::unknown_variant(name, kConfidentialityNames));
}

// ---- EvidenceReference ----

Json EvidenceReference::to_value() const {
  JsonObject out{{"evidence_type", evidence_type}, {"reference", reference}};
  // An absent summary leaves the member out, while a present but empty one is written as an empty
  // string; the two therefore give different digests.
  if (summary) out.insert("summary", *summary);
  return Json(std::move(out));
}

void EvidenceReference::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("evidence_type").string(evidence_type);
  w.key("reference").string(reference);
  if (summary) w.key("summary").string(*summary);
  w.close();
}

// ---- ReasoningTrace ----

Json ReasoningTrace::to_value() const {
  // These members are what gets signed. Adding, renaming or reformatting one changes the digest,
  // and signatures made before stop verifying.
  JsonObject out{
      {"confidence_bps", static_cast<std::uint64_t>(confidence_bps)},
      {"confidentiality", json_name(confidentiality)},
      {"decision", decision},
      {"rationale", rationale},
      {"timestamp", json_instant(timestamp)},
  };
  // Empty lists are left out rather than written as [], so a trace without alternatives or
  // evidence hashes as if those members did not exist. write_json follows the same rule.
  if (!alternatives_considered.empty()) {
    out.insert("alternatives_considered", text_list_value(alternatives_considered));
  }
  if (!evidence.empty()) {
    Json::Array refs;
    refs.reserve(evidence.size());
    for (const auto& ref : evidence) refs.push_back(ref.to_value());
    out.insert("evidence", Json(std::move(refs)));
  }
  if (methodology) out.insert("methodology", *methodology);
  return Json(std::move(out));
}

void ReasoningTrace::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  // The member order differs from that in to_value; it shapes this text only, as the digest is not
  // taken from it.
  w.key("decision").string(decision);
  w.key("rationale").string(rationale);
  w.key("confidentiality").string(json_name(confidentiality));
  if (!alternatives_considered.empty()) w.key("alternatives_considered").strings(alternatives_considered);
  if (!evidence.empty()) {
    w.key("evidence").raw("[");
    for (std::size_t i = 0; i < evidence.size(); ++i) {
      if (i > 0) w.raw(",");
      // Each entry appends itself directly to `out`, so the brackets and commas around the entries
      // have to be written by hand.
      evidence[i].write_json(out);
    }
    w.raw("]");
  }
  if (methodology) w.key("methodology").string(*methodology);
  w.key("confidence_bps").unsigned_int(confidence_bps);
  w.key("timestamp").string(json_instant(timestamp));
  w.close();
}

Result<std::optional<ReasoningTrace>, core::json::Error> ReasoningTrace::from_value(const Json& value) {
  return core::json::read_document<std::optional<ReasoningTrace>>(value);
}

Result<std::optional<ReasoningTrace>, core::json::Error> ReasoningTrace::deserialize(std::string_view text) {
  return core::json::read<std::optional<ReasoningTrace>>(text);
}

// The first rule broken is the one reported. The list counts are tested before the text is
// produced, so an overlong list is refused without being serialized. The emptiness tests look at
// length alone: a decision of one space passes.
Result<void, VrixError> ReasoningTrace::validate() const {
  if (decision.empty()) return unexpected(invalid_reasoning("decision must not be empty"));
  if (rationale.empty()) return unexpected(invalid_reasoning("rationale must not be empty"));
  if (confidence_bps > kMaxConfidenceBps) {
    return unexpected(invalid_reasoning("confidence_bps " + std::to_string(confidence_bps) + " exceeds maximum 10000"));
  }
  if (alternatives_considered.size() > kMaxAlternatives) {
    return unexpected(invalid_reasoning("too many alternatives: " + std::to_string(alternatives_considered.size()) +
                                        " (max 50)"));
  }
  if (evidence.size() > kMaxEvidence) {
    return unexpected(
        invalid_reasoning("too many evidence references: " + std::to_string(evidence.size()) + " (max 100)"));
  }
  std::string text;
  text.reserve(128);
  write_json(text);
  // The limit applies to the bytes of the whole JSON text, so member names, punctuation and
  // escapes count as well as the content.
  if (text.size() > kMaxTraceBytes) {
    return unexpected(
        invalid_reasoning("serialized size " + std::to_string(text.size()) + " bytes exceeds 10KB limit"));
  }
  return {};
}

Result<ReasoningTrace, VrixError> build_reasoning_trace(ReasoningTraceInput input, core::UtcNanos now) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(input.confidence >= 0.0 && input.confidence <= 1.0)) {
    return unexpected(invalid_reasoning("confidence " + core::text_forms::float_display(input.confidence) +
                                        " out of range; must be in [0.0, 1.0]"));
  }
  ReasoningTrace trace;
  trace.decision = std::move(input.decision);
  trace.rationale = std::move(input.rationale);
  trace.confidentiality = input.confidentiality;
  trace.alternatives_considered = std::move(input.alternatives);
  trace.methodology = std::move(input.methodology);
  // Rounding rather than truncating takes 0.99996 to 10000 instead of 9999. The range check above
  // keeps the result within 0 to 10000, which fits 16 bits.
  trace.confidence_bps = static_cast<std::uint16_t>(std::round(input.confidence * 10000.0));
  trace.timestamp = now;
  if (auto valid = trace.validate(); !valid) return unexpected(std::move(valid.error()));
  return trace;
}

Result<Digest, VrixError> ReasoningTrace::digest() const {
  const Json value = to_value();
  // The limits are checked on the value first, so a trace that breaks them is refused before any
  // canonical bytes are made.
  if (auto limits = canonical::check_digest_limits(value); !limits) return unexpected(limits.error());
  VERIDED_TRY(bytes, canonical::canonicalize(value));
  return core::sha256(*bytes);
}

Result<Signature, VrixError> ReasoningTrace::sign(const KeyPair& key) const {
  VERIDED_TRY(d, digest());
  return keys::sign_message(key, reasoning_message(*d));
}

// The digest comes from the trace as it stands now, so a change since signing to any serialized
// member, even the timestamp or the confidence, makes the signature fail.
Result<void, VrixError> ReasoningTrace::verify(const Signature& signature, const PublicKey& public_key) const {
  VERIDED_TRY(d, digest());
  return keys::verify_signature(signature, public_key, reasoning_message(*d));
}

std::string reasoning_message(const Digest& digest) {
  std::string out(kReasoningTag);
  // The digest goes in as 32 raw bytes, not hex. They may include zero bytes, so the message must
  // be handled by its length and not as a C string.
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return out;
}

}  // namespace verided::vrix

namespace verided::core::json {

bool FieldReader<vrix::ConfidentialityLevel>::read(Reader& r, vrix::ConfidentialityLevel& out) {
  std::size_t index = 0;
  // On a failed read `out` keeps its earlier value.
  if (!read_unit_enum(r, vrix::kConfidentialityNames, index)) return false;
  out = static_cast<vrix::ConfidentialityLevel>(index);
  return true;
}

}  // namespace verided::core::json
