/*
 * Trains, stores, reloads and scores a bandit policy. train and load both build a separate bandit
 * through fresh_bandit and move it into bandit_ only after every fallible step has succeeded; save
 * and evaluate need that member to be filled. policy_state and restore_arms are the two directions
 * between a live bandit and its file form. seed_ follows the bandit in memory, while epsilon_ is
 * the default rate for later training and is changed by load alone.
 */
#include "rl/lifecycle_native.hpp"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

namespace verided::rl {

namespace {

RlError lifecycle_error(std::string message) { return RlError::algorithm(std::move(message)); }

// The bandit gets one arm per discrete action, so every arm index it picks is below the n of the
// action space.
Result<std::uint64_t, RlError> discrete_arm_count(const Environment& env) {
  const auto* discrete = std::get_if<space::Discrete>(&env.action_space().v);
  if (discrete == nullptr) return unexpected(lifecycle_error("NativeRlLifecycle requires a Discrete action space"));
  if (discrete->n == 0) return unexpected(lifecycle_error("Discrete action space has zero arms"));
  return discrete->n;
}

// Both ways check the arm count and rate, so values from a configuration or a file need no
// separate test by the callers. A seed makes the arm choices repeatable.
Result<EpsilonGreedyBandit, RlError> fresh_bandit(std::uint64_t n_arms, double epsilon,
                                                  std::optional<std::uint64_t> seed) {
  if (seed) return EpsilonGreedyBandit::with_seed(n_arms, epsilon, *seed);
  return EpsilonGreedyBandit::create(n_arms, epsilon);
}

Result<std::string, RlError> read_artifact_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is captured first, because building the message may make calls that overwrite it.
    const std::error_code ec(errno, std::generic_category());
    return unexpected(lifecycle_error(fmt::format("failed to read artifact {}: {}", path.string(), ec.message())));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
    return unexpected(lifecycle_error(fmt::format("failed to read artifact {}: read failed", path.string())));
  return std::move(text).str();
}

// Arms past the shorter list keep 0 and 0.0; an arm with count 0 keeps its fresh mean.
Result<void, RlError> restore_arms(EpsilonGreedyBandit& bandit, const NativeBanditPolicyState& state) {
  const std::size_t n = std::min(state.values.size(), state.counts.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Skipping comes before the range test, so surplus entries with count 0 are tolerated and only
    // a surplus arm that was actually pulled is an error. restore_arm indexes without a check and
    // relies on the test below.
    if (state.counts[i] == 0) continue;
    if (i >= bandit.n_arms())
      return unexpected(
          lifecycle_error(fmt::format("arm index {} out of range for {}-armed bandit", i, bandit.n_arms())));
    bandit.restore_arm(i, state.counts[i], state.values[i]);
  }
  return {};
}

}  // namespace

// The override is not range-checked here: a value such as 1.5 is returned and then refused when
// the bandit is built.
double NativeRlLifecycle::training_epsilon(const TrainingConfig& config) const {
  const core::json::Json* given = config.hyperparameters.find("epsilon");
  if (given != nullptr && given->is_number()) return given->as_number();
  return epsilon_;
}

// The seed is passed in because a bandit does not keep the one it was keyed with. The generator's
// position is not part of the state.
NativeBanditPolicyState NativeRlLifecycle::policy_state(const EpsilonGreedyBandit& bandit,
                                                        std::optional<std::uint64_t> seed) const {
  NativeBanditPolicyState state;
  state.n_arms = bandit.n_arms();
  state.values = bandit.values();
  state.counts = bandit.counts();
  state.epsilon = bandit.epsilon();
  state.seed = seed;
  return state;
}

// The file is named by the first 16 characters of a provisional reference's fingerprint.
Result<PolicyArtifactRef, RlError> NativeRlLifecycle::persist_trained(const std::filesystem::path& artifact_root,
                                                                      const NativeBanditPolicyState& state) const {
  const std::filesystem::path dir = artifact_root / kBanditArtifactDir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return unexpected(lifecycle_error(fmt::format("failed to create artifact dir {}: {}", dir.string(), ec.message())));
  const PolicyArtifactRef provisional = build_policy_artifact_ref(tenant_id_, dir / "placeholder.json", state);
  const std::filesystem::path path = dir / (provisional.sha.substr(0, 16) + ".json");
  if (auto written = write_policy_state(path, state); !written) return unexpected(written.error());
  return build_policy_artifact_ref(tenant_id_, path, state);
}

Result<PolicyArtifactRef, RlError> NativeRlLifecycle::train(Environment& env,
                                                            const std::filesystem::path& artifact_root,
                                                            const TrainingConfig& config) {
  if (config.total_timesteps == 0) return unexpected(lifecycle_error("TrainingConfig.total_timesteps must be > 0"));
  // The action space and the rate are checked before the environment is reset, so a refused
  // configuration leaves the environment untouched.
  auto n_arms = discrete_arm_count(env);
  if (!n_arms) return unexpected(n_arms.error());
  auto bandit = fresh_bandit(*n_arms, training_epsilon(config), config.seed);
  if (!bandit) return unexpected(bandit.error());
  // The same seed keys the bandit and resets the environment, so a seeded run repeats if the
  // environment honours its seed. Unlike the lifecycle, the environment is not rolled back when a
  // later step fails.
  if (auto reset = env.reset(config.seed); !reset) return unexpected(reset.error());
  // One uninterrupted run of pulls: termination is not looked at and nothing resets.
  for (std::uint64_t t = 0; t < config.total_timesteps; ++t) {
    // Each pull is one environment step whose reward goes to the arm just chosen; the observation
    // is not used.
    const std::uint64_t arm = bandit->select_arm();
    auto step = env.step(SpaceValue::discrete(arm));
    if (!step) return unexpected(step.error());
    if (auto updated = bandit->update(arm, step->reward); !updated) return unexpected(updated.error());
  }
  auto reference = persist_trained(artifact_root, policy_state(*bandit, config.seed));
  if (!reference) return unexpected(reference.error());
  // Reached only once the policy file is written, so a failed run keeps the earlier policy.
  // epsilon_ stays as it was: with a default of 0.1 and an override of 0.3, the bandit and file
  // carry 0.3, yet the next train without an override uses 0.1 again.
  bandit_ = std::move(*bandit);
  seed_ = config.seed;
  return reference;
}

