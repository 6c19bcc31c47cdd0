// ComplianceCheckNode: a record's top-level keys (and, for one PCI DSS rule, its whole
// debug text) against a fixed GDPR, PCI DSS, HIPAA and SOX rule catalogue, with one
// remedy per broken rule and a score over three checks per listed regulation.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/security/security_common.hpp"
#include "nodes/security/security_nodes.hpp"
#include "nodes/text_helpers.hpp"
#include "regex/regex.hpp"

namespace verided::nodes::security {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;
using Keys = std::initializer_list<std::string_view>;

// The order carries meaning: a word's position here is the case number in `evaluate` and the row
// in `kRulesOfType`. Moving or inserting a word means changing both.
constexpr std::array<std::string_view, 4> kRegulationWords{"gdpr", "pci_dss", "hipaa", "sox"};

// `check_type` narrows the rules to those of one kind; absent, every rule runs. A type no
// rule has would check nothing and report it as compliant, so only the known words are taken.
const workflow::NodeSettings& compliance_settings() {
  using settings::SettingKind;
  // The `check_type` words must stay in the order of the `CheckType` enumerators, because
  // `run_compliance` casts the word's position straight to that enum.
  static const workflow::NodeSettings declared{{
      {.key = "data", .kind = SettingKind::Object, .description = "Data object to check for compliance", .required = true},
      {.key = "regulations",
       .kind = SettingKind::Words,
       .description = "Regulation names: gdpr, pci_dss, hipaa, sox",
       .required = true,
       .words = words_of(kRegulationWords)},
      {.key = "check_type",
       .kind = SettingKind::Word,
       .description = "data_handling, retention, or access_control: only the rules of that kind run (absent: every "
                      "rule)",
       .words = {"data_handling", "retention", "access_control"}},
  }};
  return declared;
}

std::vector<workflow::ParamDef> compliance_outputs(builtin::Describe d) {
  return builtin::make_params({{"compliant", K::Boolean, false, std::nullopt, ""},
                               {"violations", workflow::ParamType::array_of(K::String), false, std::nullopt, ""},
                               {"recommendations", workflow::ParamType::array_of(K::String), false, std::nullopt, ""},
                               {"compliance_score", K::Float, false, std::nullopt, ""}},
                              d);
}

// Only the presence of a top-level key counts; the value stored under it plays no part.
bool has_any(const ValueMap& record, Keys keys) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view key) { return record.contains(key); });
}

// The kinds of rule, in the order of the `check_type` words.
enum class CheckType { DataHandling, Retention, AccessControl };

// How many rules of each kind a regulation has, in the order of kRegulationWords.
constexpr std::array<std::array<std::int64_t, 3>, 4> kRulesOfType{{{2, 1, 0}, {2, 1, 0}, {1, 0, 2}, {0, 0, 2}}};

// The two lists run in parallel, with the remedy for a violation at the same index. They hold
// views, so the texts must outlive the findings; the rule functions pass string literals, which
// do, while a string built on the spot would dangle.
struct Findings {
  std::optional<CheckType> only;  // none: every kind
  std::vector<std::string_view> violations;
  std::vector<std::string_view> recommendations;

  void add(CheckType type, std::string_view violation, std::string_view recommendation) {
    // Filtering in this one place lets the rule functions report every broken rule without looking
    // at `only`.
    if (only && *only != type) return;
    violations.push_back(violation);
    recommendations.push_back(recommendation);
  }
};

// A rule broken when none of its satisfying keys is present.
void key_rule(Findings& f, CheckType type, const ValueMap& record, Keys satisfying, std::string_view violation,
              std::string_view recommendation) {
  if (!has_any(record, satisfying)) f.add(type, violation, recommendation);
}

