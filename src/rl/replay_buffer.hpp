// ReplayBuffer: a bounded ring of Transitions, oldest first, sampled uniformly with
// replacement by a ChaCha12 generator. Storage grows as transitions arrive, never past the
// capacity, so a large capacity reserves nothing up front. A plain value owned by one
// caller; not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "ml/core/rng.hpp"
#include "rl/rl_error.hpp"
#include "rl/space.hpp"

namespace verided::rl {

struct Transition {
  SpaceValue state;
  SpaceValue action;
  double reward = 0.0;
  SpaceValue next_state;
  bool done = false;
};

class ReplayBuffer {
 public:
  // Buffer error on capacity 0; Backend when the operating system's random source fails.
  static Result<ReplayBuffer, RlError> create(std::uint64_t capacity, std::optional<std::uint64_t> seed);

  // Evicts the oldest transition when full. Throws std::bad_alloc when storage cannot grow.
  void push(Transition transition);
  // All positions are drawn before any copy; a refused batch draws nothing.
  Result<std::vector<Transition>, RlError> sample(std::uint64_t batch_size);
  void clear() { storage_.clear(); }

  std::uint64_t size() const { return storage_.size(); }
  std::uint64_t capacity() const { return capacity_; }
  bool is_empty() const { return storage_.empty(); }
  bool is_full() const { return storage_.size() >= capacity_; }

 private:
  ReplayBuffer(std::uint64_t capacity, ml::core::ChaChaRng rng) : capacity_(capacity), rng_(std::move(rng)) {}
  std::uint64_t uniform_position();

  std::uint64_t capacity_;
  ml::core::ChaChaRng rng_;
  std::deque<Transition> storage_;
};

}  // namespace verided::rl
