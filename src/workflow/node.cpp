/*
 * Implements the non-template parts of the node contract. A parameter type renders and compares
 * itself by recursing through its element kind. A node class that overrides nothing answers that
 * it is not a gate and raises no objection to an undeclared output. Extensions sit in a short list
 * searched by type, and an execution context answers from the handles it was lent, with defaults
 * where a handle is absent.
 */
#include "workflow/node.hpp"

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::workflow {

std::string ParamType::debug() const {
  switch (kind_) {
    case Kind::String: return "String";
    case Kind::Integer: return "Integer";
    case Kind::Float: return "Float";
    case Kind::Boolean: return "Boolean";
    case Kind::Bytes: return "Bytes";
    case Kind::Array: return fmt::format("Array({})", element_ ? element_->debug() : "Any");
    case Kind::Object: return "Object";
    case Kind::Any: return "Any";
  }
  return "Any";
}

bool operator==(const ParamType& a, const ParamType& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ != ParamType::Kind::Array) return true;
  // An Array built from the bare kind has no element and equals only another such Array. It
  // differs from array_of(Any), although both render as "Array(Any)".
  if (!a.element_ || !b.element_) return a.element_ == b.element_;
  return *a.element_ == *b.element_;
}

GateVerdict Node::gate(const core::ValueMap&) const { return GateVerdict::not_a_gate(); }

std::optional<std::string> Node::refuse_undeclared_output(std::string_view) const { return std::nullopt; }

std::shared_ptr<const void> ExtensionMap::find(std::type_index type) const {
  // A linear scan finds at most one match, because set() overwrites an entry of the same type
  // instead of appending a second.
  for (const auto& [t, v] : entries_) {
    if (t == type) return v;
  }
  return nullptr;
}

void ExtensionMap::set(std::type_index type, std::shared_ptr<const void> value) {
  for (auto& [t, v] : entries_) {
    if (t == type) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(type, std::move(value));
}

// Looks at the soft limit alone: a cancelled `cancellation` token still gives success here, so a
// long body has to ask is_cancelled() as well.
Result<void, NodeError> ExecutionContext::check_cancellation() const {
  if (soft_limit_exceeded()) return unexpected(NodeError::soft_time_limit_exceeded());
  return {};
}

const core::ValueMap& ExecutionContext::inputs() const {
  // Static because the function returns a reference, which must outlive the call when the context
  // carries no inputs.
  static const core::ValueMap empty;
  return workflow_inputs ? *workflow_inputs : empty;
}

std::string_view GateUndeterminedReason::token() const {
  return kind == Kind::InputAbsent ? "input_absent" : "malformed_predicate";
}

std::string GateUndeterminedReason::debug() const {
  if (kind == Kind::InputAbsent) return fmt::format("InputAbsent {{ key: {} }}", core::text_forms::string_debug(key.view()));
  return fmt::format("MalformedPredicate {{ detail: {} }}", core::text_forms::string_debug(detail));
}

}  // namespace verided::workflow
