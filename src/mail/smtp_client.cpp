// The SMTP dialogue: resolution, connection, greeting, EHLO, STARTTLS, AUTH and one mail
// transaction, read top to bottom in `run_transaction`. Every step of one transaction
// runs on a strand of its own, with a watchdog that closes the socket when a step
// outlives the time-out.
#include "mail/smtp_client.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/value.hpp"
#include "netguard/address.hpp"

namespace verided::mail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Kind = SmtpError::Kind;

// Filled by build and only read by the transactions, which share it through a const pointer and
// keep it alive.
struct SmtpTransport::Impl {
  SmtpTransportSettings settings;
  std::shared_ptr<asio::ssl::context> tls;  // null for a plain transport
};

namespace {

// A reply line longer than this, or a reply of more lines, is not SMTP.
constexpr std::size_t kMaxReplyLine = 4096;
constexpr std::size_t kMaxReplyLines = 128;

std::string host_display(const url::Host& host) {
  return host.kind() == url::HostKind::Ipv6 ? host.serialize() : http::host_text(host);
}

// Puts the server's own code and text after the cause, as in "SMTP authentication failed: 535 bad
// credentials".
SmtpError reply_error(Kind kind, std::string_view what, const SmtpReply& reply) {
  return SmtpError(kind, fmt::format("{}: {} {}", what, reply.code, reply.text()));
}

// ---- the TLS context ----

Result<std::shared_ptr<asio::ssl::context>, SmtpError> make_tls_context(const SmtpTrust& trust) {
  auto build_error = [](std::string_view what, const boost::system::error_code& ec) {
    return unexpected(SmtpError(Kind::Build, fmt::format("{}: {}", what, ec.message())));
  };
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  // A server that speaks nothing newer than TLS 1.1 fails the handshake.
  SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
  // Without verify_peer a client handshake carries on with a certificate that fails its checks,
  // and the host set in start_tls would decide nothing.
  tls->set_verify_mode(asio::ssl::verify_peer);
  boost::system::error_code ec;
  if (trust.system_roots) {
    tls->set_default_verify_paths(ec);
    // The directory test has an error code of its own, so a system without that directory keeps
    // the default paths and does not fail.
    std::error_code fs_ec;
    if (!ec && std::filesystem::is_directory("/etc/ssl/certs", fs_ec))
      tls->add_verify_path("/etc/ssl/certs", ec);
    if (ec) return build_error("cannot load the system trust roots", ec);
  }
  // These add to the system roots, or stand alone when system_roots is off. With neither, the
  // context still builds, but no server certificate can be verified.
  for (const std::string& pem : trust.extra_roots_pem) {
    tls->add_certificate_authority(asio::buffer(pem), ec);
    if (ec) return build_error("invalid root certificate", ec);
  }
  return tls;
}

// ---- replies ----

// One line "ddd text", "ddd-text" (more lines follow) or "ddd".
struct ReplyLine {
  int code;
  bool last;
  std::string text;
};

// Expects a line without its line break. "250-SIZE" gives code 250, last false and text "SIZE";
// "250" alone is a last line without text; "2500" is no reply line.
std::optional<ReplyLine> parse_reply_line(std::string_view line) {
  if (line.size() < 3 ||
      !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  if (line.size() == 3) return ReplyLine{code, true, ""};
  if (line[3] != ' ' && line[3] != '-') return std::nullopt;
  return ReplyLine{code, line[3] == ' ', std::string(line.substr(4))};
}

// The EHLO reply's extension keywords and their parameters, upper-cased.
struct Extensions {
  std::vector<std::string> lines;

  // The keyword must be given in upper case, as the lines are. It has to end at a space or at the
  // end of the line: "SIZE 1000" matches SIZE, "SIZES" does not.
  bool has(std::string_view keyword) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l == keyword ||
             (l.starts_with(keyword) && l.size() > keyword.size() && l[keyword.size()] == ' ');
    });
  }
  bool offers_auth(std::string_view mechanism) const {
    for (const std::string& l : lines) {
      // Reads both "AUTH PLAIN LOGIN" and "AUTH=PLAIN LOGIN"; either prefix is five characters
      // long, hence substr(5).
      if (!l.starts_with("AUTH ") && !l.starts_with("AUTH=")) continue;
      std::string_view rest = std::string_view(l).substr(5);
      // Compares whole words, so a mechanism that merely starts with the wanted name does not
      // match. A double space yields an empty word, which is stepped over.
      while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        if (rest.substr(0, space) == mechanism) return true;
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
      }
    }
    return false;
  }
};

