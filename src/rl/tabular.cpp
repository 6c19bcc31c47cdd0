/*
 * Learns a table of action values by playing episodes and sums up the results. For each step the
 * trainer passes the environment's outcome to the agent, which picks the next action from its
 * table and then corrects the value of the action just taken. act and update share the table and
 * the epsilon schedule: act reads both, update changes both, so their order decides what a choice
 * sees.
 */
#include "rl/tabular.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace verided::rl {

namespace {

// Keeps the top 53 bits, as many as a double's significand holds, so each result is an exact
// multiple of 2^-53 in [0, 1).
double tabular_unit(ml::core::ChaChaRng& rng) { return static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53; }

// Uniform in [0, n) by widening multiplication with rejection over 64-bit draws.
std::uint64_t tabular_uniform_below(ml::core::ChaChaRng& rng, std::uint64_t n) {
  // act refuses num_actions 0 before calling this; n = 0 would shift by 64, which is undefined.
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    const unsigned __int128 product = static_cast<unsigned __int128>(rng.next_u64()) * n;
    if (static_cast<std::uint64_t>(product) <= zone) return static_cast<std::uint64_t>(product >> 64);
  }
}

Result<std::uint64_t, RlError> tabular_discrete(const SpaceValue& v) {
  if (const auto* d = std::get_if<value::Discrete>(&v.v)) return d->index;
  return unexpected(RlError::environment("TabularTrainer requires Discrete observations, got " + value_debug(v)));
}

}  // namespace

double EpsilonSchedule::current() const {
  // With start 1, end 0 and decay_steps 4, step 1 gives 0.75; from step 4 on the fraction stays at
  // 1.
  const double fraction =
      decay_steps == 0 ? 1.0 : std::min(static_cast<double>(step) / static_cast<double>(decay_steps), 1.0);
  return (end - start) * fraction + start;
}

double EpsilonSchedule::get_and_step() {
  const double value = current();
  ++step;
  return value;
}

double TrainingStats::mean_reward() const {
  if (episodes.empty()) return 0.0;
  // -0.0 is the neutral element of addition: rewards that are all -0.0 keep their sign, which a
  // start of 0.0 would lose.
  double sum = -0.0;
  for (const auto& e : episodes) sum += e.total_reward;
  return sum / static_cast<double>(episodes.size());
}

double TrainingStats::mean_length() const {
  if (episodes.empty()) return 0.0;
  std::uint64_t sum = 0;
  for (const auto& e : episodes) sum += e.steps;
  return static_cast<double>(sum) / static_cast<double>(episodes.size());
}

double TrainingStats::success_rate() const {
  if (episodes.empty()) return 0.0;
  std::uint64_t wins = 0;
  // A positive total that ended by truncation alone is not a win.
  for (const auto& e : episodes) wins += (e.total_reward > 0.0 && e.terminated) ? 1 : 0;
  return static_cast<double>(wins) / static_cast<double>(episodes.size());
}

Result<TabularAgent, RlError> TabularAgent::create(TabularRule rule, double alpha, double gamma,
                                                   EpsilonSchedule epsilon, std::optional<std::uint64_t> seed) {
  if (seed) return TabularAgent(rule, alpha, gamma, epsilon, ml::core::ChaChaRng::from_seed(*seed, kAgentRounds));
  auto key = os_random_key();
  if (!key) return unexpected(RlError::backend("the operating system's random source failed"));
  return TabularAgent(rule, alpha, gamma, epsilon, ml::core::ChaChaRng(*key, kAgentRounds));
}

double TabularAgent::q_value(std::uint64_t state, std::uint64_t action) const {
  // find rather than operator[], so reading an unseen pair gives 0 without adding an entry.
  auto it = q_table_.find({state, action});
  return it == q_table_.end() ? 0.0 : it->second;
}

std::uint64_t TabularAgent::best_action(std::uint64_t state, std::uint64_t num_actions) const {
  std::uint64_t best = 0;
  for (std::uint64_t i = 1; i < num_actions; ++i) {
    // The negated test moves on to equal values: a state with no entries and three actions gives
    // action 2.
    if (!(q_value(state, best) > q_value(state, i))) best = i;
  }
  return best;
}

