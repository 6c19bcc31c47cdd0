/*
 * Exposes tabular learning to Python: the epsilon schedule, experiences, the two agents, the
 * statistics of runs, and two functions that run an agent on an environment. Both agent classes
 * wrap the same native agent type, created with a different rule, and share one set of templated
 * methods. A run first takes the environment lock, then an exclusive borrow of the agent, and
 * keeps both until it returns. Its results are native statistics objects that Python can read but
 * not construct.
 */
#include "bindings/python/rl/tabular_classes.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/rl/env_classes.hpp"
#include "core/text_forms.hpp"

namespace verided::py::rl {

namespace vr = ::verided::rl;

namespace {

// ---- EpsilonSchedule

vr::EpsilonSchedule make_schedule(double start, double end, CountArg<std::uint64_t> decay_steps) {
  // The last field starts the schedule at step zero. The values are taken as given: no range check
  // on start, end or decay_steps is made here.
  return vr::EpsilonSchedule{start, end, decay_steps, 0};
}
double schedule_current(const vr::EpsilonSchedule& s) { return s.current(); }
// Takes the schedule by mutable reference because the call advances it; two calls in a row may
// therefore return different values, unlike schedule_current.
double schedule_get_and_step(vr::EpsilonSchedule& s) { return s.get_and_step(); }
void schedule_reset(vr::EpsilonSchedule& s) { s.reset(); }
// Uses current(), so printing a schedule, for instance in a debugger, does not use up a step.
std::string schedule_repr(const vr::EpsilonSchedule& s) { return fmt::format("EpsilonSchedule(current={:.4f})", s.current()); }

constexpr const char kScheduleDoc[] =
    "Linearly decaying epsilon schedule for epsilon-greedy exploration.\n"
    "\n"
    "Args:\n"
    "    start: Initial epsilon (0.0 to 1.0).\n"
    "    end: Final epsilon.\n"
    "    decay_steps: Number of `get_and_step` calls to transition from start to end.";

// ---- TabularExperience

vr::TabularExperience make_experience(std::uint64_t state, std::uint64_t action, double reward,
                                      std::uint64_t next_state, BoolArg done, CountArg<std::uint64_t> num_actions,
                                      std::optional<std::uint64_t> next_action) {
  // The fields are filled by position, so this order must match the native struct; most of them
  // are integers, and a swap would compile unnoticed. next_action stays empty when the caller
  // leaves it out.
  return vr::TabularExperience{state, action, reward, next_state, done, num_actions, next_action};
}
std::uint64_t exp_state(const vr::TabularExperience& e) { return e.state; }
std::uint64_t exp_action(const vr::TabularExperience& e) { return e.action; }
double exp_reward(const vr::TabularExperience& e) { return e.reward; }
std::uint64_t exp_next_state(const vr::TabularExperience& e) { return e.next_state; }
bool exp_done(const vr::TabularExperience& e) { return e.done; }
std::uint64_t exp_num_actions(const vr::TabularExperience& e) { return e.num_actions; }
std::optional<std::uint64_t> exp_next_action(const vr::TabularExperience& e) { return e.next_action; }
// Leaves out num_actions and next_action, so two experiences that differ only there print alike.
// The flag appears as lower-case true or false and not in Python's spelling.
std::string exp_repr(const vr::TabularExperience& e) {
  return fmt::format("TabularExperience(state={}, action={}, reward={}, next_state={}, done={})", e.state, e.action,
                     core::text_forms::float_display(e.reward), e.next_state, e.done ? "true" : "false");
}

// ---- QLearning, Sarsa

template <vr::TabularRule Rule>
Made<vr::TabularAgent> make_agent(double alpha, double gamma, const vr::EpsilonSchedule& epsilon,
                                  std::optional<std::uint64_t> seed) {
  // The rule is fixed at compile time by the template argument, while the numeric parameters are
  // checked by the native factory, whose refusal is mapped by rl_error.
  auto agent = vr::TabularAgent::create(Rule, alpha, gamma, epsilon, seed);
  if (!agent) return std::unexpected(rl_error(agent.error()));
  return std::move(*agent);
}
// Wraps the agent in a type of its own, so that Python sees a separate class even though the
// native agent type is shared with make_sarsa.
Made<PyQLearning> make_q(double alpha, double gamma, const vr::EpsilonSchedule& epsilon,
                         std::optional<std::uint64_t> seed) {
  auto a = make_agent<vr::TabularRule::QLearning>(alpha, gamma, epsilon, seed);
  if (!a) return std::unexpected(std::move(a.error()));
  return PyQLearning{std::move(*a)};
}
Made<PySarsa> make_sarsa(double alpha, double gamma, const vr::EpsilonSchedule& epsilon,
                         std::optional<std::uint64_t> seed) {
  auto a = make_agent<vr::TabularRule::Sarsa>(alpha, gamma, epsilon, seed);
  if (!a) return std::unexpected(std::move(a.error()));
  return PySarsa{std::move(*a)};
}

// This and the next four templates need nothing of A but a member named agent, which is why one
// body serves both classes. Choosing an action can fail, and the native error is then raised.
template <class A>
Made<std::uint64_t> agent_act(A& self, std::uint64_t state, CountArg<std::uint64_t> num_actions) {
  auto a = self.agent.act(state, num_actions);
  if (!a) return std::unexpected(rl_error(a.error()));
  return *a;
}
// Returns nothing and reports no error; the effect is seen through agent_q_value or agent_q_table.
template <class A>
void agent_update(A& self, const vr::TabularExperience& experience) {
  self.agent.update(experience);
}
template <class A>
double agent_q_value(const A& self, std::uint64_t state, std::uint64_t action) {
  return self.agent.q_value(state, action);
}
// Takes the agent as const, in contrast to agent_act, so asking for the best action does not go
// through the agent's mutable interface.
template <class A>
std::uint64_t agent_best_action(const A& self, std::uint64_t state, CountArg<std::uint64_t> num_actions) {
  return self.agent.best_action(state, num_actions);
}
// Builds a new dictionary from the whole table, so the cost grows with the number of entries and
// changes made to it in Python do not reach the agent. An entry for state 2 and action 1 with
// value 0.5 appears as (2, 1): 0.5.
template <class A>
PyRef agent_q_table(const A& self) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  for (const auto& [key, value] : self.agent.q_table()) {
    // The K format reads an unsigned long long from a variable argument list, where no conversion
    // takes place, so the casts must match it exactly.
    PyRef k = PyRef::steal(Py_BuildValue("(KK)", static_cast<unsigned long long>(key.state),
                                         static_cast<unsigned long long>(key.action)));
    PyRef v = PyRef::steal(PyFloat_FromDouble(value));
    // PyDict_SetItem takes its own references, so k and v are released at the end of each round.
    // On failure the partly filled dictionary is dropped and the exception stays pending.
    if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return PyRef();
  }
  return dict;
}
// Counts stored state-action entries, not states: two actions recorded for one state count as 2.
std::string q_repr(const PyQLearning& self) { return fmt::format("QLearning(entries={})", self.agent.q_table().size()); }
std::string sarsa_repr(const PySarsa& self) { return fmt::format("Sarsa(entries={})", self.agent.q_table().size()); }

constexpr const char kQDoc[] =
    "Tabular Q-Learning agent with epsilon-greedy exploration.\n"
    "\n"
    "Args:\n"
    "    alpha: Learning rate in (0, 1].\n"
    "    gamma: Discount factor in [0, 1].\n"
    "    epsilon: `EpsilonSchedule` instance.\n"
    "    seed: Optional RNG seed for reproducible action traces.";

// ---- EpisodeStats, TrainingStats

double ep_total(const vr::EpisodeStats& e) { return e.total_reward; }
std::uint64_t ep_steps(const vr::EpisodeStats& e) { return e.steps; }
bool ep_terminated(const vr::EpisodeStats& e) { return e.terminated; }
// Rounds the reward to three decimals: 1.0 after 7 steps with the flag set prints as
// EpisodeStats(total_reward=1.000, steps=7, terminated=true).
std::string ep_repr(const vr::EpisodeStats& e) {
  return fmt::format("EpisodeStats(total_reward={:.3f}, steps={}, terminated={})", e.total_reward, e.steps,
                     e.terminated ? "true" : "false");
}

// Returns a copy of the vector, so a list obtained in Python can be changed without altering the
// statistics; repeated reads in a loop copy it again.
std::vector<vr::EpisodeStats> ts_episodes(const vr::TrainingStats& t) { return t.episodes; }
// Keeps episode order, so index i here, in ts_lengths and in ts_episodes refers to the same
// episode. Rewards of 1.0 and 0.0 over two episodes give [1.0, 0.0], and no episodes give an empty
// list.
std::vector<double> ts_rewards(const vr::TrainingStats& t) {
  std::vector<double> out;
  out.reserve(t.episodes.size());
  for (const auto& e : t.episodes) out.push_back(e.total_reward);
  return out;
}
std::vector<std::uint64_t> ts_lengths(const vr::TrainingStats& t) {
  std::vector<std::uint64_t> out;
  out.reserve(t.episodes.size());
  for (const auto& e : t.episodes) out.push_back(e.steps);
  return out;
}
double ts_mean_reward(const vr::TrainingStats& t) { return t.mean_reward(); }
double ts_mean_length(const vr::TrainingStats& t) { return t.mean_length(); }
double ts_success_rate(const vr::TrainingStats& t) { return t.success_rate(); }
std::size_t ts_len(const vr::TrainingStats& t) { return t.episodes.size(); }
std::string ts_repr(const vr::TrainingStats& t) {
  return fmt::format("TrainingStats(episodes={}, mean_reward={:.3f}, success_rate={:.3f})", t.episodes.size(),
                     t.mean_reward(), t.success_rate());
}

// ---- module functions

// The agent held exclusively for one run, or ValueError.
struct HeldAgent {
  // Points into the Python instance and owns nothing. The caller must keep a reference to that
  // instance for as long as the pointer is used.
  vr::TabularAgent* agent = nullptr;
  // Marks the instance as in use until this struct is destroyed, so the pointer and the borrow
  // have to travel together.
  ExclusiveBorrow borrow;
};

// Tries to treat the object as class A. It fills held and returns true on success; on false no
// exception is pending and held.agent is still null, so the caller can go on to another class.
template <class A>
bool hold_agent_as(PyObject* object, HeldAgent& held) {
  PyTypeObject* type = type_object<A>();
  if (type == nullptr) {
    // Cleared because a missing type object only means that this candidate does not match; a
    // leftover exception would disturb the next attempt.
    PyErr_Clear();
    return false;
  }
  // Accepts Python subclasses of A too. The check must come before Instance<A>::of, which reads
  // the object as an instance of A.
  if (!PyObject_TypeCheck(object, type)) return false;
  auto* inst = Instance<A>::of(object);
  held.borrow = ExclusiveBorrow(inst->borrow);
  // An agent already in use gives false as well, so hold_agent reports it with the same ValueError
  // as an object of the wrong type.
  if (!held.borrow.ok()) return false;
  // Taken after the borrow has succeeded, so the pointer never refers to an agent that somebody
  // else holds.
  held.agent = &inst->value().agent;
  return true;
}

// The short-circuit stops at the first class that matches. A QLearning object that could not be
// borrowed is also offered to the Sarsa attempt, which turns it down on its type.
Made<HeldAgent> hold_agent(PyObject* object) {
  HeldAgent held;
  if (hold_agent_as<PyQLearning>(object, held) || hold_agent_as<PySarsa>(object, held)) return held;
  return std::unexpected(value_error("agent must be a QLearning or Sarsa instance"));
}

// Runs on the caller's agent in place, so what the agent learns remains after the call. The agent
// parameter is an owning reference and keeps the Python object alive while the held pointer is in
// use.
Made<vr::EpisodeStats> run_tabular_episode(const PyEnvHandle& env, PyRef agent, std::optional<std::uint64_t> seed) {
  auto lock = EnvLock::take(*env.cell);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // Borrowed after the environment lock on purpose of order: taking that lock may wait with the
  // interpreter lock released, and an agent borrowed earlier would be blocked for other threads
  // during the wait. Destruction runs in reverse, so the agent is freed before the environment.
  auto held = hold_agent(agent.get());
  if (!held) return std::unexpected(std::move(held.error()));
  auto stats = vr::TabularTrainer::run_episode(lock->env(), *held->agent, seed);
  if (!stats) return std::unexpected(rl_error(stats.error()));
  return *stats;
}

// Takes its locks in the same order as run_tabular_episode and holds them across all episodes, not
// one at a time. Another thread wanting this environment therefore waits for the whole run.
Made<vr::TrainingStats> train_tabular(const PyEnvHandle& env, PyRef agent, CountArg<std::uint64_t> num_episodes,
                                      std::optional<std::uint64_t> seed) {
  auto lock = EnvLock::take(*env.cell);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto held = hold_agent(agent.get());
  if (!held) return std::unexpected(std::move(held.error()));
  // A placeholder that lets the result be declared outside the try block. Training replaces it,
  // and the handler below returns without reading it.
  Result<std::vector<vr::EpisodeStats>, vr::RlError> episodes = unexpected(vr::RlError::algorithm("not run"));
  try {
    episodes = vr::TabularTrainer::train(lock->env(), *held->agent, num_episodes, seed);
  } catch (const std::bad_alloc&) {
    // One statistics record is kept per episode, so a huge num_episodes can exhaust memory; Python
    // then gets a MemoryError. Updates already made to the agent are not undone here.
    return std::unexpected(ErrorValue{ErrorType{&PyExc_MemoryError}, "cannot hold the statistics of the run"});
  }
  if (!episodes) return std::unexpected(rl_error(episodes.error()));
  // On success the vector is moved into the result, which avoids copying a record for each
  // episode.
  return vr::TrainingStats{std::move(*episodes)};
}

}  // namespace

