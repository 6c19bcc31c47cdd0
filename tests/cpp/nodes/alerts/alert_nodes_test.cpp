// The Slack, Teams, Discord and PagerDuty alert nodes end to end against a loopback fake:
// input checks, the documents they send, the shared delivery's outcome as outputs, the
// egress posture and the PagerDuty endpoint check at construction.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>

#include "core/json/reader.hpp"
#include "core/uuid.hpp"
#include "nodes/alerts/alert_delivery.hpp"
#include "nodes/alerts/alert_nodes.hpp"
#include "nodes/alerts/chat_payloads.hpp"
#include "nodes/node_util.hpp"
#include "support/node_driver.hpp"
#include "alert_test_support.hpp"

namespace verided::nodes::alerts {
namespace {

using core::Value;
using core::ValueMap;
using nodes::testing::error_of;
using nodes::testing::make_node;
using nodes::testing::run;
using test_support::Posture;
using test_support::ScriptedWebhook;

using FactoryFn = std::unique_ptr<workflow::NodeFactory> (*)();

// Runs the alert nodes against a loopback webhook that answers from a script and records what it
// receives. A factory makes a node from a config map, run() feeds it an input map, and the test
// then compares the outputs or the error with the recorded requests. The three chat nodes share
// one parameterised suite; PagerDuty has its own fixture, since its URL comes from the
// configuration and not from an input. Whether private addresses are refused depends on a
// process-wide environment variable, so tests settle it with a Posture object before they make a
// node.
struct ChatNode {
  const char* name;
  FactoryFn factory;
};

// The name becomes part of the test's name through the generator given to
// INSTANTIATE_TEST_SUITE_P, so it must be unique in this table. The second member is a function to
// call, not a factory, so each test makes its own.
const ChatNode kChatNodes[] = {{"Slack", &slack_alert_factory},
                               {"Teams", &teams_alert_factory},
                               {"Discord", &discord_alert_factory}};

// Returns void because the ASSERT macros need it; a failed ASSERT leaves only this helper, and the
// calling test goes on.
void expect_identity(const ValueMap& out) {
  const Value* id = out.find("alert_id");
  ASSERT_TRUE(id && id->is_string());
  const auto parsed = core::Uuid::parse(id->as_string().view());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->version(), 4);
  EXPECT_EQ(parsed->to_string(), id->as_string().view());
  const Value* ts = out.find("timestamp");
  ASSERT_TRUE(ts && ts->is_integer());
  EXPECT_LE(std::abs(ts->as_integer() - static_cast<std::int64_t>(node_util::unix_now())), 5);
}

class ChatAlertNodes : public ::testing::TestWithParam<ChatNode> {
 protected:
  Posture posture_{nullptr};
};

TEST_P(ChatAlertNodes, DeliverAndReturnTheOutcomeWithAnIdentity) {
  // The first request gets 429 and the second 200, so the response_status of 200 checked below is
  // that of the last attempt, not the first.
  ScriptedWebhook hook({429, 200});
  auto factory = GetParam().factory();
  auto node = make_node(*factory);
  auto out = run(*node, ValueMap{{"webhook_url", hook.url()}, {"message", "disk full"}, {"severity", "warning"}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(out->find("sent")->as_bool(), true);
  EXPECT_EQ(out->find("response_status")->as_integer(), 200);
  EXPECT_EQ(out->size(), 4u);
  expect_identity(*out);
  EXPECT_EQ(hook.seen().size(), 2u);  // 429 is retried by the chat nodes
}

TEST_P(ChatAlertNodes, AFailedDeliveryIsAnOutcomeNotAnError) {
  // The last scripted status repeats, so a retry would be answered with 404 too and show up as a
  // second recorded request. The count of one below is what proves that 404 is not retried.
  ScriptedWebhook hook({404});
  auto factory = GetParam().factory();
  auto node = make_node(*factory);
  auto out = run(*node, ValueMap{{"webhook_url", hook.url()}, {"message", "m"}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_FALSE(out->find("sent")->as_bool());
  EXPECT_EQ(out->find("response_status")->as_integer(), 404);
  EXPECT_EQ(hook.seen().size(), 1u);

  // No server answers at this port, so there is no HTTP status to report; the node gives 0 for it
  // and still returns outputs, not an error.
  auto unreachable = run(*node, ValueMap{{"webhook_url", fmt::format("http://127.0.0.1:{}/h", test_support::closed_port())},
                                         {"message", "m"}});
  ASSERT_TRUE(unreachable) << error_of(unreachable);
  EXPECT_FALSE(unreachable->find("sent")->as_bool());
  EXPECT_EQ(unreachable->find("response_status")->as_integer(), 0);
}

TEST_P(ChatAlertNodes, InputChecksComeBeforeAnythingIsSent) {
  ScriptedWebhook hook({200});
  auto factory = GetParam().factory();
  auto node = make_node(*factory);
  struct Case {
    ValueMap inputs;
    std::string error;
  };
  // The empty map lacks both inputs and fixes which is named first: webhook_url before message.
  // Only the third case carries the fake's real URL, so it is the one that could reach the hook if
  // the message check came too late.
  const Case cases[] = {
      {ValueMap{}, "missing required input: webhook_url"},
      {ValueMap{{"webhook_url", 5}, {"message", "m"}},
       "invalid input 'webhook_url': expected a string, got an integer (value not shown)"},
      {ValueMap{{"webhook_url", hook.url()}}, "missing required input: message"},
      {ValueMap{{"webhook_url", "ftp://example.com/x"}, {"message", "m"}},
       "invalid input 'webhook_url': expected an http or https URL, got scheme 'ftp'"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(run(*node, c.inputs)), c.error) << c.inputs.debug();
  EXPECT_TRUE(hook.seen().empty());
}

TEST_P(ChatAlertNodes, ConstructionChecksTheRetryCountAndTheOptIn) {
  auto factory = GetParam().factory();
  // The accepted range ends at 2^32 - 1, the largest 32-bit unsigned value. Minus one is refused
  // with its value in the message, while a value of the wrong kind, such as 2.5, is refused with
  // its kind alone.
  auto negative = factory->create(ValueMap{{"max_retries", -1}});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "invalid input 'max_retries': expected an integer from 0 to 4294967295, got -1");
  auto fractional = factory->create(ValueMap{{"max_retries", 2.5}});
  ASSERT_FALSE(fractional);
  EXPECT_EQ(fractional.error().message(), "invalid input 'max_retries': expected an integer from 0 to 4294967295, got a float (value not shown)");
  auto textual = factory->create(ValueMap{{"allow_private_targets", "true"}});
  ASSERT_FALSE(textual);
  EXPECT_NE(textual.error().message().find("invalid input 'allow_private_targets'"), std::string::npos);
  // Both wrong: the opt-in is checked first.
  auto both = factory->create(ValueMap{{"allow_private_targets", 1}, {"max_retries", -1}});
  ASSERT_FALSE(both);
  EXPECT_NE(both.error().message().find("allow_private_targets"), std::string::npos);
  // A key the type does not declare is refused, unless the node is told to take it.
  auto unknown = factory->create(ValueMap{{"max_retries", 5}, {"max_retry", 1}});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message().find("[\"max_retry\"]"), std::string::npos) << unknown.error().message();
  EXPECT_NE(unknown.error().message().find("(did you mean \"max_retries\"?)"), std::string::npos);
  EXPECT_TRUE(factory->create(ValueMap{{"max_retries", 5}, {"unknown", 1}, {"allow_unknown_config_keys", true}}));
  EXPECT_TRUE(factory->create(ValueMap{{"max_retries", Value()}}));  // null: unset
}

INSTANTIATE_TEST_SUITE_P(Family, ChatAlertNodes, ::testing::ValuesIn(kChatNodes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChatAlertDocuments, EachNodeSendsItsOwnForm) {
  Posture posture(nullptr);
  // One fake takes all deliveries in this test, so seen[0] to seen[3] follow the order of the runs
  // below: Slack, Teams, Discord, Slack again.
  ScriptedWebhook hook({200});
  const ValueMap entries{{"count", 3}, {"ok", true}};
  const ValueMap base{{"webhook_url", hook.url()}, {"message", "m"}, {"severity", "critical"}, {"metadata", entries}};
  // Copies base and sets one key in the copy. insert replaces a value already there: base holds an
  // object for metadata and the severity "critical", and cases below put an array or "Critical" in
  // their place.
  auto with = [&](std::string_view key, Value v) {
    ValueMap in = base;
    in.insert(core::SharedText(key), std::move(v));
    return in;
  };
  ASSERT_TRUE(run(*make_node(*slack_alert_factory()), with("channel", Value("#ops"))));
  ASSERT_TRUE(run(*make_node(*teams_alert_factory()), with("channel", Value("#ops"))));
  ASSERT_TRUE(run(*make_node(*discord_alert_factory()), with("title", Value("T"))));
  ASSERT_TRUE(run(*make_node(*slack_alert_factory()), with("severity", Value("Critical"))));
  // Metadata, a channel or a severity of the wrong kind is refused before anything is sent.
  EXPECT_EQ(error_of(run(*make_node(*slack_alert_factory()), with("metadata", Value(core::Array{})))),
            "invalid input 'metadata': expected an object, got an array (value not shown)");
  EXPECT_EQ(error_of(run(*make_node(*slack_alert_factory()), with("channel", Value(5)))),
            "invalid input 'channel': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(*make_node(*teams_alert_factory()), with("severity", Value(true)))),
            "invalid input 'severity': expected a string, one of \"info\", \"warning\", \"error\", \"critical\", got a "
            "boolean (value not shown)");
  const auto seen = hook.seen();
  // Seven runs but four requests: the three refused ones sent nothing. ASSERT is needed, as the
  // lines below index the vector.
  ASSERT_EQ(seen.size(), 4u);
  // The expected body is built from the same values by the payload builder itself, so this checks
  // which builder and arguments the node picks. The exact text of the documents is pinned in
  // chat_payloads_test.cpp.
  EXPECT_EQ(seen[0].body, document_text(build_slack_payload("m", "critical", "#ops", entries)));
  EXPECT_EQ(seen[1].body, document_text(build_teams_payload("m", "critical", entries)));
  // Discord's document carries a timestamp read from a clock, so it cannot be compared as a whole;
  // it is parsed and some of its members are checked one at a time.
  auto discord = core::json::parse(seen[2].body);
  ASSERT_TRUE(discord);
  const auto& embed = discord->find("embeds")->as_array().at(0);
  EXPECT_EQ(embed.find("title")->as_string(), "T");
  EXPECT_EQ(embed.find("color")->as_int(), 16711680);
  EXPECT_EQ(embed.find("fields")->as_array().size(), 2u);
  // "Critical" is sent as the critical alert it names.
  EXPECT_EQ(seen[3].body, document_text(build_slack_payload("m", "critical", std::nullopt, entries)));
}

TEST(AlertPosture, LoopbackNeedsTheOptInWhileThePostureIsOn) {
  ScriptedWebhook hook({200});
  const ValueMap inputs{{"webhook_url", hook.url()}, {"message", "m"}};
  {
    Posture posture("maybe");  // an unrecognised word counts as on
    auto refused = run(*make_node(*slack_alert_factory()), inputs);
    EXPECT_EQ(error_of(refused),
              "invalid input 'webhook_url': expected a public destination, or `allow_private_targets: true` on this "
              "node, got the internal network address '127.0.0.1'");
    auto opted_in = run(*make_node(*slack_alert_factory(), ValueMap{{"allow_private_targets", true}}), inputs);
    ASSERT_TRUE(opted_in) << error_of(opted_in);
    EXPECT_TRUE(opted_in->find("sent")->as_bool());
    // A runtime opt-in is ignored.
    ValueMap runtime = inputs;
    runtime.insert("allow_private_targets", true);
    EXPECT_FALSE(run(*make_node(*slack_alert_factory()), runtime));
  }
  Posture off(nullptr);
  EXPECT_TRUE(run(*make_node(*slack_alert_factory()), inputs));
  // The opted-in run and the last one; the two refused runs never reached the hook.
  EXPECT_EQ(hook.seen().size(), 2u);
}

// ---- PagerDuty ----

TEST(PagerDutyConstruction, ChecksTheEventsUrl) {
  struct Case {
    const char* posture;
    ValueMap config;
    std::string error;  // empty: created
  };
  const std::string loopback = "http://127.0.0.1:9/v2/enqueue";
  const std::string internal =
      "invalid input 'events_url': expected a public destination, or `allow_private_targets: true` on this node, got "
      "the internal network address '127.0.0.1'";
  const Case cases[] = {
      {nullptr, ValueMap{}, ""},
      {"1", ValueMap{}, ""},  // the default endpoint is public
      {nullptr, ValueMap{{"events_url", loopback}}, ""},
      {"1", ValueMap{{"events_url", loopback}}, internal},
      {"maybe", ValueMap{{"events_url", loopback}}, internal},
      {"1", ValueMap{{"events_url", loopback}, {"allow_private_targets", true}}, ""},
      {nullptr, ValueMap{{"events_url", "ftp://example.com/x"}},
       "invalid input 'events_url': expected an http or https URL, got scheme 'ftp'"},
      {nullptr, ValueMap{{"events_url", 42}}, "invalid input 'events_url': expected a string, got an integer"},
      {nullptr, ValueMap{{"allow_private_targets", "true"}}, "invalid input 'allow_private_targets'"},
      {nullptr, ValueMap{{"max_retries", -3}}, "invalid input 'max_retries': expected an integer from 0 to 4294967295, got -3"},
      {nullptr, ValueMap{{"max_retries", true}}, "invalid input 'max_retries': expected an integer from 0 to 4294967295, got a boolean (value not shown)"},
  };
  for (const Case& c : cases) {
    // Must stand before create(), because the endpoint is checked while the node is made. It ends
    // with each pass of the loop, so one row's posture does not leak into the next.
    Posture posture(c.posture);
    auto node = pagerduty_alert_factory()->create(c.config);
    if (c.error.empty()) {
      // GoogleTest evaluates the streamed text only when the check fails, so error() is not called
      // on a node that was created.
      EXPECT_TRUE(node) << c.config.debug() << ": " << node.error().message();
    } else {
      ASSERT_FALSE(node) << c.config.debug();
      // Compares only as much of the message as the row gives, so a row may hold just the
      // beginning, as the one for 'allow_private_targets' does with the field name alone.
      EXPECT_EQ(node.error().message().substr(0, c.error.size()), c.error) << c.config.debug();
    }
  }
}

class PagerDutyNode : public ::testing::Test {
 protected:
  std::unique_ptr<workflow::Node> node_for(const ScriptedWebhook& hook) {
    return make_node(*pagerduty_alert_factory(), ValueMap{{"events_url", hook.url("/v2/enqueue")}});
  }
  Posture posture_{nullptr};
};

TEST_F(PagerDutyNode, SendsATriggerEventAndReturnsTheKeyItUsed) {
  ScriptedWebhook hook({202});
  auto node = node_for(hook);
  auto out = run(*node, ValueMap{{"routing_key", "rk-secret"}, {"summary", "db down"}, {"severity", "Critical"}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_TRUE(out->find("sent")->as_bool());
  EXPECT_EQ(out->find("response_status")->as_integer(), 202);
  expect_identity(*out);
  const std::string dedup(out->find("dedup_key")->as_string().view());
  EXPECT_TRUE(core::Uuid::parse(dedup));
  // No dedup_key was given, so the node made one; it must not simply repeat the alert's own id,
  // and it is returned as the fifth output.
  EXPECT_NE(dedup, out->find("alert_id")->as_string().view());
  EXPECT_EQ(out->size(), 5u);
  EXPECT_EQ(out->debug().find("rk-secret"), std::string::npos);

  const auto seen = hook.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v2/enqueue");
  const std::string& body = seen[0].body;
  auto event = core::json::parse(body);
  ASSERT_TRUE(event) << body;
  const auto* payload = event->find("payload");
  ASSERT_TRUE(payload);
  const std::string timestamp = payload->find("timestamp")->as_string();
  // The fraction is missing or has 3, 6 or 9 digits, as in 2026-03-01T08:15:30.500+00:00, and the
  // offset must be +00:00. The test cannot know the time in advance, so it checks the form here
  // and reuses the text itself in the expected body.
  EXPECT_TRUE(std::regex_match(timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << timestamp;
  // Doubled braces are fmt's way to write one brace; the two single pairs take the key and the
  // timestamp. The input "Critical" goes out in lower case, source falls back to "verided", and
  // component, which was not given, is left out rather than sent as null.
  const std::string expected = fmt::format(
      R"({{"dedup_key":"{}","event_action":"trigger","payload":{{"severity":"critical","source":"verided","summary":"db down","timestamp":"{}"}},"routing_key":"rk-secret"}})",
      dedup, timestamp);
  EXPECT_EQ(body, expected);
}

TEST_F(PagerDutyNode, TakesTheGivenKeySourceComponentAndKnownSeverities) {
  ScriptedWebhook hook({200});
  auto node = node_for(hook);
  const std::pair<const char*, const char*> severities[] = {
      {"info", "info"}, {"error", "error"}, {"critical", "critical"}, {"warning", "warning"}, {"ERROR", "error"}};
  for (const auto& [given, sent] : severities) {
    auto out = run(*node, ValueMap{{"routing_key", "rk"},
                                   {"summary", "s"},
                                   {"severity", given},
                                   {"source", "db-1"},
                                   {"component", "pg"},
                                   {"dedup_key", ""}});
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(out->find("dedup_key")->as_string().view(), "");
    auto event = core::json::parse(hook.seen().back().body);
    ASSERT_TRUE(event);
    const auto& payload = *event->find("payload");
    EXPECT_EQ(payload.find("severity")->as_string(), sent) << given;
    EXPECT_EQ(payload.find("source")->as_string(), "db-1");
    EXPECT_EQ(payload.find("component")->as_string(), "pg");
    EXPECT_EQ(event->find("dedup_key")->as_string(), "");
  }
}

// A word that is no PagerDuty severity is refused before anything is sent, never paged as
// a warning.
TEST_F(PagerDutyNode, RefusesASeverityItDoesNotKnow) {
  ScriptedWebhook hook({200});
  auto node = node_for(hook);
  EXPECT_EQ(error_of(run(*node, ValueMap{{"routing_key", "rk"}, {"summary", "s"}, {"severity", "high"}})),
            "invalid input 'severity': expected one of \"info\", \"warning\", \"error\", \"critical\", got \"high\"");
  EXPECT_TRUE(hook.seen().empty());
}

TEST_F(PagerDutyNode, RequiresTheRoutingKeyThenTheSummary) {
  ScriptedWebhook hook({200});
  auto node = node_for(hook);
  EXPECT_EQ(error_of(run(*node, ValueMap{})), "missing required input: routing_key");
  EXPECT_EQ(error_of(run(*node, ValueMap{{"routing_key", 1}, {"summary", "s"}})),
            "invalid input 'routing_key': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(*node, ValueMap{{"routing_key", "rk"}})), "missing required input: summary");
  EXPECT_TRUE(hook.seen().empty());
}

TEST_F(PagerDutyNode, RetriesServerErrorsAndReportsTheLastStatus) {
  ScriptedWebhook hook({503});
  // One retry means two attempts in all. The single scripted 503 answers both, and once they are
  // used up the node reports the last status as an outcome.
  auto node = make_node(*pagerduty_alert_factory(), ValueMap{{"events_url", hook.url()}, {"max_retries", 1}});
  auto out = run(*node, ValueMap{{"routing_key", "rk"}, {"summary", "s"}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_FALSE(out->find("sent")->as_bool());
  EXPECT_EQ(out->find("response_status")->as_integer(), 503);
  EXPECT_EQ(hook.seen().size(), 2u);
}

}  // namespace
}  // namespace verided::nodes::alerts
