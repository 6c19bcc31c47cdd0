// `InfraLevel` and `IdempotencyKeyStrategy`: the value classes describing what the
// set-up from the environment chose. No constructor; values come from static methods.
#include <string>

#include "bindings/python/app/infra_setup_classes.hpp"
#include "core/text_forms.hpp"

namespace verided::py::app {

namespace {

using core::text_forms::string_debug;

using verided::app::InfraLevel;
using Strategy = infra::idempotency::IdempotencyKeyStrategy;

// Each of these four functions fixes one enumerator. They are the static methods that define()
// registers below, so a new level needs a function here and an entry there.
PyInfraLevel level_in_memory() { return {InfraLevel::InMemory}; }
PyInfraLevel level_local_file() { return {InfraLevel::LocalFile}; }
PyInfraLevel level_shared_state() { return {InfraLevel::SharedState}; }
PyInfraLevel level_multi_worker() { return {InfraLevel::MultiWorker}; }
// Builds an owned string from the text of the enumerator. level_repr() puts the same text into a
// method name, so a change of wording shows in both places.
std::string level_kind(const PyInfraLevel& l) { return std::string(verided::app::infra_level_text(l.level)); }
// Also serves as str() of the level, so str(level) and level.description read the same.
std::string level_description(const PyInfraLevel& l) { return std::string(verided::app::infra_level_description(l.level)); }
// Reads like the call that makes the value: the kind in_memory gives InfraLevel.in_memory(). This
// holds only while the text from infra_level_text matches the static method names registered in
// define().
std::string level_repr(const PyInfraLevel& l) { return "InfraLevel." + level_kind(l) + "()"; }
// Only the enumerator counts, so two levels made by separate calls compare equal.
bool level_equal(const PyInfraLevel& a, const PyInfraLevel& b) { return a.level == b.level; }

// The three strategies without a field take no argument. Only from_input carries data, which is
// why the accessors below test for that kind.
PyIdempotencyKeyStrategy strategy_none() { return {Strategy::none()}; }
PyIdempotencyKeyStrategy strategy_execution_scoped() { return {Strategy::execution_scoped()}; }
PyIdempotencyKeyStrategy strategy_input_scoped() { return {Strategy::input_scoped()}; }
// The field name is taken by value and moved on unchanged; it is the same text that input_key
// later returns.
PyIdempotencyKeyStrategy strategy_from_input(std::string key) { return {Strategy::from_input(std::move(key))}; }
std::string strategy_kind(const PyIdempotencyKeyStrategy& s) { return std::string(s.strategy.text()); }
// Gives Python None for a strategy that has no field, so a caller can tell "no field" from a field
// name without looking at kind first.
std::optional<std::string> strategy_input_key(const PyIdempotencyKeyStrategy& s) {
  // field() is read only after the kind has been checked, here and in strategy_repr(). Keep that
  // order in new accessors.
  if (s.strategy.kind() == Strategy::Kind::FromInput) return s.strategy.field();
  return std::nullopt;
}
// Mirrors the static call that makes the value, and has two forms because only from_input takes an
// argument.
std::string strategy_repr(const PyIdempotencyKeyStrategy& s) {
  // The field name goes through string_debug instead of being pasted in raw, so that it stands out
  // as a string argument inside the parentheses.
  if (s.strategy.kind() == Strategy::Kind::FromInput)
    return "IdempotencyKeyStrategy.from_input(" + string_debug(s.strategy.field()) + ")";
  // Relies on the kind text being equal to the static method name: execution_scoped gives
  // IdempotencyKeyStrategy.execution_scoped().
  return "IdempotencyKeyStrategy." + strategy_kind(s) + "()";
}
// Two strategies of the same kind can still differ, as from_input("a") and from_input("b") do, so
// comparing strategy_kind() would not be enough.
bool strategy_equal(const PyIdempotencyKeyStrategy& a, const PyIdempotencyKeyStrategy& b) {
  // Hands the decision to the comparison of the native strategy, so a field added there needs no
  // change here.
  return a.strategy == b.strategy;
}

}  // namespace

}  // namespace verided::py::app

