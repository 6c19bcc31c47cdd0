// AlertNode: the three document forms, the payload output, sending only when a URL is
// given, its narrower retry rule, and the posture.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "nodes/alerts/alert_delivery.hpp"
#include "nodes/alerts/chat_payloads.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "observability/diag.hpp"
#include "support/node_driver.hpp"
#include "alert_test_support.hpp"

namespace verided::nodes::monitoring {
namespace {

using namespace std::chrono_literals;
using core::Value;
using core::ValueMap;
using nodes::testing::error_of;
using nodes::testing::make_node;
using nodes::testing::run;
using alerts::test_support::Posture;
using alerts::test_support::ScriptedWebhook;

class AlertNodeTest : public ::testing::Test {
 protected:
  std::unique_ptr<workflow::Node> node(ValueMap config = {}) { return make_node(*alert_factory(), std::move(config)); }
  // The posture test sets "1" to have internal addresses refused; under this nullptr setting a
  // node with an empty configuration reaches the loopback fake.
  Posture posture_{nullptr};
};

// One entry of each kind a document can show: integer, string, boolean and fraction. The keys
// stand in alphabetical order, as the exact-text check below expects them, and 0.5 is exact in
// binary, so it survives the trip through text unchanged.
const ValueMap kEntries{{"count", 3}, {"host", "a"}, {"ok", true}, {"ratio", 0.5}};

TEST_F(AlertNodeTest, WithoutAUrlNothingIsSentAndThePayloadIsReturned) {
  // A URL of another kind is refused: read as absent, the alert would silently not be sent.
  EXPECT_EQ(error_of(run(*node(), ValueMap{{"message", "disk full"}, {"webhook_url", 7}})),
            "invalid input 'webhook_url': expected a string, got an integer (value not shown)");
  for (const Value& url : {Value()}) {
    ValueMap inputs{{"message", "disk full"}, {"severity", "CRITICAL"}, {"metadata", kEntries}};
    if (!url.is_null()) inputs.insert("webhook_url", url);
    auto out = run(*node(), inputs);
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_FALSE(out->find("sent")->as_bool());
    // Zero stands for no answer received, here because no request was made.
    EXPECT_EQ(out->find("response_status")->as_integer(), 0);
    const ValueMap& payload = out->find("payload")->as_object();
    // The id isn't known beforehand, so the test only asks that the output and the document carry
    // the same one.
    EXPECT_EQ(payload.find("alert_id")->as_string().view(), out->find("alert_id")->as_string().view());
    EXPECT_EQ(payload.find("message")->as_string().view(), "disk full");
    EXPECT_EQ(payload.find("severity")->as_string().view(), "critical");  // the word in its listed form
    // The value changes from run to run, so only its type is checked.
    EXPECT_TRUE(payload.find("timestamp")->is_integer());
    EXPECT_EQ(payload.find("metadata")->as_object(), kEntries);
  }
}

TEST_F(AlertNodeTest, SendsTheGenericDocumentAndReturnsIt) {
  // The 200 comes fourth, so this also pins that a node without configuration allows at least
  // three retries.
  ScriptedWebhook hook({500, 500, 500, 200});
  const auto start = std::chrono::steady_clock::now();
  auto out = run(*node(), ValueMap{{"message", "m"}, {"webhook_url", hook.url()}, {"metadata", kEntries}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);  // waits of 100, 200 and 400 ms
  EXPECT_TRUE(out->find("sent")->as_bool());
  EXPECT_EQ(out->find("response_status")->as_integer(), 200);
  const auto seen = hook.seen();
  ASSERT_EQ(seen.size(), 4u);
  auto sent = core::json::read_value(seen.back().body);
  ASSERT_TRUE(sent);
  // The body that reached the server is read back and compared with the output, so what the node
  // returns is what it posted.
  EXPECT_EQ(sent->as_object(), out->find("payload")->as_object());
  // The expected text stops just before the timestamp's value, which can't be known, and only that
  // many characters of the body are compared. Doubled braces are fmt's escape for a single one.
  // With no severity given, the document says "info".
  const std::string expected_start =
      fmt::format(R"({{"alert_id":"{}","message":"m","metadata":{{"count":3,"host":"a","ok":true,"ratio":0.5}},"severity":"info","timestamp":)",
                  out->find("alert_id")->as_string().view());
  EXPECT_EQ(seen.back().body.substr(0, expected_start.size()), expected_start);
}

TEST_F(AlertNodeTest, ChatFormsCarryEveryEntry) {
  struct Case {
    Value alert_type;
    // A top-level member that tells the form: the generic document is known by its "alert_id".
    std::string_view top_member;
  };
  // Case and a leading blank don't matter in the channel word, and a null one is read as none
  // given, which selects the generic document.
  const Case cases[] = {{Value("slack"), "attachments"}, {Value("discord"), "embeds"},
                        {Value("Slack"), "attachments"}, {Value(" Webhook"), "alert_id"},
                        {Value(), "alert_id"}};
  // No URL is given, so these runs send nothing and only the returned payload is looked at.
  for (const Case& c : cases) {
    auto out = run(*node(), ValueMap{{"message", "m"}, {"alert_type", c.alert_type}, {"metadata", kEntries}});
    ASSERT_TRUE(out) << error_of(out);
    const ValueMap& payload = out->find("payload")->as_object();
    EXPECT_TRUE(payload.contains(c.top_member)) << c.alert_type.debug();
  }
  // A channel or a severity nobody listed is refused: sent as the generic document to a chat
  // URL, or styled as info, the alert would not reach anyone as meant.
  EXPECT_EQ(error_of(run(*node(), ValueMap{{"message", "m"}, {"alert_type", 3}})),
            "invalid input 'alert_type': expected a string, one of \"webhook\", \"slack\", \"discord\", got an integer (value "
            "not shown)");
  EXPECT_EQ(error_of(run(*node(), ValueMap{{"message", "m"}, {"alert_type", "teams"}})),
            "invalid input 'alert_type': expected one of \"webhook\", \"slack\", \"discord\", got \"teams\"");
  EXPECT_EQ(error_of(run(*node(), ValueMap{{"message", "m"}, {"severity", "sev1"}})),
            "invalid input 'severity': expected one of \"info\", \"warning\", \"error\", \"critical\", got \"sev1\"");
  auto critical = run(*node(), ValueMap{{"message", "m"}, {"alert_type", "Slack"}, {"severity", "Critical"}});
  ASSERT_TRUE(critical) << error_of(critical);
  // The builder is called with the lower-case word, so equal text shows that "Critical" was
  // brought to its listed form before styling. The whole text can be compared because this form
  // holds nothing that changes between calls.
  EXPECT_EQ(core::json::to_text(*critical->find("payload")),
            alerts::document_text(alerts::build_slack_payload("m", "critical", std::nullopt, {})));
  auto slack = run(*node(), ValueMap{{"message", "m"}, {"alert_type", "slack"}, {"metadata", kEntries}});
  ASSERT_TRUE(slack);
  EXPECT_EQ(core::json::to_text(*slack->find("payload")),
            alerts::document_text(alerts::build_slack_payload("m", "info", std::nullopt, kEntries)));
  // An entry no document can show as one value is refused, never left out of the alert; a
  // null one is none given; the generic document refuses a number JSON cannot carry.
  for (const Value& form : {Value("webhook"), Value("slack"), Value("discord")})
    EXPECT_EQ(error_of(run(*node(), ValueMap{{"message", "m"}, {"alert_type", form},
                                             {"metadata", ValueMap{{"tags", core::Array{Value("a")}}}}})),
              "invalid input 'metadata.tags': expected a string, a number or a boolean, got an array (value not shown)");
  auto with_null = run(*node(), ValueMap{{"message", "m"}, {"metadata", ValueMap{{"gone", Value()}, {"n", 1}}}});
  ASSERT_TRUE(with_null) << error_of(with_null);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(with_null->find("payload")->as_object().find("metadata")->as_object(), (ValueMap{{"n", 1}}));
  EXPECT_EQ(error_of(run(*node(), ValueMap{{"message", "m"},
                                           {"metadata", ValueMap{{"r", std::numeric_limits<double>::quiet_NaN()}}}})),
            "invalid input 'metadata.r': expected a finite number, got NaN");
  // The same NaN goes through in the Slack form, so the check for finite numbers must stay tied to
  // the generic document.
  EXPECT_TRUE(run(*node(), ValueMap{{"message", "m"}, {"alert_type", "slack"},
                                    {"metadata", ValueMap{{"r", std::numeric_limits<double>::quiet_NaN()}}}}));
}

// The 200 waits behind the 429, so a retry would turn sent to true and raise the request count to
// two. Giving up is still a successful run: the 429 comes back as an output, not as an error.
TEST_F(AlertNodeTest, TooManyRequestsIsNotRetried) {
  ScriptedWebhook hook({429, 200});
  auto out = run(*node(), ValueMap{{"message", "m"}, {"webhook_url", hook.url()}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_FALSE(out->find("sent")->as_bool());
  EXPECT_EQ(out->find("response_status")->as_integer(), 429);
  EXPECT_EQ(hook.seen().size(), 1u);
}

TEST_F(AlertNodeTest, ErrorsComeFromConfigurationAndInputsOnly) {
  ScriptedWebhook hook({200});
  EXPECT_EQ(error_of(run(*node(), ValueMap{{"webhook_url", hook.url()}})), "missing required input: message");
  // 66 is the length of the expected text, up to and including "got a "; the rest of the message
  // is left open.
  EXPECT_EQ(error_of(run(*node(), ValueMap{{"message", "m"}, {"webhook_url", "http://"}})).substr(0, 66),
            "invalid input 'webhook_url': expected an http or https URL, got a ");
  // The first run had a working URL and lacked only the message, so this shows that inputs are
  // checked before anything is sent.
  EXPECT_TRUE(hook.seen().empty());
  // Configuration is checked when the node is created, so a bad value fails here and no node
  // exists to run. The upper bound is the largest 32-bit unsigned number.
  auto negative = alert_factory()->create(ValueMap{{"max_retries", -1}});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "invalid input 'max_retries': expected an integer from 0 to 4294967295, got -1");
  // Text is refused even when it spells a number in range; it isn't converted.
  auto textual = alert_factory()->create(ValueMap{{"max_retries", "3"}});
  ASSERT_FALSE(textual);
  EXPECT_EQ(textual.error().message(), "invalid input 'max_retries': expected an integer from 0 to 4294967295, got a string (value not shown)");
}

TEST_F(AlertNodeTest, ThePostureRefusesInternalTargetsUnlessOptedIn) {
  ScriptedWebhook hook({200});
  const ValueMap inputs{{"message", "m"}, {"webhook_url", hook.url()}};
  // Lives to the end of the test, so both runs below happen under the stricter posture.
  Posture on("1");
  // The refusal is an error of the run, unlike a failed delivery, which ends in sent being false.
  EXPECT_NE(error_of(run(*node(), inputs)).find("the internal network address '127.0.0.1'"), std::string::npos);
  // The opt-in belongs to the node's configuration and isn't among the inputs, which are the same
  // in both runs.
  auto opted_in = run(*node(ValueMap{{"allow_private_targets", true}}), inputs);
  ASSERT_TRUE(opted_in) << error_of(opted_in);
  EXPECT_TRUE(opted_in->find("sent")->as_bool());
  // One request for two runs: the refused run never reached the server.
  EXPECT_EQ(hook.seen().size(), 1u);
}

TEST_F(AlertNodeTest, ARefusedRedirectEndsDeliveryWithOneWarning) {
  auto capture = observability::CaptureSink::install(observability::Level::Warn);
  verided::testing::ServerReply redirect;
  // A 307 asks the client to repeat the POST with its body, so following it would hand the whole
  // alert to the next address.
  redirect.status = 307;
  redirect.headers = {{"Location", "http://127.0.0.1:1/next"}};
  ScriptedWebhook hook(redirect);
  auto out = run(*node(), ValueMap{{"message", "m"}, {"webhook_url", hook.url()}});
  capture->uninstall();
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_FALSE(out->find("sent")->as_bool());
  // As with any refused hop, the redirect's own status isn't reported.
  EXPECT_EQ(out->find("response_status")->as_integer(), 0);
  // The default configuration allows retries, so a single request shows that the refusal ended the
  // delivery, not a spent count.
  EXPECT_EQ(hook.seen().size(), 1u);
  const auto events = capture->events_for("verided_nodes::monitoring::alert");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "alert webhook redirect REFUSED; not retrying");
}

}  // namespace
}  // namespace verided::nodes::monitoring
