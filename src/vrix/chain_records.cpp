/*
 * Turns trust blocks, genesis blocks and time-stamp proofs into JSON and reads them back. Two
 * separate paths lead out: one builds a Json value, the other appends text to a string the caller
 * owns. Nested records append to that same string, so the order of calls is the order of the
 * output. Reading hands the text to the generic record reader, which works from the member tables
 * in json_record. A member added to a record therefore has to go into both writers and its table,
 * or one of the paths loses it.
 */
#include "vrix/chain_records.hpp"

#include <array>

#include "vrix/record_text.hpp"

namespace verided::vrix {

namespace {

using core::json::Json;
using core::json::JsonObject;

// The position in this list is the number match_member returns, so the order matters: block_id is
// 0 and posture_hash is 15. It follows the declaration order of TrustBlock, as write_json and
// json_record do.
constexpr std::array<std::string_view, 16> kTrustBlockMembers{
    "block_id",      "parent_hash",  "agent_id",          "posture",         "trust_level",
    "constraints",   "issued_by",    "issued_at",         "expires_at",      "payload_hash",
    "signature",     "rfc3161_timestamp", "reasoning_trace", "reasoning_trace_hash", "reasoning_signature",
    "posture_hash"};

// Writes the bytes as decimal numbers with hand-placed commas, so a digest starting 0, 255 begins
// [0,255 and has no trailing comma.
void write_digest(RecordText& w, const Digest& digest) {
  w.raw("[");
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (i > 0) w.raw(",");
    w.unsigned_int(digest[i]);
  }
  w.raw("]");
}

Json bytes_value(const std::vector<std::uint8_t>& bytes) {
  Json::Array out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) out.emplace_back(static_cast<std::uint64_t>(b));
  return Json(std::move(out));
}

Json optional_proof_value(const std::optional<Rfc3161Timestamp>& proof) {
  return proof ? proof->to_value() : Json();
}

}  // namespace

// ---- Rfc3161Timestamp ----

Json Rfc3161Timestamp::to_value() const {
  return Json(JsonObject{{"tsa_response", bytes_value(tsa_response)}, {"tsa_url", tsa_url}, {"verified", verified}});
}

void Rfc3161Timestamp::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("tsa_response").raw("[");
  for (std::size_t i = 0; i < tsa_response.size(); ++i) {
    if (i > 0) w.raw(",");
    w.unsigned_int(tsa_response[i]);
  }
  w.raw("]");
  w.key("tsa_url").string(tsa_url);
  w.key("verified").boolean(verified);
  w.close();
}

// The result has two layers: an error means the text could not be read, while success may still
// hold an empty optional. Callers must test both before using the proof.
Result<std::optional<Rfc3161Timestamp>, core::json::Error> Rfc3161Timestamp::deserialize(std::string_view text) {
  return core::json::read<std::optional<Rfc3161Timestamp>>(text);
}

// ---- TrustBlock ----

Json TrustBlock::to_value() const {
  JsonObject out{
      {"agent_id", agent_id},
      {"block_id", block_id.to_string()},
      {"constraints", constraints.to_value()},
      {"expires_at", expires_at ? Json(json_instant(*expires_at)) : Json()},
      {"issued_at", json_instant(issued_at)},
      {"issued_by", issued_by},
      {"parent_hash", digest_value(parent_hash)},
      {"payload_hash", digest_value(payload_hash)},
      {"posture", posture.to_value()},
      {"rfc3161_timestamp", optional_proof_value(rfc3161_timestamp)},
      {"signature", signature.to_hex()},
      {"trust_level", json_name(trust_level)},
  };
  // These four are left out when absent, unlike expires_at above, which stays as null. Writing
  // null here would add a member and so change a digest taken over the value.
  if (reasoning_trace) out.insert("reasoning_trace", reasoning_trace->to_value());
  if (reasoning_trace_hash) out.insert("reasoning_trace_hash", digest_value(*reasoning_trace_hash));
  if (reasoning_signature) out.insert("reasoning_signature", reasoning_signature->to_hex());
  if (posture_hash) out.insert("posture_hash", digest_value(*posture_hash));
  return Json(std::move(out));
}

