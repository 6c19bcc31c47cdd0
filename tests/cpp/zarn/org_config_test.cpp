/*
 * Checks how an organization's YAML text becomes records, and which message comes back when it
 * doesn't. `load_yaml_org_config` reads the document and keeps clearance words as plain text,
 * while `load_org_config_yaml` also checks those words and the envelope addresses. Most tests take
 * one of the base texts below, add a section or change one spot, and compare the whole message
 * through `load_error`. Many messages carry a line and a column, so adding or moving a line in a
 * base text shifts the expected positions.
 */
#include "zarn/org_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "governance/compiled_org.hpp"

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

// Success becomes the word `ok`, so accepted and refused texts can be compared in the same way.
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
  // The status is checked without regard to case but kept as it was written.
  EXPECT_EQ(loaded->clearances[0].vetting_status, "Active");
  const auto& env = loaded->envelopes[0].envelope;
  // The file says `tool`, which is read as the Supervised posture.
  EXPECT_EQ(env.posture_ceiling, vrix::Posture::Supervised);
  EXPECT_EQ(env.dimensions.financial->max_transaction_cents, 10000u);
  // A whole number in the text is accepted for a field that holds a fraction.
  EXPECT_EQ(env.dimensions.temporal->circuit_window_seconds, 30.0);
  EXPECT_EQ(env.dimensions.operational->resource_limits.at("cpu"), 4u);
  // A key with nothing after it gives an empty list here, though a `clearances` section set to
  // null is refused.
  EXPECT_TRUE(env.dimensions.operational->require_approval_for.empty());
  EXPECT_FALSE(env.dimensions.data_access);

  auto bare = load_org_config_yaml(kOrg);
  ASSERT_TRUE(bare);
  // The sizes can't be negative, so a sum of zero means that each of the four sections is empty.
  EXPECT_EQ(bare->clearances.size() + bare->envelopes.size() + bare->bridges.size() + bare->ksps.size(), 0u);
}

TEST(OrgConfigYaml, Refusals) {
  const std::string org(kOrg);
  const std::string env(kEnvelope);
  // `from` must occur in the text: if it isn't found, `replace` gets an invalid position and
  // throws.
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


// Doesn't load as it stands: `operating_hours` has no `timezone`. Tests that need a valid document
// cut those two lines out, and one test uses the text unchanged to see the error.
constexpr std::string_view kWorked = R"(org:
  org_id: acme
  name: Acme
  departments:
    - id: eng
      name: Engineering
      head_role_id: cto
      roles:
        - {id: cto, name: CTO}
clearances:
  - role_id: cto
    max_clearance: Confidential
    compartments: [alpha]
    nda_signed: true
envelopes:
  - role_address: D1-R1
    set_by: D1-R1
    envelope:
      envelope_id: 6f9619ff-8b86-4d01-b42d-00c04fc964ff
      version: 1
      issued_at: 2025-01-01T00:00:00Z
      issuer: ops
      subject: {subject_type: Agent, id: cto}
      dimensions:
        temporal:
          rate_limits: []
          blackout_periods: []
          operating_hours:
            windows: []
)";

