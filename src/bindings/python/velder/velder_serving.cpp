// start(), run(), serve() and shutdown() of the Python `Velder` application, with the
// lifespan shutdown callback run after the server stopped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <pthread.h>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/velder/velder_app.hpp"
#include "observability/diag.hpp"
#include "velder/server/console_interrupt.hpp"
#include "velder/server/serve.hpp"

namespace verided::py::velder {

namespace obs = verided::observability;

namespace {

// Raised when take_for_serving succeeds but yields no application, which means an earlier start
// already took it.
constexpr const char* kAlreadyStarted = "Velder.start() has already been called; this Velder instance is consumed.";
// "verided-velder-shutdown-cb", cut to the 15 bytes a Linux thread name keeps.
constexpr const char* kShutdownCallbackThread = "verided-vel-scb";

void log_info(const char* message) { obs::emit(obs::Level::Info, kLogTarget, message, {}); }

// Serves `app` until the token is cancelled: by shutdown(), or by a console interrupt while
// the interrupt watch is installed. The previous SIGINT disposition is restored on return.
Result<void, verided::velder::VelderError> serve_until_signalled(async::Runtime& runtime, verided::velder::Velder app,
                                                        async::CancellationToken token) {
  // The handler gets its own copy of the token, and cancelling that copy ends the serve call
  // below. The early return keeps a second interrupt from logging and cancelling again. The
  // variable must stay in scope until block_on returns, because it holds the watch.
  auto interrupt = verided::velder::server::ConsoleInterrupt::install([token] {
    if (token.is_cancelled()) return;
    log_info("velder.shutdown.sigint");
    token.cancel();
  });
  // A failed install is not fatal: serving goes on, and the token can still be cancelled through
  // the shutdown slot.
  if (!interrupt)
    obs::emit(obs::Level::Warn, kLogTarget,
              "velder.shutdown.sigint: console interrupt handler unavailable; waiting for shutdown()",
              {{"error", interrupt.error()}});
  return runtime.block_on(verided::velder::server::serve(std::move(app), std::move(token)));
}

// ---- lifespan shutdown callback

enum class LifespanOutcome { None, Ok, Raised, WorkerLost, TimedOut };

struct LifespanResult {
  // None means that no callback was registered. The exception field is filled only for Raised and
  // timeout_message only for TimedOut.
  LifespanOutcome outcome = LifespanOutcome::None;
  PyRef exception;
  std::string timeout_message;
};

// What the callback thread hands back.
struct CallbackChannel {
  std::mutex mu;
  std::condition_variable cv;
  bool delivered = false;
  bool finished = false;
  PyRef exception;  // null: it returned
};

// Calls `callback` with the interpreter lock held: null when it returned, else the
// exception it raised.
PyRef call_lifespan_callback(const PyRef& callback) {
  // A null result means the call raised. The exception is then taken off this thread, so it can be
  // handed to another one as a plain object.
  PyRef result = PyRef::steal(PyObject_CallNoArgs(callback.get()));
  if (result) return {};
  return take_pending_exception();
}

// Falls back to an empty string when str() itself raises or its result cannot be converted, and
// clears that second error so that it does not stay pending.
std::string exception_str(const PyRef& exception) {
  PyRef text = PyRef::steal(PyObject_Str(exception.get()));
  Loader<std::string> loader;
  if (text && loader.load(text.get())) return loader.get();
  PyErr_Clear();
  return {};
}

// Logs the failure but keeps the exception object, so that combine can attach it as a cause if
// serving failed too.
LifespanResult outcome_of_raise(PyRef exception, std::string error_text) {
  obs::emit(obs::Level::Warn, kLogTarget, "lifespan shutdown callback raised; continuing", {{"error", error_text}});
  return {LifespanOutcome::Raised, std::move(exception), {}};
}

// No thread could be started: the callback runs here, without a time limit.
LifespanResult run_callback_inline(const PyRef& callback) {
  PyRef raised = call_lifespan_callback(callback);
  if (!raised) return {LifespanOutcome::Ok, {}, {}};
  // Builds the log text from type and message: ValueError("bad port") gives "ValueError: bad
  // port". If the type name cannot be read, "Exception" stands in for it.
  PyRef type_name = PyRef::steal(PyType_GetName(Py_TYPE(raised.get())));
  Loader<std::string> name;
  std::string rendered = (type_name && name.load(type_name.get()) ? name.get() : std::string("Exception")) + ": " +
                         exception_str(raised);
  // A failed type name lookup can leave an error pending, which must not leak into the caller's
  // result.
  PyErr_Clear();
  return outcome_of_raise(std::move(raised), std::move(rendered));
}

// The callable is taken out under its lock (so it runs at most once), and the lock is let
// go before the wait: a thread holding the interpreter lock may want it meanwhile.
LifespanResult run_lifespan_shutdown(VelderBinding& b) {
  PyRef callback;
  std::uint64_t timeout = 0;
  {
    std::lock_guard lock(b.lifespan_mu);
    callback = std::move(b.lifespan_shutdown);
    timeout = b.lifespan_shutdown_timeout_secs;
  }
  if (!callback) return {};
  obs::emit(obs::Level::Info, kLogTarget, "velder.engine.lifespan.shutdown.start",
            {{"timeout_secs", std::to_string(timeout)}});
  // Channel and callback are shared with the thread because it is detached and may outlive this
  // call after a timeout. The thread gets a clone, so the original reference is still here for the
  // inline fallback.
  auto channel = std::make_shared<CallbackChannel>();
  auto shared_callback = std::make_shared<PyRef>(callback.clone());
  try {
    std::thread([channel, shared_callback] {
      pthread_setname_np(pthread_self(), kShutdownCallbackThread);
      PyRef raised;
      {
        // The interpreter lock covers the call and the release of the callable, since dropping a
        // Python reference needs it. It is given up before the channel's mutex is taken, so this
        // thread never holds both.
        GilAcquire gil;
        raised = call_lifespan_callback(*shared_callback);
        shared_callback->reset();
      }
      std::lock_guard guard(channel->mu);
      channel->exception = std::move(raised);
      channel->delivered = true;
      channel->finished = true;
      channel->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return run_callback_inline(callback);
  }
  bool delivered = false;
  PyRef raised;
  {
    // The callback thread needs the interpreter lock to run, so waiting with it held would block
    // the callback until the time limit. The mutex guard is declared later and so released first,
    // which means the lock is not reacquired while the mutex is held.
    GilRelease unlocked;
    std::unique_lock guard(channel->mu);
    // Tested before the first wait and after each wake-up, so a callback that finished early or a
    // spurious wake-up is handled correctly.
    const auto ready = [&] { return channel->finished; };
    const auto limit = std::chrono::seconds(timeout);
    // Adding a huge timeout to the current time would overflow the clock. With 64-bit nanoseconds
    // the maximum is 9223372036 seconds, so anything above half of it, 4611686018, waits without a
    // limit. A timeout of 0 takes the other branch and gives up at once unless the callback has
    // already finished.
    if (timeout > static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::steady_clock::duration::max()).count() / 2))
      channel->cv.wait(guard, ready);
    else
      channel->cv.wait_until(guard, std::chrono::steady_clock::now() + limit, ready);
    delivered = channel->delivered;
    raised = std::move(channel->exception);
    if (!channel->finished) delivered = false;
  }
  if (!delivered && !channel->finished) {
    // The callback is not stopped: its thread runs on with its own shares of channel and callable.
    // The message travels in the result, and combine turns it into a TimeoutError.
    std::string message = "lifespan shutdown callback exceeded graceful_shutdown_timeout_secs=" + std::to_string(timeout);
    obs::emit(obs::Level::Warn, kLogTarget,
              "velder.engine.lifespan.shutdown.timeout: callback exceeded graceful_shutdown_timeout_secs; detaching "
              "worker and continuing",
              {{"timeout_secs", std::to_string(timeout)}});
    return {LifespanOutcome::TimedOut, {}, std::move(message)};
  }
  if (!delivered) {
    obs::emit(obs::Level::Warn, kLogTarget, "velder.engine.lifespan.shutdown: worker thread disconnected before result",
              {});
    return {LifespanOutcome::WorkerLost, {}, {}};
  }
  if (raised) {
    std::string text = exception_str(raised);
    return outcome_of_raise(std::move(raised), std::move(text));
  }
  log_info("velder.engine.lifespan.shutdown.ok");
  return {LifespanOutcome::Ok, {}, {}};
}

// ---- combining the outcomes

PyRef timeout_exception(const std::string& message) {
  return PyRef::steal(PyObject_CallFunction(PyExc_TimeoutError, "s", message.c_str()));
}

// Raises `error` with `cause` as its __cause__; the pending error to return.
ErrorValue with_cause(const ErrorValue& error, PyRef cause) {
  // Raising first lets the interpreter build the exception. Normalizing then guarantees a real
  // instance to carry the cause, and PyException_SetCause takes over the reference, hence
  // release(). A null cause leaves the error without one.
  error.raise();
  if (!cause) return pending_error();
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  PyException_SetCause(value, cause.release());
  PyErr_Restore(type, value, trace);
  return pending_error();
}

// A serving failure takes precedence, with the callback's exception or timeout as its __cause__.
// After a clean serve only a timeout becomes an error; a callback that raised has merely been
// logged.
std::expected<void, ErrorValue> combine(const Result<void, verided::velder::VelderError>& served, LifespanResult lifespan) {
  if (served) {
    if (lifespan.outcome == LifespanOutcome::TimedOut)
      return std::unexpected(ErrorValue{ErrorType{&PyExc_TimeoutError}, lifespan.timeout_message, {}});
    return {};
  }
  ErrorValue start_error = runtime_error("server start failed: " + served.error().message());
  switch (lifespan.outcome) {
    case LifespanOutcome::Raised:
      return std::unexpected(with_cause(start_error, std::move(lifespan.exception)));
    case LifespanOutcome::TimedOut:
      return std::unexpected(with_cause(start_error, timeout_exception(lifespan.timeout_message)));
    default:
      return std::unexpected(std::move(start_error));
  }
}

}  // namespace

// Blocks until the server ends, then runs the lifespan callback, also when serving failed. Runtime
// access is checked before the application is taken, so a refusal there does not consume the
// application.
std::expected<void, ErrorValue> velder_start(const PyVelder& self) {
  std::shared_ptr<VelderBinding> b = self.binding;
  auto runtime = b->runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto taken = b->take_for_serving();
  if (!taken) return std::unexpected(std::move(taken.error()));
  std::optional<verided::velder::Velder>& app = *taken;
  if (!app) return std::unexpected(runtime_error(kAlreadyStarted));
  async::CancellationToken token;
  {
    // The slot must hold a copy of the token before serving begins, since velder_shutdown finds
    // the running server only through it.
    std::lock_guard lock(b->shutdown_slot->mu);
    b->shutdown_slot->sender = token;
  }
  Result<void, verided::velder::VelderError> served;
  {
    // Released for the whole serve, so that other Python threads can run and call shutdown()
    // meanwhile.
    GilRelease unlocked;
    served = serve_until_signalled(**runtime, std::move(*app), token);
  }
  {
    // Emptied before the callback runs, so a shutdown() from then on finds nothing to cancel.
    std::lock_guard lock(b->shutdown_slot->mu);
    b->shutdown_slot->sender.reset();
  }
  return combine(served, run_lifespan_shutdown(*b));
}

// Swapping the token out under the lock makes a repeated call a no-op, as is a call with no server
// running. Cancelling happens after the lock is released. The "programmatic" line is skipped if an
// interrupt had already cancelled the token.
void velder_shutdown(const PyVelder& self) {
  std::optional<async::CancellationToken> sender;
  {
    std::lock_guard lock(self.binding->shutdown_slot->mu);
    sender.swap(self.binding->shutdown_slot->sender);
  }
  if (!sender) return;
  log_info("velder.shutdown.requested");
  if (!sender->is_cancelled()) log_info("velder.shutdown.programmatic");
  sender->cancel();
}

}  // namespace verided::py::velder
