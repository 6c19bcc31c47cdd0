/*
 * Pins the exact text that a role-by-action matrix becomes as CSV, Markdown and JSON, and the
 * starting limits handed out for three trust postures. The matrix tests fill the fields by hand
 * and compare whole strings, so a single changed space or newline fails them. The posture test
 * asks default_envelope_for_posture for an envelope and reads single limits from it. No test
 * leaves state behind for another.
 */
#include "governance/matrix_export.hpp"

#include <gtest/gtest.h>

#include "governance/posture_defaults.hpp"

namespace verided::governance {
namespace {

TEST(RbacMatrixText, CsvAndMarkdown) {
  RbacMatrix m;
  m.roles = {"D1-R1", "D1-R1-R2"};
  m.actions = {"read", "write"};
  // One inner list per role, one cell per action. The denied cell carries a Held zone that appears
  // nowhere in the expected text, because a zone is printed only beside "allowed".
  m.cells = {{RbacCell{true, GradientZone::AutoApproved, {}}, RbacCell{false, GradientZone::Held, {}}},
             {RbacCell{true, GradientZone::Held, {}}, RbacCell{true, GradientZone::Blocked, {}}}};
  EXPECT_EQ(m.to_csv(), "Role,read,write\nD1-R1,allowed(auto_approved),denied\nD1-R1-R2,allowed(held),allowed(blocked)\n");
  EXPECT_EQ(m.to_markdown(),
            "| Role | read | write |\n|------|------|------|\n| D1-R1 | allowed (auto_approved) | denied |\n"
            "| D1-R1-R2 | allowed (held) | allowed (blocked) |\n");

  const RbacMatrix empty;
  EXPECT_EQ(empty.to_csv(), "Role\n");
  EXPECT_EQ(empty.to_markdown(), "| Role |\n|------|\n");

  RbacMatrix odd;
  // A comma, a quote or a carriage return puts a CSV field in quotes, with inner quotes doubled; a
  // pipe does not. In Markdown the pipe is the one escaped, since it would otherwise split the
  // column.
  odd.actions = {"a,b", "say \"hi\"", "x\ry", "p|q"};
  EXPECT_EQ(odd.to_csv(), "Role,\"a,b\",\"say \"\"hi\"\"\",\"x\ry\",p|q\n");
  EXPECT_EQ(odd.to_markdown(), "| Role | a,b | say \"hi\" | x\ry | p\\|q |\n|------|------|------|------|------|\n");
  // This role has no row in cells, so its line stops after the name instead of reading past the
  // end.
  odd.roles = {"r|1"};
  EXPECT_EQ(odd.to_markdown().substr(odd.to_markdown().rfind("| r")), "| r\\|1 |\n");
}

TEST(RbacMatrixText, JsonIsIndentedInFieldOrder) {
  RbacMatrix m;
  m.roles = {"D1-R1", "D1-R2"};
  m.actions = {"say \"hi\""};
  // The constraints go in as b, a and come out as a, b, so the text does not depend on insertion
  // order.
  m.cells = {{RbacCell{false, GradientZone::Held, {{"b", "2"}, {"a", "1"}}}}};  // no row for D1-R2
  m.org_id = "acme";
  m.exported_at = "2026-01-01T00:00:00Z";
  EXPECT_EQ(m.to_json(),
            "{\n"
            "  \"roles\": [\n    \"D1-R1\",\n    \"D1-R2\"\n  ],\n"
            "  \"actions\": [\n    \"say \\\"hi\\\"\"\n  ],\n"
            "  \"cells\": [\n    [\n      {\n        \"allowed\": false,\n        \"zone\": \"Held\",\n"
            "        \"constraints\": {\n          \"a\": \"1\",\n          \"b\": \"2\"\n        }\n      }\n    ]\n  ],\n"
            "  \"org_id\": \"acme\",\n"
            "  \"exported_at\": \"2026-01-01T00:00:00Z\"\n"
            "}");
  const RbacMatrix empty;
  EXPECT_EQ(empty.to_json(),
            "{\n  \"roles\": [],\n  \"actions\": [],\n  \"cells\": [],\n  \"org_id\": \"\",\n  \"exported_at\": \"\"\n}");
}

TEST(PostureDefaults, LimitsGrowWithThePosture) {
  const auto pseudo = default_envelope_for_posture(TrustPostureLevel::PseudoAgent);
  EXPECT_FALSE(pseudo.dimensions.financial->spending_allowed);
  EXPECT_EQ(pseudo.dimensions.financial->max_cumulative_cents, 0u);
  EXPECT_TRUE(pseudo.dimensions.communication->require_approval_for_external);
  EXPECT_EQ(pseudo.dimensions.communication->allowed_channels, std::vector<std::string>{"internal_log"});
  EXPECT_EQ(pseudo.dimensions.operational->denied_operations.size(), 5u);

  const auto planning = default_envelope_for_posture(TrustPostureLevel::SharedPlanning);
  EXPECT_EQ(planning.subject.name, "Bootstrap default for SharedPlanning");
  EXPECT_EQ(planning.context, "bootstrap default for posture SharedPlanning");
  EXPECT_EQ(planning.dimensions.financial->approval_threshold_cents, 5000u);
  EXPECT_EQ(planning.version, "default-1.0");
  EXPECT_EQ(planning.issuer, "zarn-governance-bootstrap");

  const auto delegated = default_envelope_for_posture(TrustPostureLevel::Delegated);
  // These limits are absent, unlike the pseudo agent's cumulative cap above, which is present and
  // zero.
  EXPECT_FALSE(delegated.dimensions.temporal->max_duration_seconds);
  EXPECT_FALSE(delegated.dimensions.communication->max_message_length);
  EXPECT_EQ(delegated.dimensions.data_access->pii_handling, vrix::PiiHandling::FullAccess);
  // Two calls for the same posture must give different envelope ids.
  EXPECT_NE(delegated.envelope_id, default_envelope_for_posture(TrustPostureLevel::Delegated).envelope_id);
}

}  // namespace
}  // namespace verided::governance