Extensions extensions_of(const SmtpReply& ehlo) {
  Extensions out;
  // The first line greets; each further one names an extension.
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    // SMTP keywords are case-insensitive; with one case stored, has and offers_auth can compare
    // directly.
    std::string upper = ehlo.lines[i];
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    });
    out.lines.push_back(std::move(upper));
  }
  return out;
}

// Lines starting with a dot get one more; the text ends with CRLF and the final dot.
std::string dot_stuffed(std::string_view message) {
  // A line holding a single dot ends the message for the server, so a leading dot is doubled and
  // the server strips one again. A line ".b" goes out as "..b".
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  bool line_start = true;
  for (char c : message) {
    if (line_start && c == '.') out.push_back('.');
    out.push_back(c);
    line_start = c == '\n';
  }
  // The final dot must stand on a line of its own; joined to an unfinished last line it would not
  // end the message, and the server would wait for more.
  if (!out.ends_with("\r\n")) out += "\r\n";
  out += ".\r\n";
  return out;
}

// ---- one connection ----

// The socket, the TLS layer once started, the read buffer and the watchdog. Lives in a
// shared pointer so that the watchdog's handler can tell a connection that is gone.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Expects a strand: the watchdog's handler and the step it guards then never run at the same
  // time, and the members need no lock.
  Connection(asio::any_io_executor strand, std::chrono::milliseconds timeout)
      : socket_(strand), watchdog_(strand), timeout_(timeout) {}

  asio::awaitable<Result<void, SmtpError>> connect(std::vector<tcp::endpoint> endpoints,
                                                   std::string authority) {
    boost::system::error_code ec;
    // One time-out covers the attempts at all endpoints together.
    arm();
    co_await asio::async_connect(socket_, endpoints, asio::redirect_error(asio::use_awaitable, ec));
    disarm();
    if (ec) co_return unexpected(io_error(fmt::format("connection to '{}' failed", authority), ec));
    co_return Result<void, SmtpError>{};
  }

  // Collects lines until one is marked last; each line gets a time-out of its own.
  asio::awaitable<Result<SmtpReply, SmtpError>> read_reply() {
    SmtpReply reply;
    for (;;) {
      auto line = co_await read_line();
      if (!line) co_return unexpected(std::move(line).error());
      std::optional<ReplyLine> parsed = parse_reply_line(*line);
      // The code is compared from the second line on, as the first one sets it. 128 lines are
      // accepted and one more is refused.
      if (!parsed || (!reply.lines.empty() && parsed->code != reply.code) ||
          reply.lines.size() >= kMaxReplyLines)
        co_return unexpected(SmtpError(Kind::Protocol, "malformed reply from the SMTP server"));
      reply.code = parsed->code;
      reply.lines.push_back(std::move(parsed->text));
      if (parsed->last) co_return reply;
    }
  }

  // Takes the bytes by value because the asynchronous write keeps only a view of them; the
  // coroutine's own copy lives until the write is done.
  asio::awaitable<Result<void, SmtpError>> write(std::string bytes) {
    boost::system::error_code ec;
    arm();
    // Once tls_ is set, all traffic has to go through it: bytes written to socket_ directly would
    // land unencrypted between the TLS records.
    if (tls_) {
      co_await asio::async_write(*tls_, asio::buffer(bytes),
                                 asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await asio::async_write(socket_, asio::buffer(bytes),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    disarm();
    if (ec) co_return unexpected(io_error("writing to the SMTP server failed", ec));
    co_return Result<void, SmtpError>{};
  }

  // Adds the CRLF itself and waits for the reply, so the next command starts only after this one
  // is answered.
  asio::awaitable<Result<SmtpReply, SmtpError>> command(std::string line) {
    auto written = co_await write(line + "\r\n");
    if (!written) co_return unexpected(std::move(written).error());
    co_return co_await read_reply();
  }

  // The handshake, the certificate checked against the host. Bytes the server sent
  // ahead of it would be read as if they came over TLS, so they end the transaction.
  asio::awaitable<Result<void, SmtpError>> start_tls(asio::ssl::context& context,
                                                     const url::Host& host) {
    if (!buffer_.empty())
      co_return unexpected(
          SmtpError(Kind::Tls, "the SMTP server sent data ahead of the TLS handshake"));
    // The stream borrows socket_, so close acts on the same socket with or without TLS.
    tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, context);
    SSL* ssl = tls_->native_handle();
    const std::string name = http::host_text(host);
    // Set before the handshake, which uses them. An IP host is matched against the certificate's
    // IP entries. A name is also sent as SNI, so that a server with several certificates can pick
    // the right one; SNI carries no IP addresses, so the first branch sends none.
    if (host.is_ip()) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, name.c_str());
      SSL_set1_host(ssl, name.c_str());
    }
    boost::system::error_code ec;
    arm();
    co_await tls_->async_handshake(asio::ssl::stream_base::client,
                                   asio::redirect_error(asio::use_awaitable, ec));
    disarm();
    if (ec) {
      // For a rejected certificate the handshake error is only a general one, so the verification
      // result is asked first; it names the cause, such as an expired certificate.
      const long verdict = SSL_get_verify_result(ssl);
      const std::string cause =
          verdict != X509_V_OK ? X509_verify_cert_error_string(verdict) : ec.message();
      co_return unexpected(
          timed_out_ ? timeout_error()
                     : SmtpError(Kind::Tls, fmt::format("TLS handshake with '{}' failed: {}",
                                                        host_display(host), cause)));
    }
    co_return Result<void, SmtpError>{};
  }

  bool is_tls() const { return tls_ != nullptr; }

  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  // Reads up to the next LF. async_read_until may fetch more than that, and the surplus stays in
  // buffer_ for the next call. The buffer is capped, so a line that does not end within 4096 bytes
  // gives not_found.
  asio::awaitable<Result<std::string, SmtpError>> read_line() {
    boost::system::error_code ec;
    arm();
    auto buffer = asio::dynamic_buffer(buffer_, kMaxReplyLine);
    std::size_t n = 0;
    if (tls_) {
      n = co_await asio::async_read_until(*tls_, buffer, '\n',
                                          asio::redirect_error(asio::use_awaitable, ec));
    } else {
      n = co_await asio::async_read_until(socket_, buffer, '\n',
                                          asio::redirect_error(asio::use_awaitable, ec));
    }
    disarm();
    if (ec == asio::error::not_found)
      co_return unexpected(SmtpError(Kind::Protocol, "malformed reply from the SMTP server"));
    if (ec) co_return unexpected(io_error("reading from the SMTP server failed", ec));
    // n counts the LF. For "250 OK\r\n" n is 8: the first 7 characters are taken, all 8 are
    // erased, and the CR is dropped last.
    std::string line = buffer_.substr(0, n - 1);
    buffer_.erase(0, n);
    if (line.ends_with('\r')) line.pop_back();
    co_return line;
  }

  // The watchdog of one step: closing the socket ends the step's pending operation.
  void arm() {
    timed_out_ = false;
    // Numbers the steps, so that a handler acts only while its own step is current. If the timer
    // has expired and its handler is already queued when the step ends, cancel comes too late;
    // disarm has then raised the number, and a handler holding 1 finds 2 and returns instead of
    // closing a live connection.
    const std::uint64_t generation = ++generation_;
    watchdog_.expires_after(timeout_);
    watchdog_.async_wait(
        [weak = weak_from_this(), generation](const boost::system::error_code& ec) {
          auto self = weak.lock();
          if (ec || !self || self->generation_ != generation) return;
          self->timed_out_ = true;
          self->close();
        });
  }
  // Leaves timed_out_ as it is: io_error and start_tls read it after this call to tell a time-out
  // from other failures. The next arm resets it.
  void disarm() {
    ++generation_;
    watchdog_.cancel();
  }

  SmtpError timeout_error() const {
    return SmtpError(Kind::Timeout,
                     fmt::format("the SMTP server did not answer within {}ms", timeout_.count()));
  }
  SmtpError io_error(std::string_view what, const boost::system::error_code& ec) const {
    if (timed_out_) return timeout_error();
    // A TLS stream cut off without its closing message is reported like a plain end of stream.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
      return SmtpError(Kind::Connect, fmt::format("{}: the server closed the connection", what));
    return SmtpError(Kind::Connect, fmt::format("{}: {}", what, ec.message()));
  }

  tcp::socket socket_;
  // Refers to socket_, so it is declared after it and destroyed before it.
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls_;
  asio::steady_timer watchdog_;
  std::chrono::milliseconds timeout_;
  std::uint64_t generation_ = 0;
  bool timed_out_ = false;
  // Bytes received but not yet taken by read_line.
  std::string buffer_;
};

