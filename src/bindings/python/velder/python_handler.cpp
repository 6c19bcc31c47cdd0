#include "bindings/python/velder/python_handler.hpp"

#include <utility>

#include "async/blocking_pool.hpp"
#include "bindings/python/frame/async_callables.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/json_values.hpp"
#include "bindings/python/frame/new_context.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/json/writer.hpp"
#include "observability/diag.hpp"

namespace verided::py::velder {

namespace obs = verided::observability;
using verided::velder::HandlerResult;
using verided::velder::VelderError;

namespace {

struct RaisedException {
  std::string message;
  std::optional<std::string> qualname;
};

// Takes the pending exception: its str() and its class's `__qualname__`.
RaisedException take_raised() {
  auto [t, v, tb] = take_normalised_exception();
  RaisedException out;
  if (v) {
    PyRef text = PyRef::steal(PyObject_Str(v.get()));
    out.message = pycall::text_of(text.get()).value_or(std::string());
    PyErr_Clear();
  }
  if (t) out.qualname = pycall::text_attr(t.get(), "__qualname__");
  return out;
}

VelderError overridden_error(const verided::velder::StatusOverride& entry, const std::string& class_name) {
  obs::emit(obs::Level::Debug, kLogTarget, "register_exception override matched a handler raise",
            {{"status", std::to_string(entry.status)}});
  std::string body = "{\"code\":";
  core::json::write_string(body, entry.code);
  body += ",\"error\":";
  core::json::write_string(body, entry.status >= 500 ? "Internal server error" : "Request rejected");
  body += '}';
  return VelderError::typed_status_with_headers(entry.status, std::move(body), {{"x-velder-error-class", class_name}});
}

VelderError raised_error(ExceptionOverrides* overrides) {
  RaisedException raised = take_raised();
  if (overrides != nullptr && raised.qualname) {
    if (auto entry = overrides->find(*raised.qualname)) return overridden_error(*entry, *raised.qualname);
  }
  return VelderError::invalid_input("Python handler raised: " + raised.message);
}

// A coroutine given back by a handler that nothing awaits: closed by the caller, named here.
VelderError coroutine_result_error() {
  return VelderError::unawaited_coroutine(
      "the Python handler's coroutine was closed without running; register an `async def` with handler_extract, "
      "which awaits it");
}

// Why a handler's result cannot be answered: the JSON conversion's refusal, which names the
// field and its type, where it finds one; else the value converter's own (an integer past
// 64 bits, which inputs and results hold as Values). Takes the pending error.
VelderError unwritable(PyObject* result) {
  std::string refusal = take_pending_exception_str();
  if (!py_to_json(result)) refusal = take_pending_exception_str();
  return VelderError::unwritable_result(std::move(refusal));
}

HandlerResult plain_call(const PyRef& callable, ExceptionOverrides* overrides, core::ValueMap inputs) {
  PyRef dict = value_map_to_py_dict(inputs);
  if (!dict) return std::unexpected(VelderError::invalid_input("failed to convert inputs: " + take_pending_exception_str()));
  PyRef result = PyRef::steal(PyObject_CallFunctionObjArgs(callable.get(), dict.get(), nullptr));
  if (!result) return std::unexpected(raised_error(overrides));
  if (close_if_coroutine(result.get())) return std::unexpected(coroutine_result_error());
  auto value = py_to_value(result.get());
  if (!value) return std::unexpected(unwritable(result.get()));
  return std::move(*value);
}

// The call of a route-style endpoint: every failure of the request is InvalidInput naming its
// step; a result that cannot be answered is the handler's (UnwritableResult). The
// inputs and the result are released as soon as they are converted.
HandlerResult endpoint_call(const PyRef& callable, ExceptionOverrides*, core::ValueMap inputs) {
  PyRef dict = value_map_to_py_dict(inputs);
  inputs = core::ValueMap{};
  if (!dict) return std::unexpected(VelderError::invalid_input("failed to convert inputs: " + take_pending_error_text()));
  PyRef result = PyRef::steal(PyObject_CallFunctionObjArgs(callable.get(), dict.get(), nullptr));
  dict.reset();
  if (!result) return std::unexpected(VelderError::invalid_input("handler error: " + take_pending_exception_str()));
  if (close_if_coroutine(result.get())) return std::unexpected(coroutine_result_error());
  auto value = py_to_value(result.get());
  if (!value) return std::unexpected(unwritable(result.get()));
  result.reset();
  return std::move(*value);
}

// One request's work, run with the interpreter lock on a blocking thread.
using Body = HandlerResult (*)(const PyRef& callable, ExceptionOverrides* overrides, core::ValueMap inputs);

// Runs the call on a blocking thread that keeps its thread state between requests, each
// request in a context of its own.
template <Body Call>
HandlerResult run_with_lock(const PyRef& callable, ExceptionOverrides* overrides, core::ValueMap inputs) {
  GilAcquire gil(GilAcquire::ThreadState::Kept);
  return run_in_new_context([&] { return Call(callable, overrides, std::move(inputs)); });
}

constexpr Body plain_body = &run_with_lock<&plain_call>;
constexpr Body endpoint_body = &run_with_lock<&endpoint_call>;

// Arguments by value: they must outlive the suspension.
async::Task<HandlerResult> call_on_blocking_thread(Body body, std::shared_ptr<const PyRef> callable,
                                                   std::shared_ptr<ExceptionOverrides> overrides,
                                                   core::ValueMap inputs) {
  auto job = [body, callable, overrides, inputs = std::move(inputs)]() mutable {
    return body(*callable, overrides.get(), std::move(inputs));
  };
  auto task = async::blocking(std::move(job));
  co_return co_await std::move(task);
}

class PythonHandler final : public verided::velder::VelderHandler {
 public:
  PythonHandler(Body body, PyRef callable, std::vector<verided::velder::HandlerParam> params,
                std::shared_ptr<ExceptionOverrides> overrides)
      : body_(body),
        callable_(std::make_shared<const PyRef>(std::move(callable))),
        params_(std::move(params)),
        overrides_(std::move(overrides)) {}

