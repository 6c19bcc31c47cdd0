/*
 * Builds, runs and reports on worker agents whose work is done by a Python callable. Construction
 * checks the name, screens the description and parses the governance arguments, then wraps the
 * callable in a PyCallbackAgent and gives that to the native worker. A run resolves its input
 * text, starts a runtime for that one call, blocks until the agent finishes and then shuts the
 * runtime down. Progress is a fraction on the Python side and a whole percentage in the native
 * worker, so it is converted in both directions.
 */
#include "bindings/python/pellix/worker_agent.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/gil.hpp"
#include "bindings/python/pellix/multi_agent_shared.hpp"
#include "bindings/python/pellix/py_callback_agent.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace orch = ::verided::pellix::agents::orchestration;

// Busy is called "working" in Python. The default branch reports every status other than Idle and
// Busy as "failed", so a new enumerator needs its own case here and in repr_status.
std::string_view worker_status_name(orch::WorkerStatus status) {
  switch (status) {
    case orch::WorkerStatus::Idle: return "idle";
    case orch::WorkerStatus::Busy: return "working";
    default: return "failed";
  }
}

namespace worker_ops {
namespace {

// The quoted name pattern allows 3 to 64 characters: one lowercase letter followed by 2 to 63
// more.
constexpr const char kWorkerDoc[] =
    "A worker agent that receives tasks from a supervisor.\n"
    "\n"
    "The callable receives the task text and returns a str. ``capabilities`` only supplies\n"
    "the default description (\"Handles tasks involving: ...\"); ``description`` wins when\n"
    "both are given. The name must match ``^[a-z][a-z0-9_-]{2,63}$`` and the description\n"
    "is screened (at most 1000 characters, control characters removed, no prompt markers).\n"
    "\n"
    "Example::\n"
    "\n"
    "    coder = WorkerAgent(\"coder\", lambda task: \"done: \" + task, capabilities=[\"code\"])\n"
    "    coder.run(\"write a test\")[\"response\"]";

// Picks the first source that applies. A given description wins even when it is an empty string,
// because only its presence is tested. Otherwise ["code", "test"] gives "Handles tasks involving:
// code, test", and a missing or empty list gives "worker agent". The result is still unscreened;
// make_worker has to screen it.
std::string chosen_description(const std::optional<std::vector<std::string>>& capabilities,
                               std::optional<std::string> description) {
  if (description) return std::move(*description);
  if (capabilities && !capabilities->empty())
    return fmt::format("Handles tasks involving: {}", fmt::join(*capabilities, ", "));
  return "worker agent";
}

// The Python message quotes a refused marker, where the agent layer's own text shows it
// bare; every other refusal reads as the agent layer writes it.
ErrorValue invalid_worker(const orch::WorkerError& error) {
  // The marker is nested two levels deep, and std::get_if returns null when a level holds some
  // other alternative, so all other errors fall through to the general message below.
  if (const auto* capability = std::get_if<orch::WorkerError::InvalidCapability>(&error.detail()))
    if (const auto* marker = std::get_if<orch::CapabilityError::ProhibitedMarker>(&capability->error.detail()))
      return value_error(fmt::format("invalid worker: invalid worker capability: capability description contains "
                                     "prohibited marker {}",
                                     core::text_forms::string_debug(marker->marker)));
  return value_error("invalid worker: " + error.to_string());
}

std::expected<PyWorkerAgent, ErrorValue> make_worker(std::string name, PyRef callback,
                                                     std::optional<std::vector<std::string>> capabilities,
                                                     std::optional<std::string> description,
                                                     std::optional<GovernanceArg> governance,
                                                     std::optional<std::string> role_address) {
  const std::string text = chosen_description(capabilities, std::move(description));
  // The name is checked first, so a caller with both a bad name and a bad description hears about
  // the name.
  if (auto named = orch::validate_worker_name(name); !named) return std::unexpected(invalid_worker(named.error()));
  // Text built from capabilities is also caller input, so it passes through the same screen as an
  // explicit description.
  auto screened = orch::screen_worker_description(text);
  if (!screened) return std::unexpected(invalid_worker(screened.error()));
  // Without a governance argument the engine is passed as null, while role_address is passed on
  // either way. Parsing happens before the worker is created, so a bad combination ends the call
  // early.
  auto interceptor = parse_governance_args(governance ? governance->engine : nullptr, role_address);
  if (!interceptor) return std::unexpected(std::move(interceptor.error()));
  // The callback agent carries the screened description too: whatever reads the handler's
  // description sees only text that passed the screen.
  auto handler = std::make_shared<const PyCallbackAgent>(name, *screened, std::move(callback));
  // The name is moved here, which is possible only because the handler above has already taken its
  // copy.
  auto created = orch::WorkerAgent::create(std::move(name), std::move(handler));
  if (!created) return std::unexpected(invalid_worker(created.error()));
  if (auto described = (*created)->set_description(*screened); !described)
    return std::unexpected(invalid_worker(described.error()));
  (*created)->set_interceptor(std::move(*interceptor));
  // PyWorkerAgent holds a pointer to a const worker, so the description and interceptor have to be
  // set before this conversion.
  return PyWorkerAgent{std::move(*created)};
}

std::string worker_name(const PyWorkerAgent& self) { return std::string(self.worker->name()); }
std::string worker_description(const PyWorkerAgent& self) { return std::string(self.worker->description()); }
std::string worker_status(const PyWorkerAgent& self) { return std::string(worker_status_name(self.worker->status())); }

double worker_progress(const PyWorkerAgent& self) {
  // The division is done in float and then widened, so 50 reads as exactly 0.5 but 33 reads as the
  // float nearest to 0.33, which is not equal to the Python literal 0.33.
  return static_cast<double>(static_cast<float>(self.worker->progress()) / 100.0f);
}

void report_progress(const PyWorkerAgent& self, double progress) {
  const float narrowed = static_cast<float>(progress);
  // NaN needs its own branch: std::clamp would let it through, and converting NaN to an integer is
  // undefined. It counts as 0.
  const float clamped = std::isnan(narrowed) ? 0.0f : std::clamp(narrowed, 0.0f, 1.0f);
  // The cast drops the fraction of a percent: 0.999 is stored as 99 and reads back as 0.99, while
  // 1.7 has been clamped to 1.0 and is stored as 100.
  self.worker->report_progress(static_cast<std::uint32_t>(clamped * 100.0f));
}

std::expected<PyRef, ErrorValue> run_worker(const PyWorkerAgent& self, std::optional<std::string> input,
                                            std::optional<std::string> input_text) {
  // The input is resolved before a runtime is started, so a call with unusable arguments costs no
  // thread setup.
  auto text = resolve_input("WorkerAgent.run", std::move(input), std::move(input_text));
  if (!text) return std::unexpected(std::move(text.error()));
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(runtime_error("worker run failed: configuration error: " + runtime.error().message));
  // The outcome is kept in a variable and not returned at once, so that the shutdown below runs
  // after a failed run as well as a successful one.
  auto ran = run_agent_blocking(**runtime, self.worker, std::move(*text), "worker run failed");
  {
    // The call's own runtime ends here, its threads joined without the lock.
    GilRelease unlocked;
    // Joining while holding the lock could deadlock if a runtime thread were waiting for that
    // lock. The block ends before the return, so the lock is held again when the Python result is
    // handed back.
    runtime->reset();
  }
  return ran;
}

// The capitalised forms are for the repr only; the status getter uses worker_status_name.
std::string_view repr_status(orch::WorkerStatus status) {
  switch (status) {
    case orch::WorkerStatus::Idle: return "Idle";
    case orch::WorkerStatus::Busy: return "Working";
    default: return "Failed";
  }
}

std::string worker_repr(const PyWorkerAgent& self) {
  return fmt::format("WorkerAgent(name={}, description={}, status={})",
                     core::text_forms::string_debug(self.worker->name()),
                     core::text_forms::string_debug(self.worker->description()), repr_status(self.worker->status()));
}

}  // namespace
}  // namespace worker_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyWorkerAgent> PyClass<pellix::PyWorkerAgent>::define() {
  using namespace pellix::worker_ops;
  // Only name and callback are required. The other constructor arguments default to None and
  // arrive in make_worker as empty optionals. Both inputs of run are optional too, which leaves
  // resolve_input to deal with neither or both being given.
  return ClassDef<pellix::PyWorkerAgent>("WorkerAgent", kWorkerDoc)
      .constructor<&make_worker>({"name", "callback", arg("capabilities", none), arg("description", none),
                                  arg("governance", none), arg("role_address", none)})
      .getter<&worker_name>("name", "The worker's name.")
      .getter<&worker_description>("description", "The worker's capability description (free-text).")
      .getter<&worker_status>("status", "The worker's status: \"idle\", \"working\" or \"failed\".")
      .getter<&worker_progress>("progress", "The worker's progress, from 0.0 to 1.0.")
      .method<&report_progress>("report_progress", "Reports the worker's progress (clamped to 0.0 to 1.0).",
                                {"progress"})
      .method<&run_worker>("run", "Runs the worker on one task; returns the run-result dict.",
                           {arg("input", none), arg("input_text", none)})
      .repr<&worker_repr>();
}

}  // namespace verided::py
