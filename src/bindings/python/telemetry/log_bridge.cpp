#include "bindings/python/telemetry/log_bridge.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "observability/diag.hpp"

namespace verided::py::telemetry {

namespace {

namespace obs = verided::observability;

// The logging level of an event's level.
int python_level(obs::Level level) {
  switch (level) {
    case obs::Level::Error: return 40;
    case obs::Level::Warn: return 30;
    case obs::Level::Info: return 20;
    default: return 10;
  }
}

// "verided" followed by the target's parts: "verided_core::runtime" gives
// "verided.core.runtime", "_verided::pellix" gives "verided.pellix", "dravel::project" gives
// "verided.dravel.project".
std::string logger_name(std::string_view target) {
  std::string out = "verided";
  bool first = true;
  while (!target.empty()) {
    const std::size_t end = target.find("::");
    std::string_view part = target.substr(0, end);
    target = end == std::string_view::npos ? std::string_view() : target.substr(end + 2);
    if (first) {
      while (part.starts_with('_')) part.remove_prefix(1);
      if (part.starts_with("verided_")) part.remove_prefix(8);
      if (part == "verided") part = {};
      first = false;
    }
    if (part.empty()) continue;
    out += '.';
    out += part;
  }
  return out;
}

// The message with the fields after it, as the standard-error sink writes them; a field
// whose value (of four characters or more, so that a short one is not matched by chance) the
// message already shows is left out.
std::string record_text(const obs::Event& event) {
  std::string text = event.message;
  for (const auto& f : event.fields) {
    if (f.value.size() >= 4 && event.message.find(f.value) != std::string::npos) continue;
    text += fmt::format(" {}={}", f.name, f.value);
  }
  return text;
}

// Targets whose warnings their emitter writes to standard error itself (the governance
// posture: a security control must be seen with no logging set up). Without a handler of
// the user's, logging would print them a second time there.
constexpr std::string_view kEchoedTargets[] = {"verided_core::governance_posture"};

bool echoed_to_stderr(const obs::Event& event) {
  for (std::string_view target : kEchoedTargets)
    if (event.target == target) return true;
  return false;
}

// The Python side of a batch, under the lock: one record per event its logger wants.
class Deliverer {
 public:
  void deliver(const std::deque<obs::Event>& batch, std::uint64_t dropped) {
    if (!get_logger_ && !load()) return;
    for (const obs::Event& event : batch) log(logger_name(event.target), python_level(event.level), event);
    if (dropped != 0) {
      obs::Event note{obs::Level::Warn, "verided", fmt::format("{} diagnostic events were dropped: the queue to "
                                                               "Python's logging was full", dropped), {}};
      log("verided", 30, note);
    }
  }

 private:
  bool load() {
    PyRef logging = PyRef::steal(PyImport_ImportModule("logging"));
    if (!logging) return failed();
    get_logger_ = PyRef::steal(PyObject_GetAttrString(logging.get(), "getLogger"));
    return get_logger_ ? true : failed();
  }

  // A failure inside logging is Python's to report; it must not end the bridge.
  static bool failed() {
    PyErr_WriteUnraisable(nullptr);
    return false;
  }

  void log(const std::string& name, int level, const obs::Event& event) {
    PyRef name_text = text(name);
    if (!name_text) return (void)failed();
    PyRef logger = PyRef::steal(PyObject_CallFunctionObjArgs(get_logger_.get(), name_text.get(), nullptr));
    if (!logger) return (void)failed();
    PyRef wanted = PyRef::steal(PyObject_CallMethod(logger.get(), "isEnabledFor", "i", level));
    if (!wanted) return (void)failed();
    if (PyObject_IsTrue(wanted.get()) != 1) return;
    if (echoed_to_stderr(event)) {
      PyRef handled = PyRef::steal(PyObject_CallMethod(logger.get(), "hasHandlers", nullptr));
      if (!handled) return (void)failed();
      if (PyObject_IsTrue(handled.get()) != 1) return;
    }
    PyRef extra = extra_of(event);
    PyRef message = text(record_text(event));
    PyRef method = PyRef::steal(PyObject_GetAttrString(logger.get(), "log"));
    PyRef args = PyRef::steal(Py_BuildValue("(iO)", level, message.get()));
    PyRef kwargs = PyRef::steal(PyDict_New());
    if (!extra || !message || !method || !args || !kwargs || PyDict_SetItemString(kwargs.get(), "extra", extra.get()) != 0)
      return (void)failed();
    PyRef done = PyRef::steal(PyObject_Call(method.get(), args.get(), kwargs.get()));
    if (!done) failed();
  }

