/*
 * Gathers engine settings through chained setters, then connects an engine from them. Only the URL
 * and the migration window reach the VantorConfig; the validation layer, the policy and the
 * threshold travel beside it in a BuiltEngine, returned once the connection succeeds.
 */
#include "vantor/connection/engine_builder.hpp"

#include <utility>

#include "core/result_try.hpp"

namespace verided::vantor::connection {

VantorEngineBuilder& VantorEngineBuilder::slow_query_threshold(std::chrono::nanoseconds threshold) {
  slow_query_threshold_ = threshold;
  return *this;
}

VantorEngineBuilder& VantorEngineBuilder::migration_window(std::set<std::string> models) {
  migration_window_ = std::move(models);
  return *this;
}

VantorEngineBuilder& VantorEngineBuilder::validation(std::shared_ptr<const validation::ValidationLayer> layer) {
  validation_ = std::move(layer);
  return *this;
}

VantorEngineBuilder& VantorEngineBuilder::classification(
    std::shared_ptr<const classification::DataClassificationPolicy> policy) {
  classification_ = std::move(policy);
  return *this;
}

VantorConfig VantorEngineBuilder::config() const {
  VantorConfig config = VantorConfig::from_url(database_url_);
  // Copied, not moved, so the same builder can build again with the same window.
  config.migration_window = migration_window_;
  return config;
}

namespace {

async::Task<Result<BuiltEngine, VantorError>> connect_built(VantorConfig config, BuiltEngine components) {
  auto connecting = Engine::connect(std::move(config));
  VERIDED_CO_TRY(engine, co_await std::move(connecting));
  // A failed connect has already returned its error above, so callers don't receive components
  // with a null engine.
  components.engine = std::move(*engine);
  co_return components;
}

}  // namespace

// Not a coroutine itself: the task holds copies, so the builder may go before it runs.
async::Task<Result<BuiltEngine, VantorError>> VantorEngineBuilder::build() const {
  // Filled by position: the order must match BuiltEngine's fields.
  return connect_built(config(), BuiltEngine{nullptr, validation_, classification_, slow_query_threshold_});
}

}  // namespace verided::vantor::connection
