/*
 * Carries one chat completion from the sampling check to the recorded outcome. The owning
 * coroutines hold the request in their frame and lend it to the `_lent` ones, which do the work
 * and hold only a reference across suspensions. A call passes the sampling check, then either
 * takes its answer from the mock or is routed, composed, sent with retries and decoded. The
 * outcome comes back as a value, so one place can write the closing event and the metrics for
 * success and failure alike.
 */
#include "pellix/llm/chat.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "observability/diag.hpp"
#include "pellix/llm/composition.hpp"
#include "pellix/llm/dispatch.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/llm_metrics.hpp"
#include "pellix/llm/provider_facts.hpp"
#include "pellix/llm/reply_decoding.hpp"
#include "pellix/llm/routing.hpp"

namespace verided::pellix::llm {
namespace {

namespace diag = observability;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kChatTarget = "verided_pellix::llm::client";

// A negative difference is cut to zero, so events and metrics never carry a duration below zero.
std::chrono::nanoseconds elapsed_since(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  return elapsed < Clock::duration::zero() ? std::chrono::nanoseconds::zero() : elapsed;
}

// The cast drops the fraction: 1,999,999 ns is written as "1", and anything under a millisecond as
// "0".
std::string latency_ms(std::chrono::nanoseconds elapsed) {
  return fmt::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

RetrySettings retry_settings(const LlmClient& client) {
  return {client.max_retries(), client.retry_base_delay(), client.timeout()};
}

// Writes its own closing event and metrics under the label "mock", since the caller returns this
// result without passing through record_outcome. The verdict is NotChecked: the usage is taken as
// the mock gave it.
Result<CompletionOutcome, LlmClientError> answer_from_mock(const LlmClient& client, const LlmRequest& request,
                                                           Clock::time_point start) {
  diag::emit(diag::Level::Debug, kChatTarget, "mock LLM provider: returning mock response", {{"model", request.model}});
  auto response = client.mock()->complete(request);
  // A poisoned lock of the mock is an internal fault: it must not pass for a provider reply.
  if (!response) {
    // The precision argument passes the length, so the printed text needs no terminating null.
    std::fprintf(stderr, "internal error: %.*s\n", static_cast<int>(response.error().lock.size()),
                 response.error().lock.data());
    std::abort();
  }
  const auto elapsed = elapsed_since(start);
  diag::emit(diag::Level::Info, kChatTarget, "pellix.chat.ok",
             {{"provider", "mock"},
              {"model", request.model},
              {"message_count", fmt::to_string(request.messages.size())},
              {"completion_tokens", fmt::to_string(response->usage.completion_tokens)},
              {"latency_ms", latency_ms(elapsed)}});
  llm_metrics::record_request("mock", request.model, to_string(response->finish_reason), elapsed, false);
  // The response is moved out last, because the event and the metrics above still read its usage
  // and finish reason.
  return CompletionOutcome{std::move(*response),
                           UsageVerdict{UsageVerdict::Unverified{UnverifiedReason::NotChecked, std::nullopt}}};
}

// Expects to be called once per routed call, after the send has ended. The elapsed time therefore
// covers routing, all attempts and decoding, not just the last exchange.
void record_outcome(const LlmClient& client, const LlmRequest& request, Clock::time_point start,
                    const Result<CompletionOutcome, LlmClientError>& outcome) {
  const auto elapsed = elapsed_since(start);
  // The client's override wins over the provider derived from the model name; when neither gives
  // one, the label becomes "unknown".
  const std::optional<LlmProvider> provider =
      client.provider_override() ? client.provider_override() : provider_from_model(request.model);
  const std::string_view label = provider_label(provider);
  if (outcome) {
    diag::emit(diag::Level::Info, kChatTarget, "pellix.chat.ok",
               {{"model", request.model},
                {"prompt_tokens", fmt::to_string(outcome->response.usage.prompt_tokens)},
                {"completion_tokens", fmt::to_string(outcome->response.usage.completion_tokens)},
                {"latency_ms", latency_ms(elapsed)}});
    llm_metrics::record_request(label, request.model, to_string(outcome->response.finish_reason), elapsed, false);
    return;
  }
  diag::emit(diag::Level::Warn, kChatTarget, "pellix.chat.error",
             {{"model", request.model}, {"error", outcome.error().to_string()}, {"latency_ms", latency_ms(elapsed)}});
  // A failure has no finish reason, so the fixed word "error" takes its place in the metrics.
  llm_metrics::record_request(label, request.model, "error", elapsed, true);
}

}  // namespace

Result<void, LlmClientError> check_sampling(const LlmRequest& request) {
  // The array order decides which field is reported. With no temperature, a NaN frequency_penalty
  // and an infinite presence_penalty, the error names frequency_penalty. Pointers are stored so
  // that the optionals are not copied.
  const std::pair<std::string_view, const std::optional<double>*> fields[] = {
      {"temperature", &request.temperature},
      {"frequency_penalty", &request.frequency_penalty},
      {"presence_penalty", &request.presence_penalty}};
  for (const auto& [name, value] : fields) {
    // `*value` is the optional and `**value` its number; an absent field passes.
    if (*value && !std::isfinite(**value)) return std::unexpected(LlmClientError::non_finite_sampling(name, **value));
  }
  return {};
}

std::string_view provider_label(std::optional<LlmProvider> provider) {
  return provider ? provider_facts(*provider).label : std::string_view("unknown");
}

namespace {

// The shared pointer is taken by value, so the client stays alive in this frame while the send is
// suspended. The request is only borrowed and must outlive the task.
async::Task<Result<CompletionOutcome, LlmClientError>> send_routed_lent(std::shared_ptr<const LlmClient> client,
                                                                        const LlmRequest& request) {
  auto route = route_request(*client, request);
  if (!route) co_return std::unexpected(std::move(route.error()));
  ComposedCall call = compose_call(request, *route);
  // The id has to be copied out here, because the road is moved into the send below while decoding
  // still needs the id afterwards. A road other than ProviderRoad has none.
  const std::optional<core::Uuid> request_id =
      std::holds_alternative<ProviderRoad>(call.road) ? std::optional(std::get<ProviderRoad>(call.road).request_id)
                                                      : std::nullopt;
  auto reply = co_await send_with_retries(http_for_route(*client, *route), retry_settings(*client),
                                          std::move(call.request), std::move(call.road));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The attempt count travels with the body into decoding, next to the request id.
  co_return decode_reply(call.decode, reply->response.body, request_id, reply->attempts);
}

async::Task<Result<CompletionOutcome, LlmClientError>> complete_with_receipt_lent(std::shared_ptr<const LlmClient> client,
                                                                                  const LlmRequest& request) {
  // Taken before the checks, so the latency of a mock answer and of a routed call both count from
  // entry.
  const Clock::time_point start = Clock::now();
  // A refused request returns before any event or metric is written.
  if (auto sampling = check_sampling(request); !sampling) co_return std::unexpected(std::move(sampling.error()));
  // The mock is asked before the start event, so a mocked call logs no "pellix.chat.start" and
  // needs no route.
  if (client->mock()) co_return answer_from_mock(*client, request, start);
  diag::emit(diag::Level::Info, kChatTarget, "pellix.chat.start",
             {{"model", request.model}, {"message_count", fmt::to_string(request.messages.size())}});
  auto sending = send_routed_lent(client, request);
  auto outcome = co_await std::move(sending);
  // Reached for errors too, since a failed send arrives here as a value; the outcome is only read
  // and then returned unchanged.
  record_outcome(*client, request, start, outcome);
  co_return outcome;
}

}  // namespace

// The owning entries keep the request in their own frame and lend it on.
async::Task<Result<CompletionOutcome, LlmClientError>> send_routed(std::shared_ptr<const LlmClient> client,
                                                                   LlmRequest request) {
  auto sending = send_routed_lent(std::move(client), request);
  co_return co_await std::move(sending);
}

async::Task<Result<CompletionOutcome, LlmClientError>> complete_with_receipt(std::shared_ptr<const LlmClient> client,
                                                                             LlmRequest request) {
  auto completing = complete_with_receipt_lent(std::move(client), request);
  co_return co_await std::move(completing);
}

// Builds on the receipt path, so checks, events and metrics happen once there; this layer adds
// none and only strips the outcome down to its response.
async::Task<Result<LlmResponse, LlmClientError>> complete_lent(std::shared_ptr<const LlmClient> client,
                                                               const LlmRequest& request) {
  auto completing = complete_with_receipt_lent(std::move(client), request);
  auto outcome = co_await std::move(completing);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return std::move(outcome->response);
}

async::Task<Result<LlmResponse, LlmClientError>> complete(std::shared_ptr<const LlmClient> client, LlmRequest request) {
  auto completing = complete_lent(std::move(client), request);
  co_return co_await std::move(completing);
}

}  // namespace verided::pellix::llm
