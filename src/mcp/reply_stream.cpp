/*
 * Reads an event stream chunk by chunk until it yields the awaited response, ends or fails.
 * read_sse_reply feeds each chunk to a frame parser, saves the resumption data in the caller's
 * slots, and passes the finished events to answer_then_reply, which uses match_reply_event to find
 * the response and sends the answers owed to server requests before the reply is returned.
 * Counters and slots are updated in place and never reset here, so totals carry over from one
 * stream to the next.
 */
#include "mcp/reply_stream.hpp"

#include <fmt/format.h>

#include "mcp/http_body.hpp"
#include "mcp/transport.hpp"
#include "observability/diag.hpp"

namespace verided::mcp {

namespace {

constexpr std::string_view kReplyStreamTarget = "verided_mcp::transport::http";

// Copies a value when the parser has one: each stream gets a new parser, and its empty start must
// not erase the id kept from an earlier stream.
void copy_parser_slots(const SseFrameParser& parser, ReplySlots* slots) {
  if (parser.last_retry()) slots->last_retry = parser.last_retry();
  if (parser.last_event_id()) slots->last_event_id = parser.last_event_id();
}

SseReplyOutcome reply_outcome(std::string text) {
  return {SseReplyOutcome::Kind::Reply, std::move(text), std::nullopt};
}

SseReplyOutcome failed_outcome(McpError error) {
  return {SseReplyOutcome::Kind::Failed, {}, std::move(error)};
}

}  // namespace

std::optional<std::string> match_reply_event(const SseEvent& event, ReplyCounters& counters) {
  ++counters.events;
  if (event.event_type != "message") return std::nullopt;
  ++counters.message_events;
  // Without a known id nothing can be compared, so the first `message` event with data is taken as
  // the reply.
  if (!counters.pending_id) {
    if (event.data.empty()) return std::nullopt;
    return event.data;
  }
  if (is_response_to(event.data, *counters.pending_id)) return event.data;
  ++counters.dropped;
  if (observability::enabled(observability::Level::Debug))
    observability::emit(observability::Level::Debug, kReplyStreamTarget,
                        "MCP HTTP transport dropped a server-originated message interleaved on an SSE response stream",
                        {{"skipped", std::to_string(counters.dropped)}});
  return std::nullopt;
}

McpError no_reply_event_error(const ReplyCounters& counters, std::uint64_t bytes_received) {
  if (!counters.pending_id)
    return McpError::protocol(fmt::format("SSE response carried no dispatchable `message` event ({} bytes, {} events)",
                                          bytes_received, counters.events));
  return McpError::protocol(fmt::format(
      "SSE response carried no JSON-RPC response to request id {} ({} bytes, {} events, {} `message` events)",
      counters.pending_id->dump(), bytes_received, counters.events, counters.message_events));
}

async::Task<void> send_answers(ServerRequestAnswerer answer, std::vector<std::string> answers) {
  for (std::string& text : answers) {
    auto sending = answer(std::move(text));
    co_await std::move(sending);
  }
}

async::Task<SseReplyOutcome> read_sse_reply(http::ResponseStream* response, ReplyCounters* counters,
                                            ReplySlots* slots, ServerRequestAnswerer answer) {
  SseFrameParser parser(kMaxReplyBytes);
  bool blank = true;
  while (true) {
    auto reading = response->next_chunk();
    auto chunk = co_await std::move(reading);
    if (!chunk)
      co_return failed_outcome(McpError::connection(
          fmt::format("failed to read response body: {}", masked_chain_text(chunk.error()))));
    // An empty chunk marks the end of the stream, not a pause.
    if (chunk->empty()) break;
    slots->bytes_received += chunk->size();
    if (blank && !is_stream_blank(*chunk)) blank = false;
    auto events = parser.feed(*chunk);
    if (!events) co_return failed_outcome(std::move(events.error()));
    // Saved before the events are dispatched, so the slots are current whichever way the function
    // leaves from here.
    copy_parser_slots(parser, slots);
    // `answer` is copied in the loop because later chunks need it again; the last use after the
    // loop moves it.
    auto dispatching = answer_then_reply(std::move(*events), counters, &match_reply_event, answer);
    if (auto reply = co_await std::move(dispatching)) co_return reply_outcome(std::move(*reply));
  }
  if (blank) co_return SseReplyOutcome{SseReplyOutcome::Kind::Blank, {}, std::nullopt};
  // An event still held by the parser when the stream ends may be the response, so the remainder
  // goes through the same matching.
  std::vector<SseEvent> events = parser.drain_lines(true);
  if (auto last = parser.take_event()) events.push_back(std::move(*last));
  copy_parser_slots(parser, slots);
  auto dispatching = answer_then_reply(std::move(events), counters, &match_reply_event, std::move(answer));
  if (auto reply = co_await std::move(dispatching)) co_return reply_outcome(std::move(*reply));
  // The default kind is NoResponse: the stream had content, but nothing in it matched.
  co_return SseReplyOutcome{};
}

McpError append_resumption_outcome(McpError error, std::string_view suffix) {
  if (error.kind() == McpError::Kind::ConnectionError) return McpError::connection(error.text() + std::string(suffix));
  if (error.kind() == McpError::Kind::Protocol) return McpError::protocol(error.text() + std::string(suffix));
  return error;
}

bool is_resumable_event_id(const std::optional<std::string>& id) {
  if (!id || id->empty()) return false;
  // Unsigned on purpose: as signed chars, bytes from 0x80 up would be negative, fall below 0x20
  // and make any non-ASCII id be refused.
  for (unsigned char c : *id)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

}  // namespace verided::mcp
