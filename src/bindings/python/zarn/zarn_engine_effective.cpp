// The engine object's effective envelopes: computing one, explaining how it comes about,
// and the bootstrap default envelope of each trust posture.
#include <utility>

#include <fmt/format.h>

#include "bindings/python/zarn/zarn_args.hpp"
#include "bindings/python/zarn/zarn_engine_methods.hpp"
#include "governance/envelope_health.hpp"
#include "governance/posture_defaults.hpp"

namespace verided::py::zarn {

// Serves three questions by three routes: the engine computes the chain envelope, a governance
// function explains it from the engine's organisation and envelope store, and the posture default
// is worked out without the engine. Address and posture texts are checked before any of this work
// starts.
Result<PyEffectiveEnvelopeSnapshot, ErrorValue> compute_envelope(const PyGovernanceEngine& self,
                                                                 std::string_view role_address,
                                                                 std::optional<std::string> task_id) {
  if (auto shape = parse_address_arg("role_address", role_address); !shape) {
    return unexpected(std::move(shape.error()));
  }
  std::optional<std::string_view> task;
  // The view points into `task_id`, a by-value parameter that outlives the engine call. An empty
  // string still counts as a given task; only an absent one leaves `task` unset.
  if (task_id) task = *task_id;
  auto snapshot = self.engine->compute_chain_envelope(role_address, task);
  if (!snapshot) return unexpected(engine_error(snapshot.error()));
  return PyEffectiveEnvelopeSnapshot{std::move(*snapshot)};
}

Result<std::string, ErrorValue> explain_envelope(const PyGovernanceEngine& self, std::string_view role_address) {
  if (auto shape = parse_address_arg("role_address", role_address); !shape) {
    return unexpected(std::move(shape.error()));
  }
  auto org = self.engine->organisation();
  // With no organisation there is nothing to search, so every well-formed address ends in this
  // error.
  if (!org) return unexpected(runtime_error(fmt::format("role not found: '{}'", role_address)));
  auto text = governance::explain_envelope(role_address, *org, *self.engine->stores().envelopes);
  if (!text) return unexpected(engine_error(text.error()));
  return std::move(*text);
}

// The engine parameter is unnamed because the answer depends on the posture alone.
Result<std::string, ErrorValue> default_envelope_for_posture(const PyGovernanceEngine&, std::string_view posture) {
  auto level = parse_posture_level(posture);
  if (!level) return unexpected(std::move(level.error()));
  return governance::default_envelope_for_posture(*level).to_json_pretty();
}

}  // namespace verided::py::zarn
