// A small SMTP client: one mail transaction per `send`, over a connection of its own.
// With STARTTLS on, the upgrade is required (no plain fallback) and the server's
// certificate must chain to a trusted root and match the host; with it off, the whole
// dialogue is plain and nothing is upgraded. Credentials go out only after the upgrade,
// or in plain to a loopback host; PLAIN is preferred to LOGIN.
//
// A transport is immutable once built; `send` may run from several coroutines at once,
// each on a connection of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/error.hpp"
#include "core/result.hpp"
#include "http/resolver.hpp"
#include "url/host.hpp"

namespace verided::mail {

// The roots a transport trusts for STARTTLS: the system's, and further ones in PEM (a
// private CA; the tests' CA).
struct SmtpTrust {
  bool system_roots = true;
  std::vector<std::string> extra_roots_pem;
};

struct SmtpCredentials {
  std::string username;
  std::string password;
};

enum class SmtpSecurity { StartTls, Plain };

struct SmtpTransportSettings {
  url::Host host = url::Host::empty();  // resolved, and matched against the certificate
  std::uint16_t port = 587;
  SmtpSecurity security = SmtpSecurity::StartTls;
  std::optional<SmtpCredentials> credentials;
  // Each step of the dialogue: connecting, a handshake, one command and its reply.
  std::chrono::milliseconds timeout{60'000};
  // What the greeting names the client as: the IPv4 loopback literal.
  std::string client_name = "[127.0.0.1]";
  // Null: the system's resolver. The egress guard's resolver refuses internal addresses.
  std::shared_ptr<http::Resolver> resolver;
};

// The sender and the one recipient of the envelope, bare addresses.
struct SmtpEnvelope {
  std::string from;
  std::string to;
};

// A server reply: its code and the text of each line without the code.
struct SmtpReply {
  int code = 0;
  std::vector<std::string> lines;

  // 2xx and 3xx.
  bool positive() const { return code >= 200 && code < 400; }
  // The lines joined by single spaces.
  std::string text() const;
};

// Why a transaction could not be carried to the server's verdict on the mail.
class SmtpError final : public ChainedError {
 public:
  enum class Kind {
    Build,        // the TLS context could not be made
    Credentials,  // credentials would have crossed a network without TLS
    Resolve,      // the host name did not resolve
    Refused,      // the egress guard refused every address of the host
    Connect,      // no connection could be opened, or it broke
    Timeout,      // a step took longer than the time-out
    Tls,          // STARTTLS missing or refused, or the handshake failed
    Auth,         // no usable mechanism, or the credentials were refused
    Protocol,     // the server refused the greeting or EHLO, or spoke no SMTP
  };
  SmtpError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const { return kind_; }
  std::string message() const override { return message_; }

 private:
  Kind kind_;
  std::string message_;
};

class SmtpTransport {
 public:
  // Makes the TLS context for STARTTLS (TLS 1.2 at least, the peer verified); a plain
  // transport needs none and cannot fail.
  static Result<SmtpTransport, SmtpError> build(SmtpTransportSettings settings,
                                                const SmtpTrust& trust);

  // Delivers `message` (RFC 5322 text with CRLF line ends; dot-stuffed here) to the
  // envelope's recipient. The reply is the server's verdict on the mail transaction:
  // the first negative reply to MAIL, RCPT or DATA, else the reply to the message.
  // Everything that keeps the transaction from reaching that verdict is an error.
  async::Task<Result<SmtpReply, SmtpError>> send(SmtpEnvelope envelope, std::string message) const;

  struct Impl;

 private:
  explicit SmtpTransport(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// Whether credentials may cross a connection without TLS to this host: only to a
// loopback address or a localhost name, never to a name that merely resolves there.
bool plaintext_credentials_allowed(const url::Host& host);

}  // namespace verided::mail
