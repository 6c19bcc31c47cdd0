/*
 * Converts findings, sections and their two enums to and from JSON. Reading is driven by the
 * record specs in the header, while writing is spelled out by hand here, a section calling the
 * finding writer for each of its entries. The two enum name tables serve both directions, so a
 * name that is written is also the one the reader is given to match.
 */
#include "pellix/trust/compliance.hpp"

#include <array>

#include "core/json/writer.hpp"
#include "pellix/internal/enum_names.hpp"

namespace verided::pellix::trust {

namespace {

// Indexed by the enum's numeric value: a new severity needs its name at the same position, and the
// same holds for the statuses below.
constexpr std::array<std::string_view, 5> kSeverityNames = {"Info", "Low", "Medium", "High",
                                                            "Critical"};
constexpr std::array<std::string_view, 4> kStatusNames = {"Compliant", "PartiallyCompliant",
                                                          "NonCompliant", "Indeterminate"};

void compliance_member(std::string& out, std::string_view name) {
  // The text must not be empty, which holds because both record writers append their opening brace
  // first. A finished member ends in a quote, a bracket, a letter or a digit, so only a new object
  // ends in `{`.
  if (out.back() != '{') out += ',';
  core::json::write_string(out, name);
  out += ':';
}

void compliance_text(std::string& out, std::string_view name, std::string_view text) {
  compliance_member(out, name);
  core::json::write_string(out, text);
}

}  // namespace

std::string_view to_string(FindingSeverity severity) {
  return kSeverityNames[static_cast<std::size_t>(severity)];
}
std::string_view to_string(ComplianceStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

// The three readers differ only in the type they name; its RecordTraits or FieldReader
// specialization decides what is accepted.
Result<ComplianceFinding, core::json::Error> read_compliance_finding(std::string_view text) {
  return core::json::read<ComplianceFinding>(text);
}
Result<ComplianceSection, core::json::Error> read_compliance_section(std::string_view text) {
  return core::json::read<ComplianceSection>(text);
}
Result<ComplianceStatus, core::json::Error> read_compliance_status(std::string_view text) {
  return core::json::read<ComplianceStatus>(text);
}

void write(std::string& out, FindingSeverity severity) {
  core::json::write_string(out, to_string(severity));
}
void write(std::string& out, ComplianceStatus status) {
  core::json::write_string(out, to_string(status));
}

// A field added to the struct has to be added both here and in the header's spec, in the same
// position, as the array form is read in spec order.
void write(std::string& out, const ComplianceFinding& finding) {
  out += '{';
  compliance_text(out, "finding_id", finding.finding_id);
  compliance_member(out, "severity");
  write(out, finding.severity);
  compliance_text(out, "title", finding.title);
  compliance_text(out, "description", finding.description);
  // The member is written even when there is no remediation, so each finding has the same five
  // members.
  compliance_member(out, "remediation");
  if (finding.remediation) {
    core::json::write_string(out, *finding.remediation);
  } else {
    out += "null";
  }
  out += '}';
}

void write(std::string& out, const ComplianceSection& section) {
  out += '{';
  compliance_text(out, "title", section.title);
  compliance_text(out, "description", section.description);
  compliance_member(out, "status");
  write(out, section.status);
  compliance_member(out, "findings");
  out += '[';
  for (std::size_t i = 0; i < section.findings.size(); ++i) {
    if (i) out += ',';
    write(out, section.findings[i]);
  }
  // Closes the array and then the section; with no findings the text ends in `"findings":[]}`.
  out += "]}";
}

}  // namespace verided::pellix::trust

namespace verided::core::json {

// Defined in this file because the name table has internal linkage and cannot be reached from the
// header's other users.
bool FieldReader<pellix::trust::FindingSeverity>::read(Reader& r,
                                                       pellix::trust::FindingSeverity& out) {
  return pellix::detail::read_enum(r, "FindingSeverity", pellix::trust::kSeverityNames, out);
}

bool FieldReader<pellix::trust::ComplianceStatus>::read(Reader& r,
                                                        pellix::trust::ComplianceStatus& out) {
  return pellix::detail::read_enum(r, "ComplianceStatus", pellix::trust::kStatusNames, out);
}

}  // namespace verided::core::json
