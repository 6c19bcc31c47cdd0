/*
 * Connects an engine on first demand and shares it with later callers, who queue on a permit while
 * the mutex guards just the pointer.
 */
#include "vantor/connection/engine_cell.hpp"

#include "core/result_try.hpp"

namespace verided::vantor::connection {

EngineCell::EngineCell(VantorConfig config, BackgroundPeriods periods)
    : config_(std::move(config)), periods_(periods) {}

std::shared_ptr<Engine> EngineCell::get() const {
  std::lock_guard lock(mu_);
  return engine_;
}

async::Task<Result<std::shared_ptr<Engine>, VantorError>> EngineCell::ensure_connected() {
  if (auto engine = get()) co_return engine;
  auto wait = permit_->acquire();
  const auto outcome = co_await std::move(wait);
  if (outcome != async::PermitSemaphore::Outcome::Acquired)
    co_return unexpected(VantorError::Config{"engine connection was abandoned"});
  // Declared after the outcome check, so only an acquired permit is released, also when connecting
  // fails.
  struct Release {
    async::PermitSemaphore& permit;
    ~Release() { permit.release(); }
  } release{*permit_};
  // An earlier permit holder may have connected during the wait; reuse its engine.
  if (auto engine = get()) co_return engine;
  auto connect = Engine::connect(config_, periods_);
  VERIDED_CO_TRY(engine, co_await std::move(connect));
  std::lock_guard lock(mu_);
  engine_ = *engine;
  co_return engine_;
}

}  // namespace verided::vantor::connection
