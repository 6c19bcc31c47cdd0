/*
 * Checks how ComplianceManager turns a context of boolean flags into one report for each
 * framework. A framework has to be registered before its rules can run; evaluate then collects one
 * finding per rule, tallies the findings by status and derives an overall status in which Fail
 * outranks Warning and Warning outranks Pass. The helpers build contexts with chosen flags or with
 * all of them set, and rules whose verdict is fixed in advance. The expected rule counts depend on
 * the order of add_framework and add_rule calls, since registering a framework resets its rules.
 */
#include "enterprise/compliance/compliance.hpp"

#include <gtest/gtest.h>

#include "support/event_capture.hpp"

namespace verided::enterprise::compliance {
namespace {

// Starts from a default context and switches on the named flags. The check on set() prints a key
// that is refused, which would otherwise leave its flag off and skew the report under test.
ComplianceContext with(std::initializer_list<const char*> keys) {
  ComplianceContext c;
  for (const char* k : keys) EXPECT_TRUE(c.set(k, true)) << k;
  return c;
}

// Walks the pointers to members listed by keys(), so a flag added to that list is set here without
// an edit.
ComplianceContext all_true() {
  ComplianceContext c;
  for (const auto& [key, member] : ComplianceContext::keys()) c.*member = true;
  return c;
}

// The check ignores the context and returns the given status, captured by value because the lambda
// outlives this call. The rule owns its check through a unique_ptr, so each add_rule below gets a
// newly built rule.
ComplianceRule custom_rule(ComplianceFramework f, std::string id, CheckStatus status) {
  return {std::move(id), "custom", "", std::move(f),
          std::make_unique<FunctionCheck>([status](const ComplianceContext&) { return CheckResult{"d", {}, status}; }),
          RuleSeverity::Low};
}

TEST(ComplianceTest, UnregisteredFrameworkReportsNothingChecked) {
  ComplianceManager m;
  ::verided::testing::DiagCapture capture;
  FrameworkReport r = m.evaluate(ComplianceFramework::gdpr(), ComplianceContext{});
  EXPECT_TRUE(r.findings.empty());
  EXPECT_EQ(r.pass_count + r.fail_count + r.warning_count, 0u);
  // NotApplicable keeps "nothing was checked" apart from a pass.
  EXPECT_EQ(r.overall_status, CheckStatus::NotApplicable);
  ASSERT_EQ(capture.with_message("Evaluating unregistered framework; returning empty report").size(), 1u);
  EXPECT_EQ(*capture.with_message("Evaluating unregistered framework; returning empty report")[0].field("framework"),
            "GDPR");
  // Evaluating GDPR above did not register it, so there is still no framework to report on.
  EXPECT_TRUE(m.evaluate_all(ComplianceContext{}).empty());
}

TEST(ComplianceTest, GdprAllFalse) {
  ComplianceManager m;
  m.add_framework(ComplianceFramework::gdpr());
  FrameworkReport r = m.evaluate(ComplianceFramework::gdpr(), ComplianceContext{});
  ASSERT_EQ(r.findings.size(), 7u);
  EXPECT_EQ(r.fail_count, 7u);
  EXPECT_EQ(r.overall_status, CheckStatus::Fail);
  const char* ids[] = {"GDPR-001", "GDPR-002", "GDPR-003", "GDPR-004", "GDPR-005", "GDPR-006", "GDPR-007"};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(r.findings[i].rule_id, ids[i]);
    EXPECT_TRUE(r.findings[i].recommendation);
    // Indexes 0, 1 and 5 stand for GDPR-001, GDPR-002 and GDPR-006; the other four rules are High.
    const bool critical = i == 0 || i == 1 || i == 5;
    EXPECT_EQ(r.findings[i].severity, critical ? RuleSeverity::Critical : RuleSeverity::High);
  }
  EXPECT_EQ(r.findings[0].details, "Data encryption at rest is not enabled");
  EXPECT_EQ(r.findings[6].recommendation,
            "Implement consent management to track and verify data subject consent per GDPR Article 7");
}

TEST(ComplianceTest, Soc2AndLayeredRules) {
  ComplianceManager m;
  m.add_framework(ComplianceFramework::soc2());
  // With one of the two encryption flags set, the fifth rule gives a Warning while the other four
  // fail, and a single Fail is enough to decide the overall status.
  FrameworkReport r = m.evaluate(ComplianceFramework::soc2(), with({"encryption_in_transit"}));
  EXPECT_EQ(r.findings[4].status, CheckStatus::Warning);
  EXPECT_EQ(r.findings[4].details,
            "Partial encryption coverage: encryption is not enabled for both at rest and in transit");
  EXPECT_EQ(r.fail_count, 4u);
  EXPECT_EQ(r.overall_status, CheckStatus::Fail);
  // Encryption at rest is the one flag these rules still lack, so four rules pass and the
  // remaining Warning sets the overall status.
  r = m.evaluate(ComplianceFramework::soc2(), with({"encryption_in_transit", "access_control_enabled",
                                                     "audit_logging_enabled", "change_management_enabled",
                                                     "incident_response_configured"}));
  EXPECT_EQ(r.pass_count, 4u);
  EXPECT_EQ(r.warning_count, 1u);
  EXPECT_EQ(r.overall_status, CheckStatus::Warning);

  m.add_framework(ComplianceFramework::hipaa());
  m.add_framework(ComplianceFramework::pci_dss());
  // The PHI flag without general access control still fails, whereas general access control
  // without the PHI flag is a Warning. The rule treats the general control as the foundation.
  r = m.evaluate(ComplianceFramework::hipaa(), with({"phi_access_controls"}));
  EXPECT_EQ(r.findings[0].status, CheckStatus::Fail);
  EXPECT_EQ(r.findings[0].details, "PHI access controls are not enabled");
  r = m.evaluate(ComplianceFramework::hipaa(), with({"access_control_enabled"}));
  EXPECT_EQ(r.findings[0].status, CheckStatus::Warning);
  // The cardholder flags don't satisfy these two rules by themselves either.
  r = m.evaluate(ComplianceFramework::pci_dss(), with({"cardholder_data_encrypted", "cardholder_access_restricted"}));
  EXPECT_EQ(r.findings[0].status, CheckStatus::Fail);
  EXPECT_EQ(r.findings[1].details, "Access to cardholder data is not restricted");

  m.add_framework(ComplianceFramework::gdpr());
  for (const FrameworkReport& report : m.evaluate_all(all_true())) {
    EXPECT_EQ(report.overall_status, CheckStatus::Pass) << report.framework.display();
    for (const RuleFinding& f : report.findings) EXPECT_FALSE(f.recommendation) << f.rule_id;
  }
  // Seven GDPR rules plus five each for SOC 2, HIPAA and PCI DSS.
  EXPECT_EQ(m.rule_count(), 22u);
}

TEST(ComplianceTest, RegistryAndCustomRules) {
  ComplianceManager m;
  m.add_framework(ComplianceFramework::soc2());
  m.add_rule(custom_rule(ComplianceFramework::soc2(), "X-1", CheckStatus::Pass));
  EXPECT_EQ(m.rule_count(), 6u);
  // Registering again restores the built-in set, which discards X-1 and takes the count from 6
  // back to 5.
  m.add_framework(ComplianceFramework::soc2());
  EXPECT_EQ(m.rule_count(), 5u);

  ::verided::testing::DiagCapture capture;
  // Adding a rule to an unknown framework registers it with that rule alone and without the
  // built-in ones, hence one finding. The later add_framework swaps in the five built-in rules,
  // and H-1 is lost.
  m.add_rule(custom_rule(ComplianceFramework::hipaa(), "H-1", CheckStatus::Pass));
  EXPECT_EQ(capture.with_message("Attempted to add rule to unregistered framework; registering framework first").size(),
            1u);
  EXPECT_EQ(m.evaluate(ComplianceFramework::hipaa(), {}).findings.size(), 1u);
  m.add_framework(ComplianceFramework::hipaa());
  EXPECT_EQ(m.evaluate(ComplianceFramework::hipaa(), {}).findings.size(), 5u);

  const auto custom = ComplianceFramework::custom("Internal");
  m.add_framework(custom);
  FrameworkReport empty = m.evaluate(custom, {});
  EXPECT_TRUE(empty.findings.empty());
  // A registered framework without rules passes, unlike an unregistered one, which is
  // NotApplicable.
  EXPECT_EQ(empty.overall_status, CheckStatus::Pass);
  EXPECT_EQ(custom.display(), "Custom(Internal)");
  EXPECT_FALSE(custom == ComplianceFramework::custom("internal"));

  // Rules sharing an id are both kept. Their NotApplicable findings are listed but enter none of
  // the three counts, so the overall status stays Pass.
  m.add_rule(custom_rule(custom, "C-1", CheckStatus::NotApplicable));
  m.add_rule(custom_rule(custom, "C-1", CheckStatus::NotApplicable));
  FrameworkReport na = m.evaluate(custom, {});
  ASSERT_EQ(na.findings.size(), 2u);
  EXPECT_EQ(na.pass_count + na.fail_count + na.warning_count, 0u);
  EXPECT_EQ(na.overall_status, CheckStatus::Pass);
  // SOC 2, HIPAA and the custom framework; registering one again doesn't add an entry.
  EXPECT_EQ(m.frameworks().size(), 3u);
}

}  // namespace
}  // namespace verided::enterprise::compliance
