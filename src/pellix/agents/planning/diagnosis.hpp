// Diagnosis: the diagnoser's classification of a failed node (a category, the cause, the
// suggested recovery, whether a retry may help), and the reader of its parsed reply.
//
// Plain values; the reader is a pure function, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "pellix/agents/records/recomposition.hpp"
#include "pellix/executor/orchestration_error.hpp"

namespace verided::pellix::agents {

enum class DiagnosisCategory : std::uint8_t { Transient, Permanent, Resource, Dependency, Configuration };

// "TRANSIENT", ...: the names a reply gives.
inline constexpr std::array<std::string_view, 5> kDiagnosisCategoryNames = {"TRANSIENT", "PERMANENT", "RESOURCE",
                                                                            "DEPENDENCY", "CONFIGURATION"};
// "Transient", ...: the names prompts show.
std::string_view diagnosis_category_prompt_name(DiagnosisCategory category);
// "Retry", ...: the names prompts show for a strategy.
std::string_view strategy_prompt_name(RecompositionStrategy strategy);

namespace detail {
bool read_diagnosis_category(core::json::Reader& r, DiagnosisCategory& out);
bool read_suggested_strategy(core::json::Reader& r, RecompositionStrategy& out);
}  // namespace detail

}  // namespace verided::pellix::agents

namespace verided::core::json {

// A category is read by the rules of a parsed reply (`core::json::read_unit_enum` on a document).
template <>
struct FieldReader<pellix::agents::DiagnosisCategory> {
  static bool read(Reader& r, pellix::agents::DiagnosisCategory& out) {
    return pellix::agents::detail::read_diagnosis_category(r, out);
  }
};

}  // namespace verided::core::json

namespace verided::pellix::agents {

struct Diagnosis {
  DiagnosisCategory category = DiagnosisCategory::Transient;
  std::string root_cause;
  RecompositionStrategy suggested_strategy{};
  bool retryable = false;
  core::json::Json context;  // any value, null included

  static constexpr auto json_record() {
    namespace json = core::json;
    return json::record<Diagnosis>(
        "Diagnosis",
        json::required("category", &Diagnosis::category),
        json::required("root_cause", &Diagnosis::root_cause),
        json::with_reader(json::required("suggested_strategy", &Diagnosis::suggested_strategy),
                          &detail::read_suggested_strategy),
        json::required("retryable", &Diagnosis::retryable), json::required("context", &Diagnosis::context));
  }

  // The diagnoser's reply, every member required and others skipped; a refusal is the
  // structured-output error, retry count 0, "diagnosis: " and the reader's message.
  static Result<Diagnosis, executor::OrchestrationError> deserialize(const core::json::Json& reply);

  friend bool operator==(const Diagnosis&, const Diagnosis&) = default;
};

}  // namespace verided::pellix::agents
