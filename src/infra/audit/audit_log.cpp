/*
 * Keeps audit entries in a hash chain, checks that chain, removes expired entries and renders a
 * period report as JSON. `append` links each entry to `last_hash_` and hashes it; verification
 * recomputes the hash through the same `compute_hash`, so any change to the pre-image text makes
 * existing entries fail. Retention replaces only `entries_`, while `last_hash_` and
 * `next_sequence_` carry on from the last append. Entry stamps, retention ages and the report's
 * creation time all come from `clock_`.
 */
#include "infra/audit/audit_log.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json/writer.hpp"
#include "core/time.hpp"

namespace verided::infra {

namespace {

// Unequal lengths differ at once; equal lengths are compared over every byte, so the time
// taken does not tell where two hashes differ.
bool texts_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

using core::sha256_hex;

// Separate from `audit_timestamp_text`, which feeds the hash, so the report's time format can
// change without touching any stored hash.
std::string report_time_text(AuditTime t) { return core::iso8601_z(core::UtcTime::from(t)); }

// max_age < age, both to the nanosecond. A max age past the signed millisecond range never
// matches, and neither does a negative age.
bool outlived(const AuditMaxAge& max_age, std::chrono::nanoseconds age) {
  constexpr std::uint64_t kMaxSecs = 9'223'372'036'854'775ULL;
  if (max_age.secs > kMaxSecs || (max_age.secs == kMaxSecs && max_age.nanos > 807'000'000U)) return false;
  if (age.count() < 0) return false;
  // Needs 128 bits: the largest accepted `secs` times 1'000'000'000 is about 9.2e24, far past 64
  // bits. The comparison is strict, so with a max age of 1 s an age of exactly 1'000'000'000 ns is
  // kept and 1'000'000'001 ns is outlived.
  const __int128 max_ns = static_cast<__int128>(max_age.secs) * 1'000'000'000 + max_age.nanos;
  return max_ns < static_cast<__int128>(age.count());
}

// `indent` counts levels, not spaces. The value is written by the caller directly after the colon
// and space.
void write_key(std::string& out, int indent, std::string_view key) {
  out.append(static_cast<std::size_t>(indent) * 2, ' ');
  core::json::write_string(out, key);
  out += ": ";
}

// `indent` is the level of the key that owns the map: members go one level deeper and the closing
// brace returns to it. No indent precedes the opening brace, since it follows the key on the same
// line. Members come out in the map's key order, which keeps the output stable.
void write_count_map(std::string& out, int indent, const std::map<std::string, std::uint64_t>& map) {
  if (map.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  bool first = true;
  for (const auto& [key, count] : map) {
    if (!first) out += ",\n";
    first = false;
    write_key(out, indent + 1, key);
    core::json::write_unsigned(out, count);
  }
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * 2, ' ');
  out += '}';
}

// Writes a status member first, then whatever the alternative holds. A verified result adds its
// count, a failed one also the first invalid sequence and the message, and an undetermined one
// adds nothing.
void write_verification(std::string& out, int indent, const ChainVerificationResult& result) {
  out += "{\n";
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        write_key(out, indent + 1, "status");
        if constexpr (std::is_same_v<V, ChainVerified>) {
          out += "\"verified\",\n";
          write_key(out, indent + 1, "entries_checked");
          core::json::write_unsigned(out, v.entries_checked);
        } else if constexpr (std::is_same_v<V, ChainFailed>) {
          out += "\"failed\",\n";
          write_key(out, indent + 1, "entries_checked");
          core::json::write_unsigned(out, v.entries_checked);
          out += ",\n";
          write_key(out, indent + 1, "first_invalid_sequence");
          core::json::write_unsigned(out, v.first_invalid_sequence);
          out += ",\n";
          write_key(out, indent + 1, "error_message");
          core::json::write_string(out, v.error_message);
        } else {
          out += "\"not_determined\"";
        }
      },
      result);
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * 2, ' ');
  out += '}';
}

}  // namespace

