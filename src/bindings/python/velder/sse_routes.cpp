#include "bindings/python/velder/sse_routes.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "async/blocking_pool.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "observability/diag.hpp"
#include "velder/events/broadcast_ring.hpp"
#include "velder/events/sse.hpp"

namespace verided::py::velder {

namespace obs = verided::observability;
using verided::velder::SseContext;
using verided::velder::SseEvent;

namespace {

constexpr const char* kSseCapacityRefused = "register_sse: capacity must be >= 1";

// What one pull of the Python side gave.
struct Pulled {
  std::optional<SseEvent> event;  // none: the stream is over
};

// ---- items to events (interpreter lock held; null/false leaves the error pending)

bool sse_text(PyObject* object, std::string& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

// An optional str entry of an event dict: absent leaves `out` empty.
bool optional_text_entry(PyObject* dict, const char* key, std::optional<std::string>& out) {
  PyObject* value = PyDict_GetItemString(dict, key);
  if (value == nullptr) return true;
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "SSE event '%s' must be a str", key);
    return false;
  }
  return sse_text(value, out.emplace());
}

bool retry_entry(PyObject* dict, std::optional<std::uint64_t>& out) {
  PyObject* value = PyDict_GetItemString(dict, "retry");
  if (value == nullptr) return true;
  // A bool is an int to Python, but True is no number of milliseconds.
  if (!PyLong_Check(value) || PyBool_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "SSE event 'retry' must be a non-negative int (milliseconds)");
    return false;
  }
  const unsigned long long ms = PyLong_AsUnsignedLongLong(value);
  if (ms == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = ms;
  return true;
}

std::optional<SseEvent> dict_event(PyObject* dict) {
  SseEvent event;
  PyObject* data = PyDict_GetItemString(dict, "data");
  if (data == nullptr) {
    PyErr_SetString(PyExc_ValueError, "SSE event dict must contain a 'data' string key");
    return std::nullopt;
  }
  if (!PyUnicode_Check(data)) {
    PyErr_SetString(PyExc_TypeError, "SSE event 'data' must be a str");
    return std::nullopt;
  }
  if (!sse_text(data, event.data) || !optional_text_entry(dict, "event", event.event) ||
      !optional_text_entry(dict, "id", event.id) || !retry_entry(dict, event.retry))
    return std::nullopt;
  return event;
}

std::optional<SseEvent> item_event(PyObject* item) {
  if (PyUnicode_Check(item)) {
    SseEvent event;
    if (!sse_text(item, event.data)) return std::nullopt;
    return event;
  }
  if (PyDict_Check(item)) return dict_event(item);
  PyErr_SetString(PyExc_TypeError, "SSE generator must yield a str or a dict with a 'data' key");
  return std::nullopt;
}

// ---- the channel between the drain and the connection

// Shared by one connection's stream (the consumer) and its drain jobs (the producer). The
// Python side (factory, then iterator) is touched only by the one running drain job, or
// taken out under the lock once no drain can run any more.
struct SseChannel {
  SseChannel(std::shared_ptr<const PyRef> factory, std::size_t capacity, SseContext context)
      : factory(std::move(factory)), capacity(capacity), context(std::move(context)) {}

  std::mutex mu;
  std::deque<SseEvent> queue;
  bool draining = false;
  bool ended = false;
  bool consumer_gone = false;
  std::shared_ptr<verided::velder::Wakeup> waiter;

