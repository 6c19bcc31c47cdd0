// Where audit events go: the store contract, an unbounded in-memory store that answers
// filtered queries and counts, and a store that writes each event as one diagnostic record
// and refuses to be read back ("cannot answer" is not "nothing matched"). Stores are shared
// by any number of threads; the in-memory store serialises appends against reads with one
// reader-writer lock, held only for one operation.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "enterprise/audit/audit_event.hpp"

namespace verided::enterprise::audit {

class AuditStore {
 public:
  virtual ~AuditStore() = default;
  virtual async::Task<Result<void, EnterpriseError>> append(AuditEvent event) = 0;
  virtual async::Task<Result<std::vector<AuditEvent>, EnterpriseError>> query(AuditFilter filter) = 0;
  virtual async::Task<Result<std::uint64_t, EnterpriseError>> count(AuditFilter filter) = 0;
};

// Grows with every append until `clear`; there is no size limit.
class InMemoryAuditStore final : public AuditStore {
 public:
  // Keeps every event, the same id twice included.
  async::Task<Result<void, EnterpriseError>> append(AuditEvent event) override;
  // Matching events oldest first, then `offset` skipped, then at most `limit` kept.
  async::Task<Result<std::vector<AuditEvent>, EnterpriseError>> query(AuditFilter filter) override;
  // The matching events, paging ignored.
  async::Task<Result<std::uint64_t, EnterpriseError>> count(AuditFilter filter) override;
  void clear();

 private:
  std::shared_mutex mu_;
  std::vector<AuditEvent> events_;
};

// Keeps nothing: each event becomes one information-level diagnostic event "audit event".
class TracingAuditStore final : public AuditStore {
 public:
  async::Task<Result<void, EnterpriseError>> append(AuditEvent event) override;
  async::Task<Result<std::vector<AuditEvent>, EnterpriseError>> query(AuditFilter filter) override;
  async::Task<Result<std::uint64_t, EnterpriseError>> count(AuditFilter filter) override;
};

}  // namespace verided::enterprise::audit
