// The conformance suite run in place on real trust directories, and the dimension analysis.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "dravel/analysis.hpp"
#include "dravel/conformance.hpp"
#include "dravel/delegation.hpp"
#include "dravel/record_json.hpp"
#include "dravel/report.hpp"
#include "vrix/keys.hpp"

namespace verided::dravel::conformance_analysis_test {
namespace {

namespace fs = std::filesystem;
using namespace conformance;

// Each test's directory under its own prefix, so leftovers name the suite that made them.
struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("dravel-conf") {}
};

using test_support::slurp;

// Keyed by rule id. Looking up a rule that did not run inserts an empty message, so a check on it
// fails as a plain mismatch.
std::map<std::string, std::string> messages(const ConformanceReport& report) {
  std::map<std::string, std::string> out;
  for (const auto& r : report.results) out[r.name] = r.message;
  return out;
}

// EXPECT is used because the ASSERT macros return void and do not compile in a function that
// returns a value. Success is needed all the same, as the result is dereferenced next.
TrustProject created(const fs::path& root, std::optional<ConstraintEnvelope> envelope) {
  auto project = TrustProject::create(root, "demo", "alice", std::move(envelope));
  EXPECT_TRUE(project.has_value()) << project.error().to_string();
  return std::move(*project);
}

TEST(Conformance, EveryRuleHoldsOnAFreshEnvelopeProject) {
  TempDir dir;
  TrustProject project = created(dir.path / "p", ConstraintEnvelope{});
  struct Case {
    ConformanceLevel request;
    std::size_t results;
  };
  // A higher request contains the lower ones: 12 rules, then 10 more for 22, then 4 more for 26.
  // The three runs use the same directory, so what one run leaves behind must not make the next
  // one fail.
  for (const Case& c : {Case{ConformanceLevel::Compatible, 12}, Case{ConformanceLevel::Conformant, 22},
                        Case{ConformanceLevel::Complete, 26}}) {
    const ConformanceReport report = run_suite(project, c.request);
    ASSERT_EQ(report.total, c.results);
    for (const auto& r : report.results) {
      EXPECT_EQ(r.verdict, TestVerdict::Passed) << r.name << ": " << r.message;
      EXPECT_EQ(r.message, "passed");
    }
    EXPECT_EQ(report.passed, c.results);
    EXPECT_EQ(report.failed + report.undetermined, 0u);
    EXPECT_EQ(report.level, c.request);  // never above the request
    // Results follow the catalogue order and a smaller request covers a prefix of it, which is why
    // one index serves both lists.
    for (std::size_t i = 0; i < report.results.size(); ++i) EXPECT_EQ(report.results[i].name, RULES[i].id);
  }
  EXPECT_EQ(project.posture_level(), vrix::TrustLevel::Autonomous);
  EXPECT_TRUE(project.verify()->is_valid);
  // The suite leaves no delegate active: each would otherwise hold authority under an id
  // that anyone reading the directory learns.
  auto delegates = DelegationManager::load(project.trust_dir);
  ASSERT_TRUE(delegates.has_value());
  // The delegates made by the rules remain on record after being deactivated, so the full list is
  // not empty while the active one is.
  EXPECT_GE(delegates->list_all().size(), 5u);
  EXPECT_TRUE(delegates->list_active().empty());
}

TEST(Conformance, ProjectWithoutEnvelopeOrSigner) {
  TempDir dir;
  const fs::path root = dir.path / "p";
  TrustProject project = created(root, std::nullopt);
  const ConformanceReport report = run_suite(project, ConformanceLevel::Complete);
  auto m = messages(report);
  EXPECT_EQ(m["CONST-MUST-001"],
            "UNDETERMINED - nothing to check: project has no constraint envelope; reflexive tightening was not exercised");
  EXPECT_EQ(m["CONST-SHOULD-001"],
            "UNDETERMINED - nothing to check: project has no constraint envelope; hash determinism was not exercised");
  // Of 26 rules, 24 pass and 2 have nothing to check. An undetermined rule is counted apart from
  // the failures.
  EXPECT_EQ(report.undetermined, 2u);
  EXPECT_EQ(report.failed, 0u);
  EXPECT_EQ(report.passed, 24u);
  // One of the two undetermined rules is a Must rule, and that is enough to deny even the lowest
  // level.
  EXPECT_FALSE(report.level.has_value());

  // A handle without the operational signer: the recording rules fail with the refusal.
  auto loaded = TrustProject::load_from_dir(root, *vrix::keys::public_key_from_hex(slurp(root / "keys/authority.pub")));
  ASSERT_TRUE(loaded.has_value());
  // The run itself still returns a report: a missing signer shows up as failed rules and a missing
  // level, not as an error of the suite.
  const ConformanceReport keyless = run_suite(*loaded, ConformanceLevel::Compatible);
  auto k = messages(keyless);
  EXPECT_EQ(k["ATT-MUST-001"].rfind("record_decision failed: key not found: ", 0), 0u) << k["ATT-MUST-001"];
  EXPECT_FALSE(keyless.level.has_value());
}

TEST(Conformance, RuleFailuresAndTheTamperRuleRestoresBytes) {
  TempDir dir;
  const fs::path root = dir.path / "p";
  TrustProject project = created(root, ConstraintEnvelope{});
  // No decisions yet: nothing to tamper with.
  EXPECT_EQ(to_result("VER-SHOULD-001", run_test("VER-SHOULD-001", project), 0).message,
            "UNDETERMINED - nothing to check: decisions/ contains no records; no record was tampered and no verify ran");
  // This rule records a decision and so gives the tamper rule a record to work on; the order of
  // the two matters.
  ASSERT_EQ(run_test("ATT-MUST-001", project).kind, TestOutcome::Kind::Passed);
  // Takes the first directory entry, which exists because of the rule just run; dereferencing an
  // end iterator would be undefined.
  const fs::path decision = *fs::directory_iterator(root / "decisions");
  const std::string before = slurp(decision);
  EXPECT_EQ(run_test("VER-SHOULD-001", project).kind, TestOutcome::Kind::Passed);
  // The tamper rule edits a real record, so the bytes have to be the same as before or the project
  // would no longer verify.
  EXPECT_EQ(slurp(decision), before);
  EXPECT_TRUE(project.verify()->is_valid);

  // POST-SHOULD-001 from a level where the skip is one step: accepted, so the rule fails.
  project.manifest.trust_posture = "Restricted";
  // The changed posture is written to disk too, so the handle and the directory agree whichever
  // one the rule reads.
  ASSERT_TRUE(write_json_record(root / "manifest.json", project.manifest).has_value());
  EXPECT_EQ(run_test("POST-SHOULD-001", project).text, "invalid posture transition was not rejected");

  // Valid JSON of the wrong kind. From here on genesis.json is overwritten step by step and at
  // last removed, so checks that need the real file belong above this line.
  std::ofstream(root / "genesis.json", std::ios::trunc) << "[1]";
  EXPECT_EQ(run_test("GENESIS-MUST-002", project).text, "genesis.json is not a JSON object");
  // Two of the fields are present, so the message has to name the one that is absent.
  std::ofstream(root / "genesis.json", std::ios::trunc) << R"({"org_id": "dem", "created_at": 1})";
  EXPECT_EQ(run_test("GENESIS-MUST-002", project).text, "genesis.json missing required field: public_key_hex");
  EXPECT_EQ(run_test("GENESIS-MAY-001", project).kind, TestOutcome::Kind::Passed);  // "dem" lies within "demo"
  std::ofstream(root / "genesis.json", std::ios::trunc) << R"({"org_id": "other"})";
  EXPECT_EQ(run_test("GENESIS-MAY-001", project).text, "genesis org_id 'other' does not match project name 'demo'");
  fs::remove(root / "genesis.json");
  EXPECT_EQ(run_test("GENESIS-MUST-001", project).text, "genesis.json does not exist in project directory");

  // The quote inside the id shows that the message escapes it. Only the start is compared, because
  // the real tip id differs from run to run.
  project.manifest.last_anchor_id = "anc-\"x";
  EXPECT_EQ(run_test("ANC-MAY-001", project).text.rfind(
                "manifest last_anchor_id (Some(\"anc-\\\"x\")) != the tip derived from the signed anchor set (Some(\"anc-", 0),
            0u);
  // An unknown id comes back as an outcome with a message and does not throw.
  EXPECT_EQ(to_result("NOPE-1", run_test("NOPE-1", project), 0).message, "unknown test ID: NOPE-1");
}

TEST(Conformance, PanicsBecomeVerdictsAndLevelsFollowTheCatalogue) {
  // Neither a string nor a standard exception, so there is no text to extract and the general
  // message is used.
  struct Thrown {};
  EXPECT_EQ(to_result("X", run_guarded([]() -> TestOutcome { throw std::string("boom"); }), 0).message, "PANIC: boom");
  EXPECT_EQ(to_result("X", run_guarded([]() -> TestOutcome { throw std::runtime_error("bad"); }), 0).message,
            "PANIC: bad");
  EXPECT_EQ(to_result("X", run_guarded([]() -> TestOutcome { throw Thrown{}; }), 0).message,
            "PANIC: unknown panic payload");
  EXPECT_EQ(to_result("X", run_guarded([]() -> TestOutcome { throw 42; }), 0).verdict, TestVerdict::Failed);

  std::vector<ConformanceTestResult> results;
  // One passing result per rule, made by hand, so the level logic is tested without a project. The
  // steps below damage this list one after another and build on each other.
  for (const ConformanceRule& rule : RULES) results.push_back({std::string(rule.id), "passed", 0, TestVerdict::Passed});
  EXPECT_EQ(achieved_level(results, RULES), ConformanceLevel::Complete);
  // The last rule belongs to the four that only Complete asks for, so losing it costs one level.
  results.back().verdict = TestVerdict::NoBasis;
  EXPECT_EQ(achieved_level(results, RULES), ConformanceLevel::Conformant);
  // Index 15 lies among the ten rules added by Conformant, positions 12 to 21, so the level drops
  // to Compatible while the first twelve still pass.
  results[15].verdict = TestVerdict::Failed;
  EXPECT_EQ(achieved_level(results, RULES), ConformanceLevel::Compatible);
  results.erase(results.begin());  // a missing Must result
  EXPECT_EQ(achieved_level(results, RULES), std::nullopt);
  // No results means no level: an empty list does not pass by default.
  EXPECT_EQ(achieved_level({}, RULES), std::nullopt);
  const std::vector<ConformanceRule> musts_only = {RULES[0]};
  EXPECT_EQ(achieved_level({{"GENESIS-MUST-001", "passed", 0, TestVerdict::Passed}}, musts_only),
            ConformanceLevel::Compatible);  // a catalogue without Should rules reaches no higher
  EXPECT_EQ(parse_request_level("conformant"), ConformanceLevel::Conformant);
  // Requests are matched by exact case, although the printed name of a level starts with a
  // capital.
  EXPECT_EQ(parse_request_level("Conformant"), std::nullopt);
  EXPECT_EQ(result_name(ConformanceLevel::Complete), "Complete");
}

// The trust root is read once per process: each case runs in a child with its own environment.
int run_in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // _exit skips the destructors and exit handlers copied from the parent. Otherwise the child
  // could delete the temporary directory that the parent still uses, or print buffered test output
  // twice.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code; 100 keeps that apart from the codes 0 to 3 that
  // the body returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(Conformance, RunByPathLoadsAndArmsFromTheEnvironment) {
  TempDir dir;
  const fs::path root = dir.path / "p";
  // Creates the project on disk and keeps the exported key; the handle itself is a temporary that
  // is gone after this line.
  const std::string key = *created(root, ConstraintEnvelope{}).export_operational_key_hex();
  const std::string authority = slurp(root / "keys/authority.pub");
  struct Case {
    const char* name;
    std::optional<std::string> trust_dir;
    std::optional<std::string> key;
    std::string expected;  // a failed run's error start, or the ATT-MUST-001 message start
  };
  // Without a key the run still yields a report in which recording fails. A key without a trust
  // root, or a directory that is no project, makes the call itself return an error.
  const std::vector<Case> cases = {
      {"armed", root.string(), key, "passed"},
      {"no key", root.string(), std::nullopt, "record_decision failed: key not found: "},
      {"key without a root", std::nullopt, key,
       "constraint violation: an OPERATIONAL signing key is available to this process but no trust root is configured"},
      {"not a project", std::nullopt, std::nullopt, "I/O error: "},
  };
  for (const Case& c : cases) {
    const int code = run_in_child([&]() -> int {
      ::setenv("DRAVEL_AUTHORITY_PUBKEY", authority.c_str(), 1);
      ::unsetenv("DRAVEL_OPERATIONAL_KEY_FILE");
      // Each variable is either set or removed, so a value from the developer's own environment
      // cannot decide a case.
      c.trust_dir ? ::setenv("DRAVEL_TRUST_DIR", c.trust_dir->c_str(), 1) : ::unsetenv("DRAVEL_TRUST_DIR");
      c.key ? ::setenv("DRAVEL_OPERATIONAL_KEY", c.key->c_str(), 1) : ::unsetenv("DRAVEL_OPERATIONAL_KEY");
      // The child inherits whatever the parent had already read, so the remembered root has to be
      // dropped before the new environment can count.
      reset_configured_trust_root_for_tests();
      const fs::path target = std::string(c.name) == "not a project" ? dir.path / "nothing" : root;
      auto report = run_on_directory(target, ConformanceLevel::Compatible);
      // The exit code tells which check failed: 1 for the error text, 2 for the number of rules, 3
      // for the message. An unexpected error also ends in 1, since its text does not start with
      // "passed".
      if (!report) return report.error().to_string().rfind(c.expected, 0) == 0 ? 0 : 1;
      if (report->total != 12) return 2;
      return messages(*report)["ATT-MUST-001"].rfind(c.expected, 0) == 0 ? 0 : 3;
    });
    EXPECT_EQ(code, 0) << c.name;
  }
  // JSON uses the lower-case names; the capitalised form is refused with an error that mentions
  // the accepted spelling.
  auto read = core::json::read<ConformanceLevel>("\"Compatible\"");
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().message.find("compatible"), std::string::npos);
  EXPECT_EQ(*core::json::read<ConformanceLevel>("\"complete\""), ConformanceLevel::Complete);
}

