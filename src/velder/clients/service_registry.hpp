// ServiceRegistry: a static in-process map from logical service names (exact text) to
// the base URLs of the backends that serve them, in registration order. No health
// checks, expiry or discovery: it holds exactly what was registered.
//
// Thread safety: copies share one map behind a reader-writer lock; lookups run in
// parallel, a registration or removal waits for them. A returned list is a snapshot.
#pragma once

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

}  // namespace verided::velder::clients