  static PyRef text(std::string_view s) {
    return PyRef::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
  }

  // {"verided_target": target, "verided_fields": {name: value, ...}}
  static PyRef extra_of(const obs::Event& event) {
    PyRef fields = PyRef::steal(PyDict_New());
    PyRef extra = PyRef::steal(PyDict_New());
    PyRef target = text(event.target);
    if (!fields || !extra || !target) return {};
    for (const auto& f : event.fields) {
      PyRef value = text(f.value);
      if (!value || PyDict_SetItemString(fields.get(), f.name.c_str(), value.get()) != 0) return {};
    }
    if (PyDict_SetItemString(extra.get(), "verided_target", target.get()) != 0 ||
        PyDict_SetItemString(extra.get(), "verided_fields", fields.get()) != 0)
      return {};
    return extra;
  }

  PyRef get_logger_;
};

// The effective level of one logger; `fallback` when it cannot be asked.
long effective_level(PyObject* logger, long fallback) {
  PyRef level = PyRef::steal(PyObject_CallMethod(logger, "getEffectiveLevel", nullptr));
  const long value = level ? PyLong_AsLong(level.get()) : fallback;
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return fallback;
  }
  return value;
}

// Whether `name` is "verided" or a logger under it.
bool under_verided(PyObject* name) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return false;
  }
  const std::string_view view(text, static_cast<std::size_t>(size));
  return view == "verided" || view.starts_with("verided.");
}

// The most verbose event level any logger of the `verided` tree wants now (a child such as
// "verided.infra" may be set below its parent), at least WARN: warnings and errors are always
// carried, so that none is lost to a level read too early. Requires the lock; WARN when
// logging cannot be asked.
obs::Level wanted_level() {
  PyRef logging = PyRef::steal(PyImport_ImportModule("logging"));
  PyRef logger = logging ? PyRef::steal(PyObject_CallMethod(logging.get(), "getLogger", "s", "verided")) : PyRef();
  long value = logger ? effective_level(logger.get(), 30) : 30;
  PyRef logger_class = logging ? PyRef::steal(PyObject_GetAttrString(logging.get(), "Logger")) : PyRef();
  PyRef manager = logger_class ? PyRef::steal(PyObject_GetAttrString(logger_class.get(), "manager")) : PyRef();
  PyRef known = manager ? PyRef::steal(PyObject_GetAttrString(manager.get(), "loggerDict")) : PyRef();
  if (known && logger_class && PyDict_Check(known.get())) {
    PyObject* name = nullptr;
    PyObject* entry = nullptr;
    Py_ssize_t at = 0;
    while (PyDict_Next(known.get(), &at, &name, &entry)) {
      if (!under_verided(name) || PyObject_IsInstance(entry, logger_class.get()) != 1) continue;
      value = std::min(value, effective_level(entry, value));
    }
  }
  if (PyErr_Occurred()) PyErr_Clear();
  if (value <= 10) return obs::Level::Debug;
  if (value <= 20) return obs::Level::Info;
  return obs::Level::Warn;
}

class LoggingBridge final : public obs::Sink {
 public:
  // Events below the level are never built: with logging at its default level a run costs
  // nothing here and starts no thread.
  obs::Level max_level() const override { return threshold_.load(std::memory_order_relaxed); }
  // Reads the level again, and has the engine's event registry read it; requires the lock.
  void refresh_level() {
    const obs::Level wanted = wanted_level();
    if (threshold_.exchange(wanted, std::memory_order_relaxed) != wanted) obs::refresh_levels();
  }

  void record(const obs::Event& event) override {
    try {
      std::lock_guard lock(mu_);
      if (queue_.size() >= kQueueBound) {
        ++dropped_;
        return;
      }
      queue_.push_back(event);
      start_drain_locked();
      ready_.notify_one();
    } catch (...) {
      // An event that cannot be queued is lost; the emitting thread goes on.
    }
  }

  // One drain thread per process: a child made by fork has none until its first event.
  void start_drain_locked() {
    const pid_t pid = ::getpid();
    if (drain_pid_ == pid) return;
    std::thread([this] { drain(); }).detach();
    drain_pid_ = pid;
  }

