// Enterprise audit events: who (an actor of some type) did what (an action) to which
// resource, with what outcome; a logger that redacts sensitive keys of an event's
// structured details, reports each event as a diagnostic event and hands it to a store;
// criteria that select stored events; and two stores: one in memory, one that only emits
// diagnostic events and refuses to be read back.
//
// These are the parts the audit logger needs; the enterprise security component builds its
// richer event fields and persistent stores on this same store contract.
//
// Thread-safe: the stores and the logger may be shared by any number of threads; the
// in-memory store serialises appends against reads with a reader-writer lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "enterprise/enterprise_error.hpp"

namespace verided::enterprise {

using AuditTimestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

enum class AuditEventType { Authentication, Authorization, DataAccess, DataModification, SystemEvent, SecurityEvent, AdminAction };
enum class ActorType { User, ServiceAccount, Agent, System };

// The exact input names: "authentication", ..., "admin_action" / "user", ..., "system".
std::optional<AuditEventType> parse_event_type(std::string_view name);
std::optional<ActorType> parse_actor_type(std::string_view name);
// The variant name: "Authentication", "DataAccess", ...
std::string_view event_type_name(AuditEventType type);
std::string_view actor_type_name(ActorType type);

struct AuditOutcome {
  enum class Kind { Success, Failure, PartialSuccess, Unknown };
  Kind kind = Kind::Unknown;
  std::string reason;  // of a failure
};

struct AuditEvent {
  std::string event_id;  // UUID v4 text
  AuditTimestamp timestamp{};
  AuditEventType event_type = AuditEventType::SystemEvent;
  ActorType actor_type = ActorType::System;
  std::string actor_id;
  std::optional<std::string> actor_name;
  std::string resource_type;
  std::optional<std::string> resource_id;
  std::string action;
  AuditOutcome outcome;
  std::optional<std::string> tenant_id;
  std::optional<core::Value> details;
  std::map<std::string, core::Value> metadata;

  // A fresh id, the current UTC time, no tenant, details or metadata.
  static AuditEvent make(AuditEventType type, ActorType actor_type, std::string actor_id, std::string resource_type,
                         std::string action, AuditOutcome outcome);
  AuditEvent with_metadata(std::string key, core::Value value) &&;
};

struct AuditFilter {
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::optional<std::string> actor_id;
  std::optional<std::string> tenant_id;
  std::optional<AuditTimestamp> earliest;  // inclusive
  std::optional<AuditTimestamp> latest;    // inclusive
  std::optional<AuditOutcome::Kind> outcome;
  std::optional<AuditEventType> event_type;

  // Every set criterion holds (limit and offset are paging, not matching).
  bool matches(const AuditEvent& event) const;
};

class AuditStore {
 public:
  virtual ~AuditStore() = default;
  virtual async::Task<Result<void, EnterpriseError>> append(AuditEvent event) = 0;
  virtual async::Task<Result<std::vector<AuditEvent>, EnterpriseError>> query(AuditFilter filter) = 0;
  virtual async::Task<Result<std::uint64_t, EnterpriseError>> count(AuditFilter filter) = 0;
};

class InMemoryAuditStore final : public AuditStore {
 public:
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

// Keeps nothing: each event becomes one information-level diagnostic event "audit event";
// query and count refuse, since "cannot answer" is not "nothing matched".
class TracingAuditStore final : public AuditStore {
 public:
  async::Task<Result<void, EnterpriseError>> append(AuditEvent event) override;
  async::Task<Result<std::vector<AuditEvent>, EnterpriseError>> query(AuditFilter filter) override;
  async::Task<Result<std::uint64_t, EnterpriseError>> count(AuditFilter filter) override;
};

struct AuditLoggerConfig {
  enum class Selection { All, SecurityOnly, FailuresOnly };
  std::vector<std::string> sensitive_keys{"password", "token", "secret", "authorization", "api_key"};
  bool emit_event = true;
  Selection selection = Selection::All;
};

class AuditLogger {
 public:
  AuditLogger(AuditLoggerConfig config, std::shared_ptr<AuditStore> store)
      : config_(std::move(config)), store_(std::move(store)) {}

  // Drops events outside the selection; redacts sensitive keys of the details (at any
  // depth); emits "audit event logged"; appends to the store. The logger must stay alive
  // until the task completes.
  async::Task<Result<void, EnterpriseError>> log(AuditEvent event);

 private:
  AuditLoggerConfig config_;
  std::shared_ptr<AuditStore> store_;
};

}  // namespace verided::enterprise
