/*
 * Runs each access to the service list as a callback under its lock, so health_check holds that
 * lock while it queries the services.
 */
#include "velder/application/background_services.hpp"

namespace verided::velder {

void BackgroundServiceRegistry::add(std::shared_ptr<BackgroundService> service) {
  (void)services_.with([&](auto& services) { services.push_back(std::move(service)); });
}

Result<std::size_t, core::PoisonError> BackgroundServiceRegistry::size() {
  return services_.with([](auto& services) { return services.size(); });
}

Result<std::map<std::string, bool>, core::PoisonError> BackgroundServiceRegistry::health_check() {
  return services_.with([](auto& services) {
    std::map<std::string, bool> health;
    // Two services named "db", healthy then unhealthy, leave one entry: false.
    for (const auto& service : services) health.insert_or_assign(service->name(), service->is_healthy());
    return health;
  });
}

}  // namespace verided::velder
