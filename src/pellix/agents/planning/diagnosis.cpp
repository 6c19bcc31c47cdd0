/*
 * Converts diagnosis categories and strategies between enum values and names, and reads a whole
 * parsed reply into a Diagnosis. Names and enumerators are matched by position alone. The two read
 * functions in detail serve as field readers for read_document, which deserialize calls.
 */
#include "pellix/agents/planning/diagnosis.hpp"

#include "pellix/agents/planning/reply_reading.hpp"

namespace verided::pellix::agents {

namespace {

// Indexed by the enum's value, so the order must follow DiagnosisCategory: Resource has value 2
// and gives the third name.
constexpr std::array<std::string_view, 5> kCategoryPromptNames = {"Transient", "Permanent", "Resource", "Dependency",
                                                                  "Configuration"};
constexpr std::array<std::string_view, 5> kStrategyPromptNames = {"Retry", "Replace", "Skip", "Restructure", "Abort"};

}  // namespace

std::string_view diagnosis_category_prompt_name(DiagnosisCategory category) {
  return kCategoryPromptNames[static_cast<std::size_t>(category)];
}

std::string_view strategy_prompt_name(RecompositionStrategy strategy) {
  return kStrategyPromptNames[static_cast<std::size_t>(strategy)];
}

namespace detail {

bool read_diagnosis_category(core::json::Reader& r, DiagnosisCategory& out) {
  std::size_t index = 0;
  // The position of the matched name becomes the enum value, "DEPENDENCY" giving 3; on a refusal
  // out keeps its old value.
  if (!core::json::read_unit_enum(r, kDiagnosisCategoryNames, index)) return false;
  out = static_cast<DiagnosisCategory>(index);
  return true;
}

bool read_suggested_strategy(core::json::Reader& r, RecompositionStrategy& out) {
  std::size_t index = 0;
  if (!core::json::read_unit_enum(r, kRecompositionStrategyNames, index)) return false;
  out = static_cast<RecompositionStrategy>(index);
  return true;
}

}  // namespace detail

Result<Diagnosis, executor::OrchestrationError> Diagnosis::deserialize(const core::json::Json& reply) {
  auto read = core::json::read_document<Diagnosis>(reply);
  if (!read) {
    return unexpected(
        executor::OrchestrationError::structured_output_parse_failed(0, "diagnosis: " + read.error().message));
  }
  return std::move(*read);
}

}  // namespace verided::pellix::agents
