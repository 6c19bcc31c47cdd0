/*
 * Turns a catalogue of rules into a scored report for one project. A requested level selects the
 * rules; each selected id goes to run_test, is timed, and its outcome is flattened by to_result
 * into a row with a verdict and a message. When the rows are complete they are counted and
 * achieved_level compares them with the catalogue to find the highest level held. The catalogue is
 * the shared state: its order is the run order, and rules that run later see the records and the
 * posture left by earlier ones.
 */
#include "dravel/conformance.hpp"

#include <chrono>
#include <exception>

#include "core/result_try.hpp"

namespace verided::dravel::conformance {

namespace conformance_suite_ops {

// The levels are cumulative. With the catalogue below, Compatible selects the 12 Must rules,
// Conformant adds the 10 Should rules for 22, and Complete takes all 26. A value outside the
// enumeration selects nothing.
bool included(RequirementLevel rule, ConformanceLevel request) {
  switch (request) {
    case ConformanceLevel::Compatible: return rule == RequirementLevel::Must;
    case ConformanceLevel::Conformant: return rule != RequirementLevel::May;
    case ConformanceLevel::Complete: return true;
  }
  return false;
}

// Sets `any` to tell whether the level has rules at all, because a level without rules also
// returns true. Callers have to test both values.
bool all_held(const std::vector<ConformanceTestResult>& results, std::span<const ConformanceRule> catalogue,
              RequirementLevel level, bool& any) {
  any = false;
  for (const ConformanceRule& rule : catalogue) {
    if (rule.level != level) continue;
    any = true;
    bool held = false;
    for (const ConformanceTestResult& result : results) {
      // Rows are matched to rules by id. A rule with no row, or with a NoBasis row, counts as not
      // held, just like a failed one.
      if (result.name == rule.id && result.verdict == TestVerdict::Passed) held = true;
    }
    if (!held) return false;
  }
  return true;
}

}  // namespace conformance_suite_ops

// Each id needs a body under the same id in the kBodies table, or its row fails as an unknown
// test. The size is part of the type: with fewer than 26 initialisers the rest would be empty
// entries whose level is Must, and those would run and fail.
const std::array<ConformanceRule, 26> RULES = {{
    {"GENESIS-MUST-001", "genesis.json exists in project", RequirementLevel::Must},
    {"GENESIS-MUST-002", "genesis block has required fields", RequirementLevel::Must},
    {"DEL-MUST-001", "DelegationManager loads successfully", RequirementLevel::Must},
    {"DEL-MUST-002", "add/revoke delegation cycle works", RequirementLevel::Must},
    {"CONST-MUST-001", "constraint envelope validates reflexive tightening", RequirementLevel::Must},
    {"ATT-MUST-001", "record_decision creates files", RequirementLevel::Must},
    {"ATT-MUST-002", "decision content hash matches expected", RequirementLevel::Must},
    {"ANC-MUST-001", "anchors directory exists", RequirementLevel::Must},
    {"ANC-MUST-002", "anchor parent chain continuity", RequirementLevel::Must},
    {"VER-MUST-001", "verify() returns is_valid=true for clean project", RequirementLevel::Must},
    {"POST-MUST-001", "posture returns Some after transition", RequirementLevel::Must},
    {"MIR-MUST-001", "MirrorManager stores and retrieves execution record", RequirementLevel::Must},
    {"DEL-SHOULD-001", "delegation constraint tightening enforced", RequirementLevel::Should},
    {"DEL-SHOULD-002", "revoked delegate cannot be loaded as active", RequirementLevel::Should},
    {"CONST-SHOULD-001", "constraint envelope hash determinism", RequirementLevel::Should},
    {"ATT-SHOULD-001", "milestone record creates anchor", RequirementLevel::Should},
    {"ANC-SHOULD-001", "anchor records have valid signatures", RequirementLevel::Should},
    {"VER-SHOULD-001", "verify detects content hash mismatch", RequirementLevel::Should},
    {"POST-SHOULD-001", "invalid posture transition rejected", RequirementLevel::Should},
    {"MIR-SHOULD-001", "MirrorManager stores escalation and intervention", RequirementLevel::Should},
    {"MIR-SHOULD-002", "competency map reflects recorded executions", RequirementLevel::Should},
    {"HOLD-SHOULD-001", "hold creation and resolution works", RequirementLevel::Should},
    {"GENESIS-MAY-001", "genesis block has org_id matching project name", RequirementLevel::May},
    {"ANC-MAY-001", "last_anchor_id in manifest matches actual last anchor", RequirementLevel::May},
    {"ATT-MAY-001", "decision confidentiality levels are preserved", RequirementLevel::May},
    {"VER-MAY-001", "verification report counts are accurate", RequirementLevel::May},
}};

// parse_request_level compares against these texts, and the EnumNames specialisation in the header
// repeats them, so a change of spelling has to be made in both places.
std::string_view request_name(ConformanceLevel level) {
  switch (level) {
    case ConformanceLevel::Compatible: return "compatible";
    case ConformanceLevel::Conformant: return "conformant";
    case ConformanceLevel::Complete: return "complete";
  }
  return "compatible";
}

std::string_view result_name(ConformanceLevel level) {
  switch (level) {
    case ConformanceLevel::Compatible: return "Compatible";
    case ConformanceLevel::Conformant: return "Conformant";
    case ConformanceLevel::Complete: return "Complete";
  }
  return "Compatible";
}

// The match is exact and case-sensitive: "conformant" gives a level, while "Conformant", the form
// result_name prints, gives nullopt.
std::optional<ConformanceLevel> parse_request_level(std::string_view text) {
  for (ConformanceLevel level : {ConformanceLevel::Compatible, ConformanceLevel::Conformant, ConformanceLevel::Complete}) {
    if (text == request_name(level)) return level;
  }
  return std::nullopt;
}

std::string_view verdict_name(TestVerdict verdict) {
  switch (verdict) {
    case TestVerdict::Passed: return "passed";
    case TestVerdict::Failed: return "failed";
    case TestVerdict::NoBasis: return "no_basis";
  }
  // A value outside the enumeration reads as a failure, so it cannot show up as a pass.
  return "failed";
}

TestOutcome run_guarded(const std::function<TestOutcome()>& body) {
  try {
    return body();
  } catch (const std::string& payload) {
    return TestOutcome{TestOutcome::Kind::Panic, payload, true};
  } catch (const char* payload) {
    // A thrown null pointer would be undefined behaviour as a std::string source, so it becomes an
    // empty text marked as carrying none.
    return TestOutcome{TestOutcome::Kind::Panic, payload ? payload : "", payload != nullptr};
  } catch (const std::exception& e) {
    return TestOutcome{TestOutcome::Kind::Panic, e.what(), true};
  } catch (...) {
    return TestOutcome{TestOutcome::Kind::Panic, {}, false};
  }
}

ConformanceTestResult to_result(std::string_view id, const TestOutcome& outcome, std::uint64_t duration_ms) {
  // The row starts as Failed, which is why the Failed and Panic cases below set just the message.
  ConformanceTestResult result{std::string(id), {}, duration_ms, TestVerdict::Failed};
  switch (outcome.kind) {
    case TestOutcome::Kind::Passed:
      result.verdict = TestVerdict::Passed;
      result.message = "passed";
      break;
    case TestOutcome::Kind::NoBasis:
      result.verdict = TestVerdict::NoBasis;
      result.message = "UNDETERMINED - nothing to check: " + outcome.text;
      break;
    case TestOutcome::Kind::Failed: result.message = outcome.text; break;
    case TestOutcome::Kind::Panic:
      result.message = outcome.text_payload ? "PANIC: " + outcome.text : "PANIC: unknown panic payload";
      break;
  }
  return result;
}

// Climbs from Must to May and stops at the first level that is not fully held. If all Must rules
// passed and one Should rule has no basis, the answer is Compatible. A run requested as Compatible
// has no Should rows, so it cannot score above Compatible either.
std::optional<ConformanceLevel> achieved_level(const std::vector<ConformanceTestResult>& results,
                                               std::span<const ConformanceRule> catalogue) {
  using namespace conformance_suite_ops;
  bool any = false;
  const bool musts = all_held(results, catalogue, RequirementLevel::Must, any);
  if (!any || results.empty() || !musts) return std::nullopt;
  const bool shoulds = all_held(results, catalogue, RequirementLevel::Should, any);
  if (!any || !shoulds) return ConformanceLevel::Compatible;
  const bool mays = all_held(results, catalogue, RequirementLevel::May, any);
  if (!any || !mays) return ConformanceLevel::Conformant;
  return ConformanceLevel::Complete;
}

ConformanceReport run_suite(TrustProject& project, ConformanceLevel level) {
  using namespace conformance_suite_ops;
  ConformanceReport report;
  for (const ConformanceRule& rule : RULES) {
    if (!included(rule.level, level)) continue;
    // The steady clock does not jump when the system time is adjusted. The cast truncates, so a
    // rule that takes 0.9 ms is reported as 0.
    const auto started = std::chrono::steady_clock::now();
    const TestOutcome outcome = run_test(rule.id, project);
    const auto ended = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(ended - started).count();
    report.results.push_back(to_result(rule.id, outcome, elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0));
  }
  report.total = report.results.size();
  for (const ConformanceTestResult& result : report.results) {
    switch (result.verdict) {
      case TestVerdict::Passed: ++report.passed; break;
      case TestVerdict::Failed: ++report.failed; break;
      case TestVerdict::NoBasis: ++report.undetermined; break;
    }
  }
  // Scored against the whole catalogue, not just the selected rules, so levels that were not run
  // count as not held.
  report.level = achieved_level(report.results, RULES);
  return report;
}

DravelResult<ConformanceReport> run_on_directory(const std::filesystem::path& trust_dir, ConformanceLevel level) {
  VERIDED_TRY(project, TrustProject::load(trust_dir));
  // A failure here or in the load returns before any rule has run, so the rules have written
  // nothing into the project yet.
  if (auto armed = project->resolve_operational_key_from_env(); !armed) return unexpected(std::move(armed.error()));
  return run_suite(*project, level);
}

}  // namespace verided::dravel::conformance
