// Streamed chat: the reply as a sequence of text fragments. The request goes out when the
// stream is first asked for an item, once, with no retry; the whole reply body is read
// before the first fragment is delivered (delivery is not incremental); then the fragments
// come in reply order and the stream ends. A failure is one error item, after which the
// stream ends: an error the server sent in the body, or a chunk that does not read, is
// one too. Only text is delivered: usage, tool-call fragments and finish markers give no
// item.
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
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/client_error.hpp"
#include "pellix/llm/wire_protocol.hpp"

namespace verided::pellix::llm {

class LlmClient;

using StreamItem = std::variant<std::string, LlmClientError>;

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
// The text fragments of a whole streamed body, in reply order: lines end at LF (a CR before
// it dropped, the last line may lack it), empty lines are skipped, and each line is read
// on its own; the first line that reports a failure (an error in place of a chunk, a
// chunk that does not read) is the result instead.
Result<std::vector<std::string>, ::verided::llm::stream_lines::Failure> line_fragments(const StreamDialect& dialect,
                                                                                        std::string_view body);

std::unique_ptr<ChatStream> complete_stream(std::shared_ptr<const LlmClient> client, LlmRequest request);

}  // namespace verided::pellix::llm
