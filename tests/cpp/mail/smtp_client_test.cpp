// The SMTP client against a fake server on loopback: STARTTLS with the test CA handed in
// through the trust seam, the certificate checks, the AUTH order, what is never sent in
// plain, the verdict replies, the time-out and the egress guard's resolver.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/smtp_client.hpp"
#include "netguard/http_guard.hpp"
#include "support/run_task.hpp"
#include "support/smtp_test_server.hpp"
#include "support/test_server.hpp"

namespace verided::mail {
namespace {

using verided::testing::SmtpScript;
using verided::testing::SmtpSession;
using verided::testing::SmtpTestServer;
using verided::testing::TlsIdentity;
using Kind = SmtpError::Kind;

SmtpTrust smtp_test_trust() {
  return SmtpTrust{false, {verided::testing::smtp_test_identity().cert_pem}};
}

url::Host smtp_host_of(std::string_view text) { return url::parse_host(text, false).value(); }

SmtpTransportSettings smtp_settings_for(std::uint16_t port, std::string_view host = "127.0.0.1",
                                        SmtpSecurity security = SmtpSecurity::StartTls) {
  SmtpTransportSettings s;
  s.host = smtp_host_of(host);
  s.port = port;
  s.security = security;
  return s;
}

Result<SmtpReply, SmtpError> smtp_send_with(SmtpTransportSettings settings,
                                            SmtpTrust trust = smtp_test_trust(),
                                            std::string message = "Subject: t\r\n\r\nbody\r\n") {
  auto transport = SmtpTransport::build(std::move(settings), trust);
  EXPECT_TRUE(transport.has_value());
  return async::testing::run_task(
      transport->send({"ops@example.com", "oncall@example.com"}, std::move(message)));
}

std::vector<std::string> smtp_commands_of(const SmtpTestServer& server, std::size_t session = 0) {
  auto all = server.sessions();
  return session < all.size() ? all[session].commands : std::vector<std::string>{};
}

TEST(SmtpClient, StartTlsThenAuthThenTheTransactionAllOverTls) {
  SmtpTestServer server(SmtpScript{}, &verided::testing::smtp_test_identity());
  auto settings = smtp_settings_for(server.port());
  settings.credentials = SmtpCredentials{"alice", "s3cret"};
  auto reply = smtp_send_with(std::move(settings), smtp_test_trust(),
                              "Subject: t\r\n\r\n.leading dot\r\nlast");

  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->code, 250);
  EXPECT_EQ(reply->text(), "2.0.0 Ok: queued as 4F2A9C");
  const std::vector<std::string> expected{"EHLO [127.0.0.1]",
                                          "STARTTLS",
                                          "[tls] EHLO [127.0.0.1]",
                                          "[tls] AUTH PLAIN AGFsaWNlAHMzY3JldA==",
                                          "[tls] MAIL FROM:<ops@example.com>",
                                          "[tls] RCPT TO:<oncall@example.com>",
                                          "[tls] DATA",
                                          "[tls] QUIT"};
  EXPECT_EQ(smtp_commands_of(server), expected);
  const SmtpSession session = server.sessions().at(0);
  EXPECT_EQ(session.auth_user, "alice");
  EXPECT_EQ(session.auth_password, "s3cret");
  // Dot-stuffing undone by the server gives the message back, ending in CRLF.
  EXPECT_EQ(session.messages,
            std::vector<std::string>{"Subject: t\r\n\r\n.leading dot\r\nlast\r\n"});
}

TEST(SmtpClient, AuthPrefersPlainThenLoginAndRefusesOthersWithoutSendingCredentials) {
  struct Case {
    std::vector<std::string> offered;
    std::string used;  // empty: refused before any credential is sent
  };
  const Case cases[] = {{{"PLAIN", "LOGIN"}, "PLAIN"},
                        {{"LOGIN", "PLAIN"}, "PLAIN"},
                        {{"LOGIN"}, "LOGIN"},
                        {{"CRAM-MD5"}, ""},
                        {{}, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered.empty() ? "none" : c.offered.front());
    SmtpScript script;
    script.auth_mechanisms = c.offered;
    SmtpTestServer server(script, &verided::testing::smtp_test_identity());
    auto settings = smtp_settings_for(server.port());
    settings.credentials = SmtpCredentials{"alice", "s3cret"};
    auto reply = smtp_send_with(std::move(settings));
    const SmtpSession session = server.sessions().at(0);
    EXPECT_EQ(session.auth_mechanism, c.used);
    if (c.used.empty()) {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().kind(), Kind::Auth);
      EXPECT_EQ(reply.error().message(),
                "the SMTP server offers no supported authentication mechanism (PLAIN, LOGIN)");
      EXPECT_TRUE(session.messages.empty());
    } else {
      ASSERT_TRUE(reply.has_value()) << reply.error().message();
      EXPECT_EQ(session.auth_user, "alice");
      EXPECT_EQ(session.auth_password, "s3cret");
    }
  }
}

