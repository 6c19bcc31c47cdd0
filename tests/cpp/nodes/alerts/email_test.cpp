// EmailAlertNode against the fake SMTP server on loopback: delivery over STARTTLS with the
// test CA, the reply scripts and their retries, the back-off and its warnings, the input
// and configuration errors, the refusals that keep headers and credentials safe, and the
// egress posture.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/uuid.hpp"
#include "nodes/alerts/alert_nodes.hpp"
#include "nodes/alerts/internal/email_alert.hpp"
#include "support/event_capture.hpp"
#include "support/loopback_listener.hpp"
#include "support/node_driver.hpp"
#include "support/smtp_test_server.hpp"
#include "support/test_server.hpp"

namespace verided::nodes::alerts {
namespace {

using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::run;
using verided::testing::DiagCapture;
using verided::testing::SmtpScript;
using verided::testing::SmtpTestServer;
using verided::testing::TlsIdentity;

// Drives the email node through SMTP sessions with a scripted server on loopback. A test builds a
// node from a config map, takes a full set of valid inputs, changes what it is about and runs it;
// it then reads the node's outputs, the commands and messages the server saw, or the warnings
// logged under this target. A delivery that fails is expected as outputs with sent false, while
// wrong inputs and a TLS setup that cannot be made are errors with no connection opened. A
// DiagCapture has to exist before the run whose warnings it is to hold.
constexpr std::string_view kEmailEventTarget = "verided_nodes::alerts::email";

// Hands the factory the test server's certificate as a root, which lets STARTTLS to SmtpTestServer
// be verified. The factory is a temporary that is gone when this returns, so the node has to live
// without it.
std::unique_ptr<workflow::Node> email_node(ValueMap config = {}) {
  return testing::make_node(*email_alert_factory(mail::SmtpTrust{false, {verided::testing::smtp_test_identity().cert_pem}}), std::move(config));
}

// A complete, valid set, so a test can change one input and know that a refusal comes from that.
// Credentials are left out: they are optional and are added where a test needs them. Inserting a
// key that is already here replaces its value.
ValueMap mail_inputs(std::uint16_t port, bool use_tls = true) {
  return ValueMap{{"smtp_host", "127.0.0.1"},       {"smtp_port", static_cast<std::int64_t>(port)},
                  {"from_address", "Ops <ops@example.com>"}, {"to_address", "oncall@example.com"},
                  {"subject", "Disk 91% full"},     {"body", "db-1 is nearly full"},
                  {"use_tls", use_tls}};
}

// Returns the attempt numbers in the order logged, as text counting from "0", and checks the level
// and message of each event on the way. EXPECT is used because the ASSERT macros cannot stand in a
// function that returns a value.
std::vector<std::string> email_warning_attempts(const DiagCapture& capture) {
  std::vector<std::string> attempts;
  for (const auto& e : capture.events_for(kEmailEventTarget)) {
    EXPECT_EQ(e.level, observability::Level::Warn);
    EXPECT_EQ(e.message, "email alert delivery failed");
    attempts.push_back(*e.field("attempt"));
  }
  return attempts;
}

// The port is read while the temporary server still lives; the server is destroyed at the end of
// the statement, which leaves the port with no listener.
std::uint16_t email_closed_port() { return SmtpTestServer(SmtpScript{}).port(); }

// A server that closes each connection before its greeting, so that every attempt fails,
// noting when each one came.
class GreetingRefuser {
 public:
  std::uint16_t port() const { return listener_.port(); }
  std::vector<std::chrono::steady_clock::time_point> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  // Must stay the last member. Members are built in order and destroyed in reverse, so the mutex
  // and the vector exist before the handler can run and are still there until the listener is
  // gone.
  verided::testing::LoopbackListener listener_{[this](auto&, auto*) {
                                                  std::lock_guard lock(mutex_);
                                                  arrivals_.push_back(std::chrono::steady_clock::now());
                                                },
                                                nullptr};
};

// Turns the egress posture on for the test's lifetime.
class EmailPostureOn {
 public:
  EmailPostureOn() {
    // Copied into a string, since the pointer from getenv may stop being valid after the setenv
    // below. A variable that was not set stays distinct from one that was, so the destructor can
    // either restore or unset.
    if (const char* old = std::getenv(kVar)) previous_ = old;
    setenv(kVar, "1", 1);
  }
  ~EmailPostureOn() {
    if (previous_) {
      setenv(kVar, previous_->c_str(), 1);
    } else {
      unsetenv(kVar);
    }
  }

