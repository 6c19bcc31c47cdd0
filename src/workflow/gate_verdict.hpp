// GateVerdict: a node's answer to "may I run?" before the engine runs it. Only the gate
// node decides; every other node answers NotAGate. Plain immutable values.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/value.hpp"

namespace verided::workflow {

// Why a gate's predicate could not be answered.
struct GateUndeterminedReason {
  enum class Kind { InputAbsent, MalformedPredicate };
  Kind kind;
  core::SharedText key;      // InputAbsent: the input the predicate named
  std::string detail;  // MalformedPredicate: what cannot be answered

  static GateUndeterminedReason input_absent(core::SharedText key) {
    return {Kind::InputAbsent, std::move(key), {}};
  }
  static GateUndeterminedReason malformed_predicate(std::string detail) {
    return {Kind::MalformedPredicate, {}, std::move(detail)};
  }

  // "input_absent" or "malformed_predicate": the token that crosses to Python.
  std::string_view token() const;
  // InputAbsent { key: "x" } / MalformedPredicate { detail: "..." }
  std::string debug() const;

  friend bool operator==(const GateUndeterminedReason&, const GateUndeterminedReason&) = default;
};

class GateVerdict {
 public:
  enum class Kind { NotAGate, Inert, Open, Closed, Undetermined };

  static GateVerdict not_a_gate() { return GateVerdict(Kind::NotAGate); }
  static GateVerdict inert() { return GateVerdict(Kind::Inert); }
  static GateVerdict open() { return GateVerdict(Kind::Open); }
  static GateVerdict closed() { return GateVerdict(Kind::Closed); }
  static GateVerdict undetermined(GateUndeterminedReason reason) {
    GateVerdict v(Kind::Undetermined);
    v.reason_ = std::move(reason);
    return v;
  }

  Kind kind() const { return kind_; }
  // Meaningful only for Undetermined.
  const GateUndeterminedReason& reason() const { return reason_; }

  friend bool operator==(const GateVerdict& a, const GateVerdict& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::Undetermined || a.reason_ == b.reason_);
  }

 private:
  explicit GateVerdict(Kind kind) : kind_(kind), reason_{GateUndeterminedReason::Kind::InputAbsent, {}, {}} {}
  Kind kind_;
  GateUndeterminedReason reason_;
};

}  // namespace verided::workflow
