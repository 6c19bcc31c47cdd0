/*
 * Forwards Python calls to the agent layer's per-agent breaker registry and turns its answers into
 * plain Python values. A config is built by make_config, which fills in a default for each omitted
 * argument, and is then handed to a registry as its default or to a single agent through register.
 * Registry calls that name an agent first pass the id through checked_agent, so an empty id
 * becomes a ValueError before the registry is touched. The functions keep no state of their own:
 * whatever they change lives behind the registry's shared handle. The two define functions at the
 * end bind them to their Python names.
 */
#include "bindings/python/pellix/circuit_breaker.hpp"
#include "bindings/python/frame/count_arg.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace verided::py::pellix {

namespace trust = ::verided::pellix::trust;

namespace breaker_ops {
namespace {

constexpr const char kConfigDoc[] =
    "Configuration for a circuit breaker.\n"
    "\n"
    "Args:\n"
    "    failure_threshold: Failures before the breaker trips (default: 5).\n"
    "    success_threshold: Successes in HalfOpen before closing (default: 2).\n"
    "    open_duration_secs: Seconds the breaker stays Open (default: 30).\n"
    "    half_open_max_calls: Max concurrent probes in HalfOpen (default: 1).\n"
    "\n"
    "Example::\n"
    "\n"
    "    config = CircuitBreakerConfig(failure_threshold=3, open_duration_secs=10)";

constexpr const char kRegistryDoc[] =
    "A concurrent, per-agent registry of circuit breakers.\n"
    "\n"
    "Backed by a concurrent map with shard-level locking. Agents are lazily created with the\n"
    "default config on first access.\n"
    "\n"
    "Args:\n"
    "    default_config: The default CircuitBreakerConfig for auto-created agents.\n"
    "\n"
    "Example::\n"
    "\n"
    "    registry = CircuitBreakerRegistry(CircuitBreakerConfig(failure_threshold=3))\n"
    "    assert registry.can_execute(\"agent-1\")\n"
    "    registry.record_failure(\"agent-1\")";

// An omitted argument arrives as an empty optional and gets its default here, not in the class
// definition. kConfigDoc tells Python users the same four numbers, so a changed default has to be
// changed in both places.
PyCircuitBreakerConfig make_config(std::optional<CountArg<std::uint32_t>> failure_threshold,
                                   std::optional<CountArg<std::uint32_t>> success_threshold,
                                   std::optional<CountArg<std::uint64_t>> open_duration_secs,
                                   std::optional<CountArg<std::uint32_t>> half_open_max_calls) {
  trust::CircuitBreakerConfig config;
  config.failure_threshold = failure_threshold.value_or(5);
  config.success_threshold = success_threshold.value_or(2);
  // Kept as seconds: a count beyond the nanosecond range saturates instead of wrapping.
  const std::uint64_t secs = open_duration_secs.value_or(30);
  // The largest whole number of seconds that fits in nanoseconds: with a 64-bit count,
  // 9223372036854775807 / 1000000000 = 9223372036.
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1000000000);
  // The comparison is made in unsigned seconds before converting, because the conversion
  // multiplies by 1000000000 and would overflow the signed count for larger values. 30 becomes
  // 30000000000 ns; 9223372036 and anything above it become the longest duration.
  config.open_duration = secs >= kMaxSecs ? std::chrono::nanoseconds::max()
                                          : std::chrono::nanoseconds(std::chrono::seconds(secs));
  config.half_open_max_calls = half_open_max_calls.value_or(1);
  return PyCircuitBreakerConfig{config};
}

std::uint64_t config_failures(const PyCircuitBreakerConfig& self) { return self.config.failure_threshold; }
std::uint64_t config_successes(const PyCircuitBreakerConfig& self) { return self.config.success_threshold; }
// The cast drops fractions of a second. Whole seconds set by make_config read back unchanged (30
// gives 30), while a saturated duration reads as 9223372036 however large the number asked for.
std::uint64_t config_open_secs(const PyCircuitBreakerConfig& self) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(self.config.open_duration).count());
}
std::uint64_t config_half_open(const PyCircuitBreakerConfig& self) { return self.config.half_open_max_calls; }

// The duration is printed through config_open_secs, so the text shows seconds under the
// constructor's own argument name and not the stored nanoseconds.
std::string config_repr(const PyCircuitBreakerConfig& self) {
  return fmt::format(
      "CircuitBreakerConfig(failure_threshold={}, success_threshold={}, open_duration_secs={}, "
      "half_open_max_calls={})",
      self.config.failure_threshold, self.config.success_threshold, config_open_secs(self),
      self.config.half_open_max_calls);
}

// The registry is held by shared pointer, so copies of the returned value act on the same set of
// breakers.
PyCircuitBreakerRegistry make_registry(const PyCircuitBreakerConfig& default_config) {
  return PyCircuitBreakerRegistry{std::make_shared<trust::CircuitBreakerRegistry>(default_config.config)};
}

// Refuses the empty string and nothing else: an id made of blanks passes. An empty result means
// the id may be used.
std::expected<void, ErrorValue> checked_agent(const std::string& agent_id) {
  if (agent_id.empty()) return std::unexpected(value_error("invalid agent ID: agent ID must not be empty"));
  return {};
}