// ---- the steps of a transaction ----

asio::awaitable<Result<std::vector<tcp::endpoint>, SmtpError>> resolve(
    const SmtpTransportSettings& s) {
  std::shared_ptr<http::Resolver> resolver = s.resolver ? s.resolver : http::system_resolver();
  auto answer = co_await resolver->resolve(s.host);
  const std::string name = host_display(s.host);
  if (!answer) {
    const http::ResolveError& e = answer.error();
    // The resolver reports a host it will not let through as permission_denied, which is kept
    // apart from a failed lookup.
    if (e.code == std::errc::permission_denied)
      co_return unexpected(SmtpError(
          Kind::Refused,
          fmt::format("connection to '{}' refused by the egress guard: {}", name, e.message)));
    co_return unexpected(SmtpError(
        Kind::Resolve, fmt::format("DNS resolution for '{}' failed: {}", name, e.message)));
  }
  if (answer->empty())
    co_return unexpected(SmtpError(
        Kind::Resolve, fmt::format("DNS resolution for '{}' failed: no addresses", name)));
  std::vector<tcp::endpoint> endpoints;
  for (const http::IpAddr& address : *answer) {
    if (const auto* v4 = std::get_if<url::Ipv4Address>(&address)) {
      endpoints.emplace_back(asio::ip::address_v4(v4->value), s.port);
    } else {
      endpoints.emplace_back(asio::ip::address_v6(std::get<url::Ipv6Address>(address).octets()),
                             s.port);
    }
  }
  co_return endpoints;
}

