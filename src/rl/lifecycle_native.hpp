// NativeRlLifecycle: drives one EpsilonGreedyBandit through train (on a Discrete-action
// environment, persisting a fingerprinted policy file below "native-bandit"), save, load
// (verifying the reference and the file) and greedy evaluate. A failed operation leaves the
// lifecycle unchanged. Owned by one caller; not thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "rl/bandit.hpp"
#include "rl/environment.hpp"
#include "rl/policy_artifact.hpp"
#include "rl/rl_error.hpp"

namespace verided::rl {

inline constexpr std::string_view kBanditArtifactDir = "native-bandit";
inline constexpr double kDefaultBanditEpsilon = 0.1;
inline constexpr std::uint64_t kEvaluationStepLimit = 1000;

struct TrainingConfig {
  std::uint64_t total_timesteps = 0;
  std::optional<std::uint64_t> seed;
  // Only "epsilon" is read; a non-number there leaves the lifecycle's setting in force.
  core::json::JsonObject hyperparameters;
};

struct EvaluationResult {
  std::uint32_t n_episodes = 0;
  double episode_reward_mean = 0.0;
  double episode_reward_std = 0.0;
  double episode_length_mean = 0.0;
  std::uint32_t n_terminated = 0;
};

class NativeRlLifecycle {
 public:
  explicit NativeRlLifecycle(std::optional<std::string> tenant_id = std::nullopt)
      : tenant_id_(std::move(tenant_id)) {}

  Result<PolicyArtifactRef, RlError> train(Environment& env, const std::filesystem::path& artifact_root,
                                           const TrainingConfig& config);
  Result<PolicyArtifactRef, RlError> save(const std::filesystem::path& path) const;
  Result<void, RlError> load(const PolicyArtifactRef& reference);
  Result<EvaluationResult, RlError> evaluate(Environment& env, std::uint32_t n_episodes) const;

  const std::optional<std::string>& tenant_id() const { return tenant_id_; }
  std::optional<std::uint64_t> seed() const { return seed_; }
  double epsilon() const { return epsilon_; }
  const std::optional<EpsilonGreedyBandit>& bandit() const { return bandit_; }

 private:
  double training_epsilon(const TrainingConfig& config) const;
  NativeBanditPolicyState policy_state(const EpsilonGreedyBandit& bandit, std::optional<std::uint64_t> seed) const;
  Result<PolicyArtifactRef, RlError> persist_trained(const std::filesystem::path& artifact_root,
                                                     const NativeBanditPolicyState& state) const;

  std::optional<std::string> tenant_id_;
  std::optional<std::uint64_t> seed_;
  std::optional<EpsilonGreedyBandit> bandit_;
  double epsilon_ = kDefaultBanditEpsilon;
};

}  // namespace verided::rl