// Changes the first match only. If `from` is missing, the test is marked as failed and the text
// comes back unchanged, so a drifted base text shows up by name instead of as a puzzling load
// result.
std::string edited(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

const std::string kSerialization = "serialization error: ";
const std::string kParse = "serialization error: YAML parse error: ";

TEST(OrgConfigYaml, WorkedExampleReadsAsWritten) {
  // Removing `operating_hours` together with its `windows` line takes away the one thing that
  // keeps the text from loading.
  const std::string text = edited(std::string(kWorked), "          operating_hours:\n            windows: []\n", "");
  auto loaded = load_yaml_org_config(text);
  ASSERT_TRUE(loaded) << loaded.error().message();
  const YamlClearanceEntry& c = loaded->clearances.at(0);
  EXPECT_EQ(c.max_clearance, "Confidential");
  // The text has no `vetting_status`, so this is the default.
  EXPECT_EQ(c.vetting_status, "active");
  EXPECT_FALSE(c.granted_by);
  EXPECT_TRUE(c.nda_signed);
  EXPECT_EQ(c.compartments, std::vector<std::string>{"alpha"});
  EXPECT_EQ(loaded->envelopes.at(0).role_address, "D1-R1");
  // The version is an unquoted 1 in the text and still arrives as a string.
  EXPECT_EQ(loaded->envelopes.at(0).envelope.version, "1");
  EXPECT_TRUE(loaded->bridges.empty() && loaded->ksps.empty());
  // The definition is the engine's own record: it compiles into role addresses.
  auto compiled = governance::compile_org(loaded->org);
  ASSERT_TRUE(compiled);
  // The role that heads the first department gets `D1-R1`, the same address that the envelope
  // entry uses.
  EXPECT_EQ(compiled->role_address("cto")->text(), "D1-R1");

  EXPECT_EQ(load_error(edited(text, "    nda_signed: true\n", "    nda_signed: true\n    vetting_status: on_hold\n")),
            kSerialization + "invalid vetting status: 'on_hold'. Valid values: active, pending, suspended, expired, revoked");
  // A key with no value is read as an empty string here, so the failure comes from the address
  // check and not from the parser.
  EXPECT_EQ(load_error(edited(text, "    set_by: D1-R1\n", "    set_by:\n")),
            kSerialization + "invalid set_by address '' in envelope entry: address must contain at least one segment");
  EXPECT_EQ(load_error(edited(text, "  - role_address: D1-R1\n", "  - role_address: ''\n")),
            kSerialization +
                "invalid role_address '' in envelope entry: address must contain at least one segment");
  // The failure deep inside an envelope names the whole path.
  EXPECT_EQ(load_error(kWorked),
            kParse + "envelopes[0].envelope.dimensions.temporal.operating_hours: missing field `timezone` at line 29 "
                     "column 13");
}

TEST(OrgConfigYaml, DocumentLevelRules) {
  const std::string org(kOrg);
  // An `org` key with no value is treated as an empty record, so its first required field is
  // reported. A repeated key is refused even when the first value was null, as the two
  // `granted_by` entries show. Each section must be a list of mappings: a map in place of the
  // list, or a list or number in place of an entry, is an error of type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"# nothing here\n\n", kParse + "missing field `org`"},
      {"clearances: []\nenvelopes: []\nbridges: []\nksps: []\n", kParse + "missing field `org`"},
      {"org:\n", kParse + "org: missing field `org_id` at line 1 column 5"},
      {org + "org: {}\n", kParse + "duplicate field `org`"},
      {org + "clearances: {}\n", kParse + "clearances: invalid type: map, expected a sequence at line 10 column 13"},
      {org + "clearances: [5]\n",
       kParse + "clearances[0]: invalid type: integer `5`, expected struct YamlClearanceEntry at line 10 column 14"},
      {org + "envelopes:\n  - [D1-R1]\n",
       kParse + "envelopes[0]: invalid type: sequence, expected struct YamlEnvelopeEntry at line 11 column 5"},
      {org + "envelopes:\n  - {role_address: D1-R1, set_by: D1-R1}\n",
       kParse + "envelopes[0]: missing field `envelope` at line 11 column 5"},
      {org + "clearances:\n  - {role_id: r, max_clearance: public, granted_by: ~, granted_by: x}\n",
       kParse + "clearances[0]: duplicate field `granted_by` at line 11 column 5"},
      {org + "clearances:\n  - {role_id: r}\n", kParse + "clearances[0]: missing field `max_clearance` at line 11 column 5"},
      {org + "bridges:\n  - {id: b}\n", kParse + "bridges[0]: missing field `role_a_address` at line 11 column 5"},
      {org + "ksps:\n  - {id: k}\n", kParse + "ksps[0]: missing field `source_unit_address` at line 11 column 5"},
      // The second document is refused even when the first one would load, and before it is read.
      {org + "---\n[not: {valid\n", kParse + "deserializing from YAML containing more than one document is not supported"},
      // A syntax error is met once the reader needs the nodes after it.
      {"org:\n  org_id: a\n  name: 'b\n",
       kParse + "found unexpected end of stream at line 4 column 1, while scanning a quoted scalar at line 3 column 9"},
      // A reader error before it comes first.
      {"org: [\n", kParse + "org: invalid type: sequence, expected struct OrgDefinition at line 1 column 6"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(load_error(text), message) << text;
  // Sections left out are empty; nothing is validated.
  auto bare = load_yaml_org_config(org + "version: 3\nextra: {a: [1]}\n");
  ASSERT_TRUE(bare) << bare.error().message();
  // The unknown top-level keys `version` and `extra` are skipped without touching the four
  // sections.
  EXPECT_TRUE(bare->clearances.empty() && bare->envelopes.empty() && bare->bridges.empty() && bare->ksps.empty());
}

TEST(OrgConfigYaml, ClearanceTextsAreCheckedInOrder) {
  const std::string org(kOrg);
  // Wraps the given fields in a single entry for role `r1`, in one-line form, so several fields
  // are separated by commas.
  auto clearance = [&](std::string_view fields) {
    return org + "clearances:\n  - {role_id: r1, " + std::string(fields) + "}\n";
  };
  // Case is ignored, and the top level may be written with or without the underscore; other
  // separators are not accepted.
  for (const std::string level : {"TopSecret", "TOP_SECRET", "topsecret", "Top_Secret", "PUBLIC", "Restricted"}) {
    EXPECT_EQ(load_error(clearance("max_clearance: " + level)), "ok") << level;
  }
  for (const std::string status : {"Suspended", "PENDING", "expired", "Revoked"}) {
    EXPECT_EQ(load_error(clearance("max_clearance: secret, vetting_status: " + status)), "ok") << status;
  }
  const std::string levels = ". Valid values: public, restricted, confidential, secret, top_secret";
  const std::string statuses = ". Valid values: active, pending, suspended, expired, revoked";
  // Nothing is trimmed, so a blank before `public` or after `active` is refused; those texts are
  // quoted because YAML would drop the blanks from a plain value. In the last row the first entry
  // has a bad status and the second a bad level. The status is reported, so each entry is checked
  // in full before the next one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {clearance("max_clearance: Top Secret"),
       "invalid classification level 'Top Secret' for role 'r1': invalid classification level: 'top secret'" + levels},
      {clearance("max_clearance: ' public'"),
       "invalid classification level ' public' for role 'r1': invalid classification level: ' public'" + levels},
      {clearance("max_clearance: ''"),
       "invalid classification level '' for role 'r1': invalid classification level: ''" + levels},
      {clearance("max_clearance: public, vetting_status: 'active '"), "invalid vetting status: 'active '" + statuses},
      // Full lower-casing: a dotted capital I becomes i with a combining dot.
      {clearance("max_clearance: public, vetting_status: ACT\u0130VE"),
       "invalid vetting status: 'acti\u0307ve'" + statuses},
      {org + "clearances:\n  - {role_id: a, max_clearance: public, vetting_status: gone}\n"
             "  - {role_id: b, max_clearance: y}\n",
       "invalid vetting status: 'gone'" + statuses},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(load_error(text), kSerialization + message) << text;

  // Every clearance entry is judged before any envelope entry; the first failure wins.
  const std::string bad_envelope =
      "envelopes:\n  - role_address: D1\n    set_by: ''\n" +
      std::string(kEnvelope).substr(std::string(kEnvelope).find("    envelope:\n"));
  // Has two bad levels, so the message shows which entry is met first. It is used again below with
  // an envelope that can't be read, and there the reading error wins over both.
  const std::string two_bad = org + "clearances:\n  - {role_id: a, max_clearance: x}\n  - {role_id: b, max_clearance: y}\n";
  EXPECT_EQ(load_error(two_bad + bad_envelope),
            kSerialization + "invalid classification level 'x' for role 'a': invalid classification level: 'x'" + levels);
  // Without the clearances the same envelope text fails by itself, which proves that the case
  // above really had a choice. Both of its addresses are bad, and `role_address` is reported
  // before `set_by`.
  EXPECT_EQ(load_error(org + bad_envelope),
            kSerialization + "invalid role_address 'D1' in envelope entry: Department (D) segment must be immediately "
                             "followed by a Role (R) segment");
  // An entry that does not read fails the load before any text is checked.
  EXPECT_EQ(load_error(two_bad + "envelopes:\n  - {role_address: D1-R1, set_by: D1-R1, envelope: ~}\n"),
            kParse + "envelopes[0].envelope: invalid type: unit value, expected struct ConstraintEnvelope at line 14 "
                     "column 52");

  // The spellings of null, and no value at all, each mean that nobody is recorded as granting the
  // clearance.
  for (const std::string granted : {"granted_by: ~", "granted_by: null", "granted_by:", "granted_by: NULL"}) {
    auto loaded = load_yaml_org_config(org + "clearances:\n  - role_id: r1\n    max_clearance: public\n    " + granted + "\n");
    ASSERT_TRUE(loaded) << granted;
    EXPECT_FALSE(loaded->clearances[0].granted_by) << granted;
  }
  // With quotes the word `null` is ordinary text and is kept. The unknown key `title` is skipped.
  auto quoted = load_yaml_org_config(clearance("max_clearance: public, granted_by: 'null', title: skipped"));
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->clearances[0].granted_by, "null");
}

}  // namespace
}  // namespace verided::zarn
