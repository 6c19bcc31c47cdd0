/*
 * Answers HTTP requests from a test's handler, and supplies the certificates and name lookups such
 * tests need. The listener passes each connection to a callback, which wraps it in a Wire and runs
 * the request loop: read, call the handler, count, then write a sized or chunked reply. The loop
 * goes on until an error, a close or the stop flag. Connections share the handler, the flag and
 * the request counter, so Impl tears the listener down before them.
 */
#include "support/test_server.hpp"

#include "support/loopback_listener.hpp"

#include <sys/socket.h>

#include <mutex>
#include <thread>

#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "http/headers.hpp"
#include "netguard/address.hpp"

namespace verided::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

std::string ServerRequest::header(std::string_view name) const {
  // Returns the first match when a name is repeated. An absent header and an empty one look alike
  // here; has_header() tells them apart.
  for (const auto& [k, v] : headers) {
    if (http::iequals(k, name)) return v;
  }
  return {};
}

bool ServerRequest::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (http::iequals(k, name)) return true;
  }
  return false;
}

// The parse result is dereferenced unchecked, here and in v6(), so the text must be a valid
// literal.
http::IpAddr v4(const char* dotted) { return *url::parse_ipv4_dotted(dotted); }
http::IpAddr v6(const char* text) { return *url::parse_ipv6(text); }

// ---------------------------------------------------------------------------
// Certificates

TlsIdentity make_self_signed(const std::string& dns_name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The stored number is one less than the version: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting an hour in the past tolerates small clock differences. The certificate expires 24
  // hours after it is made.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600 * 24);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(dns_name.c_str()), -1, -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate needs.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is its own issuer, so it is passed in both roles for building the extensions.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  std::string san = "DNS:" + dns_name + ",IP:127.0.0.1";
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, san.c_str()},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so the original is freed on each pass.
    X509_EXTENSION_free(ext);
  }
  // Signing comes after every field and extension is set, because the signature covers them all.
  X509_sign(cert, key, EVP_sha256());

  auto to_pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    // data points into memory owned by the BIO, so the bytes are copied out before BIO_free.
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
  };
  TlsIdentity id;
  id.cert_pem = to_pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
  // Without a cipher or passphrase the key is written unencrypted, so a server can load it with no
  // password callback.
  id.key_pem = to_pem(
      [&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(cert);
  EVP_PKEY_free(key);
  return id;
}

// ---------------------------------------------------------------------------
// Server

namespace {

// The bytes of one accepted connection, in the clear or through TLS: the request loop
// is compiled once against this stream instead of once per transport.
class Wire {
 public:
  // Both are borrowed and must outlive the Wire. A null tls means plain traffic on the socket.
  Wire(tcp::socket& socket, asio::ssl::stream<tcp::socket&>* tls) : socket_(socket), tls_(tls) {}

  // Beast's synchronous calls expect a stream to offer read_some and write_some in two forms each:
  // one reporting through an error code and one throwing.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    return read_run(runs<asio::mutable_buffer>(buffers), ec);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, beast::error_code& ec) {
    return write_run(runs<asio::const_buffer>(buffers), ec);
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    return or_throw([&](beast::error_code& ec) { return read_some(buffers, ec); });
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    return or_throw([&](beast::error_code& ec) { return write_some(buffers, ec); });
  }

 private:
  template <class Buffer, class Sequence>
  static std::vector<Buffer> runs(const Sequence& sequence) {
    // Copies the buffer descriptors, not the bytes, into one vector type. The templates stop here,
    // and read_run and write_run need only a single version each.
    return {asio::buffer_sequence_begin(sequence), asio::buffer_sequence_end(sequence)};
  }
  template <class F>
  static std::size_t or_throw(F&& f) {
    beast::error_code ec;
    std::size_t n = f(ec);
    // Turns the error-code form into the throwing form, so both share one path.
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  std::size_t read_run(const std::vector<asio::mutable_buffer>& b, beast::error_code& ec) {
    return tls_ ? tls_->read_some(b, ec) : socket_.read_some(b, ec);
  }
  std::size_t write_run(const std::vector<asio::const_buffer>& b, beast::error_code& ec) {
    return tls_ ? tls_->write_some(b, ec) : socket_.write_some(b, ec);
  }

  tcp::socket& socket_;
  asio::ssl::stream<tcp::socket&>* tls_;
};

}  // namespace

struct TestServer::Impl {
  Handler handler;
  std::atomic<bool> stopping{false};
  std::atomic<int> requests{0};

  void serve(Wire& stream) {
    // Lives outside the loop because a read may take in bytes of the next request; a buffer made
    // per request would lose them.
    beast::flat_buffer buffer;
    while (!stopping) {
      bhttp::request<bhttp::string_body> req;
      beast::error_code ec;
      bhttp::read(stream, buffer, req, ec);
      // Also the normal way out when the client closes an idle connection.
      if (ec) return;
      ServerRequest in{std::string(req.method_string()), std::string(req.target()), {},
                       req.body()};
      // Fields are copied one by one in order, so repeated names reach the handler as separate
      // entries.
      for (const auto& f : req) in.headers.emplace_back(f.name_string(), f.value());
      ServerReply out = handler(in);
      // Counted before the delay and the write, so a client holding its reply is already included,
      // and so is one that gave up while waiting.
      ++requests;
      if (out.delay.count() > 0) std::this_thread::sleep_for(out.delay);
      if (out.chunks.empty()) {
        bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(out.status), 11};
        for (const auto& [k, v] : out.headers) res.insert(k, v);  // repeated names stay repeated
        res.body() = out.body;
        // The connection stays open only if the client allows it and the handler did not ask to
        // close; otherwise the reply announces the close.
        res.keep_alive(req.keep_alive() && !out.close_after);
        if (req.method() != bhttp::verb::head) res.prepare_payload();
        else res.content_length(out.body.size());
        bhttp::serializer<false, bhttp::string_body> sr{res};
        if (req.method() == bhttp::verb::head) {
          bhttp::write_header(stream, sr, ec);
        } else {
          bhttp::write(stream, sr, ec);
        }
        if (ec) return;
      } else {
        bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(out.status), 11};
        for (const auto& [k, v] : out.headers) res.insert(k, v);  // repeated names stay repeated
        // The total length is not announced; the client learns where the body ends from the final
        // chunk.
        res.chunked(true);
        bhttp::response_serializer<bhttp::empty_body> sr{res};
        bhttp::write_header(stream, sr, ec);
        for (const auto& c : out.chunks) {
          // Catches a failure of the head or of the previous chunk, so no further delay is spent
          // on a lost connection.
          if (ec) return;
          // The pause precedes every chunk, including the first, so the head arrives on its own
          // when a delay is set.
          if (out.chunk_delay.count() > 0) std::this_thread::sleep_for(out.chunk_delay);
          // "hello" goes out as "5\r\nhello\r\n". Entries must not be empty, since a chunk of size
          // 0 marks the end of the body.
          asio::write(stream, bhttp::make_chunk(asio::buffer(c)), ec);
        }
        if (!ec) asio::write(stream, bhttp::make_chunk_last(), ec);
        if (ec) return;
      }
      // For a chunked reply this is the only effect of close_after, as its head does not announce
      // the close.
      if (out.close_after || !req.keep_alive()) return;
    }
  }

  // Last: destroyed first, so that no connection outlives what it serves.
  std::unique_ptr<LoopbackListener> listener;

  ~Impl() {
    // Set before the listener goes, so a loop that finishes its current reply does not start
    // reading another request. The flag is looked at only between requests.
    stopping = true;
    listener.reset();
  }
};

