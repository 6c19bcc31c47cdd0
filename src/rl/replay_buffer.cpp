/*
 * Keeps the newest transitions up to a fixed capacity and hands back random batches of them. A
 * buffer starts in create, which keys its generator; push then fills the store, and sample copies
 * out of it, advancing the generator as it goes.
 */
#include "rl/replay_buffer.hpp"

#include <fmt/format.h>

#include <bit>

#include "rl/environment.hpp"
#include "rl/tabular.hpp"

namespace verided::rl {

Result<ReplayBuffer, RlError> ReplayBuffer::create(std::uint64_t capacity, std::optional<std::uint64_t> seed) {
  if (capacity == 0) return unexpected(RlError::buffer("replay buffer capacity must be > 0"));
  if (seed) return ReplayBuffer(capacity, ml::core::ChaChaRng::from_seed(*seed, kAgentRounds));
  auto key = os_random_key();
  if (!key) return unexpected(RlError::backend("the operating system's random source failed"));
  return ReplayBuffer(capacity, ml::core::ChaChaRng(*key, kAgentRounds));
}

void ReplayBuffer::push(Transition transition) {
  // create refuses capacity 0, so a full buffer holds at least one transition to pop.
  if (storage_.size() >= capacity_) storage_.pop_front();
  storage_.push_back(std::move(transition));
}

// Widening multiply of 64-bit draws, rejecting a low half above the zone.
std::uint64_t ReplayBuffer::uniform_position() {
  const std::uint64_t n = storage_.size();
  // n must be above 0, which sample ensures by refusing a batch larger than the buffer. For n = 3
  // the zone is 3 * 2^62 - 1, so each position is hit by exactly 2^62 draws and a quarter are
  // redrawn.
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    const unsigned __int128 product = static_cast<unsigned __int128>(rng_.next_u64()) * n;
    if (static_cast<std::uint64_t>(product) <= zone) return static_cast<std::uint64_t>(product >> 64);
  }
}

Result<std::vector<Transition>, RlError> ReplayBuffer::sample(std::uint64_t batch_size) {
  if (batch_size > storage_.size())
    return unexpected(RlError::buffer(fmt::format("requested batch_size={} but buffer only has {} transitions",
                                                  batch_size, storage_.size())));
  std::vector<std::uint64_t> positions;
  positions.reserve(batch_size);
  for (std::uint64_t i = 0; i < batch_size; ++i) positions.push_back(uniform_position());
  std::vector<Transition> out;
  out.reserve(batch_size);
  for (std::uint64_t p : positions) out.push_back(storage_[p]);
  return out;
}

}  // namespace verided::rl
