/*
 * Turns the lineage records into JSON text and rebuilds them from parsed documents. Each writer
 * appends to the caller's string, and nested records append to that same string, so a nested call
 * has to follow directly after its key is written. This text is the stored form, not the signed
 * bytes, which canonical_payload builds separately. The signature checks do parse this text again
 * to measure a record against the digest limits, so it must stay valid JSON. Reading goes the
 * other way through the typed read_document, which yields either a whole record or an error.
 */
#include "vrix/lineage.hpp"

#include <cmath>

#include "vrix/record_text.hpp"

namespace verided::vrix {

namespace {

using core::json::Json;
using core::json::JsonObject;

// Members come out in the map's key order, so equal maps give equal text.
void lineage_write_json_map(RecordText& w, const std::map<std::string, Json>& map) {
  w.open();
  for (const auto& [key, value] : map) w.key(key).document(value);
  w.close();
}

// Picks serialize where the element type has it and write_json otherwise, so both kinds of record
// fit one list writer. `w` and `out` must stand for the same string, since brackets and commas go
// through one and the elements through the other. Three elements get commas before the second and
// third, and an empty list gives [].
template <class T>
void lineage_write_list(RecordText& w, std::string& out, const std::vector<T>& items) {
  w.raw("[");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) w.raw(",");
    if constexpr (requires { items[i].serialize(out); }) {
      items[i].serialize(out);
    } else {
      items[i].write_json(out);
    }
  }
  w.raw("]");
}

}  // namespace

namespace audit {

// The enumerator's value is the index into the name table, so Held, which is 2, gives "held". The
// table and the enum must keep the same order.
std::string_view json_name(EventOutcome outcome) { return kEventOutcomeNames[static_cast<std::size_t>(outcome)]; }

void AuditEvent::serialize(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("event_id").string(event_id);
  w.key("timestamp").string(json_instant(timestamp));
  w.key("actor").string(actor);
  w.key("action").string(action);
  w.key("resource").string(resource);
  w.key("outcome").string(json_name(outcome));
  if (prev_hash) w.key("prev_hash").string(*prev_hash);
  if (parent_anchor_id) w.key("parent_anchor_id").string(*parent_anchor_id);
  if (duration_ms) w.key("duration_ms").number(*duration_ms);
  w.key("metadata");
  // A second writer handles the inner object, while `w` stays with the outer one and closes it
  // afterwards.
  RecordText map(out);
  lineage_write_json_map(map, metadata);
  w.close();
}

// This value becomes the `event` member of the anchor's signed payload, so a change to a member or
// its form here makes existing anchor signatures fail.
Json AuditEvent::to_value() const {
  JsonObject meta;
  for (const auto& [key, value] : metadata) meta.insert(key, value);
  JsonObject out{
      {"action", action},       {"actor", actor},       {"event_id", event_id},
      {"metadata", Json(std::move(meta))}, {"outcome", json_name(outcome)}, {"resource", resource},
      {"timestamp", json_instant(timestamp)},
  };
  if (prev_hash) out.insert("prev_hash", *prev_hash);
  if (parent_anchor_id) out.insert("parent_anchor_id", *parent_anchor_id);
  // JSON has no number for infinity or NaN, so 12.5 stays a number while infinity becomes null.
  if (duration_ms) out.insert("duration_ms", std::isfinite(*duration_ms) ? Json(*duration_ms) : Json());
  return Json(std::move(out));
}

Result<AuditEvent, core::json::Error> AuditEvent::deserialize(const Json& value) {
  return core::json::read_document<AuditEvent>(value);
}

}  // namespace audit

void GenesisRecord::serialize(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("alg_id").string(alg_id.text());
  w.key("org_id").string(org_id);
  w.key("public_key_hex").string(public_key_hex);
  w.key("created_at").string(json_instant(created_at));
  w.key("capabilities").raw("[");
  for (std::size_t i = 0; i < capabilities.size(); ++i) {
    if (i > 0) w.raw(",");
    w.string(json_name(capabilities[i]));
  }
  w.raw("]");
  w.key("constraints");
  // The constraints append themselves to `out`, so nothing may be written between the key and this
  // call.
  constraints.write_text(out);
  w.key("metadata");
  RecordText map(out);
  map.open();
  // Values are plain strings here, not Json documents, hence no use of the shared map writer.
  for (const auto& [key, value] : metadata) map.key(key).string(value);
  map.close();
  w.key("signer_public_key").string(signer_public_key);
  w.key("signature").string(signature.to_hex());
  w.close();
}

Result<GenesisRecord, core::json::Error> GenesisRecord::deserialize(const Json& value) {
  return core::json::read_document<GenesisRecord>(value);
}

void CapabilityAttestation::serialize(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("alg_id").string(alg_id.text());
  w.key("agent_id").string(agent_id);
  w.key("capabilities").strings(capabilities);
  w.key("constraints");
  RecordText map(out);
  lineage_write_json_map(map, constraints);
  w.key("issuer").string(issuer);
  w.key("valid_from").string(json_instant(valid_from));
  w.key("valid_until").string(json_instant(valid_until));
  w.key("signer_public_key").string(signer_public_key);
  w.key("signature").string(signature.to_hex());
  w.close();
}

Result<CapabilityAttestation, core::json::Error> CapabilityAttestation::deserialize(const Json& value) {
  return core::json::read_document<CapabilityAttestation>(value);
}

void AuditAnchor::serialize(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("alg_id").string(alg_id.text());
  w.key("event");
  event.serialize(out);
  w.key("reasoning_trace_hash");
  // The key is already out, so one of the two branches must supply a value. The signed payload
  // carries null in the same case.
  if (reasoning_trace_hash) {
    w.string(*reasoning_trace_hash);
  } else {
    w.null();
  }
  if (subject_hash) w.key("subject_hash").string(*subject_hash);
  if (schema_version) w.key("schema_version").string(*schema_version);
  w.key("signer_public_key").string(signer_public_key);
  w.key("signature").string(signature.to_hex());
  w.close();
}

Result<AuditAnchor, core::json::Error> AuditAnchor::deserialize(const Json& value) {
  return core::json::read_document<AuditAnchor>(value);
}

void TrustLineageChain::serialize(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("alg_id").string(alg_id.text());
  w.key("agent_id").string(agent_id);
  w.key("genesis");
  genesis.serialize(out);
  w.key("delegations");
  lineage_write_list(w, out, delegations);
  w.key("envelope");
  envelope.write_json(out);
  w.key("attestations");
  lineage_write_list(w, out, attestations);
  w.key("audit_anchors");
  lineage_write_list(w, out, audit_anchors);
  // Absent until sign() has run, and a lineage with children but without it does not verify.
  if (signature) w.key("signature").string(signature->to_hex());
  w.close();
}

Result<TrustLineageChain, core::json::Error> TrustLineageChain::deserialize(const Json& value) {
  return core::json::read_document<TrustLineageChain>(value);
}

}  // namespace verided::vrix
