/*
 * Wraps the engine's role and task envelope records as read-only Python objects. JSON goes through
 * the native readers into a record that the wrapper owns, and the getters render its fields as
 * text, numbers or flags on request. Both classes pass their embedded constraint envelopes to one
 * shared intersection helper, which returns JSON text and not a new wrapper. Since nothing here
 * changes a record, the getters can be called in any order.
 */
#include "bindings/python/zarn/zarn_envelopes.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/zarn/zarn_args.hpp"
#include "vrix/intersection.hpp"
#include "zarn/envelope_json.hpp"

namespace verided::py {

namespace zarn_envelopes_ops {

using zarn::PyRoleEnvelope;
using zarn::PyTaskEnvelope;

constexpr const char* kRoleDoc =
    "The standing constraint envelope a supervisor attaches to one role address.\n"
    "\n"
    "Read-only; built by `from_json` or returned by `ZarnGovernanceEngine.get_role_envelope`.";
constexpr const char* kTaskDoc =
    "A temporary, per-task narrowing of one role's envelope, with a mandatory expiry.\n"
    "\n"
    "Read-only; built by `from_json`.";

// An absent address becomes an empty string and not None, so Python callers of set_by and
// created_by test for empty text.
std::string optional_address_text(const std::optional<governance::Address>& address) {
  return address ? address->text() : std::string();
}

// The minified JSON of the envelope no wider than both; the trust protocol's refusal is a
// ValueError with its text.
Result<std::string, ErrorValue> intersect_json(const ::verided::vrix::constraints::ConstraintEnvelope& mine,
                                               const ::verided::vrix::constraints::ConstraintEnvelope& theirs) {
  // Both inputs are only read; the result is a separate envelope that lives until its JSON has
  // been written.
  auto both = ::verided::vrix::constraints::intersect_envelopes(mine, theirs);
  // Every refusal here is a plain ValueError, disjoint allow-lists included. The distinct
  // EnvelopeIntersectionError is raised by the module function zarn_intersect_envelopes, so code
  // calling these methods should catch ValueError.
  if (!both) return unexpected(value_error(both.error().message()));
  return both->to_json();
}

// ---- ZarnRoleEnvelope ----

Result<PyRoleEnvelope, ErrorValue> role_from_json(std::string_view s) {
  // The leading :: matters: inside verided::py, a bare zarn:: names the binding namespace
  // verided::py::zarn, not the native one that holds the reader.
  auto record = ::verided::zarn::read_role_envelope(s);
  if (!record) return unexpected(value_error(record.error().to_string()));
  // The record is moved into the wrapper, which from then on is its sole owner and shares nothing
  // with the JSON text.
  return PyRoleEnvelope{std::move(*record)};
}

std::string role_address(const PyRoleEnvelope& self) { return self.record.role_address.text(); }
std::uint64_t role_version(const PyRoleEnvelope& self) { return self.record.version; }
std::string role_set_by(const PyRoleEnvelope& self) { return optional_address_text(self.record.set_by); }
std::string role_created_at(const PyRoleEnvelope& self) { return zarn::instant_text(self.record.created_at); }
std::string role_modified_at(const PyRoleEnvelope& self) { return zarn::instant_text(self.record.modified_at); }
bool role_allow_bridge(const PyRoleEnvelope& self) { return self.record.allow_bridge; }
// Gives only the embedded constraint envelope, while role_to_json below writes the whole record
// around it. The two texts are not interchangeable: from_json reads the whole record's form.
std::string role_envelope_json(const PyRoleEnvelope& self) { return self.record.envelope.to_json(); }
std::string role_to_json(const PyRoleEnvelope& self) { return ::verided::zarn::role_envelope_json(self.record); }
// Only the embedded envelopes meet. Address, version and allow_bridge of either role do not enter
// the call, so two envelopes of different roles can be intersected.
Result<std::string, ErrorValue> role_intersect(const PyRoleEnvelope& self, const PyRoleEnvelope& other) {
  return intersect_json(self.record.envelope, other.record.envelope);
}
std::string role_repr(const PyRoleEnvelope& self) {
  return fmt::format("ZarnRoleEnvelope(address='{}', version={}, allow_bridge={})", self.record.role_address.text(),
                     self.record.version, zarn::bool_word(self.record.allow_bridge));
}

// ---- ZarnTaskEnvelope ----

Result<PyTaskEnvelope, ErrorValue> task_from_json(std::string_view s) {
  // Follows the same path as role_from_json: a reader error becomes a ValueError with the reader's
  // text, and no object is made.
  auto record = ::verided::zarn::read_task_envelope(s);
  if (!record) return unexpected(value_error(record.error().to_string()));
  return PyTaskEnvelope{std::move(*record)};
}

std::string task_id(const PyTaskEnvelope& self) { return self.record.task_id; }
std::string task_address(const PyTaskEnvelope& self) { return self.record.role_address.text(); }
// The record's expiry is optional, so it is tested before it is dereferenced. A record without one
// yields an empty string, which also appears as expires_at='' in the repr.
std::string task_expires_at(const PyTaskEnvelope& self) {
  return self.record.expires_at ? zarn::instant_text(*self.record.expires_at) : std::string();
}
std::string task_created_by(const PyTaskEnvelope& self) { return optional_address_text(self.record.created_by); }
std::string task_envelope_json(const PyTaskEnvelope& self) { return self.record.envelope.to_json(); }
std::string task_to_json(const PyTaskEnvelope& self) { return ::verided::zarn::task_envelope_json(self.record); }
// As for roles, the task identifiers, addresses and expiries play no part, and the result carries
// only the constraint envelope.
Result<std::string, ErrorValue> task_intersect(const PyTaskEnvelope& self, const PyTaskEnvelope& other) {
  return intersect_json(self.record.envelope, other.record.envelope);
}
std::string task_repr(const PyTaskEnvelope& self) {
  return fmt::format("ZarnTaskEnvelope(task_id='{}', address='{}', expires_at='{}')", self.record.task_id,
                     self.record.role_address.text(), task_expires_at(self));
}

}  // namespace zarn_envelopes_ops

// No constructor is registered, so Python code obtains instances through from_json or from the
// engine. That keeps a wrapper without a properly read record from being created.
ClassDef<zarn::PyRoleEnvelope> PyClass<zarn::PyRoleEnvelope>::define() {
  using namespace zarn_envelopes_ops;
  return ClassDef<zarn::PyRoleEnvelope>("ZarnRoleEnvelope", kRoleDoc)
      .getter<&role_address>("role_address", "The role address the envelope is attached to.")
      .getter<&role_version>("version", "The envelope's version number.")
      .getter<&role_set_by>("set_by", "The address of the supervisor that set the envelope.")
      .getter<&role_created_at>("created_at", "When the envelope was first created (RFC 3339).")
      .getter<&role_modified_at>("modified_at", "When the envelope was last modified (RFC 3339).")
      .getter<&role_allow_bridge>("allow_bridge", "Whether cross-department bridge access may pass through this role.")
      .getter<&role_envelope_json>("envelope_json", "The embedded constraint envelope as minified JSON.")
      .method<&role_to_json>("to_json", "The whole role envelope as minified JSON.")
      .static_method<&role_from_json>("from_json", "Reads a role envelope from its JSON form.", {"s"})
      .method<&role_intersect>("intersect",
                               "The JSON of an envelope no wider than both embedded envelopes (a fresh id, issued "
                               "now).",
                               {"other"})
      .repr<&role_repr>();
}

// The class also has no constructor. Its from_json is static because it creates the object, while
// to_json and intersect need an existing record.
ClassDef<zarn::PyTaskEnvelope> PyClass<zarn::PyTaskEnvelope>::define() {
  using namespace zarn_envelopes_ops;
  return ClassDef<zarn::PyTaskEnvelope>("ZarnTaskEnvelope", kTaskDoc)
      .getter<&task_id>("task_id", "The task identifier.")
      .getter<&task_address>("role_address", "The role whose envelope the task narrows.")
      .getter<&task_expires_at>("expires_at", "When the task envelope stops applying (RFC 3339).")
      .getter<&task_created_by>("created_by", "The address of the principal that authored the task envelope.")
      .getter<&task_envelope_json>("envelope_json", "The embedded constraint envelope as minified JSON.")
      .method<&task_to_json>("to_json", "The whole task envelope as minified JSON.")
      .static_method<&task_from_json>("from_json", "Reads a task envelope from its JSON form.", {"s"})
      .method<&task_intersect>("intersect",
                               "The JSON of an envelope no wider than both embedded envelopes (a fresh id, issued "
                               "now).",
                               {"other"})
      .repr<&task_repr>();
}

}  // namespace verided::py
