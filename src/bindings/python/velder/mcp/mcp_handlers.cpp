/*
 * Wraps Python callables so that the MCP server can run them as asynchronous tool, resource and
 * prompt handlers. Each factory puts the callable behind a shared handle and returns a function
 * that starts a coroutine, which in turn runs a synchronous helper. The helper takes the
 * interpreter lock, converts the arguments, makes the call, refuses a coroutine result and checks
 * what came back. Python exceptions are turned into VelderError values and cleared before the
 * helper returns, so none stays pending on the worker thread.
 */
#include "bindings/python/velder/mcp/mcp_handlers.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/async_callables.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/velder/json_payload.hpp"

namespace verided::py::velder::mcp {

namespace ch = verided::velder::channels;
using core::json::Json;
using verided::velder::VelderError;

namespace {

// str() of the pending exception, which is cleared; the empty text when str() fails too.
std::string pending_exception_str() {
  // Taking the exception clears it first, so str() below runs with no error pending. The value is
  // null when there was nothing to take.
  PyRef value = take_normalised_exception().value;
  if (!value) return {};
  PyRef text = PyRef::steal(PyObject_Str(value.get()));
  Loader<std::string> loader;
  if (!text || !loader.load(text.get())) {
    // str() may have raised, or its text may not load as a C++ string; either way that second
    // error must not stay pending.
    PyErr_Clear();
    return {};
  }
  return loader.get();
}

VelderError adapter_error(std::string_view what) { return VelderError::invalid_input(std::string(what)); }
// The detail follows the fixed text directly, so the text brings its own separator: "Python tool
// handler raised: " with "bad id" gives "Python tool handler raised: bad id".
VelderError adapter_error(std::string_view what, std::string detail) {
  return VelderError::invalid_input(std::string(what) + detail);
}

// Passes one positional argument; the trailing nullptr ends the variadic list. Null means the
// callable raised and its exception is pending.
PyRef call_one(const PyRef& callable, PyObject* argument) {
  return PyRef::steal(PyObject_CallFunctionObjArgs(callable.get(), argument, nullptr));
}

// A coroutine from a plain function: closed unrun, and the caller told so, never its repr.
VelderError coroutine_result(std::string_view what) {
  return VelderError::unawaited_coroutine(fmt::format(
      "the Python {} handler's coroutine was closed without running; the handler must be a synchronous `def`", what));
}

Result<Json, VelderError> call_tool_now(const PyRef& handler, const Json& arguments) {
  // Declared first so that it is destroyed last: the PyRef locals below give up their references
  // while the interpreter lock is still held.
  GilAcquire gil;
  PyRef args = json_to_py(arguments);
  if (!args) return std::unexpected(adapter_error("failed to convert tool args: ", pending_exception_str()));
  PyRef result = call_one(handler, args.get());
  if (!result) return std::unexpected(adapter_error("Python tool handler raised: ", pending_exception_str()));
  // Checked before conversion, since a coroutine would otherwise be reported as a value JSON
  // cannot carry.
  if (close_if_coroutine(result.get())) return std::unexpected(coroutine_result("tool"));
  // A result JSON cannot carry is the handler's fault; the caller is told which field and type.
  auto json = py_to_json_value(result.get());
  if (!json) return std::unexpected(VelderError::unwritable_result(pending_exception_str()));
  return std::move(*json);
}

Result<std::string, VelderError> read_resource_now(const PyRef& handler, const std::string& uri) {
  GilAcquire gil;
  PyRef argument = PyRef::steal(ToPython<std::string>::convert(uri));
  // A URI that cannot become a Python str is reported under the same text as a raising handler.
  if (!argument) return std::unexpected(adapter_error("Python resource handler raised: ", pending_exception_str()));
  PyRef result = call_one(handler, argument.get());
  if (!result) return std::unexpected(adapter_error("Python resource handler raised: ", pending_exception_str()));
  if (close_if_coroutine(result.get())) return std::unexpected(coroutine_result("resource"));
  Loader<std::string> text;
  if (!text.load(result.get()))
    return std::unexpected(adapter_error("resource handler must return str, got: ", take_pending_error_text()));
  return text.get();
}

// A message dict's text field, under the adapter's texts for `key`.
Result<std::string, VelderError> message_field(PyObject* message, const char* key) {
  PyObject* value = PyDict_GetItemString(message, key);  // borrowed; never raises
  if (value == nullptr) return std::unexpected(adapter_error(fmt::format("message dict must have '{}' key", key)));
  Loader<std::string> text;
  if (!text.load(value))
    return std::unexpected(
        adapter_error(fmt::format("message '{}' must be a string: ", key), take_pending_error_text()));
  return text.get();
}

// The map iterates in key order, so the handler sees its arguments sorted by name and not in the
// order the client sent them.
PyRef arguments_dict(const std::map<std::string, std::string>& arguments) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [key, value] : arguments) {
    PyRef v = PyRef::steal(ToPython<std::string>::convert(value));
    if (!v || PyDict_SetItemString(dict.get(), key.c_str(), v.get()) < 0) return {};
  }
  return dict;
}