void TrustBlock::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("block_id").string(block_id.to_string());
  w.key("parent_hash");
  write_digest(w, parent_hash);
  w.key("agent_id").string(agent_id);
  w.key("posture");
  // The nested writer appends straight to `out`, behind the key just written through `w`. Moving
  // it before the key call would put the value ahead of its name.
  posture.write_text(out);
  w.key("trust_level").string(json_name(trust_level));
  w.key("constraints");
  constraints.write_text(out);
  w.key("issued_by").string(issued_by);
  w.key("issued_at").string(json_instant(issued_at));
  w.key("expires_at");
  if (expires_at) {
    w.string(json_instant(*expires_at));
  } else {
    w.null();
  }
  w.key("payload_hash");
  write_digest(w, payload_hash);
  w.key("signature").string(signature.to_hex());
  w.key("rfc3161_timestamp");
  if (rfc3161_timestamp) {
    rfc3161_timestamp->write_json(out);
  } else {
    w.null();
  }
  if (reasoning_trace) {
    w.key("reasoning_trace");
    reasoning_trace->write_json(out);
  }
  if (reasoning_trace_hash) {
    w.key("reasoning_trace_hash");
    write_digest(w, *reasoning_trace_hash);
  }
  if (reasoning_signature) w.key("reasoning_signature").string(reasoning_signature->to_hex());
  if (posture_hash) {
    w.key("posture_hash");
    write_digest(w, *posture_hash);
  }
  w.close();
}

Result<TrustBlock, core::json::Error> TrustBlock::deserialize(std::string_view text) {
  return core::json::read<TrustBlock>(text);
}

// Compares whole names exactly, so "agent_id" gives 2 while "Agent_id" gives none. Position 0 is a
// valid match; test the optional, not the number.
std::optional<std::size_t> TrustBlock::match_member(std::string_view name) {
  for (std::size_t i = 0; i < kTrustBlockMembers.size(); ++i) {
    if (kTrustBlockMembers[i] == name) return i;
  }
  return std::nullopt;
}

// ---- GenesisBlock ----

namespace chain {

Json GenesisBlock::to_value() const {
  JsonObject meta;
  for (const auto& [key, value] : metadata) meta.insert(key, value);
  return Json(JsonObject{
      {"capabilities", capabilities_to_value(capabilities)},
      {"constraints", constraints.to_value()},
      {"created_at", json_instant(created_at)},
      {"metadata", Json(std::move(meta))},
      {"org_id", org_id},
      {"public_key_hex", public_key_hex},
  });
}

void GenesisBlock::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("org_id").string(org_id);
  w.key("public_key_hex").string(public_key_hex);
  w.key("created_at").string(json_instant(created_at));
  w.key("capabilities").raw("[");
  // Keeps the list's own order and any repeated capability; an empty list gives [].
  for (std::size_t i = 0; i < capabilities.size(); ++i) {
    if (i > 0) w.raw(",");
    w.string(json_name(capabilities[i]));
  }
  w.raw("]");
  w.key("constraints");
  constraints.write_text(out);
  w.key("metadata");
  // The metadata object gets its own writer over the same string, and must be closed before the
  // outer one. The map yields its keys sorted and unique, and an empty map still gives an empty
  // object.
  RecordText inner(out);
  inner.open();
  for (const auto& [key, value] : metadata) inner.key(key).string(value);
  inner.close();
  w.close();
}

Result<GenesisBlock, core::json::Error> GenesisBlock::deserialize(std::string_view text) {
  return core::json::read<GenesisBlock>(text);
}

}  // namespace chain

}  // namespace verided::vrix
