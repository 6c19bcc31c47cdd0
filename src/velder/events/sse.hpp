// Server-sent event streams (the text/event-stream format) on two kinds of route:
//  - user routes: an application registers a path with an `SseStreamFactory`; every
//    client that opens `GET <path>` gets the fresh stream the factory returns for it,
//    with keep-alive comments in between, until the stream ends or the client leaves;
//  - the system stream `GET /events/stream`, which relays the application's EventBus
//    (optionally only the events of one type) to any HTTP client.
// Both answer with a response that takes the connection over (velder/takeover.hpp): the
// body is written frame by frame as the events come, never buffered whole. Both send a
// keep-alive comment frame after 15 seconds without a frame. An in-process `Router::call`
// gets the response head only, and ASGI dispatch refuses it.
//
// Thread safety: `format_frame` is pure. A factory is shared by every connection of its
// route and may be called concurrently from any runtime thread. A stream object is pulled
// by one connection, one call at a time, on that connection's strand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/result.hpp"
#include "velder/error.hpp"
#include "velder/events/event_bus.hpp"
#include "velder/http_types.hpp"
#include "velder/router.hpp"

namespace verided::velder {

// One frame of a user stream.
struct SseEvent {
  std::string data;
  std::optional<std::string> event;  // the event name
  std::optional<std::string> id;
  std::optional<std::uint64_t> retry;  // reconnection delay, milliseconds
  std::optional<std::string> comment;
};

// What a factory is given once per connection.
struct SseContext {
  // "x-correlation-id", else "x-request-id", else a fresh version-4 UUID; a header counts
  // only when its first value is readable (tab and 0x20..0x7E).
  std::string correlation_id;
  // The readable "last-event-id" header, else none. Replaying after a reconnect is the
  // factory's business.
  std::optional<std::string> last_event_id;
};

// One client's stream of events, pulled by the response body one at a time.
class SseEventStream {
 public:
  virtual ~SseEventStream() = default;
  // The next event, or none when the stream has ended. Called again only after the
  // previous call completed, and only once the previous frame was handed to the socket.
  // When the client leaves while a call is pending, the call's coroutine receives a
  // terminal cancellation (asio per-operation cancellation); the body drops its reference
  // to the stream at once, and the pending call holds the last one until it completes.
  // An exception ends the stream (logged at ERROR).
  virtual async::Task<std::optional<SseEvent>> next() = 0;
};

// Called once per connection, from any runtime thread and concurrently: returns the
// stream of that one client. A null stream is an empty stream.
using SseStreamFactory = std::function<std::shared_ptr<SseEventStream>(const SseContext&)>;

namespace sse {

// The path of the system stream, a reserved framework route.
inline constexpr std::string_view kEventStreamPath = "/events/stream";

// The bytes of one frame, in this order: "id: " (CR and LF removed), "event: " (CR and
// LF removed), "retry: ", one ": " line per piece of the comment, one "data: " line per
// piece of the data (written when the data is not empty or nothing else is set), then the
// blank line that ends the frame. Comment and data are split at CR, LF and CRLF alike, the
// line ends a client reads, so no text can forge a field or an event.
std::string format_frame(const SseEvent& event);

// The body of one user stream as a takeover: writes the head, then each event's frame as
// the stream yields it and `keep_alive_frame` after every silent keep-alive interval,
// until the stream ends or the client leaves. Owns a guard that logs
// "velder.sse.stream.end" (`correlation_id`, `path`) exactly once, when the body is
// dropped: after it ran, or unrun with the response that carried it.
Takeover stream_body(std::string correlation_id, std::shared_ptr<const std::string> path,
                     std::shared_ptr<SseEventStream> stream, std::string keep_alive_frame);

// The GET handler of a user route: logs "velder.sse.connection.open", calls the factory
// once and answers 200 with "content-type" "text/event-stream", "cache-control"
// "no-cache" and "x-accel-buffering" "no" and the streamed body.
Handler route_handler(std::shared_ptr<const std::string> path, SseStreamFactory factory);

// Refuses a user route path that breaks the route rules (it must begin with "/"; a
// capture is a whole `{name}` or a last `{*rest}` segment; no segment may begin with ":"
// or "*"); the Config error names the path.
Result<void, VelderError> check_user_route_path(std::string_view path);

// A router with the one GET route of a user stream at `path` (checked as above).
Result<Router, VelderError> user_route(std::string_view path, SseStreamFactory factory);

// A router with GET `/events/stream` on the bus (it holds a copy of the bus). The query
// key `event_type` keeps only the events of that type; given twice it is answered 400.
Router event_stream_router(EventBus bus);

// The system stream's response on a receiver already subscribed: one frame per event
// (of the filter's type, when given), lag notices logged and skipped, keep-alives while
// quiet; it ends when the bus closes.
Response event_stream_response(EventReceiver receiver, std::optional<std::string> event_type);

}  // namespace sse
}  // namespace verided::velder