namespace verided::py {

// Binds repr and str to different texts: for the in-memory level repr gives
// InfraLevel.in_memory(), while str gives the description, Level 0 (in-memory). Code that needs a
// stable word to compare should read kind.
ClassDef<app::PyInfraLevel> PyClass<app::PyInfraLevel>::define() {
  using namespace app;
  // The variant names in this text are the values Python sees in kind. They are written out by
  // hand, so they have to be kept in step with infra_level_text.
  return ClassDef<PyInfraLevel>("InfraLevel",
                                "Detected infrastructure level.\n\n"
                                "The level determines which stores are attached to the runtime based on\n"
                                "the environment configuration.\n\n"
                                "Variants:\n"
                                "    - `\"in_memory\"`: Level 0, no database.\n"
                                "    - `\"local_file\"`: Level 0.5, SQLite file-backed.\n"
                                "    - `\"shared_state\"`: Level 1, shared database (PostgreSQL/MySQL).\n"
                                "    - `\"multi_worker\"`: Level 2, Level 1 + multi-worker coordination.\n\n"
                                "Example:\n"
                                "    ```python\n"
                                "    from verided._verided import InfraLevel\n\n"
                                "    level = InfraLevel.in_memory()\n"
                                "    assert level.kind == \"in_memory\"\n"
                                "    assert level.description == \"Level 0 (in-memory)\"\n"
                                "    ```")
      .static_method<&level_in_memory>("in_memory", "Creates an `InMemory` (Level 0) level.")
      .static_method<&level_local_file>("local_file", "Creates a `LocalFile` (Level 0.5) level.")
      .static_method<&level_shared_state>("shared_state", "Creates a `SharedState` (Level 1) level.")
      .static_method<&level_multi_worker>("multi_worker", "Creates a `MultiWorker` (Level 2) level.")
      .getter<&level_kind>("kind", "Returns the variant kind as a snake_case string.")
      .getter<&level_description>("description", "Returns the human-readable description.")
      .repr<&level_repr>()
      .str<&level_description>()
      .equality<&level_equal>();
}

// Here str is the bare kind, so str of a from_input strategy does not show its field name; repr
// and input_key do. The argument of from_input is registered as "key", which makes that name part
// of the Python interface.
ClassDef<app::PyIdempotencyKeyStrategy> PyClass<app::PyIdempotencyKeyStrategy>::define() {
  using namespace app;
  // The key layouts in this text are a description only, as no key is built in this file. Whoever
  // changes how native code forms the keys, or which strategies the set-up accepts, has to update
  // the text by hand.
  return ClassDef<PyIdempotencyKeyStrategy>(
             "IdempotencyKeyStrategy",
             "Strategy for generating idempotency keys for node executions.\n\n"
             "Each variant derives the key under which a node's result is cached. The\n"
             "leading components are literal; only the `input_scoped` fingerprint is a digest.\n\n"
             "Variants:\n"
             "    - `\"none\"`: No idempotency checking (default).\n"
             "    - `\"execution_scoped\"`: `exec:{tenant}/{workflow_hash}/{run_id}/{node_id}`.\n"
             "    - `\"input_scoped\"`: `input:{tenant}/{workflow_hash}/{node_id}/{hash(config+inputs)}`.\n"
             "    - `\"from_input\"`: `custom:{tenant}/{workflow_hash}/{node_id}/{field_value}`, the\n"
             "      value taken from a specific input field.\n\n"
             "Tenant scoping:\n"
             "    `{tenant}` is the tenant declared on the runtime; one runtime holds one\n"
             "    tenant, and a deployment serving several tenants builds one runtime per\n"
             "    tenant over a shared store. `input_scoped` and `from_input` share their\n"
             "    namespace across runs, so with no tenant declared they are refused\n"
             "    fail-closed (nothing is cached and the node executes) rather than caching\n"
             "    into a namespace shared with every other tenant. `execution_scoped` is not\n"
             "    refused and, untenanted, lands in the shared `*` namespace, isolated by\n"
             "    `run_id` alone.\n\n"
             "    The Python binding offers no way to declare a tenant, and neither\n"
             "    `configure_from_env` nor `configure_from_env_full` sets one, so their\n"
             "    runtimes are untenanted. Those runtimes are limited to `none` and\n"
             "    `execution_scoped`: the set-up refuses every other value of\n"
             "    `VERIDED_IDEMPOTENCY` with a configuration error naming those two, so\n"
             "    the untenanted refusal above is never met from Python. The two other\n"
             "    variants exist as values for native-side wiring,\n"
             "    where declaring the tenant makes them cache.\n\n"
             "Example:\n"
             "    ```python\n"
             "    from verided._verided import IdempotencyKeyStrategy\n\n"
             "    assert IdempotencyKeyStrategy.execution_scoped().kind == \"execution_scoped\"\n"
             "    s = IdempotencyKeyStrategy.from_input(\"payment_id\")\n"
             "    assert s.kind == \"from_input\"\n"
             "    assert s.input_key == \"payment_id\"\n"
             "    ```")
      .static_method<&strategy_none>("none", "Creates a `None` (no idempotency) strategy.")
      .static_method<&strategy_execution_scoped>("execution_scoped", "Creates an `ExecutionScoped` strategy.")
      .static_method<&strategy_input_scoped>("input_scoped", "Creates an `InputScoped` strategy.")
      .static_method<&strategy_from_input>("from_input", "Creates a `FromInput` strategy with the given field name.",
                                           {"key"})
      .getter<&strategy_kind>("kind",
                              "Returns the variant kind as a lowercase string.\n\n"
                              "One of \"none\", \"execution_scoped\", \"input_scoped\", \"from_input\".")
      .getter<&strategy_input_key>("input_key", "For `\"from_input\"` strategy, the input field name. `None` otherwise.")
      .repr<&strategy_repr>()
      .str<&strategy_kind>()
      .equality<&strategy_equal>();
}

}  // namespace verided::py
