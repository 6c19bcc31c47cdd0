/*
 * Keeps the shared state behind a server core: callbacks waiting for client responses, open
 * elicitations, subscribed resource URIs, log level names and request metrics. The two waiting
 * tables work alike: a callback is stored under a string id, and whoever answers first removes it
 * under the lock and then runs it with the lock released. A later answer for the same id therefore
 * finds nothing. Changing the elicitation transport fails what is pending before the new transport
 * is stored. The metric functions reduce a request to a bounded label, then record its duration,
 * its count and, on failure, an error.
 */
#include "mcp/server_support.hpp"

#include <array>
#include <vector>

#include "observability/diag.hpp"
#include "observability/metrics.hpp"

namespace verided::mcp {

using core::json::Json;
using observability::Level;

// ---- pending server requests

void PendingServerRequests::insert(std::string id, ServerRequestSender sender) {
  std::lock_guard lock(mu_);
  // Ids must be unique while pending: a second insert under the same id replaces the first sender,
  // which is then dropped without being called.
  waiting_.insert_or_assign(std::move(id), std::move(sender));
}

std::size_t PendingServerRequests::size() const {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

// Settles the waiting request whose id matches. Only string ids can match, so a response with the
// numeric id 7, or with no id, returns NoStringId without touching the table.
DeliveryOutcome PendingServerRequests::deliver_response(JsonRpcResponse response) {
  const auto* id = response.id ? std::get_if<std::string>(&*response.id) : nullptr;
  if (id == nullptr) return DeliveryOutcome::NoStringId;
  ServerRequestSender sender;
  {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(*id);
    if (it == waiting_.end()) return DeliveryOutcome::NoPendingRequest;
    // Moving the sender out and erasing its entry in one locked step makes delivery happen at most
    // once. The call itself waits until the lock is gone, so a sender may use this table again
    // without deadlocking.
    sender = std::move(it->second);
    waiting_.erase(it);
  }
  // An error wins when a response carries both members. One with neither still settles the
  // request, as an invalid-request error, so its waiter is not left hanging.
  if (response.error) {
    sender(std::unexpected(std::move(*response.error)));
  } else if (response.result) {
    sender(std::move(*response.result));
  } else {
    sender(std::unexpected(JsonRpcError{JsonRpcError::kInvalidRequest, "response carried neither result nor error",
                                        std::nullopt}));
  }
  return DeliveryOutcome::Delivered;
}

// ---- elicitation answers

namespace {

constexpr std::string_view kElicitationTarget = "verided_mcp::advanced::elicitation";

void note_elicitation(Level level, std::string_view message, std::vector<observability::Field> fields = {}) {
  observability::emit(level, kElicitationTarget, message, std::move(fields));
}

}  // namespace

void ElicitationSystem::register_pending(std::string request_id, ElicitationSender sender) {
  std::lock_guard lock(pending_mu_);
  pending_.insert_or_assign(std::move(request_id), std::move(sender));
}

// Looking up and removing are one locked step, so when an answer and a cancellation race for the
// same id only one of them gets the sender.
std::optional<ElicitationSender> ElicitationSystem::take(std::string_view request_id) {
  std::lock_guard lock(pending_mu_);
  auto it = pending_.find(std::string(request_id));
  if (it == pending_.end()) return std::nullopt;
  ElicitationSender sender = std::move(it->second);
  pending_.erase(it);
  return sender;
}

bool ElicitationSystem::provide_input(std::string_view request_id, Json content) {
  auto sender = take(request_id);
  if (!sender) {
    note_elicitation(Level::Debug, "elicitation.provide_input.unknown_request", {{"request_id", std::string(request_id)}});
    return false;
  }
  // The sender returns false when it could not hand the content over. The entry is already removed
  // by then, so a retry with the same id is reported as unknown.
  if (!(*sender)(std::move(content))) {
    note_elicitation(Level::Warn, "elicitation.provide_input.awaiter_gone", {{"request_id", std::string(request_id)}});
    return false;
  }
  return true;
}

bool ElicitationSystem::cancel_request(std::string_view request_id, std::string reason) {
  auto sender = take(request_id);
  if (!sender) {
    note_elicitation(Level::Debug, "elicitation.cancel_request.unknown_request",
                     {{"request_id", std::string(request_id)}});
    return false;
  }
  // Logged before the sender runs because the reason is copied here and moved into the error
  // below.
  note_elicitation(Level::Info, "elicitation.request.cancelled",
                   {{"request_id", std::string(request_id)}, {"reason", reason}});
  return (*sender)(std::unexpected(McpError::request_cancelled(std::string(request_id), std::move(reason))));
}

// Every request pending now fails with the rebound error; ones registered later go out on
// the transport they already hold.
void ElicitationSystem::fail_pending(std::string_view event) {
  std::unordered_map<std::string, ElicitationSender> taken;
  {
    std::lock_guard lock(pending_mu_);
    // Swapping empties the table in one step, and the senders then run unlocked. One that
    // registers a new request lands in the live table, not in the batch being failed.
    taken.swap(pending_);
  }
  if (taken.empty()) return;
  note_elicitation(Level::Warn, event, {{"pending_count", std::to_string(taken.size())}});
  // The map keeps its size during the loop, so each error carries the full count: with three
  // pending, all three report 3.
  for (auto& [id, sender] : taken) sender(std::unexpected(McpError::transport_rebound(taken.size())));
}

void ElicitationSystem::bind_transport(std::shared_ptr<ElicitationTransport> transport) {
  // Read before fail_pending empties the table; it only decides whether the plain rebind event is
  // logged. The pending lock is released before the transport lock is taken, so the two are never
  // nested here.
  const bool had_pending = pending_count() > 0;
  fail_pending("elicitation.transport.rebind_with_pending");
  if (!had_pending) note_elicitation(Level::Info, "elicitation.transport.rebind");
  std::lock_guard lock(transport_mu_);
  transport_ = std::move(transport);
}

void ElicitationSystem::unbind_transport() {
  fail_pending("elicitation.transport.unbind_with_pending");
  std::lock_guard lock(transport_mu_);
  transport_.reset();
}

std::size_t ElicitationSystem::pending_count() const {
  std::lock_guard lock(pending_mu_);
  return pending_.size();
}

bool ElicitationSystem::has_transport() const {
  std::lock_guard lock(transport_mu_);
  // Also false after bind_transport was given a null pointer.
  return transport_ != nullptr;
}

// ---- subscriptions and logging level

ResourceSubscriptions::Outcome ResourceSubscriptions::subscribe(std::string uri) {
  using Kind = Outcome::Kind;
  // Checked before locking since it needs no shared state. A URI of exactly kMaxUriBytes is
  // accepted.
  if (uri.size() > kMaxUriBytes) return {Kind::UriTooLong, kMaxUriBytes, uri.size()};
  std::lock_guard lock(mu_);
  // The duplicate test comes before the limit test, so repeating a known URI when the set is full
  // answers AlreadySubscribed, not AtLimit.
  if (uris_.contains(uri)) return {Kind::AlreadySubscribed};
  if (uris_.size() >= kMaxSubscriptions) return {Kind::AtLimit, kMaxSubscriptions, uris_.size()};
  uris_.insert(std::move(uri));
  return {Kind::Added};
}

bool ResourceSubscriptions::unsubscribe(std::string_view uri) {
  std::lock_guard lock(mu_);
  auto it = uris_.find(uri);
  if (it == uris_.end()) return false;
  uris_.erase(it);
  return true;
}

std::optional<McpLogLevel> parse_log_level(std::string_view word) {
  constexpr std::array<std::string_view, 8> kWords{"debug", "info", "notice", "warning",
                                                   "error", "critical", "alert", "emergency"};
  // The index becomes the enum value, so the words must stay in the order of McpLogLevel:
  // "warning" gives 3. Matching is exact, and "Warning" yields nullopt.
  for (std::size_t i = 0; i < kWords.size(); ++i)
    if (kWords[i] == word) return static_cast<McpLogLevel>(i);
  return std::nullopt;
}

// ---- request metrics

namespace {

constexpr std::string_view kDurationMetric = "verided_mcp_request_duration_seconds";
constexpr std::string_view kRequestsMetric = "verided_mcp_requests_total";
constexpr std::string_view kErrorsMetric = "verided_mcp_errors_total";

// Methods that may appear as a label under their own name. A method missing here is counted as
// "unknown", except tools/call, which method_label handles first.
constexpr std::array<std::string_view, 15> kLabelledMethods{
    "initialize",          "ping",
    "shutdown",            "tools/list",
    "prompts/list",        "prompts/get",
    "resources/list",      "resources/read",
    "resources/subscribe", "resources/unsubscribe",
    "completion/complete", "logging/setLevel",
    "elicitation/result",  "elicitation/cancel",
    "notifications/initialized"};

void describe_metrics(observability::MetricsRecorder& recorder) {
  recorder.describe(kDurationMetric, "MCP JSON-RPC dispatch latency in seconds, by tool/transport.");
  recorder.describe(kRequestsMetric, "Total MCP JSON-RPC dispatches, by tool/transport.");
  recorder.describe(kErrorsMetric, "Total failed MCP JSON-RPC dispatches, by tool/transport.");
}

}  // namespace

// Chooses the metric label without letting clients create new ones freely. A successful call of
// tool "search" is labelled "search"; if it fails, or the name is not a string, the label is
// "tools/call", so invented tool names do not become labels.
std::string method_label(const JsonRpcRequest& request, bool failed) {
  if (request.method == "tools/call") {
    const Json* name = request.params ? request.params->find("name") : nullptr;
    if (!failed && name != nullptr && name->is_string()) return name->as_string();
    return "tools/call";
  }
  for (std::string_view known : kLabelledMethods)
    if (request.method == known) return request.method;
  return "unknown";
}

void record_request(std::string_view label, std::chrono::nanoseconds elapsed, bool failed) {
  observability::MetricsRecorder* recorder = observability::global_recorder();
  // Returning before call_once matters: without a recorder the one-time description is not used
  // up, and it still happens once a recorder is installed.
  if (recorder == nullptr) return;
  static std::once_flag described;
  std::call_once(described, [recorder] { describe_metrics(*recorder); });
  const std::string_view tool = observability::check_cardinality(*recorder, label);
  const std::array<observability::Label, 2> labels{observability::Label{"tool", tool},
                                                   observability::Label{"transport", "server"}};
  // A negative duration is raised to zero before it reaches the histogram.
  const double seconds = std::chrono::duration<double>(std::max(elapsed, std::chrono::nanoseconds::zero())).count();
  observability::record_histogram(*recorder, kDurationMetric, observability::Labels(labels), seconds);
  observability::increment_counter(*recorder, kRequestsMetric, observability::Labels(labels), 1);
  // Failures count in both totals: ten requests with two failures add 10 to requests and 2 to
  // errors.
  if (failed) observability::increment_counter(*recorder, kErrorsMetric, observability::Labels(labels), 1);
}

}  // namespace verided::mcp