// The file records the bandit's own rate, which a train's "epsilon" override may have set.
Result<PolicyArtifactRef, RlError> NativeRlLifecycle::save(const std::filesystem::path& path) const {
  if (!bandit_) return unexpected(lifecycle_error("save() called before train()/load() — no policy in memory"));
  const NativeBanditPolicyState state = policy_state(*bandit_, seed_);
  if (auto written = write_policy_state(path, state); !written) return unexpected(written.error());
  // The reference is new, with the given path and the current time, so saving the same policy
  // twice gives references with different creation times.
  return build_policy_artifact_ref(tenant_id_, path, state);
}

Result<void, RlError> NativeRlLifecycle::load(const PolicyArtifactRef& reference) {
  // The reference is verified before its path is used to open anything.
  if (auto verified = reference.verify(); !verified) return unexpected(verified.error());
  if (reference.algorithm != kBanditAlgorithm)
    return unexpected(lifecycle_error(fmt::format(
        "PolicyArtifactRef.algorithm mismatch: expected {}, got {}", kBanditAlgorithm, reference.algorithm)));
  auto text = read_artifact_text(reference.path);
  if (!text) return unexpected(text.error());
  auto state = read_policy_state(*text);
  if (!state)
    return unexpected(lifecycle_error(
        fmt::format("failed to parse artifact {}: {}", reference.path.string(), state.error().to_string())));
  // The reference and the file body each name an algorithm, and both must match.
  if (state->algorithm != kBanditAlgorithm)
    return unexpected(lifecycle_error(
        fmt::format("artifact body algorithm mismatch: expected {}, got {}", kBanditAlgorithm, state->algorithm)));
  // The arm count and rate from the file pass the same checks as a caller's. A seeded bandit
  // starts again at the seed's first draw, not where the saved one had stopped.
  auto bandit = fresh_bandit(state->n_arms, state->epsilon, state->seed);
  if (!bandit) return unexpected(bandit.error());
  if (auto restored = restore_arms(*bandit, *state); !restored) return unexpected(restored.error());
  bandit_ = std::move(*bandit);
  seed_ = state->seed;
  // The loaded rate also becomes the default for later training.
  epsilon_ = state->epsilon;
  return {};
}

Result<EvaluationResult, RlError> NativeRlLifecycle::evaluate(Environment& env, std::uint32_t n_episodes) const {
  if (n_episodes == 0) return unexpected(lifecycle_error("n_episodes must be > 0"));
  if (!bandit_) return unexpected(lifecycle_error("evaluate() called before train()/load() — no policy in memory"));
  double sum = 0.0;
  double sum_sq = 0.0;
  std::uint64_t total_steps = 0;
  std::uint32_t terminated = 0;
  for (std::uint32_t e = 0; e < n_episodes; ++e) {
    // Episode e is reset with seed e, so repeated evaluations meet the same sequence of seeded
    // episodes.
    if (auto reset = env.reset(e); !reset) return unexpected(reset.error());
    double episode_return = 0.0;
    for (std::uint64_t steps = 1;; ++steps) {
      // The bandit is not updated here and greedy_arm draws nothing, so every step of the
      // evaluation pulls the same arm.
      auto step = env.step(SpaceValue::discrete(bandit_->greedy_arm()));
      if (!step) return unexpected(step.error());
      episode_return += step->reward;
      ++total_steps;
      if (step->terminated) {
        ++terminated;
        break;
      }
      // steps starts at 1, so an episode is cut after exactly kEvaluationStepLimit steps even if
      // the environment never ends it. Such an episode, like a truncated one, adds to the return
      // and length but not to the terminated count.
      if (step->truncated || steps >= kEvaluationStepLimit) break;
    }
    sum += episode_return;
    sum_sq += episode_return * episode_return;
  }
  const double n = static_cast<double>(n_episodes);
  EvaluationResult result;
  result.n_episodes = n_episodes;
  result.episode_reward_mean = sum / n;
  // Population variance as the mean of squares minus the squared mean. Returns 1 and 0 give 1/2 −
  // 0.25 = 0.25, a deviation of 0.5.
  const double variance = sum_sq / n - result.episode_reward_mean * result.episode_reward_mean;
  // Rounding can push the variance of equal returns slightly below zero, which the clamp catches
  // before the root. NaN, as from infinite returns, needs its own test because std::max would pass
  // it through here.
  result.episode_reward_std = std::isnan(variance) ? 0.0 : std::sqrt(std::max(variance, 0.0));
  result.episode_length_mean = static_cast<double>(total_steps) / n;
  result.n_terminated = terminated;
  return result;
}

}  // namespace verided::rl
