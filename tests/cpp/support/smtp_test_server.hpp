// Test support: a fake SMTP server on 127.0.0.1 with scripted replies and STARTTLS,
// serving one connection at a time on a thread of its own, and recording what each
// connection sent. Nothing here ever leaves the loopback interface.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_server.hpp"

namespace verided::testing {

// How the server answers. `replies` overrides the default reply of a step for the
// connection of its index (the last entry for every later connection); the steps are
// "EHLO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA" and "MESSAGE" (the end of the data).
struct SmtpScript {
  std::string greeting = "220 fake.smtp.test ESMTP ready";
  bool offer_starttls = true;
  std::vector<std::string> auth_mechanisms{"PLAIN", "LOGIN"};  // empty: no AUTH line
  std::string user = "alice";
  std::string password = "s3cret";
  std::vector<std::map<std::string, std::string>> replies;
  bool silent = false;  // accept, then never say a word
};

// What one connection did.
struct SmtpSession {
  std::vector<std::string> commands;  // each command line, "[tls] " before those sent over TLS
  std::string auth_mechanism;         // "PLAIN" or "LOGIN" when the client tried one
  std::string auth_user;
  std::string auth_password;
  std::vector<std::string> messages;  // accepted DATA, dot-stuffing undone, final dot dropped
};

// A self-signed certificate for "localhost" and 127.0.0.1, made once per process: the
// servers' identity and the root the clients under test trust.
const TlsIdentity& smtp_test_identity();

// Standard base64 with padding, read back; empty for a malformed text.
std::string base64_decode(const std::string& text);

class SmtpTestServer {
 public:
  // With `tls`, STARTTLS upgrades to it; without, STARTTLS is refused.
  explicit SmtpTestServer(SmtpScript script, const TlsIdentity* tls = nullptr);
  ~SmtpTestServer();
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  std::uint16_t port() const;
  // The connections so far, the one being served last.
  std::vector<SmtpSession> sessions() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace verided::testing
