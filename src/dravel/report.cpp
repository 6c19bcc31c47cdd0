/*
 * Assembles the audit report as one Markdown string, section by section, in a fixed order. The
 * helpers in report_ops format times, escape text and turn the envelope into table rows;
 * read_records loads the decision and milestone files. Verification runs last, and its failure
 * becomes a status line at the end of the report instead of an error for the caller. The short
 * overload supplies the envelope and the verifier from the project itself.
 */
#include "dravel/report.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text_forms.hpp"
#include "dravel/mirror.hpp"
#include "dravel/record_json.hpp"
#include "dravel/records.hpp"

namespace verided::dravel {

namespace report_ops {

namespace fs = std::filesystem;

// "2026-01-02 03:04:05 UTC"
std::string long_time(core::UtcNanos at) {
  // Whole seconds leave no fraction in the text, which the fixed offset below relies on. Flooring
  // also moves times before 1970 to the earlier second.
  std::string text = time_text(std::chrono::floor<std::chrono::seconds>(at));  // ...T03:04:05Z
  text.pop_back();
  // Without the Z the text ends in "T03:04:05", nine characters, so this index is the T: for
  // "2026-01-02T03:04:05" it is 19 - 9 = 10.
  text[text.size() - 9] = ' ';
  return text + " UTC";
}

// "2026-01-02"
std::string short_date(core::UtcNanos at) {
  std::string text = time_text(std::chrono::floor<std::chrono::seconds>(at));
  return text.substr(0, text.find('T'));
}

// A bare '|' in a project name or path would start a new table column; "a|b" is therefore written
// as "a\|b".
std::string md(std::string_view text) { return escape_markdown(text); }

// Escapes once, after joining, so the items passed in must not be escaped already.
std::string joined(const std::vector<std::string>& items) { return md(fmt::format("{}", fmt::join(items, ", "))); }

std::string plain(double x) { return core::text_forms::float_display(x); }

// The caller decides what counts as unrestricted, because some limits have no text of their own
// and an empty list of parts would not reveal them.
std::string cell(const std::vector<std::string>& parts, bool unrestricted) {
  if (unrestricted) return "No restrictions";
  return fmt::format("{}", fmt::join(parts, "; "));
}

// Writes one row for each of the five dimensions. The same parts list serves all rows and must be
// cleared between them, or one row's limits would appear in the next.
std::string envelope_rows(const ConstraintEnvelope& e) {
  std::string out = "| Dimension | Configuration |\n|-----------|---------------|\n";
  std::vector<std::string> parts;
  const auto& op = e.operational;
  if (!op.blocked_actions.empty()) parts.push_back("Blocked: " + joined(op.blocked_actions));
  // An allow list restricts by being present, even when it is empty, whereas a block list counts
  // only when it has entries.
  if (op.allowed_actions) parts.push_back("Allowed: " + joined(*op.allowed_actions));
  out += fmt::format("| Operational | {} |\n", cell(parts, op.blocked_actions.empty() && !op.allowed_actions));
  parts.clear();
  const auto& da = e.data_access;
  if (!da.blocked_paths.empty()) parts.push_back("Blocked paths: " + joined(da.blocked_paths));
  if (!da.blocked_patterns.empty()) parts.push_back("Blocked patterns: " + joined(da.blocked_patterns));
  // Read and write path lists add no text, but their presence keeps the cell from claiming that
  // there are no restrictions. With only those set, the cell is empty.
  out += fmt::format("| Data Access | {} |\n", cell(parts, da.blocked_paths.empty() && da.blocked_patterns.empty() &&
                                                              !da.read_paths && !da.write_paths));
  parts.clear();
  const auto& fi = e.financial;
  if (fi.max_cost_per_session) parts.push_back("Max/session: " + plain(*fi.max_cost_per_session));
  if (fi.max_cost_per_action) parts.push_back("Max/action: " + plain(*fi.max_cost_per_action));
  if (fi.budget_tracking) parts.push_back("Budget tracking enabled");
  // Here each limit that is tested adds a part, so an empty list does mean that none of them is
  // set.
  out += fmt::format("| Financial | {} |\n", cell(parts, parts.empty()));
  parts.clear();
  const auto& te = e.temporal;
  if (te.max_session_hours) parts.push_back("Max session: " + plain(*te.max_session_hours) + "h");
  if (te.cooldown_minutes) parts.push_back(fmt::format("Cooldown: {}min", *te.cooldown_minutes));
  // allowed_hours is tested here although no part describes it, for the same reason as the path
  // lists above.
  out += fmt::format("| Temporal | {} |\n",
                     cell(parts, !te.max_session_hours && !te.allowed_hours && !te.cooldown_minutes));
  parts.clear();
  const auto& co = e.communication;
  if (!co.blocked_channels.empty()) parts.push_back("Blocked: " + joined(co.blocked_channels));
  if (co.requires_review) parts.push_back("Review required");
  // allowed_channels likewise only rules out the unrestricted wording.
  out += fmt::format("| Communication | {} |\n",
                     cell(parts, co.blocked_channels.empty() && !co.allowed_channels && !co.requires_review));
  return out;
}

// The records of one directory, oldest first; unreadable or invalid files are left out.
template <class R>
std::vector<R> read_records(const fs::path& dir) {
  std::vector<R> out;
  auto files = list_json_files(dir, true);
  if (!files) return out;
  for (const fs::path& file : *files) {
    // A file that cannot be read or parsed yields an error value and is passed over, so one
    // damaged record does not cost the others.
    if (auto record = read_json_record<R>(file)) out.push_back(std::move(*record));
  }
  // Directory listings come in no defined order, so the timeline depends on this sort. Records
  // with equal times keep their listing order.
  std::stable_sort(out.begin(), out.end(), [](const R& a, const R& b) { return a.created_at < b.created_at; });
  return out;
}

std::string confidence_text(const std::optional<double>& confidence) {
  if (!confidence) return "N/A";
  return fmt::format("{}%", std::nearbyint(*confidence));  // ties to even under the default rounding mode
}

}  // namespace report_ops

// The switch has no default label, so a compiler can warn when a new severity is not handled. The
// final return covers a value outside the enum.
std::string_view issue_severity_title(IssueSeverity s) {
  switch (s) {
    case IssueSeverity::Critical: return "Critical";
    case IssueSeverity::High: return "High";
    case IssueSeverity::Medium: return "Medium";
    case IssueSeverity::Low: return "Low";
  }
  return "Low";
}

std::string generate_audit_report(const TrustProject& project, const std::optional<ConstraintEnvelope>& envelope,
                                  const DelegationManager& delegates, const ProjectVerifier& verify,
                                  std::optional<core::UtcNanos> now) {
  using namespace report_ops;
  const ProjectManifest& m = project.manifest;
  std::string out = "# Trust Audit Report\n\n";
  // Passing a fixed time makes this line repeatable. The clock's own tick differs between
  // platforms, hence the cast to nanoseconds.
  out += fmt::format("Generated: {}\n\n",
                     long_time(now.value_or(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now()))));
  out += "## Project Summary\n\n| Field | Value |\n|-------|-------|\n";
  out += fmt::format("| Project | {} |\n", md(m.project_name));
  out += fmt::format("| Author | {} |\n", md(m.author));
  out += fmt::format("| Created | {} |\n", long_time(m.created_at));
  // These three counts come from the manifest, while the sections below list the files actually
  // read, so the numbers can differ.
  out += fmt::format("| Decisions | {} |\n", m.decision_count);
  out += fmt::format("| Milestones | {} |\n", m.milestone_count);
  out += fmt::format("| Anchors | {} |\n", m.anchor_count);
  out += fmt::format("| Posture | {} |\n\n", m.trust_posture.value_or("not set"));

