// GatePredicate: a decision of a gate node, written in the closed `when` grammar of five
// forms ({input, equals}, {input, truthy}, {not}, {all}, {any}). It is read from and
// written to its Value form and evaluated over the gate's gathered inputs to Open, Closed
// or Undetermined, never conflating "does not hold" with "cannot be answered".
//
// A predicate is an immutable value once built; copies share the input-key texts and the
// texts inside expected values. Evaluation is pure and may run on any thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "workflow/gate_verdict.hpp"
#include "workflow/node_error.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::workflow {


class GatePredicate {
 public:
  enum class Kind : std::uint8_t { Equals, Truthy, Not, All, Any };

  // No operand of a parsed predicate lies deeper than this below the outermost one.
  static constexpr std::uint32_t kMaxDepth = 32;

  // Direct construction, for code that builds predicates itself. Unlike `parse`, these
  // accept empty {all}/{any} lists (evaluation then answers Undetermined).
  static GatePredicate equals(core::SharedText input, core::Value expected);
  static GatePredicate truthy(core::SharedText input);
  static GatePredicate negate(GatePredicate operand);
  static GatePredicate all(std::vector<GatePredicate> operands);
  static GatePredicate any(std::vector<GatePredicate> operands);

  // Reads a predicate from its Value form; `depth` counts the levels above `value` (0 for
  // the outermost predicate). Failures are InvalidInput named "when".
  static Result<GatePredicate, NodeError> parse(const core::Value& value, std::uint32_t depth = 0);

  // The Value form: an Object that `parse` reads back to an equal predicate.
  core::Value to_value() const;

  // Open, Closed or Undetermined over the gate's gathered inputs.
  GateVerdict evaluate(const core::ValueMap& inputs) const;

  Kind kind() const { return kind_; }
  // Equals and Truthy: the input key.
  const core::SharedText& input() const { return input_; }
  // Equals: the expected value.
  const core::Value& expected() const { return expected_; }
  // Not: exactly one operand; All and Any: the operands in order; otherwise empty.
  const std::vector<GatePredicate>& operands() const { return operands_; }

  friend bool operator==(const GatePredicate& a, const GatePredicate& b);

 private:
  explicit GatePredicate(Kind kind) : kind_(kind) {}

  Kind kind_;
  core::SharedText input_;
  core::Value expected_;
  std::vector<GatePredicate> operands_;
};

}  // namespace verided::workflow