// EHLO, and the extensions it announces.
asio::awaitable<Result<Extensions, SmtpError>> greet(Connection& conn,
                                                     const SmtpTransportSettings& s) {
  auto ehlo = co_await conn.command("EHLO " + s.client_name);
  if (!ehlo) co_return unexpected(std::move(ehlo).error());
  if (ehlo->code != 250)
    co_return unexpected(reply_error(Kind::Protocol, "the SMTP server refused EHLO", *ehlo));
  co_return extensions_of(*ehlo);
}

asio::awaitable<Result<Extensions, SmtpError>> upgrade(Connection& conn,
                                                       const SmtpTransportSettings& s,
                                                       asio::ssl::context& tls,
                                                       const Extensions& offered) {
  // There is no fallback to plain text: going on without the offer would send the mail and any
  // credentials unencrypted.
  if (!offered.has("STARTTLS"))
    co_return unexpected(SmtpError(Kind::Tls, "the SMTP server does not offer STARTTLS"));
  auto ready = co_await conn.command("STARTTLS");
  if (!ready) co_return unexpected(std::move(ready).error());
  if (ready->code != 220)
    co_return unexpected(reply_error(Kind::Tls, "the SMTP server refused STARTTLS", *ready));
  auto secured = co_await conn.start_tls(tls, s.host);
  if (!secured) co_return unexpected(std::move(secured).error());
  // What the server announced before the handshake is forgotten.
  co_return co_await greet(conn, s);
}

