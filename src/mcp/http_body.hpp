// Body reading shared by the HTTP transports: the bounded error body of a failed reply, the
// usable value of a response header, and the masked text of an HTTP client failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/result.hpp"
#include "http/http_client.hpp"
#include "mcp/mcp_error.hpp"

namespace verided::mcp {

inline constexpr std::size_t kMaxErrorBodyBytes = 65536;
inline constexpr std::size_t kMaxReplyBytes = 33554432;

// The body of a reply outside 200-299: at most kMaxErrorBodyBytes bytes of it (reading stops
// there), invalid UTF-8 replaced, URLs masked, and a note when the server sent more.
// ConnectionError "failed to read the response body: {}" when the read fails.
async::Task<Result<std::string, McpError>> read_error_body(http::ResponseStream* response);

// A header value is usable when every byte is a tab or printable ASCII.
std::optional<std::string> usable_header(const http::Headers& headers, std::string_view name);

// The failure and its causes as one line, URLs masked.
std::string masked_chain_text(const http::HttpError& error);

}  // namespace verided::mcp
