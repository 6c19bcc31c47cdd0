// EmailAlertNode: delivers one alert as a plain-text e-mail through an SMTP server,
// STARTTLS by default, with bounded retries and a doubling delay between attempts. A
// failed delivery is an outcome (`sent` false, each failed attempt a warning event);
// only bad inputs and a transport that cannot be made are node errors.
//
// Outbound safety beyond the plain dialogue: under the egress posture `smtp_host` gets
// the webhook nodes' first-hop check and its addresses pass the egress guard's resolver;
// credentials never cross a connection without TLS to a host that is not loopback; a
// line break in the subject or an address is refused rather than left to start a header.
//
// The node is immutable once made; concurrent executions share nothing but its settings.
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "netguard/http_guard.hpp"
#include "nodes/alerts/alert_delivery.hpp"
#include "nodes/alerts/alert_identity.hpp"
#include "nodes/alerts/alert_nodes.hpp"
#include "nodes/alerts/internal/email_alert.hpp"
#include "mail/mail_message.hpp"
#include "mail/smtp_client.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/node_settings.hpp"
#include "observability/diag.hpp"
#include "url/parse_error.hpp"

namespace verided::nodes::alerts {

namespace {

// The node speaks the mail component's vocabulary throughout.
using namespace mail;
using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

constexpr std::string_view kTypeName = "EmailAlertNode";
constexpr std::string_view kEventTarget = "verided_nodes::alerts::email";
constexpr std::int64_t kDefaultMaxRetries = 3;
constexpr std::int64_t kDefaultPort = 587;
constexpr std::uint64_t kFirstBackoffMillis = 100;

// ---- ports and settings ----

// Each step of the SMTP dialogue when the config sets no "timeout_ms".
constexpr std::chrono::milliseconds kDefaultStepTimeout{60'000};

// A port outside 1-65535, or given as another kind ("587"), is refused rather than cut to 16
// bits, which would send the mail (and perhaps the credentials) to another port. A retry
// count past the 32-bit range saturates there (retries that would outlast any workflow
// either way).
workflow::NodeSettings make_email_settings() {
  using settings::SettingKind;
  workflow::NodeSettings declared{{
      {.key = "smtp_host", .kind = SettingKind::Text, .description = "SMTP server hostname", .required = true},
      {.key = "smtp_port",
       .kind = SettingKind::Integer,
       .description = "SMTP port (default: 587)",
       .default_value = Value(kDefaultPort),
       .min_integer = 1,
       .max_integer = std::numeric_limits<std::uint16_t>::max()},
      {.key = "smtp_username", .kind = SettingKind::Text, .description = "SMTP authentication username"},
      {.key = "smtp_password", .kind = SettingKind::Text, .description = "SMTP authentication password"},
      {.key = "from_address", .kind = SettingKind::Text, .description = "Sender email address", .required = true},
      {.key = "to_address", .kind = SettingKind::Text, .description = "Recipient email address", .required = true},
      {.key = "subject", .kind = SettingKind::Text, .description = "Email subject line", .required = true},
      {.key = "body", .kind = SettingKind::Text, .description = "Email body content", .required = true},
      {.key = "use_tls",
       .kind = SettingKind::Bool,
       .description = "Whether to use STARTTLS (default: true)",
       .default_value = Value(true)},
  }};
  append_alert_settings(declared, std::numeric_limits<std::int64_t>::max(), kDefaultStepTimeout);
  return declared;
}

const workflow::NodeSettings& email_settings() {
  static const workflow::NodeSettings declared = make_email_settings();
  return declared;
}

std::vector<workflow::ParamDef> email_outputs(Describe describe) {
  return builtin::make_params(
      {{"sent", K::Boolean, false, std::nullopt, "Whether the email was sent successfully"},
       {"message_id", K::String, false, std::nullopt, "SMTP message ID"},
       {"alert_id", K::String, false, std::nullopt, "Generated alert identifier"},
       {"timestamp", K::Integer, false, std::nullopt, "Alert timestamp (Unix epoch seconds)"}},
      describe);
}

struct EmailSettings {
  std::uint32_t max_retries = kDefaultMaxRetries;
  bool private_first_hop = true;
  SmtpTrust trust;
  std::chrono::milliseconds timeout = kDefaultStepTimeout;  // each step of the dialogue
};

EmailSettings settings_of(const settings::Values& made, SmtpTrust trust) {
  const AlertSettings shared = alert_settings_of(made);
  return EmailSettings{shared.max_retries, shared.private_first_hop, std::move(trust), shared.timeout};
}

// ---- one execution's inputs ----

struct EmailRequest {
  std::string host;
  std::uint16_t port = kDefaultPort;
  std::optional<SmtpCredentials> credentials;
  std::string from;
  std::string to;
  std::string subject;
  std::string body;
  bool use_tls = true;
};

// Credentials only as a pair; a lone user name or password is dropped.
std::optional<SmtpCredentials> credentials_of(const settings::Values& now) {
  if (!now.has("smtp_username") || !now.has("smtp_password")) return std::nullopt;
  return SmtpCredentials{now.text("smtp_username").str(), now.text("smtp_password").str()};
}

EmailRequest request_of(const settings::Values& now) {
  EmailRequest r;
  for (auto [key, into] : {std::pair{"smtp_host", &r.host}, std::pair{"from_address", &r.from},
                           std::pair{"to_address", &r.to}, std::pair{"subject", &r.subject},
                           std::pair{"body", &r.body}})
    *into = now.text(key).str();
  r.port = static_cast<std::uint16_t>(now.integer("smtp_port"));
  r.credentials = credentials_of(now);
  r.use_tls = now.flag("use_tls");
  return r;
}

// ---- the message ----

Result<Mailbox, NodeError> read_mailbox(std::string_view text, std::string_view input) {
  auto mailbox = parse_mailbox(text);
  if (!mailbox) return unexpected(NodeError::invalid_input(std::string(input), "valid email address", mailbox.error()));
  return *std::move(mailbox);
}

Result<MailMessage, NodeError> message_of(const EmailRequest& request) {
  VERIDED_TRY(from, read_mailbox(request.from, "from_address"));
  VERIDED_TRY(to, read_mailbox(request.to, "to_address"));
  if (has_line_break(request.subject))
    return unexpected(NodeError::invalid_input("subject", "a subject without line breaks", "a text holding CR or LF"));
  return MailMessage{*std::move(from), *std::move(to), request.subject, request.body};
}

// ---- the transport ----

// The host as a URL would hold it; a bare IPv6 address is read as if bracketed.
Result<url::Host, NodeError> parse_smtp_host(std::string_view text) {
  const bool bare_ipv6 = text.find(':') != std::string_view::npos && !text.starts_with('[');
  auto host = url::parse_host(bare_ipv6 ? fmt::format("[{}]", text) : std::string(text), false);
  if (!host || host->kind() == url::HostKind::Empty)
    return unexpected(NodeError::invalid_input(
        "smtp_host", "a host name or IP address",
        fmt::format("a malformed host ({})", host ? "empty" : url::message(host.error()))));
  return *std::move(host);
}

// The webhook nodes' first-hop check, on the host as it will be resolved.
Result<url::Host, NodeError> checked_smtp_host(std::string_view text, bool private_first_hop) {
  VERIDED_TRY(host, parse_smtp_host(text));
  auto allowed = node_egress::check_target_url(fmt::format("http://{}/", host->serialize()), "smtp_host",
                                               private_first_hop);
  if (!allowed) return unexpected(std::move(allowed).error());
  return host;
}

Result<SmtpTransport, NodeError> build_transport(const EmailRequest& request, url::Host host,
                                                 const EmailSettings& settings) {
  SmtpTransportSettings s;
  s.host = std::move(host);
  s.port = request.port;
  s.security = request.use_tls ? SmtpSecurity::StartTls : SmtpSecurity::Plain;
  s.credentials = request.credentials;
  s.timeout = settings.timeout;
  if (!settings.private_first_hop)
    s.resolver = std::make_shared<netguard::GuardedResolver>(netguard::FirstHopPolicy::RefusePrivate);
  auto transport = SmtpTransport::build(std::move(s), settings.trust);
  if (!transport) {
    auto cause = std::make_shared<SmtpError>(std::move(transport).error());
    return unexpected(NodeError::execution_failed(
        fmt::format("failed to create SMTP STARTTLS transport: {}", cause->message()), cause));
  }
  return *std::move(transport);
}

// ---- delivery ----

struct Delivery {
  bool sent = false;
  std::string message_id;  // the last reply's text
};

// 100 ms doubled for each attempt after the second; bits shifted past the top are lost.
std::uint64_t backoff_millis(std::uint64_t attempt) {
  const std::uint64_t shift = attempt - 1;
  return shift >= 64 ? 0 : kFirstBackoffMillis << shift;
}

void warn_failed_attempt(std::uint64_t attempt, const SmtpError& error) {
  observability::emit(observability::Level::Warn, kEventTarget, "email alert delivery failed",
                      {{"attempt", std::to_string(attempt)}, {"error", error.message()}});
}

async::Task<Delivery> deliver(SmtpTransport transport, SmtpEnvelope envelope, std::string message,
                              std::uint32_t max_retries) {
  Delivery outcome;
  for (std::uint64_t attempt = 0; attempt <= max_retries; ++attempt) {
    if (attempt > 0) co_await builtin::wait_millis(backoff_millis(attempt));
    auto reply = co_await transport.send(envelope, message);
    if (!reply) {
      warn_failed_attempt(attempt, reply.error());
      continue;
    }
    outcome.sent = reply->positive();
    outcome.message_id = reply->text();
    if (outcome.sent) break;
  }
  co_return outcome;
}

ValueMap outputs_of(const Delivery& delivery, const AlertIdentity& identity) {
  ValueMap out;
  out.insert("sent", delivery.sent);
  out.insert("message_id", delivery.message_id);
  out.insert("alert_id", identity.alert_id);
  out.insert("timestamp", static_cast<std::int64_t>(identity.timestamp));
  return out;
}

// ---- the node ----

class EmailAlertNode final : public builtin::BuiltinNode {
 public:
  explicit EmailAlertNode(EmailSettings settings)
      : BuiltinNode(kTypeName, workflow::declared_inputs(email_settings(), true), email_outputs(Describe::Yes)),
        settings_(std::move(settings)) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext /*ctx*/) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(email_settings(), inputs));
    const EmailRequest request = request_of(*now);
    const AlertIdentity identity = make_alert_identity();
    VERIDED_CO_TRY(message, message_of(request));
    VERIDED_CO_TRY(host, checked_smtp_host(request.host, settings_.private_first_hop));
    VERIDED_CO_TRY(transport, build_transport(request, *std::move(host), settings_));
    SmtpEnvelope envelope{message->from.address, message->to.address};
    std::string text = compose_message(*message, std::chrono::system_clock::now());
    const Delivery delivery =
        co_await deliver(*std::move(transport), std::move(envelope), std::move(text), settings_.max_retries);
    co_return outputs_of(delivery, identity);
  }

 private:
  EmailSettings settings_;
};

workflow::NodeMetadata registered_metadata() {
  return settings::declared(
      catalogue::metadata(catalogue::row(kTypeName, "alerts"), {}, email_outputs(Describe::No)), email_settings());
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> email_alert_factory(SmtpTrust trust) {
  return std::make_unique<catalogue::Factory>(
      registered_metadata(), [trust = std::move(trust)](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        VERIDED_TRY(made, settings::read_when_made(kTypeName, email_settings(), config));
        return std::make_unique<EmailAlertNode>(settings_of(*made, trust));
      });
}

std::unique_ptr<workflow::NodeFactory> email_alert_factory() { return email_alert_factory(SmtpTrust{}); }

}  // namespace verided::nodes::alerts
