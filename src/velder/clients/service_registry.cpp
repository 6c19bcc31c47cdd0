/*
 * Maps service names to lists of backend URLs and picks from a list in turn. Registration builds
 * the endpoints and swaps the list in under an exclusive lock; readers copy it out under a shared
 * lock, and the balancer works on such a copy.
 */
#include "velder/clients/service_registry.hpp"

#include <mutex>

#include "url/url.hpp"

namespace verided::velder::clients {

// A URL that does not parse, or has no host, is still kept as an endpoint, with host left empty.
ServiceEndpoint ServiceEndpoint::from_url(std::string base_url) {
  ServiceEndpoint e{std::move(base_url), std::nullopt};
  auto parsed = url::Url::parse(e.base_url);
  if (parsed && parsed->host()) {
    std::string host = parsed->hostname();
    if (!host.empty()) e.host = std::move(host);
  }
  return e;
}

ServiceRegistry::ServiceRegistry() : shared_(std::make_shared<Shared>()) {}

void ServiceRegistry::register_service(const std::string& name,
                                       const std::vector<std::string>& base_urls) {
  std::vector<ServiceEndpoint> endpoints;
  endpoints.reserve(base_urls.size());
  // Parsed before the lock is taken, so readers do not wait for it.
  for (const auto& u : base_urls) endpoints.push_back(ServiceEndpoint::from_url(u));
  std::unique_lock lock(shared_->mu);
  shared_->services.insert_or_assign(name, std::move(endpoints));
}

std::optional<std::vector<ServiceEndpoint>> ServiceRegistry::deregister(const std::string& name) {
  std::unique_lock lock(shared_->mu);
  // Unlinks the entry without copying, so its list can be moved out.
  auto node = shared_->services.extract(name);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

std::size_t ServiceRegistry::service_count() const {
  std::shared_lock lock(shared_->mu);
  return shared_->services.size();
}

std::vector<std::string> ServiceRegistry::service_names() const {
  std::shared_lock lock(shared_->mu);
  std::vector<std::string> names;
  names.reserve(shared_->services.size());
  for (const auto& [name, _] : shared_->services) names.push_back(name);
  return names;
}

std::optional<std::vector<ServiceEndpoint>> ServiceRegistry::resolve(const std::string& name) const {
  std::shared_lock lock(shared_->mu);
  auto it = shared_->services.find(name);
  if (it == shared_->services.end()) return std::nullopt;
  // The copy is made before the lock is released.
  return it->second;
}

std::optional<std::string> RoundRobinBalancer::pick(const std::string& name) {
  auto endpoints = registry_.resolve(name);
  // An empty list must stop here, as the modulo below would divide by zero.
  if (!endpoints || endpoints->empty()) return std::nullopt;
  // The count is reduced by the size of this copy, so the index stays in range when a list
  // shrinks: count 5 gives index 2 of three endpoints, but 1 of two.
  const std::size_t c = counter_.fetch_add(1, std::memory_order_seq_cst);
  return (*endpoints)[c % endpoints->size()].base_url;
}

}  // namespace verided::velder::clients
