// StreamEvent, StreamHandler and the two native collectors as Python classes.
#include "bindings/python/pellix/stream_handlers.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace streaming = ::verided::pellix::agents::streaming;
namespace tf = core::text_forms;
using Kind = streaming::StreamEvent::Kind;

namespace stream_ops {
namespace {

constexpr const char kEventDoc[] =
    "An event from a streaming response.\n"
    "\n"
    "Variants: Token (one chunk of text), Start (the stream began), End (the stream\n"
    "completed, with the full text) and Error (with the error message).\n"
    "\n"
    "Example::\n"
    "\n"
    "    event = StreamEvent.token(\"hello\")\n"
    "    assert event.is_token\n"
    "    assert event.text == \"hello\"";

// Python authors read this as the contract for subclasses: a callback that is not overridden does
// nothing, so a handler may define just the ones it needs.
constexpr const char kHandlerDoc[] =
    "Base class for stream handlers.\n"
    "\n"
    "Override any of the callback methods to handle streaming events.\n"
    "All methods have default no-op implementations.\n"
    "\n"
    "Example::\n"
    "\n"
    "    class MyHandler(StreamHandler):\n"
    "        def __init__(self):\n"
    "            super().__init__()\n"
    "            self.tokens = []\n"
    "\n"
    "        def on_token(self, token):\n"
    "            self.tokens.append(token)\n"
    "\n"
    "        def on_end(self, full_text):\n"
    "            print(full_text)";

constexpr const char kCollectorDoc[] =
    "A stream handler that accumulates tokens into a string.\n"
    "\n"
    "Provides the ``full_text`` and ``token_count`` accessors.\n"
    "\n"
    "Example::\n"
    "\n"
    "    collector = TokenCollector()\n"
    "    agent = StreamingAgent(base_agent, handler=collector)\n"
    "    agent.run(\"Hello\")\n"
    "    print(collector.full_text, collector.token_count)";

constexpr const char kChannelDoc[] =
    "A stream handler that collects events into an accessible list.\n"
    "\n"
    "Example::\n"
    "\n"
    "    handler = ChannelStreamHandler()\n"
    "    agent = StreamingAgent(base_agent, handler=handler)\n"
    "    agent.run(\"Hello\")\n"
    "    for event in handler.events:\n"
    "        if event.is_token:\n"
    "            print(event.text)";

constexpr const char kOnTokenDoc[] =
    "Called for each token as it arrives.\n"
    "\n"
    "Args:\n"
    "    _token: The token text fragment.";
constexpr const char kOnEndDoc[] =
    "Called when the stream completes.\n"
    "\n"
    "Args:\n"
    "    _full_text: The complete accumulated response text.";
constexpr const char kOnErrorDoc[] =
    "Called when an error occurs during streaming.\n"
    "\n"
    "Args:\n"
    "    _error: The error message.";
constexpr const char kChannelOnErrorDoc[] =
    "Called on error.\n"
    "\n"
    "Stores the error message directly without wrapping in AgentError.";

// Gives the fallible handler operations one common translation: a poisoned lock reaches Python as
// a RuntimeError with the native message, copied into an owned string.
ErrorValue handler_poisoned(const streaming::HandlerLockPoisoned& error) {
  return runtime_error(std::string(error.message()));
}

// ---- StreamEvent

PyStreamEvent event_token(std::string text) { return {streaming::StreamEvent::token(std::move(text))}; }
// Start is the one factory without an argument, since the beginning of a stream carries no text.
PyStreamEvent event_start() { return {streaming::StreamEvent::start()}; }
PyStreamEvent event_end(std::string full_text) { return {streaming::StreamEvent::end(std::move(full_text))}; }
PyStreamEvent event_error(std::string message) { return {streaming::StreamEvent::error(std::move(message))}; }

// Returns the text field whatever the kind is: a fragment for Token, the whole response for End,
// the message for Error. Callers check the kind first to know which of these they hold.
std::string event_text(const PyStreamEvent& self) { return self.event.text; }
bool event_is_start(const PyStreamEvent& self) { return self.event.kind == Kind::Start; }
bool event_is_token(const PyStreamEvent& self) { return self.event.kind == Kind::Token; }
bool event_is_end(const PyStreamEvent& self) { return self.event.kind == Kind::End; }
bool event_is_error(const PyStreamEvent& self) { return self.event.kind == Kind::Error; }

// Start prints without parentheses because it has no payload. The other kinds pass their text
// through string_debug, so the payload is shown in its debug form.
std::string event_repr(const PyStreamEvent& self) {
  switch (self.event.kind) {
    case Kind::Start: return "StreamEvent.Start";
    case Kind::Token: return "StreamEvent.Token(" + tf::string_debug(self.event.text) + ")";
    case Kind::End: return "StreamEvent.End(" + tf::string_debug(self.event.text) + ")";
    // Error leaves the switch and is handled by the return below it, so the function returns a
    // string on every path.
    case Kind::Error: break;
  }
  return "StreamEvent.Error(" + tf::string_debug(self.event.text) + ")";
}

// ---- StreamHandler: every callback does nothing.

PyStreamHandler make_handler() { return {}; }
void handler_on_start(const PyStreamHandler&) {}
// One function serves on_token, on_end and on_error of the base class, because all three take a
// single string and ignore it.
void handler_on_text(const PyStreamHandler&, std::string) {}

// ---- TokenCollector

PyTokenCollector make_collector() { return {std::make_shared<streaming::TokenCollector>()}; }
// Does not clear anything. A collector reused for a second stream keeps the earlier tokens until
// reset is called.
void collector_on_start(const PyTokenCollector&) {}
// The string belongs to this call and is gone when it returns, so the collector must copy what it
// wants to keep.
void collector_on_token(const PyTokenCollector& self, std::string token) { self.collector->on_token(token); }
// Bound to both on_end and on_error. The final text of the stream is ignored, so full_text
// reflects the tokens alone, and an error leaves the tokens collected so far readable.
void collector_ignore_text(const PyTokenCollector&, std::string) {}

// Can fail only through the poisoned lock, in which case Python gets a RuntimeError instead of a
// silent return.
std::expected<void, ErrorValue> collector_reset(const PyTokenCollector& self) {
  auto reset = self.collector->reset();
  if (!reset) return std::unexpected(handler_poisoned(reset.error()));
  return {};
}

std::expected<std::string, ErrorValue> collector_full_text(const PyTokenCollector& self) {
  auto text = self.collector->full_text();
  if (!text) return std::unexpected(handler_poisoned(text.error()));
  // Moves the string out of the local result, so the whole collected text is not copied once more
  // on its way to Python.
  return std::move(*text);
}

// Returns a plain number: unlike full_text, the count has no poisoned-lock error to pass on.
std::uint64_t collector_token_count(const PyTokenCollector& self) { return self.collector->token_count(); }

std::expected<std::string, ErrorValue> collector_repr(const PyTokenCollector& self) {
  const std::uint64_t count = self.collector->token_count();
  auto text = self.collector->full_text();
  if (!text) return std::unexpected(handler_poisoned(text.error()));
  // text_len is the size in bytes, not in characters: a single token "é" held as UTF-8 prints
  // token_count=1, text_len=2.
  return fmt::format("TokenCollector(token_count={}, text_len={})", count, text->size());
}

// ---- ChannelStreamHandler

PyChannelStreamHandler make_channel() { return {std::make_shared<streaming::ChannelStreamHandler>()}; }
// Forwards to the native handler, unlike the collector's on_start, because the start of a stream
// is an event of its own here.
void channel_on_start(const PyChannelStreamHandler& self) { self.handler->on_start(); }
void channel_on_token(const PyChannelStreamHandler& self, std::string token) { self.handler->on_token(token); }
// The full text is passed on as well, where the token collector drops it.
void channel_on_end(const PyChannelStreamHandler& self, std::string full_text) { self.handler->on_end(full_text); }

std::expected<void, ErrorValue> channel_on_error(const PyChannelStreamHandler& self, std::string error) {
  // Hands the message over as plain text, which is how it gets stored without an AgentError around
  // it.
  auto recorded = self.handler->on_error(std::string_view(error));
  if (!recorded) return std::unexpected(handler_poisoned(recorded.error()));
  return {};
}

// Builds a new list on every read, so appending to the returned list in Python does not add an
// event to the handler.
std::expected<std::vector<PyStreamEvent>, ErrorValue> channel_events(const PyChannelStreamHandler& self) {
  auto events = self.handler->events();
  if (!events) return std::unexpected(handler_poisoned(events.error()));
  std::vector<PyStreamEvent> out;
  out.reserve(events->size());
  // The elements are moved out of the local result, which is not used again after the loop; the
  // order of events is kept.
  for (auto& event : *events) out.push_back(PyStreamEvent{std::move(event)});
  return out;
}

// Asks the handler for the number directly, so no event is wrapped just to be counted. This makes
// it cheaper than taking the length of events.
std::expected<std::size_t, ErrorValue> channel_event_count(const PyChannelStreamHandler& self) {
  auto count = self.handler->event_count();
  if (!count) return std::unexpected(handler_poisoned(count.error()));
  return *count;
}

// Goes through channel_event_count, so a poisoned lock has already become an ErrorValue and is
// moved on unchanged. Printing the handler can therefore raise a RuntimeError.
std::expected<std::string, ErrorValue> channel_repr(const PyChannelStreamHandler& self) {
  auto count = channel_event_count(self);
  if (!count) return std::unexpected(std::move(count.error()));
  return fmt::format("ChannelStreamHandler(event_count={})", *count);
}

}  // namespace
}  // namespace stream_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyStreamEvent> PyClass<pellix::PyStreamEvent>::define() {
  using namespace pellix;
  using namespace pellix::stream_ops;  // NOLINT: scoped to this definition
  // No constructor is registered, so Python code makes events through the four static methods,
  // which fix the kind and text together. The attributes are read-only getters.
  return ClassDef<PyStreamEvent>("StreamEvent", kEventDoc)
      .static_method<&event_token>("token", "Creates a Token event.", {"text"})
      .static_method<&event_start>("start", "Creates a Start event.")
      .static_method<&event_end>("end", "Creates an End event with the full text.", {"full_text"})
      .static_method<&event_error>("error", "Creates an Error event.", {"message"})
      .getter<&event_text>("text", "The text content of the event.")
      .getter<&event_is_start>("is_start", "Whether this is a Start event.")
      .getter<&event_is_token>("is_token", "Whether this is a Token event.")
      .getter<&event_is_end>("is_end", "Whether this is an End event.")
      .getter<&event_is_error>("is_error", "Whether this is an Error event.")
      .repr<&event_repr>();
}

