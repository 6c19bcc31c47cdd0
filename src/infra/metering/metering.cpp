/*
 * Checks usage events, derives a content hash for each and adds every distinct event once to
 * running totals. UsageEvent::make validates the texts; MeteringEngine::record then hashes the
 * event, finds its period, asks the dedup store whether the hash is new and only then adds the
 * quantity. rollup reads the totals back for one tenant and period label. The dedup store and the
 * totals are split into shards with a lock each, so calls on different shards do not wait for one
 * another.
 */
#include "infra/metering/metering.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/saturating.hpp"

namespace verided::infra::metering {

namespace {

// Decodes one UTF-8 code point at `i` (the text comes from Python, so it is valid UTF-8;
// a stray byte is taken as itself).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xE2 >> 4 is 0xE, so three bytes.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is read as a single byte, which keeps the loop below
  // inside the view.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  // Each further byte adds six bits: 0xC3 0xA9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// The code points with Unicode's White_Space property. Zero-width space U+200B is not among them,
// so a text made of it does not count as blank.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty text is blank too, as the loop never runs.
bool blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!is_white_space(next_code_point(s, i))) return false;
  return true;
}

// ":" separates the fields of the pre-image, so "a:b" with "c" would read the same as "a" with
// "b:c". The control ranges are U+0000 to U+001F and U+007F to U+009F; refusing NUL is what lets
// join_key use it as separator.
bool has_reserved(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = next_code_point(s, i);
    if (c == ':' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// OpenSSL's one-time set-up leaves per-thread state on the thread that runs it. Run it when
// the library is loaded, on the loading thread, not on a runtime worker that exits later and
// takes that state with it unreleased.
[[maybe_unused]] const bool g_openssl_ready = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

using core::sha256_hex;

const std::string kZeros(64, '0');

std::string join_key(std::string_view a, std::string_view b, std::string_view c) {
  // None of the parts can hold a NUL (control characters are refused), so this is unique.
  std::string k;
  k.reserve(a.size() + b.size() + c.size() + 2);
  k.append(a).push_back('\0');
  k.append(b).push_back('\0');
  k.append(c);
  return k;
}

// Yields 0 to 15, which must stay within the shards_ arrays. A key maps to the same shard for the
// life of the process, so one shard's lock is enough to guard it; std::hash may differ between
// runs, so the index must not be stored.
std::size_t shard_index(std::string_view key) { return std::hash<std::string_view>{}(key) % 16; }

}  // namespace

std::string_view granularity_text(Granularity g) { return g == Granularity::Hour ? "hour" : "day"; }

// Folds ASCII letters only, so "HOUR" and "Hour" both match. The error carries the folded text:
// "Week" comes back as "week".
Result<Granularity, std::string> parse_granularity(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (folded == "hour") return Granularity::Hour;
  if (folded == "day") return Granularity::Day;
  return unexpected(std::move(folded));
}

std::string UsageEventRejection::message() const {
  switch (kind_) {
    case Kind::EmptyTenantId: return "usage event rejected: tenant_id must be a non-empty, non-whitespace value";
    case Kind::EmptyEventId: return "usage event rejected: event_id must be a non-empty, non-whitespace value";
    case Kind::EmptyMeter: return "usage event rejected: meter must be a non-empty, non-whitespace value";
    case Kind::EmptyUnit: return "usage event rejected: unit must be a non-empty, non-whitespace value";
    case Kind::ReservedCharacter:
      return fmt::format("usage event rejected: {} must not contain ':' or control characters", detail_);
    case Kind::KeyDerivation:
      return "usage event rejected: canonical idempotency-key derivation failed: " + detail_;
  }
  return {};
}

std::string MeteringError::message() const {
  switch (kind_) {
    case Kind::Rejected: return "metering rejected: " + text_;
    case Kind::DedupStoreFailure: return "metering dedup store failure: " + text_;
    case Kind::AttestationFailure: return "metering attestation failure: " + text_;
  }
  return text_;
}

// All four blank checks run before the reserved-character check, so a tenant "a:b" with an empty
// unit is reported as EmptyUnit, and a lone tab as an empty field. Quantity and metadata are taken
// as they are, including zero and negative quantities.
Result<UsageEvent, UsageEventRejection> UsageEvent::make(std::string tenant_id, std::string event_id, std::string meter,
                                                         std::int64_t quantity, std::string unit, Timestamp timestamp,
                                                         TextMap metadata) {
  using K = UsageEventRejection::Kind;
  if (blank(tenant_id)) return unexpected(UsageEventRejection(K::EmptyTenantId));
  if (blank(event_id)) return unexpected(UsageEventRejection(K::EmptyEventId));
  if (blank(meter)) return unexpected(UsageEventRejection(K::EmptyMeter));
  if (blank(unit)) return unexpected(UsageEventRejection(K::EmptyUnit));
  // Points at the parameters, so they may be moved from only after the loop below.
  const std::pair<const std::string*, const char*> fields[] = {
      {&tenant_id, "tenant_id"}, {&event_id, "event_id"}, {&meter, "meter"}, {&unit, "unit"}};
  for (const auto& [value, name] : fields)
    if (has_reserved(*value)) return unexpected(UsageEventRejection(K::ReservedCharacter, name));
  return UsageEvent{std::move(tenant_id), std::move(event_id), std::move(meter), quantity,
                    std::move(unit),      timestamp,           std::move(metadata)};
}

// The result is pure ASCII: everything outside U+0020 to U+007E is escaped, U+007F included. The
// exact form matters because it enters the hash.
std::string canonical_json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_code_point(text, i);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c < 0x20 || c > 0x7E) {
      if (c >= 0x10000) {
        const char32_t v = c - 0x10000;
        out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
      } else {
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
      }
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// The number goes in second place, behind the first field: "a", 7 and "b" begin "a:7:b". This is
// the layout anchor_preimage uses for its id and sequence. Metadata that is set but empty would
// add ":{}", while unset metadata adds nothing.
std::string canonical_record_preimage(const CanonicalRecord& r) {
  std::string pre = r.fields[0];
  pre += ':';
  pre += std::to_string(r.number);
  for (std::size_t i = 1; i < r.fields.size(); ++i) {
    pre += ':';
    pre += r.fields[i];
  }
  if (r.metadata) {
    pre += ":{";
    bool first = true;
    for (const auto& [k, v] : *r.metadata) {  // std::map: ascending byte order
      if (!first) pre += ',';
      first = false;
      pre += canonical_json_string(k);
      pre += ':';
      pre += canonical_json_string(v);
    }
    pre += '}';
  }
  return pre;
}

std::string canonical_record_hash(const CanonicalRecord& record) { return sha256_hex(canonical_record_preimage(record)); }

std::string micros_rfc3339(Timestamp t) {
  // floor rather than truncation keeps the time of day non-negative before 1970: one microsecond
  // before the epoch is 1969-12-31 with 23:59:59.999999. Anything finer than a microsecond is
  // dropped.
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd(day);
  const auto micros = std::chrono::floor<std::chrono::microseconds>(t - day).count();
  const long long secs = micros / 1'000'000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}+00:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600,
                     (secs / 60) % 60, secs % 60, micros % 1'000'000);
}

