// The Markdown trust audit report of one project: manifest summary, constraint envelope,
// decision timeline, milestones, active delegates, competency analysis and the result of
// verifying the project. Tolerant: missing or unreadable record files only shorten a
// section. The caller holds the project's lock for the whole run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dravel/anchors.hpp"
#include "dravel/delegation.hpp"
#include "dravel/error.hpp"

namespace verided::dravel {

enum class IssueSeverity : std::uint8_t { Critical, High, Medium, Low };
std::string_view issue_severity_title(IssueSeverity s);  // "Critical", "High", ...

struct VerificationIssue {
  IssueSeverity severity = IssueSeverity::Low;
  std::string issue_type;
  std::string description;
  std::optional<std::string> file;
};

struct VerificationReport {
  bool is_valid = true;
  std::vector<VerificationIssue> issues;
  std::uint64_t decisions_checked = 0;
  std::uint64_t milestones_checked = 0;
  std::uint64_t anchors_checked = 0;
};

// Verifies the project for the report's last section.
using ProjectVerifier = std::function<DravelResult<VerificationReport>()>;

std::string generate_audit_report(const TrustProject& project, const std::optional<ConstraintEnvelope>& envelope,
                                  const DelegationManager& delegates, const ProjectVerifier& verify,
                                  std::optional<core::UtcNanos> now = std::nullopt);

// The report of a loaded project over its own production envelope and its own verification.
DravelResult<std::string> generate_audit_report(const TrustProject& project, const DelegationManager& delegates);

}  // namespace verided::dravel