// These names go into the hash pre-image as well as the report's summary keys, so renaming one
// would make stored entries of that kind fail verification.
std::string AuditEventType::as_str() const {
  switch (kind_) {
    case Kind::WorkflowStarted: return "WorkflowStarted";
    case Kind::WorkflowCompleted: return "WorkflowCompleted";
    case Kind::WorkflowFailed: return "WorkflowFailed";
    case Kind::NodeStarted: return "NodeStarted";
    case Kind::NodeCompleted: return "NodeCompleted";
    case Kind::NodeFailed: return "NodeFailed";
    case Kind::AccessGranted: return "AccessGranted";
    case Kind::AccessDenied: return "AccessDenied";
    case Kind::ConfigChanged: return "ConfigChanged";
    case Kind::ResourceCreated: return "ResourceCreated";
    case Kind::ResourceDeleted: return "ResourceDeleted";
    case Kind::Custom: return "Custom(" + name_ + ")";
  }
  return {};
}

std::string_view retention_action_text(AuditRetentionAction action) {
  return action == AuditRetentionAction::Archive ? "archive" : "delete";
}

std::string audit_timestamp_text(AuditTime t) { return core::rfc3339_utc(core::UtcTime::from(t)); }

std::string AuditEntry::hash_preimage() const {
  std::string out = fmt::format("{}:{}:{}:{}:{}:{}:{}:{}:", sequence_number, prev_hash, audit_timestamp_text(timestamp),
                                event_type.as_str(), actor, action, resource, outcome);
  bool first = true;
  // The map iterates in key order, so the order in which metadata was inserted does not affect the
  // hash: b=2 and a=1 always give "a=1;b=2". Without metadata the pre-image ends in the colon
  // after the outcome.
  for (const auto& [key, value] : metadata) {
    if (!first) out += ';';
    first = false;
    out += key;
    out += '=';
    out += value;
  }
  return out;
}

std::string AuditEntry::compute_hash() const { return sha256_hex(hash_preimage()); }

AuditLog::AuditLog()
    : AuditLog([] { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }) {}

AuditLog::AuditLog(Clock clock) : clock_(std::move(clock)) {}

// The returned reference points into the entry vector, so a later append or a retention pass can
// invalidate it; copy the entry to keep it.
const AuditEntry& AuditLog::append(AuditEventType event_type, std::string actor, std::string action,
                                   std::string resource, std::string outcome,
                                   std::map<std::string, std::string> metadata) {
  AuditEntry entry{
      .sequence_number = next_sequence_,
      .timestamp = clock_(),
      .event_type = std::move(event_type),
      .actor = std::move(actor),
      .action = std::move(action),
      .resource = std::move(resource),
      .outcome = std::move(outcome),
      .metadata = std::move(metadata),
      .prev_hash = last_hash_,
      .hash = {},
  };
  // The hash comes last because it covers every other field, `prev_hash` included. `last_hash_` is
  // updated only afterwards, so the entry links to its predecessor and not to itself.
  entry.hash = entry.compute_hash();
  last_hash_ = entry.hash;
  ++next_sequence_;
  entries_.push_back(std::move(entry));
  return entries_.back();
}

ChainVerificationResult AuditLog::verify_range(std::uint64_t start, std::uint64_t end) const {
  if (entries_.empty()) return ChainNotDetermined{};
  // Bounding `end` by the log length keeps every index below valid and also keeps `++i` from
  // wrapping past `end`.
  if (end < start || end >= entries_.size()) {
    return ChainFailed{0, start, fmt::format("Invalid range: start={}, end={}, log length={}", start, end, entries_.size())};
  }
  // Counts the entries that passed before the walk stopped: for the range 2 to 4 with a bad entry
  // at 3, the result is one checked and first invalid 3.
  std::uint64_t checked = 0;
  for (std::uint64_t i = start; i <= end; ++i) {
    const AuditEntry& entry = entries_[i];
    if (!texts_equal(entry.compute_hash(), entry.hash)) {
      return ChainFailed{checked, i, fmt::format("Hash mismatch at sequence {}", i)};
    }
    // Applies to the first entry of a partial range too, so a range starting at 2 also reads entry
    // 1. Only that entry's stored hash is used; it is not recomputed.
    if (i > 0 && !texts_equal(entry.prev_hash, entries_[i - 1].hash)) {
      return ChainFailed{checked, i,
                         fmt::format("Linkage broken at sequence {}: prev_hash does not match entry {}'s hash", i, i - 1)};
    }
    if (i == 0 && !entry.prev_hash.empty()) {
      return ChainFailed{checked, 0, "Genesis entry (seq 0) has non-empty prev_hash"};
    }
    ++checked;
  }
  return ChainVerified{checked};
}

