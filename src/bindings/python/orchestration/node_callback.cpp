/*
 * Runs a Python callable as the executor of plan nodes. `python_node_executor` returns a function
 * that starts one `execute_through` task per request; the task renders the spec, calls Python
 * under the interpreter lock and turns the answer into a node output or a node error text. Python
 * exceptions therefore end as node failures and do not travel through the engine.
 */
#include "bindings/python/orchestration/node_callback.hpp"

#include <utility>

#include "bindings/python/frame/async_callables.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_calls.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;

namespace py_callback {

namespace {

// The explicit size keeps embedded NUL characters; text that is not valid UTF-8 gives null with a
// Python error pending.
PyRef text_object(const std::string& text) {
  return PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// (node_id, spec_json or None), or null with the error pending.
PyRef callback_arguments(const std::string& node_id, const std::optional<std::string>& spec_json) {
  PyRef id = text_object(node_id);
  if (!id) return {};
  PyRef spec = spec_json ? text_object(*spec_json) : PyRef::borrow(Py_None);
  if (!spec) return {};
  // The tuple takes its own references, so `id` and `spec` can release theirs on return.
  return PyRef::steal(PyTuple_Pack(2, id.get(), spec.get()));
}

// Needs the interpreter lock and a pending Python error.
CallbackAnswer raised() { return std::string("Python callback failed: ") + take_pending_error_text(); }

}  // namespace

CallbackAnswer expect_string_result(const NodeCallable& callable, const std::string& node_id,
                                    const std::optional<std::string>& spec_json) {
  // Past interpreter exit the lock can no longer be taken safely: the node fails instead.
  if (interpreter_exiting()) return std::string("Python callback failed: the interpreter is exiting");
  // Declared before the `PyRef` locals so that it is destroyed after them: their references are
  // dropped while the lock is still held.
  GilAcquire gil;
  PyRef args = callback_arguments(node_id, spec_json);
  if (!args) return raised();
  PyRef answer = PyRef::steal(PyObject_Call(callable.object.get(), args.get(), nullptr));
  if (!answer) return raised();
  // Tested before the string check, which would otherwise reject an `async def` callback with a
  // less helpful message.
  if (close_if_coroutine(answer.get()))
    return std::string("Python callback returned a coroutine, which is never awaited: it was closed without running; "
                       "the callback must be a synchronous `def` returning a string");
  if (!PyUnicode_Check(answer.get())) return std::string("Python callback must return a string result");
  Py_ssize_t size = 0;
  // The buffer belongs to the `answer` object, so it must be read before that reference goes.
  const char* data = PyUnicode_AsUTF8AndSize(answer.get(), &size);
  if (data == nullptr) return raised();  // a lone surrogate has no UTF-8 form
  return agents::node_output_from_text(std::string_view(data, static_cast<std::size_t>(size)));
}

}  // namespace py_callback

namespace {

std::optional<std::string> spec_text(const agents::NodeExecutionRequest& request) {
  if (!request.spec) return std::nullopt;
  return agents::designed_spec_json(*request.spec);
}

// Parameters are taken by value because the coroutine frame must own them. There is no suspension
// inside, so the Python call blocks the thread running the task.
async::Task<agents::NodeExecutorResult> execute_through(std::shared_ptr<const NodeCallable> callable,
                                                        agents::NodeExecutionRequest request) {
  auto answer = py_callback::expect_string_result(*callable, request.node_id, spec_text(request));
  if (auto* failure = std::get_if<std::string>(&answer)) co_return agents::NodeErrorText{std::move(*failure)};
  co_return std::get<core::json::Json>(std::move(answer));
}

}  // namespace

agents::NodeExecutor python_node_executor(std::shared_ptr<const NodeCallable> callable) {
  return [callable = std::move(callable)](agents::NodeExecutionRequest request) {
    // The handle is copied into each task, which keeps the callable alive independently of this
    // closure.
    return execute_through(callable, std::move(request));
  };
}

}  // namespace verided::py::orchestration
