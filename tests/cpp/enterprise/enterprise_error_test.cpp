/*
 * Pins the exact text of the error messages and of the shared enumerations, so any change in
 * wording or punctuation fails here. An error pairs a kind, which picks the template, with the
 * detail placed in it; errors with several parts are built by named functions such as
 * access_denied. Enumerations are checked in each direction they offer: value to text, value to
 * level, and JSON name back to value.
 */
#include "enterprise/enterprise_error.hpp"

#include <gtest/gtest.h>

namespace verided::enterprise {
namespace {

using Kind = EnterpriseError::Kind;

TEST(EnterpriseErrorTest, RendersEveryTemplate) {
  // Three placeholder arguments, a, b and c, show the order in which access_denied uses its parts.
  // The last two rows cover the edges: an empty detail leaves the prefix with its trailing space,
  // and braces inside a detail are copied as they are and not treated as format fields.
  const std::pair<EnterpriseError, std::string> cases[] = {
      {EnterpriseError::access_denied("a", "b", "c"), "Access denied for a on b: c"},
      {{Kind::TenantNotFound, "t1"}, "Tenant not found: t1"},
      {{Kind::TenantSuspended, "t"}, "Tenant suspended: t"},
      {{Kind::AuditStore, "x"}, "Audit store error: x"},
      {{Kind::DuplicateAuditEventId, "e"}, "Duplicate audit event_id: e"},
      {{Kind::AuditChainInvalid, "e7"}, "Audit chain invalid: first invalid event = e7"},
      {{Kind::RbacPolicy, "x"}, "RBAC policy error: x"},
      {{Kind::RoleNotFound, "r"}, "Role not found: r"},
      {{Kind::CircularRoleInheritance, "a -> b"}, "Circular role inheritance: a -> b"},
      {{Kind::Context, "x"}, "Context error: x"},
      {{Kind::InvalidPermission, "x"}, "Invalid permission: x"},
      {{Kind::PolicyNotFound, "p"}, "Policy not found: p"},
      {{Kind::PolicyAlreadyExists, "p"}, "Policy already exists: p"},
      {{Kind::PolicyExpression, "x"}, "Policy expression error: x"},
      {{Kind::PolicyDefinition, "x"}, "Policy definition error: x"},
      {EnterpriseError::policy_version_not_found("p1", "3"), "Policy version not found: policy=p1, version=3"},
      {{Kind::TokenStore, "x"}, "Token store error: x"},
      {EnterpriseError::token(""), "Token error: "},
      {EnterpriseError::token("{} and: {}"), "Token error: {} and: {}"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(EnterpriseErrorTest, SsoTemplates) {
  EXPECT_EQ(SSOError(SSOError::Kind::Configuration, "client_id must not be empty").message(),
            "SSO configuration error: client_id must not be empty");
  EXPECT_EQ(SSOError(SSOError::Kind::Authentication, "x").message(), "SSO authentication failed: x");
  EXPECT_EQ(SSOError(SSOError::Kind::AttributeMapping, "x").message(), "SSO attribute mapping error: x");
  EXPECT_EQ(SSOError(SSOError::Kind::ProviderUnavailable, "x").message(), "SSO provider unavailable: x");
  EXPECT_EQ(SSOError(SSOError::Kind::Token, "x").message(), "SSO token error: x");
  // An empty detail keeps the colon and the space, as with the other error type.
  EXPECT_EQ(SSOError(SSOError::Kind::Session, "").message(), "SSO session error: ");
}

TEST(EnterpriseErrorTest, SharedEnumerations) {
  EXPECT_EQ(classification_text(SecurityClassification::Confidential), "confidential");
  // Levels start at 1 for Public and reach 4 for Restricted, so a higher number means a stricter
  // class.
  EXPECT_EQ(classification_level(SecurityClassification::Confidential), 3);
  EXPECT_EQ(classification_level(SecurityClassification::Public), 1);
  EXPECT_EQ(classification_level(SecurityClassification::Restricted), 4);
  EXPECT_EQ(competency_text(HumanCompetency::CulturalNavigation), "cultural_navigation");
  EXPECT_EQ(competency_text(HumanCompetency::EthicalJudgment), "ethical_judgment");
  // The status has two spellings: a display text with a space or hyphen, and a JSON name without.
  // Parsing accepts the JSON name and rejects the display text, so the two can't be interchanged.
  EXPECT_EQ(compliance_status_text(ComplianceStatus::PartiallyCompliant), "Partially Compliant");
  EXPECT_EQ(compliance_status_text(ComplianceStatus::NonCompliant), "Non-Compliant");
  EXPECT_EQ(compliance_status_json_name(ComplianceStatus::PartiallyCompliant), "PartiallyCompliant");
  EXPECT_EQ(parse_compliance_status_json("PartiallyCompliant"), ComplianceStatus::PartiallyCompliant);
  EXPECT_FALSE(parse_compliance_status_json("Partially Compliant"));
  EXPECT_TRUE(is_compliant(ComplianceStatus::Compliant));
  // Partial compliance doesn't count as compliant.
  EXPECT_FALSE(is_compliant(ComplianceStatus::PartiallyCompliant));
}

}  // namespace
}  // namespace verided::enterprise