// Each field of the event enters the hash, so a resent event is recognised only if it repeats them
// all, timestamp and metadata included. Any change to the order, the fixed texts or the formats
// gives old events new keys, and they would count again.
std::string canonical_idempotency_key(const UsageEvent& e) {
  CanonicalRecord r;
  r.fields = {e.tenant_id,
              kZeros,
              "verided-metering",
              e.meter,
              "USAGE_EVENT",
              e.event_id,
              fmt::format("{}:{}", e.quantity, e.unit),
              micros_rfc3339(e.timestamp)};
  // Left unset when empty, so the pre-image then ends with the timestamp.
  if (!e.metadata.empty()) r.metadata = e.metadata;
  return canonical_record_hash(r);
}

// The label names the UTC day or hour that holds t: 13:45 on 1 May 2024 gives "2024-05-01T13" by
// hour and "2024-05-01" by day. The zero padding makes labels of four-digit years sort in time
// order.
PeriodBucket PeriodBucket::from_timestamp(Timestamp t, Granularity g) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd(day);
  std::string label = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                  static_cast<unsigned>(ymd.day()));
  if (g == Granularity::Hour)
    label += fmt::format("T{:02}", std::chrono::floor<std::chrono::hours>(t - day).count());
  return PeriodBucket{std::move(label), g};
}

namespace {
// A decimal number with an optional leading "+".
std::optional<long long> read_number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Eighteen digits stay below the limit of long long, so the sum cannot overflow. The sign is
  // already removed and does not count towards the length.
  if (s.empty() || s.size() > 18) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}
}  // namespace

