#include "mcp/http_transport.hpp"

#include <openssl/ssl.h>
#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json/reader.hpp"
#include "core/utf8.hpp"
#include "netguard/http_guard.hpp"
#include "redact/url_mask.hpp"

namespace verided::mcp {

using core::json::Json;
using netguard::FirstHopPolicy;
using redact::url_mask::mask_urls_in_text;

namespace {

// Every transport builds a client with a TLS context, usually from a runtime worker. OpenSSL's
// one-time set-up is done when the library is loaded instead, on the loading thread, so that
// its clean-up at exit comes after the workers are gone and their per-thread state is freed.
[[maybe_unused]] const bool g_mcp_openssl_ready = OPENSSL_init_ssl(0, nullptr) == 1;

McpError build_failure(std::string_view which, const http::HttpError& error) {
  return McpError::transport(fmt::format("failed to build {} client: {}", which, error.to_string()));
}

Result<std::shared_ptr<HttpTransport>, McpError> make(std::string endpoint, http::HttpClientConfig config,
                                                      std::string_view which) {
  auto client = http::HttpClient::build(std::move(config));
  if (!client) return std::unexpected(build_failure(which, client.error()));
  return std::make_shared<HttpTransport>(std::move(endpoint), std::move(*client));
}

// A header value is usable when every byte is a tab or printable ASCII.
std::optional<std::string> usable_header(const http::Headers& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return std::string(*value);
}

std::string chain_text(const http::HttpError& error) { return netguard::error_chain_text(error); }

// ConnectionError for a body whose chunk could not be read, its URLs masked.
McpError body_read_failure(std::string_view body, const http::HttpError& error) {
  return McpError::connection(mask_urls_in_text(fmt::format("failed to read {}: {}", body, chain_text(error))));
}

// A body read up to a limit: its first bytes and, when it ran past the limit, the size it
// had reached when the read stopped.
struct LimitedBody {
  std::string bytes;
  std::optional<std::size_t> reached;
};

async::Task<Result<LimitedBody, McpError>> read_body_up_to(http::ResponseStream* response, std::size_t limit,
                                                           std::string_view what) {
  LimitedBody out;
  while (true) {
    auto reading = response->next_chunk();
    auto chunk = co_await std::move(reading);
    if (!chunk) co_return std::unexpected(body_read_failure(what, chunk.error()));
    if (chunk->empty()) co_return out;
    if (out.bytes.size() + chunk->size() > limit) {
      out.reached = out.bytes.size() + chunk->size();
      out.bytes.append(chunk->substr(0, limit - out.bytes.size()));
      co_return out;
    }
    out.bytes.append(*chunk);
  }
}

// The body of a reply outside 200-299, at most kMaxErrorBodyBytes bytes of it.
async::Task<Result<std::string, McpError>> read_error_body(http::ResponseStream* response) {
  auto reading = read_body_up_to(response, kMaxErrorBodyBytes, "the response body");
  auto body = co_await std::move(reading);
  if (!body) co_return std::unexpected(std::move(body.error()));
  std::string text = mask_urls_in_text(core::utf8::replace_invalid(body->bytes));
  if (body->reached) text += fmt::format(" [truncated at {} bytes; the server sent more]", kMaxErrorBodyBytes);
  co_return text;
}

async::Task<Result<std::string, McpError>> read_json_reply(http::ResponseStream* response) {
  auto reading = read_body_up_to(response, kMaxReplyBytes, "response body");
  auto body = co_await std::move(reading);
  if (!body) co_return std::unexpected(std::move(body.error()));
  if (body->reached)
    co_return std::unexpected(McpError::protocol(fmt::format(
        "the response body reached {} bytes without ending, above the {} byte ceiling this client will hold for "
        "one reply; the reply was refused rather than truncated",
        *body->reached, kMaxReplyBytes)));
  co_return core::utf8::replace_invalid(body->bytes);
}

// The data of one event-stream event: its "data" lines joined by line feeds.
std::string event_data(std::string_view event) {
  std::string data;
  bool any = false;
  while (!event.empty()) {
    const std::size_t end = event.find('\n');
    std::string_view line = event.substr(0, end);
    event = end == std::string_view::npos ? std::string_view{} : event.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("data:")) continue;
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);
    if (any) data += '\n';
    data.append(line);
    any = true;
  }
  return data;
}

