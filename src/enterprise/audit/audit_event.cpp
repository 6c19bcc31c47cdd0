/*
 * Converts audit enumerations to and from text, builds events, tests them against a filter and
 * formats their timestamps. Enumerators index constant text tables, and parsing searches the same
 * display tables, so both directions share one spelling. An event starts in `make`, which fills
 * the id and time, and optional fields are then chained on by the `with_` methods before the event
 * is handed on.
 */
#include "enterprise/audit/audit_event.hpp"

#include <array>

#include <fmt/format.h>

#include "core/uuid.hpp"

namespace verided::enterprise::audit {

namespace {

// Entries stand in the declaration order of AuditEventType, because the enumerator's number is the
// index here and in the variant table below; a new enumerator needs an entry at the same position
// in both.
constexpr std::array<std::string_view, 7> kEventTypeTexts = {
    "authentication", "authorization",  "data_access", "data_modification",
    "system_event",   "security_event", "admin_action"};
constexpr std::array<std::string_view, 7> kEventTypeVariants = {
    "Authentication", "Authorization", "DataAccess", "DataModification", "SystemEvent", "SecurityEvent", "AdminAction"};
constexpr std::array<std::string_view, 4> kActorTypeTexts = {"user", "service_account", "agent", "system"};
constexpr std::array<std::string_view, 4> kActorTypeVariants = {"User", "ServiceAccount", "Agent", "System"};

// Turns the position of an exact, case-sensitive match back into an enumerator, so "data_access"
// at index 2 gives DataAccess and "Data_Access" gives nothing.
template <class E, std::size_t N>
std::optional<E> audit_enum_from(const std::array<std::string_view, N>& texts, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

std::string_view event_type_text(AuditEventType type) { return kEventTypeTexts[static_cast<std::size_t>(type)]; }
std::string_view actor_type_text(ActorType type) { return kActorTypeTexts[static_cast<std::size_t>(type)]; }
std::optional<AuditEventType> parse_event_type(std::string_view name) {
  return audit_enum_from<AuditEventType>(kEventTypeTexts, name);
}
std::optional<ActorType> parse_actor_type(std::string_view name) {
  return audit_enum_from<ActorType>(kActorTypeTexts, name);
}
std::string_view event_type_variant_name(AuditEventType type) {
  return kEventTypeVariants[static_cast<std::size_t>(type)];
}
std::string_view actor_type_variant_name(ActorType type) { return kActorTypeVariants[static_cast<std::size_t>(type)]; }

void AuditOutcome::render(std::string& out) const {
  switch (kind) {
    case Kind::Success: out += "success"; return;
    case Kind::Failure:
      out += "failure: ";
      out += reason;
      return;
    case Kind::PartialSuccess: out += "partial_success"; return;
    case Kind::Unknown: out += "unknown"; return;
  }
}

std::string AuditOutcome::text() const {
  std::string out;
  render(out);
  return out;
}

AuditEvent AuditEvent::make(AuditEventType type, AuditActor actor, AuditResource resource, std::string action,
                            AuditOutcome outcome) {
  AuditEvent e;
  e.event_id = core::Uuid::new_v4().to_string();
  e.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  e.event_type = type;
  e.actor = std::move(actor);
  e.resource = std::move(resource);
  e.action = std::move(action);
  e.outcome = std::move(outcome);
  return e;
}

// Like the other `with_` methods, this consumes the event it is called on and returns it by move,
// so calls chain on a temporary; a named event has to be moved in and replaced by the result.
AuditEvent AuditEvent::with_tenant_id(std::string tenant) && {
  tenant_id = std::move(tenant);
  return std::move(*this);
}
AuditEvent AuditEvent::with_ip_address(std::string ip) && {
  ip_address = std::move(ip);
  return std::move(*this);
}
AuditEvent AuditEvent::with_metadata(std::string_view key, core::Value value) && {
  metadata.insert(core::SharedText(key), std::move(value));
  return std::move(*this);
}
AuditEvent AuditEvent::with_details(core::Value value) && {
  details = std::move(value);
  return std::move(*this);
}

bool AuditFilter::matches(const AuditEvent& e) const {
  if (time_from && e.timestamp < *time_from) return false;
  if (time_to && e.timestamp > *time_to) return false;
  if (actor_id && *actor_id != e.actor.actor_id) return false;
  // An event without a tenant fails a tenant criterion instead of matching every tenant.
  if (tenant_id && (!e.tenant_id || *tenant_id != *e.tenant_id)) return false;
  if (event_type && *event_type != e.event_type) return false;
  // Compares the kind alone, so a failure matches whatever its reason says.
  if (outcome && *outcome != e.outcome.kind) return false;
  return true;
}

std::string audit_time_text(AuditTimestamp t) {
  using namespace std::chrono;
  // Rounding down, not towards zero, keeps the time of day non-negative for instants before 1970.
  const auto day = floor<days>(t);
  const year_month_day date(day);
  const hh_mm_ss<nanoseconds> time(t - day);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                time.hours().count(), time.minutes().count(), time.seconds().count());
  const auto nanos = time.subseconds().count();
  if (nanos != 0) {
    // Tries the coarsest unit first: 250,000,000 ns gives ".250", 1,000 ns gives ".000001" and
    // 1,500 ns needs all nine digits, ".000001500".
    if (nanos % 1'000'000 == 0)
      out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      out += fmt::format(".{:06}", nanos / 1'000);
    else
      out += fmt::format(".{:09}", nanos);
  }
  out += " UTC";
  return out;
}

}  // namespace verided::enterprise::audit
