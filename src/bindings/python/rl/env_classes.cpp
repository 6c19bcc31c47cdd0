/*
 * Puts reinforcement-learning environments behind one Python handle and lets a pair of Python
 * callables act as an environment. The module functions wrap an environment in a shared cell, and
 * each handle method takes an EnvLock on that cell before it touches the environment. With a
 * callable environment the path leads back into Python, where a callback may reach the same handle
 * again; the owner thread recorded in the cell turns that into an error instead of a deadlock. A
 * C++ exception that unwinds through a held lock poisons the cell, and later calls on it fail.
 */
#include "bindings/python/rl/env_classes.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "core/json/writer.hpp"

namespace verided::py::rl {

namespace vr = ::verided::rl;

// ---- EnvLock

EnvLock::EnvLock(vr::EnvCell* cell) : cell_(cell), uncaught_(std::uncaught_exceptions()) {}

Made<EnvLock> EnvLock::take(vr::EnvCell& cell) {
  // A thread's id is stored here only by that thread, so a match means an outer frame of this same
  // thread holds the mutex. Waiting for it would never end.
  if (cell.owner.load() == std::this_thread::get_id())
    return std::unexpected(runtime_error("environment is already in use by this thread (re-entered from its own callback)"));
  // The first attempt keeps the interpreter lock, so an uncontended call does not pay for giving
  // it up and taking it back.
  if (!cell.mu.try_lock()) {
    // Another thread's run holds it and may need the interpreter lock to finish.
    GilRelease unlocked;
    // When this block ends, the interpreter lock is taken back with the mutex already held. Two
    // callers of `take` cannot deadlock over that, because a thread that finds the mutex busy
    // drops the interpreter lock before it waits.
    cell.mu.lock();
  }
  cell.owner.store(std::this_thread::get_id());
  EnvLock lock(&cell);
  // The EnvLock exists before this test so that the error return runs its destructor, which clears
  // the owner and unlocks the mutex. A poisoned cell thus fails call after call without blocking
  // anyone.
  if (cell.poisoned)
    return std::unexpected(runtime_error("env lock poisoned: poisoned lock: another task failed inside"));
  return lock;
}

// A lock without a cell owns nothing and must leave the mutex alone; otherwise handing a lock on
// to the caller would unlock it twice.
EnvLock::~EnvLock() {
  if (cell_ == nullptr) return;
  // Compares with the count saved at construction instead of testing for zero. A lock taken with 0
  // exceptions in flight and destroyed with 1 poisons the cell; one taken during unwinding, at 1,
  // and released normally, still at 1, does not. Errors returned as values do not poison.
  if (std::uncaught_exceptions() > uncaught_) cell_->poisoned = true;
  // The owner is cleared while the mutex is still held. After the unlock another thread could
  // already have stored its id, and this store would wipe it out.
  cell_->owner.store(std::thread::id{});
  cell_->mu.unlock();
}

namespace {

// ---- CallableEnvironment

std::string callable_error_text() { return take_pending_error_text(); }

// Takes its detail from the pending Python error and consumes it, so it belongs only where one is
// set. That is why the type checks below raise a mismatch first and then call this.
vr::RlError callable_fault(std::string_view what) {
  return vr::RlError::environment(fmt::format("{}: {}", what, callable_error_text()));
}

// For conversions that report failure as a value: the message is already in `error`, and no
// pending Python error is consulted.
vr::RlError callable_fault(std::string_view what, const ErrorValue& error) {
  return vr::RlError::environment(fmt::format("{}: {}", what, error.message));
}

// Turns two Python callables into an environment. Whatever goes wrong in a callback or in the
// shape of its answer comes back as an RlError naming the step that failed, so no Python error is
// left for the C++ caller to deal with.
class CallableEnvironment final : public vr::Environment {
 public:
  CallableEnvironment(PyRef reset, PyRef step, std::uint64_t obs_n, std::uint64_t act_n)
      : reset_(std::move(reset)),
        step_(std::move(step)),
        observation_space_{vr::space::Discrete{obs_n}},
        action_space_{vr::space::Discrete{act_n}} {}