asio::awaitable<Result<void, SmtpError>> authenticate(Connection& conn,
                                                      const SmtpCredentials& credentials,
                                                      const Extensions& offered) {
  std::optional<SmtpReply> verdict;
  if (offered.offers_auth("PLAIN")) {
    // PLAIN sends an empty authorization identity, the user name and the password, with a NUL
    // ahead of each of the last two. The NULs are added as characters, since a "\0" literal would
    // be read as an empty string.
    const std::string token = core::base64_encode(std::string(1, '\0') + credentials.username +
                                                  '\0' + credentials.password);
    auto reply = co_await conn.command("AUTH PLAIN " + token);
    if (!reply) co_return unexpected(std::move(reply).error());
    verdict = std::move(*reply);
  } else if (offered.offers_auth("LOGIN")) {
    // The reply to AUTH LOGIN asks for the user name, the next one for the password, and the one
    // after that is the verdict. A code other than 334 ends the loop early and becomes the
    // verdict, so the password is not sent after a refused user name.
    auto reply = co_await conn.command("AUTH LOGIN");
    for (const std::string* part : {&credentials.username, &credentials.password}) {
      if (!reply) co_return unexpected(std::move(reply).error());
      if (reply->code != 334) break;
      reply = co_await conn.command(core::base64_encode(*part));
    }
    // Covers the reply to the last command, which the loop does not look at again.
    if (!reply) co_return unexpected(std::move(reply).error());
    verdict = std::move(*reply);
  } else {
    co_return unexpected(SmtpError(
        Kind::Auth, "the SMTP server offers no supported authentication mechanism (PLAIN, LOGIN)"));
  }
  // A 334, with which the server asks for still more, counts as a failure too.
  if (verdict->code != 235)
    co_return unexpected(reply_error(Kind::Auth, "SMTP authentication failed", *verdict));
  co_return Result<void, SmtpError>{};
}

// MAIL, RCPT, DATA and the message. A negative reply is the verdict, not an error.
asio::awaitable<Result<SmtpReply, SmtpError>> transact(Connection& conn,
                                                       const SmtpEnvelope& envelope,
                                                       const std::string& message) {
  // The first error or refusal is returned as it came, so RCPT does not follow a refused MAIL.
  for (std::string line : {"MAIL FROM:<" + envelope.from + ">", "RCPT TO:<" + envelope.to + ">"}) {
    auto reply = co_await conn.command(std::move(line));
    if (!reply || !reply->positive()) co_return reply;
  }
  auto go_ahead = co_await conn.command("DATA");
  if (!go_ahead || go_ahead->code != 354) co_return go_ahead;
  // The server answers the message as a whole once the final dot has arrived, and that reply is
  // the verdict.
  auto written = co_await conn.write(dot_stuffed(message));
  if (!written) co_return unexpected(std::move(written).error());
  co_return co_await conn.read_reply();
}

