/*
 * Plays the server side of an SMTP conversation for tests. A single thread accepts connections one
 * after another, opens a session record for each and runs its command loop until the client quits,
 * the connection fails or the script ends it. Each step first looks for a scripted reply by
 * connection index and step name, then falls back to a default. Sessions are shared with the test
 * thread under a mutex; the script and TLS context are set before the thread starts and only read
 * afterwards. Destruction sets a stop flag, connects once to wake the accept, then joins.
 */
#include "support/smtp_test_server.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <openssl/evp.h>

namespace verided::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Changes ASCII letters only, whatever the locale, so "ehlo" and "Ehlo" both match "EHLO".
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// One connection's lines, plain or over TLS once started.
class Wire {
 public:
  // Borrows the socket, which must outlive this object; converse() keeps both within one call.
  explicit Wire(tcp::socket& socket) : socket_(socket) {}

  std::optional<std::string> read_line() {
    boost::system::error_code ec;
    // read_until may pull in more than one line, and the surplus stays in buffer_ for the next
    // call. With "EHLO x\r\nMAIL" buffered, n is 8: the line is the first 6 characters and "MAIL"
    // remains.
    const std::size_t n = tls_ ? asio::read_until(*tls_, asio::dynamic_buffer(buffer_), "\r\n", ec)
                               : asio::read_until(socket_, asio::dynamic_buffer(buffer_), "\r\n", ec);
    if (ec) return std::nullopt;
    std::string line = buffer_.substr(0, n - 2);
    buffer_.erase(0, n);
    return line;
  }

  void send(const std::string& reply) {
    // A failed write is dropped here; a lost connection shows up at the next read_line(), which
    // returns nullopt.
    boost::system::error_code ec;
    const std::string bytes = reply + "\r\n";
    if (tls_) {
      asio::write(*tls_, asio::buffer(bytes), ec);
    } else {
      asio::write(socket_, asio::buffer(bytes), ec);
    }
  }

  bool start_tls(asio::ssl::context& context) {
    // The stream is installed before the handshake, so is_tls() is true even when the handshake
    // fails. A caller that gets false has to end the connection.
    tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, context);
    boost::system::error_code ec;
    tls_->handshake(asio::ssl::stream_base::server, ec);
    return !ec;
  }
  bool is_tls() const { return tls_ != nullptr; }

 private:
  tcp::socket& socket_;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls_;
  std::string buffer_;
};

}  // namespace

std::string base64_decode(const std::string& text) {
  if (text.empty()) return {};
  // Decoding yields 3 bytes for every 4 characters, so a buffer as long as the text is large
  // enough.
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes. "YWI=" gives n = 3, and its one '='
  // brings the size down to 2, leaving "ab".
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --size;
  out.resize(size);
  return out;
}

const TlsIdentity& smtp_test_identity() {
  static const TlsIdentity identity = make_self_signed("localhost");
  return identity;
}

struct SmtpTestServer::Impl {
  SmtpScript script;
  std::unique_ptr<asio::ssl::context> tls;
  // Never run: accepts, reads and writes are all synchronous, and the context only backs the
  // socket objects.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  std::thread thread;
  // Guards sessions, which the serving thread fills while a test may be reading it.
  mutable std::mutex mu;
  std::vector<SmtpSession> sessions;

