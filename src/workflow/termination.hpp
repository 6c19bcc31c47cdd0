// TerminationCondition: when a declared cycle stops iterating. A small recursive expression
// over the cycle's recent iteration records (field comparisons, convergence of a numeric
// field), the elapsed time and named callbacks, joined by all/any/not. Evaluation answers
// satisfied, not satisfied, or a TerminationError naming what could not be answered.
//
// Conditions are immutable once built and may be evaluated from any number of threads at
// once; evaluation reads only the condition and the borrowed context.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::workflow {

// The operator of a field comparison, in declaration order.
enum class ComparisonOp : std::uint8_t { Eq, Ne, Gt, Ge, Lt, Le, Contains, InList };

// "eq", "ne", "gt", "ge", "lt", "le", "contains", "in_list".
std::string_view comparison_op_name(ComparisonOp op);
std::optional<ComparisonOp> comparison_op_from_name(std::string_view name);

// OperandSide (value.hpp) as termination errors render it: "observed" / "literal", and
// the debug forms "Observed" / "Literal".
std::string_view operand_side_text(core::OperandSide side);
std::string_view operand_side_debug(core::OperandSide side);

// One iteration of a cycle: node id to that node's outputs in the iteration.
using IterationRecord = std::map<core::SharedText, core::ValueMap, std::less<>>;

// What a termination callback sees of the cycle.
struct CallbackView {
  std::uint64_t elapsed_ms = 0;
  const IterationRecord* newest = nullptr;  // null when the history is empty
  std::uint32_t iteration = 0;
};

// A callback's answer.
struct CallbackOutcome {
  enum class Kind : std::uint8_t { Satisfied, NotSatisfied, NotRegistered, Failed };
  Kind kind = Kind::NotSatisfied;
  std::string detail;  // Failed only

  static CallbackOutcome satisfied() { return {Kind::Satisfied, {}}; }
  static CallbackOutcome not_satisfied() { return {Kind::NotSatisfied, {}}; }
  static CallbackOutcome not_registered() { return {Kind::NotRegistered, {}}; }
  static CallbackOutcome failed(std::string detail) { return {Kind::Failed, std::move(detail)}; }
};

// The runtime's resolver of named termination callbacks. Implementations must be safe to
// call from several threads at once.
class TerminationCallbacks {
 public:
  virtual ~TerminationCallbacks() = default;
  virtual CallbackOutcome evaluate(std::string_view name, const CallbackView& view) const = 0;
};

// Everything one evaluation looks at, lent by the engine.
struct TerminationContext {
  // The retained records, oldest first; the last is the iteration just completed.
  std::span<const IterationRecord> history;
  // Whole milliseconds since the cycle began, saturating.
  std::uint64_t elapsed_ms = 0;
  // May be null: every callback is then unregistered.
  std::shared_ptr<const TerminationCallbacks> callbacks;
  // Zero-based index of the iteration just completed.
  std::uint32_t iteration = 0;
};

namespace termination_errors {
struct MissingNode {
  core::SharedText node;
  friend bool operator==(const MissingNode&, const MissingNode&) = default;
};
struct MissingField {
  core::SharedText node;
  core::SharedText path;
  friend bool operator==(const MissingField&, const MissingField&) = default;
};
struct TypeMismatch {
  core::SharedText node;
  core::SharedText path;
  core::OperandSide side;
  std::string_view expected;  // "number", "string", "array" or "string or array"
  std::string_view got;       // a type name
  friend bool operator==(const TypeMismatch&, const TypeMismatch&) = default;
};
struct NonFiniteOperand {
  core::OperandSide side;
  friend bool operator==(const NonFiniteOperand&, const NonFiniteOperand&) = default;
};
struct UnregisteredCallback {
  core::SharedText name;
  friend bool operator==(const UnregisteredCallback&, const UnregisteredCallback&) = default;
};
struct CallbackFailed {
  core::SharedText name;
  std::string detail;
  friend bool operator==(const CallbackFailed&, const CallbackFailed&) = default;
};
struct HistoryEvicted {
  std::uint32_t index;
  std::uint32_t retained_from;
  friend bool operator==(const HistoryEvicted&, const HistoryEvicted&) = default;
};
struct ConditionTooComplex {
  std::uint32_t depth_limit;
  std::uint64_t breadth_limit;
  friend bool operator==(const ConditionTooComplex&, const ConditionTooComplex&) = default;
};
struct MalformedCondition {
  std::string_view detail;
  friend bool operator==(const MalformedCondition&, const MalformedCondition&) = default;
};
}  // namespace termination_errors

// Why a termination condition could not be answered. Immutable value.
class TerminationError final
    : public VariantError<termination_errors::MissingNode, termination_errors::MissingField,
                          termination_errors::TypeMismatch, termination_errors::NonFiniteOperand,
                          termination_errors::UnregisteredCallback, termination_errors::CallbackFailed,
                          termination_errors::HistoryEvicted, termination_errors::ConditionTooComplex,
                          termination_errors::MalformedCondition> {
 public:
  using VariantError::VariantError;

  // The text form, e.g. "no output from node 'score'".
  std::string message() const override;
  // The variant name and its fields, e.g. MissingNode { node: "score" }.
  std::string debug() const override;

  friend bool operator==(const TerminationError& a, const TerminationError& b) {
    return a.v_ == b.v_;
  }

};