  // The drain's side; not behind the lock (see above).
  std::shared_ptr<const PyRef> factory;
  const std::size_t capacity;
  SseContext context;
  bool opened = false;
  PyRef iterator;
};

// Releases a Python reference on a blocking thread holding the lock, so a generator's
// clean-up runs now instead of whenever the deferred pool is next applied.
void release_with_gil(PyRef object) {
  if (!object) return;
  async::spawn_blocking([object = std::move(object)]() mutable {
    GilAcquire gil;
    object.reset();
  });
}

PyRef context_dict(const SseContext& context) {
  return DictBuilder()
      .add("correlation_id", context.correlation_id)
      .add("last_event_id", context.last_event_id)
      .finish();
}

// Calls the factory and takes the iterator of its result; false (logged) when it fails.
bool open_iterator(SseChannel& ch) {
  PyRef ctx = context_dict(ch.context);
  PyRef result = ctx ? PyRef::steal(PyObject_CallFunctionObjArgs(ch.factory->get(), ctx.get(), nullptr)) : PyRef();
  if (!result) {
    obs::emit(obs::Level::Warn, kLogTarget, "SSE stream_factory raised", {{"error", take_pending_error_text()}});
    return false;
  }
  ch.iterator = PyRef::steal(PyObject_GetIter(result.get()));
  if (!ch.iterator) {
    obs::emit(obs::Level::Warn, kLogTarget, "SSE stream_factory result is not iterable",
              {{"error", take_pending_error_text()}});
    return false;
  }
  return true;
}

// One event of the Python side, opening it on the first pull; none when it is over.
Pulled pull_event(SseChannel& ch) {
  GilAcquire gil;
  if (!ch.opened) {
    ch.opened = true;
    if (!open_iterator(ch)) return {};
  }
  if (!ch.iterator) return {};
  PyRef item = PyRef::steal(PyIter_Next(ch.iterator.get()));
  if (!item) {
    if (PyErr_Occurred())
      obs::emit(obs::Level::Warn, kLogTarget, "SSE generator raised during iteration",
                {{"error", take_pending_error_text()}});
    return {};
  }
  std::optional<SseEvent> event = item_event(item.get());
  if (!event)
    obs::emit(obs::Level::Warn, kLogTarget, "SSE generator yielded an unmappable item",
              {{"error", take_pending_error_text()}});
  return {std::move(event)};
}

void wake_consumer(SseChannel& ch, std::unique_lock<std::mutex>& lock) {
  std::shared_ptr<verided::velder::Wakeup> waiter = std::move(ch.waiter);
  lock.unlock();
  if (waiter) waiter->fire();
}

// Whether the drain stops before its next pull; when it stops for good the Python side is
// handed out to be released.
bool drain_stops(SseChannel& ch, PyRef& release) {
  std::lock_guard lock(ch.mu);
  if (!ch.consumer_gone && !ch.ended && ch.queue.size() < ch.capacity) return false;
  ch.draining = false;
  if (ch.consumer_gone || ch.ended) release = std::move(ch.iterator);
  return true;
}

// Pulls until the channel is full, the Python side is over or the client has gone.
void drain(const std::shared_ptr<SseChannel>& ch) {
  PyRef release;
  while (!drain_stops(*ch, release)) {
    Pulled pulled = pull_event(*ch);
    std::unique_lock lock(ch->mu);
    if (pulled.event)
      ch->queue.push_back(std::move(*pulled.event));
    else
      ch->ended = true;
    wake_consumer(*ch, lock);
  }
  if (release) {
    GilAcquire gil;
    release.reset();
  }
}

void start_drain(std::shared_ptr<SseChannel> ch) {
  async::spawn_blocking([ch = std::move(ch)] { drain(ch); });
}

// One client's stream: pops what the drain queued, restarting the drain as room appears.
class PythonSseStream final : public verided::velder::SseEventStream {
 public:
  explicit PythonSseStream(std::shared_ptr<SseChannel> channel) : ch_(std::move(channel)) {}

  ~PythonSseStream() override {
    PyRef release;
    {
      std::lock_guard lock(ch_->mu);
      ch_->consumer_gone = true;
      if (!ch_->draining) release = std::move(ch_->iterator);
    }
    release_with_gil(std::move(release));
  }

  async::Task<std::optional<SseEvent>> next() override {
    for (;;) {
      std::shared_ptr<verided::velder::Wakeup> waiter;
      bool restart = false;
      {
        std::lock_guard lock(ch_->mu);
        restart = !ch_->draining && !ch_->ended;
        if (restart) ch_->draining = true;
        if (!ch_->queue.empty()) {
          SseEvent event = std::move(ch_->queue.front());
          ch_->queue.pop_front();
          if (restart) start_drain(ch_);
          co_return event;
        }
        if (ch_->ended) co_return std::nullopt;
        waiter = ch_->waiter = std::make_shared<verided::velder::Wakeup>();
      }
      if (restart) start_drain(ch_);
      auto wait = waiter->wait();
      co_await std::move(wait);
    }
  }

 private:
  std::shared_ptr<SseChannel> ch_;
};

verided::velder::SseStreamFactory python_stream_factory(PyRef stream_factory, CountArg<std::uint64_t> capacity) {
  auto factory = std::make_shared<const PyRef>(std::move(stream_factory));
  const auto bound = static_cast<std::size_t>(capacity);
  return [factory, bound](const SseContext& context) -> std::shared_ptr<verided::velder::SseEventStream> {
    return std::make_shared<PythonSseStream>(std::make_shared<SseChannel>(factory, bound, context));
  };
}

}  // namespace

std::expected<void, ErrorValue> velder_register_sse(PyVelder& self, std::string path, PyRef stream_factory,
                                                    CountArg<std::uint64_t> capacity) {
  if (capacity == 0) return std::unexpected(value_error(kSseCapacityRefused));
  auto factory = python_stream_factory(std::move(stream_factory), capacity);
  auto added = self.binding->with_inner(
      [&](verided::velder::Velder& app) { return app.register_sse(std::move(path), std::move(factory)); });
  if (!added) return std::unexpected(std::move(added.error()));
  if (!*added) return std::unexpected(value_error(added->error().message()));
  return {};
}

}  // namespace verided::py::velder