Result<std::vector<ch::PromptMessage>, VelderError> run_prompt_now(const PyRef& handler,
                                                                   const std::map<std::string, std::string>& args) {
  GilAcquire gil;
  PyRef dict = arguments_dict(args);
  if (!dict) return std::unexpected(adapter_error("failed to build arguments dict: ", pending_exception_str()));
  PyRef result = call_one(handler, dict.get());
  if (!result) return std::unexpected(adapter_error("Python prompt handler raised: ", pending_exception_str()));
  if (close_if_coroutine(result.get())) return std::unexpected(coroutine_result("prompt"));
  // Only a list or a subclass passes; a tuple or a generator is refused. An empty list is valid
  // and gives no messages.
  if (!PyList_Check(result.get())) return std::unexpected(adapter_error("prompt handler must return a list of message dicts"));
  std::vector<ch::PromptMessage> out;
  for (Py_ssize_t i = 0; i < PyList_Size(result.get()); ++i) {
    // The list belongs to the handler, so its size is read again on each pass, and the message
    // gets its own reference while its borrowed fields are read.
    PyRef message = PyRef::borrow(PyList_GetItem(result.get(), i));
    if (!PyDict_Check(message.get()))
      return std::unexpected(adapter_error("each message must be a dict with 'role' and 'content'"));
    auto role = message_field(message.get(), "role");
    if (!role) return std::unexpected(std::move(role.error()));
    auto content = message_field(message.get(), "content");
    if (!content) return std::unexpected(std::move(content.error()));
    // Keys other than "role" and "content" are ignored. One bad message fails the whole prompt,
    // and those already collected are dropped.
    out.push_back(ch::PromptMessage{std::move(*role), std::move(*content)});
  }
  return out;
}

// The coroutines take their handler by shared handle and their arguments by value.
async::Task<Result<Json, VelderError>> tool_task(std::shared_ptr<const PyRef> handler, Json arguments) {
  // The parameters live in the coroutine frame, so they stay valid if the task runs after the
  // function that started it has returned. There is no suspension point inside, so the handler
  // occupies its thread until it finishes.
  co_return call_tool_now(*handler, arguments);
}
async::Task<Result<std::string, VelderError>> resource_task(std::shared_ptr<const PyRef> handler, std::string uri) {
  co_return read_resource_now(*handler, uri);
}
async::Task<Result<std::vector<ch::PromptMessage>, VelderError>> prompt_task(std::shared_ptr<const PyRef> handler,
                                                                            std::map<std::string, std::string> args) {
  co_return run_prompt_now(*handler, args);
}

}  // namespace

ch::ToolFn python_tool_handler(PyRef handler) {
  // Copies of the returned function share this one PyRef, so copying the function leaves the
  // Python reference count alone and needs no interpreter lock. The prompt and resource factories
  // do the same.
  auto shared = std::make_shared<const PyRef>(std::move(handler));
  return [shared](Json arguments) { return tool_task(shared, std::move(arguments)); };
}

ch::ResourceFn python_resource_handler(PyRef handler) {
  auto shared = std::make_shared<const PyRef>(std::move(handler));
  return [shared](std::string uri) { return resource_task(shared, std::move(uri)); };
}

ch::PromptFn python_prompt_handler(PyRef handler) {
  auto shared = std::make_shared<const PyRef>(std::move(handler));
  return [shared](std::map<std::string, std::string> args) { return prompt_task(shared, std::move(args)); };
}

}  // namespace verided::py::velder::mcp
