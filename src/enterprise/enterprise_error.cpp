/*
 * Turns enumeration values into fixed text by using the value as an index into constant tables,
 * for errors, classifications, competencies and compliance verdicts alike. The error factories
 * fill the payload slots, render joins them with the fixed parts from the table, and message wraps
 * render for callers that want a new string. Every table must therefore keep the declaration order
 * of its enumeration in the header. Only the compliance names are also searched in reverse, to
 * parse them.
 */
#include "enterprise/enterprise_error.hpp"

namespace verided::enterprise {

namespace {

// The fixed parts around the placeholders of each template, in declaration order.
struct ErrorTemplate {
  std::array<std::string_view, 4> parts;
  // Number of payload texts the template uses; parts[holes] is the closing text, so four parts
  // allow at most three holes.
  int holes;
};

// Indexed by EnterpriseError::Kind: a new kind needs its row at the same position, or the kinds
// after it render the wrong message.
constexpr ErrorTemplate kEnterpriseTemplates[] = {
    {{"Access denied for ", " on ", ": ", ""}, 3},
    {{"Tenant not found: ", ""}, 1},
    {{"Tenant suspended: ", ""}, 1},
    {{"Audit store error: ", ""}, 1},
    {{"Duplicate audit event_id: ", ""}, 1},
    {{"Audit chain invalid: first invalid event = ", ""}, 1},
    {{"RBAC policy error: ", ""}, 1},
    {{"Role not found: ", ""}, 1},
    {{"Circular role inheritance: ", ""}, 1},
    {{"Context error: ", ""}, 1},
    {{"Invalid permission: ", ""}, 1},
    {{"Policy not found: ", ""}, 1},
    {{"Policy already exists: ", ""}, 1},
    {{"Policy expression error: ", ""}, 1},
    {{"Policy definition error: ", ""}, 1},
    {{"Policy version not found: policy=", ", version=", ""}, 2},
    {{"Token store error: ", ""}, 1},
    {{"Token error: ", ""}, 1},
};

constexpr std::string_view kSsoPrefixes[] = {
    "SSO configuration error: ",      "SSO authentication failed: ", "SSO attribute mapping error: ",
    "SSO provider unavailable: ",     "SSO token error: ",           "SSO session error: ",
};

constexpr std::string_view kCompetencyTexts[] = {"ethical_judgment",   "relationship_capital",
                                                 "contextual_wisdom",  "creative_synthesis",
                                                 "emotional_intelligence", "cultural_navigation"};
constexpr std::string_view kClassificationTexts[] = {"public", "internal", "confidential", "restricted"};
constexpr std::string_view kComplianceTexts[] = {"Compliant", "Partially Compliant", "Non-Compliant",
                                                 "Indeterminate"};
// Shared by the JSON writer and parser below, so both directions agree; unlike the display texts
// above, these names hold no spaces or hyphens.
constexpr std::string_view kComplianceNames[] = {"Compliant", "PartiallyCompliant", "NonCompliant",
                                                 "Indeterminate"};

}  // namespace

EnterpriseError EnterpriseError::access_denied(std::string who, std::string on, std::string why) {
  EnterpriseError e;
  e.kind_ = Kind::AccessDenied;
  e.texts_ = {std::move(who), std::move(on), std::move(why)};
  return e;
}

EnterpriseError EnterpriseError::policy_version_not_found(std::string policy_id, std::string version) {
  EnterpriseError e;
  e.kind_ = Kind::PolicyVersionNotFound;
  e.texts_ = {std::move(policy_id), std::move(version), {}};
  return e;
}

// Appends to out without clearing it. Fixed parts and payloads alternate and the closing part
// comes last: two holes filled with p1 and 2.0 give "Policy version not found: policy=p1,
// version=2.0".
void EnterpriseError::render(std::string& out) const {
  const ErrorTemplate& t = kEnterpriseTemplates[static_cast<std::size_t>(kind_)];
  for (int i = 0; i < t.holes; ++i) {
    out += t.parts[static_cast<std::size_t>(i)];
    out += texts_[static_cast<std::size_t>(i)];
  }
  out += t.parts[static_cast<std::size_t>(t.holes)];
}

std::string EnterpriseError::message() const {
  std::string out;
  render(out);
  return out;
}

void SSOError::render(std::string& out) const {
  out += kSsoPrefixes[static_cast<std::size_t>(kind_)];
  out += detail_;
}

std::string SSOError::message() const {
  std::string out;
  render(out);
  return out;
}

// Levels start at 1, so Public is 1 and Restricted is 4, one more than the index into the text
// table.
int classification_level(SecurityClassification c) { return static_cast<int>(c) + 1; }
std::string_view classification_text(SecurityClassification c) {
  return kClassificationTexts[static_cast<std::size_t>(c)];
}
std::string_view competency_text(HumanCompetency c) { return kCompetencyTexts[static_cast<std::size_t>(c)]; }
std::string_view compliance_status_text(ComplianceStatus s) {
  return kComplianceTexts[static_cast<std::size_t>(s)];
}
std::string_view compliance_status_json_name(ComplianceStatus s) {
  return kComplianceNames[static_cast<std::size_t>(s)];
}
// The whole name must match, case included, so "compliant" and the display text "Partially
// Compliant" both give nullopt.
std::optional<ComplianceStatus> parse_compliance_status_json(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kComplianceNames); ++i)
    if (kComplianceNames[i] == name) return static_cast<ComplianceStatus>(i);
  return std::nullopt;
}

}  // namespace verided::enterprise
