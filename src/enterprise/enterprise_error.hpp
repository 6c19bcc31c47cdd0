// The two error enumerations of enterprise security and the enumerations its callers share.
// `EnterpriseError` is the failure of tokens, policies, access control, audit and tenancy;
// `SSOError` the failure of single sign-on. Each variant carries the texts the failing
// operation composed and renders one fixed template around them; the rendered message is
// what callers show. Payloads are substituted verbatim, never scanned for placeholders.
// Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verided::enterprise {

class EnterpriseError {
 public:
  enum class Kind : std::uint8_t {
    AccessDenied,
    TenantNotFound,
    TenantSuspended,
    AuditStore,
    DuplicateAuditEventId,
    AuditChainInvalid,
    RbacPolicy,
    RoleNotFound,
    CircularRoleInheritance,
    Context,
    InvalidPermission,
    PolicyNotFound,
    PolicyAlreadyExists,
    PolicyExpression,
    PolicyDefinition,
    PolicyVersionNotFound,
    TokenStore,
    Token
  };

  // A variant of one text (every kind but AccessDenied and PolicyVersionNotFound).
  EnterpriseError(Kind kind, std::string text) : kind_(kind), texts_{std::move(text)} {}
  static EnterpriseError access_denied(std::string who, std::string on, std::string why);
  static EnterpriseError policy_version_not_found(std::string policy_id, std::string version);

  static EnterpriseError token(std::string text) { return {Kind::Token, std::move(text)}; }
  static EnterpriseError token_store(std::string text) { return {Kind::TokenStore, std::move(text)}; }
  static EnterpriseError audit_store(std::string text) { return {Kind::AuditStore, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The payload texts in field order; unused ones are empty.
  const std::array<std::string, 3>& texts() const { return texts_; }
  // The template with the payload substituted.
  void render(std::string& out) const;
  std::string message() const;

  friend bool operator==(const EnterpriseError&, const EnterpriseError&) = default;

 private:
  EnterpriseError() = default;
  Kind kind_ = Kind::Token;
  std::array<std::string, 3> texts_;
};

class SSOError {
 public:
  enum class Kind : std::uint8_t { Configuration, Authentication, AttributeMapping, ProviderUnavailable, Token, Session };

  SSOError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  void render(std::string& out) const;
  std::string message() const;

  friend bool operator==(const SSOError&, const SSOError&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

// The sensitivity of data; a higher level is more sensitive.
enum class SecurityClassification : std::uint8_t { Public, Internal, Confidential, Restricted };
int classification_level(SecurityClassification c);
std::string_view classification_text(SecurityClassification c);

enum class HumanCompetency : std::uint8_t {
  EthicalJudgment,
  RelationshipCapital,
  ContextualWisdom,
  CreativeSynthesis,
  EmotionalIntelligence,
  CulturalNavigation
};
std::string_view competency_text(HumanCompetency c);

// The verdict of a compliance assessment. People read the text form; JSON carries the
// value name, read back byte for byte.
enum class ComplianceStatus : std::uint8_t { Compliant, PartiallyCompliant, NonCompliant, Indeterminate };
std::string_view compliance_status_text(ComplianceStatus s);
std::string_view compliance_status_json_name(ComplianceStatus s);
std::optional<ComplianceStatus> parse_compliance_status_json(std::string_view name);
inline bool is_compliant(ComplianceStatus s) { return s == ComplianceStatus::Compliant; }

}  // namespace verided::enterprise