 private:
  static constexpr const char* kVar = "VERIDED_EGRESS_REFUSE_PRIVATE";
  std::optional<std::string> previous_;
};

// ---------------------------------------------------------------------------
// Delivery

TEST(EmailAlertNode, DeliversOverStartTlsWithCredentialsAndReportsTheReply) {
  SmtpTestServer server(SmtpScript{}, &verided::testing::smtp_test_identity());
  auto node = email_node();
  ValueMap inputs = mail_inputs(server.port());
  inputs.insert("smtp_username", "alice");
  inputs.insert("smtp_password", "s3cret");
  const auto before = std::chrono::system_clock::now();
  auto out = run(*node, std::move(inputs));

  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(out->find("sent")->as_bool(), true);
  EXPECT_EQ(out->find("message_id")->as_string().view(), "2.0.0 Ok: queued as 4F2A9C");
  const std::string alert_id(out->find("alert_id")->as_string().view());
  EXPECT_EQ(alert_id.size(), 36u);
  EXPECT_EQ(core::Uuid::parse(alert_id)->to_string(), alert_id);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_NEAR(out->find("timestamp")->as_integer(), seconds, 2);
  EXPECT_EQ(out->size(), 4u);

  const auto session = server.sessions().at(0);
  EXPECT_EQ(session.auth_user, "alice");
  EXPECT_EQ(session.commands.at(1), "STARTTLS");
  ASSERT_EQ(session.messages.size(), 1u);
  const std::string& message = session.messages[0];
  // Each text starts and ends with CR LF so that it matches a whole header line, not part of one;
  // the last starts with the blank line that parts headers and body. Date comes first in the
  // message with no line break before it, and is therefore checked apart.
  for (std::string_view header : {"\r\nFrom: Ops <ops@example.com>\r\n", "\r\nTo: oncall@example.com\r\n",
                                  "\r\nSubject: Disk 91% full\r\n", "\r\nContent-Type: text/plain; charset=utf-8\r\n",
                                  "\r\nContent-Transfer-Encoding: 7bit\r\n", "\r\n\r\ndb-1 is nearly full\r\n"})
    EXPECT_NE(message.find(header), std::string::npos) << header;
  EXPECT_TRUE(message.starts_with("Date: "));
}

TEST(EmailAlertNode, ReplyScriptsDecideSentRetriesAndWarnings) {
  struct Case {
    std::string name;
    SmtpScript script;
    bool credentials;
    bool sent;
    std::string message_id;
    // Each attempt opens a new connection, so this is also the number of attempts: at most 3 with
    // max_retries at 2.
    std::size_t connections;
    std::vector<std::string> warned;  // attempts with a warning
    std::string error;                // the warnings' error text
  };
  SmtpScript transient;
  // One map of replies per connection: the first connection gets the 451, the second has no
  // override and accepts.
  transient.replies = {{{"MESSAGE", "451 4.3.0 Try again later"}}, {}};
  SmtpScript permanent;
  // With a single entry the same reply serves the later connections too, so all three attempts are
  // refused with 554.
  permanent.replies = {{{"MESSAGE", "554 5.7.1 Rejected by policy"}}};
  SmtpScript no_starttls;
  no_starttls.offer_starttls = false;
  SmtpScript wrong_password;
  wrong_password.password = "other";
  // Two kinds of failure are told apart. When the server answers the message itself with a
  // refusal, the attempt is retried without a warning and the last reply, less its code, becomes
  // message_id: "554 5.7.1 Rejected by policy" gives "5.7.1 Rejected by policy". When the session
  // fails before that, at AUTH or STARTTLS, there is no such reply, and each attempt logs a
  // warning.
  const Case cases[] = {
      {"accepted", SmtpScript{}, false, true, "2.0.0 Ok: queued as 4F2A9C", 1, {}, ""},
      {"4xx then accepted", transient, false, true, "2.0.0 Ok: queued as 4F2A9C", 2, {}, ""},
      {"5xx every time", permanent, false, false, "5.7.1 Rejected by policy", 3, {}, ""},
      {"AUTH refused", wrong_password, true, false, "", 3, {"0", "1", "2"},
       "SMTP authentication failed: 535 5.7.8 Authentication failed"},
      {"STARTTLS missing", no_starttls, true, false, "", 3, {"0", "1", "2"}, "the SMTP server does not offer STARTTLS"},
  };
  auto node = email_node(ValueMap{{"max_retries", 2}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpTestServer server(c.script, &verided::testing::smtp_test_identity());
    DiagCapture capture;
    ValueMap inputs = mail_inputs(server.port());
    if (c.credentials) {
      inputs.insert("smtp_username", "alice");
      inputs.insert("smtp_password", "s3cret");
    }
    auto out = run(*node, std::move(inputs));
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(out->find("sent")->as_bool(), c.sent);
    EXPECT_EQ(out->find("message_id")->as_string().view(), c.message_id);
    EXPECT_EQ(server.sessions().size(), c.connections);
    EXPECT_EQ(email_warning_attempts(capture), c.warned);
    for (const auto& e : capture.events_for(kEmailEventTarget)) {
      EXPECT_EQ(*e.field("error"), c.error);
      // The password must not reach the log, whichever error is reported.
      EXPECT_EQ(e.field("error")->find("s3cret"), std::string::npos);
    }
    // Nothing is handed over before the server has taken the message.
    for (const auto& session : server.sessions())
      for (const auto& command : session.commands)
        if (command.find("MAIL FROM") != std::string::npos) {
          // The server's record marks commands that came over TLS with "[tls] ". MAIL FROM must
          // carry the mark, so the sender's address does not go out before the upgrade.
          EXPECT_TRUE(command.starts_with("[tls] "));
        }
  }
}

TEST(EmailAlertNode, UnreachableServerGetsFourAttemptsWithGrowingWaits) {
  auto node = email_node();
  DiagCapture capture;
  // No max_retries is set, and the four warnings show the default: one attempt and three retries.
  auto out = run(*node, mail_inputs(email_closed_port()));
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(out->find("sent")->as_bool(), false);
  EXPECT_EQ(out->find("message_id")->as_string().view(), "");
  EXPECT_EQ(out->find("alert_id")->as_string().size(), 36u);
  EXPECT_EQ(email_warning_attempts(capture), (std::vector<std::string>{"0", "1", "2", "3"}));

  // The attempts as the server sees them: 100, 200 and 400 ms at least between them.
  GreetingRefuser refuser;
  capture.clear();
  ASSERT_TRUE(run(*node, mail_inputs(refuser.port())));
  const auto arrivals = refuser.arrivals();
  ASSERT_EQ(arrivals.size(), 4u);
  const std::chrono::milliseconds waits[] = {std::chrono::milliseconds(100), std::chrono::milliseconds(200),
                                            std::chrono::milliseconds(400)};
  // The bound is on the low side only, as a busy machine can stretch a wait at will. waits[0]
  // belongs to the gap between arrivals 0 and 1; the ASSERT on four arrivals keeps the index
  // within the three entries.
  for (std::size_t i = 1; i < arrivals.size(); ++i) EXPECT_GE(arrivals[i] - arrivals[i - 1], waits[i - 1]) << i;

  // Zero retries still means one attempt, seen as the single warning "0".
  auto once = email_node(ValueMap{{"max_retries", 0}});
  capture.clear();
  ASSERT_TRUE(run(*once, mail_inputs(email_closed_port())));
  EXPECT_EQ(email_warning_attempts(capture), std::vector<std::string>{"0"});
}

TEST(EmailAlertNode, PlainModeCredentialsAndHeaderEncoding) {
  SmtpTestServer server(SmtpScript{}, &verided::testing::smtp_test_identity());
  auto node = email_node();

  // Plain SMTP: no upgrade although the server offers one; a lone user name is dropped;
  // an empty subject gives an empty header; non-ASCII texts are encoded.
  ValueMap inputs = mail_inputs(server.port(), false);
  inputs.insert("smtp_username", "alice");
  inputs.insert("subject", "");
  inputs.insert("from_address", "Équipe Ops <ops@example.com>");
  inputs.insert("body", "Température: 91°C");
  auto out = run(*node, inputs);
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_TRUE(out->find("sent")->as_bool());
  auto session = server.sessions().at(0);
  for (const std::string& command : session.commands) {
    EXPECT_NE(command, "STARTTLS");
    EXPECT_FALSE(command.starts_with("AUTH"));
  }
  const std::string& message = session.messages.at(0);
  EXPECT_NE(message.find("\r\nSubject: \r\n"), std::string::npos);
  // Only the display name is put into an encoded word; the address after it stays as plain text,
  // since it would not be valid in encoded form.
  EXPECT_NE(message.find("\r\nFrom: =?utf-8?b?" + core::base64_encode("Équipe Ops") + "?= <ops@example.com>\r\n"),
            std::string::npos);
  EXPECT_NE(message.find("Content-Transfer-Encoding: base64\r\n\r\n" + core::base64_encode("Température: 91°C")),
            std::string::npos);

  // Credentials in plain reach a loopback server; to any other host they are refused
  // on every attempt, before a name is even looked up.
  inputs.insert("smtp_password", "s3cret");
  ASSERT_TRUE(run(*node, inputs));
  EXPECT_EQ(server.sessions().at(1).auth_user, "alice");

  DiagCapture capture;
  // Names under .invalid are reserved never to resolve, so the refusal text below, in place of a
  // lookup error, shows that the credentials check came first.
  inputs.insert("smtp_host", "mail.example.invalid");
  auto refused = run(*email_node(ValueMap{{"max_retries", 1}}), inputs);
  ASSERT_TRUE(refused) << error_of(refused);
  EXPECT_FALSE(refused->find("sent")->as_bool());
  EXPECT_EQ(email_warning_attempts(capture), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(*capture.events_for(kEmailEventTarget).at(0).field("error"),
            "refusing to send SMTP credentials without TLS to 'mail.example.invalid', which is not a loopback host");
}

// A flag or a port of another kind is refused before any connection, never read as the
// default (STARTTLS on, port 587).
TEST(EmailAlertNode, UseTlsAndPortOfAnotherKindAreRefused) {
  SmtpTestServer server(SmtpScript{}, &verided::testing::smtp_test_identity());
  ValueMap inputs = mail_inputs(server.port());
  // The text "false" is refused like any other string, as taking it for a boolean or for the
  // default would silently choose whether TLS is used.
  inputs.insert("use_tls", "false");
  EXPECT_EQ(error_of(run(*email_node(), inputs)),
            "invalid input 'use_tls': expected a boolean, got a string (value not shown)");
  inputs = mail_inputs(server.port());
  inputs.insert("smtp_port", "587");
  EXPECT_EQ(error_of(run(*email_node(), inputs)),
            "invalid input 'smtp_port': expected an integer from 1 to 65535, got a string (value not shown)");
  EXPECT_TRUE(server.sessions().empty());
}

// ---------------------------------------------------------------------------
// Refusals

TEST(EmailAlertNode, BadInputsFailBeforeAnyConnection) {
  SmtpTestServer server(SmtpScript{}, &verided::testing::smtp_test_identity());
  auto node = email_node();
  const ValueMap good = mail_inputs(server.port());
  // A value replaces the good one; std::nullopt removes the key. Value(nullptr) is different from
  // both: the key is there and holds null, which the node reports as missing too.
  auto with = [&](std::string_view key, std::optional<Value> value) {
    ValueMap inputs = good;
    if (value) {
      inputs.insert(key, *value);
    } else {
      inputs.erase(key);
    }
    return inputs;
  };
  ValueMap neither = good;
  neither.erase("smtp_host");
  neither.erase("body");
  // A line break in an address or subject would end the header and let the rest, such as a Bcc
  // line, stand as a header of its own. A single LF at the end of the subject is enough for a
  // refusal. The ports 70000 and 0 lie on either side of the range 1 to 65535.
  const std::pair<ValueMap, std::string> cases[] = {
      {neither, "missing required input: smtp_host"},
      {with("from_address", Value(5)),
       "invalid input 'from_address': expected a string, got an integer (value not shown)"},
      {with("to_address", std::nullopt), "missing required input: to_address"},
      {with("subject", Value(nullptr)), "missing required input: subject"},
      {with("body", std::nullopt), "missing required input: body"},
      {with("to_address", Value("a@example.com, b@example.com")),
       "invalid input 'to_address': expected valid email address, got a list of addresses, not one mailbox"},
      {with("to_address", Value("a@example.com\r\nBcc: c@example.com")),
       "invalid input 'to_address': expected valid email address, got a line break in the address"},
      {with("from_address", Value("Ops <ops@example.com")),
       "invalid input 'from_address': expected valid email address, got unbalanced angle brackets"},
      {with("subject", Value("Alert\r\nBcc: c@example.com")),
       "invalid input 'subject': expected a subject without line breaks, got a text holding CR or LF"},
      {with("subject", Value("Alert\n")),
       "invalid input 'subject': expected a subject without line breaks, got a text holding CR or LF"},
      {with("smtp_port", Value(70000)), "invalid input 'smtp_port': expected an integer from 1 to 65535, got 70000"},
      {with("smtp_port", Value(0)), "invalid input 'smtp_port': expected an integer from 1 to 65535, got 0"},
      {with("smtp_host", Value("mail host")),
       "invalid input 'smtp_host': expected a host name or IP address, got a malformed host (invalid domain character)"},
  };
  for (const auto& [inputs, message] : cases) EXPECT_EQ(error_of(run(*node, inputs)), message) << inputs.debug();
  EXPECT_TRUE(server.sessions().empty());
}

TEST(EmailAlertNode, ConfigurationChecks) {
  auto factory = email_alert_factory();
  const std::pair<ValueMap, std::string> refused[] = {
      {ValueMap{{"max_retries", -1}}, "invalid input 'max_retries': expected a non-negative integer, got -1"},
      {ValueMap{{"max_retries", "7"}},
       "invalid input 'max_retries': expected a non-negative integer, got a string (value not shown)"},
      {ValueMap{{"max_retries", 2.5}},
       "invalid input 'max_retries': expected a non-negative integer, got a float (value not shown)"},
      {ValueMap{{"allow_private_targets", "yes"}}, ""},
  };
  for (const auto& [config, message] : refused) {
    auto node = factory->create(config);
    ASSERT_FALSE(node.has_value()) << config.debug();
    if (!message.empty()) {
      EXPECT_EQ(node.error().message(), message);
    }
    EXPECT_TRUE(node.error().is<workflow::node_errors::InvalidInput>());
  }
  // A null count is unset; a key the type does not declare is refused unless the node is told to take it.
  for (const ValueMap& config : {ValueMap{{"max_retries", Value()}}, ValueMap{{"other", 1}, {"allow_unknown_config_keys", true}}})
    EXPECT_TRUE(factory->create(config).has_value()) << config.debug();
  auto misspelt = factory->create(ValueMap{{"max_retrie", 1}});
  ASSERT_FALSE(misspelt.has_value());
  EXPECT_NE(misspelt.error().message().find("(did you mean \"max_retries\"?)"), std::string::npos)
      << misspelt.error().message();

  const workflow::NodeMetadata& meta = factory->metadata();
  EXPECT_EQ(meta.type_name, "EmailAlertNode");
  // The seven inputs of mail_inputs() plus smtp_username and smtp_password. The four outputs are
  // sent, message_id, alert_id and timestamp.
  EXPECT_EQ(meta.inputs.size(), 9u);
  EXPECT_EQ(meta.outputs.size(), 4u);
  EXPECT_FALSE(meta.inputs[0].description.has_value());
  auto node = testing::make_node(*factory);
  // The factory's metadata has no description for its first input, while a node made from it does
  // describe its parameters. Positions are part of what is checked: the port is the second input
  // and the timestamp the fourth output.
  EXPECT_EQ(node->input_params()[1].description, "SMTP port (default: 587)");
  EXPECT_EQ(node->output_params()[3].description, "Alert timestamp (Unix epoch seconds)");
}

TEST(EmailAlertNode, AStartTlsTransportThatCannotBeMadeFailsTheExecution) {
  SmtpTestServer server(SmtpScript{});
  // Text that is no certificate is accepted when the factory and the node are made and fails only
  // when a run needs a TLS transport.
  auto node = testing::make_node(*email_alert_factory(mail::SmtpTrust{false, {"not a certificate"}}));
  auto out = run(*node, mail_inputs(server.port()));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is<workflow::node_errors::ExecutionFailed>());
  EXPECT_TRUE(error_of(out).starts_with(
      "node execution failed: failed to create SMTP STARTTLS transport: invalid root certificate: "))
      << error_of(out);
  EXPECT_TRUE(server.sessions().empty());
  // Plain SMTP needs no TLS context.
  auto plain = run(*node, mail_inputs(server.port(), false));
  ASSERT_TRUE(plain) << error_of(plain);
  EXPECT_TRUE(plain->find("sent")->as_bool());
}

TEST(EmailAlertNode, ThePostureRefusesInternalHostsUnlessThisNodeAllowsThem) {
  SmtpTestServer server(SmtpScript{}, &verided::testing::smtp_test_identity());
  // Stands for the whole test, so the last run succeeds through the node's own opt-in and not
  // because the posture was off.
  EmailPostureOn posture;
  auto guarded = email_node();
  for (std::string_view host : {"127.0.0.1", "localhost", "::1", "10.1.2.3"}) {
    ValueMap inputs = mail_inputs(server.port());
    inputs.insert("smtp_host", host);
    // An IPv6 address is shown in brackets, as in a URL.
    const std::string shown = host == "::1" ? "[::1]" : std::string(host);
    EXPECT_EQ(error_of(run(*guarded, inputs)),
              "invalid input 'smtp_host': expected a public destination, or `allow_private_targets: true` on this "
              "node, got the internal network address '" + shown + "'");
  }
  EXPECT_TRUE(server.sessions().empty());

  auto allowed = email_node(ValueMap{{"allow_private_targets", true}});
  auto out = run(*allowed, mail_inputs(server.port()));
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_TRUE(out->find("sent")->as_bool());
}

}  // namespace
}  // namespace verided::nodes::alerts