class TerminationCondition {
 public:
  // In declaration order; the JSON kind names are field_compare, converged, timeout, all,
  // any, not, callback.
  enum class Kind : std::uint8_t { FieldCompare, Converged, Timeout, All, Any, Not, Callback };

  struct FieldCompare {
    core::SharedText node;
    core::SharedText path;  // dotted: output name, then object members
    ComparisonOp op;
    core::Value value;      // the literal
    friend bool operator==(const FieldCompare&, const FieldCompare&) = default;
  };
  struct Converged {
    core::SharedText node;
    core::SharedText path;
    double tolerance;
    std::uint32_t window;
    friend bool operator==(const Converged&, const Converged&) = default;
  };
  struct Timeout {
    std::uint64_t elapsed_ms;
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  struct Callback {
    core::SharedText name;
    friend bool operator==(const Callback&, const Callback&) = default;
  };

  // An empty `all` (which fails when evaluated): what a reader fills in.
  TerminationCondition() : kind_(Kind::All) {}

  static TerminationCondition field_compare(core::SharedText node, core::SharedText path, ComparisonOp op,
                                            core::Value value);
  static TerminationCondition converged(core::SharedText node, core::SharedText path, double tolerance,
                                        std::uint32_t window);
  static TerminationCondition timeout(std::uint64_t elapsed_ms);
  static TerminationCondition all(std::vector<TerminationCondition> conditions);
  static TerminationCondition any(std::vector<TerminationCondition> conditions);
  static TerminationCondition negate(TerminationCondition condition);
  static TerminationCondition callback(core::SharedText name);

  TerminationCondition(const TerminationCondition& other) = default;
  TerminationCondition(TerminationCondition&& other) noexcept = default;
  TerminationCondition& operator=(const TerminationCondition& other);
  TerminationCondition& operator=(TerminationCondition&& other) noexcept;
  // Releases nested conditions without recursion, however deep they go.
  ~TerminationCondition();

  Kind kind() const { return kind_; }
  // "field_compare", "converged", ...
  static std::string_view kind_name(Kind kind);

  // The leaf payloads; null for other kinds.
  const FieldCompare* if_field_compare() const { return std::get_if<FieldCompare>(&leaf_); }
  const Converged* if_converged() const { return std::get_if<Converged>(&leaf_); }
  const Timeout* if_timeout() const { return std::get_if<Timeout>(&leaf_); }
  const Callback* if_callback() const { return std::get_if<Callback>(&leaf_); }
  // All and Any: the sub-conditions in order; Not: exactly one; leaves: empty.
  const std::vector<TerminationCondition>& children() const { return children_; }

  // Satisfied (true), not satisfied (false), or the first error met. A condition beyond
  // the evaluation bounds (see termination_depth / termination_too_broad) fails with
  // ConditionTooComplex without being evaluated.
  Result<bool, TerminationError> evaluate(const TerminationContext& ctx) const;

  // The compact JSON form {"kind":...,"args":...}; a non-finite tolerance or literal float
  // is written as null (the build refuses such conditions, see first_non_finite_literal).
  void write_json(std::string& out) const;
  std::string to_json() const;
  // Reads the JSON form (object with "kind" and "args" in any order, or the array
  // [kind, args]); errors carry the reader's line and column.
  static Result<TerminationCondition, core::json::Error> from_json(std::string_view text);
  // The same from an already parsed document.
  static Result<TerminationCondition, core::json::Error> from_json_value(const core::json::Json& doc);

  friend bool operator==(const TerminationCondition& a, const TerminationCondition& b);

 private:
  explicit TerminationCondition(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::variant<std::monostate, FieldCompare, Converged, Timeout, Callback> leaf_;
  std::vector<TerminationCondition> children_;
};

// Evaluation and build bounds.
inline constexpr std::uint32_t kTerminationDepthLimit = 32;
inline constexpr std::uint64_t kTerminationBreadthLimit = 64;

// The nesting depth (a leaf counts 1, `not`/`all`/`any` 1 plus their deepest child, an
// empty all/any 1), never descending more than `budget` levels nor returning more than
// `budget`: a result equal to the budget means "at least the budget".
std::uint32_t termination_depth(const TerminationCondition& condition, std::uint32_t budget);

// Whether the condition or any condition nested in it is an all/any with more than 64
// direct sub-conditions.
bool termination_too_broad(const TerminationCondition& condition);

// Both bounds at once, as the engine applies them before every evaluation: the
// ConditionTooComplex error (depth 32, breadth 64) when either is exceeded.
std::optional<TerminationError> termination_bounds_error(const TerminationCondition& condition);

// The first leaf, depth-first in order, whose converged tolerance is not finite or whose
// field_compare literal holds a non-finite float anywhere inside it; null when none.
// Such a condition cannot be written faithfully to JSON, so building refuses it.
const TerminationCondition* first_non_finite_literal(const TerminationCondition& condition);

}  // namespace verided::workflow

namespace verided::core::json {
// Reads a termination condition where a record holds one (a cycle group's "termination").
template <>
struct FieldReader<workflow::TerminationCondition> {
  static bool read(Reader& r, workflow::TerminationCondition& out);
};
}  // namespace verided::core::json

namespace verided::workflow {

}  // namespace verided::workflow