Result<std::uint64_t, RlError> TabularAgent::act(std::uint64_t state, std::uint64_t num_actions) {
  if (num_actions == 0) return unexpected(RlError::algorithm("act requires num_actions > 0"));
  const double e = epsilon_.current();
  // Drawn even when epsilon is 0, so the generator advances on greedy choices too. As u is below
  // 1, epsilon 1 explores every time and epsilon 0 never does.
  const double u = tabular_unit(rng_);
  if (e > u) return tabular_uniform_below(rng_, num_actions);
  return best_action(state, num_actions);
}

double TabularAgent::target(const TabularExperience& e) const {
  if (e.done) return 0.0;
  if (rule_ == TabularRule::Sarsa) return q_value(e.next_state, e.next_action.value_or(0));
  double best = -std::numeric_limits<double>::infinity();
  for (std::uint64_t a = 0; a < e.num_actions; ++a) {
    const double q = q_value(e.next_state, a);
    if (q > best) best = q;
  }
  return best;
}

void TabularAgent::update(const TabularExperience& e) {
  const double q = q_value(e.state, e.action);
  const double t = target(e);
  // With q 2, reward 1, gamma 0.5, t 4 and alpha 0.5 the new value is ((2 + 1) - 2) * 0.5 + 2 =
  // 2.5.
  q_table_.insert_or_assign(StateAction{e.state, e.action}, ((gamma_ * t + e.reward) - q) * alpha_ + q);
  ++epsilon_.step;
}

Result<EpisodeStats, RlError> TabularTrainer::run_episode(Environment& env, TabularAgent& agent,
                                                          std::optional<std::uint64_t> seed) {
  const auto* actions = std::get_if<space::Discrete>(&env.action_space().v);
  if (actions == nullptr) return unexpected(RlError::environment("TabularTrainer requires a Discrete action space"));
  const std::uint64_t num_actions = actions->n;
  auto reset = env.reset(seed);
  if (!reset) return unexpected(std::move(reset.error()));
  auto state = tabular_discrete(reset->first);
  if (!state) return unexpected(std::move(state.error()));
  auto action = agent.act(*state, num_actions);
  if (!action) return unexpected(std::move(action.error()));
  // steps starts at 1 because it counts the step about to be taken.
  EpisodeStats stats{0.0, 1, false};
  for (;;) {
    auto stepped = env.step(SpaceValue::discrete(*action));
    if (!stepped) return unexpected(std::move(stepped.error()));
    auto next_state = tabular_discrete(stepped->observation);
    if (!next_state) return unexpected(std::move(next_state.error()));
    const bool done = stepped->terminated || stepped->truncated;
    std::optional<std::uint64_t> next_action;
    // Chosen before the update so that Sarsa's target uses the action really taken next; the
    // choice therefore sees the table and epsilon from before this update.
    if (!done) {
      auto chosen = agent.act(*next_state, num_actions);
      if (!chosen) return unexpected(std::move(chosen.error()));
      next_action = *chosen;
    }
    agent.update({*state, *action, stepped->reward, *next_state, done, num_actions, next_action});
    stats.total_reward += stepped->reward;
    if (done) {
      stats.terminated = stepped->terminated;
      return stats;
    }
    *state = *next_state;
    *action = *next_action;
    ++stats.steps;
  }
}

Result<std::vector<EpisodeStats>, RlError> TabularTrainer::train(Environment& env, TabularAgent& agent,
                                                                 std::uint64_t num_episodes,
                                                                 std::optional<std::uint64_t> seed) {
  std::vector<EpisodeStats> episodes;
  for (std::uint64_t i = 0; i < num_episodes; ++i) {
    std::optional<std::uint64_t> episode_seed;
    if (seed) episode_seed = *seed + i;
    auto stats = run_episode(env, agent, episode_seed);
    // A failed episode discards the collected statistics, but the agent keeps its updates.
    if (!stats) return unexpected(std::move(stats.error()));
    episodes.push_back(*stats);
  }
  return episodes;
}

}  // namespace verided::rl
