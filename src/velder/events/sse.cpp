#include "velder/events/sse.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <utility>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "observability/diag.hpp"
#include "url/percent_encoding.hpp"
#include "velder/events/internal/sse_keep_alive.hpp"
#include "velder/header_text.hpp"
#include "velder/query_pairs.hpp"
#include "velder/takeover.hpp"

namespace verided::velder {

namespace asio = boost::asio;
namespace obs = observability;
using tcp = asio::ip::tcp;

namespace internal {

namespace {
std::atomic<std::int64_t> keep_alive_ms{15'000};
}  // namespace

std::chrono::milliseconds sse_keep_alive_interval() { return std::chrono::milliseconds(keep_alive_ms.load()); }

void set_sse_keep_alive_interval_for_tests(std::chrono::milliseconds interval) { keep_alive_ms.store(interval.count()); }

}  // namespace internal

namespace sse {

namespace {

constexpr std::string_view kSseTarget = "verided_velder::sse";
constexpr std::string_view kStreamTarget = "verided_velder::events::stream";

// ---- frames ----

std::string without_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// One "<prefix><piece>\n" line per piece of the text split at CR, LF and CRLF; a trailing
// break gives an empty last piece. Every event-stream reader ends a line at a bare CR as
// well, so a CR left inside a piece would let the text start a field or an event of its
// own ("a\r\revent: x").
void append_lines(std::string& out, std::string_view prefix, std::string_view text) {
  for (;;) {
    const std::size_t br = text.find_first_of("\r\n");
    out += prefix;
    out += text.substr(0, br);
    out += '\n';
    if (br == std::string_view::npos) return;
    const bool crlf = text[br] == '\r' && br + 1 < text.size() && text[br + 1] == '\n';
    text.remove_prefix(br + (crlf ? 2 : 1));
  }
}

SseEvent keep_alive_event() {
  SseEvent e;
  e.comment = "keep-alive";
  return e;
}

// ---- the wire ----

bool is_framing_header(std::string_view name) {
  return http::iequals(name, "content-length") || http::iequals(name, "transfer-encoding") ||
         http::iequals(name, "connection");
}

bool writable_header(const http::Header& h) {
  return http::is_token(h.name) && h.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// The response head. The body is chunked for HTTP/1.1 and ends with the connection for
// HTTP/1.0; the connection is never reused after a stream.
std::string head_text(const Response& head, unsigned version, bool chunked) {
  std::string out = fmt::format("HTTP/{}.{} {} {}\r\n", version / 10, version % 10, head.status,
                                head.status == 200 ? "OK" : "");
  for (const auto& h : head.headers) {
    if (is_framing_header(h.name) || !writable_header(h)) continue;
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  if (chunked) out += "transfer-encoding: chunked\r\n";
  out += "connection: close\r\n\r\n";
  return out;
}

// The head both kinds of stream answer with.
Response event_stream_head() {
  Response head = Response::empty(200);
  head.headers.add("content-type", "text/event-stream");
  head.headers.add("cache-control", "no-cache");
  return head;
}

std::string chunk(std::string_view frame, bool chunked) {
  if (!chunked) return std::string(frame);
  return fmt::format("{:x}\r\n{}\r\n", frame.size(), frame);
}

async::Task<bool> write_all(tcp::socket& socket, std::string bytes) {
  boost::system::error_code ec;
  co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// ---- what a stream sends ----

// The rendered frames of one stream, pulled one at a time; none at the end.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual async::Task<std::optional<std::string>> next_frame() = 0;
};

class UserFrames final : public FrameSource {
 public:
  explicit UserFrames(std::shared_ptr<SseEventStream> stream) : stream_(std::move(stream)) {}
  async::Task<std::optional<std::string>> next_frame() override {
    if (!stream_) co_return std::nullopt;
    auto pending = stream_->next();
    std::optional<SseEvent> event = co_await std::move(pending);
    if (!event) co_return std::nullopt;
    co_return format_frame(*event);
  }

 private:
  std::shared_ptr<SseEventStream> stream_;
};

// The bus event as the client may see it: a handler error carries the text its own
// client was shown, never the internal detail.
std::optional<std::string> bus_event_frame(VelderEvent event) {
  if (event.kind == VelderEvent::Kind::HandlerError) event.error = event.client_error;
  auto json = event.to_json();
  if (!json) {
    obs::emit(obs::Level::Warn, kStreamTarget, "failed to serialize VelderEvent for SSE", {{"error", json.error()}});
    return std::nullopt;
  }
  SseEvent frame;
  frame.data = json->dump();
  // A caller-made event type may hold CR or LF, which an event name cannot carry: the
  // frame renderer removes them, so the frame stays whole.
  frame.event = std::string(event.type_name());
  return format_frame(frame);
}

class BusFrames final : public FrameSource {
 public:
  BusFrames(EventReceiver receiver, std::optional<std::string> event_type)
      : receiver_(std::move(receiver)), event_type_(std::move(event_type)) {}
  async::Task<std::optional<std::string>> next_frame() override {
    for (;;) {
      EventReceiver::Outcome outcome = co_await receiver_.recv();
      if (std::holds_alternative<EventReceiver::Closed>(outcome)) co_return std::nullopt;
      if (const auto* lag = std::get_if<EventReceiver::Lagged>(&outcome)) {
        obs::emit(obs::Level::Debug, kStreamTarget, "SSE subscriber lagged behind, skipping missed events",
                  {{"skipped", std::to_string(lag->skipped)}});
        continue;
      }
      auto& event = std::get<VelderEvent>(outcome);
      if (event_type_ && event.type_name() != *event_type_) continue;
      if (auto frame = bus_event_frame(std::move(event))) co_return frame;
    }
  }

 private:
  EventReceiver receiver_;
  std::optional<std::string> event_type_;
};

// ---- pumping frames onto the socket ----

// What wakes the pump: the pulled frame, the client going away, or the keep-alive
// deadline. Touched only on the connection's strand; shared with the pull task and the
// read watcher, which may outlive the pump.
struct PumpState {
  explicit PumpState(const asio::any_io_executor& ex) : wake(ex) {}
  asio::steady_timer wake;
  asio::cancellation_signal cancel_pull;
  bool pulling = false;
  bool abandoned = false;  // the pump has ended; a pending pull's failure is no news
  std::optional<std::optional<std::string>> pulled;  // set: a frame, or the end
  bool failed = false;  // the source raised: the body is cut off, not ended
  bool client_gone = false;
  std::array<char, 512> discard{};
};

void note_pull_failure(PumpState& state, std::string_view error) {
  state.failed = true;
  if (!state.abandoned) {
    obs::emit(obs::Level::Error, kSseTarget, "SSE stream raised; ending the stream", {{"error", std::string(error)}});
  }
}

async::Task<void> pull_one(std::shared_ptr<PumpState> state, std::shared_ptr<FrameSource> source) {
  std::optional<std::string> frame;
  try {
    frame = co_await source->next_frame();
  } catch (const std::exception& e) {
    note_pull_failure(*state, e.what());
  } catch (...) {
    // Anything else would leave the pump waiting for a frame that never comes.
    note_pull_failure(*state, "unknown exception");
  }
  state->pulling = false;
  state->pulled = std::move(frame);
  state->wake.cancel();
}

void start_pull(const std::shared_ptr<PumpState>& state, std::shared_ptr<FrameSource> source) {
  state->pulling = true;
  asio::co_spawn(state->wake.get_executor(), pull_one(state, std::move(source)),
                 asio::bind_cancellation_slot(state->cancel_pull.slot(), asio::detached));
}

// Reads (and drops) whatever the client sends, to notice at once when it goes away.
void watch_client(std::shared_ptr<PumpState> state, std::shared_ptr<tcp::socket> socket) {
  auto& s = *socket;
  s.async_read_some(asio::buffer(state->discard),
                    [state, socket = std::move(socket)](boost::system::error_code ec, std::size_t) mutable {
                      if (ec) {
                        state->client_gone = true;
                        state->wake.cancel();
                        return;
                      }
                      watch_client(std::move(state), std::move(socket));
                    });
}

// What the pump does next: send `frame`, or stop (`ended` when the source ended).
struct PumpStep {
  std::optional<std::string> frame;
  bool ended = false;
};

// Waits for the first of: a pulled frame (which wins when the deadline passed too), the
// client leaving, the keep-alive deadline. Keeps one pull in flight.
async::Task<PumpStep> next_step(const std::shared_ptr<PumpState>& state, const std::shared_ptr<FrameSource>& source,
                                std::chrono::steady_clock::time_point deadline, const std::string& keep_alive_frame) {
  for (;;) {
    if (!state->pulling && !state->pulled) start_pull(state, source);
    if (state->pulled) {
      std::optional<std::string> frame = std::move(*state->pulled);
      state->pulled.reset();
      const bool ended = !frame && !state->failed;
      co_return PumpStep{std::move(frame), ended};
    }
    if (state->client_gone) co_return PumpStep{};
    if (std::chrono::steady_clock::now() >= deadline) co_return PumpStep{keep_alive_frame};
    state->wake.expires_at(deadline);
    boost::system::error_code ignored;
    co_await state->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

// Writes the head, then frames as the source yields them and the keep-alive frame after
// every silent interval, until the source ends, the client leaves or a write fails. Only
// a source that ended gets the last chunk: one that raised leaves the body cut off, so
// that the client cannot take the failure for a complete stream.
async::Task<void> pump(TakenConnection taken, const Response& head, std::shared_ptr<FrameSource> source,
                       std::string keep_alive_frame) {
  const bool chunked = taken.version >= 11;
  tcp::socket& socket = *taken.socket;
  if (!co_await write_all(socket, head_text(head, taken.version, chunked)) || taken.head_only) co_return;
  auto state = std::make_shared<PumpState>(socket.get_executor());
  watch_client(state, taken.socket);
  const auto interval = internal::sse_keep_alive_interval();
  auto deadline = std::chrono::steady_clock::now() + interval;
  PumpStep step;
  for (;;) {
    step = co_await next_step(state, source, deadline, keep_alive_frame);
    if (!step.frame || !co_await write_all(socket, chunk(*step.frame, chunked))) break;
    deadline = std::chrono::steady_clock::now() + interval;
  }
  state->abandoned = true;
  if (state->pulling) state->cancel_pull.emit(asio::cancellation_type::terminal);
  if (step.ended && chunked) co_await write_all(socket, "0\r\n\r\n");
}

// ---- user streams ----

// Logs the end of one user stream, once, when the body that owns it is dropped.
class StreamEndGuard {
 public:
  StreamEndGuard(std::string correlation_id, std::shared_ptr<const std::string> path)
      : correlation_id_(std::move(correlation_id)), path_(std::move(path)) {}
  StreamEndGuard(const StreamEndGuard&) = delete;
  StreamEndGuard& operator=(const StreamEndGuard&) = delete;
  ~StreamEndGuard() {
    obs::emit(obs::Level::Info, kSseTarget, "velder.sse.stream.end",
              {{"correlation_id", correlation_id_}, {"path", *path_}});
  }

 private:
  std::string correlation_id_;
  std::shared_ptr<const std::string> path_;
};

struct UserBody {
  UserBody(std::string correlation_id, std::shared_ptr<const std::string> path, std::shared_ptr<SseEventStream> stream,
           std::string keep_alive)
      : guard(std::move(correlation_id), std::move(path)),
        frames(std::make_shared<UserFrames>(std::move(stream))),
        keep_alive_frame(std::move(keep_alive)) {}
  StreamEndGuard guard;
  std::shared_ptr<FrameSource> frames;
  std::string keep_alive_frame;
};

async::Task<void> run_user_body(std::shared_ptr<UserBody> body, TakenConnection taken, const Response& head) {
  auto pumping = pump(std::move(taken), head, body->frames, body->keep_alive_frame);
  co_await std::move(pumping);
}

Response user_stream_response(Takeover body) {
  Response head = event_stream_head();
  head.headers.add("x-accel-buffering", "no");
  return takeover_response(std::move(head), std::move(body));
}

Response open_user_stream(const std::shared_ptr<const std::string>& path, const SseStreamFactory& factory,
                          const Request& request) {
  std::string correlation_id = request_id_from_headers(request.headers);
  std::optional<std::string> last_event_id;
  if (auto v = request.header_text("last-event-id")) last_event_id = std::string(*v);
  obs::emit(obs::Level::Info, kSseTarget, "velder.sse.connection.open",
            {{"correlation_id", correlation_id}, {"path", *path}});
  std::shared_ptr<SseEventStream> stream = factory(SseContext{correlation_id, std::move(last_event_id)});
  std::optional<Takeover> body;
  try {
    body = stream_body(std::move(correlation_id), path, std::move(stream), format_frame(keep_alive_event()));
    return user_stream_response(std::move(*body));
  } catch (const std::exception& e) {
    body.reset();  // ends the stream (and logs its end) before the failure is reported
    obs::emit(obs::Level::Error, kSseTarget, "velder.sse.response.build_failed", {{"error", e.what()}});
    Response failed;
    failed.status = 500;
    return failed;
  }
}

async::Task<Response> serve_user_stream(std::shared_ptr<const std::string> path,
                                        std::shared_ptr<const SseStreamFactory> factory, Request request) {
  co_return open_user_stream(path, *factory, request);
}

// ---- the system stream ----

// The `event_type` query key: none, or its one value; given twice the query cannot be
// decoded.
Result<std::optional<std::string>, std::string> event_type_filter(std::string_view query) {
  std::optional<std::string> found;
  bool twice = false;
  for_each_query_pair(query, [&](std::string_view key, std::optional<std::string_view> value) {
    if (url::form_decode(key) != "event_type") return false;
    if (found) {
      twice = true;
      return true;
    }
    found = value ? url::form_decode(*value) : std::string();
    return false;
  });
  if (twice) return std::unexpected(std::string("duplicate field `event_type`"));
  return found;
}

async::Task<Response> serve_event_stream(EventBus bus, Request request) {
  auto filter = event_type_filter(request.query);
  if (!filter) co_return Response::text(400, "Failed to deserialize query string: " + filter.error());
  co_return event_stream_response(bus.subscribe(), std::move(*filter));
}

async::Task<void> run_bus_body(std::shared_ptr<FrameSource> frames, TakenConnection taken, const Response& head) {
  auto pumping = pump(std::move(taken), head, std::move(frames), format_frame(keep_alive_event()));
  co_await std::move(pumping);
}

}  // namespace

std::string format_frame(const SseEvent& event) {
  std::string out;
  out.reserve(event.data.size() + 16);
  if (event.id) out += "id: " + without_line_breaks(*event.id) + "\n";
  if (event.event) out += "event: " + without_line_breaks(*event.event) + "\n";
  if (event.retry) out += fmt::format("retry: {}\n", *event.retry);
  if (event.comment) append_lines(out, ": ", *event.comment);
  const bool bare = !event.id && !event.event && !event.retry && !event.comment;
  if (!event.data.empty() || bare) append_lines(out, "data: ", event.data);
  out += '\n';
  return out;
}

Takeover stream_body(std::string correlation_id, std::shared_ptr<const std::string> path,
                     std::shared_ptr<SseEventStream> stream, std::string keep_alive_frame) {
  auto body = std::make_shared<UserBody>(std::move(correlation_id), std::move(path), std::move(stream),
                                         std::move(keep_alive_frame));
  return [body](TakenConnection taken, const Response& head) { return run_user_body(body, std::move(taken), head); };
}

Handler route_handler(std::shared_ptr<const std::string> path, SseStreamFactory factory) {
  auto shared = std::make_shared<const SseStreamFactory>(std::move(factory));
  return [path = std::move(path), shared](Request request) { return serve_user_stream(path, shared, std::move(request)); };
}

Result<void, VelderError> check_user_route_path(std::string_view path) {
  if (auto r = check_route_pattern(path); !r) {
    return std::unexpected(VelderError::config(fmt::format("SSE route cannot be registered: {}", r.error())));
  }
  if (auto mark = foreign_capture_mark(path)) {
    return std::unexpected(VelderError::config(fmt::format(
        "SSE route cannot be registered: path \"{}\" has a segment beginning with '{}'; write captures as "
        "{{name}} or {{*rest}}",
        path, *mark)));
  }
  return {};
}

Result<Router, VelderError> user_route(std::string_view path, SseStreamFactory factory) {
  if (auto r = check_user_route_path(path); !r) return std::unexpected(std::move(r.error()));
  Router router;
  auto shared_path = std::make_shared<const std::string>(path);
  if (auto r = router.route(path, MethodRouter::get(route_handler(shared_path, std::move(factory)))); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return router;
}

Router event_stream_router(EventBus bus) {
  Router router;
  Handler handler = [bus = std::move(bus)](Request request) { return serve_event_stream(bus, std::move(request)); };
  // A fixed, valid path on an empty router: adding it cannot fail.
  (void)router.route(kEventStreamPath, MethodRouter::get(std::move(handler)));
  return router;
}

Response event_stream_response(EventReceiver receiver, std::optional<std::string> event_type) {
  auto frames = std::make_shared<BusFrames>(std::move(receiver), std::move(event_type));
  return takeover_response(event_stream_head(), [frames](TakenConnection taken, const Response& head) {
    return run_bus_body(frames, std::move(taken), head);
  });
}

}  // namespace sse
}  // namespace verided::velder
