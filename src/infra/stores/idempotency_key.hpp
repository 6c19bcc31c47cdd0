// Idempotency keys: the text under which the engine caches one node execution's result,
// derived from the runtime's strategy, its tenant, the workflow, the run, the node and its
// data. The derivation is pure (no clock, store or environment) and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace verided::infra::idempotency {

// How a runtime keys node results; `None` (the default) caches nothing.
class IdempotencyKeyStrategy {
 public:
  enum class Kind { None, ExecutionScoped, InputScoped, FromInput };

  IdempotencyKeyStrategy() = default;
  static IdempotencyKeyStrategy none() { return IdempotencyKeyStrategy(Kind::None, {}); }
  // One key per run and node.
  static IdempotencyKeyStrategy execution_scoped() { return IdempotencyKeyStrategy(Kind::ExecutionScoped, {}); }
  // One key per workflow, node and data, shared across runs.
  static IdempotencyKeyStrategy input_scoped() { return IdempotencyKeyStrategy(Kind::InputScoped, {}); }
  // One key per workflow, node and value of the named input, shared across runs.
  static IdempotencyKeyStrategy from_input(std::string field) {
    return IdempotencyKeyStrategy(Kind::FromInput, std::move(field));
  }

  Kind kind() const { return kind_; }
  // The input field of FromInput; empty otherwise.
  const std::string& field() const { return field_; }
  // "none", "execution_scoped", "input_scoped" or "from_input".
  std::string_view text() const;

  friend bool operator==(const IdempotencyKeyStrategy&, const IdempotencyKeyStrategy&) = default;

 private:
  IdempotencyKeyStrategy(Kind kind, std::string field) : kind_(kind), field_(std::move(field)) {}
  Kind kind_ = Kind::None;
  std::string field_;
};

// The outcome of a derivation: no key (run, cache nothing), refused (a strategy shared
// across runs without a declared tenant: run, cache nothing, warn with
// kUntenantedRefusalWarning) or a key.
struct KeyOutcome {
  enum class Kind { NoKey, Refused, Key };
  Kind kind = Kind::NoKey;
  std::string key;  // Key only

  static KeyOutcome no_key() { return {Kind::NoKey, {}}; }
  static KeyOutcome refused() { return {Kind::Refused, {}}; }
  static KeyOutcome of(std::string key) { return {Kind::Key, std::move(key)}; }
  friend bool operator==(const KeyOutcome&, const KeyOutcome&) = default;
};

// What the engine logs when a derivation is refused.
inline constexpr std::string_view kUntenantedRefusalWarning =
    "idempotency refused: this strategy shares one cache namespace across executions and no tenant is declared, "
    "so the cache cannot be shown to be tenant-scoped. The node will execute and its result will NOT be cached. "
    "Declare a tenant on the runtime — a single-tenant deployment may use any stable value — or switch to "
    "IdempotencyKeyStrategy.execution_scoped().";

// "%" -> "%25", "*" -> "%2A", "/" -> "%2F"; everything else unchanged. An escaped text is
// never "*" and never contains "/".
std::string escape_key_component(std::string_view text);

// Derives the key of one node execution. A tenant that is empty or only Unicode white
// space counts as absent; a present tenant is used exactly as given. Only the tenant is
// escaped.
KeyOutcome generate_key(const IdempotencyKeyStrategy& strategy, std::optional<std::string_view> tenant,
                        std::string_view workflow_hash, std::string_view run_id, std::string_view node_id,
                        const core::ValueMap& inputs, const core::ValueMap& config);

}  // namespace verided::infra::idempotency
