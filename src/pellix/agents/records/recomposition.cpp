/*
 * Converts recomposition results and their actions to and from JSON text. A result is written
 * member by member from its json_record(), and each action in its list comes back to the action
 * overload here, which visits the variant. Reading goes through the core reader and the
 * specializations in the header.
 */
#include "pellix/agents/records/recomposition.hpp"

#include "pellix/agents/records/internal/write_record.hpp"

namespace verided::pellix::agents {

std::string_view strategy_name(RecompositionStrategy strategy) {
  return kRecompositionStrategyNames[static_cast<std::size_t>(strategy)];
}

// The tag belongs to the alternative's type, so the visitor ignores the stored members.
std::string_view RecompositionAction::tag() const {
  return std::visit([]<class Alt>(const Alt&) { return Alt::kTag; }, value);
}

void write_json(std::string& out, RecompositionStrategy strategy) {
  core::json::write_string(out, strategy_name(strategy));
}

void write_json(std::string& out, const RecompositionAction& action) {
  // The "type" name must match the one the action's FieldReader looks for, or written actions
  // could not be read back.
  std::visit([&](const auto& alt) { records::write_tagged_fields(out, "type", alt); }, action.value);
}

void write_json(std::string& out, const RecompositionResult& result) { records::write_fields(out, result); }

std::string RecompositionAction::to_json() const { return records::to_text(*this); }

Result<RecompositionAction, core::json::Error> RecompositionAction::from_json(std::string_view text) {
  return core::json::read<RecompositionAction>(text);
}

std::string RecompositionResult::to_json() const { return records::to_text(*this); }

Result<RecompositionResult, core::json::Error> RecompositionResult::from_json(std::string_view text) {
  return core::json::read<RecompositionResult>(text);
}

}  // namespace verided::pellix::agents
