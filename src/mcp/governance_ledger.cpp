/*
 * Counts admitted calls in sliding windows and keeps a bounded history of decisions. admit() picks
 * a limit from the policy and the call's metadata, turns it into a cutoff instant, drops older
 * stamps under the lock, and then either stores the call's own stamp or builds a blocked decision.
 * Instants and window lengths come from the call, so the arithmetic is guarded against overflow.
 * The audit log is a separate queue that drops its oldest entries to make room, and audit_metadata
 * builds what an entry tells about the call.
 */
#include "mcp/governance_ledger.hpp"

#include <algorithm>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace verided::mcp {

using core::json::Json;
using core::json::JsonObject;

namespace {

struct RateLimit {
  std::uint64_t max_count;
  std::uint64_t window_seconds;
};

// An integer may be held as signed or unsigned, so both forms are tried. A negative number, a
// floating point value or a text gives none, which makes the whole envelope void.
std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view key) {
  const Json* value = object.find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* u = value->if_uint()) return *u;
  if (const auto* i = value->if_int(); i != nullptr && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

// metadata.rate_limit when it holds two non-zero unsigned integers.
std::optional<RateLimit> rate_envelope(const Json& metadata) {
  const Json* envelope = metadata.is_object() ? metadata.find("rate_limit") : nullptr;
  if (envelope == nullptr || !envelope->is_object()) return std::nullopt;
  const auto max_count = unsigned_member(*envelope, "max_count");
  const auto window = unsigned_member(*envelope, "window_seconds");
  // A zero window would be a division by zero in chosen_limit. One bad member discards both,
  // leaving the policy's limit in force.
  if (!max_count || !window || *max_count == 0 || *window == 0) return std::nullopt;
  return RateLimit{*max_count, *window};
}

// The envelope only ever tightens the policy: it is used when its rate is lower.
std::optional<RateLimit> chosen_limit(const Json& metadata, std::optional<std::uint32_t> policy) {
  const auto envelope = rate_envelope(metadata);
  if (envelope && policy) {
    // Limits over different windows are compared per second. For a policy of 60 a minute (1.0), an
    // envelope of 10 in 20 s (0.5) is used, while one of 100 in 50 s (2.0) is ignored. On equal
    // rates the policy's limit stays.
    const double policy_rate = static_cast<double>(*policy) / 60.0;
    const double envelope_rate = static_cast<double>(envelope->max_count) / static_cast<double>(envelope->window_seconds);
    return envelope_rate < policy_rate ? *envelope : RateLimit{*policy, 60};
  }
  if (envelope) return envelope;
  if (policy) return RateLimit{*policy, 60};
  return std::nullopt;
}

// now minus the window, or none when the window reaches before the earliest instant the
// clock holds (such a window cannot be evaluated and counts as no envelope).
std::optional<core::UtcNanos> window_cutoff(core::UtcNanos now, std::uint64_t window_seconds) {
  // The largest whole number of seconds whose nanoseconds fit in 64 signed bits, 9223372036.
  // Without this bound the multiplication below could overflow.
  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
  if (window_seconds > kMaxSeconds) return std::nullopt;
  const std::int64_t span = static_cast<std::int64_t>(window_seconds) * 1'000'000'000;
  // Written as a sum on the right because testing now - span directly would itself overflow.
  // `span` is not negative, so min + span cannot.
  if (now.time_since_epoch().count() < std::numeric_limits<std::int64_t>::min() + span) return std::nullopt;
  return now - std::chrono::nanoseconds(span);
}

// The rate key's tenant: the trimmed "tenant_id", or the empty text.
std::string tenant_of(const Json& metadata) {
  // Calls without a usable tenant share the empty one and are still kept apart by caller and tool.
  const Json* tenant = metadata.is_object() ? metadata.find("tenant_id") : nullptr;
  return tenant != nullptr && tenant->is_string() ? std::string(core::utf8::trim_white_space(tenant->as_string()))
                                                  : std::string();
}

// A stamp exactly at the cutoff is dropped: with a 60 s window, a call made at second 0 no longer
// counts at second 60. The loop stops at the first newer stamp, so it takes the front to be the
// oldest.
void drop_through(std::deque<core::UtcNanos>& calls, core::UtcNanos cutoff) {
  while (!calls.empty() && calls.front() <= cutoff) calls.pop_front();
}

std::string audit_stamp(const core::UtcTime& time) { return core::iso8601_z(time); }

}  // namespace

core::UtcNanos governance_instant(const core::UtcTime& time) {
  // The date is widened to nanoseconds before the parts are added. Second 5 and nanosecond 7 of
  // 1970-01-02 give 86405000000007.
  return core::UtcNanos(std::chrono::sys_time<std::chrono::nanoseconds>(time.date)) +
         std::chrono::seconds(time.second_of_day) + std::chrono::nanoseconds(time.nanosecond);
}

