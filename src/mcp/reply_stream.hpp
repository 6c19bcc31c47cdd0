// Reading a streamable HTTP reply that arrives as an event stream: the JSON-RPC response is one
// `message` event among others the server may interleave (its own requests and notifications).
// The reader picks the response out, counts what it passed over, and keeps the last event id
// and reconnection delay so that a stream that breaks before the response can be resumed.
// Counters and slots belong to one exchange and accumulate over its resumed streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "http/http_client.hpp"
#include "mcp/mcp_error.hpp"
#include "mcp/sse_frame.hpp"
#include "mcp/transport.hpp"

namespace verided::mcp {

struct ReplyCounters {
  std::optional<core::json::Json> pending_id;  // none when the message was not recognised
  std::uint64_t events = 0;
  std::uint64_t message_events = 0;
  std::uint64_t dropped = 0;
};

struct ReplySlots {
  std::uint64_t bytes_received = 0;
  std::optional<std::uint64_t> last_retry;
  std::optional<std::string> last_event_id;
};

struct SseReplyOutcome {
  enum class Kind { Reply, Blank, Failed, NoResponse };
  Kind kind = Kind::NoResponse;
  std::string reply;            // Reply
  std::optional<McpError> error;  // Failed
};

// The reply text when `event` carries the response awaited by `counters`; counts the event.
std::optional<std::string> match_reply_event(const SseEvent& event, ReplyCounters& counters);

// Protocol: the stream ended without the response.
McpError no_reply_event_error(const ReplyCounters& counters, std::uint64_t bytes_received);

// Reads one stream until the response or its end; the server's requests met on the way are
// answered through `answer`, each before the stream is read on.
async::Task<SseReplyOutcome> read_sse_reply(http::ResponseStream* response, ReplyCounters* counters,
                                            ReplySlots* slots, ServerRequestAnswerer answer);

// The response among `events` when one is there; fills `answers` with what the server's
// requests before it are owed. Shared by the streamable HTTP and the SSE readers.
template <class Counters, class Match>
std::optional<std::string> reply_among(const std::vector<SseEvent>& events, Counters& counters, Match match,
                                       std::vector<std::string>& answers) {
  for (const SseEvent& event : events) {
    if (event.event_type == "message") {
      if (auto answer = answer_to_server_request(event.data)) {
        answers.push_back(std::move(*answer));
        ++counters.events;
        ++counters.message_events;
        continue;
      }
    }
    if (auto reply = match(event, counters)) return reply;
  }
  return std::nullopt;
}

// Sends each answer in order through `answer`.
async::Task<void> send_answers(ServerRequestAnswerer answer, std::vector<std::string> answers);

// The response among `events` when one is there, once the server's requests before it are
// answered through `answer`.
template <class Counters, class Match>
async::Task<std::optional<std::string>> answer_then_reply(std::vector<SseEvent> events, Counters* counters,
                                                          Match match, ServerRequestAnswerer answer) {
  std::vector<std::string> answers;
  std::optional<std::string> reply = reply_among(events, *counters, match, answers);
  auto answering = send_answers(std::move(answer), std::move(answers));
  co_await std::move(answering);
  co_return reply;
}

// ConnectionError and Protocol messages gain `suffix`; other errors pass unchanged.
McpError append_resumption_outcome(McpError error, std::string_view suffix);

// Whether a last event id may be sent back in a header: not empty, no control byte but tab.
bool is_resumable_event_id(const std::optional<std::string>& id);

}  // namespace verided::mcp