// The rules apply only if the record has at least one personal-data key. Without one, the empty
// findings make all checks of this regulation pass. A record with just `email` and `consent`
// breaks two of the three rules.
Findings gdpr(const ValueMap& r, std::optional<CheckType> only) {
  Findings f{only};
  if (!has_any(r, {"email", "phone", "address", "name", "date_of_birth", "ssn", "national_id", "passport",
                   "ip_address", "location"}))
    return f;
  key_rule(f, CheckType::DataHandling, r, {"consent", "consent_given"}, "GDPR Art. 6: PII data present without consent tracking",
           "Add consent_given field with timestamp to track data subject consent");
  key_rule(f, CheckType::DataHandling, r, {"processing_purpose", "purpose"}, "GDPR Art. 5(1)(b): No processing purpose specified for PII data",
           "Add processing_purpose field to document lawful basis");
  key_rule(f, CheckType::Retention, r, {"retention_period", "expires_at"}, "GDPR Art. 5(1)(e): No data retention period specified",
           "Add retention_period or expires_at to ensure storage limitation");
  return f;
}

// Works like `gdpr` with health-data keys as the trigger. `date_of_birth` and `ssn` are in both
// trigger lists, so one such key can bring findings under both regulations.
Findings hipaa(const ValueMap& r, std::optional<CheckType> only) {
  Findings f{only};
  if (!has_any(r, {"medical_record", "diagnosis", "treatment", "prescription", "lab_result", "patient_name",
                   "patient_id", "health_plan", "dob", "date_of_birth", "ssn"}))
    return f;
  key_rule(f, CheckType::DataHandling, r, {"encrypted"}, "HIPAA 164.312(a)(2)(iv): PHI data must be encrypted",
           "Encrypt all PHI data at rest and in transit");
  key_rule(f, CheckType::AccessControl, r, {"access_level", "authorized_users"}, "HIPAA 164.312(a)(1): No access control specified for PHI",
           "Add access_level or authorized_users field for PHI records");
  key_rule(f, CheckType::AccessControl, r, {"audit_log", "last_accessed_by"}, "HIPAA 164.312(b): No audit trail for PHI access",
           "Implement audit logging for all PHI access");
  return f;
}

// Has two rules, while a run without `check_type` counts three checks, so even a record that
// breaks both still passes one of three.
Findings sox(const ValueMap& r, std::optional<CheckType> only) {
  Findings f{only};
  if (!has_any(r, {"revenue", "expense", "balance", "transaction", "ledger", "account_balance", "financial_report",
                   "audit"}))
    return f;
  key_rule(f, CheckType::AccessControl, r, {"audit_trail", "modified_by"}, "SOX Section 302: Financial data must have audit trail",
           "Add audit_trail with modifier identity and timestamp");
  key_rule(f, CheckType::AccessControl, r, {"approved_by", "approval_status"},
           "SOX Section 404: No internal control evidence for financial records",
           "Implement approval workflow for financial data changes");
  return f;
}

const regex::Regex& card_number_pattern() {
  // Compiled once, on first use. The result is dereferenced without a test, which relies on the
  // fixed pattern compiling, so an edit to the pattern must keep it valid.
  static const regex::Regex pattern = *regex::Regex::compile(R"(\b\d{4}[- ]?\d{4}[- ]?\d{4}[- ]?\d{4}\b)");
  return pattern;
}

// Takes the whole `Value`, not just its map, because the card search needs the record as text. It
// can also fail, unlike the other three rule functions, so it returns a `Result`.
Result<Findings, NodeError> pci_dss(const Value& record_value, std::optional<CheckType> only) {
  const ValueMap& r = record_value.as_object();
  Findings f{only};
  // Runs even when `only` leaves out data handling; a failed search therefore ends the node for
  // any `check_type`. The separators are optional and may be mixed, so `4111 1111-11111111`
  // matches.
  auto card = card_number_pattern().is_match(debug_text(record_value));
  if (!card)
    return std::unexpected(
        NodeError::execution_failed(fmt::format("card number search failed: {}", regex::message(card.error()))));
  if (*card)
    f.add(CheckType::DataHandling, "PCI DSS 3.4: PAN data found in plain text",
          "Encrypt PAN data using AES-256 or stronger");
  // Turned round from `key_rule`: here the presence of a key breaks the rule, not its absence.
  if (has_any(r, {"cvv", "cvc", "security_code"}))
    f.add(CheckType::Retention, "PCI DSS 3.2: Sensitive authentication data (CVV/CVC) must not be stored",
          "Remove CVV/CVC data after authorization");
  // Independent of the text search above, so a record with `card_number` holding a plain 16-digit
  // number and no encryption key gets both data-handling violations.
  if (has_any(r, {"card_number", "pan"}) && !has_any(r, {"encrypted", "encryption"}))
    f.add(CheckType::DataHandling, "PCI DSS 3.4: No encryption indicator for stored cardholder data",
          "Add encryption metadata to cardholder data records");
  return f;
}