  async::Task<HandlerResult> call(core::ValueMap inputs) const override {
    return call_on_blocking_thread(body_, callable_, overrides_, std::move(inputs));
  }
  std::vector<verided::velder::HandlerParam> params() const override { return params_; }

 private:
  Body body_;
  std::shared_ptr<const PyRef> callable_;
  std::vector<verided::velder::HandlerParam> params_;
  std::shared_ptr<ExceptionOverrides> overrides_;
};

}  // namespace

std::shared_ptr<const verided::velder::VelderHandler> make_python_handler(PyRef callable, std::vector<verided::velder::HandlerParam> params,
                                                                 std::shared_ptr<ExceptionOverrides> overrides) {
  return std::make_shared<const PythonHandler>(plain_body, std::move(callable), std::move(params), std::move(overrides));
}

std::shared_ptr<const verided::velder::VelderHandler> make_endpoint_handler(PyRef callable,
                                                                   std::vector<verided::velder::HandlerParam> params) {
  return std::make_shared<const PythonHandler>(endpoint_body, std::move(callable), std::move(params), nullptr);
}

void warn_if_coroutine_handler(PyObject* callable, const std::string& name) {
  PyRef inspect = pycall::import_module("inspect");
  PyRef check = inspect ? pycall::attr(inspect.get(), "iscoroutinefunction") : PyRef();
  PyRef answer = check ? pycall::call1(check.get(), callable) : PyRef();
  const bool coroutine = answer && PyObject_IsTrue(answer.get()) == 1;
  PyErr_Clear();
  if (coroutine)
    obs::emit(obs::Level::Warn, kLogTarget,
              "velder.handler: async def plain handler is never awaited; its requests fail. Use handler_extract",
              {{"handler", name}});
}

}  // namespace verided::py::velder
