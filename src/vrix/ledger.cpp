/*
 * Keeps a bounded, hash-linked list of trust records in memory. Appending evicts the oldest entry
 * at the limit, fills in the new one's id, time, number and link, then hashes a text built from
 * them. Verification rebuilds that text for the kept entries and stops at the first fault, so the
 * writing helpers must give the same bytes for the same entry both times. The entries lock is
 * taken first and held while the evicted hash or the counter is locked. A failed lock becomes a
 * LedgerError, a broken chain a ChainIntegrity error.
 */
#include "vrix/ledger.hpp"

#include <chrono>

#include "core/digest.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "crypto/constant_time.hpp"
#include "observability/diag.hpp"
#include "vrix/canonical.hpp"
#include "vrix/random_id.hpp"

namespace verided::vrix {

namespace {

using core::json::Json;
using core::json::JsonObject;

VrixError ledger_poisoned() { return errors::LedgerError{core::PoisonError::kText}; }
VrixError ledger_fault(std::string text) { return errors::ChainIntegrity{std::move(text)}; }

// The canonical escapes, except that DEL stays as it is.
void ledger_write_string(std::string_view text, std::string& out) {
  // The text is cut at each DEL; the pieces between are escaped on their own and the DEL bytes put
  // back raw. The loop runs one step past the end so that the last piece is written too.
  std::size_t start = 0;
  out += '"';
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\x7f') continue;
    std::string piece;
    canonical::write_ascii_string(text.substr(start, i - start), piece);
    // Each piece comes back inside its own quotes, which are dropped here: a piece of 5 characters
    // adds the 3 from index 1.
    out.append(piece, 1, piece.size() - 2);
    if (i < text.size()) out += '\x7f';
    start = i + 1;
  }
  out += '"';
}

// Recurses through arrays and objects without adding spaces. Members are written in the order the
// object yields them, with no sorting, so that order is part of what gets hashed.
void ledger_write_json(const Json& value, std::string& out) {
  switch (value.kind()) {
    case Json::Kind::Null: out += "null"; break;
    case Json::Kind::Bool: out += value.as_bool() ? "true" : "false"; break;
    case Json::Kind::Int: out += std::to_string(value.as_int()); break;
    case Json::Kind::UInt: out += std::to_string(value.as_uint()); break;
    case Json::Kind::Float: core::text_forms::append_float_json(out, value.as_float()); break;
    case Json::Kind::String: ledger_write_string(value.as_string(), out); break;
    case Json::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Json& element : value.as_array()) {
        if (!first) out += ',';
        first = false;
        ledger_write_json(element, out);
      }
      out += ']';
      break;
    }
    case Json::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.as_object()) {
        if (!first) out += ',';
        first = false;
        ledger_write_string(key, out);
        out += ':';
        ledger_write_json(member, out);
      }
      out += '}';
      break;
    }
  }
}

std::string ledger_actor(const Json& payload, std::string_view fallback) {
  if (const auto* object = payload.if_object()) {
    // An agent_id that is not a string counts as absent, and the fallback names the actor.
    if (const Json* id = object->find("agent_id"); id && id->is_string()) return std::string(id->as_string());
  }
  return std::string(fallback);
}

struct LedgerParts {
  std::string actor;
  // A view is enough because ledger_parts only points it at string literals.
  std::string_view action;
  Json content;
};

LedgerParts ledger_parts(const LedgerContent& content) {
  if (const auto* e = std::get_if<LedgerEvidence>(&content)) {
    return {ledger_actor(e->payload, "unknown-agent"), "evidence_recorded", e->payload};
  }
  if (const auto* b = std::get_if<LedgerTrustBlock>(&content)) {
    return {b->block.agent_id, "trust_block_issued", b->block.to_value()};
  }
  const auto& p = std::get<LedgerPolicyDecision>(content);
  return {ledger_actor(p.payload, "policy-engine"), "policy_decision", p.payload};
}

