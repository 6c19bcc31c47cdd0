/*
 * Wraps the core actor, resource and event records for Python. Type names arrive as text, are
 * parsed into enum values when an actor or event is built, and are turned back into text by the
 * getters, so an unknown name is refused at construction. An event is assembled from an actor, a
 * resource and an outcome that already exist, and the `with_` steps work on a copy of it.
 * `to_dict` flattens the event into one level of keys, using the same text conversions as the
 * getters.
 */
#include "bindings/python/enterprise_security/audit_records.hpp"

#include <fmt/format.h>

#include "bindings/python/enterprise_security/audit_outcome.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"

namespace verided::py::enterprise_security {

namespace audit_records_ops {

namespace ent = verided::enterprise::audit;

// Carries either the result or the Python error to raise, so functions that can fail return the
// error instead of throwing it.
template <class T>
using Fallible = std::expected<T, ErrorValue>;

// ---- AuditActor

Fallible<PyAuditActor> make_actor(std::string actor_type, std::string actor_id, std::optional<std::string> role) {
  // The type text is only read here, not moved, because the error message quotes it. For example,
  // "robot" gives a ValueError that repeats the word and lists the four accepted names. The id and
  // role are taken as given.
  auto type = ent::parse_actor_type(actor_type);
  if (!type)
    return std::unexpected(value_error("unknown actor type: " + core::text_forms::string_debug(actor_type) +
                                       "; expected user/service_account/agent/system"));
  return PyAuditActor{{*type, std::move(actor_id), std::move(role)}};
}
// Needs no parsing and cannot fail, since the type is named directly. The id is the fixed text
// "system" and there is no role.
PyAuditActor system_actor() { return {{ent::ActorType::System, "system", std::nullopt}}; }
std::string actor_type(const PyAuditActor& self) { return std::string(ent::actor_type_text(self.actor.actor_type)); }
std::string actor_id(const PyAuditActor& self) { return self.actor.actor_id; }
std::optional<std::string> actor_role(const PyAuditActor& self) { return self.actor.role; }
// Shows the type and id only. An actor with a role prints the same as one without, so use the
// `role` getter to tell them apart.
std::string actor_repr(const PyAuditActor& self) {
  return fmt::format("AuditActor(type='{}', id='{}')", ent::actor_type_text(self.actor.actor_type),
                     self.actor.actor_id);
}

// ---- AuditResource

PyAuditResource make_resource(std::string resource_type, std::optional<std::string> resource_id,
                              std::optional<std::string> path) {
  // Unlike the actor type, the resource type is free text with no list to check against, so this
  // returns a plain value and not a `Fallible`.
  return {{std::move(resource_type), std::move(resource_id), std::move(path)}};
}
std::string resource_type(const PyAuditResource& self) { return self.resource.resource_type; }
std::optional<std::string> resource_id(const PyAuditResource& self) { return self.resource.resource_id; }
std::optional<std::string> resource_path(const PyAuditResource& self) { return self.resource.path; }
// Leaves out the id and path: two documents with different ids have the same repr.
std::string resource_repr(const PyAuditResource& self) {
  return fmt::format("AuditResource(type='{}')", self.resource.resource_type);
}

// ---- AuditEvent

std::string time_text(ent::AuditTimestamp t) { return core::rfc3339_utc(core::UtcTime::from(t)); }

Fallible<PyAuditEvent> make_event(std::string event_type, const PyAuditActor& actor, const PyAuditResource& resource,
                                  std::string action, const PyAuditOutcome& outcome) {
  // Parsing comes first, so an unknown event type returns a ValueError before any event exists. It
  // is the only argument that can be refused here; the others are already built values or free
  // text.
  auto type = ent::parse_event_type(event_type);
  if (!type) return std::unexpected(value_error("unknown event type: " + core::text_forms::string_debug(event_type)));
  return PyAuditEvent{ent::AuditEvent::make(*type, actor.actor, resource.resource, std::move(action), outcome.outcome)};
}
// The core step is called on an rvalue, so it is given a private copy and `self` stays as it was.
// Python callers must keep the returned event; ignoring it loses the tenant.
PyAuditEvent with_tenant_id(const PyAuditEvent& self, std::string tenant_id) {
  ent::AuditEvent copy = self.event;
  return {std::move(copy).with_tenant_id(std::move(tenant_id))};
}
// Same copy-then-move pattern as `with_tenant_id`. Because each step starts from the event it is
// called on, chaining the two keeps both values.
PyAuditEvent with_ip_address(const PyAuditEvent& self, std::string ip) {
  ent::AuditEvent copy = self.event;
  return {std::move(copy).with_ip_address(std::move(ip))};
}

// The nested records become flat keys such as `actor_id` and `resource_type`. The actor's role and
// the resource's id and path are not included. The outcome is written as its text, so a failure's
// reason is part of that string and has no key of its own.
Fallible<PyRef> to_dict(const PyAuditEvent& self) {
  const ent::AuditEvent& e = self.event;
  DictBuilder out;
  out.add("event_id", e.event_id)
      .add("event_type", ent::event_type_text(e.event_type))
      .add("actor_id", e.actor.actor_id)
      .add("actor_type", ent::actor_type_text(e.actor.actor_type))
      .add("resource_type", e.resource.resource_type)
      .add("action", e.action)
      .add("outcome", e.outcome.text())
      .add("timestamp", time_text(e.timestamp));
  // Unset optional fields are left out and not stored as None, so readers should test for the key
  // or use `get`.
  if (e.tenant_id) out.add("tenant_id", *e.tenant_id);
  if (e.ip_address) out.add("ip_address", *e.ip_address);
  // A null result means building the dict failed with a Python error set. That error is picked up
  // and returned, so the caller sees the original cause.
  PyRef dict = out.finish();
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

std::string event_id(const PyAuditEvent& self) { return self.event.event_id; }
std::string event_type(const PyAuditEvent& self) { return std::string(ent::event_type_text(self.event.event_type)); }
// Each read builds a new wrapper around a copy of the actor, so two reads of `event.actor` give
// distinct Python objects.
PyAuditActor event_actor(const PyAuditEvent& self) { return {self.event.actor}; }
PyAuditResource event_resource(const PyAuditEvent& self) { return {self.event.resource}; }
std::string event_action(const PyAuditEvent& self) { return self.event.action; }
// The event stores the core outcome without its text, so the text is worked out again here. It
// must come from the same outcome, since equality in Python compares the text.
PyAuditOutcome event_outcome(const PyAuditEvent& self) {
  return PyAuditOutcome{self.event.outcome, self.event.outcome.text()};
}
// Uses the same formatting as `to_dict`, so both give the same string for one event.
std::string event_timestamp(const PyAuditEvent& self) { return time_text(self.event.timestamp); }
std::optional<std::string> event_tenant(const PyAuditEvent& self) { return self.event.tenant_id; }
std::string event_repr(const PyAuditEvent& self) {
  return fmt::format("AuditEvent(type='{}', actor='{}', action='{}', outcome='{}')",
                     ent::event_type_text(self.event.event_type), self.event.actor.actor_id, self.event.action,
                     self.event.outcome.text());
}

}  // namespace audit_records_ops

}  // namespace verided::py::enterprise_security

namespace verided::py {

ClassDef<enterprise_security::PyAuditActor> PyClass<enterprise_security::PyAuditActor>::define() {
  using namespace enterprise_security::audit_records_ops;
  return ClassDef<enterprise_security::PyAuditActor>(
             "AuditActor",
             "The entity that performed an audited action.\n\n"
             "    AuditActor(\"user\", \"alice\")\n"
             "    AuditActor(\"user\", \"bob\", role=\"admin\")\n"
             "    AuditActor.system()")
      .constructor<&make_actor>({"actor_type", "actor_id", arg("role", none)})
      .static_method<&system_actor>("system", "Create a system actor.")
      .getter<&actor_type>("actor_type", "The actor type as a string.")
      .getter<&actor_id>("actor_id", "The actor ID.")
      .getter<&actor_role>("role", "The actor role (if set).")
      .repr<&actor_repr>();
}

ClassDef<enterprise_security::PyAuditResource> PyClass<enterprise_security::PyAuditResource>::define() {
  using namespace enterprise_security::audit_records_ops;
  return ClassDef<enterprise_security::PyAuditResource>(
             "AuditResource",
             "The target resource of an audited action.\n\n"
             "    AuditResource(\"document\")\n"
             "    AuditResource(\"document\", resource_id=\"doc-1\", path=\"/docs/doc-1\")")
      .constructor<&make_resource>({"resource_type", arg("resource_id", none), arg("path", none)})
      .getter<&resource_type>("resource_type", "The resource type.")
      .getter<&resource_id>("resource_id", "The resource ID (if set).")
      .getter<&resource_path>("path", "The resource path (if set).")
      .repr<&resource_repr>();
}

// The argument names follow the parameter order of `make_event`. `event_type` and `action` are
// both strings, so swapping their names would still compile but exchange their meaning for keyword
// callers.
ClassDef<enterprise_security::PyAuditEvent> PyClass<enterprise_security::PyAuditEvent>::define() {
  using namespace enterprise_security::audit_records_ops;
  return ClassDef<enterprise_security::PyAuditEvent>(
             "AuditEvent",
             "A structured audit event capturing who did what, to what, and when.\n\n"
             "    event = AuditEvent(\"authentication\", AuditActor(\"user\", \"alice\"), AuditResource(\"auth\"),\n"
             "                       \"login\", AuditOutcome.success())\n"
             "    print(event.event_id)")
      .constructor<&make_event>({"event_type", "actor", "resource", "action", "outcome"})
      .method<&with_tenant_id>("with_tenant_id", "Set the tenant ID.", {"tenant_id"})
      .method<&with_ip_address>("with_ip_address", "Set the IP address.", {"ip"})
      .method<&to_dict>("to_dict", "Convert to a Python dict.")
      .getter<&event_id>("event_id", "Unique event identifier (UUID).")
      .getter<&event_type>("event_type", "The event type as a string.")
      .getter<&event_actor>("actor", "The actor who performed the action.")
      .getter<&event_resource>("resource", "The target resource.")
      .getter<&event_action>("action", "The action performed.")
      .getter<&event_outcome>("outcome", "The outcome of the action.")
      .getter<&event_timestamp>("timestamp", "ISO 8601 timestamp of the event.")
      .getter<&event_tenant>("tenant_id", "The tenant ID (if set).")
      .repr<&event_repr>();
}

}  // namespace verided::py
