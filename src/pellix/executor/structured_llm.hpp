// Structured LLM output for the planning layer's engines: the model is asked for JSON that
// conforms to a schema written into the prompt (not the provider's response-format
// option); its reply is cleaned of Markdown code fences and parsed into the requested
// record; a reply that does not parse is asked again with the parse error quoted, up to
// a retry limit. Every attempt passes the outbound-effect check first.
//
// Thread safety: one call is one task, its attempts one after another; the client and the
// interceptor are shared handles used by other callers at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "pellix/executor/orchestration_error.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::pellix::executor::structured_llm {

// The client together with the interceptor that governs its direct calls (none: ungoverned).
struct GovernedClient {
  std::shared_ptr<const llm::LlmClient> client;
  InterceptorHandle interceptor;
};

struct StructuredRequest {
  std::string prompt;
  std::optional<std::string> system_prompt;
  std::optional<std::string> model;  // none: an empty model name
  core::json::Json response_schema;
  std::uint32_t max_retries = 0;  // attempts after the first
};

// The text to parse out of a reply: trimmed, with a leading ``` (or ```json) fence and its
// closing fence removed. Only the exact lower-case tag `json` is dropped.
std::string strip_code_fences(std::string_view reply);

// Tries one reply text; the parser's message when it does not parse.
using ParseAttempt = std::function<std::optional<std::string>(std::string_view)>;

// The attempts with a caller-supplied parser (the typed form below is the usual entry).
async::Task<Result<void, OrchestrationError>> chat_structured_with(GovernedClient client, StructuredRequest request,
                                                                   ParseAttempt parse);

namespace detail {
template <class T>
Result<T, core::json::Error> read_document(std::string_view text) {
  if constexpr (std::is_same_v<T, core::json::Json>) {
    return core::json::parse(text);
  } else {
    return core::json::read<T>(text);
  }
}
}  // namespace detail

// The reply parsed as one complete JSON document of type T: a plain JSON value or a JSON
// record.
template <class T>
async::Task<Result<T, OrchestrationError>> chat_structured(GovernedClient client, StructuredRequest request) {
  auto parsed = std::make_shared<std::optional<T>>();
  ParseAttempt parse = [parsed](std::string_view text) -> std::optional<std::string> {
    auto read = detail::read_document<T>(text);
    if (!read) return read.error().to_string();
    parsed->emplace(std::move(*read));
    return std::nullopt;
  };
  auto attempting = chat_structured_with(std::move(client), std::move(request), std::move(parse));
  auto done = co_await std::move(attempting);
  if (!done) co_return unexpected(std::move(done.error()));
  co_return std::move(**parsed);
}

}  // namespace verided::pellix::executor::structured_llm
