// EpsilonGreedyBandit: a multi-armed bandit that explores with probability epsilon and
// otherwise pulls the arm of the highest running mean reward, with a ChaCha8 generator.
// A plain value owned by one caller; not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "ml/core/rng.hpp"
#include "rl/rl_error.hpp"

namespace verided::rl {

// The most arms a bandit holds: a mean and a count each, 256 MiB at this bound. The count
// comes from policy files too, and storage for a count that no memory can hold (or only all
// of it) must be refused, not attempted.
inline constexpr std::uint64_t kMaxBanditArms = std::uint64_t{1} << 24;

class EpsilonGreedyBandit {
 public:
  // Checks 1 <= n_arms <= kMaxBanditArms, then 0 <= epsilon <= 1; keyed from the operating
  // system's random source (Backend when it fails).
  static Result<EpsilonGreedyBandit, RlError> create(std::uint64_t n_arms, double epsilon);
  // The same checks; keyed by the seed's PCG32 expansion.
  static Result<EpsilonGreedyBandit, RlError> with_seed(std::uint64_t n_arms, double epsilon, std::uint64_t seed);

  // One unit-float draw; below epsilon (strictly) a uniform arm, else the greedy one.
  std::uint64_t select_arm();
  // Highest running mean; ties and NaN comparisons go to the later arm. No randomness.
  std::uint64_t greedy_arm() const;
  // The incremental mean of the arm's rewards.
  Result<void, RlError> update(std::uint64_t arm, double reward);

  std::uint64_t n_arms() const { return values_.size(); }
  double epsilon() const { return epsilon_; }
  const std::vector<double>& values() const { return values_; }
  const std::vector<std::uint64_t>& counts() const { return counts_; }

  // An arm restored to `count` updates whose mean is `mean`.
  void restore_arm(std::uint64_t arm, std::uint64_t count, double mean);

 private:
  EpsilonGreedyBandit(std::uint64_t n_arms, double epsilon, ml::core::ChaChaRng rng);
  static Result<void, RlError> check(std::uint64_t n_arms, double epsilon);
  std::uint64_t uniform_arm();

  ml::core::ChaChaRng rng_;
  double epsilon_;
  std::vector<double> values_;
  std::vector<std::uint64_t> counts_;
};

}  // namespace verided::rl
