/*
 * Runs a Python callable at most once to success for each key and replays its JSON value
 * afterwards. `dispatch` asks the engine to begin a key and receives either the kept value or a
 * ticket, which is a claim on the key. While the action runs, `RunGuard` holds that claim, and it
 * ends in one of two ways: `keep` stores the value, or the guard's destructor frees the key.
 * Threads that meet a claimed key wait inside `begin`, with the interpreter lock released.
 */
#include "bindings/python/delegate/delegate_dispatch.hpp"

#include <string>
#include <utility>

#include "bindings/python/delegate/delegate_operations.hpp"
#include "bindings/python/frame/gil.hpp"
#include "core/record_text.hpp"

namespace verided::py::delegate {

namespace delegate_dispatch_ops {

using Engine = ::verided::delegate::runtime::DispatchEngine;

PyDelegateDispatchEngine make_engine() { return PyDelegateDispatchEngine{std::make_shared<Engine>()}; }

// Frees a claimed key unless the run ended with a value, whatever way the call leaves.
class RunGuard {
 public:
  // Holds references and not copies, so the engine and the ticket must both outlive the guard. In
  // `dispatch` the ticket sits in `step`, which is declared before the guard and therefore
  // destroyed after it.
  RunGuard(Engine& engine, const Engine::Ticket& ticket) : engine_(engine), ticket_(ticket) {}
  ~RunGuard() {
    // Finishing with no value gives up the claim without caching anything. If this were left out,
    // a failed action would keep its key claimed and later dispatches of that key would wait for a
    // run that had already ended.
    if (!done_) engine_.finish(ticket_, std::nullopt);
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  core::json::Json keep(core::json::Json value) {
    // Set before the ticket is handed in, so that the destructor does not finish the same ticket a
    // second time.
    done_ = true;
    // The dereference relies on `finish` returning a value when it was given one. The result is
    // copied out, so the outcome does not point into the engine's cache.
    return *engine_.finish(ticket_, std::move(value));
  }

 private:
  Engine& engine_;
  const Engine::Ticket& ticket_;
  bool done_ = false;
};

Result<PyDelegateDispatchOutcome, ErrorValue> dispatch(const PyDelegateDispatchEngine& self, std::string key,
                                                       PyRef action) {
  // The running thread needs the interpreter lock to complete its action. A waiter that kept the
  // lock would block that thread while waiting for it, and neither could go on. The lock is taken
  // back when `released` leaves its scope, before control returns to the engine.
  auto step = self.engine->begin(key, [](const std::function<void()>& wait) {
    GilRelease released;
    wait();
  });
  // Replay path: the action is neither called nor checked, even if it differs from the one that
  // produced the value.
  if (auto* kept = std::get_if<core::json::Json>(&step)) return PyDelegateDispatchOutcome{std::move(*kept), false};
  const auto& ticket = std::get<Engine::Ticket>(step);
  // Must stand between the claim and the call, since the two early returns below depend on it to
  // free the key.
  RunGuard guard(*self.engine, ticket);
  // `PyObject_CallNoArgs` returns a new reference, which `steal` takes over without raising the
  // count. Null means that the action raised, and that exception is handed on as it is.
  PyRef result = PyRef::steal(PyObject_CallNoArgs(action.get()));
  if (!result) return unexpected(pending_error());
  // Converted before anything is kept, so the cache holds no Python objects. An action that
  // returns something JSON cannot express has run, but the key is freed and the next dispatch runs
  // its action again.
  auto value = py_to_json_value(result.get());
  if (!value) return unexpected(std::move(value.error()));
  // If the action for key "k" returns 7, this gives value 7 with `executed` true; a second
  // dispatch of "k" leaves by the replay path with 7 and false.
  return PyDelegateDispatchOutcome{guard.keep(std::move(*value)), true};
}

std::string engine_repr(const PyDelegateDispatchEngine&) { return "DelegateDispatchEngine()"; }

// Converts from the stored JSON on each read, so a list or dict changed by the caller affects
// neither this outcome nor later replays.
Result<PyRef, ErrorValue> outcome_value(const PyDelegateDispatchOutcome& self) { return json_value_to_py(self.value); }
// Derived from `executed` and not stored beside it, so the text and the flag cannot disagree.
std::string outcome_disposition(const PyDelegateDispatchOutcome& self) {
  return self.executed ? "executed" : "replayed_cached";
}
bool outcome_executed(const PyDelegateDispatchOutcome& self) { return self.executed; }
std::string outcome_repr(const PyDelegateDispatchOutcome& self) {
  return "DelegateDispatchOutcome(disposition=" + core::record_text::text(outcome_disposition(self)) + ")";
}

constexpr const char kEngineDoc[] =
    "The exactly-once idempotent dispatch engine (the dispatch factor).\n"
    "\n"
    "The first dispatch for an idempotency key runs the action and caches its\n"
    "JSON-convertible return; every later dispatch with the same key replays the cached\n"
    "value without running the action again. A failed action is not cached, so a later\n"
    "dispatch with the same key runs it again. A dispatch of a key whose action is still\n"
    "running on another thread waits for that run and then replays its value (or runs its\n"
    "own action if that run failed). The cache holds JSON values only, which keeps the engine\n"
    "shareable between threads; it only grows. Actions run inline on the calling thread.";
constexpr const char kDispatchDoc[] =
    "Dispatch `action`, a zero-argument Python callable, under `key` with exactly-once\n"
    "semantics.\n"
    "\n"
    "The first dispatch for `key` runs `action`, converts and caches its return and returns\n"
    "an outcome whose disposition is \"executed\". A later dispatch with the same `key` returns\n"
    "the cached value without calling `action` (\"replayed_cached\"). If `action` raises, that\n"
    "exception is raised again unchanged and the key is not poisoned: a later dispatch runs\n"
    "its action.";
constexpr const char kOutcomeDoc[] =
    "The outcome of a dispatch: the action's result plus whether it executed or replayed a\n"
    "cached outcome.";

}  // namespace delegate_dispatch_ops

}  // namespace verided::py::delegate

namespace verided::py {

ClassDef<delegate::PyDelegateDispatchEngine> PyClass<delegate::PyDelegateDispatchEngine>::define() {
  using namespace delegate::delegate_dispatch_ops;
  // The constructor takes no arguments and gives each engine a cache of its own; the same key in
  // two engines runs twice.
  return ClassDef<delegate::PyDelegateDispatchEngine>("DelegateDispatchEngine", kEngineDoc)
      .constructor<&make_engine>({})
      .method<&dispatch>("dispatch", kDispatchDoc, {"key", "action"})
      .repr<&engine_repr>();
}

ClassDef<delegate::PyDelegateDispatchOutcome> PyClass<delegate::PyDelegateDispatchOutcome>::define() {
  using namespace delegate::delegate_dispatch_ops;
  return ClassDef<delegate::PyDelegateDispatchOutcome>("DelegateDispatchOutcome", kOutcomeDoc)
      .not_instantiable()
      .getter<&outcome_value>("value", "The action's result (fresh on first dispatch, cached on replay).")
      .getter<&outcome_disposition>(
          "disposition",
          "\"executed\" if the action ran, \"replayed_cached\" if a cached outcome was replayed and\n"
          "the action did not run again.")
      .getter<&outcome_executed>("executed",
                                 "True when the action executed (the first dispatch for the key), False on a\n"
                                 "cached replay.")
      .repr<&outcome_repr>();
}

}  // namespace verided::py
