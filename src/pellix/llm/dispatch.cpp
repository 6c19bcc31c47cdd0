/*
 * Runs one model call as a loop of attempts. Each turn builds a fresh request from the composed
 * parts, sends it, and sorts the outcome into a reply, a final error or a wait before the next
 * turn. The road decides the wording and labels of the events, the name in an API error, and
 * whether a credential strategy runs. The helpers mask or scrub text before it is kept as the last
 * error, which is what the caller sees once the attempts run out.
 */
#include "pellix/llm/dispatch.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "observability/diag.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "redact/secret_scrub.hpp"
#include "redact/url_mask.hpp"

namespace verided::pellix::llm {
namespace {

namespace diag = observability;
using redact::url_mask::mask_urls_in_text;

constexpr std::string_view kDispatchTarget = "verided_pellix::llm::client";

bool is_provider_road(const DispatchRoad& road) { return std::holds_alternative<ProviderRoad>(road); }

// The name the road's events and ApiError carry: the provider's, or the preset's.
std::string road_name(const DispatchRoad& road) {
  if (const auto* provider = std::get_if<ProviderRoad>(&road)) return std::string(to_string(provider->provider));
  // std::get cannot throw here, because the variant has two alternatives and the provider one was
  // just ruled out.
  return std::string(std::get<DeploymentRoad>(road).preset_name);
}

std::string_view road_key(const DispatchRoad& road) { return is_provider_road(road) ? "provider" : "preset"; }

// Truncates to whole milliseconds: 1,500,000 ns is shown as "1".
std::string whole_millis(std::chrono::nanoseconds delay) {
  return fmt::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
}

// The attempt number in events counts from 0, while errors and replies report attempts made,
// counting from 1. The first send is attempt 0 in the event and 1 in the result.
void emit_sending(const DispatchRoad& road, const std::string& url, std::uint32_t attempt) {
  diag::emit(diag::Level::Debug, kDispatchTarget,
             is_provider_road(road) ? "sending LLM request" : "sending deployment LLM request",
             {{std::string(road_key(road)), road_name(road)},
              {"url", mask_urls_in_text(url)},
              {"attempt", fmt::to_string(attempt)}});
}

// Expects `error` to be masked already; the loop passes its last_error, which went through
// mask_urls_in_text.
void emit_transport_retry(const DispatchRoad& road, std::uint32_t attempt, std::chrono::nanoseconds delay,
                          bool timed_out, const std::string& error) {
  diag::emit(diag::Level::Warn, kDispatchTarget,
             is_provider_road(road) ? "retrying after transport error"
                                    : "retrying deployment request after transport error",
             {{std::string(road_key(road)), road_name(road)},
              {"attempt", fmt::to_string(attempt)},
              {"delay_ms", whole_millis(delay)},
              {"timed_out", timed_out ? "true" : "false"},
              {"error", error}});
}

void emit_server_retry(const DispatchRoad& road, int status, std::uint32_t attempt, std::chrono::nanoseconds delay) {
  diag::emit(diag::Level::Warn, kDispatchTarget,
             is_provider_road(road) ? "retrying after server error" : "retrying deployment request after server error",
             {{std::string(road_key(road)), road_name(road)},
              {"status", fmt::to_string(status)},
              {"attempt", fmt::to_string(attempt)},
              {"delay_ms", whole_millis(delay)}});
}

// Why an attempt could not be sent: the call ends (a refusal, a credential failure), or
// the attempt fails like a transport failure (a URL that does not parse).
using AttemptFailure = std::variant<LlmClientError, http::HttpError>;

// One attempt's request, built anew: the gate is asked again every time, and a
// deployment's credential is applied to the finished request.
async::Task<Result<http::Request, AttemptFailure>> build_attempt(const GovernedHttpClient& http,
                                                                 const RetrySettings& settings,
                                                                 const ComposedRequest& composed,
                                                                 const DispatchRoad& road) {
  // Parsing comes first, so a bad URL comes back as an HttpError, which the loop may retry, before
  // the gate or the credential strategy is consulted.
  auto url = url::Url::parse(composed.url);
  if (!url) {
    co_return std::unexpected(http::HttpError(http::HttpError::Kind::InvalidRequest, "invalid request URL",
                                              std::vector<std::string>{std::string(url::message(url.error()))}));
  }
  auto built = http.post(std::move(*url));
  // A refusal by the gate is an LlmClientError, which the loop treats as final.
  if (!built) co_return std::unexpected(LlmClientError::ungoverned_egress(std::move(built.error())));
  http::Request request = std::move(*built);
  // The cast drops any part of the time-out below a millisecond.
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(settings.timeout);
  // Copied, not moved, because a later attempt needs the same body again.
  request.body = composed.body;
  request.headers.set("content-type", "application/json");
  for (const auto& header : composed.headers) request.headers.add(header.name, header.value);
  // The strategy runs last because it must see the finished request, with body and headers in
  // place. A deployment road with a null strategy falls through and is sent with its composed
  // headers alone.
  if (const auto* deployment = std::get_if<DeploymentRoad>(&road); deployment && deployment->auth) {
    auto signed_request = co_await deployment->auth->apply(std::move(request));
    if (!signed_request) co_return std::unexpected(LlmClientError::auth(std::move(signed_request.error())));
    co_return std::move(*signed_request);
  }
  co_return request;
}

// 429 is the one status below 500 worth repeating; there is no upper bound, so 503 and 599 both
// count.
bool is_retryable_status(int status) { return status == 429 || status >= 500; }

// The text a refused 429/5xx reply leaves as the last error: URLs masked, then anything
// credential-shaped the provider echoed back scrubbed, since the text ends up in the error
// every caller sees.
std::string server_error_text(int status, std::string_view body) {
  return redact::redact_secrets_in_text(mask_urls_in_text(fmt::format("HTTP {}: {}", status, body)));
}

}  // namespace

LlmClientError transport_error_to_client_error(http::HttpError error, std::chrono::nanoseconds timeout,
                                               std::uint32_t attempts) {
  // Only time-outs carry the attempt count and duration; other failures keep the original error
  // object.
  if (!error.is_timeout()) return LlmClientError::http(std::move(error));
  // Converts to fractional seconds, so a time-out of 1500 ms is reported as 1.5.
  return LlmClientError::request_timeout(attempts, std::chrono::duration<double>(timeout).count(),
                                         mask_urls_in_text(error.to_string()));
}

// Computes base x 2^attempt with a shift: a base of 1 s gives 1 s, 2 s, 4 s and 8 s for attempts 0
// to 3.
std::chrono::nanoseconds retry_delay(std::chrono::nanoseconds base, std::uint32_t attempt) {
  using Rep = std::chrono::nanoseconds::rep;
  // A zero or negative base means no wait, and it also keeps negative counts away from the shift.
  if (base <= std::chrono::nanoseconds::zero()) return std::chrono::nanoseconds::zero();
  // Checks for overflow before shifting, by comparing the base with the largest count that still
  // fits. With a base of 1 s (10^9 ns), attempt 33 fits because max >> 33 is 1,073,741,823, while
  // attempt 34 saturates. The test for 63 comes first because shifting a 64-bit count by 64 or
  // more is undefined.
  if (attempt >= 63 || base.count() > (std::numeric_limits<Rep>::max() >> attempt)) {
    return std::chrono::nanoseconds::max();
  }
  return std::chrono::nanoseconds(base.count() << attempt);
}

// Takes its arguments by value so that they live in the coroutine frame across every suspension.
// build_attempt can take references to them because it is awaited on the spot.
async::Task<Result<DispatchedReply, LlmClientError>> send_with_retries(GovernedHttpClient http,
                                                                       RetrySettings settings,
                                                                       ComposedRequest request, DispatchRoad road) {
  std::string last_error;
  for (std::uint32_t attempt = 0;; ++attempt) {
    // max_retries counts the sends after the first: 3 allows attempts 0 to 3, four sends in all,
    // and 0 allows a single one.
    const bool last_attempt = attempt >= settings.max_retries;
    auto built = co_await build_attempt(http, settings, request, road);
    if (!built) {
      // A gate refusal or a credential failure ends the call at once, whatever retries remain.
      // After this check a failed build can only hold an HttpError.
      if (auto* final_error = std::get_if<LlmClientError>(&built.error())) co_return std::unexpected(*final_error);
    }
    emit_sending(road, request.url, attempt);
    // (No co_await inside a conditional expression: g++ 12 miscompiles it.)
    Result<http::Response, http::HttpError> sent = std::unexpected(http::HttpError(http::HttpError::Kind::Io, ""));
    // Both branches overwrite the placeholder error above, so its empty text never reaches the
    // caller.
    if (built) {
      sent = co_await http.client()->send(std::move(*built));
    } else {
      // A request that could not be built joins the transport failure path, using up attempts and
      // waits like a failed send.
      sent = std::unexpected(std::get<http::HttpError>(std::move(built.error())));
    }
    // Computed before the outcome is known so that the retry events can report it; on a last
    // attempt the value goes unused.
    const std::chrono::nanoseconds delay = retry_delay(settings.base_delay, attempt);

    if (!sent) {
      // An oversized reply is the provider's answer, not a passing fault: resending brings
      // the same bytes again.
      if (sent.error().kind() == http::HttpError::Kind::BodyTooLarge) {
        co_return std::unexpected(LlmClientError::http(std::move(sent.error())));
      }
      const bool timed_out = sent.error().is_timeout();
      // Masked before it is stored, since the same text goes to the retry event and to the final
      // error.
      last_error = mask_urls_in_text(sent.error().to_string());
      if (last_attempt) {
        if (timed_out) {
          const double seconds = std::chrono::duration<double>(settings.timeout).count();
          // The kind of the last failure picks the error: a time-out on the final attempt gives a
          // time-out error even if earlier attempts failed otherwise.
          co_return std::unexpected(LlmClientError::request_timeout(attempt + 1, seconds, std::move(last_error)));
        }
        co_return std::unexpected(LlmClientError::retries_exhausted(attempt + 1, std::move(last_error)));
      }
      emit_transport_retry(road, attempt, delay, timed_out, last_error);
    } else if (is_retryable_status(sent->status)) {
      last_error = server_error_text(sent->status, sent->body);
      if (last_attempt) co_return std::unexpected(LlmClientError::retries_exhausted(attempt + 1, std::move(last_error)));
      emit_server_retry(road, sent->status, attempt, delay);
    } else if (sent->status >= 200 && sent->status <= 299) {
      // Success reports the sends used: a reply on attempt 2 gives 3.
      co_return DispatchedReply{std::move(*sent), attempt + 1};
    } else {
      // Any other status, such as 400 or 404, is final on the first occurrence, because repeating
      // the same request is not expected to change the answer.
      co_return std::unexpected(LlmClientError::api_error(static_cast<std::uint16_t>(sent->status), road_name(road),
                                                          redact::redact_secrets_in_text(sent->body)));
    }
    // With a zero base the loop goes straight to the next attempt without suspending here.
    if (delay > std::chrono::nanoseconds::zero()) co_await async::sleep_for(delay);
  }
}

}  // namespace verided::pellix::llm
