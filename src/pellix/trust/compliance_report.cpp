/*
 * Reads a compliance report through its record spec and writes it as indented JSON. Writing takes
 * two steps: compact_report() builds the text without white space, using the section and status
 * writers of the compliance code, and the indenter then lays out the whole text at once.
 */
#include "pellix/trust/compliance_report.hpp"

#include <string>

#include "core/json/writer.hpp"

namespace verided::pellix::trust {

namespace {

void report_member(std::string& out, std::string_view name) {
  if (out.back() != '{') out += ',';
  core::json::write_string(out, name);
  out += ':';
}

// The members in declared order, without white space.
std::string compact_report(const ComplianceReport& report) {
  // Starting with the brace gives report_member() a last character to look at and keeps the first
  // member free of a comma.
  std::string out = "{";
  report_member(out, "title");
  core::json::write_string(out, report.title);
  report_member(out, "framework");
  core::json::write_string(out, report.framework);
  report_member(out, "overall_status");
  write(out, report.overall_status);
  report_member(out, "sections");
  out += '[';
  for (std::size_t i = 0; i < report.sections.size(); ++i) {
    if (i) out += ',';
    write(out, report.sections[i]);
  }
  out += ']';
  report_member(out, "generated_at");
  core::json::write_string(out, core::iso8601_z(core::UtcTime::from(report.generated_at)));
  report_member(out, "total_findings");
  // Both counts are written as stored, so code that changes the sections must update them itself.
  core::json::write_unsigned(out, report.total_findings);
  report_member(out, "critical_findings");
  core::json::write_unsigned(out, report.critical_findings);
  out += '}';
  return out;
}

}  // namespace

Result<ComplianceReport, core::json::Error> read_compliance_report(std::string_view text) {
  return core::json::read<ComplianceReport>(text);
}

std::string to_pretty_json(const ComplianceReport& report) {
  return core::json::indent_compact_text(compact_report(report));
}

}  // namespace verided::pellix::trust
