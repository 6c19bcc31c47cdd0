/*
 * Turns what an HTTP reply or failure carries into text fit for messages: body chunks are joined
 * up to a cap, then repaired as UTF-8, then masked, while a header value is either wholly usable
 * or treated as absent.
 */
#include "mcp/http_body.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "netguard/http_guard.hpp"
#include "redact/url_mask.hpp"

namespace verided::mcp {

using redact::url_mask::mask_urls_in_text;

std::string masked_chain_text(const http::HttpError& error) {
  return mask_urls_in_text(netguard::error_chain_text(error));
}

std::optional<std::string> usable_header(const http::Headers& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return std::string(*value);
}

async::Task<Result<std::string, McpError>> read_error_body(http::ResponseStream* response) {
  std::string bytes;
  bool truncated = false;
  while (true) {
    auto reading = response->next_chunk();
    auto chunk = co_await std::move(reading);
    if (!chunk)
      co_return std::unexpected(McpError::connection(
          mask_urls_in_text(fmt::format("failed to read the response body: {}", netguard::error_chain_text(chunk.error())))));
    if (chunk->empty()) break;
    // With 65000 bytes held, a 1000-byte chunk adds 536 bytes and ends the reading. A body of
    // exactly 65536 bytes gets no note, because the next chunk is the empty one that marks the
    // end.
    if (bytes.size() + chunk->size() > kMaxErrorBodyBytes) {
      bytes.append(chunk->substr(0, kMaxErrorBodyBytes - bytes.size()));
      truncated = true;
      break;
    }
    bytes.append(*chunk);
  }
  std::string text = mask_urls_in_text(core::utf8::replace_invalid(bytes));
  if (truncated) text += fmt::format(" [truncated at {} bytes; the server sent more]", kMaxErrorBodyBytes);
  co_return text;
}

}  // namespace verided::mcp
