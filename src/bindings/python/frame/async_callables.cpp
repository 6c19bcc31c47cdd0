/*
 * Keeps coroutines out of callbacks that native code calls synchronously, and logs failures to
 * Python's logging. Both coroutine checks go through one query to the `inspect` module, but treat
 * its failure differently: the registration check hands the Python error to its caller, while the
 * call-time check drops it.
 */
#include "bindings/python/frame/async_callables.hpp"

#include "bindings/python/frame/py_calls.hpp"

namespace verided::py {

// Each step runs only if the one before gave an object, so the first failure falls through to the
// empty result with its Python error still pending. The caller must take or clear that error.
std::optional<bool> inspect_says(const char* predicate, PyObject* object) {
  PyRef inspect = pycall::import_module("inspect");
  PyRef test = inspect ? pycall::attr(inspect.get(), predicate) : PyRef();
  PyRef answer = test ? pycall::call1(test.get(), object) : PyRef();
  if (!answer) return std::nullopt;
  const int truth = PyObject_IsTrue(answer.get());
  if (truth < 0) return std::nullopt;
  return truth == 1;
}

std::string async_refusal_reason(std::string_view invoker) {
  return std::string(invoker) +
         " invokes the callback from a blocking worker while an asynchronous runtime may already be live on that "
         "thread; starting a nested runtime there would abort the interpreter rather than unwind. Call the async work "
         "from a synchronous function, or use a synchronous client.";
}

std::expected<void, ErrorValue> refuse_async_callable(PyObject* callable, std::string_view name,
                                                      std::string_view reason) {
  // Both predicates are needed: `inspect.iscoroutinefunction` is false for an `async def` that
  // contains `yield`, which only `isasyncgenfunction` recognises.
  for (const char* predicate : {"iscoroutinefunction", "isasyncgenfunction"}) {
    auto says = inspect_says(predicate, callable);
    if (!says) return std::unexpected(pending_error());
    if (*says)
      return std::unexpected(value_error(std::string(name) +
                                         " must be a synchronous `def`, not an `async def` or an async generator: " +
                                         std::string(reason)));
  }
  return {};
}

bool close_if_coroutine(PyObject* result) {
  auto coroutine = inspect_says("iscoroutine", result);
  if (!coroutine) {
    PyErr_Clear();
    return false;
  }
  if (!*coroutine) return false;
  PyRef closed = PyRef::steal(PyObject_CallMethod(result, "close", nullptr));
  if (!closed) PyErr_Clear();
  return true;
}

std::string result_type_name(PyObject* result) { return pycall::type_name(result).value_or("<unknown>"); }

void log_python_failure(const char* logger, std::string_view message, PyObject* exception) {
  // Whatever error is pending belongs to the caller's outcome, not to this call.
  PyObject *saved_type = nullptr, *saved_value = nullptr, *saved_trace = nullptr;
  // Fetching also clears the error indicator, so the calls below start without one. The three
  // references are owned here until `PyErr_Restore` takes them back, so no return may come
  // between.
  PyErr_Fetch(&saved_type, &saved_value, &saved_trace);
  PyRef logging = pycall::import_module("logging");
  PyRef get_logger = logging ? pycall::attr(logging.get(), "getLogger") : PyRef();
  PyRef name = PyRef::steal(PyUnicode_FromString(logger));
  PyRef log = get_logger && name ? pycall::call1(get_logger.get(), name.get()) : PyRef();
  PyRef error = log ? pycall::attr(log.get(), "error") : PyRef();
  PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  // The message is the only positional argument, so logging applies no % formatting and a literal
  // "%" in it is kept.
  PyRef args = error && text ? PyRef::steal(PyTuple_Pack(1, text.get())) : PyRef();
  PyRef kwargs = args ? PyRef::steal(PyDict_New()) : PyRef();
  // Resetting `kwargs` on failure skips the logging call below.
  if (kwargs && exception != nullptr && PyDict_SetItemString(kwargs.get(), "exc_info", exception) < 0) kwargs = PyRef();
  PyRef done = kwargs ? PyRef::steal(PyObject_Call(error.get(), args.get(), kwargs.get())) : PyRef();
  if (!done) PyErr_Clear();
  PyErr_Restore(saved_type, saved_value, saved_trace);
}

}  // namespace verided::py