std::size_t GovernanceRateLimiter::KeyHash::operator()(const Key& key) const noexcept {
  // Each part is mixed into the running value, so the result depends on which field holds which
  // text, and on the limiter's own seed.
  std::size_t h = seed;
  for (const std::string* part : {&key.tenant, &key.caller, &key.tool})
    h ^= std::hash<std::string>{}(*part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// The bucket count is spelled out because the map's constructor takes the seeded hasher only after
// it.
GovernanceRateLimiter::GovernanceRateLimiter()
    : windows_(16, KeyHash{static_cast<std::size_t>(std::random_device{}())}) {}

// Includes keys whose stamps have all expired but which no sweep has removed yet.
std::size_t GovernanceRateLimiter::key_count() const {
  std::lock_guard lock(mu_);
  return windows_.size();
}

// The caller must hold mu_; locking it again here would be undefined for a std::mutex.
void GovernanceRateLimiter::sweep(core::UtcNanos now) {
  for (auto it = windows_.begin(); it != windows_.end();) {
    // Each window is cut by its own length, not by that of the call that started the sweep. If no
    // cutoff can be computed, its stamps stay.
    if (auto cutoff = window_cutoff(now, it->second.window_seconds)) drop_through(it->second.calls, *cutoff);
    it = it->second.calls.empty() ? windows_.erase(it) : std::next(it);
  }
  calls_since_sweep_ = 0;
}

GovernanceDecision GovernanceRateLimiter::admit(GovernanceDecision decision, const McpActionContext& context,
                                                std::optional<std::uint32_t> policy_rate_limit) {
  auto limit = chosen_limit(context.metadata, policy_rate_limit);
  if (!limit) return decision;
  const core::UtcNanos now = governance_instant(context.timestamp);
  auto cutoff = window_cutoff(now, limit->window_seconds);
  if (!cutoff) {
    // An envelope window that cannot be subtracted is no envelope: the policy decides.
    limit = policy_rate_limit ? std::optional<RateLimit>(RateLimit{*policy_rate_limit, 60}) : std::nullopt;
    if (!limit) return decision;
    cutoff = window_cutoff(now, limit->window_seconds);
    if (!cutoff) return decision;
  }
  Key key = context.rate_subject ? Key{context.rate_subject->tenant, context.rate_subject->caller, context.tool_name}
                                 : Key{tenant_of(context.metadata), context.agent_id, context.tool_name};
  {
    // One lock spans the count and the insertion, so two calls cannot both take the last slot.
    std::lock_guard lock(mu_);
    // Sweeping must come before the reference below is taken, since a sweep may erase that very
    // window. While there are few keys the counter just keeps rising, so the first call that finds
    // more than 1024 may sweep at once.
    if (++calls_since_sweep_ >= kSweepEvery && windows_.size() > kSweepAboveKeys) sweep(now);
    Window& window = windows_[key];
    // Kept for sweep(), which has no other way to know how long this key's stamps matter.
    window.window_seconds = limit->window_seconds;
    drop_through(window.calls, *cutoff);
    // With a limit of 3 in 60 s and stamps at 0, 10 and 20, a call at 30 is refused and leaves no
    // stamp. At 60 the stamp 0 falls out, two remain, and the call is admitted.
    if (window.calls.size() < limit->max_count) {
      window.calls.push_back(now);
      return decision;
    }
  }
  GovernanceDecision blocked;
  blocked.level = "blocked";
  blocked.tool_name = std::move(key.tool);
  // Taken from the context, because the caller in the rate key may be that of a rate_subject.
  blocked.agent_id = context.agent_id;
  // Reads the tool from `blocked`, as key.tool has already been moved from.
  blocked.reason = fmt::format("rate limit exceeded: {} invocations within {}s window for tool '{}' (Layer 5)",
                               limit->max_count, limit->window_seconds, blocked.tool_name);
  blocked.timestamp = context.timestamp;
  blocked.policy_snapshot = std::move(decision.policy_snapshot);
  blocked.coverage_not_configured = decision.coverage_not_configured;
  return blocked;
}

Json McpAuditEntry::to_json() const {
  return Json(JsonObject{
      {"agent_id", Json(agent_id)},
      {"cost_estimate", cost_estimate ? Json(*cost_estimate) : Json()},
      {"decision", Json(decision)},
      {"metadata", metadata},
      {"reason", Json(reason)},
      {"timestamp", Json(audit_stamp(timestamp))},
      {"tool_name", Json(tool_name)},
  });
}

// With a capacity of 0, the loop in record() would go on popping from an empty deque, which is
// undefined.
GovernanceAuditLog::GovernanceAuditLog(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

void GovernanceAuditLog::record(McpAuditEntry entry) {
  std::lock_guard lock(mu_);
  while (entries_.size() >= capacity_) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

// Returns a copy made under the lock, so the caller can read it while new entries are recorded.
std::vector<McpAuditEntry> GovernanceAuditLog::entries() const {
  std::lock_guard lock(mu_);
  return {entries_.begin(), entries_.end()};
}

std::size_t GovernanceAuditLog::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

Json audit_metadata(const McpActionContext& context) {
  Json::Array keys;
  // Only argument names go into the log, not their values. Arguments that are not an object give
  // an empty list.
  if (const auto* args = context.args.if_object())
    for (const auto& member : *args) keys.emplace_back(member.first);
  JsonObject out;
  out.insert("args_keys", Json(std::move(keys)));
  if (const auto* metadata = context.metadata.if_object())
    for (const auto& member : *metadata) out.insert(member.first, member.second);
  return Json(std::move(out));
}

}  // namespace verided::mcp
