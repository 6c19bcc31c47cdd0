// The time-stamp client: one guarded HTTP exchange with the authority, then the offline
// reading and verification of its reply.
#include <fmt/format.h>

#include "http/http_client.hpp"
#include "core/result_try.hpp"
#include "http/status_text.hpp"
#include "netguard/http_guard.hpp"
#include "observability/diag.hpp"
#include "url/url.hpp"
#include "vrix/rfc3161.hpp"

namespace verided::vrix::rfc3161 {

namespace {

constexpr std::string_view kTsaTarget = "vrix::rfc3161";

VrixError tsa_client_error(std::string text) { return errors::Rfc3161{std::move(text)}; }

// Only failure messages use this: 404 reads "404 Not Found", and a code without a known phrase
// gets the placeholder, so the text never ends in a bare number.
std::string tsa_status_text(int status) {
  const std::string_view phrase = http::reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// Builds the client that serves a single exchange; a failure to build it comes back as an Rfc3161
// error, with the whole cause chain in the text.
Result<http::HttpClient, VrixError> tsa_client(const TsaConfig& config) {
  http::HttpClientConfig c;
  c.redirect_policy = netguard::strict_redirect_policy;
  // The configured authority may be internal; where it redirects is judged by what the
  // target's name resolves to.
  c.redirect_resolver = std::make_shared<netguard::GuardedResolver>(netguard::FirstHopPolicy::RefusePrivate);
  c.timeout = config.timeout;
  // The cap is 1024 * 1024 = 1,048,576 bytes. It bounds what read_to_end can hand back before any
  // DER parsing starts.
  c.max_response_body = kMaxTsaResponseBytes;
  c.max_idle_per_host = 0;
  auto client = http::HttpClient::build(std::move(c));
  if (!client) return unexpected(tsa_client_error("build TSA HTTP client: " + netguard::error_chain_text(client.error())));
  return std::move(*client);
}

}  // namespace

// The arguments are taken by value because the coroutine suspends at each co_await: they live in
// its frame, where references could outlive the caller's objects.
async::Task<Result<Rfc3161Timestamp, VrixError>> request_timestamp(Digest payload_hash, core::UtcNanos issued_at,
                                                                   TsaConfig config) {
  // Encoding comes before any network work, so a bad policy fails without contacting the
  // authority. The request stays in scope because its nonce is compared with the token's at the
  // end.
  VERIDED_CO_TRY(request, build_request(payload_hash, config));
  VERIDED_CO_TRY(client, tsa_client(config));
  observability::emit(observability::Level::Info, kTsaTarget, "rfc3161.tsa.request.start",
                      {{"tsa_url", config.url}, {"request_bytes", std::to_string(request->der.size())}});

  const std::string failed = "TSA request to " + config.url + " failed: ";
  auto target = url::Url::parse(config.url);
  if (!target) co_return unexpected(tsa_client_error(failed + std::string(url::message(target.error()))));
  http::Request post("POST", std::move(*target));
  post.headers.set("Content-Type", "application/timestamp-query");
  post.headers.set("Accept", "application/timestamp-reply");
  post.body = request->der;
  auto opening = client->open(std::move(post));
  auto opened = co_await std::move(opening);
  if (!opened) co_return unexpected(tsa_client_error(failed + netguard::error_chain_text(opened.error())));
  http::ResponseStream& stream = *opened;
  const int status = stream.status();
  // Tested before the body is read, so an error page is never parsed as a time-stamp reply. A 3xx
  // that reaches this point fails as well.
  if (status < 200 || status > 299) {
    co_return unexpected(tsa_client_error("TSA " + config.url + " returned HTTP " + tsa_status_text(status)));
  }
  auto reading = stream.read_to_end();
  auto body = co_await std::move(reading);
  if (!body) co_return unexpected(tsa_client_error("read TSA response body: " + netguard::error_chain_text(body.error())));
  // This event reports a completed HTTP transfer only; the reply can still be a refusal or carry a
  // token that fails verification below.
  observability::emit(observability::Level::Info, kTsaTarget, "rfc3161.tsa.request.ok",
                      {{"tsa_url", config.url},
                       {"response_bytes", std::to_string(body->size())},
                       {"http_status", std::to_string(status)}});

  VERIDED_CO_TRY(token, parse_timestamp_response(*body));
  VERIDED_CO_TRY(checked, verify_timestamp_token(*token, payload_hash, issued_at, request->nonce, config));
  // What is kept is the token cut out of the reply, not the reply itself. Success does not imply
  // verified: without a pinned certificate the record is returned with that flag false.
  co_return Rfc3161Timestamp{std::vector<std::uint8_t>(token->begin(), token->end()), config.url, checked->verified};
}

}  // namespace verided::vrix::rfc3161
