// The engine object's role and task envelopes: reading a stored role envelope, and the
// writes the engine checks (the role exists, entries can fire, thresholds are usable,
// nothing widens what lies above). Thresholds that break their rules reach the engine as
// read, so that its checks keep their order.
#include <utility>

#include "bindings/python/zarn/zarn_args.hpp"
#include "bindings/python/zarn/zarn_engine_methods.hpp"
#include "zarn/envelope_json.hpp"

namespace verided::py::zarn {

Result<std::optional<PyRoleEnvelope>, ErrorValue> get_role_envelope(const PyGovernanceEngine& self,
                                                                    std::string_view role_address) {
  auto address = governance::Address::parse(role_address);
  if (!address) return unexpected(engine_error(governance::ZarnError(std::move(address.error()))));
  auto stored = self.engine->stores().envelopes->get_role_envelope(*address);
  if (!stored) return unexpected(engine_error(governance::ZarnError(std::move(stored.error()))));
  if (!*stored) return std::optional<PyRoleEnvelope>();
  return std::optional<PyRoleEnvelope>(PyRoleEnvelope{std::move(**stored)});
}

Result<void, ErrorValue> set_role_envelope(const PyGovernanceEngine& self, std::string_view envelope_json) {
  auto read = ::verided::zarn::read_role_envelope_for_engine(envelope_json);
  if (!read) return unexpected(value_error("invalid role envelope JSON: " + read.error().to_string()));
  auto stored = self.engine->set_role_envelope(std::move(read->record), read->unchecked_thresholds);
  if (!stored) return unexpected(engine_error(stored.error()));
  return {};
}

Result<void, ErrorValue> set_task_envelope(const PyGovernanceEngine& self, std::string_view envelope_json) {
  auto read = ::verided::zarn::read_task_envelope_for_engine(envelope_json);
  if (!read) return unexpected(value_error("invalid task envelope JSON: " + read.error().to_string()));
  auto stored = self.engine->set_task_envelope(std::move(read->record), read->unchecked_thresholds);
  if (!stored) return unexpected(engine_error(stored.error()));
  return {};
}

Result<void, ErrorValue> delete_task_envelope(const PyGovernanceEngine& self, std::string_view task_id) {
  auto gone = self.engine->delete_task_envelope(task_id);
  if (!gone) return unexpected(engine_error(gone.error()));
  return {};
}

}  // namespace verided::py::zarn
