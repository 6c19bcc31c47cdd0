#include "bindings/python/velder/asgi/asgi_http_channel.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "async/task.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/native_exception.hpp"
#include "bindings/python/velder/asgi/asgi_messages.hpp"
#include "bindings/python/velder/typed_handlers.hpp"
#include "core/unique_fd.hpp"
#include "velder/asgi/asgi_dispatch.hpp"

namespace verided::py::velder::asgi {

namespace asgi = verided::velder::asgi;

// What a failed dispatch raises: a deferred error, or the native exception it threw, kept
// to be raised under the lock as any binding call raises it.
using DispatchFailure = std::variant<ErrorValue, std::exception_ptr>;
// The response messages of a finished dispatch, or what its call raises.
using DispatchOutcome = std::expected<std::vector<verided::velder::asgi::AsgiMessage>, DispatchFailure>;

class HttpCompletions {
 public:
  struct Finished {
    PyRef future;
    DispatchOutcome outcome;
  };

  // A new queue with its eventfd; the error text when the fd cannot be had.
  static std::expected<std::shared_ptr<HttpCompletions>, std::string> open();
  explicit HttpCompletions(int fd) : fd_(fd) {}
  HttpCompletions(const HttpCompletions&) = delete;
  HttpCompletions& operator=(const HttpCompletions&) = delete;

  int fd() const { return fd_.get(); }
  // Queues one finished request; signals the fd when the queue was empty. Any thread.
  void push(Finished finished);
  // Everything queued so far; resets the fd first, so a push that comes after signals it
  // again.
  std::vector<Finished> take();

 private:
  const verided::core::UniqueFd fd_;
  std::mutex mu_;
  std::vector<Finished> done_;
};

namespace {

verided::velder::Extensions request_extensions(PyRef serving_loop) {
  verided::velder::Extensions extensions;
  if (serving_loop && serving_loop.get() != Py_None)
    extensions.insert(std::make_shared<const EventLoopExtension>(EventLoopExtension{std::move(serving_loop)}));
  return extensions;
}

// What a blocking call reports when the runtime stops under it.
constexpr const char* kRuntimeGone = "the runtime was shut down before the operation completed";

// One submitted request on its way to the queue. Should its task be dropped unrun (the
// runtime shut down), the future still gets the failure the blocking call would raise.
class PendingDispatch {
 public:
  PendingDispatch(std::shared_ptr<HttpCompletions> completions, PyRef future)
      : completions_(std::move(completions)), future_(std::move(future)) {}
  PendingDispatch(PendingDispatch&&) noexcept = default;
  PendingDispatch& operator=(PendingDispatch&&) = delete;
  PendingDispatch(const PendingDispatch&) = delete;
  ~PendingDispatch() {
    if (completions_) finish(std::unexpected(internal_fault(kRuntimeGone)));
  }

  void finish(DispatchOutcome outcome) {
    std::shared_ptr<HttpCompletions> completions = std::move(completions_);
    completions->push({std::move(future_), std::move(outcome)});
  }

 private:
  std::shared_ptr<HttpCompletions> completions_;
  PyRef future_;
};

// Arguments by value: they must outlive the suspension.
async::Task<void> run_dispatch(std::shared_ptr<const verided::velder::Router> router, DispatchInput input,
                               PendingDispatch pending) {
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
  pending.finish(std::move(outcome));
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

void complete_future(HttpCompletions::Finished& finished) {
  PyObject* future = finished.future.get();
  if (already_done(future)) return;
  std::expected<PyRef, DispatchFailure> messages = std::unexpected(DispatchFailure{});
  if (!finished.outcome)
    messages = std::unexpected(std::move(finished.outcome.error()));
  else if (auto dicts = response_message_dicts(*finished.outcome))
    messages = std::move(*dicts);
  else
    messages = std::unexpected(std::move(dicts.error()));
  PyRef value = messages ? std::move(*messages) : exception_of(messages.error());
  PyRef set = value ? PyRef::steal(PyObject_CallMethod(future, messages ? "set_result" : "set_exception", "O",
                                                       value.get()))
                    : PyRef();
  if (!set) PyErr_WriteUnraisable(future);
}

std::expected<int, ErrorValue> channel_fileno(const PyAsgiHttpChannel& self) { return self.completions->fd(); }

std::expected<PyRef, ErrorValue> channel_submit(const PyAsgiHttpChannel& self, DictArg scope, ListRef request_messages,
                                                PyRef serving_loop) {
  PyObject* loop = serving_loop.get();  // held by the request's extension from here on
  auto input = read_dispatch_input(scope.dict.get(), request_messages.list.get(), std::move(serving_loop));
  if (!input) return std::unexpected(std::move(input.error()));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  PyRef future = PyRef::steal(PyObject_CallMethod(loop, "create_future", nullptr));
  if (!future) return std::unexpected(pending_error());
  (*runtime)->spawn(run_dispatch(self.router, std::move(*input), PendingDispatch(self.completions, future.clone())));
  return future;
}

std::expected<void, ErrorValue> channel_drain(const PyAsgiHttpChannel& self) {
  for (HttpCompletions::Finished& finished : self.completions->take()) complete_future(finished);
  return {};
}

constexpr const char* kChannelDoc =
    "The HTTP path of an ASGI engine for one event loop (from `VelderAsgiEngine._http_channel()`).\n"
    "\n"
    "`submit` starts a request on the engine's runtime and returns a future of the loop;\n"
    "`drain`, called by the loop whenever `fileno()` is readable, completes the futures of\n"
    "the requests that have finished. Used by `verided.velder.asgi.VelderAsgiApp`.";

constexpr const char* kFilenoDoc = "The eventfd that becomes readable when finished requests wait for `drain()`.";

constexpr const char* kSubmitDoc =
    "Start one ASGI http request and return a future of serving_loop for its messages.\n"
    "\n"
    "The arguments are read and checked as `VelderAsgiEngine.dispatch` reads them, and its\n"
    "errors are raised at once; the future's result is the list `dispatch` returns, or its\n"
    "exception what `dispatch` raises once the request has run. Call it on the loop's thread.";

constexpr const char* kDrainDoc =
    "Complete the futures of the requests that have finished (on the loop's thread); a\n"
    "future already done, a cancelled one, is skipped.";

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
  auto completions = HttpCompletions::open();
  if (!completions) return std::unexpected(runtime_error("cannot open the ASGI HTTP channel: " + completions.error()));
  return PyAsgiHttpChannel{std::move(runtime), std::move(router), std::move(*completions)};
}

std::expected<std::shared_ptr<HttpCompletions>, std::string> HttpCompletions::open() {
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  return std::make_shared<HttpCompletions>(fd);
}

void HttpCompletions::push(Finished finished) {
  bool was_empty = false;
  {
    std::lock_guard lock(mu_);
    was_empty = done_.empty();
    done_.push_back(std::move(finished));
  }
  if (!was_empty) return;
  const std::uint64_t one = 1;
  // Only a full counter refuses the write, and then the fd is readable already.
  while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

std::vector<HttpCompletions::Finished> HttpCompletions::take() {
  std::uint64_t count = 0;
  while (::read(fd_.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::vector<Finished> out;
  std::lock_guard lock(mu_);
  out.swap(done_);
  return out;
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
