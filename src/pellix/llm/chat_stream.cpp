/*
 * Turns a streamed chat completion into a sequence of items: text fragments, then the ending, or
 * an error. A request that is refused or answered by the mock becomes a stream whose items are
 * already known. Otherwise a plan is fixed up front and the request goes out on the first
 * `next()`. That call reads the whole body before it hands out an item, so fragments come from a
 * queue and not live from the socket. Failures travel as items, so callers meet them while reading
 * the stream.
 */
#include "pellix/llm/chat_stream.hpp"

#include <deque>
#include <utility>
#include <vector>

#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "llm/codec_table.hpp"
#include "observability/diag.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/chat.hpp"
#include "pellix/llm/composition.hpp"
#include "pellix/llm/deployment/eventstream.hpp"
#include "pellix/llm/dispatch.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/routing.hpp"
#include "redact/secret_scrub.hpp"
#include "redact/url_mask.hpp"

namespace verided::pellix::llm {
namespace {

namespace diag = observability;
namespace wire = ::verided::llm;
using redact::url_mask::mask_urls_in_text;

constexpr std::string_view kStreamTarget = "verided_pellix::llm::client";

// Items known up front: a refusal, or the mock's chunks.
class ReadyStream final : public ChatStream {
 public:
  // Owns its items; each `next()` takes one from the front, and an empty queue means the end,
  // however often it is asked.
  explicit ReadyStream(std::deque<StreamItem> items) : items_(std::move(items)) {}
  async::Task<std::optional<StreamItem>> next() override {
    if (items_.empty()) co_return std::nullopt;
    StreamItem item = std::move(items_.front());
    items_.pop_front();
    co_return item;
  }
  // Both bounds are the number of items still queued, so the hint is exact and shrinks with every
  // item taken.
  std::pair<std::size_t, std::optional<std::size_t>> size_hint() const override {
    return {items_.size(), items_.size()};
  }

 private:
  std::deque<StreamItem> items_;
};

// The caller gets a normal stream whose single item is the error; the next call after it reports
// the end.
std::unique_ptr<ChatStream> refusal(LlmClientError error) {
  std::deque<StreamItem> items;
  items.emplace_back(std::move(error));
  return std::make_unique<ReadyStream>(std::move(items));
}

// Lines at LF, a CR before the LF dropped, the last line without LF kept, empty lines
// skipped.
std::vector<std::string_view> body_lines(std::string_view body) {
  // The views point into `body`, which must outlive the result. For example "a\r\n\nb" gives "a"
  // and "b": the CR is cut from the first line, the empty second line is skipped, and "b" is kept
  // without an LF.
  std::vector<std::string_view> lines;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    // Runs before the empty test, so a line holding only a CR is skipped as well. A CR at the end
    // of a last line without LF is cut too.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    // Must come before the step below: npos + 1 wraps to 0, nothing would be removed, and the loop
    // would never end.
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return lines;
}

// Where a streamed reply goes and how its fragments are read.
struct StreamPlan {
  // Filled in by plan_for and then kept by the stream, which needs neither the route nor the
  // caller's request once it has this.
  ComposedRequest request;
  GovernedHttpClient http;
  std::chrono::nanoseconds timeout{};
  std::string name;  // provider display name, or preset name
  // Selects between the two groups of fields below: `wire` and `auth` count when it is set,
  // `provider` when it is not.
  bool deployment = false;
  std::shared_ptr<const AuthStrategy> auth;  // deployment roads
  // Provider roads.
  LlmProvider provider = LlmProvider::OpenAI;
  // Deployment roads.
  WireProtocol wire = WireProtocol::OpenAiChat;
  // The body comes as event-stream frames instead of text lines, which changes both the decoding
  // and the error for a body that cannot be read.
  bool bedrock = false;
};

// The codec row that reads a dialect's streamed lines.
const wire::ChatCodec& stream_codec(const StreamDialect& dialect) {
  // A deployment names its wire protocol directly; a provider is mapped to its family and from
  // there to a protocol, so both end in the same codec table.
  if (const auto* protocol = std::get_if<WireProtocol>(&dialect)) return wire::codec(*protocol);
  return wire::codec(wire_of(family_of(std::get<LlmProvider>(dialect))));
}

// The failure a streamed body reported, as the stream's error item.
LlmClientError stream_error(const wire::stream_lines::Failure& failure, int status, const std::string& name) {
  // Data that cannot be read is a decoding fault. Anything else is an error the provider reported
  // inside the stream, so it is shown as an API error with the reply's status, which is a 2xx here
  // because fetch() has already turned other statuses away.
  if (failure.kind == wire::stream_lines::Failure::Kind::Unreadable)
    return LlmClientError::deserialization(failure.message);
  return LlmClientError::api_error(static_cast<std::uint16_t>(status), name,
                                   redact::redact_secrets_in_text(failure.message));
}

// The reply the streamed lines hold, read in order: the first line that reports a failure is
// the result instead. Lines of a body and data of event-stream frames read alike.
template <class Lines>
Result<StreamedReply, wire::stream_lines::Failure> read_lines(const wire::ChatCodec& codec, const Lines& lines) {
  // `reply` gathers the text in line order, while `tail` collects what the ending needs over all
  // lines and is asked for it only after the last one.
  StreamedReply reply;
  wire::StreamTail tail;
  for (const std::string_view line : lines) {
    // Tested before the line is read as a fragment. Returning here discards fragments already
    // gathered, so a stream that fails halfway yields the error and no partial text.
    if (auto failure = codec.parse_stream_failure(line)) return unexpected(std::move(*failure));
    if (auto fragment = codec.parse_stream_event(line)) reply.fragments.push_back(std::move(*fragment));
    // Fed with every line, including those that also gave a fragment, since one line can matter to
    // both.
    codec.read_stream_tail(line, tail);
  }
  reply.end = tail.end();
  return reply;
}

// One request, then its fragments; sent when first asked for an item.
class RequestStream final : public ChatStream {
 public:
  explicit RequestStream(StreamPlan plan) : plan_(std::move(plan)) {}

