#include "bindings/python/pellix/py_tool_handler.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "async/blocking_pool.hpp"
#include "bindings/python/frame/async_callables.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/frame/value_convert.hpp"

namespace verided::py::pellix {

namespace agent = ::verided::pellix::agent;

namespace {

// Owns one reference to the handler object; every copy of the tool shares it.
class PyToolCallable {
 public:
  explicit PyToolCallable(PyObject* callable) : callable_(Py_NewRef(callable)) {}
  PyToolCallable(const PyToolCallable&) = delete;
  PyToolCallable& operator=(const PyToolCallable&) = delete;
  ~PyToolCallable() {
    // Past interpreter exit the object is left alone: the interpreter may be gone.
    if (interpreter_exiting()) return;
    if (gil_held())
      Py_DECREF(callable_);
    else
      defer_decref(callable_);
  }

  agent::ToolOutcome call(const core::ValueMap& arguments) const {
    if (interpreter_exiting()) return tool_failure("Python callback raised: interpreter is exiting");
    if (gil_held()) return call_locked(arguments);
    GilAcquire gil;
    return call_locked(arguments);
  }

 private:
  static agent::ToolOutcome tool_failure(std::string text) {
    return unexpected(::verided::pellix::llm::AgentError::tool_execution(std::move(text)));
  }

  agent::ToolOutcome call_locked(const core::ValueMap& arguments) const {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return tool_failure("input conversion: " + take_pending_error_text());
    for (const auto& [key, value] : arguments) {
      PyRef item = value_to_py(value);
      if (!item) return tool_failure("input conversion: " + take_pending_error_text());
      PyRef name = PyRef::steal(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
      if (!name || PyDict_SetItem(dict.get(), name.get(), item.get()) < 0)
        return tool_failure("dict set_item: " + take_pending_error_text());
    }
    PyRef result = pycall::call1(callable_, dict.get());
    if (!result) return tool_failure("Python callback raised: " + take_pending_exception_str());
    if (close_if_coroutine(result.get()))
      return tool_failure("Python callback returned a coroutine, which is never awaited: it was closed without "
                          "running; a tool handler must be a synchronous `def`");
    std::optional<core::Value> converted = py_to_value(result.get());
    if (!converted) return tool_failure("output conversion: " + take_pending_error_text());
    return std::move(*converted);
  }

  PyObject* callable_;
};

// A Python handler blocks the thread it runs on for the whole call. Without the interpreter
// lock on this thread the call goes to a blocking thread, so calls started together (a
// parallel batch) run side by side instead of one after another on the polling thread;
// while this thread holds the lock the call runs here, as no other thread could take it.
async::Task<agent::ToolOutcome> py_tool_call(std::shared_ptr<const PyToolCallable> handler, core::ValueMap arguments) {
  if (gil_held()) co_return handler->call(arguments);
  auto job = [handler, arguments = std::move(arguments)]() { return handler->call(arguments); };
  auto running = async::blocking(std::move(job));
  co_return co_await std::move(running);
}

}  // namespace

agent::ToolHandler make_py_tool_handler(PyObject* callable) {
  auto shared = std::make_shared<const PyToolCallable>(callable);
  return [shared](core::ValueMap arguments) { return py_tool_call(shared, std::move(arguments)); };
}

}  // namespace verided::py::pellix