TEST(SmtpClient, StartTlsFailuresEndTheTransactionBeforeAnythingElseIsSent) {
  struct Case {
    std::string name;
    SmtpScript script;
    const TlsIdentity* server_identity;
    SmtpTrust trust;
    std::string host;
    std::string error;
    std::vector<std::string> commands;
  };
  SmtpScript no_starttls;
  no_starttls.offer_starttls = false;
  SmtpScript refused;
  refused.replies = {{{"STARTTLS", "454 4.7.0 TLS not available due to temporary reason"}}};
  static const TlsIdentity other_name = verided::testing::make_self_signed("other.test");
  const std::vector<std::string> upgrade_only{"EHLO [127.0.0.1]", "STARTTLS"};
  const Case cases[] = {
      {"not offered",
       no_starttls,
       &verided::testing::smtp_test_identity(),
       smtp_test_trust(),
       "127.0.0.1",
       "the SMTP server does not offer STARTTLS",
       {"EHLO [127.0.0.1]"}},
      {"refused", refused, &verided::testing::smtp_test_identity(), smtp_test_trust(), "127.0.0.1",
       "the SMTP server refused STARTTLS: 454 4.7.0 TLS not available due to temporary reason",
       upgrade_only},
      {"untrusted root", SmtpScript{}, &verided::testing::smtp_test_identity(),
       SmtpTrust{false, {}}, "127.0.0.1", "TLS handshake with '127.0.0.1' failed: ", upgrade_only},
      {"name mismatch", SmtpScript{}, &other_name, SmtpTrust{false, {other_name.cert_pem}},
       "localhost", "TLS handshake with 'localhost' failed: ", upgrade_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpTestServer server(c.script, c.server_identity);
    auto settings = smtp_settings_for(server.port(), c.host);
    settings.credentials = SmtpCredentials{"alice", "s3cret"};
    auto reply = smtp_send_with(std::move(settings), c.trust);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind(), Kind::Tls);
    EXPECT_TRUE(reply.error().message().starts_with(c.error)) << reply.error().message();
    EXPECT_EQ(smtp_commands_of(server), c.commands);
  }
}

TEST(SmtpClient, PlainModeNeverUpgradesEvenWhenOffered) {
  SmtpTestServer server(SmtpScript{}, &verided::testing::smtp_test_identity());
  auto reply = smtp_send_with(smtp_settings_for(server.port(), "127.0.0.1", SmtpSecurity::Plain));
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  for (const std::string& command : smtp_commands_of(server)) {
    EXPECT_NE(command, "STARTTLS");
    EXPECT_FALSE(command.starts_with("[tls]"));
  }
}

TEST(SmtpClient, CredentialsInPlainOnlyToLoopbackHosts) {
  for (std::string_view host : {"127.0.0.1", "127.8.9.10", "[::1]", "localhost", "mail.localhost"})
    EXPECT_TRUE(plaintext_credentials_allowed(smtp_host_of(host))) << host;
  for (std::string_view host :
       {"mail.example.com", "10.0.0.5", "192.168.1.1", "[::ffff:10.0.0.1]", "8.8.8.8"})
    EXPECT_FALSE(plaintext_credentials_allowed(smtp_host_of(host))) << host;

  // Refused before any look-up or connection: the name is never resolved.
  auto settings = smtp_settings_for(25, "mail.example.invalid", SmtpSecurity::Plain);
  settings.credentials = SmtpCredentials{"alice", "s3cret"};
  auto reply = smtp_send_with(std::move(settings));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind(), Kind::Credentials);
  EXPECT_EQ(reply.error().message(),
            "refusing to send SMTP credentials without TLS to 'mail.example.invalid', which is not "
            "a loopback host");

  SmtpTestServer server(SmtpScript{});
  auto local = smtp_settings_for(server.port(), "127.0.0.1", SmtpSecurity::Plain);
  local.credentials = SmtpCredentials{"alice", "s3cret"};
  ASSERT_TRUE(smtp_send_with(std::move(local)).has_value());
  EXPECT_EQ(server.sessions().at(0).auth_user, "alice");
}

