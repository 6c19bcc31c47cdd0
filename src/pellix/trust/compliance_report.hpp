// A whole compliance assessment report: title, framework, overall outcome, sections with
// their findings, when it was generated and the finding counts it states. The counts are
// kept as read and never checked against the sections.
//
// Plain values; the reader and writer are pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "pellix/trust/compliance.hpp"

namespace verided::pellix::trust {

struct ComplianceReport {
  std::string title;
  std::string framework;
  ComplianceStatus overall_status = ComplianceStatus::Compliant;
  std::vector<ComplianceSection> sections;
  core::UtcNanos generated_at{};  // read from any offset, held in UTC
  std::uint64_t total_findings = 0;
  std::uint64_t critical_findings = 0;

  friend bool operator==(const ComplianceReport&, const ComplianceReport&) = default;
};

// The whole text as one report: its object form (members in any order, unknown members
// skipped, a repeated member refused) or an array of its seven fields in order; sections
// and findings likewise.
Result<ComplianceReport, core::json::Error> read_compliance_report(std::string_view text);

// The report indented by two spaces per level, members in declared order, `generated_at`
// in UTC with the letter Z, no final newline.
std::string to_pretty_json(const ComplianceReport& report);

}  // namespace verided::pellix::trust

namespace verided::core::json {

template <>
struct RecordTraits<pellix::trust::ComplianceReport> {
  static constexpr auto spec() {
    using R = pellix::trust::ComplianceReport;
    return record<R>("ComplianceReport", required("title", &R::title), required("framework", &R::framework),
                     required("overall_status", &R::overall_status), required("sections", &R::sections),
                     required("generated_at", &R::generated_at), required("total_findings", &R::total_findings),
                     required("critical_findings", &R::critical_findings));
  }
};

}  // namespace verided::core::json
