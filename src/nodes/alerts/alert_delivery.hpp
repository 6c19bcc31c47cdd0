// The common tail of the webhook alert nodes: their shared settings (retry count and
// first-hop permission), the delivery loop that POSTs one JSON document with bounded
// retries and exponential back-off, and the outputs every alert node returns.
//
// A failed delivery is an outcome, never an error: the loop reports whether a 2xx answer
// came and the last status seen. Failed attempts become warning events whose texts show
// every URL cut to its scheme, host and port, so a webhook's secret path or query never
// reaches the log. Everything here is safe from any thread; the loop suspends only the
// execution that runs it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "http/http_client.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/alerts/alert_identity.hpp"
#include "url/url.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::alerts {

// The alert nodes whose delivery goes through this loop.
enum class AlertChannel { Webhook, Slack, Teams, Discord, PagerDuty };

// How one node type delivers: whether 429 is worth another attempt (5xx always is), and
// the texts and target of its two warning events.
struct DeliveryRule {
  bool retries_too_many_requests;
  std::string_view refusal_warning;
  std::string_view failure_warning;
  std::string_view event_target;
};

const DeliveryRule& delivery_rule(AlertChannel channel);

// What one delivery came to: `sent` when a 2xx answer arrived; the status of the last
// answer received, 0 when none was.
struct DeliveryOutcome {
  bool sent = false;
  std::uint16_t last_status = 0;
};

// The wait before attempt `attempt` (from 1): 100 ms shifted left by attempt - 1 bits,
// bits past the top lost; 0 from a shift of 64 on.
std::uint64_t backoff_millis(std::uint32_t attempt);

// POSTs `payload` (compact JSON text) to `url` at most max_retries + 1 times, each attempt
// within `timeout` when given (else the client's own). Never fails.
async::Task<DeliveryOutcome> deliver_alert(http::HttpClient client, url::Url url, std::string payload,
                                           std::uint32_t max_retries, const DeliveryRule& rule,
                                           std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// The text with every "scheme://..." URL in it cut to scheme, host and port. A URL that
// does not parse keeps only its scheme.
std::string cut_urls_to_origin(std::string_view text);

// The constructor settings every webhook alert node shares.
// The time-out of one delivery attempt when the config sets no "timeout_ms".
inline constexpr std::chrono::milliseconds kAlertAttemptTimeout{10'000};

struct AlertSettings {
  std::uint32_t max_retries = 3;
  bool private_first_hop = true;  // may the first hop reach an internal address
  std::chrono::milliseconds timeout = kAlertAttemptTimeout;  // one delivery attempt
};

// Appends to `declared` the construction settings every webhook alert node shares, in this
// order: `allow_private_targets` (a Boolean; the egress posture decides what its absence
// means), `max_retries` (a count up to `most_retries`, 3 when absent) and `timeout_ms` (a
// positive count of milliseconds, `default_timeout` when absent).
void append_alert_settings(workflow::NodeSettings& declared, std::int64_t most_retries,
                           std::chrono::milliseconds default_timeout);

// The settings a node read by those declarations: the first-hop permission from the egress
// posture (VERIDED_EGRESS_REFUSE_PRIVATE) and the opt-in, the retries held to 32 bits and the
// time-out capped at a century.
AlertSettings alert_settings_of(const settings::Values& made);

// The `metadata` input's entries: none when absent or null; an Object's entries, a null entry
// left out as none given. Any other kind, and an entry that is no string, number or boolean
// (the documents show each as one value), are refused naming it ("metadata.tags"), never
// left out of the alert.
Result<core::ValueMap, workflow::NodeError> alert_entries(const core::ValueMap& inputs);

// {sent, response_status, alert_id, timestamp}: what every alert node returns.
core::ValueMap alert_outputs(const DeliveryOutcome& outcome, const AlertIdentity& identity);
// The declared ports of those four outputs, in that order.
std::vector<workflow::ParamDef> alert_output_params(builtin::Describe describe);

// Compact JSON text with object members in key byte order, as every alert document is sent.
std::string document_text(const core::json::Json& document);

}  // namespace verided::nodes::alerts