TEST(SmtpClient, NegativeTransactionRepliesAreTheVerdictOtherRefusalsAreErrors) {
  struct Case {
    std::map<std::string, std::string> replies;
    bool credentials;
    int code;           // the verdict's code; 0: an error
    std::string error;  // the error's text
  };
  const Case cases[] = {
      {{{"MESSAGE", "451 4.3.0 Try again later"}}, false, 451, ""},
      {{{"MESSAGE", "554-5.7.1 Rejected\r\n554 5.7.1 by policy"}}, false, 554, ""},
      {{{"MAIL", "553 5.1.8 Sender address rejected"}}, false, 553, ""},
      {{{"RCPT", "550 5.1.1 No such user"}}, false, 550, ""},
      {{{"DATA", "452 4.3.1 Insufficient system storage"}}, false, 452, ""},
      {{{"AUTH", "535 5.7.8 Bad credentials"}},
       true,
       0,
       "SMTP authentication failed: 535 5.7.8 Bad credentials"},
      {{{"EHLO", "550 5.7.1 Go away"}},
       false,
       0,
       "the SMTP server refused EHLO: 550 5.7.1 Go away"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replies.begin()->first);
    SmtpScript script;
    script.replies = {c.replies};
    SmtpTestServer server(script, &verided::testing::smtp_test_identity());
    auto settings = smtp_settings_for(server.port());
    if (c.credentials) settings.credentials = SmtpCredentials{"alice", "s3cret"};
    auto reply = smtp_send_with(std::move(settings));
    if (c.code == 0) {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(reply->code, c.code);
    EXPECT_FALSE(reply->positive());
    EXPECT_TRUE(server.sessions().at(0).messages.empty());
  }
  // The lines of a reply are joined by single spaces.
  EXPECT_EQ((SmtpReply{554, {"5.7.1 Rejected", "by policy"}}.text()), "5.7.1 Rejected by policy");
}

TEST(SmtpClient, GreetingRefusalSilenceAndClosedPortsAreErrors) {
  SmtpScript busy;
  busy.greeting = "554 5.3.2 Too busy";
  SmtpTestServer refusing(busy);
  auto refused = smtp_send_with(smtp_settings_for(refusing.port()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "the SMTP server refused the connection: 554 5.3.2 Too busy");

  SmtpScript silent;
  silent.silent = true;
  SmtpTestServer quiet(silent);
  auto settings = smtp_settings_for(quiet.port());
  settings.timeout = std::chrono::milliseconds(200);
  auto timed_out = smtp_send_with(std::move(settings));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().kind(), Kind::Timeout);
  EXPECT_EQ(timed_out.error().message(), "the SMTP server did not answer within 200ms");

  std::uint16_t closed_port = 0;
  { closed_port = SmtpTestServer(SmtpScript{}).port(); }
  auto unreachable = smtp_send_with(smtp_settings_for(closed_port));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().kind(), Kind::Connect);
  EXPECT_TRUE(unreachable.error().message().starts_with("connection to '127.0.0.1:"))
      << unreachable.error().message();
}

TEST(SmtpClient, TheEgressGuardsResolverRefusesANameThatResolvesToLoopback) {
  SmtpTestServer server(SmtpScript{});
  auto table = std::make_shared<verided::testing::TableResolver>(
      std::map<std::string, std::vector<http::IpAddr>>{
          {"mail.test", {verided::testing::v4("127.0.0.1")}}});
  auto settings = smtp_settings_for(server.port(), "mail.test", SmtpSecurity::Plain);
  settings.resolver =
      std::make_shared<netguard::GuardedResolver>(netguard::FirstHopPolicy::RefusePrivate, table);
  auto reply = smtp_send_with(std::move(settings));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind(), Kind::Refused);
  EXPECT_TRUE(reply.error().message().starts_with(
      "connection to 'mail.test' refused by the egress guard: "))
      << reply.error().message();
  EXPECT_TRUE(server.sessions().empty());

  // The same name through the plain table reaches the server.
  settings = smtp_settings_for(server.port(), "mail.test", SmtpSecurity::Plain);
  settings.resolver = table;
  ASSERT_TRUE(smtp_send_with(std::move(settings)).has_value());
  EXPECT_EQ(server.sessions().size(), 1u);
}

}  // namespace
}  // namespace verided::mail