  // Calls must not overlap: one made while the first is still waiting in fetch() would find
  // `sent_` set and the queue empty, and report the end.
  async::Task<std::optional<StreamItem>> next() override {
    if (!sent_) {
      // Set before the wait, so the request goes out at most once; after a failed fetch the queue
      // holds one error, and later calls do not send again.
      sent_ = true;
      items_ = co_await fetch();
    }
    if (items_.empty()) co_return std::nullopt;
    StreamItem item = std::move(items_.front());
    items_.pop_front();
    co_return item;
  }

  // The number of items is unknown until the body has been read, so the hint stays at zero with no
  // upper bound.
  std::pair<std::size_t, std::optional<std::size_t>> size_hint() const override { return {0, std::nullopt}; }

 private:
  static std::deque<StreamItem> one(LlmClientError error) {
    std::deque<StreamItem> items;
    items.emplace_back(std::move(error));
    return items;
  }

  // Builds from copies of the plan's body and headers, because fetch() still reads the plan after
  // this returns. Each step that can fail ends the build with its own kind of error, before
  // anything is sent.
  async::Task<Result<http::Request, LlmClientError>> build() {
    auto url = url::Url::parse(plan_.request.url);
    if (!url) {
      co_return std::unexpected(LlmClientError::http(http::HttpError(
          http::HttpError::Kind::InvalidRequest, "invalid request URL", {std::string(url::message(url.error()))})));
    }
    auto built = plan_.http.post(std::move(*url));
    if (!built) co_return std::unexpected(LlmClientError::ungoverned_egress(std::move(built.error())));
    http::Request request = std::move(*built);
    // The cast drops fractions of a millisecond.
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(plan_.timeout);
    request.body = plan_.request.body;
    request.headers.set("content-type", "application/json");
    for (const auto& header : plan_.request.headers) request.headers.add(header.name, header.value);
    // Authentication comes last, so the strategy receives the finished body and headers; a header
    // added after it would be unknown to it. A deployment without a strategy sends the request as
    // built.
    if (plan_.deployment && plan_.auth) {
      auto signed_request = co_await plan_.auth->apply(std::move(request));
      if (!signed_request) co_return std::unexpected(LlmClientError::auth(std::move(signed_request.error())));
      co_return std::move(*signed_request);
    }
    co_return request;
  }

