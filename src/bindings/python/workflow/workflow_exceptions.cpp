#include "bindings/python/workflow/workflow_exceptions.hpp"

namespace verided::py::workflow {

namespace {

constexpr const char kSoftTimeLimitExceededDoc[] =
    "Raised when a workflow's soft time-limit watchdog has fired.\n"
    "\n"
    "Raised from `Runtime.execute_with_opts(workflow, inputs, opts)` and from\n"
    "`ExecutionContext.check_cancellation()` inside a callback body. It is distinct from\n"
    "`RuntimeError`, which reports an external cancel, and from the hard `opts.time_limit`,\n"
    "which raises `RuntimeError(\"workflow execution timed out\")`.\n"
    "\n"
    "Catching it is the hook for a graceful wind-down: the run has been asked to stop,\n"
    "not killed.";

constexpr const char kGateUndeterminedDoc[] =
    "Raised when a workflow gate's predicate COULD NOT BE EVALUATED.\n"
    "\n"
    "A closed gate skips its node, and an open gate whose node returns nothing yields an\n"
    "empty dict; a gate whose predicate cannot be decided raises this instead of guessing.\n"
    "\n"
    "Attributes:\n"
    "    kind: \"input_absent\" or \"malformed_predicate\".\n"
    "    node_id: the id of the gated node.\n"
    "    input_key: the missing input key for \"input_absent\", else None.\n"
    "    detail: what is wrong with the predicate for \"malformed_predicate\", else None.";

constexpr const char kTerminalRecordNotWrittenDoc[] =
    "Raised when a run's terminal execution record could NOT be written.\n"
    "\n"
    "The workflow already ran, but the execution store's row still says `Running`. Do not\n"
    "retry the run blindly: reconcile the stored record first.\n"
    "\n"
    "Attributes:\n"
    "    run_id: the id of the run.\n"
    "    run_result: the dict `execute()` would have returned when the workflow completed,\n"
    "        else None.\n"
    "    run_error: the run's own exception when it failed or was cancelled, else None;\n"
    "        it is also the `__cause__`.\n"
    "    killed_at: the time stamp of the lost kill marker when the failed record carried\n"
    "        one, else None.\n"
    "    store_error: the execution store's error text, redacted.";

}  // namespace

constinit const ExceptionType kSoftTimeLimitExceeded{"_verided.SoftTimeLimitExceeded", kSoftTimeLimitExceededDoc,
                                                     &PyExc_Exception};
constinit const ExceptionType kGateUndetermined{"_verided.GateUndetermined", kGateUndeterminedDoc,
                                                &PyExc_RuntimeError};
constinit const ExceptionType kTerminalRecordNotWritten{"_verided.TerminalRecordNotWritten",
                                                        kTerminalRecordNotWrittenDoc, &PyExc_RuntimeError};

}  // namespace verided::py::workflow