// Reads an event-stream reply until the event that answers the request (the first event
// with data when the message was not recognised); empty when the body held nothing.
async::Task<Result<std::string, McpError>> read_event_stream_reply(http::ResponseStream* response,
                                                                   OutgoingKind kind) {
  std::string pending;
  bool saw_bytes = false;
  auto answer_in = [&](std::string_view event) -> std::optional<std::string> {
    std::string data = event_data(event);
    if (data.empty()) return std::nullopt;
    if (kind.tag == OutgoingKind::Tag::Unrecognised || is_response_to(data, kind.id)) return data;
    return std::nullopt;
  };
  while (true) {
    auto reading = response->next_chunk();
    auto chunk = co_await std::move(reading);
    if (!chunk)
      co_return std::unexpected(body_read_failure("response body", chunk.error()));
    if (chunk->empty()) break;
    pending.append(*chunk);
    if (pending.size() > kMaxReplyBytes)
      co_return std::unexpected(McpError::protocol(fmt::format(
          "the event stream reached {} bytes without the response, above the {} byte ceiling this client will hold "
          "for one reply",
          pending.size(), kMaxReplyBytes)));
    while (true) {
      std::size_t cut = pending.find("\n\n");
      std::size_t skip = 2;
      if (const std::size_t crlf = pending.find("\r\n\r\n"); crlf < cut) {
        cut = crlf;
        skip = 4;
      }
      if (cut == std::string::npos) break;
      std::string event = pending.substr(0, cut);
      pending.erase(0, cut + skip);
      if (!core::utf8::trim_white_space(event).empty()) saw_bytes = true;
      if (auto answer = answer_in(event)) co_return std::move(*answer);
    }
  }
  if (!core::utf8::trim_white_space(pending).empty()) {
    saw_bytes = true;
    if (auto answer = answer_in(pending)) co_return std::move(*answer);
  }
  if (!saw_bytes) co_return std::string();
  co_return std::unexpected(McpError::protocol("the event stream ended without the response to the request"));
}

}  // namespace

Result<url::Url, McpError> validate_transport_url(std::string_view text, FirstHopPolicy policy) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return std::unexpected(McpError::transport(fmt::format("invalid URL: {}", url::message(parsed.error()))));
  if (parsed->scheme() != "http" && parsed->scheme() != "https")
    return std::unexpected(McpError::transport(
        fmt::format("unsupported URL scheme '{}': only http and https are allowed", parsed->scheme())));
  std::string host = parsed->hostname();
  if (host.empty()) return std::unexpected(McpError::transport("URL has no host"));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (netguard::is_refused_host(policy, host)) {
    if (policy == FirstHopPolicy::RefusePrivate)
      return std::unexpected(McpError::transport("URL points to private network"));
    return std::unexpected(McpError::transport(
        fmt::format("URL points to a private network address that first-hop policy {} does not admit (link-local, "
                    "CGNAT and cloud-metadata addresses are refused under every policy)",
                    netguard::to_string(policy))));
  }
  return std::move(*parsed);
}

bool is_event_stream(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  std::string_view text = core::utf8::trim_white_space_start(*content_type);
  constexpr std::string_view kWanted = "text/event-stream";
  if (text.size() < kWanted.size()) return false;
  for (std::size_t i = 0; i < kWanted.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWanted[i]) return false;
  }
  return true;
}

HttpTransport::HttpTransport(std::string endpoint, http::HttpClient client)
    : endpoint_(std::move(endpoint)), client_(std::move(client)) {}

Result<std::shared_ptr<HttpTransport>, McpError> HttpTransport::guarded(std::string_view text) {
  auto checked = validate_transport_url(text, FirstHopPolicy::RefusePrivate);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return make(checked->href(), netguard::guarded_client_builder_basic(), "guarded");
}

Result<std::shared_ptr<HttpTransport>, McpError> HttpTransport::with_first_hop_policy(std::string_view text,
                                                                                      FirstHopPolicy policy) {
  auto checked = validate_transport_url(text, policy);
  if (!checked) return std::unexpected(std::move(checked.error()));
  // The builder's resolver is the guard; the client holds it for the transport's lifetime.
  return make(checked->href(), netguard::guarded_client_builder_with_policy(policy).config, "guarded");
}

