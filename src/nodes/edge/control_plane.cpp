#include "nodes/edge/control_plane.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "nodes/node_egress.hpp"
#include "url/parse_error.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace verided::nodes::edge::control_plane {

using core::Value;
using workflow::NodeError;

namespace {

constexpr std::string_view kRedacted = "[redacted]";

// Every occurrence of the secret replaced, so that no error text can carry a credential.
std::string scrub(std::string text, const std::optional<std::string>& secret) {
  if (!secret || secret->empty()) return text;
  for (std::size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + kRedacted.size()))
    text.replace(at, secret->size(), kRedacted);
  return text;
}

NodeError send_failure(std::string_view prefix, const http::HttpError& error, const std::optional<std::string>& secret) {
  const std::string chain = node_egress::client_error_chain_text(error);
  const bool chain_clean = !secret || secret->empty() || chain.find(*secret) == std::string::npos;
  return NodeError::execution_failed(fmt::format("{}: {}", prefix, scrub(chain, secret)),
                                     chain_clean ? node_egress::client_error_source(error) : nullptr);
}

namespace asio = boost::asio;
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Completes once the token is cancelled. The callback may run on any thread, so it only
// signals a channel; the channel keeps the signal until it is received.
async::Task<void> until_cancelled(async::CancellationToken token) {
  auto signal = std::make_shared<Signal>(co_await asio::this_coro::executor, 1);
  auto registration = token.on_cancel([signal] { signal->try_send(boost::system::error_code{}); });
  co_await signal->async_receive(asio::use_awaitable);
}

}  // namespace

Result<std::string, NodeError> path_segment(std::string_view text, std::string_view input_name) {
  if (text == "." || text == "..")
    return std::unexpected(NodeError::invalid_input(std::string(input_name),
                                                    "a resource name other than '.' or '..'", std::string(text)));
  return url::percent_encode(text, url::EncodeSet::Component);
}

std::string query_value(std::string_view text) { return url::percent_encode(text, url::EncodeSet::Component); }

workflow::SettingDef timeout_setting() {
  // Read by the shared time-out reader, whose refusal names the unit.
  return {.key = "timeout_ms",
          .read = workflow::SettingRead::Construction,
          .description = "Time-out of one call, a positive Integer of milliseconds; 30000 when absent"};
}

Result<std::chrono::milliseconds, NodeError> call_timeout(const core::ValueMap& config) {
  return node_egress::timeout_setting(config, "timeout_ms", kDefaultTimeout);
}

Result<Client, NodeError> fresh_client(std::chrono::milliseconds timeout) {
  VERIDED_TRY(client, node_egress::build_client(node_egress::client_config(timeout, node_egress::Redirects::Guarded,
                                                                           /*private_first_hop=*/true),
                                                "failed to build guarded HTTP client"));
  return Client{std::move(*client), timeout};
}

async::Task<Result<http::Response, NodeError>> send(Client& client, Call call, std::string failure_prefix,
                                                    async::CancellationToken cancellation) {
  auto address = url::Url::parse(call.url);
  if (!address)
    co_return std::unexpected(NodeError::execution_failed(fmt::format(
        "{}: {}", failure_prefix, node_egress::masked_url(fmt::format("{} ({})", url::message(address.error()), call.url)))));
  http::Request request(std::string(call.method), std::move(*address));
  if (call.bearer) request.headers.set("Authorization", fmt::format("Bearer {}", *call.bearer));
  if (call.body) {
    request.headers.set("Content-Type", "application/json");
    request.body = call.body->dump();
  }
  if (cancellation.is_cancelled()) co_return std::unexpected(NodeError::cancelled());
  // Whichever finishes first stops the other: a cancelled send closes its connection.
  using namespace asio::experimental::awaitable_operators;
  auto racing = client.http.send(std::move(request)) || until_cancelled(std::move(cancellation));
  auto first = co_await std::move(racing);
  if (first.index() == 1) co_return std::unexpected(NodeError::cancelled());
  auto& reply = std::get<0>(first);
  if (!reply && reply.error().is_timeout()) co_return std::unexpected(NodeError::timeout(client.timeout));
  if (!reply) co_return std::unexpected(send_failure(failure_prefix, reply.error(), call.bearer));
  co_return std::move(*reply);
}

Result<Value, NodeError> json_reply(const http::Response& reply, std::string_view failure_prefix) {
  auto parsed = core::json::parse(reply.body);
  if (!parsed)
    return std::unexpected(NodeError::execution_failed(fmt::format("{}: {}", failure_prefix, parsed.error().to_string())));
  return Value::from_json(*parsed);
}

Value text_reply(const http::Response& reply) { return Value::from_string(core::utf8::replace_invalid(reply.body)); }

Value status_text(const http::Response& reply) { return Value::from_string(fmt::format("{}", reply.status)); }

}  // namespace verided::nodes::edge::control_plane
