/*
 * Builds gate predicates as trees: each factory makes a node of one kind and fills just the fields
 * that kind uses, with operands moved into their parent.
 */
#include "core/gate.hpp"

namespace verided::core {

GatePredicate GatePredicate::equals(SharedText input, Value expected) {
  GatePredicate p(Kind::Equals);
  p.input_ = std::move(input);
  p.expected_ = std::move(expected);
  return p;
}

GatePredicate GatePredicate::truthy(SharedText input) {
  GatePredicate p(Kind::Truthy);
  p.input_ = std::move(input);
  return p;
}

GatePredicate GatePredicate::negate(GatePredicate operand) {
  GatePredicate p(Kind::Not);
  // The single operand goes into the same list that All and Any use.
  p.operands_.push_back(std::move(operand));
  return p;
}

GatePredicate GatePredicate::all(std::vector<GatePredicate> operands) {
  GatePredicate p(Kind::All);
  p.operands_ = std::move(operands);
  return p;
}

GatePredicate GatePredicate::any(std::vector<GatePredicate> operands) {
  GatePredicate p(Kind::Any);
  p.operands_ = std::move(operands);
  return p;
}

Result<GatePredicate, NodeError> GatePredicate::parse(const Value&, std::uint32_t) {
  return unexpected(NodeError::internal("not yet"));
}

Value GatePredicate::to_value() const { return Value(); }

GateVerdict GatePredicate::evaluate(const ValueMap&) const { return GateVerdict::closed(); }

// Compares all fields whatever the kind, recursing through the operands. Their order counts:
// all({a, b}) differs from all({b, a}) unless a equals b.
bool operator==(const GatePredicate& a, const GatePredicate& b) {
  return a.kind_ == b.kind_ && a.input_ == b.input_ && a.expected_ == b.expected_ &&
         a.operands_ == b.operands_;
}

}  // namespace verided::core
