// ServiceRegistry: a static in-process map from logical service names (exact text) to
// the base URLs of the backends that serve them, in registration order. No health
// checks, expiry or discovery: it holds exactly what was registered.
//
// Thread safety: copies share one map behind a reader-writer lock; lookups run in
// parallel, a registration or removal waits for them. A returned list is a snapshot.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace verided::velder::clients {

struct ServiceEndpoint {
  std::string base_url;
  // The host of base_url when it reads as an absolute URL with a host.
  std::optional<std::string> host;

  static ServiceEndpoint from_url(std::string base_url);
  friend bool operator==(const ServiceEndpoint&, const ServiceEndpoint&) = default;
};

class ServiceRegistry {
 public:
  ServiceRegistry();

  // Replaces the whole list of `name` (an empty list is kept as such).
  void register_service(const std::string& name, const std::vector<std::string>& base_urls);
  // Removes the name and gives back its endpoint list; none when it was not registered.
  std::optional<std::vector<ServiceEndpoint>> deregister(const std::string& name);
  std::size_t service_count() const;
  // Every registered name in ascending byte order.
  std::vector<std::string> service_names() const;

  // A copy of the endpoints registered under exactly `name`, in order; none when the
  // name is not registered.
  std::optional<std::vector<ServiceEndpoint>> resolve(const std::string& name) const;

 private:
  struct Shared {
    mutable std::shared_mutex mu;
    std::map<std::string, std::vector<ServiceEndpoint>> services;
  };
  std::shared_ptr<Shared> shared_;
};

// A round-robin choice of one endpoint per call over a shared registry. One counter serves
// every service name; it advances only when a pick finds endpoints, atomically, so
// concurrent picks never see the same count. Registrations made after construction are
// seen by the next pick. Thread-safe.
class RoundRobinBalancer {
 public:
  explicit RoundRobinBalancer(ServiceRegistry registry) : registry_(std::move(registry)) {}

  // The base URL of the next endpoint of `name`; none for an unknown or empty service.
  std::optional<std::string> pick(const std::string& name);

 private:
  ServiceRegistry registry_;
  std::atomic<std::size_t> counter_{0};
};

}  // namespace verided::velder::clients
