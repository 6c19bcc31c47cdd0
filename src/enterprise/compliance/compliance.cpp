/*
 * Builds the rule catalogues of four compliance frameworks and evaluates them against a context of
 * yes/no facts. Most rules come from constant tables whose rows name one fact; rules that weigh
 * two facts are built from small check functions. The manager keeps a list of frameworks with
 * their rules, filled by `add_framework` and `add_rule`, and `evaluate` runs one framework's rules
 * in order and folds their results into a report. Register a framework before adding rules to it,
 * because registering replaces the rules it holds.
 */
#include "enterprise/compliance/compliance.hpp"

#include <array>
#include <chrono>

#include "core/case_mapping.hpp"
#include "observability/diag.hpp"

namespace verided::enterprise::compliance {

namespace {

using Ctx = ComplianceContext;
constexpr std::string_view kComplianceTarget = "verided_enterprise::compliance::manager";

// A pass carries no recommendation, while `failed` and `warned` require one, so every finding made
// through these helpers that is not a pass tells the reader what to do.
CheckResult passed(std::string details) { return {std::move(details), std::nullopt, CheckStatus::Pass}; }
CheckResult failed(std::string details, std::string fix) { return {std::move(details), std::move(fix), CheckStatus::Fail}; }
CheckResult warned(std::string details, std::string fix) {
  return {std::move(details), std::move(fix), CheckStatus::Warning};
}

// A rule that reads one fact: pass or fail with fixed texts.
struct SingleFactRule {
  const char* id;
  const char* name;
  const char* description;
  RuleSeverity severity;
  // A pointer to member, so a row selects the fact to read without a function of its own.
  bool Ctx::*fact;
  const char* pass_details;
  const char* fail_details;
  const char* fix;
};

// Wraps the callable in a FunctionCheck, which lets table rows and the two-fact checks reach
// `evaluate` through the same interface.
ComplianceRule rule_from(ComplianceFramework framework, const char* id, const char* name, const char* description,
                         RuleSeverity severity, std::function<CheckResult(const Ctx&)> check) {
  return {id, name, description, std::move(framework), std::make_unique<FunctionCheck>(std::move(check)), severity};
}

// The lambda captures the row by value. It copies only pointers to string literals, which live for
// the whole program, so the rule does not depend on the reference passed in.
ComplianceRule single_fact(ComplianceFramework framework, const SingleFactRule& r) {
  return rule_from(std::move(framework), r.id, r.name, r.description, r.severity, [r](const Ctx& c) {
    return c.*r.fact ? passed(r.pass_details) : failed(r.fail_details, r.fix);
  });
}

// Pass with both facts; a warning while only the first holds; a failure without it.
std::function<CheckResult(const Ctx&)> layered(bool Ctx::*general, bool Ctx::*specific, const char* pass_details,
                                               const char* warn_details, const char* warn_fix,
                                               const char* fail_details, const char* fail_fix) {
  // The captured texts are pointers and must outlive the rule; the callers pass string literals.
  return [=](const Ctx& c) {
    // The general fact is tested first, so a specific fact without it is still a failure. For
    // HIPAA-001, phi_access_controls set while access_control_enabled is unset gives Fail, not
    // Warning.
    if (!(c.*general)) return failed(fail_details, fail_fix);
    if (!(c.*specific)) return warned(warn_details, warn_fix);
    return passed(pass_details);
  };
}

// Passes only when both facts hold and has no middle result: one fact out of two fails exactly as
// none does. `layered` and `soc2_encryption` are the forms that can warn.
std::function<CheckResult(const Ctx&)> both(bool Ctx::*a, bool Ctx::*b, const char* pass_details,
                                            const char* fail_details, const char* fix) {
  return [=](const Ctx& c) { return c.*a && c.*b ? passed(pass_details) : failed(fail_details, fix); };
}

constexpr auto kCritical = RuleSeverity::Critical;
constexpr auto kHigh = RuleSeverity::High;

// Rows are turned into rules in this order, which is also the order of the findings in a report.
// The array size must equal the number of rows: a size too large compiles, but leaves rows with
// null pointers that the rule builders would then read.
const std::array<SingleFactRule, 7> kGdprRules = {{
    {"GDPR-001", "Data Encryption at Rest", "Personal data must be encrypted when stored (GDPR Article 32)", kCritical,
     &Ctx::encryption_at_rest, "Data encryption at rest is enabled", "Data encryption at rest is not enabled",
     "Enable encryption at rest for all stored personal data (AES-256 or equivalent)"},
    {"GDPR-002", "Data Encryption in Transit", "Personal data must be encrypted during transmission (GDPR Article 32)",
     kCritical, &Ctx::encryption_in_transit, "Data encryption in transit (TLS) is enabled",
     "Data encryption in transit is not enabled", "Enable TLS 1.2+ for all data transmissions containing personal data"},
    {"GDPR-003", "Audit Logging Enabled", "Processing activities must be logged for accountability (GDPR Article 5(2))",
     kHigh, &Ctx::audit_logging_enabled, "Audit logging is enabled for data processing activities",
     "Audit logging is not enabled",
     "Enable comprehensive audit logging for all personal data processing operations"},
    {"GDPR-004", "Right to Erasure", "Data subjects must be able to request deletion (GDPR Article 17)", kHigh,
     &Ctx::data_deletion_capable, "Data deletion capability is available (right to erasure)",
     "No data deletion capability configured",
     "Implement data deletion mechanisms to support GDPR Article 17 (Right to Erasure)"},
    {"GDPR-005", "Data Retention Policies",
     "Data retention periods must be defined and enforced (GDPR Article 5(1)(e))", kHigh,
     &Ctx::data_retention_configured, "Data retention policies are configured",
     "No data retention policies configured",
     "Configure data retention policies with defined periods and automatic purge schedules"},
    {"GDPR-006", "Access Control Enabled", "Access to personal data must be restricted (GDPR Article 25)", kCritical,
     &Ctx::access_control_enabled, "Access control is enabled for personal data", "Access control is not configured",
     "Enable RBAC or ABAC to restrict access to personal data on a need-to-know basis"},
    {"GDPR-007", "Data Processing Consent Tracking",
     "Consent for data processing must be tracked and verifiable (GDPR Article 7)", kHigh,
     &Ctx::consent_tracking_enabled, "Consent tracking is enabled for data processing activities",
     "Consent tracking is not enabled",
     "Implement consent management to track and verify data subject consent per GDPR Article 7"},
}};

// Holds the SOC2 rules that read a single fact. SOC2-005 reads two and is appended by
// `soc2_rules`.
const std::array<SingleFactRule, 4> kSoc2SingleRules = {{
    {"SOC2-001", "Access Control", "Logical access is restricted to authorized users (CC6.1)", kCritical,
     &Ctx::access_control_enabled, "Logical access controls are configured (CC6.1)",
     "Logical access controls are not configured", "Implement RBAC/ABAC access controls per SOC2 CC6.1"},
    {"SOC2-002", "Audit Logging", "System activity is monitored and logged (CC7.2)", kHigh,
     &Ctx::audit_logging_enabled, "System activity monitoring and logging is enabled (CC7.2)",
     "Audit logging is not enabled for system monitoring", "Enable comprehensive audit logging per SOC2 CC7.2"},
    {"SOC2-003", "Change Management", "Changes are authorized and managed (CC8.1)", kHigh,
     &Ctx::change_management_enabled, "Change management processes are in place (CC8.1)",
     "Change management processes are not configured",
     "Implement change management controls including approval workflows per SOC2 CC8.1"},
    {"SOC2-004", "Incident Response", "Security incidents are identified and responded to (CC7.4)", kHigh,
     &Ctx::incident_response_configured, "Incident response procedures are configured (CC7.4)",
     "Incident response procedures are not configured", "Define and document incident response plan per SOC2 CC7.4"},
}};

// Treats the two facts alike, unlike `layered`: either one alone gives a warning. Encryption in
// transit without encryption at rest is therefore Warning here, while the same context fails
// HIPAA-003, which uses `both`.
CheckResult soc2_encryption(const Ctx& c) {
  if (c.encryption_at_rest && c.encryption_in_transit)
    return passed("Data encryption at rest and in transit is enabled (CC6.7)");
  // Reached only when the facts are not both set, so this is true for exactly one of them.
  if (c.encryption_at_rest || c.encryption_in_transit)
    return warned("Partial encryption coverage: encryption is not enabled for both at rest and in transit",
                  "Ensure encryption is enabled for both data at rest and in transit per SOC2 CC6.7");
  return failed("Data encryption is not enabled", "Enable encryption for data at rest and in transit per SOC2 CC6.7");
}

// `hipaa_rules` picks these rows by index to interleave them with the two-fact rules, so
// reordering or inserting a row here changes which rule lands at which place there.
const std::array<SingleFactRule, 3> kHipaaSingleRules = {{
    {"HIPAA-002", "Audit Trails", "All PHI access must be logged and auditable (164.312(b))", kCritical,
     &Ctx::audit_logging_enabled, "Audit trails for PHI access are enabled (45 CFR 164.312(b))",
     "Audit trails for PHI access are not enabled",
     "Enable audit logging to track all PHI access and modifications per 164.312(b)"},
    {"HIPAA-004", "Minimum Necessary Access", "PHI access must be limited to the minimum necessary (164.502(b))", kHigh,
     &Ctx::minimum_necessary_access, "Minimum necessary access principle is enforced (45 CFR 164.502(b))",
     "Minimum necessary access principle is not enforced",
     "Implement policies to limit PHI access to minimum necessary per 164.502(b)"},
    {"HIPAA-005", "Breach Notification Readiness", "Breach notification procedures must be established (164.404)",
     kHigh, &Ctx::breach_notification_ready, "Breach notification readiness is configured (45 CFR 164.404)",
     "Breach notification procedures are not configured",
     "Establish breach notification procedures per HIPAA Breach Notification Rule 164.404"},
}};

// PCIDSS-001 and PCIDSS-002 read two facts each and are built in `pci_dss_rules`, which puts them
// ahead of these rows.
const std::array<SingleFactRule, 3> kPciSingleRules = {{
    {"PCIDSS-003", "Audit Trails", "Access to cardholder data must be tracked and monitored (Requirement 10)", kHigh,
     &Ctx::audit_logging_enabled, "Audit trails for cardholder data access are enabled (PCI-DSS Req. 10)",
     "Audit trails are not enabled",
     "Enable comprehensive audit logging for all access to cardholder data per PCI-DSS Requirement 10"},
    {"PCIDSS-004", "Network Segmentation", "Cardholder data environment must be segmented (Requirement 1)", kHigh,
     &Ctx::network_segmentation, "Network segmentation is configured (PCI-DSS Req. 1)",
     "Network segmentation is not configured",
     "Implement network segmentation to isolate the cardholder data environment per PCI-DSS Requirement 1"},
    {"PCIDSS-005", "Vulnerability Management", "Vulnerability management program must be maintained (Requirement 6)",
     kHigh, &Ctx::vulnerability_management, "Vulnerability management processes are in place (PCI-DSS Req. 6)",
     "Vulnerability management is not configured",
     "Implement vulnerability management including regular scanning per PCI-DSS Requirement 6"},
}};

// Builds a new set of rules on every call, so each manager owns its rules and can extend them
// without affecting another.
std::vector<ComplianceRule> catalogue_of(const ComplianceFramework& f) {
  switch (f.kind()) {
    case ComplianceFramework::Kind::Gdpr: return gdpr_rules();
    case ComplianceFramework::Kind::Soc2: return soc2_rules();
    case ComplianceFramework::Kind::Hipaa: return hipaa_rules();
    case ComplianceFramework::Kind::PciDss: return pci_dss_rules();
    // A custom framework has no built-in rules; its rules arrive through `add_rule`.
    case ComplianceFramework::Kind::Custom: return {};
  }
  return {};
}

// The cast fixes the resolution at nanoseconds, since the tick of system_clock differs between
// platforms.
core::UtcNanos compliance_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

// Text for people and for diagnostics. A custom name is wrapped, so a custom framework named
// "GDPR" shows as "Custom(GDPR)" and cannot be mistaken for the built-in one. `framework_name`
// gives the bare form.
std::string ComplianceFramework::display() const {
  switch (kind_) {
    case Kind::Gdpr: return "GDPR";
    case Kind::Soc2: return "SOC2";
    case Kind::Hipaa: return "HIPAA";
    case Kind::PciDss: return "PCI-DSS";
    case Kind::Custom: return "Custom(" + name_ + ")";
  }
  return {};
}

// The severity's number is the index, so the texts must follow the declaration order of
// RuleSeverity, and a new enumerator needs its text at the matching position.
std::string_view severity_text(RuleSeverity s) {
  constexpr std::string_view kTexts[] = {"Info", "Low", "Medium", "High", "Critical"};
  return kTexts[static_cast<std::size_t>(s)];
}

// Indexed by the status's number in the same way, so the texts must keep the declaration order of
// CheckStatus.
std::string_view check_status_text(CheckStatus s) {
  constexpr std::string_view kTexts[] = {"pass", "fail", "warning", "not_applicable"};
  return kTexts[static_cast<std::size_t>(s)];
}

// The one mapping from fact names to members, which `set` searches; a fact missing here cannot be
// set by name. The table is built on the first call, which the language makes safe between
// threads, and the returned reference stays valid until the program exits.
const std::vector<std::pair<std::string_view, bool Ctx::*>>& ComplianceContext::keys() {
  static const std::vector<std::pair<std::string_view, bool Ctx::*>> kKeys = {
      {"encryption_at_rest", &Ctx::encryption_at_rest},
      {"encryption_in_transit", &Ctx::encryption_in_transit},
      {"audit_logging_enabled", &Ctx::audit_logging_enabled},
      {"access_control_enabled", &Ctx::access_control_enabled},
      {"data_deletion_capable", &Ctx::data_deletion_capable},
      {"data_retention_configured", &Ctx::data_retention_configured},
      {"consent_tracking_enabled", &Ctx::consent_tracking_enabled},
      {"change_management_enabled", &Ctx::change_management_enabled},
      {"incident_response_configured", &Ctx::incident_response_configured},
      {"minimum_necessary_access", &Ctx::minimum_necessary_access},
      {"breach_notification_ready", &Ctx::breach_notification_ready},
      {"network_segmentation", &Ctx::network_segmentation},
      {"vulnerability_management", &Ctx::vulnerability_management},
      {"phi_access_controls", &Ctx::phi_access_controls},
      {"cardholder_data_encrypted", &Ctx::cardholder_data_encrypted},
      {"cardholder_access_restricted", &Ctx::cardholder_access_restricted},
  };
  return kKeys;
}

// Names must match exactly, case included. An unknown name changes nothing and returns false,
// which leaves it to the caller to report a misspelt fact.
bool ComplianceContext::set(std::string_view key, bool value) {
  for (const auto& [name, member] : keys())
    if (name == key) {
      this->*member = value;
      return true;
    }
  return false;
}

// Each row becomes a rule that owns its check, so the result can be moved into a manager or
// extended freely.
std::vector<ComplianceRule> gdpr_rules() {
  std::vector<ComplianceRule> out;
  for (const SingleFactRule& r : kGdprRules) out.push_back(single_fact(ComplianceFramework::gdpr(), r));
  return out;
}

std::vector<ComplianceRule> soc2_rules() {
  std::vector<ComplianceRule> out;
  for (const SingleFactRule& r : kSoc2SingleRules) out.push_back(single_fact(ComplianceFramework::soc2(), r));
  // Added after the table rows so that the findings run from SOC2-001 to SOC2-005.
  out.push_back(rule_from(ComplianceFramework::soc2(), "SOC2-005", "Data Encryption",
                          "Data is protected by encryption at rest and in transit (CC6.7)", kCritical, soc2_encryption));
  return out;
}

// Pushes the rules one by one in the order of their ids, because the two-fact rules 001 and 003
// fall between rows of the table. The vector's order is the order of the report.
std::vector<ComplianceRule> hipaa_rules() {
  const auto hipaa = ComplianceFramework::hipaa();
  std::vector<ComplianceRule> out;
  // Three results are possible: Pass with both facts, Warning with general access control alone,
  // and Fail without general access control.
  out.push_back(rule_from(
      hipaa, "HIPAA-001", "PHI Access Controls",
      "Access to PHI must be restricted to authorized personnel (164.312(a)(1))", kCritical,
      layered(&Ctx::access_control_enabled, &Ctx::phi_access_controls,
              "PHI access controls are enabled (45 CFR 164.312(a)(1))",
              "General access control is enabled but PHI-specific controls are not configured",
              "Enable PHI-specific access controls per HIPAA Security Rule 164.312(a)(1)",
              "PHI access controls are not enabled",
              "Implement access controls to restrict PHI access per HIPAA Security Rule 164.312(a)(1)")));
  out.push_back(single_fact(hipaa, kHipaaSingleRules[0]));
  out.push_back(rule_from(hipaa, "HIPAA-003", "PHI Encryption",
                          "PHI must be encrypted at rest and in transit (164.312(a)(2)(iv))", kCritical,
                          both(&Ctx::encryption_at_rest, &Ctx::encryption_in_transit,
                               "PHI encryption at rest and in transit is enabled (45 CFR 164.312(a)(2)(iv))",
                               "PHI encryption is not fully enabled",
                               "Enable encryption for PHI at rest and in transit per 164.312(a)(2)(iv) and "
                               "164.312(e)(1)")));
  // Rows 1 and 2 are HIPAA-004 and HIPAA-005; row 0, HIPAA-002, was placed above.
  out.push_back(single_fact(hipaa, kHipaaSingleRules[1]));
  out.push_back(single_fact(hipaa, kHipaaSingleRules[2]));
  return out;
}

std::vector<ComplianceRule> pci_dss_rules() {
  const auto pci = ComplianceFramework::pci_dss();
  std::vector<ComplianceRule> out;
  // General encryption at rest is not enough for this rule, nor is the cardholder fact by itself;
  // each alone gives Fail.
  out.push_back(rule_from(pci, "PCIDSS-001", "Cardholder Data Encryption",
                          "Stored cardholder data must be encrypted (Requirement 3)", kCritical,
                          both(&Ctx::cardholder_data_encrypted, &Ctx::encryption_at_rest,
                               "Cardholder data is encrypted at rest (PCI-DSS Req. 3)",
                               "Cardholder data encryption is not fully configured",
                               "Encrypt all stored cardholder data using strong cryptography per PCI-DSS "
                               "Requirement 3")));
  // Only the cardholder-specific fact separates a warning from a pass here; without general access
  // control the rule fails whatever that fact says.
  out.push_back(rule_from(
      pci, "PCIDSS-002", "Access Restriction", "Access to cardholder data must be restricted (Requirement 7)",
      kCritical,
      layered(&Ctx::access_control_enabled, &Ctx::cardholder_access_restricted,
              "Access to cardholder data is restricted on a need-to-know basis (PCI-DSS Req. 7)",
              "General access control is enabled but cardholder-specific restrictions are not configured",
              "Restrict access to cardholder data to only authorized personnel per PCI-DSS Requirement 7",
              "Access to cardholder data is not restricted",
              "Implement access controls restricting cardholder data access per PCI-DSS Requirement 7")));
  for (const SingleFactRule& r : kPciSingleRules) out.push_back(single_fact(pci, r));
  return out;
}

// Searches linearly and returns null for a framework that is not registered. The pointer leads
// into the manager's own entry, so use it before `frameworks_` is changed again.
std::vector<ComplianceRule>* ComplianceManager::rules_of(const ComplianceFramework& framework) {
  for (auto& [f, rules] : frameworks_)
    if (f == framework) return &rules;
  return nullptr;
}

const std::vector<ComplianceRule>* ComplianceManager::rules_of(const ComplianceFramework& framework) const {
  for (const auto& [f, rules] : frameworks_)
    if (f == framework) return &rules;
  return nullptr;
}

// Registering a framework again resets it: its rules are replaced by a new catalogue and those
// added through `add_rule` are dropped, but it keeps its place in the order. For a custom
// framework the new catalogue is empty.
void ComplianceManager::add_framework(ComplianceFramework framework) {
  std::vector<ComplianceRule> rules = catalogue_of(framework);
  if (auto* held = rules_of(framework)) {
    *held = std::move(rules);
    return;
  }
  frameworks_.emplace_back(std::move(framework), std::move(rules));
}

// Appends without comparing ids, so a rule added twice is evaluated and reported twice. For an
// unregistered framework it creates an entry holding just this rule, not the built-in catalogue: a
// first GDPR rule added this way gives one rule, and a later `add_framework` replaces it with the
// seven built-in ones.
void ComplianceManager::add_rule(ComplianceRule rule) {
  if (auto* held = rules_of(rule.framework)) {
    held->push_back(std::move(rule));
    return;
  }
  observability::emit(observability::Level::Warn, kComplianceTarget,
                      "Attempted to add rule to unregistered framework; registering framework first",
                      {{"framework", rule.framework.display()}, {"rule_id", rule.id}});
  // Copied out before the rule is moved into the vector, because the new entry needs both.
  ComplianceFramework framework = rule.framework;
  std::vector<ComplianceRule> rules;
  // Pushed instead of passed in braces, since an initializer list would copy the rule and not move
  // it.
  rules.push_back(std::move(rule));
  frameworks_.emplace_back(std::move(framework), std::move(rules));
}

// Runs the rules in their stored order and keeps one finding for each. The manager is not
// modified, and the result depends only on the rules, the context and the clock.
FrameworkReport ComplianceManager::evaluate(const ComplianceFramework& framework,
                                            const ComplianceContext& context) const {
  FrameworkReport report;
  report.framework = framework;
  const auto* rules = rules_of(framework);
  if (rules == nullptr) {
    // An unregistered framework is not an error for the caller: the report comes back with no
    // findings and zero counts, and its status tells it apart from an evaluated one.
    observability::emit(observability::Level::Warn, kComplianceTarget,
                        "Evaluating unregistered framework; returning empty report",
                        {{"framework", framework.display()}});
    report.timestamp = compliance_now();
    // Nothing was checked, so the report must not read as a pass.
    report.overall_status = CheckStatus::NotApplicable;
    return report;
  }
  report.findings.reserve(rules->size());
  for (const ComplianceRule& rule : *rules) {
    CheckResult result = rule.check->check(context);
    // Each comparison adds 0 or 1. A NotApplicable result is counted nowhere but still listed, so
    // the three counts can add up to less than the number of findings.
    report.pass_count += result.status == CheckStatus::Pass;
    report.fail_count += result.status == CheckStatus::Fail;
    report.warning_count += result.status == CheckStatus::Warning;
    // The id and name are copied because the rule stays with the manager; the texts are moved
    // because the result is discarded after this step.
    report.findings.push_back({rule.id, rule.name, std::move(result.details), std::move(result.recommendation),
                               result.status, rule.severity});
  }
  // The worst result decides, not the majority: five passes, one warning and one failure give
  // Fail, and six passes with one warning give Warning.
  report.overall_status = report.fail_count > 0      ? CheckStatus::Fail
                          : report.warning_count > 0 ? CheckStatus::Warning
                                                     : CheckStatus::Pass;
  // Taken after the last check, so the time marks the end of the evaluation.
  report.timestamp = compliance_now();
  return report;
}

// Reports come in registration order. Each goes through `evaluate` and so has its own timestamp,
// and the reports of one call can differ slightly in time.
std::vector<FrameworkReport> ComplianceManager::evaluate_all(const ComplianceContext& context) const {
  std::vector<FrameworkReport> out;
  for (const auto& [framework, rules] : frameworks_) out.push_back(evaluate(framework, context));
  return out;
}

// Returns copies in registration order, so the caller may keep them while the manager changes.
std::vector<ComplianceFramework> ComplianceManager::frameworks() const {
  std::vector<ComplianceFramework> out;
  for (const auto& [framework, rules] : frameworks_) out.push_back(framework);
  return out;
}

// Sums over all registered frameworks, counting a rule once for each time it was added. With only
// GDPR and SOC2 registered and nothing added, this is 7 + 5 = 12.
std::size_t ComplianceManager::rule_count() const {
  std::size_t n = 0;
  for (const auto& [framework, rules] : frameworks_) n += rules.size();
  return n;
}

// Never fails: text that names no built-in framework becomes a custom one, so a caller that wants
// to refuse unknown names has to check the kind. Case is ignored but white space is not trimmed,
// so "PCI-DSS" is the built-in framework while "PCI DSS" is custom.
ComplianceFramework parse_framework(std::string_view text) {
  const std::string lower = core::case_mapping::lower_case(text);
  if (lower == "gdpr") return ComplianceFramework::gdpr();
  if (lower == "soc2") return ComplianceFramework::soc2();
  if (lower == "hipaa") return ComplianceFramework::hipaa();
  if (lower == "pcidss" || lower == "pci-dss" || lower == "pci_dss") return ComplianceFramework::pci_dss();
  // Uses the text as given, not the lowered copy, so a custom name keeps its case.
  return ComplianceFramework::custom(std::string(text));
}

// The short lower-case name of a built-in framework, which `parse_framework` reads back as the
// same framework. Here PCI-DSS is "pcidss", whereas `display` gives "PCI-DSS", and a custom name
// is returned unwrapped.
std::string framework_name(const ComplianceFramework& framework) {
  switch (framework.kind()) {
    case ComplianceFramework::Kind::Gdpr: return "gdpr";
    case ComplianceFramework::Kind::Soc2: return "soc2";
    case ComplianceFramework::Kind::Hipaa: return "hipaa";
    case ComplianceFramework::Kind::PciDss: return "pcidss";
    case ComplianceFramework::Kind::Custom: return framework.name();
  }
  return framework.name();
}

}  // namespace verided::enterprise::compliance
