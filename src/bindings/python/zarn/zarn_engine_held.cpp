// The engine object's held-action lifecycle: approve, reject, retry. The engine checks the
// approver and the state; the binding only converts.
#include <utility>

#include "bindings/python/zarn/zarn_args.hpp"
#include "bindings/python/zarn/zarn_engine_methods.hpp"

namespace verided::py::zarn {

// Hands the action id and the texts to the engine unchanged and converts what comes back. A retry
// yields a fresh Python verdict, while approval and rejection yield only success or an engine
// error. No state is kept between the calls here, so what one call means for the next rests with
// the engine.
Result<PyGovernanceVerdict, ErrorValue> retry_held_action(const PyGovernanceEngine& self, std::uint64_t action_id) {
  auto verdict = self.engine->retry_held_action(action_id);
  if (!verdict) return unexpected(engine_error(verdict.error()));
  return PyGovernanceVerdict{std::move(*verdict)};
}

Result<void, ErrorValue> approve_held_action(const PyGovernanceEngine& self, std::uint64_t action_id,
                                             std::string_view approver) {
  auto done = self.engine->approve_held_action(action_id, approver);
  if (!done) return unexpected(engine_error(done.error()));
  return {};
}

// The reason is not looked at here, so an empty one reaches the engine as it is.
Result<void, ErrorValue> reject_held_action(const PyGovernanceEngine& self, std::uint64_t action_id,
                                            std::string_view rejector, std::string_view reason) {
  auto done = self.engine->reject_held_action(action_id, rejector, reason);
  if (!done) return unexpected(engine_error(done.error()));
  return {};
}

}  // namespace verided::py::zarn
