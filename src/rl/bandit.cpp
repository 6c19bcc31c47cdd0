/*
 * Picks arms by epsilon-greedy choice and folds each reward into that arm's running mean. Bandits
 * are made through create or with_seed, which share check and differ only in how the generator is
 * keyed, so the constructor can rely on a valid arm count and rate. select_arm reads the means
 * that update writes, and values_ and counts_ stay parallel, one entry per arm. restore_arm sets
 * both entries of one arm from saved state.
 */
#include "rl/bandit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "core/text_forms.hpp"
#include "rl/environment.hpp"

namespace verided::rl {

namespace {
inline constexpr unsigned kBanditRounds = 8;
}  // namespace

EpsilonGreedyBandit::EpsilonGreedyBandit(std::uint64_t n_arms, double epsilon, ml::core::ChaChaRng rng)
    : rng_(std::move(rng)), epsilon_(epsilon), values_(n_arms, 0.0), counts_(n_arms, 0) {}

Result<void, RlError> EpsilonGreedyBandit::check(std::uint64_t n_arms, double epsilon) {
  if (n_arms < 1) return unexpected(RlError::algorithm("EpsilonGreedyBandit requires at least 1 arm"));
  // Tested before the constructor sizes its two vectors, so an oversized count costs no
  // allocation.
  if (n_arms > kMaxBanditArms)
    return unexpected(
        RlError::algorithm(fmt::format("EpsilonGreedyBandit supports at most {} arms, got {}", kMaxBanditArms, n_arms)));
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(epsilon >= 0.0 && epsilon <= 1.0))
    return unexpected(
        RlError::algorithm(fmt::format("epsilon must be in [0, 1], got {}", core::text_forms::float_display(epsilon))));
  return {};
}

Result<EpsilonGreedyBandit, RlError> EpsilonGreedyBandit::create(std::uint64_t n_arms, double epsilon) {
  if (auto ok = check(n_arms, epsilon); !ok) return unexpected(ok.error());
  auto key = os_random_key();
  if (!key) return unexpected(RlError::backend("the operating system's random source failed"));
  return EpsilonGreedyBandit(n_arms, epsilon, ml::core::ChaChaRng(*key, kBanditRounds));
}

Result<EpsilonGreedyBandit, RlError> EpsilonGreedyBandit::with_seed(std::uint64_t n_arms, double epsilon,
                                                                    std::uint64_t seed) {
  if (auto ok = check(n_arms, epsilon); !ok) return unexpected(ok.error());
  return EpsilonGreedyBandit(n_arms, epsilon, ml::core::ChaChaRng::from_seed(seed, kBanditRounds));
}

// Widening multiply of 64-bit draws, rejecting a low half above the zone.
std::uint64_t EpsilonGreedyBandit::uniform_arm() {
  const std::uint64_t n = n_arms();
  // n must be at least 1, which check guarantees: a shift by countl_zero(0) = 64 would be
  // undefined. For n = 3 the shift is 62 and the zone is 3·2⁶² − 1, so a quarter of the draws are
  // redrawn and each arm keeps 2⁶² of them.
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    const unsigned __int128 product = static_cast<unsigned __int128>(rng_.next_u64()) * n;
    if (static_cast<std::uint64_t>(product) <= zone) return static_cast<std::uint64_t>(product >> 64);
  }
}

std::uint64_t EpsilonGreedyBandit::select_arm() {
  // The top 53 bits fill a double's precision exactly, giving u in [0, 1). With the strict
  // comparison, epsilon 0 never explores and epsilon 1 always does.
  const double u = static_cast<double>(rng_.next_u64() >> 11) * 0x1.0p-53;
  if (epsilon_ > u) return uniform_arm();
  return greedy_arm();
}

std::uint64_t EpsilonGreedyBandit::greedy_arm() const {
  std::uint64_t best = 0;
  for (std::uint64_t j = 1; j < values_.size(); ++j) {
    // With means 0.5, 0.5, 0.2 the tie moves best to arm 1, and 0.5 > 0.2 keeps it there. A fresh
    // bandit, all zeros, therefore yields its last arm.
    if (!(values_[best] > values_[j])) best = j;
  }
  return best;
}

Result<void, RlError> EpsilonGreedyBandit::update(std::uint64_t arm, double reward) {
  if (arm >= n_arms())
    return unexpected(RlError::algorithm(fmt::format("arm index {} out of range for {}-armed bandit", arm, n_arms())));
  // The count rises before the division, so the first reward is divided by 1 and replaces the
  // initial 0.0. Rewards 1 and then 0 give 1, then (0 − 1) / 2 + 1 = 0.5.
  counts_[arm] += 1;
  const double c = static_cast<double>(counts_[arm]);
  values_[arm] = (reward - values_[arm]) / c + values_[arm];
  return {};
}

// Repeating one reward leaves the mean fixed after two updates (a finite value stays, an
// infinite one turns NaN there), so two rounds of the update give what `count` rounds give.
void EpsilonGreedyBandit::restore_arm(std::uint64_t arm, std::uint64_t count, double mean) {
  // The arm index is not range-checked here; the caller must do so. A count of 0 skips the loop
  // and leaves the mean at 0.0, whatever mean was passed.
  double v = 0.0;
  for (std::uint64_t c = 1; c <= std::min<std::uint64_t>(count, 2); ++c)
    v = (mean - v) / static_cast<double>(c) + v;
  counts_[arm] = count;
  values_[arm] = v;
}

}  // namespace verided::rl
