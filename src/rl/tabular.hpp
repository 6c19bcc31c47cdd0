// The tabular value learners: the linear EpsilonSchedule, QLearning and Sarsa over one shared
// record (a table of (state, action) values, the schedule, a ChaCha12 generator, alpha and
// gamma), and the TabularTrainer that drives either through episodes of a Discrete
// environment. Plain values owned by one caller; not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "ml/core/rng.hpp"
#include "rl/environment.hpp"
#include "rl/rl_error.hpp"

namespace verided::rl {

inline constexpr unsigned kAgentRounds = 12;

struct EpsilonSchedule {
  double start = 1.0;
  double end = 0.0;
  std::uint64_t decay_steps = 0;
  std::uint64_t step = 0;

  // (end − start) × min(step / decay_steps, 1) + start; `end` when decay_steps is 0.
  double current() const;
  double get_and_step();
  void reset() { step = 0; }
};

struct TabularExperience {
  std::uint64_t state = 0;
  std::uint64_t action = 0;
  double reward = 0.0;
  std::uint64_t next_state = 0;
  bool done = false;
  std::uint64_t num_actions = 0;
  std::optional<std::uint64_t> next_action;
};

struct EpisodeStats {
  double total_reward = 0.0;
  std::uint64_t steps = 0;
  bool terminated = false;
};

struct TrainingStats {
  std::vector<EpisodeStats> episodes;
  double mean_reward() const;
  double mean_length() const;
  double success_rate() const;
};

struct StateAction {
  std::uint64_t state;
  std::uint64_t action;
  friend bool operator==(const StateAction&, const StateAction&) = default;
};
struct StateActionHash {
  std::size_t operator()(const StateAction& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.state * 0x9e3779b97f4a7c15ull ^ (k.action + 0x632be59bd9b4e019ull));
  }
};
using QTable = std::unordered_map<StateAction, double, StateActionHash>;

enum class TabularRule { QLearning, Sarsa };

// One record for both learners; only `update` differs.
class TabularAgent {
 public:
  // Without a seed the generator is keyed from the operating system (Backend when it fails).
  static Result<TabularAgent, RlError> create(TabularRule rule, double alpha, double gamma, EpsilonSchedule epsilon,
                                              std::optional<std::uint64_t> seed);

  // Epsilon-greedy at the schedule's current step (which act does not advance).
  Result<std::uint64_t, RlError> act(std::uint64_t state, std::uint64_t num_actions);
  // Stores the new value and advances the schedule by one step.
  void update(const TabularExperience& e);
  double q_value(std::uint64_t state, std::uint64_t action) const;
  // The highest-valued action, ties to the highest index; 0 for fewer than two actions.
  std::uint64_t best_action(std::uint64_t state, std::uint64_t num_actions) const;
  const QTable& q_table() const { return q_table_; }
  TabularRule rule() const { return rule_; }

 private:
  TabularAgent(TabularRule rule, double alpha, double gamma, EpsilonSchedule epsilon, ml::core::ChaChaRng rng)
      : rule_(rule), alpha_(alpha), gamma_(gamma), epsilon_(epsilon), rng_(std::move(rng)) {}
  double target(const TabularExperience& e) const;

  TabularRule rule_;
  double alpha_;
  double gamma_;
  EpsilonSchedule epsilon_;
  ml::core::ChaChaRng rng_;
  QTable q_table_;
};

struct TabularTrainer {
  static Result<EpisodeStats, RlError> run_episode(Environment& env, TabularAgent& agent,
                                                   std::optional<std::uint64_t> seed);
  // Episode i is reset with seed + i (wrapping) when a seed is given. The statistics grow
  // as episodes finish rather than being reserved for num_episodes up front.
  static Result<std::vector<EpisodeStats>, RlError> train(Environment& env, TabularAgent& agent,
                                                          std::uint64_t num_episodes,
                                                          std::optional<std::uint64_t> seed);
};

}  // namespace verided::rl
