// The delivery loop against a loopback webhook fake: which statuses are retried and how
// long it waits, refused redirects, failures as outcomes, and the warning events with
// their URLs cut to scheme, host and port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <atomic>
#include <limits>
#include <memory>

#include "nodes/alerts/alert_delivery.hpp"
#include "nodes/node_egress.hpp"
#include "observability/diag.hpp"
#include "support/run_task.hpp"
#include "alert_test_support.hpp"

namespace verided::nodes::alerts {
namespace {

using namespace std::chrono_literals;
using observability::CaptureSink;
using test_support::ScriptedWebhook;
using test_support::ServerReply;

http::HttpClient loopback_client() {
  auto client = node_egress::build_guarded_client(std::chrono::milliseconds(10'000), /*private_first_hop=*/true);
  EXPECT_TRUE(client);
  return *client;
}

// The parse result is dereferenced without a check, so the text must be a URL that parses.
url::Url url_of(const std::string& text) { return *url::Url::parse(text); }

// Runs one whole delivery, waits included, and hands back its outcome. The client is new for each
// call, so tests share none. The channel enters only through delivery_rule, which picks the retry
// rule and, as the tests below show, the warnings' target and wording.
DeliveryOutcome deliver(const std::string& url, std::uint32_t max_retries, AlertChannel channel,
                        std::string payload = "{}") {
  return async::testing::run_task(
      deliver_alert(loopback_client(), url_of(url), std::move(payload), max_retries, delivery_rule(channel)));
}

struct StatusCase {
  // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  AlertChannel channel;
  // Answered in order, one per request; the last one repeats once the list runs out.
  std::vector<int> statuses;
  // Counts tries after the first, so a delivery makes at most max_retries + 1 requests.
  std::uint32_t max_retries;
  bool sent;
  std::uint16_t last_status;
  std::size_t attempts;
};

class DeliveryStatuses : public ::testing::TestWithParam<StatusCase> {};

TEST_P(DeliveryStatuses, AttemptsAndOutcomeFollowTheNodesRule) {
  const StatusCase& c = GetParam();
  ScriptedWebhook hook(c.statuses);
  const DeliveryOutcome outcome = deliver(hook.url(), c.max_retries, c.channel);
  EXPECT_EQ(outcome.sent, c.sent);
  EXPECT_EQ(outcome.last_status, c.last_status);
  // Attempts are counted from what reached the server, so a retry that the outcome doesn't show
  // would still be caught.
  EXPECT_EQ(hook.seen().size(), c.attempts);
}

// The two rows with {429, 200} differ only in channel: Webhook stops at the 429 after one request,
// Discord tries again and gets the 200. In RetriesRunOut the server answers 500, 502 and 502
// again, which is 1 + 2 attempts with 502 as the last status.
INSTANTIATE_TEST_SUITE_P(
    Table, DeliveryStatuses,
    ::testing::Values(StatusCase{"FirstOk", AlertChannel::Slack, {200}, 3, true, 200, 1},
                      StatusCase{"AcceptedIsSent", AlertChannel::PagerDuty, {202}, 3, true, 202, 1},
                      StatusCase{"NoRetriesOneAttempt", AlertChannel::Webhook, {503}, 0, false, 503, 1},
                      StatusCase{"ServerErrorThenOk", AlertChannel::Webhook, {503, 200}, 3, true, 200, 2},
                      StatusCase{"NotFoundNotRetried", AlertChannel::Teams, {404}, 3, false, 404, 1},
                      StatusCase{"BadRequestNotRetried", AlertChannel::PagerDuty, {400}, 3, false, 400, 1},
                      StatusCase{"TooManyRequestsEndsTheAlertNode", AlertChannel::Webhook, {429, 200}, 3, false, 429, 1},
                      StatusCase{"TooManyRequestsRetriedByChat", AlertChannel::Discord, {429, 200}, 3, true, 200, 2},
                      StatusCase{"RetriesRunOut", AlertChannel::Slack, {500, 502}, 2, false, 502, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Delivery, BacksOffOneHundredTwoHundredFourHundredMilliseconds) {
  ScriptedWebhook hook({503});
  const DeliveryOutcome outcome = deliver(hook.url(), 3, AlertChannel::PagerDuty);
  EXPECT_FALSE(outcome.sent);
  EXPECT_EQ(outcome.last_status, 503);
  const auto gaps = hook.gaps();
  // Four requests leave three gaps. The count must hold before the loop, which uses the same index
  // for the three expected waits.
  ASSERT_EQ(gaps.size(), 3u);
  const std::chrono::milliseconds expected[] = {100ms, 200ms, 400ms};
  // Seen from the server a wait only grows on a loaded machine, so it is checked from below;
  // the lengths themselves are backoff_millis's, checked exactly below.
  for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_GE(gaps[i], expected[i]) << "gap " << i;
}

// The argument is the number of the coming retry, starting at 1, and the wait is 100 shifted left
// by one less than that: retry 4 gives 100 << 3 = 800.
TEST(Delivery, BackoffDoublesAndDropsBitsShiftedPastTheTop) {
  EXPECT_EQ(backoff_millis(1), 100u);
  EXPECT_EQ(backoff_millis(4), 800u);
  // 100 is 64 + 32 + 4. Shifted by 60, the 64 and the 32 leave the 64-bit value and the 4 lands on
  // bit 62.
  EXPECT_EQ(backoff_millis(61), std::uint64_t{1} << 62);  // 100 = 0b1100100: two bits survive the shift by 60
  // This would be a shift by 64, which C++ leaves undefined for a 64-bit integer, so the zero
  // can't be left to a single plain shift.
  EXPECT_EQ(backoff_millis(65), 0u);
  EXPECT_EQ(backoff_millis(std::numeric_limits<std::uint32_t>::max()), 0u);
}

TEST(Delivery, PostsTheDocumentAsJson) {
  ScriptedWebhook hook({200});
  deliver(hook.url(), 0, AlertChannel::Slack, R"({"a":1})");
  const auto seen = hook.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/hook");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
}

TEST(Delivery, RedirectToAPrivateAddressIsRefusedOnceAndNeverRetried) {
  auto capture = CaptureSink::install(observability::Level::Warn);
  ServerReply redirect;
  redirect.status = 302;
  // Loopback is an internal target: the guard refuses the hop before any connection.
  redirect.headers = {{"Location", "http://127.0.0.1:1/elsewhere/secret-path?token=hidden"}};
  ScriptedWebhook hook(redirect);
  const DeliveryOutcome outcome = deliver(hook.url("/services/T0/B0/webhook-secret?sig=abc"), 3, AlertChannel::Slack);
  // Taken down before the checks, because a failing ASSERT returns from the test at once and skips
  // whatever follows.
  capture->uninstall();
  EXPECT_FALSE(outcome.sent);
  // The 302 isn't reported: a refused hop counts as no answer, which is 0.
  EXPECT_EQ(outcome.last_status, 0);
  EXPECT_EQ(hook.seen().size(), 1u);
  const auto events = capture->events_for("verided_nodes::alerts::slack");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, observability::Level::Warn);
  EXPECT_EQ(events[0].message, "slack alert webhook redirect REFUSED; not retrying");
  ASSERT_NE(events[0].field("attempt"), nullptr);
  EXPECT_EQ(*events[0].field("attempt"), "0");
  ASSERT_NE(events[0].field("reason"), nullptr);
  const std::string& reason = *events[0].field("reason");
  EXPECT_NE(reason.find("redirect refused"), std::string::npos) << reason;
  // The blank after the port is part of the check: had the path been kept, a slash would stand
  // there.
  EXPECT_NE(reason.find(fmt::format("http://127.0.0.1:{} ", hook.port())), std::string::npos) << reason;
  // The words come from the path and query of both URLs, the webhook's own and the redirect's
  // target.
  for (const char* hidden : {"secret", "token", "hidden", "sig=", "elsewhere", "webhook-secret"})
    EXPECT_EQ(reason.find(hidden), std::string::npos) << hidden << " in " << reason;
  EXPECT_EQ(events[0].field("error"), nullptr);
}

TEST(Delivery, ConnectionFailuresAreWarnedPerAttempt) {
  auto capture = CaptureSink::install(observability::Level::Warn);
  const std::uint16_t port = test_support::closed_port();
  // Nothing listens on this port, so both attempts fail to connect. The URL also carries a user
  // and password, which must be cut along with the path and query.
  const std::string url = fmt::format("http://user:pw@127.0.0.1:{}/hooks/T0/secret-path?token=hidden", port);
  const DeliveryOutcome outcome = deliver(url, 1, AlertChannel::Webhook);
  capture->uninstall();
  EXPECT_FALSE(outcome.sent);
  EXPECT_EQ(outcome.last_status, 0);
  const auto events = capture->events_for("verided_nodes::monitoring::alert");
  ASSERT_EQ(events.size(), 2u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].message, "alert webhook delivery failed");
    ASSERT_NE(events[i].field("attempt"), nullptr);
    // Attempts are numbered from 0 in the events, so one retry gives "0" and "1".
    EXPECT_EQ(*events[i].field("attempt"), std::to_string(i));
    ASSERT_NE(events[i].field("error"), nullptr);
    const std::string& error = *events[i].field("error");
    for (const char* hidden : {"secret", "token", "hidden", "user", "pw@", "/hooks"})
      EXPECT_EQ(error.find(hidden), std::string::npos) << hidden << " in " << error;
  }
}

TEST(Delivery, AFailureAfterAServerErrorKeepsTheServerErrorsStatus) {
  auto capture = CaptureSink::install(observability::Level::Warn);
  // 503 first; the retry's answer comes too late for the client's time-out.
  std::atomic<int> answered{0};
  // The handler holds the counter by reference; declared before the server, the counter is
  // destroyed after it.
  verided::testing::TestServer server([&](const verided::testing::ServerRequest&) {
    ServerReply reply;
    // The increment returns the old value, so only the first request sees 0 and gets the 503.
    if (answered++ == 0) {
      reply.status = 503;
    } else {
      reply.delay = 1'000ms;
    }
    return reply;
  });
  // Built here because the shared client's ten seconds would outlast the one-second delay, and the
  // retry would then succeed in getting an answer.
  auto client = node_egress::build_guarded_client(300ms, /*private_first_hop=*/true);
  ASSERT_TRUE(client);
  const DeliveryOutcome outcome = async::testing::run_task(
      deliver_alert(*client, url_of(fmt::format("http://127.0.0.1:{}/hook/secret-path?token=hidden", server.port())), "{}", 1,
                    delivery_rule(AlertChannel::Teams)));
  capture->uninstall();
  EXPECT_FALSE(outcome.sent);
  EXPECT_EQ(outcome.last_status, 503);
  const auto events = capture->events_for("verided_nodes::alerts::teams");
  // The 503 itself raises no warning under this target; the one event belongs to the retry,
  // attempt 1.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "teams alert webhook delivery failed");
  EXPECT_EQ(*events[0].field("attempt"), "1");
  // The time-out's text names the request URL: only its origin reaches the log.
  const std::string& error = *events[0].field("error");
  // Without this check, an error that dropped the URL altogether would pass the loop below.
  EXPECT_NE(error.find(fmt::format("http://127.0.0.1:{}", server.port())), std::string::npos) << error;
  for (const char* hidden : {"/hook", "secret", "token", "hidden"})
    EXPECT_EQ(error.find(hidden), std::string::npos) << hidden << " in " << error;
}

TEST(CutUrls, KeepOnlySchemeHostAndPort) {
  struct Case {
    std::string_view text;
    std::string_view cut;
  };
  // Text around a URL must survive, such as the closing bracket in the first case. User and
  // password go, a given port stays and none is added, and the colons inside an IPv6 address
  // aren't taken for the port's.
  const Case cases[] = {
      {"error sending request for url (https://hooks.slack.com/services/T0/B0/xyz?x=1)",
       "error sending request for url (https://hooks.slack.com)"},
      {"connect to http://u:p@127.0.0.1:8080/a/b failed", "connect to http://127.0.0.1:8080 failed"},
      {"two http://a.example/x and https://b.example:8443/y#f", "two http://a.example and https://b.example:8443"},
      {"no url here", "no url here"},
      {"http://[::1]:9/p", "http://[::1]:9"},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_urls_to_origin(c.text), c.cut) << c.text;
}

}  // namespace
}  // namespace verided::nodes::alerts
