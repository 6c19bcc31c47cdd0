// Tenant usage metering: every usage event is counted once per (tenant, period, event
// key), however often its producer delivers it, and the counted quantities add up to
// per-(tenant, meter, period) totals that roll up per tenant and hour or day.
//
// An event's idempotency key is a SHA-256 over a fixed colon-joined pre-image of all its
// fields, so a re-delivery maps to the same key and any changed field to another one.
// The count-once set lives in memory (InMemoryDedupStore) or in SQLite/PostgreSQL
// (SqlDedupStore, metering_sql.hpp). The totals always live in memory, for both engines:
// callers read them through roll-ups, and a durable engine started again begins with
// empty totals while its count-once set still refuses the events counted before.
//
// Thread-safe: the dedup set and the totals are sharded maps with one reader-writer lock
// per shard; a total's quantity is an atomic with saturating addition and its unit is
// set at most once.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"

namespace verided::infra::metering {

// Usage events carry the dates their callers give, up to 9999-12-31.
using Timestamp = core::UtcNanos;
using TextMap = std::map<std::string, std::string>;

enum class Granularity { Hour, Day };
// "hour", "day".
std::string_view granularity_text(Granularity g);
// ASCII letters folded to lower case, then "hour" or "day"; the folded text otherwise.
Result<Granularity, std::string> parse_granularity(std::string_view text);

class UsageEventRejection {
 public:
  enum class Kind { EmptyTenantId, EmptyEventId, EmptyMeter, EmptyUnit, ReservedCharacter, KeyDerivation };
  UsageEventRejection(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  // "usage event rejected: ..." naming the field, never its value.
  std::string message() const;

 private:
  Kind kind_;
  std::string detail_;  // the field of ReservedCharacter, the inner text of KeyDerivation
};

class MeteringError {
 public:
  enum class Kind { Rejected, DedupStoreFailure, AttestationFailure };
  static MeteringError rejected(UsageEventRejection r) { return MeteringError(Kind::Rejected, r.message()); }
  static MeteringError dedup_store_failure(std::string text) { return MeteringError(Kind::DedupStoreFailure, std::move(text)); }
  static MeteringError attestation_failure(std::string text) { return MeteringError(Kind::AttestationFailure, std::move(text)); }
  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  MeteringError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

struct UsageEvent {
  std::string tenant_id;
  std::string event_id;
  std::string meter;
  std::int64_t quantity = 0;
  std::string unit;
  Timestamp timestamp{};
  TextMap metadata;

  // Each of tenant_id, event_id, meter and unit must hold more than white space, then
  // none may contain ':' or a control character; the texts are kept unchanged.
  static Result<UsageEvent, UsageEventRejection> make(std::string tenant_id, std::string event_id, std::string meter,
                                                      std::int64_t quantity, std::string unit, Timestamp timestamp,
                                                      TextMap metadata);
};

// A record of eight text fields, a number and optional text metadata, hashed as
// SHA-256 over "F0:N:F1:F2:F3:F4:F5:F6:F7" followed, when there is metadata, by ":" and
// its canonical JSON object (keys in byte order, no blanks, non-ASCII as \u escapes).
// Stored keys depend on this exact pre-image: it must never change.
struct CanonicalRecord {
  std::array<std::string, 8> fields;
  std::uint64_t number = 0;
  std::optional<TextMap> metadata;
};
std::string canonical_record_hash(const CanonicalRecord& record);
// The pre-image the hash digests (for tests and audits of stored keys).
std::string canonical_record_preimage(const CanonicalRecord& record);
// The canonical JSON string form used inside the pre-image.
std::string canonical_json_string(std::string_view text);

// The event's 64-hex-digit count-once key.
std::string canonical_idempotency_key(const UsageEvent& event);

// RFC 3339 with exactly six fractional digits and "+00:00" (finer digits dropped).
std::string micros_rfc3339(Timestamp t);

struct PeriodBucket {
  std::string label;  // "2026-01-15T10" (hour) or "2026-01-15" (day), UTC
  Granularity granularity = Granularity::Hour;

  static PeriodBucket from_timestamp(Timestamp t, Granularity g);
  // The instant the window begins; none for a label that names no real hour or day.
  std::optional<Timestamp> window_start() const;
};

// The in-memory count-once set.
class InMemoryDedupStore {
 public:
  // True when the triple was new and is now recorded.
  bool insert_if_absent(std::string_view tenant_id, std::string_view period, std::string_view key);

 private:
  struct Shard {
    std::shared_mutex mu;
    std::unordered_set<std::string> keys;
  };
  std::array<Shard, 16> shards_;
};

struct MeterTotal {
  std::string meter;
  std::int64_t quantity = 0;
  std::optional<std::string> unit;
  friend bool operator==(const MeterTotal&, const MeterTotal&) = default;
};

// The running totals per (tenant, meter, period).
class MeteringTotals {
 public:
  // Adds with saturation; the first counted event of a total fixes its unit.
  void add(const std::string& tenant_id, const std::string& meter, const std::string& period, std::int64_t quantity,
           const std::string& unit);
  // The totals of one tenant and period, sorted by meter (byte order).
  std::vector<MeterTotal> rows(std::string_view tenant_id, std::string_view period) const;

 private:
  struct Counter {
    std::string tenant_id, meter, period;
    std::optional<std::string> unit;
    std::atomic<std::int64_t> quantity{0};
  };
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, std::unique_ptr<Counter>> counters;
  };
  std::array<Shard, 16> shards_;
};

// The engine over the in-memory count-once set; records on the calling thread.
class MeteringEngine {
 public:
  explicit MeteringEngine(Granularity granularity) : granularity_(granularity) {}
  Granularity granularity() const { return granularity_; }

  // True: counted; false: a duplicate, nothing changed.
  Result<bool, MeteringError> record(const UsageEvent& event);
  // The bucket of `at` under `granularity` and the totals of the tenant in it.
  std::pair<PeriodBucket, std::vector<MeterTotal>> rollup(std::string_view tenant_id, Timestamp at,
                                                          Granularity granularity) const;

  MeteringTotals& totals() { return totals_; }

 private:
  Granularity granularity_;
  InMemoryDedupStore dedup_;
  MeteringTotals totals_;
};

}  // namespace verided::infra::metering
