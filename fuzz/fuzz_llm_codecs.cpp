// Fuzzes the provider codecs: every wire protocol's and provider's reply body reader, the
// streamed-line readers, the Bedrock event-stream frame decoder and the AI nodes' reply
// decoders. The first byte picks the dialect and the reader; the rest is the body. Any body
// must decode or be refused, never crash. A reply decodes as its JSON does, however that
// JSON is spelled. A streamed body cut at any byte decodes to the same events: the events
// of the whole lines before the cut, then those of the whole lines after it, are the
// whole body's; a frame buffer cut at a frame boundary decodes to the frames of both
// halves, and cut inside a frame its first half is refused.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "nodes/ai/llm_wire.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/chat_stream.hpp"
#include "pellix/llm/deployment/eventstream.hpp"
#include "pellix/llm/wire_dispatch.hpp"

using namespace verided;
using namespace verided::pellix::llm;
namespace json = verided::core::json;
namespace llm_wire = verided::nodes::ai::llm_wire;

namespace {

[[noreturn]] void fail() { std::abort(); }

constexpr std::size_t kWireCount = 7;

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

void check_lines(const StreamDialect& dialect, std::string_view body) {
  const std::vector<std::string> whole = line_fragments(dialect, body);
  for (const std::size_t k : cuts(body.size())) {
    std::vector<std::string> head = line_fragments(dialect, body.substr(0, k));
    std::vector<std::string> tail = line_fragments(dialect, body.substr(k));
    if (k == 0 || body[k - 1] == '\n') {
      head.insert(head.end(), tail.begin(), tail.end());
      if (head != whole) fail();
      continue;
    }
    // The line cut in two may read as something else in either half; the rest may not.
    if (!head.empty()) head.pop_back();
    if (!tail.empty()) tail.erase(tail.begin());
    if (!is_prefix(head, whole) || !is_suffix(tail, whole)) fail();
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

// The reply read from the body and from its JSON written afresh must agree.
void check_reply(WireProtocol wire, std::string_view body) {
  auto read = wire_protocol::parse_chat_response(wire, body);
  auto doc = json::parse(body);
  if (!doc) return;
  auto respelled = wire_protocol::parse_chat_response(wire, json::to_text(*doc));
  if (read.has_value() != respelled.has_value()) fail();
  if (read && !(*read == *respelled)) fail();
}

void check_node_reply(std::uint8_t which, std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return;
  switch (which % 3) {
    case 0: (void)llm_wire::decode_openai_reply(*doc); break;
    case 1: (void)llm_wire::decode_anthropic_reply(*doc); break;
    default: (void)llm_wire::decode_google_reply(*doc); break;
  }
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
    case 1: check_frames(body); break;
    case 2: check_reply(static_cast<WireProtocol>((selector >> 2) % kWireCount), body); break;
    default: check_node_reply(selector >> 2, body); break;
  }
  return 0;
}