  // A whole body that carried no text, no call and no ending holds no reply (a Gemini
  // stream of chunks without a candidate, an OpenAI one without a choice): one error item,
  // never an empty answer.
  static std::deque<StreamItem> items_of(StreamedReply reply) {
    if (reply.fragments.empty() && !reply.end)
      return one(LlmClientError::deserialization(
          "the stream ended without a reply: no text, no call and no finish reason came"));
    std::deque<StreamItem> items;
    for (std::string& fragment : reply.fragments) items.emplace_back(std::move(fragment));
    // The ending is queued after all text. A reply with an ending but no text is therefore a
    // single item, and one with text but no ending is text alone.
    if (reply.end) items.emplace_back(std::move(*reply.end));
    return items;
  }

  // The fragments own their text, so the result stays valid after `body` is gone.
  std::deque<StreamItem> fragments_of_lines(std::string_view body, int status) const {
    const StreamDialect dialect = plan_.deployment ? StreamDialect(plan_.wire) : StreamDialect(plan_.provider);
    auto reply = read_stream_body(dialect, body);
    if (!reply) return one(stream_error(reply.error(), status, plan_.name));
    return items_of(std::move(*reply));
  }

  // An event-stream frame carries the event alone; the codec reads it as the data of a line.
  std::deque<StreamItem> fragments_of_frames(std::string_view body, int status) const {
    auto chunks = eventstream::decode_frames(body);
    if (!chunks) return one(LlmClientError::deserialization(std::move(chunks.error())));
    // These strings must live until read_lines returns, because it walks them as views.
    std::vector<std::string> lines;
    lines.reserve(chunks->size());
    // A chunk `{"a":1}` becomes the line `data: {"a":1}`, so the same codec functions serve frames
    // and text lines.
    for (const std::string& chunk : *chunks) lines.push_back("data: " + chunk);
    auto reply = read_lines(wire::codec(plan_.wire), lines);
    if (!reply) return one(stream_error(reply.error(), status, plan_.name));
    return items_of(std::move(*reply));
  }

  // Makes one attempt and always returns items, turning each failure into a single error item. The
  // body is read before the status is judged, because an error reply's body is the message of the
  // error.
  async::Task<std::deque<StreamItem>> fetch() {
    auto request = co_await build();
    if (!request) co_return one(std::move(request.error()));
    diag::emit(diag::Level::Debug, kStreamTarget,
               plan_.deployment ? "sending deployment streaming LLM request" : "sending streaming LLM request",
               {{plan_.deployment ? "preset" : "provider", plan_.name}, {"url", mask_urls_in_text(plan_.request.url)}});
    auto opened = co_await plan_.http.client()->open(std::move(*request));
    // The 1 is the attempt count; this path has no retry loop.
    if (!opened) co_return one(transport_error_to_client_error(std::move(opened.error()), plan_.timeout, 1));
    auto body = co_await opened->read_to_end();
    const int status = opened->status();
    if (status < 200 || status > 299) {
      // An error reply whose body could not be read is still reported by its status, with an empty
      // message. The status thus outranks the read failure tested below.
      const std::string text = body ? std::move(*body) : std::string();
      co_return one(LlmClientError::api_error(static_cast<std::uint16_t>(status), plan_.name,
                                              redact::redact_secrets_in_text(text)));
    }
    if (!body) {
      // The frame road keeps the transport error as it is; the line road turns it into a decoding
      // error with the URLs in its text masked.
      if (plan_.bedrock) co_return one(LlmClientError::http(std::move(body.error())));
      co_return one(LlmClientError::deserialization("failed to read SSE body: " +
                                                    mask_urls_in_text(body.error().to_string())));
    }
    co_return plan_.bedrock ? fragments_of_frames(*body, status) : fragments_of_lines(*body, status);
  }

