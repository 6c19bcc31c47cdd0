#include "zarn/org_config.hpp"

#include <gtest/gtest.h>

#include <string>

namespace verided::zarn {
namespace {

constexpr std::string_view kOrg = R"(org:
  org_id: acme
  name: Acme
  departments:
    - id: eng
      name: Engineering
      head_role_id: cto
      roles:
        - {id: cto, name: CTO}
)";

constexpr std::string_view kEnvelope = R"(envelopes:
  - role_address: D1-R1
    set_by: D1-R1
    comment: skipped
    envelope:
      envelope_id: 6f9619ff-8b86-4d01-b42d-00c04fc964ff
      version: "1"
      issued_at: 2025-01-01T00:00:00Z
      issuer: ops
      subject: {subject_type: Agent, id: cto}
      posture_ceiling: tool
      gradient_thresholds: {auto_approve: 0.2, flag: 0.5, hold: 0.9}
      dimensions:
        extra: skipped
        financial:
          max_transaction_cents: 10000
          max_cumulative_cents: 50000
          approval_threshold_cents: 0
          allowed_currencies: [USD]
          spending_allowed: true
        temporal:
          rate_limits: []
          blackout_periods: []
          circuit_window_seconds: 30
        operational:
          allowed_operations: [read]
          denied_operations: []
          resource_limits: {cpu: 4}
          require_approval_for:
)";

std::string load_error(std::string_view text) {
  auto loaded = load_org_config_yaml(text);
  return loaded ? std::string("ok") : loaded.error().message();
}

TEST(OrgConfigYaml, LoadsAWholeDocument) {
  auto loaded = load_org_config_yaml(std::string(kOrg) + std::string(kEnvelope) +
                                     "clearances:\n  - {role_id: cto, max_clearance: TOP_SECRET, vetting_status: Active}\n");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->org.departments[0].head_role_id, "cto");
  ASSERT_EQ(loaded->clearances.size(), 1u);
  EXPECT_EQ(loaded->clearances[0].vetting_status, "Active");
  const auto& env = loaded->envelopes[0].envelope;
  EXPECT_EQ(env.posture_ceiling, vrix::Posture::Supervised);
  EXPECT_EQ(env.dimensions.financial->max_transaction_cents, 10000u);
  EXPECT_EQ(env.dimensions.temporal->circuit_window_seconds, 30.0);
  EXPECT_EQ(env.dimensions.operational->resource_limits.at("cpu"), 4u);
  EXPECT_TRUE(env.dimensions.operational->require_approval_for.empty());
  EXPECT_FALSE(env.dimensions.data_access);

  auto bare = load_org_config_yaml(kOrg);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->clearances.size() + bare->envelopes.size() + bare->bridges.size() + bare->ksps.size(), 0u);
}

TEST(OrgConfigYaml, Refusals) {
  const std::string org(kOrg);
  const std::string env(kEnvelope);
  auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "serialization error: YAML parse error: missing field `org`"},
      {"[1]", "serialization error: YAML parse error: invalid type: sequence, expected struct YamlOrgConfig"},
      {org + "---\n" + org,
       "serialization error: YAML parse error: deserializing from YAML containing more than one document is not "
       "supported"},
      {org + "clearances: ~\n",
       "serialization error: YAML parse error: clearances: invalid type: unit value, expected a sequence at line 10 "
       "column 13"},
      {org + "clearances:\n  -\n", "serialization error: YAML parse error: clearances[0]: missing field `role_id` at line 11 column 4"},
      {org + "clearances:\n  - {role_id: r, max_clearance: Top-Secret}\n",
       "serialization error: invalid classification level 'Top-Secret' for role 'r': invalid classification level: "
       "'top-secret'. Valid values: public, restricted, confidential, secret, top_secret"},
      {org + "clearances:\n  - {role_id: r, max_clearance: secret, vetting_status: approved}\n",
       "serialization error: invalid vetting status: 'approved'. Valid values: active, pending, suspended, expired, "
       "revoked"},
      {org + replaced(env, "role_address: D1-R1", "role_address: D1"),
       "serialization error: invalid role_address 'D1' in envelope entry: Department (D) segment must be immediately "
       "followed by a Role (R) segment"},
      {org + replaced(env, "set_by: D1-R1", "set_by: ''"),
       "serialization error: invalid set_by address '' in envelope entry: address must contain at least one segment"},
      {org + replaced(env, "      version: \"1\"\n", "      version: \"1\"\n      notes: x\n"),
       "serialization error: YAML parse error: envelopes[0].envelope: unknown field `notes`, expected one of "
       "`envelope_id`, `version`, `issued_at`, `expires_at`, `issuer`, `subject`, `dimensions`, `chain_ref`, "
       "`context`, `reasoning_trace`, `signed_by`, `signed_at`, `signature`, `gradient_thresholds`, "
       "`posture_ceiling` at line 15 column 7"},
      {org + replaced(env, "          spending_allowed: true\n", "          spending_allowed: true\n          notes: 1\n"),
       "serialization error: YAML parse error: envelopes[0].envelope.dimensions.financial: unknown field `notes`, "
       "expected one of `max_transaction_cents`, `max_cumulative_cents`, `cumulative_period`, "
       "`approval_threshold_cents`, `allowed_currencies`, `spending_allowed`, `transaction_value` at line 25 column "
       "11"},
      {org + replaced(env, "6f9619ff-8b86-4d01-b42d-00c04fc964ff", "6f9619ff"),
       "serialization error: YAML parse error: envelopes[0].envelope.envelope_id: UUID parsing failed: invalid "
       "length: expected 32, 36, 38 or 45 characters, found 8 at line 15 column 20"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(load_error(text), message) << text;
}

}  // namespace
}  // namespace verided::zarn