  void serve() {
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      // The flag is tested before a session is added, so the destructor's wake-up connection never
      // appears in sessions().
      if (stopping || ec) return;
      // A client that stalls must not keep the server from stopping.
      timeval limit{10, 0};
      setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::size_t index = 0;
      {
        std::lock_guard lock(mu);
        // The connection is known by its index rather than by a reference, because a later
        // emplace_back may move the vector's elements.
        index = sessions.size();
        sessions.emplace_back();
      }
      converse(socket, index);
    }
  }

  std::string reply_for(std::size_t index, const std::string& step, std::string fallback) const {
    if (script.replies.empty()) return fallback;
    // The last entry serves all later connections: with two entries, connection 0 uses the first
    // and connections 1, 2 and beyond use the second.
    const auto& table = script.replies[std::min(index, script.replies.size() - 1)];
    auto it = table.find(step);
    return it == table.end() ? fallback : it->second;
  }

  template <class Edit>
  void record(std::size_t index, Edit edit) {
    std::lock_guard lock(mu);
    edit(sessions[index]);
  }

  std::string ehlo_reply(const Wire& wire) const {
    std::vector<std::string> lines{"fake.smtp.test greets you", "8BITMIME"};
    // Advertising depends on the script alone, not on whether a certificate was given, and stops
    // once the connection is encrypted.
    if (script.offer_starttls && !wire.is_tls()) lines.push_back("STARTTLS");
    if (!script.auth_mechanisms.empty()) {
      std::string auth = "AUTH";
      for (const auto& m : script.auth_mechanisms) auth += " " + m;
      lines.push_back(auth);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!out.empty()) out += "\r\n";
      // A hyphen after the code means more lines follow and a space marks the last. The default
      // script ends with "250 AUTH PLAIN LOGIN" before TLS; send() adds the final line break.
      out += "250" + std::string(i + 1 == lines.size() ? " " : "-") + lines[i];
    }
    return out;
  }

  std::string authenticate(Wire& wire, std::size_t index, const std::string& line) {
    // Takes the word after "AUTH ". In "AUTH PLAIN abc" the next space is at 10, so 5 characters
    // are taken; with no further space the count is huge and substr stops at the end of the line.
    const std::string mechanism = upper(line.substr(5, line.find(' ', 5) - 5));
    std::string user;
    std::string password;
    // "AUTH PLAIN " is 11 characters, so the token starts at 11. PLAIN is understood only with its
    // token on the same line; otherwise both credentials stay empty.
    if (mechanism == "PLAIN" && line.size() > 11) {
      const std::string token = base64_decode(line.substr(11));
      // The token is an authorization identity, a user and a password separated by zero bytes. The
      // first part is ignored, and a token with fewer than two separators leaves the credentials
      // empty.
      const std::size_t first = token.find('\0');
      const std::size_t second = token.find('\0', first + 1);
      if (first != std::string::npos && second != std::string::npos) {
        user = token.substr(first + 1, second - first - 1);
        password = token.substr(second + 1);
      }
    } else if (mechanism == "LOGIN") {
      wire.send("334 VXNlcm5hbWU6");
      user = base64_decode(wire.read_line().value_or(""));
      wire.send("334 UGFzc3dvcmQ6");
      password = base64_decode(wire.read_line().value_or(""));
    }
    // Recorded whatever the outcome, so a test can inspect rejected credentials too.
    record(index, [&](SmtpSession& s) {
      s.auth_mechanism = mechanism;
      s.auth_user = user;
      s.auth_password = password;
    });
    const bool valid = user == script.user && password == script.password;
    // The comparison only picks the default; a scripted "AUTH" reply wins even over correct
    // credentials.
    return reply_for(index, "AUTH", valid ? "235 2.7.0 Authentication successful" : "535 5.7.8 Authentication failed");
  }

  // The message up to the lone dot; nullopt when the connection ended first.
  std::optional<std::string> read_data(Wire& wire) {
    std::string message;
    for (;;) {
      auto line = wire.read_line();
      if (!line) return std::nullopt;
      // Tested before the leading dot is removed, so a stuffed ".." is kept as a line holding "."
      // and does not end the message.
      if (*line == ".") return message;
      message += (line->starts_with('.') ? line->substr(1) : *line) + "\r\n";
    }
  }

  void converse(tcp::socket& socket, std::size_t index) {
    Wire wire(socket);
    // Waits for one line or the end of the connection, then closes without having sent a byte.
    if (script.silent) {
      (void)wire.read_line();
      return;
    }
    wire.send(script.greeting);
    // A greeting other than 220 turns the client away, so no command is read.
    if (!script.greeting.starts_with("220")) return;
    for (;;) {
      auto line = wire.read_line();
      if (!line) return;
      // Recorded before the reply goes out, so a client that has its answer finds the command in
      // sessions(). LOGIN answers and message lines are read elsewhere and do not appear here.
      record(index, [&](SmtpSession& s) { s.commands.push_back((wire.is_tls() ? "[tls] " : "") + *line); });
      // Cuts at the first space or colon: "MAIL FROM:<a>" gives "MAIL", and "quit" gives "QUIT".
      const std::string verb = upper(line->substr(0, line->find_first_of(" :")));
      if (verb == "EHLO") {
        wire.send(reply_for(index, "EHLO", ehlo_reply(wire)));
      } else if (verb == "STARTTLS") {
        const std::string reply = reply_for(index, "STARTTLS", tls ? "220 2.0.0 Ready to start TLS" : "454 4.7.0 TLS not available");
        wire.send(reply);
        // The 220 must leave in the clear before the handshake begins. A script may supply its own
        // 220 only on a server built with an identity, since the context is dereferenced here.
        if (reply.starts_with("220") && !wire.start_tls(*tls)) return;
      } else if (verb == "AUTH") {
        wire.send(authenticate(wire, index, *line));
      } else if (verb == "MAIL") {
        wire.send(reply_for(index, "MAIL", "250 2.1.0 Ok"));
      } else if (verb == "RCPT") {
        wire.send(reply_for(index, "RCPT", "250 2.1.5 Ok"));
      } else if (verb == "DATA") {
        const std::string reply = reply_for(index, "DATA", "354 End data with <CR><LF>.<CR><LF>");
        wire.send(reply);
        // After a refused DATA the client sends no message, so the next line is read as a command.
        if (!reply.starts_with("354")) continue;
        auto message = read_data(wire);
        if (!message) return;
        const std::string verdict = reply_for(index, "MESSAGE", "250 2.0.0 Ok: queued as 4F2A9C");
        // Stored before the verdict is sent, so a client that sees 250 can rely on the message
        // being in sessions(). A message given another verdict is not kept.
        if (verdict.starts_with("250")) record(index, [&](SmtpSession& s) { s.messages.push_back(*message); });
        wire.send(verdict);
      } else if (verb == "QUIT") {
        wire.send("221 2.0.0 Bye");
        return;
      } else {
        wire.send("502 5.5.2 Error: command not recognized");
      }
    }
  }
};

