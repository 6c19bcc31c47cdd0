/*
 * Wraps a native interrupt for Python: it can be signalled at once or through a graceful shutdown,
 * cleared, chained to another one, or given data to store in memory when it fires. The functions
 * convert their arguments and forward to the native object, through a const reference even where
 * the flag changes. chain and checkpoint_on_interrupt both report through registered, and
 * snapshot_of turns the Python dict into native pairs before a checkpoint is registered.
 * Governance is settled once, at construction.
 */
#include "bindings/python/pellix/agent_interrupt.hpp"

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/orchestration/arg_forms.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "bindings/python/pellix/unified_memory.hpp"

namespace verided::py::pellix {

namespace dx = ::verided::pellix::agents::dx;

namespace agent_interrupt_ops {
namespace {

// A parse error is returned, an empty interceptor gives the ungoverned default object, and a real
// one is moved in. The empty case has its own branch so that no null interceptor reaches the
// governed constructor.
std::expected<PyAgentInterrupt, ErrorValue> make_interrupt(std::optional<GovernanceArg> governance,
                                                           std::optional<std::string> role_address) {
  auto interceptor = parse_governance_args(governance ? governance->engine : nullptr, role_address);
  if (!interceptor) return std::unexpected(std::move(interceptor.error()));
  if (!*interceptor) return PyAgentInterrupt{dx::AgentInterrupt()};
  return PyAgentInterrupt{dx::AgentInterrupt(std::move(*interceptor))};
}

void request_interrupt(const PyAgentInterrupt& self) { self.interrupt.request_interrupt(); }

// The seconds are converted before the native call, so a negative or NaN value returns an error
// and leaves the interrupt untouched.
std::expected<void, ErrorValue> request_graceful_shutdown(const PyAgentInterrupt& self, AmountArg timeout_secs) {
  auto delay = orchestration::duration_arg("timeout_secs", timeout_secs);
  if (!delay) return std::unexpected(std::move(delay.error()));
  self.interrupt.request_graceful_shutdown(*delay);
  return {};
}

bool is_interrupted(const PyAgentInterrupt& self) { return self.interrupt.is_interrupted(); }

void clear(const PyAgentInterrupt& self) { self.interrupt.clear(); }

// A poisoned lock (a firing that failed inside) refuses new registrations.
std::expected<void, ErrorValue> registered(Result<void, dx::InterruptLockPoisoned> done) {
  if (!done) return std::unexpected(runtime_error(std::string(done.error().to_string())));
  return {};
}

// Registers on self: when self fires, other fires too, and this call sets up nothing in the
// opposite direction.
std::expected<void, ErrorValue> chain(const PyAgentInterrupt& self, const PyAgentInterrupt& other) {
  return registered(self.interrupt.chain(other.interrupt));
}

// The dict's pairs in its order; the first key that is not text or value that does not
// convert stops the snapshot with its error.
std::expected<dx::CheckpointData, ErrorValue> snapshot_of(const DictArg& data) {
  dx::CheckpointData snapshot;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t position = 0;
  // PyDict_Next keeps its place in position, which must start at 0 and be left alone, and lends
  // key and value without new references. The dict must not be changed during the walk. An empty
  // dict skips the loop and gives an empty snapshot.
  while (PyDict_Next(data.dict.get(), &position, &key, &value)) {
    // Keys are not turned into text: {1: "a"} raises a type mismatch, and the pairs gathered so
    // far are dropped.
    if (!PyUnicode_Check(key)) {
      raise_type_mismatch(key, "str");
      return std::unexpected(pending_error());
    }
    Py_ssize_t size = 0;
    // The buffer belongs to the string object, so it is copied below and not freed here. The
    // separate length keeps a key with an embedded NUL whole. Null comes back, for example, for a
    // lone surrogate, which has no UTF-8 form.
    const char* text = PyUnicode_AsUTF8AndSize(key, &size);
    if (text == nullptr) return std::unexpected(pending_error());
    std::optional<core::Value> converted = py_to_value(value);
    if (!converted) return std::unexpected(pending_error());
    // The bare key is stored: {"state": "active"} gives one pair named state, without the
    // _checkpoint. prefix.
    snapshot.emplace_back(std::string(text, static_cast<std::size_t>(size)), std::move(*converted));
  }
  return snapshot;
}

// The whole dict is converted before registration, so one bad pair means nothing is registered.
// Pairs added to the dict afterwards are not part of the snapshot.
std::expected<void, ErrorValue> checkpoint_on_interrupt(const PyAgentInterrupt& self, const PyUnifiedMemory& memory,
                                                        DictArg data) {
  auto snapshot = snapshot_of(data);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return registered(self.interrupt.checkpoint_on_interrupt(memory.memory, std::move(*snapshot)));
}

std::string interrupt_repr(const PyAgentInterrupt& self) {
  return std::string("AgentInterrupt(interrupted=") + (self.interrupt.is_interrupted() ? "true" : "false") + ")";
}

constexpr const char kClassDoc[] =
    "Unified interrupt interface with graceful shutdown and checkpointing.\n"
    "\n"
    "```python\n"
    "interrupt = AgentInterrupt()\n"
    "memory = UnifiedMemory.session()\n"
    "interrupt.checkpoint_on_interrupt(memory, {\"state\": \"active\"})\n"
    "interrupt.request_interrupt()\n"
    "assert interrupt.is_interrupted\n"
    "assert memory.retrieve(\"_checkpoint.state\") == \"active\"\n"
    "```\n"
    "\n"
    "## Governance\n"
    "\n"
    "Governance is optional and fail-closed. ``governance`` is a ``ZarnGovernanceEngine`` and\n"
    "``role_address`` the acting role's address: given together, every checkpoint write is\n"
    "checked first, and a refusal or a failed check writes nothing. Omitting both is the\n"
    "ungoverned path; supplying only one of the pair raises ValueError.";

constexpr const char kGracefulDoc[] =
    "Request a graceful shutdown after the given number of seconds.\n"
    "\n"
    "Raises ValueError when ``timeout_secs`` is not representable as a duration (negative,\n"
    "NaN, infinite or too large).";

constexpr const char kCheckpointDoc[] =
    "Snapshot key-value pairs into memory when the interrupt fires.\n"
    "\n"
    "Each pair is stored under ``_checkpoint.{key}``; on an interrupt that has already fired\n"
    "the snapshot is written at once. With governance, one check of the memory write\n"
    "(``memory_write:checkpoint``) gates the whole snapshot, failing closed.\n"
    "\n"
    "Args:\n"
    "    memory: A UnifiedMemory (backed by the agent memory interface).\n"
    "    data: A dict of key -> value pairs to snapshot on interrupt.";

}  // namespace
}  // namespace agent_interrupt_ops

}  // namespace verided::py::pellix

namespace verided::py {

// is_interrupted is a getter, so Python reads it without calling it, while clear is a method. Both
// constructor arguments default to none, so AgentInterrupt() takes the ungoverned branch of
// make_interrupt.
ClassDef<pellix::PyAgentInterrupt> PyClass<pellix::PyAgentInterrupt>::define() {
  using namespace pellix::agent_interrupt_ops;
  return ClassDef<pellix::PyAgentInterrupt>("AgentInterrupt", kClassDoc)
      .constructor<&make_interrupt>({arg("governance", none), arg("role_address", none)})
      .method<&request_interrupt>("request_interrupt", "Signal an interrupt.")
      .method<&request_graceful_shutdown>("request_graceful_shutdown", kGracefulDoc, {"timeout_secs"})
      .getter<&is_interrupted>("is_interrupted", "Whether the interrupt has been signaled.")
      .method<&clear>("clear", "Clear the interrupt flag.")
      .method<&chain>("chain", "Chain another interrupt: when this fires, the other also fires.", {"other"})
      .method<&checkpoint_on_interrupt>("checkpoint_on_interrupt", kCheckpointDoc, {"memory", "data"})
      .repr<&interrupt_repr>();
}

}  // namespace verided::py