  Result<std::pair<vr::SpaceValue, vr::InfoMap>, vr::RlError> reset(std::optional<std::uint64_t> seed) override {
    GilAcquire gil;
    // -1 stands for "no seed", since the callback is called with one integer in either case.
    const long long arg = seed ? static_cast<long long>(*seed) : -1;
    PyRef result = PyRef::steal(PyObject_CallFunction(reset_.get(), "L", arg));
    if (!result) return unexpected(callable_fault("reset() callback raised"));
    if (!PyTuple_Check(result.get())) {
      raise_type_mismatch(result.get(), "PyTuple");
      return unexpected(callable_fault("reset() must return (obs, info) tuple"));
    }
    const Py_ssize_t n = PyTuple_Size(result.get());
    // A wrong length sets no Python error, so the fault is built directly and not through
    // callable_fault.
    if (n != 2) return unexpected(vr::RlError::environment(fmt::format("reset() must return a 2-tuple (obs, info), got len={}", n)));
    // PyTuple_GetItem lends its references, and `result` keeps the tuple and both items alive
    // until the conversions are done.
    auto observation = value_from_python(PyTuple_GetItem(result.get(), 0));
    if (!observation) return unexpected(callable_fault("reset() observation conversion", observation.error()));
    auto info = read_info(PyTuple_GetItem(result.get(), 1));
    if (!info) return unexpected(std::move(info.error()));
    return std::pair{std::move(*observation), std::move(*info)};
  }

  Result<vr::StepResult, vr::RlError> step(const vr::SpaceValue& action) override {
    GilAcquire gil;
    auto argument = value_to_python(action);
    if (!argument) return unexpected(callable_fault("step() action conversion", argument.error()));
    PyRef result = PyRef::steal(PyObject_CallFunctionObjArgs(step_.get(), argument->get(), nullptr));
    if (!result) return unexpected(callable_fault("step() callback raised"));
    if (!PyDict_Check(result.get())) {
      raise_type_mismatch(result.get(), "PyDict");
      return unexpected(callable_fault("step() must return a dict"));
    }
    PyObject* observation = PyDict_GetItemString(result.get(), "observation");
    if (observation == nullptr) return unexpected(vr::RlError::environment("step() dict missing 'observation'"));
    // Only the four documented keys are read from the dict; `info` stays as StepResult constructs
    // it.
    vr::StepResult out;
    auto value = value_from_python(observation);
    if (!value) return unexpected(callable_fault("step() observation conversion", value.error()));
    out.observation = std::move(*value);
    PyObject* reward = PyDict_GetItemString(result.get(), "reward");
    if (reward == nullptr) return unexpected(vr::RlError::environment("step() dict missing 'reward'"));
    out.reward = PyFloat_AsDouble(reward);
    // PyFloat_AsDouble also returns -1.0 on failure. A true reward of -1.0 leaves no pending error
    // and passes, while a string as reward sets one and is refused.
    if (out.reward == -1.0 && PyErr_Occurred()) return unexpected(callable_fault("step() reward must be float"));
    out.terminated = flag(result.get(), "terminated");
    out.truncated = flag(result.get(), "truncated");
    return out;
  }

  const vr::Space& observation_space() const override { return observation_space_; }
  const vr::Space& action_space() const override { return action_space_; }
  std::optional<std::string> render() const override { return std::nullopt; }

  ~CallableEnvironment() override {
    // The references have to be dropped while the interpreter lock is held. Members are destroyed
    // after this body, when `gil` is already gone, so they are emptied here by hand.
    GilAcquire gil;
    reset_ = PyRef();
    step_ = PyRef();
  }

 private:
  // A missing key counts as false. So does a value that is not a Python or numpy bool: an integer
  // 1 for "terminated" does not end the episode.
  static bool flag(PyObject* dict, const char* key) {
    PyObject* v = PyDict_GetItemString(dict, key);
    if (v == nullptr) return false;
    return (PyBool_Check(v) || is_numpy_bool(v)) && PyObject_IsTrue(v) == 1;
  }

