// The parts of a compliance assessment report below the report itself: a finding, the
// section that holds findings, the finding severity and the compliance status (which the
// report's overall status uses too), with their JSON forms. The report reader reads its
// sections and overall status through the readers declared here.
//
// Plain values; the readers and writers are pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace verided::pellix::trust {

// Ordered from least to most serious; the JSON value is the name as written.
enum class FindingSeverity : std::uint8_t { Info, Low, Medium, High, Critical };
// The outcome of a section or of a whole report; the JSON value is the name as written.
enum class ComplianceStatus : std::uint8_t {
  Compliant,
  PartiallyCompliant,
  NonCompliant,
  Indeterminate
};

std::string_view to_string(FindingSeverity severity);
std::string_view to_string(ComplianceStatus status);

struct ComplianceFinding {
  std::string finding_id;
  FindingSeverity severity = FindingSeverity::Info;
  std::string title;
  std::string description;
  std::optional<std::string> remediation;  // null and absent both mean none

  friend bool operator==(const ComplianceFinding&, const ComplianceFinding&) = default;
};

struct ComplianceSection {
  std::string title;
  std::string description;
  ComplianceStatus status = ComplianceStatus::Compliant;
  std::vector<ComplianceFinding> findings;  // in array order; may be empty

  friend bool operator==(const ComplianceSection&, const ComplianceSection&) = default;
};

// Each reader takes the whole text (one value, then only white space). Records read from
// their object form or from an array holding every field in order (`remediation` too).
Result<ComplianceFinding, core::json::Error> read_compliance_finding(std::string_view text);
Result<ComplianceSection, core::json::Error> read_compliance_section(std::string_view text);
Result<ComplianceStatus, core::json::Error> read_compliance_status(std::string_view text);

// Compact JSON objects, members in declared order; no remediation is written as null.
void write(std::string& out, const ComplianceFinding& finding);
void write(std::string& out, const ComplianceSection& section);
void write(std::string& out, ComplianceStatus status);
void write(std::string& out, FindingSeverity severity);

}  // namespace verided::pellix::trust

// The field readers, for records that hold these (the report reads `sections` and
// `overall_status` through them).
namespace verided::core::json {

template <>
struct FieldReader<pellix::trust::FindingSeverity> {
  static bool read(Reader& r, pellix::trust::FindingSeverity& out);
};
template <>
struct FieldReader<pellix::trust::ComplianceStatus> {
  static bool read(Reader& r, pellix::trust::ComplianceStatus& out);
};
template <>
struct RecordTraits<pellix::trust::ComplianceFinding> {
  static constexpr auto spec() {
    using F = pellix::trust::ComplianceFinding;
    return record<F>("ComplianceFinding", required("finding_id", &F::finding_id),
                     required("severity", &F::severity), required("title", &F::title),
                     required("description", &F::description),
                     optional_member("remediation", &F::remediation));
  }
};
template <>
struct RecordTraits<pellix::trust::ComplianceSection> {
  static constexpr auto spec() {
    using S = pellix::trust::ComplianceSection;
    return record<S>("ComplianceSection", required("title", &S::title),
                     required("description", &S::description), required("status", &S::status),
                     required("findings", &S::findings));
  }
};

}  // namespace verided::core::json
