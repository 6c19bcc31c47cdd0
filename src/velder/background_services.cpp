/*
 * Starts and stops a list of services, logging each step. An entry's token is what marks it as
 * running: start_all stores it, stop_all takes it out, and health ignores it and asks the service
 * itself.
 */
#include "velder/background_services.hpp"

#include "observability/diag.hpp"

namespace verided::velder {
namespace {

namespace obs = observability;
constexpr std::string_view kTarget = "verided_velder::background";

}  // namespace

void BackgroundServiceRegistry::register_service(std::unique_ptr<BackgroundService> service) {
  // Logged before the move below empties the pointer; the service must not be null.
  obs::emit(obs::Level::Info, kTarget, "background service registered", {{"service_name", service->name()}});
  entries_.push_back(Entry{std::move(service), std::nullopt});
}

Result<void, VelderError> BackgroundServiceRegistry::start_all() {
  for (auto& entry : entries_) {
    // Makes a repeated call harmless. If the second of three services fails, the first keeps
    // running, and the next call skips it and resumes at the second.
    if (entry.task) continue;
    auto started = entry.service->start();
    if (!started) {
      return unexpected(VelderError::internal("background service '" + entry.service->name() +
                                              "' failed to start: " + started.error().message()));
    }
    entry.task = std::move(*started);
    obs::emit(obs::Level::Info, kTarget, "background service started", {{"service_name", entry.service->name()}});
  }
  return {};
}

Result<void, VelderError> BackgroundServiceRegistry::stop_all() {
  std::optional<VelderError> last;
  for (auto& entry : entries_) {
    // Called for entries that were not started too, so stop() has to cope with that.
    if (auto stopped = entry.service->stop(); !stopped) {
      obs::emit(obs::Level::Warn, kTarget, "background service stop failed",
                {{"service_name", entry.service->name()}, {"error", stopped.error().message()}});
      last = std::move(stopped.error());
    }
    // Clearing the token lets a later start_all start the service again, even when its stop
    // failed.
    if (auto task = std::exchange(entry.task, std::nullopt)) {
      task->cancel();
      obs::emit(obs::Level::Info, kTarget, "background service stopped", {{"service_name", entry.service->name()}});
    }
  }
  if (last) return unexpected(std::move(*last));
  return {};
}

std::vector<std::pair<std::string, bool>> BackgroundServiceRegistry::health() const {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& entry : entries_) out.emplace_back(entry.service->name(), entry.service->is_healthy());
  return out;
}

}  // namespace verided::velder