  out += "## Constraint Envelope\n\n";
  out += envelope ? envelope_rows(*envelope) : "No constraint envelope configured.\n";
  out += "\n## Decision Timeline\n\n";
  const auto decisions = read_records<DecisionRecord>(project.trust_dir / "decisions");
  if (decisions.empty()) out += "No decisions recorded.\n";
  for (const DecisionRecord& d : decisions) {
    out += fmt::format("- **{}** [{}]: {} (confidence: {})\n", md(d.id), short_date(d.created_at), md(d.decision),
                       confidence_text(d.confidence));
  }
  out += "\n## Milestones\n\n";
  const auto milestones = read_records<MilestoneRecord>(project.trust_dir / "milestones");
  if (milestones.empty()) out += "No milestones recorded.\n";
  for (const MilestoneRecord& ms : milestones) {
    out += fmt::format("- **{}** (v{}): {}\n", md(ms.id), md(ms.version), md(ms.description));
  }
  out += "\n## Delegates\n\n";
  const auto active = delegates.list_active();
  if (active.empty()) {
    out += "No active delegates.\n";
  } else {
    out += "| ID | Name | Dimensions | Depth |\n|----|------|------------|------:|\n";
    for (const Delegate* d : active) {
      out += fmt::format("| {} | {} | {} | {} |\n", md(d->delegate_id), md(d->name), joined(d->dimensions), d->depth);
    }
  }
  out += "\n## Competency Analysis\n\n";
  out += CompetencyMap::from_records(MirrorManager(project.trust_dir).load_records()).to_markdown();
  out += "\n## Verification\n\n";
  // Calling an empty std::function would throw, so without a verifier a default report takes its
  // place: is_valid true, all counts zero and no issues.
  auto result = verify ? verify() : DravelResult<VerificationReport>(VerificationReport{});
  // Keeps the sections written so far and ends the report with the error text.
  if (!result) return out + fmt::format("**Status**: ERROR -- {}\n", md(result.error().to_string()));
  // The status follows is_valid alone; issues are listed below whether the project passed or
  // failed.
  out += result->is_valid ? "**Status**: PASSED\n\n" : "**Status**: FAILED\n\n";
  out += fmt::format("- Decisions checked: {}\n- Milestones checked: {}\n- Anchors checked: {}\n",
                     result->decisions_checked, result->milestones_checked, result->anchors_checked);
  if (!result->issues.empty()) {
    out += fmt::format("- Issues found: {}\n", result->issues.size());
    for (const VerificationIssue& issue : result->issues) {
      out += fmt::format("  - [{}] {}: {}\n", issue_severity_title(issue.severity), md(issue.issue_type),
                         md(issue.description));
    }
  }
  return out;
}

DravelResult<std::string> generate_audit_report(const TrustProject& project, const DelegationManager& delegates) {
  // The verifier argument selects the longer overload, so this does not call itself. The lambda
  // holds the project by reference, which is sound because it is called only before this function
  // returns.
  return generate_audit_report(project, project.envelope, delegates, [&project] { return project.verify(); });
}

}  // namespace verided::dravel