ClassDef<pellix::PyStreamHandler> PyClass<pellix::PyStreamHandler>::define() {
  using namespace pellix;
  using namespace pellix::stream_ops;  // NOLINT: scoped to this definition
  // The class is marked subclassable so that Python code can override the callbacks. The argument
  // names here begin with an underscore, while the collectors use names such as "token", so code
  // that calls an arbitrary handler should pass the text by position.
  return ClassDef<PyStreamHandler>("StreamHandler", kHandlerDoc)
      .constructor<&make_handler>()
      .method<&handler_on_start>("on_start", "Called when the stream begins.")
      .method<&handler_on_text>("on_token", kOnTokenDoc, {"_token"})
      .method<&handler_on_text>("on_end", kOnEndDoc, {"_full_text"})
      .method<&handler_on_text>("on_error", kOnErrorDoc, {"_error"})
      .subclassable();
}

ClassDef<pellix::PyTokenCollector> PyClass<pellix::PyTokenCollector>::define() {
  using namespace pellix;
  using namespace pellix::stream_ops;  // NOLINT: scoped to this definition
  // Extends StreamHandler, so a collector is accepted where Python checks for the base class. All
  // four callbacks are registered again with functions that take a PyTokenCollector, and reset is
  // added as the way to reuse an instance.
  return ClassDef<PyTokenCollector>("TokenCollector", kCollectorDoc)
      .extends<PyStreamHandler>()
      .constructor<&make_collector>()
      .method<&collector_on_start>("on_start", "Called when the stream begins.")
      .method<&collector_on_token>("on_token", "Called for each token as it arrives.", {"token"})
      .method<&collector_ignore_text>("on_end", "Called when the stream completes.", {"full_text"})
      .method<&collector_ignore_text>("on_error", "Called on error.", {"_error"})
      .method<&collector_reset>("reset", "Resets the collector to empty state.")
      .getter<&collector_full_text>("full_text", "The full accumulated text from all tokens.")
      .getter<&collector_token_count>("token_count", "The number of tokens received.")
      .repr<&collector_repr>();
}

ClassDef<pellix::PyChannelStreamHandler> PyClass<pellix::PyChannelStreamHandler>::define() {
  using namespace pellix;
  using namespace pellix::stream_ops;  // NOLINT: scoped to this definition
  // Also extends StreamHandler and replaces all four callbacks, each with a function that forwards
  // to the native handler. The getters events and event_count can raise a RuntimeError, as their
  // functions return an ErrorValue when the lock is poisoned.
  return ClassDef<PyChannelStreamHandler>("ChannelStreamHandler", kChannelDoc)
      .extends<PyStreamHandler>()
      .constructor<&make_channel>()
      .method<&channel_on_start>("on_start", "Called when the stream begins.")
      .method<&channel_on_token>("on_token", "Called for each token.", {"token"})
      .method<&channel_on_end>("on_end", "Called when the stream completes.", {"full_text"})
      .method<&channel_on_error>("on_error", kChannelOnErrorDoc, {"error"})
      .getter<&channel_events>("events", "All collected events as a list of StreamEvent.")
      .getter<&channel_event_count>("event_count", "The number of events collected.")
      .repr<&channel_repr>();
}

}  // namespace verided::py
