// Enterprise audit events: who (an actor) did what (an action) to what (a resource), with
// which outcome, when, for which tenant and from which address, with free-form metadata and
// optional JSON details; and the criteria that select stored events. Plain values; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.hpp"
#include "enterprise/enterprise_error.hpp"

namespace verided::enterprise::audit {

using ::verided::enterprise::EnterpriseError;
using AuditTimestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

enum class AuditEventType : std::uint8_t {
  Authentication,
  Authorization,
  DataAccess,
  DataModification,
  SystemEvent,
  SecurityEvent,
  AdminAction
};
enum class ActorType : std::uint8_t { User, ServiceAccount, Agent, System };

// The display texts, which are also the input names: "authentication", ..., "admin_action";
// "user", "service_account", "agent", "system".
std::string_view event_type_text(AuditEventType type);
std::string_view actor_type_text(ActorType type);
std::optional<AuditEventType> parse_event_type(std::string_view name);
std::optional<ActorType> parse_actor_type(std::string_view name);
// The variant names ("DataAccess", "ServiceAccount"), which criteria show in their text form.
std::string_view event_type_variant_name(AuditEventType type);
std::string_view actor_type_variant_name(ActorType type);

struct AuditOutcome {
  enum class Kind : std::uint8_t { Success, Failure, PartialSuccess, Unknown };
  Kind kind = Kind::Unknown;
  std::string reason;  // of a failure

  static AuditOutcome success() { return {Kind::Success, {}}; }
  static AuditOutcome failure(std::string reason) { return {Kind::Failure, std::move(reason)}; }
  // "success", "failure: {reason}" (the reason as it is), "partial_success", "unknown".
  void render(std::string& out) const;
  std::string text() const;
};

struct AuditActor {
  ActorType actor_type = ActorType::System;
  std::string actor_id;
  std::optional<std::string> role;
};

struct AuditResource {
  std::string resource_type;
  std::optional<std::string> resource_id;
  std::optional<std::string> path;
};

struct AuditEvent {
  std::string event_id;  // UUID v4 text
  AuditEventType event_type = AuditEventType::SystemEvent;
  AuditActor actor;
  AuditResource resource;
  std::string action;
  AuditOutcome outcome;
  AuditTimestamp timestamp{};
  std::optional<std::string> tenant_id;
  std::optional<std::string> ip_address;
  std::optional<core::Value> details;
  core::ValueMap metadata;  // ordered by key; never redacted

  // A fresh id, the current UTC time, no tenant, address or details, empty metadata.
  static AuditEvent make(AuditEventType type, AuditActor actor, AuditResource resource, std::string action,
                         AuditOutcome outcome);
  AuditEvent with_tenant_id(std::string tenant) &&;
  AuditEvent with_ip_address(std::string ip) &&;
  // Replaces the value of an existing key.
  AuditEvent with_metadata(std::string_view key, core::Value value) &&;
  AuditEvent with_details(core::Value details) &&;
};

struct AuditFilter {
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::optional<std::string> actor_id;
  std::optional<std::string> tenant_id;
  std::optional<AuditTimestamp> time_from;  // inclusive
  std::optional<AuditTimestamp> time_to;    // inclusive
  std::optional<AuditOutcome::Kind> outcome;
  std::optional<AuditEventType> event_type;

  // Every set criterion holds (limit and offset are paging, not matching).
  bool matches(const AuditEvent& event) const;
};

// "2026-01-02 03:04:05.250 UTC": the fraction in 3, 6 or 9 digits, the fewest that hold it
// exactly, and left out when zero.
std::string audit_time_text(AuditTimestamp t);

}  // namespace verided::enterprise::audit
