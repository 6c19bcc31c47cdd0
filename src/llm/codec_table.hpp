// The codec table: one row per wire protocol, holding the facts of the protocol (its kind
// string, the root of an endpoint as the protocol reads it, the request path appended to
// that root, whether it serves chat at all) and
// the functions of its codec: the chat body, the reply decoder and the reader of one
// streamed event's line, and the body, reply readers and endpoint of the plain chat form.
// Every caller that serialises, decodes or streams by protocol goes through a row, so no
// caller branches on providers and a new protocol is one codec file and one row. The free
// functions below are the table read for one protocol.
//
// Constant data and pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "llm/body_options.hpp"
#include "llm/chat_records.hpp"
#include "llm/plain_chat.hpp"
#include "llm/request_options.hpp"
#include "llm/stream_lines.hpp"
#include "llm/stream_tail.hpp"
#include "llm/wire_error.hpp"
#include "llm/wire_protocol.hpp"

namespace verided::llm {

struct ChatCodec {
  WireProtocol wire;
  std::string_view kind;  // to_string(wire)
  // The part of a plain endpoint the chat path goes under: the endpoint itself, or for
  // Ollama its server root (users paste the root or its "/v1" address alike).
  std::string_view (*endpoint_root)(std::string_view endpoint);
  std::string_view chat_path;  // appended to the root: "/chat/completions", "/api/chat"
  bool serves_chat;            // false for an embedding-only protocol
  bool takes_audio;            // whether a turn's audio parts have a form in its chat body
  RequestOptions unsent;       // the request options its chat body has no form for
  core::json::Json (*build_request)(const LlmRequest& request, const BodyOptions& options);
  Result<LlmResponse, WireError> (*parse_response)(std::string_view body);
  // The text fragment of one streamed line; nothing for every other line. Never fails.
  std::optional<std::string> (*parse_stream_event)(std::string_view line);
  // The failure one streamed line reports (an error in place of a chunk, a chunk that does
  // not read); nothing for every other line.
  std::optional<stream_lines::Failure> (*parse_stream_failure)(std::string_view line);
  // The tool calls and finish reason one streamed line carries, fed to `tail`. Never fails.
  void (*read_stream_tail)(std::string_view line, StreamTail& tail);
  core::json::Json (*build_plain_request)(std::string_view model, std::span<const PlainMessage> conversation,
                                          std::span<const core::json::Json> tools, const PlainOptions& options);
  Result<PlainReply, PlainReplyError> (*parse_plain_reply)(const core::json::Json& reply);
  // The URL and headers of a plain chat call under a provider's versioned base URL.
  PlainEndpoint (*plain_endpoint)(std::string_view base_url, std::string_view model, std::string_view api_key);
  // The text at the reply's first position (the first choice, block or part) when it is
  // there and not empty; nothing otherwise.
  const std::string* (*plain_first_text)(const core::json::Json& reply);
};

// The row of `wire`.
const ChatCodec& codec(WireProtocol wire);

// The first request option the request sets that `wire` has no form for, named as in
// first_set_option; nothing when the wire can send the whole request.
std::optional<std::string> unsent_option(WireProtocol wire, const LlmRequest& request);

// The chat URL under a plain endpoint: its root (trailing slashes removed) and the path.
std::string chat_url(WireProtocol wire, std::string_view endpoint);

namespace wire_protocol {

// `options` reach the body builder; only the codecs that have a use for them read them.
core::json::Json serialize_chat_request(WireProtocol wire, const LlmRequest& request,
                                        OSeries o_series = OSeries::Undecided, bool reasoning = false);
// A codec's error comes back as its display text.
Result<LlmResponse, std::string> parse_chat_response(WireProtocol wire, std::string_view body);
// The text fragment of one streamed line; never fails.
std::optional<std::string> parse_stream_chunk(WireProtocol wire, std::string_view line);
// The tool calls and finish reason of one streamed line, fed to `tail`; never fails.
void read_stream_tail(WireProtocol wire, std::string_view line, StreamTail& tail);

}  // namespace wire_protocol

}  // namespace verided::llm