  // Called at interpreter exit, with the lock, before the exit is marked: waits (the lock
  // released) until the drain thread has handed over every event queued so far, so that the
  // last events of a script, such as a warning raised by its final call, reach `logging`
  // before the interpreter goes. The bound guards against a stuck handler.
  void flush_at_exit() {
    GilRelease unlocked;
    std::unique_lock lock(mu_);
    if (drain_pid_ != ::getpid()) return;  // no drain thread in this process: nothing was queued
    handed_over_.wait_for(lock, std::chrono::seconds(2),
                          [&] { return queue_.empty() && dropped_ == 0 && !in_hand_; });
  }

 private:
  [[noreturn]] void drain() {
    Deliverer deliverer;
    for (;;) {
      std::deque<obs::Event> batch;
      std::uint64_t dropped = 0;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return !queue_.empty() || dropped_ != 0; });
        batch.swap(queue_);
        dropped = std::exchange(dropped_, 0);
        in_hand_ = true;
      }
      if (!interpreter_exiting()) {
        GilAcquire held(GilAcquire::ThreadState::Kept);  // parks for good once exit has begun
        deliverer.deliver(batch, dropped);
        refresh_level();
      }
      {
        std::lock_guard lock(mu_);
        in_hand_ = false;
      }
      handed_over_.notify_all();
    }
  }

  std::atomic<obs::Level> threshold_{obs::Level::Warn};
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable handed_over_;
  bool in_hand_ = false;  // the drain thread holds a batch it has not handed over yet
  std::deque<obs::Event> queue_;
  std::uint64_t dropped_ = 0;
  pid_t drain_pid_ = 0;
};

}  // namespace

namespace {

// Never destroyed: the drain thread may still use it while the process ends.
std::shared_ptr<LoggingBridge>* g_bridge = nullptr;

PyObject* flush_hook(PyObject*, PyObject*) {
  if (g_bridge != nullptr) (*g_bridge)->flush_at_exit();
  return Py_NewRef(Py_None);
}

PyMethodDef g_flush_def{"_verided_log_flush", &flush_hook, METH_NOARGS,
                        "Hands the diagnostic events still queued to logging before the interpreter exits."};

// Registered after the frame's exit hook, so it runs before it (atexit runs the last first):
// while the drain thread may still take the interpreter lock. And after `logging` registered
// its own shutdown, which then flushes the handlers after these records.
void register_flush_at_exit() {
  PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
  PyRef hook = atexit ? PyRef::steal(PyCFunction_New(&g_flush_def, nullptr)) : PyRef();
  PyRef done = hook ? PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get())) : PyRef();
  // Without the hook the bridge still works; only the last events of a script may be lost.
  if (!done) PyErr_Clear();
}

}  // namespace

// logging empties its loggers' level caches (the manager's _clear_cache) on every level
// change: Logger.setLevel (basicConfig's too), logging.disable. The bridge takes that call
// over on the manager every logger shares, calls the original, then reads the level again,
// so a level set after the import reaches the engine before the caller's next statement.
// Without the hook (a logging that has no such method) the level is read again after each
// batch only.
PyObject* level_changed_hook(PyObject* original, PyObject* args) {
  PyRef done = PyRef::steal(PyObject_Call(original, args, nullptr));
  if (!done) return nullptr;
  if (g_bridge != nullptr) (*g_bridge)->refresh_level();
  return done.release();
}

PyMethodDef g_level_hook_def{"_clear_cache", &level_changed_hook, METH_VARARGS,
                             "Clears logging's level caches, then has verided read the level again."};

void hook_level_changes() {
  PyRef logging = PyRef::steal(PyImport_ImportModule("logging"));
  PyRef logger_class = logging ? PyRef::steal(PyObject_GetAttrString(logging.get(), "Logger")) : PyRef();
  PyRef manager = logger_class ? PyRef::steal(PyObject_GetAttrString(logger_class.get(), "manager")) : PyRef();
  PyRef original = manager ? PyRef::steal(PyObject_GetAttrString(manager.get(), "_clear_cache")) : PyRef();
  PyRef hook = original ? PyRef::steal(PyCFunction_New(&g_level_hook_def, original.get())) : PyRef();
  if (!hook || PyObject_SetAttrString(manager.get(), "_clear_cache", hook.get()) != 0) PyErr_Clear();
}

void install_log_bridge() {
  static bool installed = false;  // guarded by the interpreter lock
  if (installed) return;
  installed = true;
  g_bridge = new std::shared_ptr<LoggingBridge>(std::make_shared<LoggingBridge>());
  (*g_bridge)->refresh_level();
  obs::add_sink(*g_bridge);
  hook_level_changes();
  register_flush_at_exit();
}

}  // namespace verided::py::telemetry
