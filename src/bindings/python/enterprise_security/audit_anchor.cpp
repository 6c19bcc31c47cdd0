/*
 * Gives Python a canonical audit anchor as a read-only value that is parsed from JSON, checked on
 * request and written back as JSON. `from_json` keeps the whole parsed entry, and the other
 * functions read that one entry without changing it. The stored hash is just a claim from the
 * input until `verify_hash` recomputes it from the remaining fields, so a caller that relies on an
 * anchor must parse first and verify second. Failures travel back as `ErrorValue` results.
 */
#include "bindings/python/enterprise_security/audit_anchor.hpp"

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "infra/audit/canonical_anchor_json.hpp"

namespace verided::py::enterprise_security {

namespace audit_anchor_ops {

// The error side carries a Python exception. The functions below fill it with `value_error`, so
// bad JSON and a bad hash both reach the caller as ValueError.
template <class T>
using Fallible = std::expected<T, ErrorValue>;

// A hash that does not fit the fields still parses, as nothing is compared here. On failure the
// parser's own message follows the prefix and no anchor is made.
Fallible<PyAuditAnchor> from_json(std::string_view json_str) {
  auto entry = infra::read_anchor_entry(json_str);
  if (!entry) return std::unexpected(value_error("invalid AuditAnchor JSON: " + entry.error().to_string()));
  return PyAuditAnchor{std::move(*entry)};
}

Fallible<bool> verify_hash(const PyAuditAnchor& self) {
  const infra::ConformanceVectorInput& in = self.entry.input;
  // The anchor's own id goes in beside its input, so the digest covers the same id that the
  // mismatch message reports. An error here means that no hash could be formed at all, which is
  // reported apart from a hash that differs.
  auto recomputed = infra::anchor_hash(in, in.anchor_id);
  if (!recomputed)
    return std::unexpected(value_error("AuditAnchor canonical-input shape rejected: " + recomputed.error()));
  // Compared as text, so a stored hash that differs from the recomputed one only in letter case is
  // a mismatch too.
  if (*recomputed != self.entry.hash)
    return std::unexpected(value_error(fmt::format(
        "AuditAnchor hash mismatch for anchor_id={} sequence={} \u2014 stored hash does not match "
        "sha256(canonical_input(input))",
        core::text_forms::string_debug(in.anchor_id), in.sequence)));
  // Both failures above leave through the error side, so a Python caller gets True or an
  // exception, never False.
  return true;
}

std::string to_json(const PyAuditAnchor& self) { return infra::anchor_entry_json(self.entry); }
std::string metadata_json(const PyAuditAnchor& self) { return infra::anchor_metadata_json(self.entry.input); }

// The first eight bytes of the claimed hash, or nothing when they do not end on a
// character boundary; the repr never calls the hash verified.
std::string anchor_repr(const PyAuditAnchor& self) {
  const std::string& hash = self.entry.hash;
  std::string head;
  // The cut counts bytes, not characters. If seven ASCII bytes are followed by a two-byte
  // character, byte 8 is only its first half, so the prefix is not valid UTF-8 and `head` stays
  // empty. A hash shorter than eight bytes also gives an empty head, and the size test must come
  // first for that reason.
  if (hash.size() >= 8 && core::utf8::is_valid(std::string_view(hash).substr(0, 8))) head = hash.substr(0, 8);
  return fmt::format("AuditAnchor(seq={}, action='{}', hash='{}\u2026')", self.entry.input.sequence,
                     self.entry.input.action, head);
}

// The getters hand out copies, so the stored entry stays as parsed. `hash` returns the claimed
// value whether or not `verify_hash` has run, as no result of that check is kept in the anchor.
std::string hash(const PyAuditAnchor& self) { return self.entry.hash; }
std::string previous_hash(const PyAuditAnchor& self) { return self.entry.input.previous_hash; }
std::string anchor_id(const PyAuditAnchor& self) { return self.entry.input.anchor_id; }
std::uint64_t sequence(const PyAuditAnchor& self) { return self.entry.input.sequence; }
std::string agent_id(const PyAuditAnchor& self) { return self.entry.input.agent_id; }
std::string action(const PyAuditAnchor& self) { return self.entry.input.action; }
std::string verification_level(const PyAuditAnchor& self) { return self.entry.input.verification_level; }
std::string envelope_id(const PyAuditAnchor& self) { return self.entry.input.envelope_id; }
std::string result(const PyAuditAnchor& self) { return self.entry.input.result; }
std::string timestamp(const PyAuditAnchor& self) { return self.entry.input.timestamp; }

constexpr const char* kClassDoc =
    "A canonical-anchor audit entry \u2014 the cross-SDK form of a single anchor in the ZARN audit chain.\n\n"
    "Wraps the native audit log's CanonicalAnchorEntry: anchor_id, sequence, previous_hash,\n"
    "agent_id, action, verification_level, envelope_id, result, timestamp and optional metadata.\n"
    "The hash is a SHA-256 of those fields computed by the shared canonical helper, the single\n"
    "byte-shape contract with the pure-Python implementation. Anchors are produced by the audit\n"
    "pipeline and parsed from canonical JSON with ``AuditAnchor.from_json``; a parsed anchor's\n"
    "hash is only claimed until ``verify_hash`` has recomputed it.\n\n"
    "    anchor = AuditAnchor.from_json(text)\n"
    "    anchor.verify_hash()\n"
    "    len(anchor.hash) == 64             # lowercase hex\n"
    "    anchor.previous_hash == \"0\" * 64   # a genesis anchor";

constexpr const char* kFromJsonDoc =
    "Deserialize an anchor from its canonical JSON form.\n\n"
    "The canonical form is the entry written as JSON by the standard writer, also emitted by the\n"
    "pure-Python implementation (round-trip parity). A pure parser: ``hash`` is kept exactly as\n"
    "supplied. Hash verification is done by the native audit log on every anchor it appends\n"
    "(``AuditLog.append_anchor``) and by ``verify_hash`` at this boundary.\n\n"
    "Args:\n"
    "    json_str: the JSON-serialized canonical anchor\n\n"
    "Raises ValueError for invalid JSON or missing required fields; hash mismatches are\n"
    "``verify_hash``'s business.";

constexpr const char* kVerifyDoc =
    "Verify the canonical hash of this anchor.\n\n"
    "Recomputes ``sha256(build_canonical_input(input))`` and compares it with the stored ``hash``.\n"
    "Returns True on a match and raises ValueError on a mismatch, so the failure cannot be\n"
    "ignored; raises ValueError as well when the canonical input cannot be built.";

constexpr const char* kMetadataDoc =
    "Optional metadata as a JSON string (or \"null\" when absent).\n\n"
    "Returned as JSON text so the caller decides whether to parse it: an absent metadata and an\n"
    "empty object are different anchors.";

}  // namespace audit_anchor_ops

}  // namespace verided::py::enterprise_security

