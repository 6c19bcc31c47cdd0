/*
 * Turns a URL's host into addresses to dial, through Asio's asynchronous resolver when the host is
 * a domain and directly when it is already an IP address. A failed lookup comes back as a
 * ResolveError value rather than an exception. One stateless resolver object is shared by the
 * whole process.
 */
#include "http/resolver.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace verided::http {

namespace asio = boost::asio;

std::string host_text(const url::Host& host) {
  switch (host.kind()) {
    case url::HostKind::Ipv4:
      return host.ipv4_address().to_string();
    case url::HostKind::Ipv6:
      return host.ipv6_address().to_string();
    default:
      return host.text();
  }
}

namespace {

class SystemResolver final : public Resolver {
 public:
  asio::awaitable<Result<std::vector<IpAddr>, ResolveError>> resolve(url::Host host) override {
    if (host.kind() == url::HostKind::Ipv4) co_return std::vector<IpAddr>{host.ipv4_address()};
    if (host.kind() == url::HostKind::Ipv6) co_return std::vector<IpAddr>{host.ipv6_address()};
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(executor);
    boost::system::error_code ec;
    // The service "0" only fills the port slot, since the client supplies the port; redirect_error
    // puts a failure in ec, where co_await would otherwise throw.
    auto results = co_await resolver.async_resolve(
        host.text(), "0", asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return unexpected(ResolveError{ec, ec.message()});
    std::vector<IpAddr> out;
    for (const auto& entry : results) {
      auto a = entry.endpoint().address();
      IpAddr addr = a.is_v4() ? IpAddr(url::Ipv4Address{a.to_v4().to_uint()})
                              : IpAddr(url::Ipv6Address::from_octets(a.to_v6().to_bytes()));
      // Drops repeated addresses but keeps the system's order, so the same address is not tried
      // twice.
      if (std::find(out.begin(), out.end(), addr) == out.end()) out.push_back(addr);
    }
    co_return out;
  }
};

}  // namespace

std::shared_ptr<Resolver> system_resolver() {
  static const auto instance = std::make_shared<SystemResolver>();
  return instance;
}

}  // namespace verided::http