asio::awaitable<Result<SmtpReply, SmtpError>> run_transaction(
    std::shared_ptr<const SmtpTransport::Impl> impl, SmtpEnvelope envelope, std::string message) {
  // The reference stays valid across every suspension because the coroutine's frame owns impl.
  const SmtpTransportSettings& s = impl->settings;
  const bool starttls = s.security == SmtpSecurity::StartTls;
  // Checked ahead of the name lookup, so a refused set-up causes no traffic. With StartTls the
  // connection is either secured or given up before AUTH.
  if (s.credentials && !starttls && !plaintext_credentials_allowed(s.host))
    co_return unexpected(SmtpError(
        Kind::Credentials,
        fmt::format(
            "refusing to send SMTP credentials without TLS to '{}', which is not a loopback host",
            host_display(s.host))));
  auto endpoints = co_await resolve(s);
  if (!endpoints) co_return unexpected(std::move(endpoints).error());

  // The executor here is the strand made in send, and the socket and timer are bound to it. This
  // pointer is the lasting owner, so an early return below destroys the connection and closes its
  // socket.
  auto conn = std::make_shared<Connection>(co_await asio::this_coro::executor, s.timeout);
  auto connected = co_await conn->connect(std::move(*endpoints),
                                          fmt::format("{}:{}", host_display(s.host), s.port));
  if (!connected) co_return unexpected(std::move(connected).error());
  auto greeting = co_await conn->read_reply();
  if (!greeting) co_return unexpected(std::move(greeting).error());
  if (greeting->code != 220)
    co_return unexpected(
        reply_error(Kind::Protocol, "the SMTP server refused the connection", *greeting));

  auto offered = co_await greet(*conn, s);
  // The offer made over TLS replaces the first one, so authenticate chooses from what the verified
  // server announced.
  if (offered && starttls) offered = co_await upgrade(*conn, s, *impl->tls, *offered);
  if (!offered) co_return unexpected(std::move(offered).error());
  if (s.credentials) {
    auto authenticated = co_await authenticate(*conn, *s.credentials, *offered);
    if (!authenticated) co_return unexpected(std::move(authenticated).error());
  }
  auto verdict = co_await transact(*conn, envelope, message);
  // A negative reply is a verdict as well and is followed by QUIT; after an I/O error or a
  // malformed reply it is left out.
  if (verdict) (void)co_await conn->command("QUIT");  // the verdict stands whatever QUIT brings
  conn->close();
  co_return verdict;
}

}  // namespace

// Lines "mailbox full" and "try later" give "mailbox full try later"; empty lines at the front add
// no space.
std::string SmtpReply::text() const {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out.push_back(' ');
    out += line;
  }
  return out;
}

bool plaintext_credentials_allowed(const url::Host& host) {
  // An address that counts as private only while loopback is not allowed is a loopback one. For
  // other private addresses both calls give true, and for a public one the first gives false, so
  // neither passes.
  if (const netguard::HostAddress address = netguard::host_ip(host))
    return netguard::is_private_ip(*address, /*allow_loopback=*/false) &&
           !netguard::is_private_ip(*address, /*allow_loopback=*/true);
  return host.kind() == url::HostKind::Domain && netguard::is_localhost_name(host.text());
}

// The trust roots are loaded once, so a bad certificate fails here and not on a send. A plain
// transport ignores trust and leaves tls null; run_transaction uses it only for StartTls.
Result<SmtpTransport, SmtpError> SmtpTransport::build(SmtpTransportSettings settings,
                                                      const SmtpTrust& trust) {
  auto impl = std::make_shared<Impl>();
  if (settings.security == SmtpSecurity::StartTls) {
    auto tls = make_tls_context(trust);
    if (!tls) return unexpected(std::move(tls).error());
    impl->tls = std::move(*tls);
  }
  impl->settings = std::move(settings);
  return SmtpTransport(std::move(impl));
}

async::Task<Result<SmtpReply, SmtpError>> SmtpTransport::send(SmtpEnvelope envelope,
                                                              std::string message) const {
  auto impl = impl_;  // the transport may be dropped while the transaction runs
  auto executor = co_await asio::this_coro::executor;
  // Each send gets a strand of its own: on an executor with several threads the steps and the
  // watchdog of one transaction still take turns, while separate sends do not wait for each other.
  co_return co_await asio::co_spawn(
      asio::make_strand(executor),
      run_transaction(std::move(impl), std::move(envelope), std::move(message)),
      asio::use_awaitable);
}

}  // namespace verided::mail