SmtpTestServer::SmtpTestServer(SmtpScript script, const TlsIdentity* tls) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  if (tls) {
    impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(tls->cert_pem));
    impl_->tls->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, so servers can run side by side; port() reads back
  // the choice.
  const tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(local.protocol());
  impl_->acceptor.bind(local);
  impl_->acceptor.listen();
  // Started last: the thread reads script, tls and the acceptor without a lock. Clients may
  // connect as soon as the constructor returns, because the socket is already listening.
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

SmtpTestServer::~SmtpTestServer() {
  // Set before connecting; in the other order the thread could accept the wake-up connection, miss
  // the flag and start a conversation with it.
  impl_->stopping = true;
  // Wakes the blocked accept; the loop then sees the flag and ends.
  asio::io_context io;
  tcp::socket poke(io);
  boost::system::error_code ec;
  poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()), ec);
  // The thread uses Impl through a raw pointer, so it must end before impl_ is destroyed. A
  // conversation in progress has to finish first.
  impl_->thread.join();
}

std::uint16_t SmtpTestServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<SmtpSession> SmtpTestServer::sessions() const {
  // Returns a copy made under the lock, which stays unchanged while the server goes on recording.
  std::lock_guard lock(impl_->mu);
  return impl_->sessions;
}

}  // namespace verided::testing
