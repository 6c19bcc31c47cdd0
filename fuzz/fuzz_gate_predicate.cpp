// Fuzzes the gate-predicate reader: JSON text -> Value -> GatePredicate. A predicate that
// parses must write back to exactly the value it came from, parse again to an equal
// predicate, and evaluate to a real decision over a few input maps; a gate node made from
// it must answer the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nodes/control_flow/gate_node.hpp"
#include "workflow/gate.hpp"
#include "core/json/reader.hpp"
#include "workflow/node.hpp"

using namespace verided;
using namespace verided::core;

namespace {

const ValueMap& inputs(int which) {
  static const ValueMap empty;
  static const ValueMap some{{"a", 1},
                             {"b", 1.0},
                             {"input", ""},
                             {"ready", true},
                             {"x", Array{1, "x", Value()}},
                             {"y", ValueMap{{"k", false}}},
                             {"z", Value()}};
  static const ValueMap falsy{{"a", 0}, {"b", -0.0}, {"ready", false}, {"x", Array{}}, {"z", ""}};
  return which == 0 ? empty : which == 1 ? some : falsy;
}

[[noreturn]] void fail() { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::read_value(text);
  if (!value) return 0;

  auto predicate = workflow::GatePredicate::parse(*value);
  if (!predicate) {
    if (!predicate.error().is<workflow::node_errors::InvalidInput>()) fail();
    (void)predicate.error().message();
    return 0;
  }
  // The grammar is closed: nothing is dropped or added on the way back.
  const Value form = predicate->to_value();
  if (!(form == *value)) fail();
  auto again = workflow::GatePredicate::parse(form);
  if (!again || !(*again == *predicate)) fail();

  static const auto factory = nodes::make_gate_node_factory();
  auto node = factory->create(ValueMap{{"when", *value}});
  if (!node) fail();

  for (int which = 0; which < 3; ++which) {
    const workflow::GateVerdict verdict = predicate->evaluate(inputs(which));
    switch (verdict.kind()) {
      case workflow::GateVerdict::Kind::Open:
      case workflow::GateVerdict::Kind::Closed: break;
      case workflow::GateVerdict::Kind::Undetermined: (void)verdict.reason().debug(); break;
      default: fail();
    }
    if (!((*node)->gate(inputs(which)) == verdict)) fail();
  }
  return 0;
}
