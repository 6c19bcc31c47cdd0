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
#include "nodes/alerts/alert_identity.hpp"
#include "nodes/alerts/alert_nodes.hpp"
#include "nodes/alerts/internal/email_alert.hpp"
#include "mail/mail_message.hpp"
#include "mail/smtp_client.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_egress.hpp"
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

std::vector<workflow::ParamDef> email_inputs(Describe describe) {
  return builtin::make_params({{"smtp_host", K::String, true, std::nullopt, "SMTP server hostname"},
                               {"smtp_port", K::Integer, false, std::nullopt, "SMTP port (default: 587)"},
                               {"smtp_username", K::String, false, std::nullopt, "SMTP authentication username"},
                               {"smtp_password", K::String, false, std::nullopt, "SMTP authentication password"},
                               {"from_address", K::String, true, std::nullopt, "Sender email address"},
                               {"to_address", K::String, true, std::nullopt, "Recipient email address"},
                               {"subject", K::String, true, std::nullopt, "Email subject line"},
                               {"body", K::String, true, std::nullopt, "Email body content"},
                               {"use_tls", K::Boolean, false, std::nullopt, "Whether to use STARTTLS (default: true)"}},
                              describe);
}

std::vector<workflow::ParamDef> email_outputs(Describe describe) {
  return builtin::make_params(
      {{"sent", K::Boolean, false, std::nullopt, "Whether the email was sent successfully"},
       {"message_id", K::String, false, std::nullopt, "SMTP message ID"},
       {"alert_id", K::String, false, std::nullopt, "Generated alert identifier"},
       {"timestamp", K::Integer, false, std::nullopt, "Alert timestamp (Unix epoch seconds)"}},
      describe);
}

// Each step of the SMTP dialogue when the config sets no "timeout_ms".
constexpr std::chrono::milliseconds kDefaultStepTimeout{60'000};

struct EmailSettings {
  std::uint32_t max_retries = kDefaultMaxRetries;
  bool private_first_hop = true;
  SmtpTrust trust;
  std::chrono::milliseconds timeout = kDefaultStepTimeout;  // each step of the dialogue
};

// A negative count, or one of another kind, is refused; a count past the 32-bit range
// saturates there (retries that would outlast any workflow either way).
Result<std::uint32_t, NodeError> read_max_retries(const ValueMap& config) {
  VERIDED_TRY(value, node_config::bounded_count(config, "max_retries", kDefaultMaxRetries, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*value, std::numeric_limits<std::uint32_t>::max()));
}

Result<EmailSettings, NodeError> read_settings(const ValueMap& config, SmtpTrust trust) {
  EmailSettings s;
  VERIDED_TRY(retries, read_max_retries(config));
  s.max_retries = *retries;
  VERIDED_TRY(permission, node_config::first_hop_permission(config));
  s.private_first_hop = *permission;
  s.trust = std::move(trust);
  VERIDED_TRY(timeout, node_egress::timeout_setting(config.find("timeout_ms"), kDefaultStepTimeout));
  s.timeout = *timeout;
  return s;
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

// A port outside 1-65535, or given as another kind ("587"), is refused rather than cut to 16 bits, which would send the
// mail (and perhaps the credentials) to another port.
Result<std::uint16_t, NodeError> read_port(const ValueMap& inputs) {
  VERIDED_TRY(port, node_config::integer_or(inputs, "smtp_port", kDefaultPort));
  if (*port < 1 || *port > std::numeric_limits<std::uint16_t>::max())
    return unexpected(NodeError::invalid_input("smtp_port", "a port number from 1 to 65535", std::to_string(*port)));
  return static_cast<std::uint16_t>(*port);
}

// Credentials only as a pair; a lone user name or password is dropped.
// Either given as another kind than a text is refused (its value not shown).
Result<std::optional<SmtpCredentials>, NodeError> read_credentials(const ValueMap& inputs) {
  VERIDED_TRY(username, node_config::optional_text(inputs, "smtp_username"));
  VERIDED_TRY(password, node_config::optional_text(inputs, "smtp_password"));
  if (!*username || !*password) return std::optional<SmtpCredentials>{};
  return std::optional<SmtpCredentials>(SmtpCredentials{std::move(**username), std::move(**password)});
}

Result<EmailRequest, NodeError> read_request(const ValueMap& inputs) {
  EmailRequest r;
  for (auto [key, into] : {std::pair{"smtp_host", &r.host}, std::pair{"from_address", &r.from},
                           std::pair{"to_address", &r.to}, std::pair{"subject", &r.subject},
                           std::pair{"body", &r.body}}) {
    VERIDED_TRY(text, node_config::get_str(inputs, key));
    *into = std::move(*text);
  }
  VERIDED_TRY(port, read_port(inputs));
  r.port = *port;
  VERIDED_TRY(credentials, read_credentials(inputs));
  r.credentials = std::move(*credentials);
  VERIDED_TRY(use_tls, node_config::flag_or(inputs, "use_tls", true));
  r.use_tls = *use_tls;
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
      : BuiltinNode(kTypeName, email_inputs(Describe::Yes), email_outputs(Describe::Yes)),
        settings_(std::move(settings)) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext /*ctx*/) const override {
    VERIDED_CO_TRY(request, read_request(inputs));
    const AlertIdentity identity = make_alert_identity();
    VERIDED_CO_TRY(message, message_of(*request));
    VERIDED_CO_TRY(host, checked_smtp_host(request->host, settings_.private_first_hop));
    VERIDED_CO_TRY(transport, build_transport(*request, *std::move(host), settings_));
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
  return catalogue::metadata(catalogue::row(kTypeName, "alerts"), email_inputs(Describe::No),
                             email_outputs(Describe::No));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> email_alert_factory(SmtpTrust trust) {
  return std::make_unique<catalogue::Factory>(
      registered_metadata(), [trust = std::move(trust)](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        VERIDED_TRY(settings, read_settings(config, trust));
        return std::make_unique<EmailAlertNode>(std::move(*settings));
      });
}

std::unique_ptr<workflow::NodeFactory> email_alert_factory() { return email_alert_factory(SmtpTrust{}); }

}  // namespace verided::nodes::alerts
