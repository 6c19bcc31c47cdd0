/*
 * Scores how well a constraint envelope fits the checks recorded against it and renders the
 * outcome as Markdown. `analyze_constraints` counts triggers per dimension, turns each count into
 * a share of all checks, and derives score, level and suggestions from two lists: dimensions under
 * pressure and configured ones never hit. `to_markdown` reads only the stored result. Dimensions
 * are matched by exact name, so a check that names an unlisted one adds to the total but to no
 * share.
 */
#include "dravel/analysis.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

namespace verided::dravel {

std::string_view quality_level_name(QualityLevel level) {
  switch (level) {
    case QualityLevel::WellTuned: return "well_tuned";
    case QualityLevel::NeedsAttention: return "needs_attention";
    case QualityLevel::MajorIssues: return "major_issues";
  }
  // A value outside the enum reads as the worst level.
  return "major_issues";
}

std::string_view quality_level_variant(QualityLevel level) {
  switch (level) {
    case QualityLevel::WellTuned: return "WellTuned";
    case QualityLevel::NeedsAttention: return "NeedsAttention";
    case QualityLevel::MajorIssues: return "MajorIssues";
  }
  return "MajorIssues";
}

// An optional limit counts as soon as it is present, whatever its value, while a block list counts
// only when it has entries. An unknown dimension name is never configured.
bool dimension_configured(const ConstraintEnvelope& e, std::string_view dimension) {
  if (dimension == "operational") return !e.operational.blocked_actions.empty() || e.operational.allowed_actions.has_value();
  if (dimension == "data_access") {
    const auto& d = e.data_access;
    return !d.blocked_paths.empty() || !d.blocked_patterns.empty() || d.read_paths.has_value() || d.write_paths.has_value();
  }
  if (dimension == "financial") {
    const auto& f = e.financial;
    return f.max_cost_per_session.has_value() || f.max_cost_per_action.has_value() || f.budget_tracking;
  }
  if (dimension == "temporal") {
    const auto& t = e.temporal;
    return t.max_session_hours.has_value() || t.allowed_hours.has_value() || t.cooldown_minutes.has_value();
  }
  if (dimension == "communication") {
    const auto& c = e.communication;
    return !c.blocked_channels.empty() || c.allowed_channels.has_value() || c.requires_review;
  }
  return false;
}

ConstraintDiagnostics analyze_constraints(const ConstraintEnvelope& envelope, const std::vector<CheckRecord>& records) {
  ConstraintDiagnostics out;
  const std::size_t total = records.size();
  std::unordered_map<std::string, std::uint64_t> counts;
  for (const CheckRecord& record : records) {
    if (record.dimension_triggered) ++counts[*record.dimension_triggered];
  }
  for (std::string_view name : kDimensionNames) {
    const auto found = counts.find(std::string(name));
    const std::uint64_t count = found == counts.end() ? 0 : found->second;
    // Checks that triggered nothing still count in the total. Each check names at most one
    // dimension, so the shares add up to at most 1 and no more than one dimension can pass 0.8.
    const double utilization = total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total);
    out.utilization[std::string(name)] = utilization;
    // The bound is strict: 8 of 10 checks is no pressure, 9 of 10 is. The envelope is not
    // consulted here.
    if (utilization > 0.8) out.boundary_pressure.emplace_back(name);
    if (dimension_configured(envelope, name) && count == 0) out.uncovered_dimensions.emplace_back(name);
  }
  // Sorting replaces the walking order with alphabetical order, which the suggestions and the
  // report lists then follow.
  std::sort(out.boundary_pressure.begin(), out.boundary_pressure.end());
  std::sort(out.uncovered_dimensions.begin(), out.uncovered_dimensions.end());
  // One dimension under pressure and the four others uncovered give 100 - 15 - 40 = 45, the lowest
  // score these lists can produce. Signed arithmetic keeps the subtraction from wrapping.
  const long long score = 100 - 15 * static_cast<long long>(out.boundary_pressure.size()) -
                          10 * static_cast<long long>(out.uncovered_dimensions.size());
  out.quality_score = static_cast<std::uint32_t>(std::max(0LL, score));
  // Two uncovered dimensions still reach 80 and count as well tuned; a third drops the score to
  // 70.
  out.quality_level = out.quality_score >= 80   ? QualityLevel::WellTuned
                      : out.quality_score >= 50 ? QualityLevel::NeedsAttention
                                                : QualityLevel::MajorIssues;
  for (const std::string& name : out.boundary_pressure) {
    out.suggestions.push_back(fmt::format(
        "Consider expanding {} constraints: utilization is above 80%, which may indicate overly aggressive limits.",
        name));
  }
  for (const std::string& name : out.uncovered_dimensions) {
    out.suggestions.push_back(fmt::format("The {} dimension is configured but has never been triggered. Verify the "
                                          "constraints are reachable or remove unused constraints.",
                                          name));
  }
  return out;
}

std::string ConstraintDiagnostics::to_markdown() const {
  std::string out = "### Constraint Diagnostics\n\n";
  out += fmt::format("**Quality Score**: {}/100 ({})\n\n", quality_score, quality_level_variant(quality_level));
  out += "#### Dimension Utilization\n\n| Dimension | Utilization |\n|-----------|----------:|\n";
  std::vector<std::string_view> names(kDimensionNames.begin(), kDimensionNames.end());
  std::sort(names.begin(), names.end());
  for (std::string_view name : names) {
    // A default-constructed result has an empty map; its rows then show 0.0% and the table keeps
    // all five names.
    const auto found = utilization.find(std::string(name));
    const double share = found == utilization.end() ? 0.0 : found->second;
    out += fmt::format("| {} | {:.1f}% |\n", name, share * 100.0);
  }
  out += "\n";
  if (!boundary_pressure.empty()) {
    out += "#### Boundary Pressure\n\n";
    for (const std::string& name : boundary_pressure) out += fmt::format("- **{}**: utilization >80%\n", name);
    out += "\n";
  }
  if (!uncovered_dimensions.empty()) {
    out += "#### Uncovered Dimensions\n\n";
    for (const std::string& name : uncovered_dimensions) out += fmt::format("- **{}**: configured but never triggered\n", name);
    out += "\n";
  }
  if (!suggestions.empty()) {
    out += "#### Suggestions\n\n";
    for (const std::string& suggestion : suggestions) out += fmt::format("- {}\n", suggestion);
    out += "\n";
  }
  return out;
}

}  // namespace verided::dravel
