#include "bindings/python/velder/asgi/asgi_http_channel.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "async/loop_queue.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/native_exception.hpp"
#include "bindings/python/velder/asgi/asgi_messages.hpp"
#include "bindings/python/velder/typed_handlers.hpp"
#include "velder/asgi/asgi_dispatch.hpp"

namespace verided::py::velder::asgi {

namespace asgi = verided::velder::asgi;

// What a failed dispatch raises: a deferred error, or the native exception it threw, kept
// to be raised under the lock as any binding call raises it.
using DispatchFailure = std::variant<ErrorValue, std::exception_ptr>;
// The response messages of a finished dispatch, or what its call raises.
using DispatchOutcome = std::expected<std::vector<verided::velder::asgi::AsgiMessage>, DispatchFailure>;

namespace {

verided::velder::Extensions request_extensions(PyRef serving_loop) {
  verided::velder::Extensions extensions;
  if (serving_loop && serving_loop.get() != Py_None)
    extensions.insert(std::make_shared<const EventLoopExtension>(EventLoopExtension{std::move(serving_loop)}));
  return extensions;
}

// What a blocking call reports when the runtime stops under it.
constexpr const char* kRuntimeGone = "the runtime was shut down before the operation completed";

// Where one submitted request's outcome goes: kept for `submit` to return when the
// request ends before `submit` does, else into the future `submit` returned. Touched on
// the loop's thread alone, with the interpreter lock.
struct DispatchSlot {
  std::optional<DispatchOutcome> outcome;
  PyRef future;
};

void complete_future(PyObject* future, DispatchOutcome outcome);

void finish_on_loop(DispatchSlot& slot, DispatchOutcome outcome) {
  if (slot.future)
    complete_future(slot.future.get(), std::move(outcome));
  else
    slot.outcome = std::move(outcome);
}

// Arguments by value: they must outlive the suspension. The request ends on the loop's
// thread: its last step runs there already unless native work moved it to the runtime's
// workers, and then the outcome is handed back through the queue.
async::Task<void> run_dispatch(std::shared_ptr<const verided::velder::Router> router, DispatchInput input,
                               std::shared_ptr<DispatchSlot> slot, std::shared_ptr<async::LoopQueue> queue) {
  DispatchOutcome outcome;
  try {
    auto call = asgi::dispatch_http(std::move(router), std::move(input.scope), std::move(input.messages),
                                    std::move(input.extensions));
    auto result = co_await std::move(call);
    if (result)
      outcome = std::move(*result);
    else
      outcome = std::unexpected(dispatch_failure(result.error()));
  } catch (...) {
    outcome = std::unexpected(std::current_exception());
  }
  if (queue->running_here()) {
    finish_on_loop(*slot, std::move(outcome));
    co_return;
  }
  queue->post([slot = std::move(slot), outcome = std::move(outcome)]() mutable {
    finish_on_loop(*slot, std::move(outcome));
  });
}

// The exception `failure` raises, as an object. REQUIRES: the lock.
PyRef exception_of(const DispatchFailure& failure) {
  if (const auto* thrown = std::get_if<std::exception_ptr>(&failure))
    raise_native_exception(*thrown);
  else
    std::get<ErrorValue>(failure).raise();
  return take_pending_exception();
}

// True when the future needs no result (done, or its `done()` failed: reported).
bool already_done(PyObject* future) {
  PyRef done = PyRef::steal(PyObject_CallMethod(future, "done", nullptr));
  if (!done) {
    PyErr_WriteUnraisable(future);
    return true;
  }
  return PyObject_IsTrue(done.get()) != 0;
}

// The response dicts of an outcome, or what its call raises.
std::expected<PyRef, DispatchFailure> outcome_messages(DispatchOutcome outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  auto dicts = response_message_dicts(*outcome);
  if (!dicts) return std::unexpected(DispatchFailure{std::move(dicts.error())});
  return std::move(*dicts);
}

void complete_future(PyObject* future, DispatchOutcome outcome) {
  if (already_done(future)) return;
  std::expected<PyRef, DispatchFailure> messages = outcome_messages(std::move(outcome));
  PyRef value = messages ? std::move(*messages) : exception_of(messages.error());
  PyRef set = value ? PyRef::steal(PyObject_CallMethod(future, messages ? "set_result" : "set_exception", "O",
                                                       value.get()))
                    : PyRef();
  if (!set) PyErr_WriteUnraisable(future);
}

std::expected<int, ErrorValue> channel_fileno(const PyAsgiHttpChannel& self) { return self.queue->fd(); }

// The list of a request that ended inside `submit`, or the exception it raises.
std::expected<PyRef, ErrorValue> finished_messages(DispatchOutcome outcome) {
  std::expected<PyRef, DispatchFailure> messages = outcome_messages(std::move(outcome));
  if (messages) return std::move(*messages);
  if (const auto* thrown = std::get_if<std::exception_ptr>(&messages.error())) {
    raise_native_exception(*thrown);
    return std::unexpected(pending_error());
  }
  return std::unexpected(std::move(std::get<ErrorValue>(messages.error())));
}

std::expected<PyRef, ErrorValue> channel_submit(const PyAsgiHttpChannel& self, DictArg scope, ListRef request_messages,
                                                PyRef serving_loop) {
  PyObject* loop = serving_loop.get();  // held by the request's extension from here on
  auto input = read_dispatch_input(scope.dict.get(), request_messages.list.get(), std::move(serving_loop));
  if (!input) return std::unexpected(std::move(input.error()));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  if ((*runtime)->is_shut_down()) return std::unexpected(internal_fault(kRuntimeGone));
  auto slot = std::make_shared<DispatchSlot>();
  self.queue->start(run_dispatch(self.router, std::move(*input), slot, self.queue));
  if (slot->outcome) return finished_messages(std::move(*slot->outcome));
  PyRef future = PyRef::steal(PyObject_CallMethod(loop, "create_future", nullptr));
  if (!future) return std::unexpected(pending_error());
  slot->future = future.clone();
  return future;
}

std::expected<void, ErrorValue> channel_drain(const PyAsgiHttpChannel& self) {
  self.queue->run_ready();
  return {};
}

constexpr const char* kChannelDoc =
    "The HTTP path of an ASGI engine for one event loop (from `VelderAsgiEngine._http_channel()`).\n"
    "\n"
    "`submit` runs a request on the loop's thread as far as it can go there and returns its\n"
    "messages, or a future of the loop when it waits on another thread (a Python handler on\n"
    "a blocking thread, native I/O on the engine's runtime); `drain`, called by the loop\n"
    "whenever `fileno()` is readable, carries on the requests handed back to the loop and\n"
    "completes their futures. Used by `verided.velder.asgi.VelderAsgiApp`.";

constexpr const char* kFilenoDoc = "The eventfd that becomes readable when requests wait for `drain()`.";

constexpr const char* kSubmitDoc =
    "Run one ASGI http request; its messages, or a future of serving_loop for them.\n"
    "\n"
    "The arguments are read and checked as `VelderAsgiEngine.dispatch` reads them, and its\n"
    "errors are raised at once; the list (returned, or the future's result) is the one\n"
    "`dispatch` returns, and the exception (raised, or the future's) what `dispatch` raises.\n"
    "Call it on the loop's thread.";

constexpr const char* kDrainDoc =
    "Carry on the requests handed back to the loop and complete the futures of those that\n"
    "have finished (on the loop's thread); a future already done, a cancelled one, is skipped.";

}  // namespace

std::expected<DispatchInput, ErrorValue> read_dispatch_input(PyObject* scope, PyObject* request_messages,
                                                             PyRef serving_loop) {
  auto http_scope = read_http_scope(scope);
  if (!http_scope) return std::unexpected(std::move(http_scope.error()));
  auto messages = read_request_messages(request_messages);
  if (!messages) return std::unexpected(std::move(messages.error()));
  return DispatchInput{std::move(*http_scope), std::move(*messages), request_extensions(std::move(serving_loop))};
}

ErrorValue dispatch_failure(const asgi::AsgiError& error) { return runtime_error("ASGI dispatch failed: " + error.text()); }

std::expected<PyAsgiHttpChannel, ErrorValue> open_http_channel(GuardedRuntime runtime,
                                                               std::shared_ptr<const verided::velder::Router> router) {
  auto access = runtime.access();
  if (!access) return std::unexpected(std::move(access.error()));
  auto queue = async::LoopQueue::open(**access);
  if (!queue) return std::unexpected(runtime_error("cannot open the ASGI HTTP channel: " + queue.error()));
  return PyAsgiHttpChannel{std::move(runtime), std::move(router), std::move(*queue)};
}

}  // namespace verided::py::velder::asgi

namespace verided::py {

using namespace velder::asgi;

ClassDef<PyAsgiHttpChannel> PyClass<PyAsgiHttpChannel>::define() {
  return ClassDef<PyAsgiHttpChannel>("verided._verided._AsgiHttpChannel", kChannelDoc)
      .method<&channel_fileno>("fileno", kFilenoDoc, {})
      .method<&channel_submit>("submit", kSubmitDoc, {"scope", "request_messages", "serving_loop"})
      .method<&channel_drain>("drain", kDrainDoc, {});
}

}  // namespace verided::py
