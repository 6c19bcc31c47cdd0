// The compliance manager: which requirements of a regulatory framework a deployment meets,
// given sixteen yes/no facts about it. Frameworks hold ordered rules (built-in catalogues
// for GDPR, SOC2, HIPAA and PCI-DSS, or rules of the caller's own); evaluating one runs
// every rule's check and reports one finding per rule with counts and an overall status.
// No lock of its own: additions need exclusive access; evaluations only read. Frameworks
// are kept in the order they were first registered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time.hpp"

namespace verided::enterprise::compliance {

class ComplianceFramework {
 public:
  enum class Kind : std::uint8_t { Gdpr, Soc2, Hipaa, PciDss, Custom };

  static ComplianceFramework gdpr() { return ComplianceFramework(Kind::Gdpr, {}); }
  static ComplianceFramework soc2() { return ComplianceFramework(Kind::Soc2, {}); }
  static ComplianceFramework hipaa() { return ComplianceFramework(Kind::Hipaa, {}); }
  static ComplianceFramework pci_dss() { return ComplianceFramework(Kind::PciDss, {}); }
  // Names compare byte for byte, so case matters.
  static ComplianceFramework custom(std::string name) { return ComplianceFramework(Kind::Custom, std::move(name)); }

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  // "GDPR", "SOC2", "HIPAA", "PCI-DSS" or "Custom({name})".
  std::string display() const;

  friend bool operator==(const ComplianceFramework&, const ComplianceFramework&) = default;

 private:
  ComplianceFramework(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_;
  std::string name_;
};

// A framework from its name: "gdpr", "soc2", "hipaa" and "pcidss" (also "pci-dss",
// "pci_dss") in any case; any other text is a custom framework holding the text as given.
ComplianceFramework parse_framework(std::string_view text);
// "gdpr", "soc2", "hipaa", "pcidss", or the custom name.
std::string framework_name(const ComplianceFramework& framework);

enum class RuleSeverity : std::uint8_t { Info, Low, Medium, High, Critical };
std::string_view severity_text(RuleSeverity s);  // "Info" ... "Critical"

enum class CheckStatus : std::uint8_t { Pass, Fail, Warning, NotApplicable };
std::string_view check_status_text(CheckStatus s);  // "pass", "fail", "warning", "not_applicable"

struct ComplianceContext {
  bool encryption_at_rest = false;
  bool encryption_in_transit = false;
  bool audit_logging_enabled = false;
  bool access_control_enabled = false;
  bool data_deletion_capable = false;
  bool data_retention_configured = false;
  bool consent_tracking_enabled = false;
  bool change_management_enabled = false;
  bool incident_response_configured = false;
  bool minimum_necessary_access = false;
  bool breach_notification_ready = false;
  bool network_segmentation = false;
  bool vulnerability_management = false;
  bool phi_access_controls = false;
  bool cardholder_data_encrypted = false;
  bool cardholder_access_restricted = false;

  // The keys in their order, with the member each names.
  static const std::vector<std::pair<std::string_view, bool ComplianceContext::*>>& keys();
  // Sets one fact by its key; false for an unknown key.
  bool set(std::string_view key, bool value);
};

struct CheckResult {
  std::string details;
  std::optional<std::string> recommendation;
  CheckStatus status = CheckStatus::Pass;
};

class ComplianceCheck {
 public:
  virtual ~ComplianceCheck() = default;
  // Cannot fail: a failure inside is the check's own result.
  virtual CheckResult check(const ComplianceContext& context) const = 0;
};

// A check made of a function; it must be callable from any thread.
class FunctionCheck final : public ComplianceCheck {
 public:
  explicit FunctionCheck(std::function<CheckResult(const ComplianceContext&)> fn) : fn_(std::move(fn)) {}
  CheckResult check(const ComplianceContext& context) const override { return fn_(context); }

 private:
  std::function<CheckResult(const ComplianceContext&)> fn_;
};

struct ComplianceRule {
  std::string id;
  std::string name;
  std::string description;
  ComplianceFramework framework;
  std::unique_ptr<ComplianceCheck> check;
  RuleSeverity severity = RuleSeverity::Medium;
};

struct RuleFinding {
  std::string rule_id;
  std::string rule_name;
  std::string details;
  std::optional<std::string> recommendation;
  CheckStatus status = CheckStatus::Pass;
  RuleSeverity severity = RuleSeverity::Medium;
};

struct FrameworkReport {
  std::vector<RuleFinding> findings;
  ComplianceFramework framework = ComplianceFramework::gdpr();
  std::uint64_t pass_count = 0;
  std::uint64_t fail_count = 0;
  std::uint64_t warning_count = 0;
  core::UtcNanos timestamp{};
  CheckStatus overall_status = CheckStatus::Pass;
};

std::vector<ComplianceRule> gdpr_rules();
std::vector<ComplianceRule> soc2_rules();
std::vector<ComplianceRule> hipaa_rules();
std::vector<ComplianceRule> pci_dss_rules();

class ComplianceManager {
 public:
  // Registers the framework with a fresh copy of its catalogue (an empty list for a custom
  // one), replacing whatever it held.
  void add_framework(ComplianceFramework framework);
  // Appends to the rule's framework, registering it with only this rule (and a warning)
  // when it is not registered yet.
  void add_rule(ComplianceRule rule);
  // An unregistered framework gives an empty report whose overall status is NotApplicable,
  // since nothing was checked, and a warning.
  FrameworkReport evaluate(const ComplianceFramework& framework, const ComplianceContext& context) const;
  std::vector<FrameworkReport> evaluate_all(const ComplianceContext& context) const;
  std::vector<ComplianceFramework> frameworks() const;
  std::size_t rule_count() const;

 private:
  std::vector<ComplianceRule>* rules_of(const ComplianceFramework& framework);
  const std::vector<ComplianceRule>* rules_of(const ComplianceFramework& framework) const;

  std::vector<std::pair<ComplianceFramework, std::vector<ComplianceRule>>> frameworks_;
};

}  // namespace verided::enterprise::compliance
