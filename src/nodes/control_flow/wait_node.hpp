// WaitNodeFactory: the "WaitNode" type, which waits a number of milliseconds on the
// runtime's timer and forwards its "data" input. The delay is the "duration_ms" input when
// one is fed, else the node's configured delay, else the factory's default; a delay that is
// no non-negative integer is refused. Only the waiting execution is suspended, no thread is
// held. The factory and its nodes are immutable and may be
// used from any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>

#include "workflow/node.hpp"

namespace verided::nodes {

class WaitNodeFactory final : public workflow::NodeFactory {
 public:
  // The delay of a node whose configuration names none; the catalogue uses 1000 ms.
  explicit WaitNodeFactory(std::uint64_t default_delay_ms = 1000);

  // Reads the declared settings ("duration_ms": a non-negative integer; absent or null keeps
  // the default; anything else, and any undeclared key, is refused).
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override;

  std::uint64_t default_delay_ms() const { return default_delay_ms_; }

 private:
  std::uint64_t default_delay_ms_;
  std::shared_ptr<const workflow::NodeSettings> declared_;
};

}  // namespace verided::nodes
