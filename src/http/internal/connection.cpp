#include "http/internal/connection.hpp"

#include <sys/socket.h>

#include <algorithm>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

namespace verided::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

std::string display_authority(const url::Url& u) {
  std::string out = u.hostname();
  if (auto port = u.port_or_default()) out += fmt::format(":{}", *port);
  return out;
}

std::string display_url(const url::Url& u) {
  return fmt::format("{}://{}{}", u.scheme(), display_authority(u),
                     u.has_opaque_path() ? std::string() : u.path());
}

std::string pool_key(const url::Url& u) {
  return fmt::format("{}://{}", u.scheme(), display_authority(u));
}

// ---------------------------------------------------------------------------
// Errors

HttpError timeout_error(const url::Url& u, const Deadline& d) {
  return HttpError(HttpError::Kind::Timeout, fmt::format("request to {} timed out", display_url(u)),
                   {d.description}, std::make_error_code(std::errc::timed_out));
}

HttpError io_error(const boost::system::error_code& ec, const url::Url& u, const Deadline& d) {
  if (ec == beast::error::timeout) return timeout_error(u, d);
  if (ec == bhttp::error::end_of_stream || ec == asio::error::eof) {
    return HttpError(HttpError::Kind::Io, fmt::format("connection to {} failed", display_authority(u)),
                     {"the server closed the connection before the response was complete"}, ec);
  }
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category()) {
    return HttpError(HttpError::Kind::Protocol,
                     fmt::format("invalid HTTP response from {}", display_url(u)), {ec.message()},
                     ec);
  }
  return HttpError(HttpError::Kind::Io, fmt::format("connection to {} failed", display_authority(u)),
                   {ec.message()}, ec);
}

// ---------------------------------------------------------------------------
// Connection

Connection::Connection(std::string key, void* context, std::unique_ptr<beast::tcp_stream> plain)
    : key_(std::move(key)), context_(context), plain_(std::move(plain)) {}

Connection::Connection(std::string key, void* context,
                       std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls)
    : key_(std::move(key)), context_(context), tls_(std::move(tls)) {}

ByteStream::executor_type ByteStream::get_executor() { return owner_.tcp().get_executor(); }

void ByteStream::start_read(BufferRun<asio::mutable_buffer> run, Handler handler) {
  if (owner_.tls_) {
    owner_.tls_->async_read_some(run, std::move(handler));
  } else {
    owner_.plain_->async_read_some(run, std::move(handler));
  }
}

void ByteStream::start_write(BufferRun<asio::const_buffer> run, Handler handler) {
  if (owner_.tls_) {
    owner_.tls_->async_write_some(run, std::move(handler));
  } else {
    owner_.plain_->async_write_some(run, std::move(handler));
  }
}

void Connection::set_deadline(const Deadline& d) {
  if (d.none()) {
    tcp().expires_never();
  } else {
    tcp().expires_at(d.at);
  }
}

bool Connection::looks_alive() {
  if (!tcp().socket().is_open() || buffer_.size() != 0) return false;
  char byte;
  ssize_t n = ::recv(tcp().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// ---------------------------------------------------------------------------
// Pool

namespace {

// Closes the idle connections of an execution context before it goes away: a
// socket must not outlive the context it was opened on.
class PoolRegistry final : public asio::execution_context::service {
 public:
  using key_type = PoolRegistry;
  static inline asio::execution_context::id id;

  explicit PoolRegistry(asio::execution_context& ctx) : service(ctx) {}

  void add(const std::shared_ptr<Pool>& pool) {
    std::lock_guard lock(mu_);
    std::erase_if(pools_, [](const std::weak_ptr<Pool>& p) { return p.expired(); });
    for (const auto& p : pools_) {
      if (p.lock() == pool) return;
    }
    pools_.push_back(pool);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Pool>> pools;
    {
      std::lock_guard lock(mu_);
      pools.swap(pools_);
    }
    for (const auto& weak : pools) {
      if (auto pool = weak.lock()) pool->drop_context(&context());
    }
  }

  std::mutex mu_;
  std::vector<std::weak_ptr<Pool>> pools_;
};

}  // namespace

std::unique_ptr<Connection> Pool::take(const std::string& key, void* context) {
  std::vector<std::unique_ptr<Connection>> stale;
  std::unique_ptr<Connection> found;
  {
    std::lock_guard lock(mu_);
    auto it = idle_.find(key);
    if (it == idle_.end()) return nullptr;
    auto& list = it->second;
    auto now = Clock::now();
    // Newest first: the most recently used connection is the likeliest to be alive.
    for (auto i = list.size(); i-- > 0;) {
      if (list[i]->context() != context) continue;
      auto c = std::move(list[i]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      if (now - c->idle_since < idle_timeout_ && c->looks_alive()) {
        found = std::move(c);
        break;
      }
      stale.push_back(std::move(c));
    }
    if (list.empty()) idle_.erase(it);
  }
  if (found) found->reused = true;
  return found;  // `stale` closes outside the lock
}

void Pool::put(std::unique_ptr<Connection> c, asio::execution_context& context) {
  if (max_idle_ == 0) return;
  asio::use_service<PoolRegistry>(context).add(shared_from_this());
  c->idle_since = Clock::now();
  std::unique_ptr<Connection> evicted;
  std::lock_guard lock(mu_);
  auto& list = idle_[c->key()];
  if (list.size() >= max_idle_) {
    evicted = std::move(list.front());
    list.erase(list.begin());
  }
  list.push_back(std::move(c));
}

void Pool::drop_context(void* context) {
  std::vector<std::unique_ptr<Connection>> dropped;
  std::lock_guard lock(mu_);
  for (auto it = idle_.begin(); it != idle_.end();) {
    auto& list = it->second;
    for (auto& c : list) {
      if (c->context() == context) dropped.push_back(std::move(c));
    }
    std::erase(list, nullptr);
    it = list.empty() ? idle_.erase(it) : std::next(it);
  }
}

std::size_t Pool::idle_count() {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& [key, list] : idle_) n += list.size();
  return n;
}

}  // namespace verided::http::detail
