// The verdict of evaluating an action against a constraint envelope: Allowed, Denied or Held
// on a named dimension with a reason, or Blocked. Verdicts are folded by restrictiveness
// (Allowed < Held < Denied < Blocked), a tie keeping the earlier one. Plain value.
#pragma once

#include <cstdint>
#include <string>

namespace verided::vrix {

struct EvaluationVerdict {
  // Variant order (not the restrictiveness order).
  enum class Kind : std::uint8_t { Allowed = 0, Denied, Held, Blocked };
  Kind kind = Kind::Allowed;
  std::string dimension;  // empty for Allowed and Blocked
  std::string reason;     // empty for Allowed

  static EvaluationVerdict allowed() { return {}; }
  static EvaluationVerdict denied(std::string dimension, std::string reason) {
    return {Kind::Denied, std::move(dimension), std::move(reason)};
  }
  static EvaluationVerdict held(std::string dimension, std::string reason) {
    return {Kind::Held, std::move(dimension), std::move(reason)};
  }
  static EvaluationVerdict blocked(std::string reason) { return {Kind::Blocked, {}, std::move(reason)}; }

  bool is_allowed() const { return kind == Kind::Allowed; }
  // Allowed 0, Held 1, Denied 2, Blocked 3.
  int rank() const;
  // `next` when it outranks `current`, else `current`.
  static EvaluationVerdict most_restrictive(EvaluationVerdict current, EvaluationVerdict next);

  friend bool operator==(const EvaluationVerdict&, const EvaluationVerdict&) = default;
};

}  // namespace verided::vrix
