/*
 * Implements an in-memory store and a store that only emits diagnostic records. The first keeps
 * events in a vector in append order; `append` and `clear` lock it exclusively, while `query` and
 * `count` scan it under a shared lock and return copies or a number. The second formats each event
 * into one record, and answers both kinds of read with an error.
 */
#include "enterprise/audit/audit_stores.hpp"

#include <mutex>

#include "observability/diag.hpp"

namespace verided::enterprise::audit {

namespace {

constexpr std::string_view kStoresTarget = "verided_enterprise::audit::stores";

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

async::Task<Result<void, EnterpriseError>> InMemoryAuditStore::append(AuditEvent event) {
  {
    // The inner block releases the lock before the coroutine finishes, so it is not held while the
    // awaiting caller resumes.
    std::unique_lock lock(mu_);
    events_.push_back(std::move(event));
  }
  co_return Result<void, EnterpriseError>();
}

async::Task<Result<std::vector<AuditEvent>, EnterpriseError>> InMemoryAuditStore::query(AuditFilter filter) {
  std::vector<AuditEvent> out;
  {
    std::shared_lock lock(mu_);
    // Only matching events use up the offset. With five matches, an offset of 1 and a limit of 2,
    // the result is the second and third match.
    std::uint64_t skip = filter.offset.value_or(0);
    for (const AuditEvent& e : events_) {
      if (!filter.matches(e)) continue;
      if (skip > 0) {
        --skip;
        continue;
      }
      // Tested before the copy, so a limit of 0 returns an empty list and a full page ends the
      // scan.
      if (filter.limit && out.size() >= *filter.limit) break;
      out.push_back(e);
    }
  }
  co_return out;
}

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

async::Task<Result<void, EnterpriseError>> TracingAuditStore::append(AuditEvent e) {
  // An absent resource id or tenant is written as empty text. The actor's role, the resource path,
  // the IP address, the details and the metadata are left out of the record.
  observability::emit(observability::Level::Info, kStoresTarget, "audit event",
                      {{"audit", "true"},
                       {"event_id", e.event_id},
                       {"event_type", std::string(event_type_text(e.event_type))},
                       {"actor_type", std::string(actor_type_text(e.actor.actor_type))},
                       {"actor_id", e.actor.actor_id},
                       {"resource_type", e.resource.resource_type},
                       {"resource_id", e.resource.resource_id.value_or("")},
                       {"action", e.action},
                       {"outcome", e.outcome.text()},
                       {"tenant_id", e.tenant_id.value_or("")},
                       {"timestamp", audit_time_text(e.timestamp)}});
  co_return Result<void, EnterpriseError>();
}

async::Task<Result<std::vector<AuditEvent>, EnterpriseError>> TracingAuditStore::query(AuditFilter) {
  // Returned as an error because an empty list would tell the caller that no event matched.
  co_return std::unexpected(EnterpriseError::audit_store(kQueryRefusal));
}

async::Task<Result<std::uint64_t, EnterpriseError>> TracingAuditStore::count(AuditFilter) {
  co_return std::unexpected(EnterpriseError::audit_store(kCountRefusal));
}

}  // namespace verided::enterprise::audit
