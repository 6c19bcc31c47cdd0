// EngineCell: the one-time connection of a lazily connected engine. The first caller of
// `ensure_connected` connects; callers meanwhile wait (one permit, in arrival order) and
// get the same engine; a failed connect leaves the cell empty for the next caller.
// Every member may be called from any thread.
#pragma once

#include <memory>
#include <mutex>

#include "async/permit_semaphore.hpp"
#include "vantor/connection/engine.hpp"

namespace verided::vantor::connection {

class EngineCell {
 public:
  explicit EngineCell(VantorConfig config, BackgroundPeriods periods = {});

  async::Task<Result<std::shared_ptr<Engine>, VantorError>> ensure_connected();
  // The engine once connected, else nullptr.
  std::shared_ptr<Engine> get() const;

 private:
  const VantorConfig config_;
  const BackgroundPeriods periods_;
  std::shared_ptr<async::PermitSemaphore> permit_ = async::PermitSemaphore::create(1);
  mutable std::mutex mu_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace verided::vantor::connection
