/*
 * Supplies the default engine settings and refuses permit counts that no run could work with. A
 * configuration left at its defaults passes validation, since its node count is at least 1 and its
 * run limit is absent.
 */
#include "engine/runtime_config.hpp"

#include <thread>

#include <fmt/format.h>

namespace verided::engine {

RuntimeConfig RuntimeConfig::defaults() {
  RuntimeConfig config;
  // hardware_concurrency returns 0 when the count cannot be determined; validate would refuse that
  // as a node count, so 4 takes its place.
  unsigned processors = std::thread::hardware_concurrency();
  config.max_concurrent_nodes = processors == 0 ? 4 : processors;
  return config;
}

Result<void, ConfigError> validate(const RuntimeConfig& config) {
  if (config.max_concurrent_nodes == 0) {
    return unexpected(ConfigError{"max_concurrent_nodes must be at least 1: with no node permit no node could run"});
  }
  if (config.max_concurrent_nodes > kMaxPermits) {
    return unexpected(ConfigError{fmt::format("max_concurrent_nodes of {} exceeds the largest permit count {}",
                                              config.max_concurrent_nodes, kMaxPermits)});
  }
  // An absent limit means unlimited and skips both checks, while a present 0 is refused rather
  // than read as unlimited.
  if (config.max_concurrent_workflows) {
    if (*config.max_concurrent_workflows == 0) {
      return unexpected(ConfigError{
          "max_concurrent_workflows must be at least 1 when set: with no run permit every run would wait forever"});
    }
    if (*config.max_concurrent_workflows > kMaxPermits) {
      return unexpected(ConfigError{fmt::format("max_concurrent_workflows of {} exceeds the largest permit count {}",
                                                *config.max_concurrent_workflows, kMaxPermits)});
    }
  }
  return {};
}

}  // namespace verided::engine
