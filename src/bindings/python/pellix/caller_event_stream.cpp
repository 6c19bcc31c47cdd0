// CallerEventStream: the start of a streaming run, the timed reads of `__next__` and the
// close shared by `close`, `__exit__` and the object's release.
#include "bindings/python/pellix/caller_event_stream.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "bindings/python/frame/gil.hpp"
#include "bindings/python/pellix/taod_wire.hpp"

namespace verided::py::pellix {

namespace executor = ::verided::pellix::executor;
using executor::CallerEvent;

namespace {

// Bounds one wait, and with it the time a reader holds the reader lock and the delay before a
// signal such as Ctrl-C is looked at. A stream silent for one second goes through about ten
// slices.
constexpr auto kReadSlice = std::chrono::milliseconds(100);

constexpr const char kStreamDoc[] =
    "An iterator of CallerEventWire events from a TAOD streaming run.\n"
    "\n"
    "Events are yielded one at a time as the loop produces them. Each ``__next__`` call\n"
    "blocks until the next event arrives; iteration stops after a terminal event (``done``,\n"
    "``budget_exhausted`` or ``error``).\n"
    "\n"
    "Example::\n"
    "\n"
    "    for event in runner.run_stream(\"What is 2+2?\"):\n"
    "        if event.is_text_delta:\n"
    "            print(event.text, end=\"\")\n"
    "        elif event.event_type == \"tool_call_start\":\n"
    "            print(\"tool:\", event.to_dict()[\"name\"])\n"
    "        elif event.is_terminal:\n"
    "            print(\"run ended:\", event.event_type)\n"
    "\n"
    "``__next__`` waits on the event receiver with the interpreter lock released, and the\n"
    "receiver's lock guard is dropped before the interpreter lock is taken back: holding\n"
    "either while waiting for the other would deadlock concurrent consumers and ``close()``.";

constexpr const char kCloseDoc[] =
    "Stop consuming events and disconnect the forwarding channel.\n"
    "\n"
    "Events not yet read are discarded and the run ends before its next model or tool\n"
    "call. Closing makes no claim that an already-running Python tool was cancelled.\n"
    "Repeated close is safe. A poisoned receiver lock raises ``RuntimeError``.";

constexpr const char kEnterDoc[] = "Context manager entry: returns self for use in ``with`` blocks.";
constexpr const char kExitDoc[] = "Context manager exit \u2014 closes the stream.";

// The run's start and the forwarding, as one task on a worker of the runtime (the
// executor's streaming run must be started from a thread of a running runtime).
async::Task<void> stream_start_and_forward(executor::TaodRunner runner, std::string goal,
                                           std::shared_ptr<CallerEventHandoff> handoff) {
  // The runner, goal and hand-off are taken by value, so they live in the task's own frame after
  // the function that spawned it has returned.
  executor::CallerEventReceiver receiver = executor::TaodRunner::run_stream(std::move(runner), std::move(goal));
  // Must come before the next line, which moves the receiver away. It links the reader's leaving
  // to the run, so that closing the stream reaches the run without waiting for another event.
  handoff->on_reader_gone(receiver.departure());
  auto pumping = pump_events<CallerEvent>(std::move(receiver), std::move(handoff));
  co_await std::move(pumping);
}

// These kinds end the iteration, but the event itself is still handed to the caller. It is the
// `__next__` after it that stops.
bool stream_is_terminal(const CallerEvent& event) {
  using Kind = ::verided::pellix::agent::CallerEventKind;
  const Kind kind = event.event_kind();
  return kind == Kind::Done || kind == Kind::BudgetExhausted || kind == Kind::Error;
}

// One receive slice under the reader lock, with the interpreter lock released.
CallerEventHandoff::Received stream_receive_slice(CallerEventStreamState& state) {
  // Declared before the lock guard so that it is destroyed after it: the reader lock is dropped
  // first and only then is the interpreter lock taken back.
  GilRelease unlocked;
  std::lock_guard lock(state.reader);
  CallerEventHandoff::Received got;
  // Checked again under the lock, because another reader may have taken the terminal event while
  // this one waited. Without it this thread would wait for an event after the end.
  if (state.finished.load(std::memory_order_acquire)) {
    got.status = CallerEventHandoff::Wait::Ended;
    return got;
  }
  got = state.handoff->receive_for(kReadSlice);
  // The event is looked into only when the status is Item, as the other outcomes carry none. The
  // flag is set while the lock is still held, so the next reader in line sees it. A slice that
  // merely timed out leaves it unset.
  if (got.status == CallerEventHandoff::Wait::Ended ||
      (got.status == CallerEventHandoff::Wait::Item && stream_is_terminal(*got.event)))
    state.finished.store(true, std::memory_order_release);
  return got;
}

// An empty reference has two meanings in Python's iterator protocol: with no exception pending the
// iteration stops, with one pending that exception is raised.
PyRef stream_next(const PyCallerEventStream& self) {
  CallerEventStreamState& state = *self.state;
  for (;;) {
    if (state.finished.load(std::memory_order_acquire)) return PyRef();
    CallerEventHandoff::Received got = stream_receive_slice(state);
    if (got.status == CallerEventHandoff::Wait::Item) {
      // The slice has returned, so the interpreter lock is held again, as building a Python object
      // requires.
      PyCallerEventWire wire{executor::CallerEventWire::from_event(*got.event)};
      return PyRef::steal(ToPython<PyCallerEventWire>::convert(std::move(wire)));
    }
    if (got.status == CallerEventHandoff::Wait::Ended) return PyRef();
    // A raising signal handler interrupts the wait; the stream stays open.
    if (PyErr_CheckSignals() < 0) return PyRef();
  }
}

// The flag goes up before the wait for the lock, so a reader in mid-slice leaves its loop after
// that slice instead of starting another. Waiting with the interpreter lock released lets other
// Python threads run meanwhile.
void stream_close_reading(CallerEventStreamState& state) {
  state.finished.store(true, std::memory_order_release);
  GilRelease unlocked;
  std::lock_guard lock(state.reader);
  state.handoff->close_reading();
}

void stream_close(const PyCallerEventStream& self) { stream_close_reading(*self.state); }

bool stream_exit(const PyCallerEventStream& self, PyRef, PyRef, PyRef) {
  stream_close_reading(*self.state);
  // False tells Python not to swallow an exception raised inside the `with` block.
  return false;
}

ReturnsSelf stream_enter(const PyCallerEventStream&) { return {}; }

std::string stream_repr(const PyCallerEventStream& self) {
  return self.state->finished.load(std::memory_order_acquire) ? "CallerEventStream(finished=true)"
                                                              : "CallerEventStream(finished=false)";
}

}  // namespace

PyCallerEventStream::~PyCallerEventStream() {
  // A moved-from value has a null state. Without this check, destroying the temporary left by a
  // move would fail on it.
  if (!state) return;
  state->finished.store(true, std::memory_order_release);
  // No reader can hold the lock now: every reader borrows the object being released.
  state->handoff->close_reading();
}

PyRef start_caller_event_stream(std::shared_ptr<async::Runtime> runtime, executor::TaodRunner runner,
                                std::string goal) {
  auto state = std::make_shared<CallerEventStreamState>();
  state->handoff = CallerEventHandoff::create();
  // The task shares the hand-off but not the stream state, so a run in progress does not keep the
  // Python object's state alive. This must precede the return below, which moves `runtime` away.
  runtime->spawn(stream_start_and_forward(std::move(runner), std::move(goal), state->handoff));
  // On failure the value is destroyed, closing the reading end before the error is raised.
  return PyRef::steal(ToPython<PyCallerEventStream>::convert(PyCallerEventStream(std::move(runtime), std::move(state))));
}

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyCallerEventStream> PyClass<pellix::PyCallerEventStream>::define() {
  using namespace pellix;
  ClassDef<PyCallerEventStream> def("CallerEventStream", kStreamDoc);
  def.method<&stream_close>("close", kCloseDoc)
      .method<&stream_enter>("__enter__", kEnterDoc)
      .method<&stream_exit>("__exit__", kExitDoc, {arg("_exc_type", none), arg("_exc_val", none), arg("_exc_tb", none)})
      .next<&stream_next>()
      .repr<&stream_repr>();
  // The object is its own iterator, so two loops over one stream share a single position and the
  // second goes on where the first stopped.
  def.spec().iter = &detail::self_iter<PyCallerEventStream>;
  return def;
}

}  // namespace verided::py
