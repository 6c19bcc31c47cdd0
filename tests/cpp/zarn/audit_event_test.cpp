// The audit row of a verdict: its dense line, the chain fields left out at their defaults,
// reading back in object and array form with the reader's fixed refusals, and the posture
// tier and timestamp of a row built from a verdict.
#include "zarn/audit_event.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/json/record.hpp"

namespace verided::zarn {
namespace {

// Leaves the optional and chain fields at their defaults; the quotes in the reason make the
// written line show its escaping.
TieredAuditEvent sample_event() {
  TieredAuditEvent e;
  e.event_id = "evt-1";
  e.timestamp = "2026-04-26T12:00:00.000000+00:00";
  e.role_address = "D1-R1";
  e.posture = TrustPostureLevel::Supervised;
  e.action = "deploy";
  e.zone = GradientZone::Flagged;
  e.reason = "near \"limit\"";
  e.tier = PostureTier::Zone2Guardian;
  return e;
}

// Two kinds of unset field are written differently: tenant_id and signature appear as null, while
// the four chain fields do not appear at all.
TEST(TieredAuditEvent, DefaultsWriteTenKeysAndReadBack) {
  const TieredAuditEvent e = sample_event();
  const std::string line = e.to_json();
  EXPECT_EQ(line,
            R"({"event_id":"evt-1","timestamp":"2026-04-26T12:00:00.000000+00:00","role_address":"D1-R1",)"
            R"("posture":"supervised","action":"deploy","zone":"Flagged","reason":"near \"limit\"",)"
            R"("tier":"zone2_guardian","tenant_id":null,"signature":null})");
  auto back = TieredAuditEvent::from_json(line);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, e);
}

TEST(TieredAuditEvent, ChainFieldsAreWrittenOnlyAwayFromTheirDefaults) {
  struct Case {
    const char* name;
    void (*set)(TieredAuditEvent&);
    const char* tail;  // what the line ends with after the signature
  };
  // The default prev_hash is exactly 64 zeros, so 64 are left out and 63 are written. An agent_id
  // set to the empty text is also written, since only an unset one counts as the default.
  const Case cases[] = {
      {"63 zeros", [](TieredAuditEvent& e) { e.prev_hash = std::string(63, '0'); },
       R"(,"prev_hash":"000000000000000000000000000000000000000000000000000000000000000"})"},
      {"64 zeros", [](TieredAuditEvent& e) { e.prev_hash = std::string(64, '0'); }, "}"},
      {"empty agent", [](TieredAuditEvent& e) { e.agent_id = ""; }, R"(,"agent_id":""})"},
      {"envelope and sequence",
       [](TieredAuditEvent& e) {
         e.envelope_id = "env-1";
         e.sequence = 7;
         e.tenant_id = "t1";
       },
       R"(,"envelope_id":"env-1","sequence":7})"},
  };
  for (const Case& c : cases) {
    TieredAuditEvent e = sample_event();
    c.set(e);
    const std::string line = e.to_json();
    const std::string tail = c.tail;
    // The subtraction below is unsigned, so a line shorter than the tail would wrap it round to a
    // huge offset and make substr throw.
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << c.name << ": " << line;
    auto back = TieredAuditEvent::from_json(line);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(*back, e) << c.name;
  }
}

TEST(TieredAuditEvent, ReadingAcceptsBothFormsAndRefusesWithFixedTexts) {
  // The opening keys the object cases share; each case adds its own zone and what follows.
  const std::string head =
      R"("event_id":"e","timestamp":"t","role_address":"D1-R1","posture":"tool","action":"a",)";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // A zone reads as plain text or as an object with a null value, and an unknown key such as
  // schema is skipped even with nested content. Where both reason and tier are missing, reason is
  // the one named. In array form 10 elements are enough, the last four taking defaults, and 14
  // make the full row: 9 are refused as too short, and a fifteenth is reported as trailing
  // characters.
  const Case cases[] = {
      {"{" + head + R"("zone":{"Held":null},"reason":"r","tier":"zone1_pseudo","schema":{"x":[1,2]}})", ""},
      {"{" + head + R"("zone":"held","reason":"r","tier":"zone1_pseudo"})",
       "unknown variant `held`, expected one of `AutoApproved`, `Flagged`, `Held`, `Blocked`"},
      {"{" + head + R"("zone":"Held"})", "missing field `reason`"},
      {"{" + head + R"("zone":"Held","zone":"Held","reason":"r","tier":"zone1_pseudo"})",
       "duplicate field `zone`"},
      {"{" + head + R"("zone":"Held","reason":"r","tier":"zone5"})",
       "unknown variant `zone5`, expected one of `zone1_pseudo`, `zone2_guardian`, `zone3_cognate`, "
       "`zone4_delegated`"},
      {R"(["e","t","D1-R1","autonomous","a","Held","r","zone3_cognate",null])",
       "invalid length 9, expected struct TieredAuditEvent with 14 elements"},
      {R"(["e","t","D1-R1","autonomous","a","Held","r","zone3_cognate",null,null])", ""},
      {R"(["e","t","D1-R1","autonomous","a","Held","r","zone3_cognate",null,null,"env",2,"ab","ag"])", ""},
      {R"(["e","t","D1-R1","tool","a","Held","r","zone3_cognate",null,null,"env",2,"ab","ag","extra"])",
       "trailing characters"},
      {"\"text\"", "invalid type: string \"text\", expected struct TieredAuditEvent"},
      {"   ", "EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    auto read = TieredAuditEvent::from_json(c.text);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the check fails, so error() is not called on a
      // row that was read.
      EXPECT_TRUE(read) << c.text << ": " << read.error().to_string();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message, c.error) << c.text;
      EXPECT_TRUE(read.error().has_position()) << c.text;
    }
  }
  auto ten = TieredAuditEvent::from_json(R"(["e","t","D1-R1","autonomous","a","Held","r","zone3_cognate",null,null])");
  ASSERT_TRUE(ten);
  // The spelling autonomous reads as ContinuousInsight, and the chain elements not given take the
  // same defaults as absent keys.
  EXPECT_EQ(ten->posture, TrustPostureLevel::ContinuousInsight);
  EXPECT_EQ(ten->prev_hash, kGenesisPrevHash);
  EXPECT_EQ(ten->sequence, 0u);
  EXPECT_TRUE(ten->envelope_id.empty());
  // The four trailing elements are envelope_id, sequence, prev_hash and agent_id, in that order;
  // the array form has no names, so position alone decides where a value goes.
  auto full =
      TieredAuditEvent::from_json(R"(["e","t","D1-R1","tool","a","Held","r","zone3_cognate",null,null,"env",2,"ab","ag"])");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->sequence, 2u);
  EXPECT_EQ(full->prev_hash, "ab");
  EXPECT_EQ(full->agent_id, "ag");
  // A posture read in any accepted spelling is written back in its one written form.
  EXPECT_NE(full->to_json().find(R"("posture":"supervised")"), std::string::npos);
}