// The way back from from_timestamp: "2024-05-01T13" by hour gives 13:00 UTC on that day. The label
// is parsed as arbitrary text, and a missing part, a non-digit or an impossible date gives
// nullopt.
std::optional<Timestamp> PeriodBucket::window_start() const {
  std::string_view date = label;
  long long hour = 0;
  if (granularity == Granularity::Hour) {
    const auto t = label.find('T');
    if (t == std::string::npos) return std::nullopt;
    date = std::string_view(label).substr(0, t);
    auto h = read_number(std::string_view(label).substr(t + 1));
    if (!h || *h > 23) return std::nullopt;
    hour = *h;
  }
  std::optional<long long> parts[3];
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    if (start > date.size()) return std::nullopt;
    auto dash = date.find('-', start);
    parts[i] = read_number(date.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (!parts[i]) return std::nullopt;
    // Without a further dash, start moves past the end, so "2024-05" fails the check at the top of
    // the third turn. "2024-05-" gets through that check but fails in read_number on the empty
    // part.
    start = dash == std::string_view::npos ? date.size() + 1 : dash + 1;
  }
  // The bounds come before the casts because the chrono types hold only small numbers and a large
  // one could turn into a valid date.
  if (*parts[0] > 9999 || *parts[1] > 12 || *parts[2] > 31) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*parts[0])),
                                        std::chrono::month(static_cast<unsigned>(*parts[1])),
                                        std::chrono::day(static_cast<unsigned>(*parts[2]))};
  // Catches what the bounds let through: month 0, day 0 and dates such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  return Timestamp(std::chrono::sys_days(ymd) + std::chrono::hours(hour));
}

// Lookup and insertion are one step under the shard's lock, so of several threads bringing the
// same key exactly one gets true. The shard is chosen before k is moved away.
bool InMemoryDedupStore::insert_if_absent(std::string_view tenant_id, std::string_view period, std::string_view key) {
  std::string k = join_key(tenant_id, period, key);
  Shard& s = shards_[shard_index(k)];
  std::unique_lock lock(s.mu);
  return s.keys.insert(std::move(k)).second;
}

void MeteringTotals::add(const std::string& tenant_id, const std::string& meter, const std::string& period,
                         std::int64_t quantity, const std::string& unit) {
  std::string k = join_key(tenant_id, meter, period);
  Shard& s = shards_[shard_index(k)];
  std::unique_lock lock(s.mu);
  auto& slot = s.counters[k];
  // operator[] has just created an empty slot if this tenant, meter and period are new; the names
  // are stored beside the counter so that rows can filter without splitting the key.
  if (!slot) {
    slot = std::make_unique<Counter>();
    slot->tenant_id = tenant_id;
    slot->meter = meter;
    slot->period = period;
  }
  std::int64_t current = slot->quantity.load(std::memory_order_relaxed);
  // A failed exchange reloads current, so the sum is computed afresh on each turn. The total stops
  // at the int64 limits instead of wrapping.
  while (!slot->quantity.compare_exchange_weak(current, core::saturating_add(current, quantity), std::memory_order_relaxed)) {
  }
  // The first event of a counter sets its unit; later ones leave it.
  if (!slot->unit) slot->unit = unit;
}

// Scans every counter, one shard at a time under a shared lock. The result is therefore no
// snapshot of one moment: an event recorded during the scan may or may not be in it.
std::vector<MeterTotal> MeteringTotals::rows(std::string_view tenant_id, std::string_view period) const {
  std::vector<MeterTotal> out;
  for (const Shard& s : shards_) {
    std::shared_lock lock(s.mu);
    for (const auto& [k, c] : s.counters)
      if (c->tenant_id == tenant_id && c->period == period)
        out.push_back(MeterTotal{c->meter, c->quantity.load(std::memory_order_relaxed), c->unit});
  }
  // Shards and hash order would give an arbitrary sequence. The key holds the meter, so each meter
  // has at most one row here and the order is fully determined.
  std::sort(out.begin(), out.end(), [](const MeterTotal& a, const MeterTotal& b) { return a.meter < b.meter; });
  return out;
}

// True when the event was counted, false when its key was already there and the totals stay as
// they are. The insert must come before the add: it decides which of two simultaneous copies
// counts. The period follows the event's own timestamp, not its time of arrival.
Result<bool, MeteringError> MeteringEngine::record(const UsageEvent& event) {
  const std::string key = canonical_idempotency_key(event);
  const PeriodBucket bucket = PeriodBucket::from_timestamp(event.timestamp, granularity_);
  if (!dedup_.insert_if_absent(event.tenant_id, bucket.label, key)) return false;
  totals_.add(event.tenant_id, event.meter, bucket.label, event.quantity, event.unit);
  return true;
}

// Totals are found by exact label, so rows come back only for the granularity they were recorded
// under. The bucket is returned even when there are no rows.
std::pair<PeriodBucket, std::vector<MeterTotal>> MeteringEngine::rollup(std::string_view tenant_id, Timestamp at,
                                                                        Granularity granularity) const {
  PeriodBucket bucket = PeriodBucket::from_timestamp(at, granularity);
  auto rows = totals_.rows(tenant_id, bucket.label);
  return {std::move(bucket), std::move(rows)};
}

}  // namespace verided::infra::metering
