// Dimension analysis of a constraint envelope against a history of checks: how often each
// of the five dimensions triggered, which configured dimensions never did, a quality score
// and level, suggestions, and the Markdown report of it all. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dravel/constraint_envelope.hpp"

namespace verided::dravel {

// The five dimensions, in the order every analysis walks them.
inline constexpr std::array<std::string_view, 5> kDimensionNames = {"operational", "data_access", "financial",
                                                                    "temporal", "communication"};

struct CheckRecord {
  std::string action;
  std::string verdict;
  std::optional<std::string> dimension_triggered;
};

enum class QualityLevel : std::uint8_t { WellTuned, NeedsAttention, MajorIssues };
std::string_view quality_level_name(QualityLevel level);     // "well_tuned", ...
std::string_view quality_level_variant(QualityLevel level);  // "WellTuned", ...

struct ConstraintDiagnostics {
  std::vector<std::string> boundary_pressure;     // utilization above 0.8, sorted
  std::vector<std::string> uncovered_dimensions;  // configured, never triggered, sorted
  std::vector<std::string> suggestions;
  std::map<std::string, double> utilization;      // exactly the five names
  std::uint32_t quality_score = 100;
  QualityLevel quality_level = QualityLevel::WellTuned;

  std::string to_markdown() const;
};

// Whether the envelope sets anything in the named dimension.
bool dimension_configured(const ConstraintEnvelope& envelope, std::string_view dimension);

ConstraintDiagnostics analyze_constraints(const ConstraintEnvelope& envelope, const std::vector<CheckRecord>& records);

}  // namespace verided::dravel