Result<std::shared_ptr<HttpTransport>, McpError> HttpTransport::trusted(std::string_view text) {
  auto checked = validate_transport_url(text, FirstHopPolicy::AllowInternalUnicastAndLoopback);
  if (!checked) return std::unexpected(std::move(checked.error()));
  http::HttpClientConfig config;
  config.redirect_policy = &netguard::trusted_redirect_policy;
  return make(std::string(text), std::move(config), "trusted");
}

std::optional<std::string> HttpTransport::session_id() const {
  std::lock_guard lock(session_mu_);
  return session_id_;
}

std::optional<std::string> HttpTransport::protocol_version() const {
  std::lock_guard lock(version_mu_);
  return protocol_version_;
}

void HttpTransport::clear_session_id() {
  std::lock_guard lock(session_mu_);
  session_id_.reset();
}

McpError HttpTransport::map_send_error(const http::HttpError& error) const {
  const std::string chain = chain_text(error);
  switch (error.kind()) {
    case http::HttpError::Kind::Refused: return McpError::transport(mask_urls_in_text(chain));
    case http::HttpError::Kind::Dns:
    case http::HttpError::Kind::Connect:
    case http::HttpError::Kind::Tls:
      return McpError::connection(mask_urls_in_text(fmt::format("failed to connect to {}: {}", endpoint_, chain)));
    case http::HttpError::Kind::Timeout: return McpError::timeout(0);
    default:
      return McpError::connection(mask_urls_in_text(fmt::format("HTTP request to {} failed: {}", endpoint_, chain)));
  }
}

void HttpTransport::capture_protocol_version(std::string_view reply) {
  if (core::utf8::trim_white_space(reply).empty()) return;
  std::lock_guard lock(version_mu_);
  if (protocol_version_) return;
  auto parsed = core::json::parse(reply);
  if (!parsed) return;
  const Json* result = parsed->find("result");
  const Json* version = result != nullptr ? result->find("protocolVersion") : nullptr;
  if (version != nullptr && version->is_string()) protocol_version_ = version->as_string();
}

async::Task<Result<std::string, McpError>> HttpTransport::send(std::string message, OutgoingKind kind) {
  return exchange(std::move(message), std::move(kind));
}

async::Task<Result<std::string, McpError>> HttpTransport::exchange(std::string message, OutgoingKind kind) {
  auto target = url::Url::parse(endpoint_);
  if (!target)
    co_return std::unexpected(McpError::transport(
        mask_urls_in_text(fmt::format("failed to build MCP request: {}", url::message(target.error())))));
  http::Request request("POST", std::move(*target));
  request.headers.set("Content-Type", "application/json");
  if (auto id = session_id()) request.headers.set("Mcp-Session-Id", std::move(*id));
  if (auto version = protocol_version()) request.headers.set("MCP-Protocol-Version", std::move(*version));
  request.headers.set("Accept", "application/json, text/event-stream");
  request.body = std::move(message);

  auto opening = client_.open(std::move(request));
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(map_send_error(opened.error()));
  http::ResponseStream response = std::move(*opened);
  const int status = response.status();

  if (status < 200 || status > 299) {
    auto reading = read_error_body(&response);
    auto body = co_await std::move(reading);
    if (!body) co_return std::unexpected(std::move(body.error()));
    if (status == 404 && session_id()) {
      clear_session_id();
      co_return std::unexpected(McpError::http(
          404, mask_urls_in_text(fmt::format("{}; the stored session id has been cleared and the handshake must be "
                                             "redone: {}",
                                             kSessionExpiredPrefix, *body))));
    }
    co_return std::unexpected(McpError::http(static_cast<std::uint16_t>(status), std::move(*body)));
  }

  if (auto id = usable_header(response.headers(), "Mcp-Session-Id"); id && !id->empty()) {
    std::lock_guard lock(session_mu_);
    session_id_ = std::move(*id);
  }
  if (kind.tag == OutgoingKind::Tag::NoResponse) co_return std::string();

  Result<std::string, McpError> reply = std::string();
  if (is_event_stream(usable_header(response.headers(), "Content-Type"))) {
    auto reading = read_event_stream_reply(&response, std::move(kind));
    reply = co_await std::move(reading);
  } else {
    auto reading = read_json_reply(&response);
    reply = co_await std::move(reading);
  }
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  capture_protocol_version(*reply);
  co_return std::move(*reply);
}

}  // namespace verided::mcp