TEST(TieredAuditEvent, FromVerdictCarriesTheVerdictAndThePostureTier) {
  governance::GovernanceVerdict verdict;
  verdict.reason = "why";
  verdict.action = "send";
  verdict.role_address = "D1-R1";
  verdict.details = {{"k", "v"}};
  verdict.zone = GradientZone::Held;
  // Five postures share four tiers: SharedPlanning and ContinuousInsight both go to Zone3Cognate,
  // so the tier alone does not give the posture back.
  const std::pair<TrustPostureLevel, PostureTier> tiers[] = {
      {TrustPostureLevel::PseudoAgent, PostureTier::Zone1Pseudo},
      {TrustPostureLevel::Supervised, PostureTier::Zone2Guardian},
      {TrustPostureLevel::SharedPlanning, PostureTier::Zone3Cognate},
      {TrustPostureLevel::ContinuousInsight, PostureTier::Zone3Cognate},
      {TrustPostureLevel::Delegated, PostureTier::Zone4Delegated},
  };
  // The fixed 4 and the set 89ab are the version and variant digits of a random UUID, so an id of
  // another kind fails the match.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}\+00:00)");
  std::string previous_id;
  for (const auto& [posture, tier] : tiers) {
    const TieredAuditEvent e = TieredAuditEvent::from_verdict(verdict, posture);
    EXPECT_EQ(e.tier, tier);
    EXPECT_EQ(e.posture, posture);
    EXPECT_TRUE(std::regex_match(e.event_id, uuid)) << e.event_id;
    EXPECT_TRUE(std::regex_match(e.timestamp, stamp)) << e.timestamp;
    EXPECT_NE(e.event_id, previous_id);
    previous_id = e.event_id;
    EXPECT_EQ(e.reason, "why");
    EXPECT_EQ(e.action, "send");
    EXPECT_EQ(e.zone, GradientZone::Held);
    // The row is not yet linked to another: sequence 0 and the genesis hash are the same in all
    // five rows.
    EXPECT_EQ(e.sequence, 0u);
    EXPECT_EQ(e.prev_hash, kGenesisPrevHash);
    EXPECT_TRUE(e.envelope_id.empty());
    EXPECT_FALSE(e.agent_id || e.tenant_id || e.signature);
  }
}

TEST(GovernanceVocabulary, VettingAndLifecycleNames) {
  using governance::KnowledgeLifecycle;
  using governance::VettingStatus;
  // Each status is accepted in exactly two spellings, capitalised and lower-case, and both read as
  // the same value; the refusal lists all ten.
  auto active = core::json::read<VettingStatus>(R"("Active")");
  auto lower = core::json::read<VettingStatus>(R"("active")");
  ASSERT_TRUE(active && lower);
  EXPECT_EQ(*active, VettingStatus::Active);
  EXPECT_EQ(*lower, VettingStatus::Active);
  auto caps = core::json::read<VettingStatus>(R"("ACTIVE")");
  ASSERT_FALSE(caps);
  EXPECT_EQ(caps.error().message,
            "unknown variant `ACTIVE`, expected one of `Pending`, `pending`, `Active`, `active`, `Suspended`, "
            "`suspended`, `Expired`, `expired`, `Revoked`, `revoked`");
  // The object form with a null value is accepted here too, as for the zone of an audit row.
  auto retracted = core::json::read<KnowledgeLifecycle>(R"({"retracted":null})");
  ASSERT_TRUE(retracted);
  EXPECT_EQ(governance::knowledge_lifecycle_name(*retracted), "retracted");
  EXPECT_FALSE(core::json::read<KnowledgeLifecycle>(R"("Draft")"));
}

}  // namespace
}  // namespace verided::zarn