// Six fraction digits (further digits dropped), "+00:00".
std::string ledger_time(core::UtcNanos t) {
  const std::string nanos = core::iso8601_nanos_z(core::UtcTime::from(t));  // ...SS.nnnnnnnnnZ
  // Cuts the last three digits and the Z: ".123456789Z" becomes ".123456+00:00".
  return nanos.substr(0, nanos.size() - 4) + "+00:00";
}

core::UtcNanos ledger_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

bool ledger_same(const Digest& a, const Digest& b) {
  return crypto::constant_time_equal(std::string_view(reinterpret_cast<const char*>(a.data()), a.size()),
                                     std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// The number stays at the largest value instead of wrapping to 0. Append and the walk share this
// rule, so the walk accepts repeats of that value.
std::uint64_t ledger_next(std::uint64_t s) { return s == UINT64_MAX ? s : s + 1; }

Result<LedgerIntegrity, VrixError> ledger_walk(const std::deque<LedgerEntry>& entries,
                                               const std::optional<Digest>& evicted) {
  if (entries.empty()) return LedgerIntegrity{};
  // Once an entry has been evicted, the first kept one must point at it; a first entry without a
  // previous hash fails too.
  if (evicted && !(entries.front().prev_entry_hash && ledger_same(*entries.front().prev_entry_hash, *evicted))) {
    return unexpected(ledger_fault("entry 0 prev_entry_hash does not match last evicted entry hash"));
  }
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const LedgerEntry& e = entries[k];
    // The entry's own hash is recomputed before its successor's link is compared, so altered
    // content is reported against the entry that holds it.
    VERIDED_TRY(hash, ledger_entry_hash(e));
    if (!ledger_same(*hash, e.entry_hash)) return unexpected(ledger_fault("entry " + std::to_string(k) + " hash mismatch"));
    if (k + 1 == entries.size()) break;
    const LedgerEntry& next = entries[k + 1];
    if (!next.prev_entry_hash || !ledger_same(*next.prev_entry_hash, e.entry_hash)) {
      return unexpected(ledger_fault("entry " + std::to_string(k + 1) + " prev_entry_hash mismatch"));
    }
    // After number 7 the next entry must carry 8. The positions in these messages count from the
    // oldest kept entry and are not sequence numbers.
    if (next.sequence != ledger_next(e.sequence)) {
      return unexpected(ledger_fault("entry " + std::to_string(k + 1) + " sequence mismatch: expected " +
                                     std::to_string(ledger_next(e.sequence)) + ", got " + std::to_string(next.sequence)));
    }
  }
  return LedgerIntegrity{LedgerIntegrity::Status::Verified, entries.size()};
}

}  // namespace

std::string_view LedgerIntegrity::status_text() const {
  return status == Status::Verified ? "verified" : "not_determined";
}

std::string ledger_preimage(const LedgerEntry& e) {
  const LedgerParts parts = ledger_parts(e.content);
  std::string metadata;
  ledger_write_json(Json(JsonObject{{"content", parts.content}, {"variant", std::string(variant_name(e.content))}}),
                    metadata);
  std::string out = e.entry_id.to_string();
  out += ':' + std::to_string(e.sequence) + ':';
  out += e.prev_entry_hash ? keys::hash_to_hex(*e.prev_entry_hash) : std::string(64, '0');
  out += ':' + parts.actor + ':';
  out += parts.action;
  // The double colon encloses the empty field. The entry's own hash is left out, since it is
  // computed from this text.
  out += ":AUTO_APPROVED::success:" + ledger_time(e.timestamp) + ':' + metadata;
  return out;
}

Result<Digest, VrixError> ledger_entry_hash(const LedgerEntry& entry) { return core::sha256(ledger_preimage(entry)); }