ChainVerificationResult AuditLog::verify_chain() const {
  // Must come before the subtraction below, which would wrap around on an empty log.
  if (entries_.empty()) return ChainNotDetermined{};
  return verify_range(0, entries_.size() - 1);
}

std::vector<AuditEntry> AuditLog::apply_retention(const std::vector<AuditRetentionPolicy>& policies) {
  // Read once, so that all entries are judged against the same instant.
  const AuditTime now = clock_();
  std::vector<AuditEntry> removed;
  std::vector<AuditEntry> kept;
  kept.reserve(entries_.size());
  for (AuditEntry& entry : entries_) {
    const std::uint64_t seq = entry.sequence_number;
    // Holds match on the sequence number, not the position in the vector, so they keep protecting
    // the same entries after earlier ones are removed. A hold from 3 to 5 covers 5 but not 6.
    const bool held = std::any_of(holds_.begin(), holds_.end(),
                                  [&](const LegalHold& h) { return h.start_seq <= seq && seq <= h.end_seq; });
    bool remove = false;
    if (!held) {
      const auto age = now - entry.timestamp;
      // One outlived policy of the entry's type is enough, so among several the shortest max age
      // decides. An entry whose type has no policy is kept.
      remove = std::any_of(policies.begin(), policies.end(), [&](const AuditRetentionPolicy& p) {
        return p.event_type == entry.event_type && outlived(p.max_age, age);
      });
    }
    (remove ? removed : kept).push_back(std::move(entry));
  }
  // The loop moved every entry out of the old vector, so this assignment is what makes the log
  // usable again. Both lists keep log order.
  entries_ = std::move(kept);
  return removed;
}

void AuditLog::remove_legal_hold(std::string_view hold_id) {
  std::erase_if(holds_, [&](const LegalHold& h) { return h.hold_id == hold_id; });
}

AuditComplianceReport AuditLog::generate_report(AuditTime period_start, AuditTime period_end) const {
  AuditComplianceReport report;
  // Covers the whole log whatever the period, so an entry outside the period can still make the
  // report's verification fail.
  report.chain_verification = verify_chain();
  for (const AuditEntry& entry : entries_) {
    // The end is exclusive, so an entry stamped exactly at a boundary is counted in only one of
    // two adjoining periods.
    if (entry.timestamp < period_start || !(entry.timestamp < period_end)) continue;
    ++report.total_entries;
    ++report.event_summary[entry.event_type.as_str()];
    ++report.actor_summary[entry.actor];
    if (entry.event_type.kind() == AuditEventType::Kind::AccessDenied) ++report.violation_count;
  }
  // Counts the holds in place now, without regard to the period.
  report.legal_holds_active = holds_.size();
  report.generated_at = clock_();
  report.period_start = period_start;
  report.period_end = period_end;
  return report;
}

// Built by hand, so each member but the last must be followed by its own comma and newline. The
// nested writers get level 1, the level of their keys, to line up their closing braces. The text
// ends without a newline.
std::string AuditComplianceReport::to_json() const {
  std::string out = "{\n";
  write_key(out, 1, "generated_at");
  core::json::write_string(out, report_time_text(generated_at));
  out += ",\n";
  write_key(out, 1, "period_start");
  core::json::write_string(out, report_time_text(period_start));
  out += ",\n";
  write_key(out, 1, "period_end");
  core::json::write_string(out, report_time_text(period_end));
  out += ",\n";
  write_key(out, 1, "total_entries");
  core::json::write_unsigned(out, total_entries);
  out += ",\n";
  write_key(out, 1, "chain_verification");
  write_verification(out, 1, chain_verification);
  out += ",\n";
  write_key(out, 1, "event_summary");
  write_count_map(out, 1, event_summary);
  out += ",\n";
  write_key(out, 1, "actor_summary");
  write_count_map(out, 1, actor_summary);
  out += ",\n";
  write_key(out, 1, "violation_count");
  core::json::write_unsigned(out, violation_count);
  out += ",\n";
  write_key(out, 1, "legal_holds_active");
  core::json::write_unsigned(out, legal_holds_active);
  out += "\n}";
  return out;
}

}  // namespace verided::infra
