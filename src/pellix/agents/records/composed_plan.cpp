/*
 * Writes composed plans, their nodes and their edges as JSON, and reads a plan back from text.
 * Records go through the shared field writer, while an edge type is written as its name.
 */
#include "pellix/agents/records/composed_plan.hpp"

#include "pellix/agents/records/internal/write_record.hpp"

namespace verided::pellix::agents {

std::string_view edge_type_name(ComposedEdgeType type) {
  // The enum value is the index, so kComposedEdgeTypeNames must keep the order of the enumerators.
  return kComposedEdgeTypeNames[static_cast<std::size_t>(type)];
}

void write_json(std::string& out, ComposedEdgeType type) { core::json::write_string(out, edge_type_name(type)); }

void write_json(std::string& out, const ComposedNode& node) { records::write_fields(out, node); }

void write_json(std::string& out, const ComposedEdge& edge) { records::write_fields(out, edge); }

void write_json(std::string& out, const ComposedPlan& plan) { records::write_fields(out, plan); }

std::string ComposedPlan::to_json() const { return records::to_text(*this); }

Result<ComposedPlan, core::json::Error> ComposedPlan::from_json(std::string_view text) {
  return core::json::read<ComposedPlan>(text);
}

}  // namespace verided::pellix::agents
