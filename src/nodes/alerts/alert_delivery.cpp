/*
 * Carries an alert from a node's settings and inputs to its webhook and back into output values.
 * append_alert_settings declares what alert_settings_of later reads, so their keys must match.
 * deliver_alert runs the attempts one after another, taking its retry policy and warning texts
 * from a DeliveryRule and its pauses from backoff_millis. Failed sends are logged through warn,
 * which passes their text through cut_urls_to_origin first. The resulting DeliveryOutcome is
 * turned into the node's outputs by alert_outputs.
 */
#include "nodes/alerts/alert_delivery.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/node_config.hpp"
#include "observability/diag.hpp"
#include "redact/url_mask.hpp"

namespace verided::nodes::alerts {

namespace {

using workflow::NodeError;

// Searched for as a substring of the client's error text, so it must match the client's wording;
// otherwise a refused redirect would be retried like any other failure.
constexpr std::string_view kRedirectRefused = "redirect refused";
constexpr std::uint64_t kFirstBackoffMillis = 100;

// Rows follow the order of AlertChannel, since delivery_rule indexes by the enumerator's value.
// Only the first row, Webhook, gives up on a 429.
constexpr std::array<DeliveryRule, 5> kRules{{
    {false, "alert webhook redirect REFUSED; not retrying", "alert webhook delivery failed",
     "verided_nodes::monitoring::alert"},
    {true, "slack alert webhook redirect REFUSED; not retrying", "slack alert webhook delivery failed",
     "verided_nodes::alerts::slack"},
    {true, "teams alert webhook redirect REFUSED; not retrying", "teams alert webhook delivery failed",
     "verided_nodes::alerts::teams"},
    {true, "discord alert webhook redirect REFUSED; not retrying", "discord alert webhook delivery failed",
     "verided_nodes::alerts::discord"},
    {true, "pagerduty alert redirect REFUSED; not retrying", "pagerduty alert delivery failed",
     "verided_nodes::alerts::pagerduty"},
}};

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Rebuilds the origin from the parsed host and port instead of trimming the text, so user info,
// path and query are never copied. When parsing fails, the masked marker stands in for everything
// after the scheme.
void append_origin(std::string_view scheme, std::string_view url_text, std::string& out) {
  out.append(scheme);
  out += "://";
  auto parsed = url::Url::parse(url_text);
  if (!parsed) {
    out += redact::url_mask::MASKED_MARKER;
    return;
  }
  out += parsed->hostname();
  if (parsed->port()) fmt::format_to(std::back_inserter(out), ":{}", *parsed->port());
}

// Whether a non-2xx status is worth another attempt under the rule.
bool is_retried(int status, const DeliveryRule& rule) {
  // A 503 is retried under every rule and a 429 only where the rule allows it; a 404 or an
  // unfollowed 302 ends the delivery.
  return status >= 500 || (status == 429 && rule.retries_too_many_requests);
}

// Called anew for each attempt, because sending consumes the request; the payload is therefore
// copied, not moved.
http::Request alert_request(const url::Url& url, const std::string& payload,
                            std::optional<std::chrono::milliseconds> timeout) {
  http::Request request("POST", url);
  request.timeout = timeout;
  request.headers.set("content-type", "application/json");
  request.body = payload;
  return request;
}

void warn(const DeliveryRule& rule, std::string_view message, std::uint32_t attempt, std::string_view field,
          std::string_view text) {
  // The cut is made here, so callers can hand over raw error text.
  observability::emit(observability::Level::Warn, rule.event_target, message,
                      {{"attempt", fmt::format("{}", attempt)}, {std::string(field), cut_urls_to_origin(text)}});
}

}  // namespace

const DeliveryRule& delivery_rule(AlertChannel channel) { return kRules[static_cast<std::size_t>(channel)]; }

// Attempt 1 waits 100 ms, attempt 2 waits 200 and attempt 4 waits 800. The attempt must be at
// least 1, as 0 would wrap the subtraction. The guard is needed because shifting a 64-bit value by
// 64 or more is undefined.
std::uint64_t backoff_millis(std::uint32_t attempt) {
  const std::uint32_t shift = attempt - 1;
  return shift >= 64 ? 0 : kFirstBackoffMillis << shift;
}

std::string cut_urls_to_origin(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  // `copied` marks the end of the input already dealt with. Searching resumes from there, so a
  // "://" inside a URL just cut, such as one in its query, is not treated as another URL.
  for (std::size_t mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", copied)) {
    // Walks back from the "://" over the scheme's characters, stopping at `copied` so that text
    // already handled is not written twice.
    std::size_t start = mark;
    while (start > copied && is_scheme_char(text[start - 1])) --start;
    const std::size_t end = redact::url_mask::url_token_end(text, mark + 3);
    out.append(text.substr(copied, start - copied));
    append_origin(text.substr(start, mark - start), text.substr(start, end - start), out);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

// The client, URL and payload are taken by value, so the coroutine owns them across its
// suspensions. The rule is only referenced and must outlive the task, which the static rows from
// delivery_rule do.
async::Task<DeliveryOutcome> deliver_alert(http::HttpClient client, url::Url url, std::string payload,
                                           std::uint32_t max_retries, const DeliveryRule& rule,
                                           std::optional<std::chrono::milliseconds> timeout) {
  DeliveryOutcome outcome;
  // Attempt 0 goes out without a wait. With max_retries 3 there are at most four attempts, with
  // pauses of 100, 200 and 400 ms between them.
  for (std::uint32_t attempt = 0;; ++attempt) {
    if (attempt > 0) {
      auto waiting = builtin::wait_millis(backoff_millis(attempt));
      co_await std::move(waiting);
    }
    auto sending = client.send(alert_request(url, payload, timeout));
    auto response = co_await std::move(sending);
    if (response) {
      // Recorded before the status is judged and left alone by failed sends: a 503 followed by a
      // connection error on the last attempt still reports 503, with sent false.
      outcome.last_status = static_cast<std::uint16_t>(response->status);
      if (response->status >= 200 && response->status <= 299) {
        outcome.sent = true;
        co_return outcome;
      }
      // An unsuccessful status leaves no warning event; only a send that got no response does.
      if (!is_retried(response->status, rule)) co_return outcome;
    } else {
      // A refused redirect would be refused again: it ends the delivery at once.
      const std::string chain = response.error().to_string();
      if (chain.find(kRedirectRefused) != std::string::npos) {
        warn(rule, rule.refusal_warning, attempt, "reason", chain);
        co_return outcome;
      }
      warn(rule, rule.failure_warning, attempt, "error", response.error().message());
    }
    // Tested after the attempt, so max_retries 0 still sends once, and before the increment, so
    // the counter cannot wrap even at the largest limit.
    if (attempt >= max_retries) co_return outcome;
  }
}

void append_alert_settings(workflow::NodeSettings& declared, std::int64_t most_retries,
                           std::chrono::milliseconds default_timeout) {
  using settings::SettingKind;
  using settings::SettingRead;
  declared.entries.push_back(
      node_egress::allow_private_targets_setting("Permits the first hop of a delivery to reach an internal address"));
  // The default comes from AlertSettings itself, so the declared value and the struct's cannot
  // differ.
  declared.entries.push_back({.key = "max_retries",
                              .kind = SettingKind::Count,
                              .read = SettingRead::Construction,
                              .description = "Attempts after the first before the delivery is given up",
                              .default_value = core::Value(std::int64_t{AlertSettings{}.max_retries}),
                              .max_integer = most_retries});
  declared.entries.push_back(
      node_egress::timeout_def("timeout_ms", "Time limit of one attempt in milliseconds", default_timeout));
}

AlertSettings alert_settings_of(const settings::Values& made) {
  AlertSettings settings;
  settings.private_first_hop = node_egress::first_hop_permission(made);
  // Held to the 32-bit maximum before narrowing; a bare cast would turn 4294967296 into 0 retries.
  settings.max_retries = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(made.count("max_retries"), std::numeric_limits<std::uint32_t>::max()));
  settings.timeout = node_egress::timeout_millis(made.count("timeout_ms"));
  return settings;
}

// Copies the accepted entries into a new map and stops at the first one of a wrong kind, so the
// caller gets either a complete set or an error, never a partial one.
Result<core::ValueMap, NodeError> alert_entries(const core::ValueMap& inputs) {
  const core::Value* metadata = inputs.find("metadata");
  if (metadata == nullptr || metadata->is_null()) return core::ValueMap{};
  const core::ValueMap* entries = metadata->if_object();
  if (entries == nullptr) return std::unexpected(node_config::wrong_kind("metadata", "an object", *metadata));
  core::ValueMap kept;
  for (const auto& [key, value] : *entries) {
    // Nulls are skipped before the kind check, which would otherwise refuse them.
    if (value.is_null()) continue;
    if (!value.is_string() && !value.is_integer() && !value.is_float() && !value.is_bool())
      return std::unexpected(node_config::wrong_kind(fmt::format("metadata.{}", key.view()),
                                                     "a string, a number or a boolean", value));
    kept.insert(key, value);
  }
  return kept;
}

// The keys must match the ports declared in alert_output_params. A response_status of 0 means that
// no attempt got an answer.
core::ValueMap alert_outputs(const DeliveryOutcome& outcome, const AlertIdentity& identity) {
  core::ValueMap out;
  out.insert("sent", core::Value(outcome.sent));
  out.insert("response_status", core::Value(static_cast<std::int64_t>(outcome.last_status)));
  out.insert("alert_id", core::Value(identity.alert_id));
  out.insert("timestamp", core::Value(static_cast<std::int64_t>(identity.timestamp)));
  return out;
}

std::vector<workflow::ParamDef> alert_output_params(builtin::Describe describe) {
  using K = workflow::ParamType::Kind;
  return builtin::make_params(
      {{"sent", K::Boolean, false, std::nullopt, "Whether the alert was sent successfully"},
       {"response_status", K::Integer, false, std::nullopt, "HTTP response status code"},
       {"alert_id", K::String, false, std::nullopt, "Generated alert identifier"},
       {"timestamp", K::Integer, false, std::nullopt, "Alert timestamp (Unix epoch seconds)"}},
      describe);
}

std::string document_text(const core::json::Json& document) { return core::json::to_text(document); }

}  // namespace verided::nodes::alerts