// ---- dimension analysis ------------------------------------------------------------------------

ConstraintEnvelope all_dimensions() {
  // One setting per dimension is enough to make it configured, even an empty path list or a plain
  // flag.
  ConstraintEnvelope e;
  e.operational.blocked_actions = {"x"};
  e.data_access.read_paths = std::vector<std::string>{};
  e.financial.budget_tracking = true;
  e.temporal.cooldown_minutes = 1;
  e.communication.requires_review = true;
  return e;
}

// One prototype record is copied n times, so the moved dimension is present in every element.
std::vector<CheckRecord> records(std::size_t n, std::optional<std::string> dimension) {
  return std::vector<CheckRecord>(n, CheckRecord{"act", "blocked", std::move(dimension)});
}

TEST(Analysis, ScoresLevelsAndSuggestions) {
  ConstraintEnvelope operational_only;
  operational_only.operational.allowed_actions = std::vector<std::string>{"read"};
  ConstraintEnvelope all_but_ops = all_dimensions();
  // Clearing the blocked action leaves the operational dimension without a limit while the other
  // four stay configured.
  all_but_ops.operational.blocked_actions.clear();
  // Nine of ten records name the dimension, a share of 0.9, which is above the 0.8 limit.
  std::vector<CheckRecord> pressure = records(9, "operational");
  pressure.push_back({"a", "held", std::nullopt});
  std::vector<CheckRecord> exactly = records(4, "financial");
  // The total is therefore five and financial has 4 / 5 = 0.8. If this record were dropped, the
  // share would be 4 / 4 = 1.0 and would count as pressure.
  exactly.push_back({"a", "held", "Operational"});  // case matters: no dimension, but counted in the total
  struct Case {
    ConstraintEnvelope envelope;
    std::vector<CheckRecord> records;
    std::uint32_t score;
    QualityLevel level;
    std::vector<std::string> pressure;
    std::vector<std::string> uncovered;
  };
  // The scores fit 100 minus 10 per uncovered dimension and 15 per dimension under pressure: 100 -
  // 5 * 10 = 50, 100 - 15 = 85, and 100 - 15 - 4 * 10 = 45. A dimension is uncovered when it is
  // configured but no record names it, so an empty envelope loses nothing. The fourth row shows
  // pressure counted for a dimension without a limit.
  const std::vector<Case> cases = {
      {ConstraintEnvelope{}, {}, 100, QualityLevel::WellTuned, {}, {}},
      {all_dimensions(), {}, 50, QualityLevel::NeedsAttention, {},
       {"communication", "data_access", "financial", "operational", "temporal"}},
      {operational_only, records(10, "operational"), 85, QualityLevel::WellTuned, {"operational"}, {}},
      {all_but_ops, pressure, 45, QualityLevel::MajorIssues, {"operational"},
       {"communication", "data_access", "financial", "temporal"}},
      {ConstraintEnvelope{}, exactly, 100, QualityLevel::WellTuned, {}, {}},  // 0.8 is not pressure
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const ConstraintDiagnostics d = analyze_constraints(c.envelope, c.records);
    EXPECT_EQ(d.quality_score, c.score) << i;
    EXPECT_EQ(d.quality_level, c.level) << i;
    EXPECT_EQ(d.boundary_pressure, c.pressure) << i;
    EXPECT_EQ(d.uncovered_dimensions, c.uncovered) << i;
    // One suggestion is made for each finding of either kind.
    EXPECT_EQ(d.suggestions.size(), c.pressure.size() + c.uncovered.size()) << i;
    // The five dimensions are listed even when their share is zero, so callers can look them up
    // without a check.
    EXPECT_EQ(d.utilization.size(), 5u) << i;
  }
  const ConstraintDiagnostics exact = analyze_constraints(ConstraintEnvelope{}, exactly);
  EXPECT_DOUBLE_EQ(exact.utilization.at("financial"), 0.8);
  EXPECT_DOUBLE_EQ(exact.utilization.at("operational"), 0.0);
  // This name is in snake case, while the Markdown report prints the same level as NeedsAttention.
  EXPECT_EQ(quality_level_name(QualityLevel::NeedsAttention), "needs_attention");
}

