// The caller-clearance guard and the module functions over the two clearance stores: the
// context variable (per Python context) and the calling thread's slots.
#include "bindings/python/vantor/clearance_guard.hpp"

#include <optional>
#include <utility>

#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/vantor/caller_clearance.hpp"
#include "bindings/python/vantor/data_classification.hpp"
#include "vantor/classification/clearance.hpp"

namespace verided::py::vantor {

namespace {

namespace classification = verided::vantor::classification;

constexpr const char kGuardDoc[] =
    "Installs a caller clearance for the duration of a ``with`` block.\n"
    "\n"
    "The clearance is thread-local and rolls back on block exit, even on exception.\n"
    "This is the canonical way to scope a read to a specific trust level from a\n"
    "handler or command.\n"
    "\n"
    "Args (of ``with_caller_clearance``):\n"
    "    clearance: The ``DataClassification`` level to install.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "from verided import DataClassification, with_caller_clearance\n"
    "\n"
    "with with_caller_clearance(DataClassification.pii()):\n"
    "    row = express.read(\"Customer\", 42)\n"
    "    # PII fields come back verbatim; GDPR and HighlyConfidential stay masked.\n"
    "```\n"
    "\n"
    "Per asyncio task:\n"
    "    The clearance is also held in the context variable\n"
    "    ``verided_caller_clearance``, which every asyncio task copies, so a guard\n"
    "    entered in one task never raises the clearance another task sees. Blocking\n"
    "    calls copy the calling task's value into the thread for their duration.";

constexpr const char kSetDoc[] =
    "Unconditionally set the caller clearance on this thread, with NO\n"
    "restoration.\n"
    "\n"
    "Prefer ``with_caller_clearance``. This is meant for tests that pin a clearance\n"
    "across several helper calls. The level counts as determined: on this thread\n"
    "``current_clearance_verdict()`` reports it as a ``verified`` verdict.\n"
    "\n"
    "Warning:\n"
    "    The value stays installed on the calling operating-system thread until\n"
    "    something overwrites it. On any host that reuses threads across units of\n"
    "    work (a worker pool, an executor, ``loop.run_in_executor``,\n"
    "    ``anyio.to_thread``) an elevated clearance left behind by a handler that\n"
    "    raised is inherited by the next unit of work: fail-open. Use\n"
    "    ``with with_caller_clearance(...)`` or ``reset_caller_clearance()`` in a\n"
    "    ``finally``.\n"
    "\n"
    "Warning:\n"
    "    Neither remedy holds under concurrent asyncio: the thread slot is shared by\n"
    "    every task of one event loop, so an elevation installed here is visible to\n"
    "    any task that runs while this one is suspended at an ``await``. Keep the\n"
    "    elevated span free of ``await`` points, or run it on its own thread with\n"
    "    ``asyncio.to_thread``.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "from verided.vantor import set_caller_clearance, DataClassification\n"
    "set_caller_clearance(DataClassification.highly_confidential())\n"
    "```";

// ---- the guard

PyRef guard_enter(PyCallerClearanceGuard& self) {
  // Entering writes two stores. The context variable is tried first, and the guard then writes the
  // thread's slot and takes over the record of the first installation, so that leaving the block
  // can undo both.
  const auto level = static_cast<std::uint8_t>(self.guard->clearance());
  // Stays empty when the context variable could not be set, which tells the guard that it has no
  // such installation to undo.
  std::optional<classification::InstalledClearance> installed;
  // A failure here does not stop the block from being entered. The Python error must still be
  // cleared, because returning a result while an exception is pending makes the interpreter raise
  // SystemError.
  if (auto made = install_clearance_value(level))
    installed = std::move(*made);
  else
    PyErr_Clear();  // the block runs with the thread's slot written only
  self.guard->enter(std::move(installed));
  // Returns the guard itself, as a new reference, so `with with_caller_clearance(level) as guard`
  // binds the object that is doing the work.
  return PyRef::borrow(object_of(self));
}

// The three arguments are the exception type, value and traceback. They are ignored, so the
// clearance is rolled back in the same way whether the block ended normally or raised. The result
// of restore_one is dropped and an exit reports nothing about it.
bool guard_exit(PyCallerClearanceGuard& self, PyRef, PyRef, PyRef) {
  (void)self.guard->restore_one();
  return false;  // an exception raised in the block propagates
}

// ---- the module functions

std::optional<PyDataClassification> context_clearance() {
  // Reads the clearance as a plain byte, in which kNoClearance stands for nothing installed.
  const std::uint8_t level = caller_clearance_from_context();
  // This test has to come before the conversion. data_classification_of turns whatever byte it
  // gets into a real level, so an untested marker would come out as a caller's clearance, and a
  // marker above 5 as the highest one.
  if (level == kNoClearance) return std::nullopt;
  return data_classification_of(level);
}

// A default PyDataClassification is Public, so "no caller" and "a caller with Public" give the
// same answer here. Code that must tell them apart uses context_clearance, which returns None for
// the first.
PyDataClassification clearance_or_floor() { return context_clearance().value_or(PyDataClassification{}); }

// Asks the framework for its verdict instead of reading the context value as the two functions
// above do, so its answer may differ from theirs.
PyClearanceVerdict clearance_verdict() { return PyClearanceVerdict::of(classification::current_caller_clearance()); }

void set_clearance(PyDataClassification clearance) {
  // Both stores take the level as a byte. The context variable is written first; if that fails,
  // the error is cleared and the thread's slot is written all the same, so the Python caller sees
  // no exception from either outcome.
  const auto level = static_cast<std::uint8_t>(clearance.level);
  // The token is dropped at once: this installation is never undone by a reset.
  if (!install_clearance_value(level)) PyErr_Clear();
  async::replace_caller_clearance(level);
}

// Clears the same two stores that set_clearance writes. Neither step depends on what was there
// before, so calling it twice, or with nothing installed, ends in the same state.
void reset_clearance() {
  if (auto var = caller_clearance_contextvar()) {
    // None is stored as the value because a ContextVar has no delete operation, and its own reset
    // would need the token of an earlier set. The call returns a new token, which PyRef owns and
    // releases.
    PyRef done = PyRef::steal(PyObject_CallMethod(*var, "set", "O", Py_None));
    if (!done) PyErr_Clear();
  } else {
    // The variable could not be obtained, and that lookup may have left an error behind. It is
    // cleared so that the function can go on to the thread's slot and return normally.
    PyErr_Clear();
  }
  // An empty optional and not level 0: the slot goes back to "nothing installed", which is
  // distinct from an installed Public clearance.
  async::replace_caller_clearance(std::nullopt);
}

// This function writes neither store. The level takes effect in guard_enter, so a guard that is
// made but not used in a `with` statement leaves the clearance as it was.
PyCallerClearanceGuard make_guard(PyDataClassification clearance) {
  return PyCallerClearanceGuard{std::make_unique<classification::CallerClearanceGuard>(clearance.level)};
}

}  // namespace

PyMethodDef* current_caller_clearance_def() {
  return function_def<&clearance_or_floor>("current_caller_clearance",
                                           "Returns the caller clearance currently in force on this thread.\n"
                                           "\n"
                                           "``DataClassification.public()`` when none is installed (fail-closed).");
}

PyMethodDef* current_caller_clearance_opt_def() {
  return function_def<&context_clearance>(
      "current_caller_clearance_opt",
      "Returns the caller clearance installed on this thread, or ``None`` when\n"
      "nothing has been installed.\n"
      "\n"
      "Tells the absence of any caller (``None``) from a real caller holding the\n"
      "lowest clearance (``DataClassification.public()``).");
}

PyMethodDef* current_clearance_verdict_def() {
  return function_def<&clearance_verdict>(
      "current_clearance_verdict",
      "Returns the :class:`ClearanceVerdict` that is ACTUALLY deciding redaction on\n"
      "this thread.\n"
      "\n"
      "An installed verifier's verdict when there is one, else the thread's native\n"
      "clearance slot.");
}

PyMethodDef* set_caller_clearance_def() {
  return function_def<&set_clearance>("set_caller_clearance", kSetDoc, {"clearance"});
}

PyMethodDef* reset_caller_clearance_def() {
  return function_def<&reset_clearance>(
      "reset_caller_clearance",
      "Restore this thread's caller clearance to its uninstalled resting state,\n"
      "which every read resolves to the fail-closed floor\n"
      "(:meth:`DataClassification.public`, the most restrictive level).\n"
      "\n"
      "Idempotent. Call it at the end of a unit of work on a pooled thread, so that an\n"
      "elevated clearance does not pass to the next unit on the same thread.");
}

PyMethodDef* with_caller_clearance_def() {
  return function_def<&make_guard>("with_caller_clearance",
                                   "Construct a caller-clearance context-manager guard. See\n"
                                   ":class:`_CallerClearanceGuard` for usage.",
                                   {"clearance"});
}

}  // namespace verided::py::vantor

namespace verided::py {

// The three `__exit__` arguments default to None, so the method can also be called by hand with no
// arguments, for instance from a `finally` block that has no exception details to pass.
ClassDef<vantor::PyCallerClearanceGuard> PyClass<vantor::PyCallerClearanceGuard>::define() {
  using namespace vantor;
  return ClassDef<PyCallerClearanceGuard>("_CallerClearanceGuard", kGuardDoc)
      .method<&guard_enter>("__enter__", "")
      .method<&guard_exit>("__exit__", "", {arg("_exc_type", none), arg("_exc_val", none), arg("_exc_tb", none)});
}

}  // namespace verided::py
