/*
 * Gives Python a service registry and a load balancer by wrapping the native objects in two small
 * records and mapping their results to Python values. Endpoint lists leave as plain base URL
 * strings through one shared helper, and an absent service becomes None rather than an exception.
 * The balancer is built from an existing registry and reads the same map, so a service registered
 * later can still be picked. The class definitions at the end sit in the outer namespace because
 * they specialise its PyClass template.
 */
#include "bindings/python/velder/clients/service_registry.hpp"

#include <fmt/format.h>

namespace verided::py::velder::clients {

namespace vc = verided::velder::clients;

namespace {

// Starts with an empty registry; names arrive through register_service.
PyServiceRegistry make_service_registry() { return PyServiceRegistry{vc::ServiceRegistry()}; }

// The list replaces what the name held before, so adding one backend means passing the old URLs
// again together with the new one.
void register_service(PyServiceRegistry& self, std::string service_name, std::vector<std::string> base_urls) {
  self.registry.register_service(service_name, base_urls);
}

// Keeps absent and empty apart: no value stays nullopt, while a present list without endpoints
// gives an empty vector.
std::optional<std::vector<std::string>> base_urls(std::optional<std::vector<vc::ServiceEndpoint>> endpoints) {
  if (!endpoints) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(endpoints->size());
  // The endpoints were passed by value, so their strings can be moved out instead of copied.
  for (auto& e : *endpoints) out.push_back(std::move(e.base_url));
  return out;
}

std::optional<std::vector<std::string>> resolve(const PyServiceRegistry& self, std::string service_name) {
  return base_urls(self.registry.resolve(service_name));
}

// The returned URLs are those the name had at removal, so a caller can register them again.
std::optional<std::vector<std::string>> deregister(PyServiceRegistry& self, std::string service_name) {
  return base_urls(self.registry.deregister(service_name));
}

std::size_t service_count(const PyServiceRegistry& self) { return self.registry.service_count(); }
std::vector<std::string> service_names(const PyServiceRegistry& self) { return self.registry.service_names(); }
std::string service_registry_repr(const PyServiceRegistry& self) {
  return fmt::format("ServiceRegistry(service_count={})", self.registry.service_count());
}

// The strategy is compared exactly, so "Round_Robin" is refused with ValueError before a balancer
// is built.
std::expected<PyLoadBalancer, ErrorValue> make_balancer(const PyServiceRegistry& registry, std::string strategy) {
  if (strategy != "round_robin")
    return std::unexpected(value_error(fmt::format("unknown strategy '{}'; supported: 'round_robin'", strategy)));
  return PyLoadBalancer{std::make_unique<vc::RoundRobinBalancer>(registry.registry)};
}

// Self is const but the balancer behind the pointer is not, so a pick can still advance the shared
// rotation.
std::optional<std::string> pick(const PyLoadBalancer& self, std::string service_name) {
  return self.balancer->pick(service_name);
}

constexpr const char* kServiceRegistryDoc =
    "Static in-process service registry: service names mapped to the ordered\n"
    "list of backend base URLs that serve them.\n"
    "\n"
    "Register or replace endpoints for a service name with ``register``; read\n"
    "them with ``resolve``; ``service_names`` lists the names sorted\n"
    "alphabetically. Nothing is probed or discovered.";

constexpr const char* kBalancerDoc =
    "Round-robin load balancer over a `ServiceRegistry`.\n"
    "\n"
    "`LoadBalancer.pick(service_name)` returns the next backend base URL per the\n"
    "configured strategy. `\"round_robin\"` is currently the only supported\n"
    "strategy.\n"
    "\n"
    "Each `LoadBalancer` instance has its own rotation counter; sharing a single\n"
    "instance across handler tasks gives a single shared rotation.";

}  // namespace

}  // namespace verided::py::velder::clients

namespace verided::py {

using namespace velder::clients;

ClassDef<PyServiceRegistry> PyClass<PyServiceRegistry>::define() {
  return ClassDef<PyServiceRegistry>("ServiceRegistry", kServiceRegistryDoc)
      .constructor<&make_service_registry>()
      .method<&register_service>("register", "Register or replace endpoints for a service name.",
                                 {"service_name", "base_urls"})
      .method<&resolve>("resolve", "The base URLs of a service in registration order, or None if unknown.",
                        {"service_name"})
      .method<&deregister>("deregister", "Remove a service; its base URLs, or None if it was not registered.",
                           {"service_name"})
      .method<&service_count>("service_count", "The number of registered service names.")
      .method<&service_names>("service_names", "The registered service names, sorted alphabetically.")
      .repr<&service_registry_repr>()
      .subclassable();
}

// The registry must be given; strategy is a keyword with a default.
ClassDef<PyLoadBalancer> PyClass<PyLoadBalancer>::define() {
  return ClassDef<PyLoadBalancer>("LoadBalancer", kBalancerDoc)
      .constructor<&make_balancer>({"registry", kwarg("strategy", "round_robin")})
      .method<&pick>("pick",
                     "Pick one endpoint for `service_name`, returning its base URL or\n"
                     "None if the service is unknown / has no endpoints.",
                     {"service_name"});
}

}  // namespace verided::py
