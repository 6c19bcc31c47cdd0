/*
 * Gives Python a blocking interface to an asynchronous, guarded posture system that tracks one
 * trust level and the capabilities it grants. Nearly every method takes the same path: fetch the
 * runtime shared by all posture systems, start a small coroutine on the system and wait for its
 * answer with block_on. The coroutines hold the system through a shared pointer, so it lives as
 * long as a task needs it. A refused transition or failed revocation turns into a RuntimeError;
 * the queries can fail only if the runtime is unavailable. The repr stays off this path and does
 * not wait.
 */
#include "bindings/python/pellix/posture_system.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/pellix/trust_vocabulary.hpp"
#include "vrix/text_names.hpp"

namespace verided::py::pellix {

namespace vrix = ::verided::vrix;

namespace posture_system_ops {
namespace {

using Guarded = std::shared_ptr<vrix::GuardedPostureSystem>;

constexpr const char kPostureSystemDoc[] =
    "Manages an agent's trust posture with transition validation.\n"
    "\n"
    "The posture system enforces a state machine: only transitions listed in the\n"
    "allowed-transitions map are permitted. Transition hooks are not exposed to Python;\n"
    "compose Python-level hooks around calls to ``transition_to``.\n"
    "\n"
    "The default VRIX transition map is used: promotions Untrusted -> Restricted ->\n"
    "Supervised -> Autonomous -> Full, and demotions Restricted -> Untrusted,\n"
    "Supervised -> Restricted, Autonomous -> Supervised and Full -> Autonomous.\n"
    "\n"
    "Args:\n"
    "    initial_level: A TrustLevel for the initial posture.\n"
    "\n"
    "Example::\n"
    "\n"
    "    ps = PostureSystem(TrustLevel.restricted())\n"
    "    assert ps.current_level() == TrustLevel.restricted()\n"
    "    ps.transition_to(TrustLevel.supervised(), \"agent earned trust\")\n"
    "    assert ps.current_level() == TrustLevel.supervised()\n"
    "    assert ps.check_capability(Capability.tool_call())\n"
    "    ps.emergency_revoke(\"security incident\")\n"
    "    assert ps.current_level() == TrustLevel.untrusted()";

constexpr const char kTransitionDoc[] =
    "Attempts to transition to a new trust level.\n"
    "\n"
    "Only transitions allowed by the default VRIX state machine are permitted (one-step\n"
    "promotions and demotions).\n"
    "\n"
    "Args:\n"
    "    target: The TrustLevel to move to.\n"
    "    reason: A human-readable reason for the transition, for audit.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the transition is not allowed by the state machine.";

constexpr const char kCheckCapabilityDoc[] =
    "Checks whether the current posture grants a specific capability.\n"
    "\n"
    "Returns True if the current trust level meets or exceeds the minimum level required\n"
    "for the capability.";

constexpr const char kRevokeDoc[] =
    "Emergency revocation: immediately sets the posture to Untrusted.\n"
    "\n"
    "This bypasses the allowed-transitions state machine. It is the last resort for\n"
    "revoking trust from an agent that behaves unexpectedly.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If any internal hook fails.";

// The one place where the functions below get their runtime. The pointer is borrowed: the runtime
// belongs to the shared holder, so callers must not delete it.
std::expected<::verided::async::Runtime*, ErrorValue> posture_runtime() { return shared_runtime::posture_system(); }

std::expected<PyPostureSystem, ErrorValue> make_posture_system(const PyTrustLevel& initial_level) {
  auto system = std::make_shared<vrix::GuardedPostureSystem>(initial_level.level);
  // The shared runtime is built by the first posture system, never at import.
  auto runtime = posture_runtime();
  // The runtime is checked but not stored, since each method fetches it again. Asking for it here
  // makes a failure show up in the constructor instead of at the first call on a finished object.
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return PyPostureSystem{std::move(system)};
}

// This coroutine and the four after it take the shared pointer by value, which keeps a reference
// in the coroutine frame. A reference parameter would leave the suspended task dependent on the
// caller's object.
async::Task<vrix::TrustLevel> ps_read_level(Guarded system) {
  // The inner task stays in a local until its await is over, so it is not destroyed while its
  // answer is still due.
  auto reading = system->current_level();
  co_return co_await std::move(reading);
}
async::Task<bool> ps_check(Guarded system, vrix::Capability capability) {
  auto checking = system->check_capability(capability);
  co_return co_await std::move(checking);
}
async::Task<std::vector<vrix::Capability>> ps_granted(Guarded system) {
  auto listing = system->granted_capabilities();
  co_return co_await std::move(listing);
}
// Unlike the three queries above, this returns a Result, because the state machine can refuse the
// move.
async::Task<Result<void, vrix::VrixError>> ps_transition(Guarded system, vrix::TrustLevel target, std::string reason) {
  auto moving = system->transition_to(target, std::move(reason));
  co_return co_await std::move(moving);
}
async::Task<Result<void, vrix::VrixError>> ps_revoke(Guarded system, std::string reason) {
  auto revoking = system->emergency_revoke(std::move(reason));
  co_return co_await std::move(revoking);
}

// Reads the level as it is at this moment. Each method waits on its own, so another user of the
// same object can change the level between this call and a following transition_to.
std::expected<PyTrustLevel, ErrorValue> ps_current_level(const PyPostureSystem& self) {
  auto runtime = posture_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The first star unwraps the expected, which the line above has checked, and the second follows
  // the pointer to the runtime.
  return PyTrustLevel{block_on(**runtime, ps_read_level(self.system))};
}

std::expected<bool, ErrorValue> ps_check_capability(const PyPostureSystem& self, const PyCapability& capability) {
  auto runtime = posture_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return block_on(**runtime, ps_check(self.system, capability.capability));
}

std::expected<std::vector<PyCapability>, ErrorValue> ps_granted_capabilities(const PyPostureSystem& self) {
  auto runtime = posture_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The native capabilities are wrapped into their Python class values only after the wait, from a
  // list that belongs to this call.
  return capability_objects(block_on(**runtime, ps_granted(self.system)));
}

// Moves one step at a time: from Restricted, Supervised is accepted, but Autonomous would skip a
// level, so the system returns an error.
std::expected<void, ErrorValue> ps_transition_to(const PyPostureSystem& self, const PyTrustLevel& target,
                                                 std::string reason) {
  auto runtime = posture_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto moved = block_on(**runtime, ps_transition(self.system, target.level, std::move(reason)));
  // The system's own message becomes the text of the RuntimeError, so the caller can read why the
  // move was refused.
  if (!moved) return std::unexpected(runtime_error(moved.error().message()));
  return {};
}

// Calls emergency_revoke on the system and not transition_to, so the one-step rule does not apply
// and even Full drops to Untrusted in one call. An error can still come back, so success means
// only that the call returned without raising.
std::expected<void, ErrorValue> ps_emergency_revoke(const PyPostureSystem& self, std::string reason) {
  auto runtime = posture_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto revoked = block_on(**runtime, ps_revoke(self.system, std::move(reason)));
  if (!revoked) return std::unexpected(runtime_error(revoked.error().message()));
  return {};
}

// Uses try_level, which answers at once, instead of block_on. Printing the object in a debugger or
// log therefore neither waits nor needs the runtime.
std::string ps_repr(const PyPostureSystem& self) {
  auto level = self.system->try_level();
  // An empty answer means the level could not be read just now, as when another task holds the
  // system; the text says so instead of raising.
  if (!level) return "PostureSystem(<locked>)";
  return fmt::format("PostureSystem(level={})", vrix::text_name(*level));
}

}  // namespace
}  // namespace posture_system_ops

}  // namespace verided::py::pellix

namespace verided::py {

// Both reasons have default texts, so Python may leave them out and the system still receives a
// non-empty reason. The initial level has no default and must be given.
ClassDef<pellix::PyPostureSystem> PyClass<pellix::PyPostureSystem>::define() {
  using namespace pellix;
  using namespace pellix::posture_system_ops;
  return ClassDef<PyPostureSystem>("PostureSystem", kPostureSystemDoc)
      .constructor<&make_posture_system>({"initial_level"})
      .method<&ps_current_level>("current_level", "Returns the current trust level of this posture system.")
      .method<&ps_transition_to>("transition_to", kTransitionDoc, {"target", arg("reason", "transition requested")})
      .method<&ps_check_capability>("check_capability", kCheckCapabilityDoc, {"capability"})
      .method<&ps_emergency_revoke>("emergency_revoke", kRevokeDoc, {arg("reason", "emergency revocation")})
      .method<&ps_granted_capabilities>("granted_capabilities",
                                        "Returns the list of capabilities granted at the current trust level.")
      .repr<&ps_repr>();
}

}  // namespace verided::py
