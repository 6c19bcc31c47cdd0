// The audit logger: drops events outside its scope, redacts sensitive keys of an event's
// details (never its metadata), reports each event as a diagnostic event and hands it to
// its store. Holds no lock of its own; any number of threads may log at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "enterprise/audit/audit_event.hpp"
#include "enterprise/audit/audit_stores.hpp"

namespace verided::enterprise::audit {

enum class AuditScope : std::uint8_t { All, SecurityOnly, FailuresOnly };

struct AuditLoggerConfig {
  std::vector<std::string> redact_keys{"password", "token", "secret", "authorization", "api_key"};
  bool log_events = true;
  AuditScope min_scope = AuditScope::All;
};

class AuditLogger {
 public:
  AuditLogger(AuditLoggerConfig config, std::shared_ptr<AuditStore> store)
      : config_(std::move(config)), store_(std::move(store)) {}

  // The logger must stay alive until the task completes.
  async::Task<Result<void, EnterpriseError>> log(AuditEvent event);
  async::Task<Result<std::vector<AuditEvent>, EnterpriseError>> query(AuditFilter filter);
  async::Task<Result<std::uint64_t, EnterpriseError>> count(AuditFilter filter);

  // Every object entry whose lower-cased key contains one of the keys becomes
  // "[REDACTED]", at any depth (walked with an explicit stack, so depth costs no stack).
  static core::Value redact(core::Value value, const std::vector<std::string>& keys);

  const AuditLoggerConfig& config() const { return config_; }
  const std::shared_ptr<AuditStore>& store() const { return store_; }

 private:
  bool in_scope(const AuditEvent& event) const;

  AuditLoggerConfig config_;
  std::shared_ptr<AuditStore> store_;
};

}  // namespace verided::enterprise::audit