  // Flattens the info dict to JSON text per key. Each value goes through str() and is written as a
  // JSON string, so {"p": 0.5} is stored as "p" with the text "0.5" in quotes, not as a number.
  // None gives an empty map, and a key that is not a string is an error.
  static Result<vr::InfoMap, vr::RlError> read_info(PyObject* info) {
    vr::InfoMap out;
    if (info == Py_None) return out;
    if (!PyDict_Check(info)) {
      raise_type_mismatch(info, "PyDict");
      return unexpected(callable_fault("reset() info must be dict or None"));
    }
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(info, &pos, &key, &item)) {
      if (!PyUnicode_Check(key)) {
        raise_type_mismatch(key, "PyString");
        return unexpected(callable_fault("reset() info key"));
      }
      PyRef text = PyRef::steal(PyObject_Str(item));
      const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
      if (utf8 == nullptr) return unexpected(callable_fault("reset() info value"));
      std::string json;
      core::json::write_string(json, utf8);
      out.insert_or_assign(PyUnicode_AsUTF8AndSize(key, nullptr), std::move(json));
    }
    return out;
  }

  PyRef reset_;
  PyRef step_;
  vr::Space observation_space_;
  vr::Space action_space_;
};

// ---- EnvHandle methods

Made<PyRef> handle_reset(const PyEnvHandle& self, std::optional<std::uint64_t> seed) {
  auto lock = EnvLock::take(*self.cell);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto reset = lock->env().reset(seed);
  if (!reset) return std::unexpected(rl_error(reset.error()));
  auto observation = value_to_python(reset->first);
  if (!observation) return std::unexpected(std::move(observation.error()));
  PyRef info = info_to_python(reset->second);
  if (!info) return std::unexpected(pending_error());
  return PyRef::steal(PyTuple_Pack(2, observation->get(), info.get()));
}

Made<PyRef> handle_step(const PyEnvHandle& self, PyRef action) {
  // The action is converted before the lock is taken, so an unusable action fails without waiting
  // for another thread's run and without a step being made.
  auto value = value_from_python(action.get());
  if (!value) return std::unexpected(std::move(value.error()));
  auto lock = EnvLock::take(*self.cell);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto stepped = lock->env().step(*value);
  if (!stepped) return std::unexpected(rl_error(stepped.error()));
  auto observation = value_to_python(stepped->observation);
  if (!observation) return std::unexpected(std::move(observation.error()));
  PyRef dict = PyRef::steal(PyDict_New());
  PyRef reward = PyRef::steal(PyFloat_FromDouble(stepped->reward));
  PyRef info = info_to_python(stepped->info);
  // The three objects are created first and checked together; a null among them means a Python
  // error is pending.
  if (!dict || !reward || !info) return std::unexpected(pending_error());
  if (PyDict_SetItemString(dict.get(), "observation", observation->get()) != 0 ||
      PyDict_SetItemString(dict.get(), "reward", reward.get()) != 0 ||
      PyDict_SetItemString(dict.get(), "terminated", stepped->terminated ? Py_True : Py_False) != 0 ||
      PyDict_SetItemString(dict.get(), "truncated", stepped->truncated ? Py_True : Py_False) != 0 ||
      PyDict_SetItemString(dict.get(), "info", info.get()) != 0)
    return std::unexpected(pending_error());
  return dict;
}

Made<PyRef> handle_observation_space(const PyEnvHandle& self) {
  auto lock = EnvLock::take(*self.cell);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // The space is a reference into the environment, so it is converted while the lock is still
  // held.
  PyRef out = space_to_python(lock->env().observation_space());
  if (!out) return std::unexpected(pending_error());
  return out;
}

Made<PyRef> handle_action_space(const PyEnvHandle& self) {
  auto lock = EnvLock::take(*self.cell);
  if (!lock) return std::unexpected(std::move(lock.error()));
  PyRef out = space_to_python(lock->env().action_space());
  if (!out) return std::unexpected(pending_error());
  return out;
}

Made<std::optional<std::string>> handle_render(const PyEnvHandle& self) {
  auto lock = EnvLock::take(*self.cell);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return lock->env().render();
}

// Each call creates a new cell with its own lock state, so two handles made by separate calls do
// not block each other.
PyEnvHandle handle_of(std::unique_ptr<vr::Environment> env) {
  return PyEnvHandle{std::make_shared<vr::EnvCell>(std::move(env))};
}

// ---- module functions

Made<PyEnvHandle> frozen_lake(BoolArg slippery) {
  auto env = vr::FrozenLake::create(vr::FrozenLake::default_map_4x4(), slippery);
  if (!env) return std::unexpected(rl_error(env.error()));
  return handle_of(std::move(*env));
}

PyEnvHandle cliff_walking() { return handle_of(std::make_unique<vr::CliffWalking>()); }

Made<PyEnvHandle> callable_environment(PyRef reset, PyRef step, CountArg<std::uint64_t> observation_space_n,
                                       CountArg<std::uint64_t> action_space_n) {
  // A discrete space of size 0 would contain no value at all, so both sizes are refused before the
  // callables are handed over.
  if (observation_space_n == 0) return std::unexpected(value_error("observation_space_n must be > 0 (discrete)"));
  if (action_space_n == 0) return std::unexpected(value_error("action_space_n must be > 0 (discrete)"));
  return handle_of(make_callable_environment(std::move(reset), std::move(step), observation_space_n, action_space_n));
}

constexpr const char kEnvHandleDoc[] =
    "Handle around a reinforcement-learning environment.\n"
    "\n"
    "Built by the module functions for `FrozenLake(...)`, `CliffWalking()` and\n"
    "`CallableEnvironment(reset=..., step=..., observation_space=..., action_space=...)`.";

constexpr const char kStepDoc[] =
    "Take one environment step.\n"
    "\n"
    "Returns a dict with the keys observation, reward, terminated, truncated and info.";

constexpr const char kFrozenLakeDoc[] =
    "Built-in FrozenLake environment (4x4 default map).\n"
    "\n"
    "With ``slippery`` each action has a 1/3 chance of moving in the chosen direction and 1/3\n"
    "in each perpendicular one.";

constexpr const char kCliffWalkingDoc[] = "Built-in CliffWalking environment (4x12 grid, deterministic).";

constexpr const char kCallableDoc[] =
    "Construct an environment handle from Python callbacks.\n"
    "\n"
    "``reset``: Callable ``(seed_or_-1) -> (observation, info_dict_or_None)``.\n"
    "``step``: Callable ``(action) -> dict`` with keys ``observation``, ``reward``,\n"
    "``terminated``, ``truncated``.\n"
    "\n"
    "Both spaces are restricted to discrete.";

}  // namespace