Result<Findings, NodeError> evaluate(std::size_t regulation, const Value& record, std::optional<CheckType> only) {
  switch (regulation) {
    case 0: return gdpr(record.as_object(), only);
    case 1: return pci_dss(record, only);
    case 2: return hipaa(record.as_object(), only);
    // Stands for position 3, `sox`. A fifth word in `kRegulationWords` would also land here unless
    // it is given its own case.
    default: return sox(record.as_object(), only);
  }
}

// Every regulation counts as three checks; narrowed to one kind, each rule of that kind is one.
std::int64_t checks_of(std::size_t regulation, std::optional<CheckType> only) {
  // The count can be 0: HIPAA and SOX have no retention rules, so asking only for those gives no
  // checks at all.
  return only ? kRulesOfType[regulation][static_cast<std::size_t>(*only)] : 3;
}

// Every name is read before any is checked: a misspelt regulation is refused, never skipped,
// and an empty list (which would check nothing and say compliant) is refused.
async::Task<NodeResult> run_compliance(const settings::Values&, settings::Values now, ValueMap in) {
  // Dereferenced without a test because `data` is declared as required. The reference points into
  // `in`, which lives in the coroutine frame until the node finishes.
  const Value& record = *in.find("data");
  const std::vector<std::size_t> regulations = *word_positions(now, "regulations", kRegulationWords);
  std::optional<CheckType> only;
  // Stays empty when the setting is absent, which `Findings::add` and `checks_of` both take as
  // every kind.
  if (now.has("check_type")) only = static_cast<CheckType>(now.word("check_type"));
  core::Array violations;
  core::Array recommendations;
  std::int64_t total = 0;
  std::int64_t passed = 0;
  for (const std::size_t regulation : regulations) {
    // An error from any regulation ends the run here, and findings gathered so far are not
    // returned.
    VERIDED_CO_TRY(findings, evaluate(regulation, record, only));
    for (std::string_view v : findings->violations) violations.push_back(Value(v));
    for (std::string_view r : findings->recommendations) recommendations.push_back(Value(r));
    const std::int64_t checks = checks_of(regulation, only);
    total += checks;
    // Checks are added up across regulations, not averaged per regulation. For a record with only
    // `email` and `revenue` under `gdpr` and `sox`, GDPR passes 0 of 3 and SOX 1 of 3, giving 1/6.
    // The floor of 0 stops one regulation from lowering another's count.
    passed += std::max<std::int64_t>(0, checks - static_cast<std::int64_t>(findings->violations.size()));
  }
  // With no checks to run, as for `hipaa` narrowed to retention, the score is 1.0, which also
  // avoids dividing by zero.
  const double score = total > 0 ? static_cast<double>(passed) / static_cast<double>(total) : 1.0;
  // Has to be read before the return statement moves the list away.
  const bool compliant = violations.empty();
  co_return ValueMap{{"compliant", compliant},
                     {"violations", std::move(violations)},
                     {"recommendations", std::move(recommendations)},
                     {"compliance_score", score}};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> compliance_check_factory() {
  return declared_factory("ComplianceCheckNode", compliance_settings(), &compliance_outputs, &run_compliance);
}

}  // namespace verided::nodes::security
