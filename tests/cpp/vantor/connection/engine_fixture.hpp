// Shared helpers of the engine tests: the test database URLs and a runner for engine tasks.
#pragma once

#include <string>

#include "support/event_capture.hpp"
#include "support/run_task.hpp"
#include "support/sql_test_support.hpp"
#include "vantor/live_db.hpp"
#include "vantor/connection/engine.hpp"

namespace verided::vantor::connection::testing {

using async::testing::run_task;

inline constexpr std::string_view kConnectionTarget = "verided_vantor::connection";

using live_db::mysql_plain_url;

inline VantorConfig config_for(std::string url) {
  VantorConfig c;
  c.database_url = std::move(url);
  c.connect_timeout_secs = 5;
  return c;
}

inline std::shared_ptr<Engine> connect_or_fail(VantorConfig config, BackgroundPeriods periods = {}) {
  auto engine = run_task(Engine::connect(std::move(config), periods));
  if (!engine) {
    ADD_FAILURE() << engine.error().to_string();
    return nullptr;
  }
  return *engine;
}

inline std::vector<std::string> messages(const std::vector<observability::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.message);
  return out;
}

inline std::vector<observability::Event> with_prefix(const verided::testing::DiagCapture& events,
                                                    std::string_view prefix) {
  std::vector<observability::Event> out;
  for (auto& e : events.events())
    if (e.message.starts_with(prefix)) out.push_back(std::move(e));
  return out;
}

}  // namespace verided::vantor::connection::testing
