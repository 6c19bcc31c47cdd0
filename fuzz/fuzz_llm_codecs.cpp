// Fuzzes the provider codecs: every wire protocol's and provider's reply body reader, the
// streamed-line readers, the Bedrock event-stream frame decoder and the AI nodes' reply
// decoders (the plain chat form of each codec). The first byte picks the dialect and the
// reader; the rest is the body. Any body must decode or be refused, never crash. A reply
// decodes as its JSON does, however that JSON is spelled; so does a node reply, whose text
// also agrees with the codec's first-text reader and whose usage total is the sum when the
// codec sums it. A streamed body cut at any byte decodes to the same events: the events
// of the whole lines before the cut, then those of the whole lines after it, are the
// whole body's; a frame buffer cut at a frame boundary decodes to the frames of both
// halves, and cut inside a frame its first half is refused. So that the frames' payloads
// are reached past their checksums, one mode builds well-formed frames around the lines of
// the input (as base64 "bytes" members, or as the raw payload) and checks their events read
// back as the lines they carry.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "core/value.hpp"
#include "llm/anthropic.hpp"
#include "llm/codec_table.hpp"
#include "llm/plain_chat.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/chat_stream.hpp"
#include "pellix/llm/deployment/eventstream.hpp"

using namespace verided;
using namespace verided::pellix::llm;
namespace json = verided::core::json;
namespace codecs = verided::llm;
namespace wire_protocol = verided::llm::wire_protocol;
namespace anthropic = verided::llm::anthropic;

namespace {

// The line of the check that broke is the caller's, named before the abort.
[[noreturn]] void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "invariant broken at %s:%d\n", __FILE__, line);
  std::abort();
}

constexpr std::size_t kWireCount = codecs::kWireProtocolCount;

// At most this many cut positions per body, spread over it.
constexpr std::size_t kMaxCuts = 48;

std::vector<std::size_t> cuts(std::size_t size) {
  std::vector<std::size_t> at;
  if (size <= kMaxCuts) {
    for (std::size_t k = 0; k <= size; ++k) at.push_back(k);
    return at;
  }
  for (std::size_t i = 0; i <= kMaxCuts; ++i) at.push_back(size * i / kMaxCuts);
  return at;
}

bool is_prefix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

bool is_suffix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  return part.size() <= whole.size() && std::equal(part.rbegin(), part.rend(), whole.rbegin());
}

// The text fragments of a body; its end (tool calls, finish reason) is not cut-stable: a
// piece of a call in either half is a call of its own there.
Result<std::vector<std::string>, codecs::stream_lines::Failure> line_fragments(const StreamDialect& dialect,
                                                                                std::string_view body) {
  auto reply = read_stream_body(dialect, body);
  if (!reply) return unexpected(std::move(reply.error()));
  return std::move(reply->fragments);
}

void check_lines(const StreamDialect& dialect, std::string_view body) {
  const auto whole = line_fragments(dialect, body);
  for (const std::size_t k : cuts(body.size())) {
    auto head = line_fragments(dialect, body.substr(0, k));
    auto tail = line_fragments(dialect, body.substr(k));
    if (k == 0 || body[k - 1] == '\n') {
      // Cut between lines: the body fails exactly when one of its lines does.
      if (whole.has_value() != (head.has_value() && tail.has_value())) fail();
      if (!whole) continue;
      head->insert(head->end(), tail->begin(), tail->end());
      if (*head != *whole) fail();
      continue;
    }
    // The line cut in two may read as something else (or fail) in either half; the rest may not.
    if (!whole || !head || !tail) continue;
    if (!head->empty()) head->pop_back();
    if (!tail->empty()) tail->erase(tail->begin());
    if (!is_prefix(*head, *whole) || !is_suffix(*tail, *whole)) fail();
  }
}

std::uint32_t be32(std::string_view at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(at[i]);
  return v;
}

