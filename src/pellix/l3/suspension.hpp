// Plan suspension: why a plan was suspended (SuspensionReason, tagged by a "kind" member)
// and the record captured when it enters Suspended (SuspensionRecord): the reason, the time,
// and the execution frontier (running, ready and pending nodes) to resume from.
//
// Plain values; the readers check shape and types only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace verided::pellix::l3 {

// The forward declaration is enough because from_plan takes the plan by reference; the full
// definition is needed only where its nodes are walked.
struct Plan;

// Holds one alternative at a time. Adding one means extending Variant, giving the new struct a
// kTag and a json_record table, and adding a branch to write_json.
struct SuspensionReason {
  struct HumanApprovalGate {
    static constexpr std::string_view kVariant = "HumanApprovalGate";
    // This is the word written under "kind". Stored text depends on it, so changing it makes
    // earlier text unreadable, while renaming the C++ struct does not.
    static constexpr std::string_view kTag = "human_approval_gate";
    std::string held_node;
    std::string reason;
    friend bool operator==(const HumanApprovalGate&, const HumanApprovalGate&) = default;
    // Ties each JSON name to a member. Both are required, so text lacking either one is an error
    // and not an empty string. The order matters too, since the array form carries the fields by
    // position: ["human_approval_gate", held_node, reason].
    static constexpr auto json_record() {
      using R = HumanApprovalGate;
      return core::json::record<R>("variant SuspensionReason::HumanApprovalGate",
                                   core::json::required("held_node", &R::held_node),
                                   core::json::required("reason", &R::reason));
    }
  };
  // Both members are plain strings of the same type, so aggregate initialization with the two
  // swapped would still compile; the breaker comes first.
  struct CircuitBreakerTripped {
    static constexpr std::string_view kVariant = "CircuitBreakerTripped";
    static constexpr std::string_view kTag = "circuit_breaker_tripped";
    std::string breaker_id;
    std::string triggering_node;
    friend bool operator==(const CircuitBreakerTripped&, const CircuitBreakerTripped&) = default;
    static constexpr auto json_record() {
      using R = CircuitBreakerTripped;
      return core::json::record<R>("variant SuspensionReason::CircuitBreakerTripped",
                                   core::json::required("breaker_id", &R::breaker_id),
                                   core::json::required("triggering_node", &R::triggering_node));
    }
  };
  struct BudgetExceeded {
    static constexpr std::string_view kVariant = "BudgetExceeded";
    static constexpr std::string_view kTag = "budget_exceeded";
    std::string dimension;
    double usage_pct = 0;  // stored unchanged, no range check
    std::string triggering_node;
    // Equality compares usage_pct exactly. Two values that differ only by rounding are unequal,
    // and a NaN makes a reason unequal even to its own copy.
    friend bool operator==(const BudgetExceeded&, const BudgetExceeded&) = default;
    // For example
    // {"kind":"budget_exceeded","dimension":"tokens","usage_pct":120.5,"triggering_node":"n3"}
    // fills the three members with "tokens", 120.5 and "n3".
    static constexpr auto json_record() {
      using R = BudgetExceeded;
      return core::json::record<R>("variant SuspensionReason::BudgetExceeded",
                                   core::json::required("dimension", &R::dimension),
                                   core::json::required("usage_pct", &R::usage_pct),
                                   core::json::required("triggering_node", &R::triggering_node));
    }
  };
  // The one alternative that names no node: it carries only free text, the reason and a hint for
  // resuming.
  struct ExplicitCancellation {
    static constexpr std::string_view kVariant = "ExplicitCancellation";
    static constexpr std::string_view kTag = "explicit_cancellation";
    std::string reason;
    std::string resume_hint;
    friend bool operator==(const ExplicitCancellation&, const ExplicitCancellation&) = default;
    static constexpr auto json_record() {
      using R = ExplicitCancellation;
      return core::json::record<R>("variant SuspensionReason::ExplicitCancellation",
                                   core::json::required("reason", &R::reason),
                                   core::json::required("resume_hint", &R::resume_hint));
    }
  };
  using Variant = std::variant<HumanApprovalGate, CircuitBreakerTripped, BudgetExceeded, ExplicitCancellation>;
  // Default construction selects the first type listed in Variant, so an unset reason is a
  // HumanApprovalGate with empty strings. Reordering the list changes that default.
  Variant value;

  std::string to_json() const;
  static Result<SuspensionReason, core::json::Error> from_json(std::string_view text);
  friend bool operator==(const SuspensionReason&, const SuspensionReason&) = default;
};

// A snapshot that owns its data. Node ids are copied out of the plan, so the record stays valid
// and unchanged when the plan later changes or is destroyed.
struct SuspensionRecord {
  SuspensionReason reason;
  core::UtcNanos suspended_at{};
  // The three lists are sorted when from_plan builds them. from_json does not sort, so code that
  // needs the order must not assume it for a record that was read.
  std::vector<std::string> running_nodes;
  std::vector<std::string> ready_nodes;
  std::vector<std::string> pending_nodes;
  std::optional<core::json::Json> resume_context;  // opaque to the plans layer

  // The plan's Running, Ready and Pending node ids, each list in ascending byte order,
  // stamped now, with no resume context.
  static SuspensionRecord from_plan(SuspensionReason reason, const Plan& plan);

  std::string to_json() const;
  static Result<SuspensionRecord, core::json::Error> from_json(std::string_view text);
  friend bool operator==(const SuspensionRecord&, const SuspensionRecord&) = default;

  // Only resume_context may be missing from the text. The node lists are required even when empty,
  // which fits the writer, since it emits all three every time.
  static constexpr auto json_record() {
    using R = SuspensionRecord;
    namespace j = core::json;
    return j::record<R>("SuspensionRecord", j::required("reason", &R::reason),
                        j::required("suspended_at", &R::suspended_at), j::required("running_nodes", &R::running_nodes),
                        j::required("ready_nodes", &R::ready_nodes), j::required("pending_nodes", &R::pending_nodes),
                        j::optional("resume_context", &R::resume_context));
  }
};

// Both overloads append to out without clearing it, so a record or reason can be embedded in a
// larger JSON text that is already under construction.
void write_json(std::string& out, const SuspensionReason& reason);
void write_json(std::string& out, const SuspensionRecord& record);

}  // namespace verided::pellix::l3

namespace verided::core::json {

// {"kind":"budget_exceeded",...} with "kind" anywhere, or ["budget_exceeded", fields...].
template <>
struct FieldReader<pellix::l3::SuspensionReason> {
  // Declared in the header so that code reading a reason, alone or inside a record, sees this
  // specialization before the template is instantiated for the type.
  static bool read(Reader& r, pellix::l3::SuspensionReason& out);
};

}  // namespace verided::core::json
