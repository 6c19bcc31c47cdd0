// Streamed chat: the reply as a sequence of text fragments, then its end. The request goes
// out when the stream is first asked for an item, once, with no retry; the whole reply body
// is read before the first fragment is delivered (delivery is not incremental); then the
// fragments come in reply order, then one end item when the reply asked for tool calls or
// said why it ended (the calls assembled from their pieces, and the finish reason), and the
// stream ends. A failure is one error item, after which the stream ends: an error the server
// sent in the body, or a chunk that does not read, is one too. Usage and role markers give
// no item.
//
// A stream is driven by one task at a time; it holds shared handles on the client's HTTP
// client and, on a deployment road, on the deployment's credential strategy.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "llm/stream_lines.hpp"
#include "llm/stream_tail.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/client_error.hpp"
#include "pellix/llm/wire_protocol.hpp"

namespace verided::pellix::llm {

class LlmClient;

using ::verided::llm::StreamEnd;
using StreamItem = std::variant<std::string, LlmClientError, StreamEnd>;

class ChatStream {
 public:
  virtual ~ChatStream() = default;
  // The next item; nothing once the stream has ended (and every time after).
  virtual async::Task<std::optional<StreamItem>> next() = 0;
  // Lower and upper bound of the items still to come, when known.
  virtual std::pair<std::size_t, std::optional<std::size_t>> size_hint() const = 0;
};

// Never fails as a call: a refusal (non-finite sampling, the gate, routing) is a stream of
// that one error. A mock client streams its reply cut into runs of space and of text.
// How the lines of a streamed body read: a provider's own stream format, or a
// deployment's wire protocol.
using StreamDialect = std::variant<LlmProvider, WireProtocol>;
// What a whole streamed body holds: its text fragments in reply order, and its end when it
// asked for tool calls or said why it ended.
struct StreamedReply {
  std::vector<std::string> fragments;
  std::optional<StreamEnd> end;
};
// The reply of a whole streamed body: lines end at LF (a CR before it dropped, the last line
// may lack it), empty lines are skipped, and each line is read on its own; the first line
// that reports a failure (an error in place of a chunk, a chunk that does not read) is the
// result instead.
Result<StreamedReply, ::verided::llm::stream_lines::Failure> read_stream_body(const StreamDialect& dialect,
                                                                               std::string_view body);

std::unique_ptr<ChatStream> complete_stream(std::shared_ptr<const LlmClient> client, LlmRequest request);

}  // namespace verided::pellix::llm