void check_frames(std::string_view buffer) {
  auto whole = eventstream::decode_frames(buffer);
  if (!whole) return;
  std::vector<std::size_t> boundaries{0};
  for (std::size_t at = 0; at < buffer.size();) {
    if (buffer.size() - at < 4) fail();
    const std::uint32_t total = be32(buffer.substr(at, 4));
    if (total == 0 || total > buffer.size() - at) fail();
    at += total;
    boundaries.push_back(at);
  }
  for (const std::size_t k : cuts(buffer.size())) {
    auto head = eventstream::decode_frames(buffer.substr(0, k));
    if (std::find(boundaries.begin(), boundaries.end(), k) == boundaries.end()) {
      if (head) fail();
      continue;
    }
    auto tail = eventstream::decode_frames(buffer.substr(k));
    if (!head || !tail) fail();
    head->insert(head->end(), tail->begin(), tail->end());
    if (*head != *whole) fail();
  }
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// One event-stream frame carrying `payload`, with the headers Bedrock sends.
std::string frame(std::string_view payload) {
  std::string headers;
  for (const auto& [name, value] : {std::pair<std::string_view, std::string_view>{":event-type", "chunk"},
                                    {":content-type", "application/json"}, {":message-type", "event"}}) {
    headers.push_back(static_cast<char>(name.size()));
    headers += name;
    headers.push_back(7);
    headers.push_back(static_cast<char>(value.size() >> 8));
    headers.push_back(static_cast<char>(value.size() & 0xff));
    headers += value;
  }
  std::string out;
  put_be32(out, static_cast<std::uint32_t>(12 + headers.size() + payload.size() + 4));
  put_be32(out, static_cast<std::uint32_t>(headers.size()));
  put_be32(out, crc32_of(out));
  out += headers;
  out += payload;
  put_be32(out, crc32_of(out));
  return out;
}

std::vector<std::string_view> lines_of(std::string_view body) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= body.size();) {
    const std::size_t end = std::min(body.find('\n', at), body.size());
    lines.push_back(body.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

void check_built_frames(std::string_view body, bool as_bytes) {
  std::string buffer;
  const std::vector<std::string_view> lines = lines_of(body);
  for (const std::string_view line : lines) {
    if (!as_bytes) {
      buffer += frame(line);
      continue;
    }
    json::JsonObject payload;
    payload.insert("bytes", json::Json(core::base64_encode(line)));
    buffer += frame(json::to_text(json::Json(std::move(payload))));
  }
  check_frames(buffer);
  auto events = eventstream::decode_frames(buffer);
  // Carried as bytes, the lines come back as they were, unless one is not UTF-8 text.
  const bool all_text = std::all_of(lines.begin(), lines.end(), [](std::string_view l) { return core::utf8::is_valid(l); });
  if (as_bytes && events.has_value() != all_text) fail();
  if (!events) return;
  if (as_bytes && events->size() != lines.size()) fail();
  for (std::size_t i = 0; i < events->size(); ++i) {
    if (as_bytes && (*events)[i] != lines[i]) fail();
    (void)anthropic::parse_stream_event((*events)[i]);
    for (std::size_t w = 0; w < kWireCount; ++w)
      (void)wire_protocol::parse_stream_chunk(static_cast<WireProtocol>(w), "data: " + (*events)[i]);
  }
}

// The reply read from the body and from its JSON written afresh must agree.
void check_reply(WireProtocol wire, std::string_view body) {
  auto read = wire_protocol::parse_chat_response(wire, body);
  auto doc = json::parse(body);
  if (!doc) return;
  auto respelled = wire_protocol::parse_chat_response(wire, json::to_text(*doc));
  if (read.has_value() != respelled.has_value()) fail();
  if (read && !(*read == *respelled)) fail();
}

bool same_reply(const codecs::PlainReply& a, const codecs::PlainReply& b) {
  if (a.content != b.content || a.finish_reason != b.finish_reason || a.tool_calls.size() != b.tool_calls.size())
    return false;
  if (a.usage.prompt_tokens != b.usage.prompt_tokens || a.usage.completion_tokens != b.usage.completion_tokens ||
      a.usage.total_tokens != b.usage.total_tokens)
    return false;
  for (std::size_t i = 0; i < a.tool_calls.size(); ++i) {
    const auto& x = a.tool_calls[i];
    const auto& y = b.tool_calls[i];
    if (x.id != y.id || x.name != y.name || x.arguments != y.arguments) return false;
  }
  return true;
}

std::int64_t saturating_sum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return a > 0 ? INT64_MAX : INT64_MIN;
}

// The text at the reply's first position is where the decoded content starts: all of it
// for OpenAI-shaped replies (one message), the first of the parts joined for Gemini, the
// first block for Anthropic when that block is a text block.
void check_first_text(codecs::WireProtocol protocol, const json::Json& doc, const codecs::PlainReply& reply) {
  const std::string* first = codecs::codec(protocol).plain_first_text(doc);
  switch (protocol) {
    case codecs::WireProtocol::AnthropicMessages: {
      if (first == nullptr) return;
      const json::Json& block = doc.find("content")->as_array().front();
      const json::Json* type = block.find("type");
      if (type != nullptr && !(type->if_string() && *type->if_string() == "text")) return;
      if (!reply.content.starts_with(*first)) fail();
      return;
    }
    case codecs::WireProtocol::GoogleGenerateContent:
      if (first != nullptr && !reply.content.starts_with(*first)) fail();
      return;
    case codecs::WireProtocol::HuggingFaceInference: return;
    default:
      // choices[0].message.content: the first text is the content, when that is not empty.
      if (first != nullptr ? reply.content != *first : !reply.content.empty()) fail();
      return;
  }
}

// Every codec's plain decoder: the reply read from the JSON and from that JSON written afresh
// agree, refusals included; an accepted reply's text agrees with the first-text reader, and
// Anthropic's total is the saturating sum of the two counts it reads.
void check_node_reply(std::uint8_t which, std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return;
  auto again = json::parse(json::to_text(*doc));
  if (!again) fail();
  const auto protocol = static_cast<codecs::WireProtocol>(which % kWireCount);
  const codecs::ChatCodec& row = codecs::codec(protocol);
  auto reply = row.parse_plain_reply(*doc);
  auto respelled = row.parse_plain_reply(*again);
  if (reply.has_value() != respelled.has_value()) fail();
  if (!reply) {
    if (!(reply.error() == respelled.error())) fail();
    return;
  }
  if (!same_reply(*reply, *respelled)) fail();
  check_first_text(protocol, *doc, *reply);
  if (protocol == codecs::WireProtocol::AnthropicMessages &&
      reply->usage.total_tokens != saturating_sum(reply->usage.prompt_tokens, reply->usage.completion_tokens))
    fail();
}

StreamDialect dialect(std::uint8_t which) {
  if (which % 10 < kWireCount) return static_cast<WireProtocol>(which % 10);
  constexpr LlmProvider kProviders[] = {LlmProvider::OpenAI, LlmProvider::Anthropic, LlmProvider::Google};
  return kProviders[which % 10 - kWireCount];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::uint8_t selector = data[0];
  switch (selector % 4) {
    case 0: check_lines(dialect(selector >> 2), body); break;
    case 1:
      if (selector & 4) check_built_frames(body, (selector & 8) != 0);
      else check_frames(body);
      break;
    case 2: check_reply(static_cast<WireProtocol>((selector >> 2) % kWireCount), body); break;
    default: check_node_reply(selector >> 2, body); break;
  }
  return 0;
}