// The names in braces follow the parameter order of the bound function; seed may be left out and
// is then unset.
PyMethodDef* run_tabular_episode_function() {
  return function_def<&run_tabular_episode>("run_tabular_episode",
                                            "Run one episode of a tabular agent on an environment.",
                                            {"env", "agent", arg("seed", none)});
}
// Differs from the single-episode binding by the required num_episodes, which stands before the
// optional seed.
PyMethodDef* train_tabular_function() {
  return function_def<&train_tabular>("train_tabular", "Train a tabular agent for a number of episodes.",
                                      {"env", "agent", "num_episodes", arg("seed", none)});
}

}  // namespace verided::py::rl

namespace verided::py {

using namespace rl;

// Offers no access to start, end or decay_steps after construction; from Python the schedule is
// seen through its current value and moved by get_and_step and reset.
ClassDef<vr::EpsilonSchedule> PyClass<vr::EpsilonSchedule>::define() {
  return ClassDef<vr::EpsilonSchedule>("verided.rl.EpsilonSchedule", kScheduleDoc)
      .constructor<&make_schedule>({"start", "end", "decay_steps"})
      .method<&schedule_current>("current", "Returns the current epsilon value without advancing the step counter.")
      .method<&schedule_get_and_step>("get_and_step", "Returns the current epsilon and advances the step counter.")
      .method<&schedule_reset>("reset", "Resets the schedule back to `start`.")
      .repr<&schedule_repr>();
}

// next_action is the one optional argument and comes last, so calls with six positional arguments
// are valid.
ClassDef<vr::TabularExperience> PyClass<vr::TabularExperience>::define() {
  return ClassDef<vr::TabularExperience>("verided.rl.TabularExperience",
                                         "A single (state, action, reward, next_state, done) tuple for tabular agents.")
      .constructor<&make_experience>(
          {"state", "action", "reward", "next_state", "done", "num_actions", arg("next_action", none)})
      .frozen_field<&exp_state>("state")
      .frozen_field<&exp_action>("action")
      .frozen_field<&exp_reward>("reward")
      .frozen_field<&exp_next_state>("next_state")
      .frozen_field<&exp_done>("done")
      .frozen_field<&exp_num_actions>("num_actions")
      .getter<&exp_next_action>("next_action")
      .repr<&exp_repr>();
}

ClassDef<PyQLearning> PyClass<PyQLearning>::define() {
  return ClassDef<PyQLearning>("verided.rl.QLearning", kQDoc)
      .constructor<&make_q>({"alpha", "gamma", "epsilon", arg("seed", none)})
      .method<&agent_act<PyQLearning>>("act", "Select an action for the given state using epsilon-greedy policy.",
                                       {"state", "num_actions"})
      .method<&agent_update<PyQLearning>>("update", "Update the Q-table with an experience tuple.", {"experience"})
      .method<&agent_q_value<PyQLearning>>("q_value", "Return the stored Q-value for (state, action), defaulting to 0.0.",
                                           {"state", "action"})
      .method<&agent_best_action<PyQLearning>>("best_action", "Return the greedy best action for a state.",
                                               {"state", "num_actions"})
      .method<&agent_q_table<PyQLearning>>("q_table",
                                           "Dump the full Q-table as `{(state, action): value}` dict of tuples.")
      .repr<&q_repr>();
}

// Binds the same templates as QLearning, instantiated for PySarsa. A change to one of those
// templates alters both Python classes, while a method added to one definition has to be added
// here separately.
ClassDef<PySarsa> PyClass<PySarsa>::define() {
  return ClassDef<PySarsa>("verided.rl.Sarsa", "Tabular SARSA agent with epsilon-greedy exploration.")
      .constructor<&make_sarsa>({"alpha", "gamma", "epsilon", arg("seed", none)})
      .method<&agent_act<PySarsa>>("act", "", {"state", "num_actions"})
      .method<&agent_update<PySarsa>>("update", "", {"experience"})
      .method<&agent_q_value<PySarsa>>("q_value", "", {"state", "action"})
      .method<&agent_best_action<PySarsa>>("best_action", "", {"state", "num_actions"})
      .method<&agent_q_table<PySarsa>>("q_table", "")
      .repr<&sarsa_repr>();
}

// Has no Python constructor; instances come from run_tabular_episode or from the episodes list of
// a TrainingStats.
ClassDef<vr::EpisodeStats> PyClass<vr::EpisodeStats>::define() {
  return ClassDef<vr::EpisodeStats>("verided.rl.EpisodeStats", "Statistics from a single training episode.")
      .frozen_field<&ep_total>("total_reward")
      .frozen_field<&ep_steps>("steps")
      .frozen_field<&ep_terminated>("terminated")
      .repr<&ep_repr>()
      .not_instantiable();
}

// The lists are properties, whereas mean_reward, mean_length and success_rate are methods and need
// parentheses in Python. len() gives the number of episodes.
ClassDef<vr::TrainingStats> PyClass<vr::TrainingStats>::define() {
  return ClassDef<vr::TrainingStats>("verided.rl.TrainingStats",
                                     "Statistics from a full training run \xe2\x80\x94 one `EpisodeStats` per episode.")
      .getter<&ts_episodes>("episodes", "Per-episode statistics as a list of `EpisodeStats`.")
      .getter<&ts_rewards>("episode_rewards", "Total-reward list (shortcut for metrics plotting).")
      .getter<&ts_lengths>("episode_lengths", "Per-episode length list.")
      .method<&ts_mean_reward>("mean_reward", "")
      .method<&ts_mean_length>("mean_length", "")
      .method<&ts_success_rate>("success_rate", "")
      .len<&ts_len>()
      .repr<&ts_repr>()
      .not_instantiable();
}

}  // namespace verided::py