std::expected<void, ErrorValue> registry_register(const PyCircuitBreakerRegistry& self, std::string agent_id,
                                                  const PyCircuitBreakerConfig& config) {
  if (auto ok = checked_agent(agent_id); !ok) return ok;
  // The id is moved from here, so the check has to come first and nothing after this line may read
  // it.
  self.registry->register_agent(std::move(agent_id), config.config);
  return {};
}

std::expected<bool, ErrorValue> registry_can_execute(const PyCircuitBreakerRegistry& self, std::string agent_id) {
  // The check yields expected<void>, which cannot be returned as expected<bool>, so its error is
  // moved into a new one. The functions that return void hand the check's result back directly.
  if (auto ok = checked_agent(agent_id); !ok) return std::unexpected(std::move(ok.error()));
  // Of the registry's answer just the allowed flag reaches Python; a tripped breaker is therefore
  // a False, not an exception.
  return self.registry->can_execute(agent_id).allowed;
}

// Success and failure are reported by the caller after its own call has run; can_execute does not
// learn the outcome by itself.
std::expected<void, ErrorValue> registry_success(const PyCircuitBreakerRegistry& self, std::string agent_id) {
  if (auto ok = checked_agent(agent_id); !ok) return ok;
  self.registry->record_success(agent_id);
  return {};
}

std::expected<void, ErrorValue> registry_failure(const PyCircuitBreakerRegistry& self, std::string agent_id) {
  if (auto ok = checked_agent(agent_id); !ok) return ok;
  self.registry->record_failure(agent_id);
  return {};
}

std::expected<void, ErrorValue> registry_reset(const PyCircuitBreakerRegistry& self, std::string agent_id) {
  if (auto ok = checked_agent(agent_id); !ok) return ok;
  self.registry->reset_existing(agent_id);
  return {};
}

// Takes no agent id, so there is nothing to check and no error to return.
void registry_reset_all(const PyCircuitBreakerRegistry& self) { self.registry->reset_all(); }

std::expected<std::string, ErrorValue> registry_state(const PyCircuitBreakerRegistry& self, std::string agent_id) {
  if (auto ok = checked_agent(agent_id); !ok) return std::unexpected(std::move(ok.error()));
  // The state's name is copied into a string that the Python side can own, independent of later
  // state changes.
  return std::string(trust::breaker_state_name(self.registry->state(agent_id)));
}

// A fixed text: printing a registry neither reads its breakers nor creates one.
std::string registry_repr(const PyCircuitBreakerRegistry&) { return "CircuitBreakerRegistry(...)"; }

}  // namespace
}  // namespace breaker_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyCircuitBreakerConfig> PyClass<pellix::PyCircuitBreakerConfig>::define() {
  using namespace pellix;
  using namespace pellix::breaker_ops;
  // Each argument defaults to none, which reaches make_config as an empty optional. The names
  // stand in the order of make_config's parameters and have to stay so, since three of the four
  // share one type and a swap would still compile.
  return ClassDef<PyCircuitBreakerConfig>("CircuitBreakerConfig", kConfigDoc)
      .constructor<&make_config>({arg("failure_threshold", none), arg("success_threshold", none),
                                  arg("open_duration_secs", none), arg("half_open_max_calls", none)})
      .getter<&config_failures>("failure_threshold", "Number of consecutive failures before the breaker trips.")
      .getter<&config_successes>("success_threshold",
                                 "Number of consecutive successes in HalfOpen before the breaker closes.")
      .getter<&config_open_secs>("open_duration_secs", "Seconds the breaker stays Open before transitioning to HalfOpen.")
      .getter<&config_half_open>("half_open_max_calls", "Maximum concurrent probe calls in HalfOpen state.")
      .repr<&config_repr>();
}

ClassDef<pellix::PyCircuitBreakerRegistry> PyClass<pellix::PyCircuitBreakerRegistry>::define() {
  using namespace pellix;
  using namespace pellix::breaker_ops;
  // default_config has no default of its own, so a registry cannot be made without a config;
  // CircuitBreakerConfig() supplies one with the standard values.
  return ClassDef<PyCircuitBreakerRegistry>("CircuitBreakerRegistry", kRegistryDoc)
      .constructor<&make_registry>({"default_config"})
      .method<&registry_register>("register",
                                  "Explicitly register an agent with a custom config.\n"
                                  "\n"
                                  "If the agent was already registered, the previous breaker is replaced.",
                                  {"agent_id", "config"})
      .method<&registry_can_execute>("can_execute",
                                     "Check whether an agent is allowed to execute.\n"
                                     "\n"
                                     "Returns True if the breaker allows the call, False if tripped. Lazily\n"
                                     "creates a breaker with the default config for an agent without one.",
                                     {"agent_id"})
      .method<&registry_success>("record_success", "Record a successful call for an agent.", {"agent_id"})
      .method<&registry_failure>("record_failure", "Record a failed call for an agent.", {"agent_id"})
      .method<&registry_reset>("reset", "Manually reset an agent's breaker to Closed state.", {"agent_id"})
      .method<&registry_reset_all>("reset_all", "Reset all registered breakers to Closed state.")
      .method<&registry_state>("state",
                               "Get the current state of an agent's breaker.\n"
                               "\n"
                               "Lazily creates the breaker for an agent without one.",
                               {"agent_id"})
      .repr<&registry_repr>();
}

}  // namespace verided::py
