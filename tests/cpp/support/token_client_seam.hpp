// Test support: the HTTP client a token strategy is given in C++ tests. It starts from the
// very builder the strategy uses in production and keeps its guard and redirect rules; only
// the name lookup answers every host with one public test address (203.0.113.7, TEST-NET-3),
// which the connect override then dials as the fake's loopback port, and the fake's
// certificate is trusted for https under the real host names. The guard still judges every
// name, hop and redirect. Nothing outside C++ tests reaches this.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "http/client_config.hpp"
#include "http/http_client.hpp"
#include "netguard/http_guard.hpp"
#include "support/test_server.hpp"

namespace verided::testing {

inline http::HttpClient seam_client(http::HttpClientConfig production, std::uint16_t port,
                                    const std::string* root_pem = nullptr) {
  auto table = TableResolver::answering_every_name(v4("203.0.113.7"));
  if (const auto* guard = dynamic_cast<const netguard::GuardedResolver*>(production.resolver.get())) {
    production.resolver = guard->with_lookup(table);
  } else {
    production.resolver = table;
  }
  production.connect_override = [port](const http::IpAddr&, std::uint16_t) {
    return std::pair<http::IpAddr, std::uint16_t>{v4("127.0.0.1"), port};
  };
  if (root_pem != nullptr) production.tls.extra_roots_pem.push_back(*root_pem);
  return netguard::client_or_default(std::move(production));
}

}  // namespace verided::testing