TEST(Analysis, MarkdownReport) {
  ConstraintEnvelope e;
  e.operational.blocked_actions = {"x"};
  e.financial.max_cost_per_action = 1.0;
  // Five of five records are operational, hence 100.0%. The unused financial limit costs 10 points
  // and the pressure 15, which gives the 75 in the text.
  const ConstraintDiagnostics d = analyze_constraints(e, records(5, "operational"));
  EXPECT_EQ(d.to_markdown(),
            "### Constraint Diagnostics\n\n**Quality Score**: 75/100 (NeedsAttention)\n\n#### Dimension Utilization\n\n"
            "| Dimension | Utilization |\n|-----------|----------:|\n| communication | 0.0% |\n| data_access | 0.0% |\n"
            "| financial | 0.0% |\n| operational | 100.0% |\n| temporal | 0.0% |\n\n"
            "#### Boundary Pressure\n\n- **operational**: utilization >80%\n\n"
            "#### Uncovered Dimensions\n\n- **financial**: configured but never triggered\n\n"
            "#### Suggestions\n\n- Consider expanding operational constraints: utilization is above 80%, which may "
            "indicate overly aggressive limits.\n- The financial dimension is configured but has never been triggered. "
            "Verify the constraints are reachable or remove unused constraints.\n\n");
  // With nothing to report, the pressure, uncovered and suggestion sections disappear together
  // with their headings, while the utilization table stays.
  EXPECT_EQ(analyze_constraints(ConstraintEnvelope{}, {}).to_markdown(),
            "### Constraint Diagnostics\n\n**Quality Score**: 100/100 (WellTuned)\n\n#### Dimension Utilization\n\n"
            "| Dimension | Utilization |\n|-----------|----------:|\n| communication | 0.0% |\n| data_access | 0.0% |\n"
            "| financial | 0.0% |\n| operational | 0.0% |\n| temporal | 0.0% |\n\n");
}

}  // namespace
}  // namespace verided::dravel::conformance_analysis_test
