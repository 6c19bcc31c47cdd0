/*
 * Runs a Python callable as an agent by turning the input into a str, calling it and turning the
 * answer into an agent result. PyCallbackAgent::run only forwards to call_python_agent, which
 * takes the interpreter lock itself. A Python failure on the way is converted to an error value
 * before the lock is released, so callers deal with a Result and not with a pending exception.
 */
#include "bindings/python/pellix/py_callback_agent.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "core/uuid.hpp"

namespace verided::py::pellix {

namespace agents = ::verided::pellix::agents;

namespace {

agents::AgentError callback_raised() {
  return agents::AgentError::tool_execution("Python callback failed: " + take_pending_error_text());
}

// An answer of 5 gives "callback must return str: 'int' object is not an instance of 'str'"; if
// the type's name cannot be read, "?" stands in and the lookup's own error is cleared.
agents::AgentError not_a_str(PyObject* answer) {
  PyRef type_name = PyRef::steal(PyType_GetName(Py_TYPE(answer)));
  std::optional<std::string> name = pycall::text_of(type_name.get());
  if (!type_name) PyErr_Clear();
  return agents::AgentError::tool_execution(fmt::format("callback must return str: '{}' object is not an instance of 'str'",
                                                        name.value_or("?")));
}

// The session id is new on each call, so two runs with the same input stay distinct.
agents::AgentResult one_shot_result(std::string response) {
  agents::AgentResult result;
  result.response = std::move(response);
  result.session_id = core::Uuid::new_v4();
  result.iterations = 1;
  return result;
}

}  // namespace

Result<agents::AgentResult, agents::AgentError> call_python_agent(PyObject* callback, const std::string& input) {
  // Past interpreter exit the lock can no longer be taken safely: the run fails instead.
  if (interpreter_exiting())
    return std::unexpected(agents::AgentError::tool_execution("Python callback failed: the interpreter is exiting"));
  // Declared before the references below, so that they are destroyed first, while the lock is
  // still held.
  GilAcquire gil;
  PyRef argument = PyRef::steal(PyUnicode_FromStringAndSize(input.data(), static_cast<Py_ssize_t>(input.size())));
  if (!argument) return std::unexpected(callback_raised());
  PyRef answer = PyRef::steal(PyObject_CallFunctionObjArgs(callback, argument.get(), nullptr));
  if (!answer) return std::unexpected(callback_raised());
  if (!PyUnicode_Check(answer.get())) return std::unexpected(not_a_str(answer.get()));
  Py_ssize_t size = 0;
  // The buffer belongs to the str object, so it is copied out before the answer is dropped; the
  // explicit size keeps embedded NUL characters.
  const char* data = PyUnicode_AsUTF8AndSize(answer.get(), &size);
  if (data == nullptr) {  // a lone surrogate has no UTF-8 form
    std::string why = take_pending_error_text();
    return std::unexpected(agents::AgentError::tool_execution("callback must return str: " + why));
  }
  return one_shot_result(std::string(data, static_cast<std::size_t>(size)));
}

async::Task<Result<agents::AgentResult, agents::AgentError>> PyCallbackAgent::run(std::string input) const {
  co_return call_python_agent(callback_.get(), input);
}

}  // namespace verided::py::pellix
