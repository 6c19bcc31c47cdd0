// BackgroundServiceRegistry: the services that run beside the HTTP server (the scheduler,
// services an application registers), started in registration order when the server
// starts and stopped when it stops. A started service hands back the cancellation token
// of its task; stopping aborts that task (a task that has ended is left alone).
//
// Owned and changed only by the server application (register before start, start_all and
// stop_all on its start and stop path); no lock of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/cancellation_token.hpp"
#include "core/result.hpp"
#include "velder/error.hpp"

namespace verided::velder {

class BackgroundService {
 public:
  virtual ~BackgroundService() = default;
  virtual std::string name() const = 0;
  // Starts the service's work as a task; its cancellation token is the task's handle.
  virtual Result<async::CancellationToken, VelderError> start() = 0;
  virtual Result<void, VelderError> stop() = 0;
  virtual bool is_healthy() const = 0;
};

class BackgroundServiceRegistry {
 public:
  void register_service(std::unique_ptr<BackgroundService> service);

  // Starts, in order, every service without a running task; the first failure stops the
  // walk with Internal "background service '<name>' failed to start: <its message>".
  Result<void, VelderError> start_all();
  // Stops every service and aborts every started task whatever fails; the last stop
  // failure is returned (each one is logged).
  Result<void, VelderError> stop_all();

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool is_running(std::size_t index) const { return entries_.at(index).task.has_value(); }
  // (name, healthy) per service, in registration order.
  std::vector<std::pair<std::string, bool>> health() const;

 private:
  struct Entry {
    std::unique_ptr<BackgroundService> service;
    std::optional<async::CancellationToken> task;
  };
  std::vector<Entry> entries_;
};

}  // namespace verided::velder
