// BackgroundServiceRegistry: the server's background services in registration order, with
// their health by name (a later service of the same name wins).
//
// Thread-safe: the list sits behind one lock that a failing holder poisons.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/poison_mutex.hpp"
#include "velder/application/velder.hpp"

namespace verided::velder {

class BackgroundServiceRegistry {
 public:
  void add(std::shared_ptr<BackgroundService> service);
  Result<std::size_t, core::PoisonError> size();
  Result<std::map<std::string, bool>, core::PoisonError> health_check();

 private:
  core::PoisonMutex<std::vector<std::shared_ptr<BackgroundService>>> services_;
};

}  // namespace verided::velder
