// Resolver: the DNS hook of the HTTP client. The client hands it the host of every
// hop, IP literals included, so that a resolver which filters destinations sees
// each one. Implementations must be safe to call from many coroutines at once.
#pragma once

#include <memory>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "async/task.hpp"

#include "core/result.hpp"
#include "url/host.hpp"
#include "url/ip_address.hpp"

namespace verided::http {

using IpAddr = std::variant<url::Ipv4Address, url::Ipv6Address>;

// A failed resolution: the system's error code and the text to show.
struct ResolveError {
  std::error_code code;
  std::string message;
};

class Resolver {
 public:
  virtual ~Resolver() = default;

  // The addresses to try, in order. The client supplies the port. The host is a
  // domain or an IP address of an http(s) URL.
  virtual async::Task<Result<std::vector<IpAddr>, ResolveError>> resolve(
      url::Host host) = 0;
};

// The operating system's resolver (getaddrinfo, run off the caller's threads). An
// IP literal resolves to itself.
std::shared_ptr<Resolver> system_resolver();

// The host text without brackets, IPv6 in RFC 5952 form: "example.com",
// "10.0.0.1", "::1", "::ffff:10.0.0.1".
std::string host_text(const url::Host& host);

}  // namespace verided::http