Result<core::Uuid, VrixError> InMemoryLedger::append(LedgerContent content) {
  auto done = entries_.with([&](std::deque<LedgerEntry>& entries) -> Result<core::Uuid, VrixError> {
    if (entries.size() >= max_entries_ && !entries.empty()) {
      const LedgerEntry evicted = std::move(entries.front());
      entries.pop_front();
      // Remembered for the walk: when A leaves a ledger holding A, B and C, B's previous hash must
      // equal the value stored here.
      auto stored = last_evicted_hash_.with([&](std::optional<Digest>& h) { h = evicted.entry_hash; });
      if (!stored) return unexpected(ledger_poisoned());
      observability::emit(observability::Level::Warn, kLedgerTarget,
                          "in-memory ledger exceeded retention limit, evicted oldest entry",
                          {{"max", std::to_string(max_entries_)}, {"evicted_entry_id", evicted.entry_id.to_string()}});
    }
    LedgerEntry e;
    if (!entries.empty()) e.prev_entry_hash = entries.back().entry_hash;
    VERIDED_TRY(id, random_uuid());
    e.entry_id = *id;
    e.timestamp = ledger_now();
    // The number is read and advanced under one lock, so two appends cannot take the same one
    // below the largest value.
    auto sequence = next_sequence_.with([](std::uint64_t& s) {
      const std::uint64_t taken = s;
      s = ledger_next(s);
      return taken;
    });
    if (!sequence) return unexpected(ledger_poisoned());
    e.sequence = *sequence;
    e.content = std::move(content);
    // Hashing comes after the other fields are set. A hashed field changed after this point would
    // make verify_integrity report a mismatch.
    VERIDED_TRY(hash, ledger_entry_hash(e));
    e.entry_hash = *hash;
    entries.push_back(std::move(e));
    return *id;
  });
  // The outer result tells whether the lock was usable, the inner one whether the append
  // succeeded.
  if (!done) return unexpected(ledger_poisoned());
  return *done;
}

Result<std::optional<LedgerEntry>, VrixError> InMemoryLedger::get(const core::Uuid& entry_id) {
  auto found = entries_.with([&](std::deque<LedgerEntry>& entries) -> std::optional<LedgerEntry> {
    for (const LedgerEntry& e : entries) {
      // Returns a copy, so the caller holds no reference into the deque once the lock is released.
      if (e.entry_id == entry_id) return e;
    }
    return std::nullopt;
  });
  if (!found) return unexpected(ledger_poisoned());
  return *found;
}

Result<std::vector<LedgerEntry>, VrixError> InMemoryLedger::query_range(core::UtcNanos from, core::UtcNanos to) {
  auto found = entries_.with([&](std::deque<LedgerEntry>& entries) {
    std::vector<LedgerEntry> out;
    // Every kept entry is tested, with no early stop: timestamps come from the system clock, which
    // can be set back, so append order need not be time order. A from later than to gives an empty
    // list.
    for (const LedgerEntry& e : entries) {
      if (e.timestamp >= from && e.timestamp <= to) out.push_back(e);
    }
    return out;
  });
  if (!found) return unexpected(ledger_poisoned());
  return std::move(*found);
}

Result<LedgerIntegrity, VrixError> InMemoryLedger::verify_integrity() {
  auto walked = entries_.with([&](std::deque<LedgerEntry>& entries) -> Result<LedgerIntegrity, VrixError> {
    // The evicted hash is read while the entries stay locked, so no append can evict an entry
    // between the two reads.
    auto inner = last_evicted_hash_.with([&](std::optional<Digest>& evicted) { return ledger_walk(entries, evicted); });
    if (!inner) return unexpected(ledger_poisoned());
    return std::move(*inner);
  });
  if (!walked) return unexpected(ledger_poisoned());
  return std::move(*walked);
}

Result<std::string, VrixError> InMemoryLedger::export_json() {
  auto text = entries_.with([](std::deque<LedgerEntry>& entries) {
    return export_entries(std::vector<LedgerEntry>(entries.begin(), entries.end()));
  });
  if (!text) return unexpected(ledger_poisoned());
  return std::move(*text);
}

}  // namespace verided::vrix
