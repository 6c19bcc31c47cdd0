/*
 * Filters, redacts, reports and stores audit events, in that order. `log` first tests the
 * configured scope, then cleans the details, emits a diagnostic event if enabled and finally moves
 * the event into the store, whose result becomes its own. `query` and `count` pass straight
 * through to the store.
 */
#include "enterprise/audit/audit_logger.hpp"

#include <algorithm>

#include "core/case_mapping.hpp"
#include "observability/diag.hpp"

namespace verided::enterprise::audit {

namespace {

constexpr std::string_view kLoggerTarget = "verided_enterprise::audit::logger";

// Only the key is lowered, so the words must already be lower-case to match. The test is for a
// substring: "X_API_KEY" becomes "x_api_key" and matches "api_key".
bool is_sensitive(std::string_view key, const std::vector<std::string>& keys) {
  const std::string lowered = core::case_mapping::lower_case(key);
  return std::any_of(keys.begin(), keys.end(),
                     [&](const std::string& word) { return lowered.find(word) != std::string::npos; });
}

}  // namespace

core::Value AuditLogger::redact(core::Value value, const std::vector<std::string>& keys) {
  std::vector<core::Value*> pending{&value};
  while (!pending.empty()) {
    core::Value* v = pending.back();
    pending.pop_back();
    if (core::Array* items = v->if_array()) {
      for (core::Value& item : *items) pending.push_back(&item);
    } else if (core::ValueMap* object = v->if_object()) {
      // The names are collected first so that no iteration over the object is under way while its
      // values are replaced.
      std::vector<core::SharedText> names;
      for (const auto& [key, inner] : *object) names.push_back(key);
      for (const core::SharedText& key : names) {
        core::Value* inner = object->find(key.view());
        // A sensitive entry is replaced whole, nested contents included, and is not pushed, since
        // nothing below it remains to be walked.
        if (is_sensitive(key.view(), keys))
          *inner = core::Value::from_str("[REDACTED]");
        else
          pending.push_back(inner);
      }
    }
  }
  return value;
}

bool AuditLogger::in_scope(const AuditEvent& e) const {
  switch (config_.min_scope) {
    case AuditScope::All: return true;
    case AuditScope::SecurityOnly:
      return e.event_type == AuditEventType::Authentication || e.event_type == AuditEventType::Authorization ||
             e.event_type == AuditEventType::SecurityEvent;
    case AuditScope::FailuresOnly:
      // Unknown outcomes count as failures here; a partial success does not.
      return e.outcome.kind == AuditOutcome::Kind::Failure || e.outcome.kind == AuditOutcome::Kind::Unknown;
  }
  return true;
}

async::Task<Result<void, EnterpriseError>> AuditLogger::log(AuditEvent event) {
  // An event out of scope reports success to the caller although it is neither emitted nor stored.
  if (!in_scope(event)) co_return Result<void, EnterpriseError>();
  if (event.details) event.details = redact(std::move(*event.details), config_.redact_keys);
  // This has to precede the append, which moves the event away, so the diagnostic event appears
  // even when the store then returns an error.
  if (config_.log_events)
    observability::emit(observability::Level::Info, kLoggerTarget, "audit event logged",
                        {{"audit", "true"},
                         {"event_id", event.event_id},
                         {"event_type", std::string(event_type_text(event.event_type))},
                         {"actor_id", event.actor.actor_id},
                         {"action", event.action},
                         {"outcome", event.outcome.text()}});
  auto appending = store_->append(std::move(event));
  co_return co_await std::move(appending);
}

async::Task<Result<std::vector<AuditEvent>, EnterpriseError>> AuditLogger::query(AuditFilter filter) {
  auto querying = store_->query(std::move(filter));
  co_return co_await std::move(querying);
}

async::Task<Result<std::uint64_t, EnterpriseError>> AuditLogger::count(AuditFilter filter) {
  auto counting = store_->count(std::move(filter));
  co_return co_await std::move(counting);
}

}  // namespace verided::enterprise::audit
