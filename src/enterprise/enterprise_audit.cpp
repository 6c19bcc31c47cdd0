/*
 * Filters, redacts, stores and emits audit events. An event passed to the logger is first selected
 * by type or outcome, then has its details redacted, is optionally announced as a diagnostic
 * event, and is last moved into the store. The in-memory store keeps events in append order behind
 * a reader-writer lock, so reads can overlap while appends and clears are exclusive. The tracing
 * store emits each event and answers reads with an error. Parsing accepts snake_case names, while
 * emitted events carry CamelCase ones.
 */
#include "enterprise/enterprise_audit.hpp"

#include <algorithm>
#include <mutex>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "observability/diag.hpp"

namespace verided::enterprise {

namespace {

constexpr std::pair<const char*, AuditEventType> kEventTypes[] = {
    {"authentication", AuditEventType::Authentication}, {"authorization", AuditEventType::Authorization},
    {"data_access", AuditEventType::DataAccess},         {"data_modification", AuditEventType::DataModification},
    {"system_event", AuditEventType::SystemEvent},       {"security_event", AuditEventType::SecurityEvent},
    {"admin_action", AuditEventType::AdminAction},
};
constexpr std::pair<const char*, ActorType> kActorTypes[] = {
    {"user", ActorType::User}, {"service_account", ActorType::ServiceAccount},
    {"agent", ActorType::Agent}, {"system", ActorType::System}};

// Changes only the bytes A to Z, independent of locale, so multi-byte UTF-8 sequences pass through
// intact.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Rebuilds the value recursively, deciding by object keys alone. A key is hit when its lowercased
// form contains a listed word: with "token" listed, "Access_Token" becomes "access_token" and
// matches. The words themselves are not lowercased here, so they must be given in lower case. An
// empty word would hit every key.
core::Value redact(const core::Value& value, const std::vector<std::string>& sensitive) {
  if (const auto* object = value.if_object()) {
    core::ValueMap::Entries entries;
    entries.reserve(object->size());
    for (const auto& [key, inner] : *object) {
      const std::string lowered = lower_ascii(key.view());
      const bool hit = std::any_of(sensitive.begin(), sensitive.end(),
                                   [&](const std::string& word) { return lowered.find(word) != std::string::npos; });
      // A hit replaces the whole value, including a nested object or array, without descending
      // into it; other values are searched further down.
      entries.emplace_back(key, hit ? core::Value::from_str("[REDACTED]") : redact(inner, sensitive));
    }
    return core::Value(core::ValueMap::from_entries(std::move(entries)));
  }
  if (const auto* array = value.if_array()) {
    core::Array items;
    for (const core::Value& item : *array) items.push_back(redact(item, sensitive));
    return core::Value(std::move(items));
  }
  // Scalars come back unchanged, since they hold no keys to test.
  return value;
}

std::string outcome_text(const AuditOutcome& o) {
  switch (o.kind) {
    case AuditOutcome::Kind::Success: return "Success";
    case AuditOutcome::Kind::Failure: return "Failure { reason: \"" + o.reason + "\" }";
    case AuditOutcome::Kind::PartialSuccess: return "PartialSuccess";
    case AuditOutcome::Kind::Unknown: return "Unknown";
  }
  // Reached only if the kind holds a value outside the four cases.
  return {};
}

std::string time_text(AuditTimestamp t) { return core::rfc3339_utc(core::UtcTime::from(t)); }

const char kQueryRefusal[] =
    "TracingAuditStore is write-only and cannot be queried: its events are emitted to the diagnostic-event "
    "subscriber and are not retained. This is not an empty result; the store cannot answer. Callers that read "
    "events back (audit search, SOC2 evidence collection) must use InMemoryAuditStore or a persistent AuditStore "
    "implementation.";
const char kCountRefusal[] =
    "TracingAuditStore is write-only and cannot be counted: its events are emitted to the diagnostic-event "
    "subscriber and are not retained. This is not a count of zero; the store cannot answer. Callers that read "
    "events back (audit search, SOC2 evidence collection) must use InMemoryAuditStore or a persistent AuditStore "
    "implementation.";

}  // namespace

// Matching is exact and case-sensitive: "data_access" is found, "DataAccess" gives nullopt.
std::optional<AuditEventType> parse_event_type(std::string_view name) {
  for (const auto& [text, type] : kEventTypes)
    if (name == text) return type;
  return std::nullopt;
}

std::optional<ActorType> parse_actor_type(std::string_view name) {
  for (const auto& [text, type] : kActorTypes)
    if (name == text) return type;
  return std::nullopt;
}

std::string_view event_type_name(AuditEventType type) {
  // Indexed by the enum's numeric value, so the names must stay in the enumerators' order and a
  // new enumerator needs a name here, or the lookup reads the wrong entry or past the end.
  constexpr std::string_view kNames[] = {"Authentication", "Authorization", "DataAccess", "DataModification",
                                         "SystemEvent",    "SecurityEvent", "AdminAction"};
  return kNames[static_cast<int>(type)];
}

std::string_view actor_type_name(ActorType type) {
  constexpr std::string_view kNames[] = {"User", "ServiceAccount", "Agent", "System"};
  return kNames[static_cast<int>(type)];
}

AuditEvent AuditEvent::make(AuditEventType type, ActorType actor_type, std::string actor_id, std::string resource_type,
                            std::string action, AuditOutcome outcome) {
  AuditEvent e;
  e.event_id = core::Uuid::new_v4().to_string();
  // The system clock's own tick differs between platforms, so the time is converted to nanoseconds
  // explicitly.
  e.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  e.event_type = type;
  e.actor_type = actor_type;
  e.actor_id = std::move(actor_id);
  e.resource_type = std::move(resource_type);
  e.action = std::move(action);
  e.outcome = std::move(outcome);
  return e;
}

// Callable only on an rvalue, so it chains onto make() without copying the event. A repeated key
// overwrites the earlier value.
AuditEvent AuditEvent::with_metadata(std::string key, core::Value value) && {
  metadata.insert_or_assign(std::move(key), std::move(value));
  return std::move(*this);
}

// Unset criteria accept everything and set ones must all hold. Both time bounds are inclusive, an
// event without a tenant fails any tenant criterion, and outcomes compare by kind, ignoring the
// failure reason.
bool AuditFilter::matches(const AuditEvent& e) const {
  if (earliest && e.timestamp < *earliest) return false;
  if (latest && e.timestamp > *latest) return false;
  if (actor_id && *actor_id != e.actor_id) return false;
  if (tenant_id && (!e.tenant_id || *tenant_id != *e.tenant_id)) return false;
  if (event_type && *event_type != e.event_type) return false;
  if (outcome && *outcome != e.outcome.kind) return false;
  return true;
}

// The inner scope releases the lock before the coroutine finishes, so it is never held while the
// awaiting caller resumes.
async::Task<Result<void, EnterpriseError>> InMemoryAuditStore::append(AuditEvent event) {
  {
    std::unique_lock lock(mu_);
    events_.push_back(std::move(event));
  }
  co_return Result<void, EnterpriseError>();
}

async::Task<Result<std::vector<AuditEvent>, EnterpriseError>> InMemoryAuditStore::query(AuditFilter filter) {
  std::vector<AuditEvent> out;
  {
    std::shared_lock lock(mu_);
    // The offset counts matching events, not stored ones. With matches A, B, C, D, offset 1 and
    // limit 2, A is skipped, B and C are copied, and D ends the loop.
    std::uint64_t skip = filter.offset.value_or(0);
    for (const AuditEvent& e : events_) {
      if (!filter.matches(e)) continue;
      if (skip > 0) {
        --skip;
        continue;
      }
      if (filter.limit && out.size() >= *filter.limit) break;
      out.push_back(e);
    }
  }
  co_return out;
}

// Offset and limit play no part, so this gives the total number of matches even for a filter that
// pages.
async::Task<Result<std::uint64_t, EnterpriseError>> InMemoryAuditStore::count(AuditFilter filter) {
  std::uint64_t n = 0;
  {
    std::shared_lock lock(mu_);
    for (const AuditEvent& e : events_) n += filter.matches(e) ? 1 : 0;
  }
  co_return n;
}

void InMemoryAuditStore::clear() {
  std::unique_lock lock(mu_);
  events_.clear();
}

// An absent resource id or tenant is emitted as empty text. Details and metadata are left out of
// the emitted fields.
async::Task<Result<void, EnterpriseError>> TracingAuditStore::append(AuditEvent e) {
  observability::emit(observability::Level::Info, "verided_enterprise::audit::stores", "audit event",
                      {{"audit", "true"},
                       {"event_id", e.event_id},
                       {"event_type", std::string(event_type_name(e.event_type))},
                       {"actor_type", std::string(actor_type_name(e.actor_type))},
                       {"actor_id", e.actor_id},
                       {"resource_type", e.resource_type},
                       {"resource_id", e.resource_id.value_or("")},
                       {"action", e.action},
                       {"outcome", outcome_text(e.outcome)},
                       {"tenant_id", e.tenant_id.value_or("")},
                       {"timestamp", time_text(e.timestamp)}});
  co_return Result<void, EnterpriseError>();
}

async::Task<Result<std::vector<AuditEvent>, EnterpriseError>> TracingAuditStore::query(AuditFilter) {
  co_return unexpected(EnterpriseError::audit_store(kQueryRefusal));
}

async::Task<Result<std::uint64_t, EnterpriseError>> TracingAuditStore::count(AuditFilter) {
  co_return unexpected(EnterpriseError::audit_store(kCountRefusal));
}

async::Task<Result<void, EnterpriseError>> AuditLogger::log(AuditEvent event) {
  using S = AuditLoggerConfig::Selection;
  // FailuresOnly also takes Unknown outcomes but not PartialSuccess; SecurityOnly looks at the
  // event type and ignores the outcome.
  const bool selected =
      config_.selection == S::All ||
      (config_.selection == S::SecurityOnly &&
       (event.event_type == AuditEventType::Authentication || event.event_type == AuditEventType::Authorization ||
        event.event_type == AuditEventType::SecurityEvent)) ||
      (config_.selection == S::FailuresOnly &&
       (event.outcome.kind == AuditOutcome::Kind::Failure || event.outcome.kind == AuditOutcome::Kind::Unknown));
  // A filtered-out event reports success, so callers cannot tell it from a stored one.
  if (!selected) co_return Result<void, EnterpriseError>();
  // Must come before the event is moved to the store, which then receives only the redacted
  // details.
  if (event.details) event.details = redact(*event.details, config_.sensitive_keys);
  // Emitted before the append because the append consumes the event; a diagnostic event can
  // therefore appear even when storing then fails.
  if (config_.emit_event)
    observability::emit(observability::Level::Info, "verided_enterprise::audit::logger", "audit event logged",
                        {{"audit", "true"},
                         {"event_id", event.event_id},
                         {"event_type", std::string(event_type_name(event.event_type))},
                         {"actor_id", event.actor_id},
                         {"action", event.action},
                         {"outcome", outcome_text(event.outcome)}});
  // The store's result is passed on unchanged, so a failed append reaches the caller of log.
  auto appending = store_->append(std::move(event));
  co_return co_await std::move(appending);
}

}  // namespace verided::enterprise