// Takes over both references and does not check the sizes. A caller other than
// callable_environment has to rule out zero itself.
std::unique_ptr<vr::Environment> make_callable_environment(PyRef reset, PyRef step, std::uint64_t observation_n,
                                                           std::uint64_t action_n) {
  return std::make_unique<CallableEnvironment>(std::move(reset), std::move(step), observation_n, action_n);
}

PyMethodDef* frozen_lake_function() {
  // Without an argument the lake is not slippery.
  return function_def<&frozen_lake>("frozen_lake", kFrozenLakeDoc, {arg("slippery", false)});
}
PyMethodDef* cliff_walking_function() { return function_def<&cliff_walking>("cliff_walking", kCliffWalkingDoc); }
PyMethodDef* callable_environment_function() {
  return function_def<&callable_environment>("callable_environment", kCallableDoc,
                                             {"reset", "step", "observation_space_n", "action_space_n"});
}

}  // namespace verided::py::rl

namespace verided::py {

using namespace rl;

// No constructor is bound here, so Python code gets its handles from the module functions. A
// `reset` without an argument passes no seed.
ClassDef<PyEnvHandle> PyClass<PyEnvHandle>::define() {
  return ClassDef<PyEnvHandle>("verided.rl.EnvHandle", kEnvHandleDoc)
      .method<&handle_reset>("reset", "Reset the environment. Returns `(observation, info_dict)`.",
                             {arg("seed", none)})
      .method<&handle_step>("step", kStepDoc, {"action"})
      .method<&handle_observation_space>("observation_space", "")
      .method<&handle_action_space>("action_space", "")
      .method<&handle_render>("render", "");
}

}  // namespace verided::py
