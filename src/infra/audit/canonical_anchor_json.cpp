/*
 * Converts anchor entries between JSON text and CanonicalAnchorEntry. Reading follows the record
 * description in RecordTraits, while writing joins the text by hand, so a field added to the input
 * must be added to anchor_entry_json as well. Nothing here computes or compares a hash.
 */
#include "infra/audit/canonical_anchor_json.hpp"

#include "core/json/record.hpp"
#include "infra/audit/anchor_input_json.hpp"
#include "core/json/writer.hpp"

namespace verided::core::json {

// Stands ahead of read_anchor_entry because a specialization must be declared before the first use
// that would instantiate the template.
template <>
struct RecordTraits<infra::CanonicalAnchorEntry> {
  using Entry = infra::CanonicalAnchorEntry;
  static constexpr auto spec() {
    return strict_record<Entry>("CanonicalAnchorEntry", required("input", &Entry::input),
                                required("hash", &Entry::hash));
  }
};

}  // namespace verided::core::json

namespace verided::infra {

namespace {

std::string json_string(std::string_view text) { return core::json::to_text(core::json::Json(text)); }

}  // namespace

Result<CanonicalAnchorEntry, core::json::Error> read_anchor_entry(std::string_view text) {
  return core::json::read<CanonicalAnchorEntry>(text);
}

// Writes whatever value is held, without the object check that anchor_preimage makes.
std::string anchor_metadata_json(const ConformanceVectorInput& input) {
  return input.metadata ? core::json::to_text(*input.metadata) : "null";
}

// The order of these appends is the key order of the output; json_string supplies the quotes and
// escapes of each text value.
std::string anchor_entry_json(const CanonicalAnchorEntry& entry) {
  const ConformanceVectorInput& in = entry.input;
  std::string out = "{\"input\":{\"anchor_id\":" + json_string(in.anchor_id);
  out += ",\"sequence\":" + std::to_string(in.sequence);
  out += ",\"previous_hash\":" + json_string(in.previous_hash);
  out += ",\"agent_id\":" + json_string(in.agent_id);
  out += ",\"action\":" + json_string(in.action);
  out += ",\"verification_level\":" + json_string(in.verification_level);
  out += ",\"envelope_id\":" + json_string(in.envelope_id);
  out += ",\"result\":" + json_string(in.result);
  out += ",\"timestamp\":" + json_string(in.timestamp);
  out += ",\"metadata\":" + anchor_metadata_json(in);
  out += "},\"hash\":" + json_string(entry.hash) + "}";
  return out;
}

}  // namespace verided::infra
