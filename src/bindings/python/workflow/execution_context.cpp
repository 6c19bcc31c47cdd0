/*
 * Gives a Python callback a read-only view of its run and a way to notice that it should stop. The
 * callback node fills a PyExecutionContext and passes it to new_execution_context_object, which
 * wraps it as a Python object. Python code then reads the two ids and calls check_cancellation,
 * which polls the tokens without waiting and reports a fired one as an exception.
 */
#include "bindings/python/workflow/execution_context.hpp"

#include "bindings/python/workflow/workflow_exceptions.hpp"

namespace verided::py::workflow {

namespace {

constexpr const char kExecutionContextDoc[] =
    "Execution context of a Python callback node: a subset of the core execution context.\n"
    "\n"
    "The runtime constructs one when a callback declares two parameters\n"
    "(``def fn(inputs, ctx)``) and passes it as the second positional argument.\n"
    "Single-parameter callbacks keep working: the callback is inspected at registration\n"
    "and ``ctx`` is passed only when its signature accepts it.\n"
    "\n"
    "``check_cancellation()`` polls the soft time-limit watchdog and the external cancel\n"
    "token: it returns ``None`` when neither has fired, raises ``SoftTimeLimitExceeded``\n"
    "when the soft watchdog has fired and ``RuntimeError`` when only the external cancel\n"
    "token has. Long bodies should call it between batches so that the run can wind down\n"
    "before the hard timeout aborts it.";

constexpr const char kCheckDoc[] =
    "Polls the run's soft time-limit and cancellation tokens.\n"
    "\n"
    "Returns None when neither has fired. Raises SoftTimeLimitExceeded when the soft\n"
    "time-limit watchdog has fired, RuntimeError when the run was cancelled.";

// A token that is absent counts as not fired, so a context with neither token returns normally on
// every call.
std::expected<void, ErrorValue> check_cancellation(const PyExecutionContext& ctx) {
  // Tested before the other token: when both have fired, the caller gets SoftTimeLimitExceeded and
  // not RuntimeError, as the class documentation promises.
  if (ctx.soft_limit && ctx.soft_limit->is_cancelled())
    return std::unexpected(custom_error(kSoftTimeLimitExceeded, "workflow soft time-limit exceeded"));
  if (ctx.cancellation && ctx.cancellation->is_cancelled())
    return std::unexpected(runtime_error("node execution was cancelled"));
  return {};
}

}  // namespace

// Takes the context by value and moves it on, so the ids and tokens end up owned by the new
// object.
PyObject* new_execution_context_object(PyExecutionContext context) {
  return ToPython<PyExecutionContext>::convert(std::move(context));
}

}  // namespace verided::py::workflow

namespace verided::py {

ClassDef<workflow::PyExecutionContext> PyClass<workflow::PyExecutionContext>::define() {
  using namespace workflow;
  return ClassDef<PyExecutionContext>("verided.ExecutionContext", kExecutionContextDoc)
      .frozen_field<&PyExecutionContext::run_id>("run_id", "The unique run identifier for this workflow execution.")
      .frozen_field<&PyExecutionContext::node_id>("node_id",
                                                  "The id of the node whose callback is currently executing.")
      .method<&check_cancellation>("check_cancellation", kCheckDoc);
}

}  // namespace verided::py