namespace verided::py {

ClassDef<enterprise_security::PyAuditAnchor> PyClass<enterprise_security::PyAuditAnchor>::define() {
  using namespace enterprise_security::audit_anchor_ops;
  // No constructor is registered, so `from_json` is the one way offered here to make an anchor,
  // and it is static because no anchor exists yet. The fields get getters and no setters.
  return ClassDef<enterprise_security::PyAuditAnchor>("AuditAnchor", kClassDoc)
      .static_method<&from_json>("from_json", kFromJsonDoc, {"json_str"})
      .method<&verify_hash>("verify_hash", kVerifyDoc)
      .method<&metadata_json>("metadata_json", kMetadataDoc)
      .method<&to_json>("to_json", "Serialize this anchor to canonical JSON.\n\nRound-trips with ``from_json``.")
      .getter<&hash>("hash",
                     "Lowercase-hex SHA-256 of this anchor's canonical input string.\n\nByte for byte the hash the "
                     "pure-Python implementation computes for the same input.")
      .getter<&previous_hash>("previous_hash",
                              "Lowercase-hex SHA-256 of the previous anchor in the chain.\n\nGenesis anchors use "
                              "CANONICAL_ANCHOR_GENESIS_PREV_HASH (64 zero hex characters).")
      .getter<&anchor_id>("anchor_id", "Anchor identifier.")
      .getter<&sequence>("sequence", "Monotonic sequence number within the chain.")
      .getter<&agent_id>("agent_id", "The agent identifier captured at anchor time.")
      .getter<&action>("action", "The action name captured at anchor time.")
      .getter<&verification_level>("verification_level",
                                   "Verification level, for example \"AUTO_APPROVED\" or \"PEER_REVIEWED\".")
      .getter<&envelope_id>("envelope_id", "Envelope identifier (empty string renders an empty positional slot).")
      .getter<&result>("result", "Result, for example \"success\" or \"failure\".")
      .getter<&timestamp>("timestamp", "ISO 8601 timestamp in UTC with an explicit \"+00:00\" offset.")
      .repr<&anchor_repr>();
}

}  // namespace verided::py