TestServer::TestServer(Handler handler, const TlsIdentity* tls) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  // Created after the handler is stored, since a connection may arrive at once. The callback holds
  // the Impl pointer, which stays the same for the server's whole life.
  impl_->listener = std::make_unique<LoopbackListener>(
      [impl = impl_.get()](tcp::socket& socket, asio::ssl::stream<tcp::socket&>* stream) {
        Wire wire(socket, stream);
        impl->serve(wire);
      },
      tls);
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
TestServer::~TestServer() = default;

std::uint16_t TestServer::port() const { return impl_->listener->port(); }
int TestServer::accepted() const { return impl_->listener->accepted(); }
int TestServer::requests() const { return impl_->requests; }

// ---------------------------------------------------------------------------
// Resolver

asio::awaitable<Result<std::vector<http::IpAddr>, http::ResolveError>> TableResolver::resolve(
    url::Host host) {
  // Counts every call, address literals and failed lookups included, before any delay.
  ++lookups;
  if (delay_.count() > 0) {
    // Waiting on a timer suspends only this coroutine; its executor stays free, so timeouts and
    // cancellation can be tested during a slow lookup.
    asio::steady_timer timer(co_await asio::this_coro::executor, delay_);
    co_await timer.async_wait(asio::use_awaitable);
  }
  // Literals are answered before the table or the fixed answer is consulted, so
  // answering_every_name() does not redirect them.
  if (host.kind() == url::HostKind::Ipv4) co_return std::vector<http::IpAddr>{host.ipv4_address()};
  if (host.kind() == url::HostKind::Ipv6) co_return std::vector<http::IpAddr>{host.ipv6_address()};
  // Takes precedence over the table, which answering_every_name() leaves empty.
  if (every_name_) co_return *every_name_;
  // The match is exact on the host's text, so table keys must be written in the form that text()
  // returns.
  auto it = table_.find(host.text());
  if (it == table_.end()) {
    co_return unexpected(http::ResolveError{std::make_error_code(std::errc::host_unreachable),
                                            "no such host in the test table"});
  }
  co_return it->second;
}

}  // namespace verided::testing