  // Stays whole for the life of the stream: the name, timeout and URL are still needed for events
  // and errors after the request is built.
  StreamPlan plan_;
  bool sent_ = false;
  std::deque<StreamItem> items_;
};

}  // namespace

// Splits the body into views that last only for this call; what is returned owns its text. The
// stream class uses this same entry for every body that is not made of frames.
Result<StreamedReply, ::verided::llm::stream_lines::Failure> read_stream_body(const StreamDialect& dialect,
                                                                               std::string_view body) {
  return read_lines(stream_codec(dialect), body_lines(body));
}

namespace {

// A body that is not a JSON object is left untouched, since there is nowhere to put the flags.
void mark_streaming(core::json::Json& body, bool with_usage) {
  if (!body.is_object()) return;
  body.as_object().insert("stream", true);
  if (with_usage) body.as_object().insert("stream_options", core::json::JsonObject{{"include_usage", true}});
}

// Takes the URL and headers from the composed request, but builds the body again as JSON so that
// the marks can be inserted before it becomes text.
ComposedRequest provider_stream_request(const ProviderRoute& road, const LlmRequest& request, bool include_usage) {
  ComposedRequest composed = provider_request(road, request, true);
  core::json::Json body = provider_body(road.family, request);
  const ProviderStreamMark mark = stream_mark(road.family);
  // Three results are possible: None leaves the body bare, StreamAndUsage with include_usage true
  // adds both "stream" and "stream_options", and every other case adds "stream" alone.
  if (mark != ProviderStreamMark::None) mark_streaming(body, mark == ProviderStreamMark::StreamAndUsage && include_usage);
  composed.body = core::json::to_text(body);
  return composed;
}

// Settles everything that depends on the route, so the stream itself branches only on the two
// flags `deployment` and `bedrock`.
StreamPlan plan_for(const LlmClient& client, const LlmRequest& request, const Route& route) {
  StreamPlan plan{ComposedRequest{}, http_for_route(client, route), client.timeout()};
  if (const auto* provider = std::get_if<ProviderRoute>(&route)) {
    plan.request = provider_stream_request(*provider, request, client.stream_include_usage());
    plan.name = std::string(to_string(provider->provider));
    plan.provider = provider->provider;
    // Returning here leaves `deployment` and `bedrock` false and `auth` null, which is what marks
    // a provider road.
    return plan;
  }
  const auto& road = std::get<DeploymentRoute>(route);
  const LlmDeployment& deployment = *road.deployment;
  plan.request.url = road.url;
  // The final `true` asks for the streaming form, so no mark is inserted here as on the provider
  // road.
  plan.request.body = core::json::to_text(chat_body(deployment.wire_protocol, request, road.route, road.model, true));
  for (const auto& [name, value] : road.model.extra_headers) plan.request.headers.add(name, value);
  plan.name = std::string(deployment.preset_name);
  plan.deployment = true;
  plan.auth = deployment.auth;
  plan.wire = deployment.wire_protocol;
  plan.bedrock = road.route.kind == RouteFamily::Kind::Bedrock;
  return plan;
}

// Asks the mock for its whole reply at once and cuts the text into chunks. Only text is passed on:
// the finish reason and usage of the reply do not become items.
std::unique_ptr<ChatStream> mock_stream(const LlmClient& client, const LlmRequest& request) {
  diag::emit(diag::Level::Debug, kStreamTarget, "mock LLM provider: returning streaming mock tokens",
             {{"model", request.model}});
  auto reply = client.mock()->complete(request);
  std::deque<StreamItem> items;
  if (reply) {
    for (std::string& chunk : split_stream_tokens(reply->content)) items.emplace_back(std::move(chunk));
  }
  return std::make_unique<ReadyStream>(std::move(items));
}

}  // namespace

// The order matters: bad sampling is refused even with a mock, and a mock needs no route. Nothing
// is sent here; a stream that is never read makes no request. The stream keeps the plan alone, so
// the request may go when this returns.
std::unique_ptr<ChatStream> complete_stream(std::shared_ptr<const LlmClient> client, LlmRequest request) {
  if (auto sampling = check_sampling(request); !sampling) return refusal(std::move(sampling.error()));
  if (client->mock()) return mock_stream(*client, request);
  auto route = route_request(*client, request, RouteMode::Stream);
  if (!route) return refusal(std::move(route.error()));
  return std::make_unique<RequestStream>(plan_for(*client, request, *route));
}

}  // namespace verided::pellix::llm
