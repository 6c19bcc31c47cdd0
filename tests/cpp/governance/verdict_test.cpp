/*
 * Checks how an action, an envelope of limits and a set of numbers become a verdict with a zone, a
 * reason and details. The action text is vetted first, then never-delegated names and the posture
 * ceiling can end the evaluation early; otherwise the financial, operational and data-access
 * checks, risk and confidence each contribute and the strictest zone wins. Deny lists compare
 * names in a normalized form, while allow lists need the exact spelling, so a loose match can only
 * restrict. The helpers hold envelope limits in cents, while the context numbers are in whole
 * units.
 */
#include "governance/verdict.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace verided::governance {
namespace {

using vrix::constraints::ConstraintEnvelope;

// Limits are in cents, so 10000 is a limit of 100 in the context's units. The cumulative limit
// defaults to 0, which blocks a positive daily_total, so tests that pass one set it explicitly or
// mean the zero.
ConstraintEnvelope financial_envelope(std::uint64_t max_tx, std::uint64_t max_cum = 0) {
  ConstraintEnvelope e;
  e.dimensions.financial = vrix::FinancialConstraints{};
  e.dimensions.financial->max_transaction_cents = max_tx;
  e.dimensions.financial->max_cumulative_cents = max_cum;
  e.dimensions.financial->spending_allowed = true;
  return e;
}

// Judges as the fixed role D1-R1 and puts the arguments that tests vary most first. The risk map
// is passed by pointer and must outlive the call; null means no risk was given.
GovernanceVerdict judge(std::string_view action, const ConstraintEnvelope& e, NumericContext ctx = {},
                        std::optional<std::string> resource = std::nullopt, const RiskMap* risk = nullptr) {
  return evaluate_gradient(action, "D1-R1", e, ctx, risk, resource);
}

TEST(DescriptorCheck, Reasons) {
  // A missing reason means the text is acceptable. The cases fix the edges: 512 characters pass
  // and 513 do not, single '.' segments pass and '..' does not. Both slashes count as separators,
  // but only the same one twice is doubled, so a slash followed by a backslash passes.
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"", "empty"},
      {std::string(512, 'a'), std::nullopt},
      {std::string(513, 'a'), "exceeds maximum length"},
      {"crm\tdb", "contains a non-printable or non-ASCII character"},
      {"reports/%41", "contains a percent-escape"},
      {" crm", "has leading or trailing whitespace"},
      {"a/../b", "contains a '..' path segment"},
      {"..", "contains a '..' path segment"},
      {"..\\x", "contains a '..' path segment"},
      {"a/./b", std::nullopt},
      {"a//b", "contains a doubled path separator"},
      {"a\\\\b", "contains a doubled path separator"},
      {"a/\\b", std::nullopt},
  };
  for (const auto& [text, reason] : cases) EXPECT_EQ(check_descriptor(text), reason) << text;
}

TEST(DescriptorCheck, MatchKeysAndReachability) {
  // The key is built by trimming, lowercasing, turning backslashes into slashes, merging repeated
  // slashes and dropping '.' segments and the trailing slash.
  EXPECT_EQ(match_key("  Reports\\Q1//Summary/./x/ "), "reports/q1/summary/x");
  EXPECT_EQ(match_key("./a"), "a");
  // A path that would reduce to nothing keeps a single "." or "/", so the key never ends up empty
  // and the two stay distinct.
  EXPECT_EQ(match_key("./"), ".");
  EXPECT_EQ(match_key("/."), "/");
  EXPECT_EQ(match_key("/"), "/");
  EXPECT_EQ(match_key("A/B/."), "a/b");
  // Fullwidth letters fold to plain ones and the zero-width space disappears. The fullwidth
  // backslash becomes a slash, which is then dropped as trailing.
  EXPECT_EQ(match_key(" \uff27\uff25\uff34 /\u200bAdmin\uff3c "), "get /admin");
  // Asks whether a deny entry could ever match a declared source. An entry that the descriptor
  // check would refuse can never meet one, because a source spelled that way is rejected first.
  EXPECT_EQ(deny_entry_unreachable("/Finance/Q1"), std::nullopt);
  EXPECT_EQ(deny_entry_unreachable("../secret"), "contains a '..' path segment");
  EXPECT_EQ(deny_entry_unreachable("   "), "empty");
  EXPECT_EQ(deny_entry_unreachable("a /"), std::nullopt);

  using K = ListMembership::Kind;
  // Leaving the source out is only a problem when an allow list exists, as there is then nothing
  // to prove membership with.
  EXPECT_EQ(classify_data_source(std::nullopt, {"crm"}, {}).kind, K::AbsentUnderAllowList);
  EXPECT_EQ(classify_data_source(std::nullopt, {}, {}).kind, K::Allowed);
  // The allow list is case-sensitive, so CRM does not match crm.
  EXPECT_EQ(classify_data_source("CRM", {"crm"}, {}).kind, K::NotOnAllowList);
  // The source is on the allow list exactly as written, yet the deny list wins, and matches
  // despite the capitals and the trailing slash.
  EXPECT_EQ(classify_data_source("Secrets/Payroll/", {"Secrets/Payroll/"}, {"secrets/payroll"}).kind, K::DeniedByDenyList);
  // A deny entry catches a look-alike spelling of the source; the allow list stays exact.
  EXPECT_EQ(classify_data_source("secrets/PayroII", {}, {"secrets/payroll"}).kind, K::DeniedByDenyList);
  EXPECT_EQ(classify_data_source("secrets/payro1l", {}, {"secrets/payroll"}).kind, K::DeniedByDenyList);
  EXPECT_EQ(classify_data_source("secrets/payroII", {"secrets/payroll"}, {}).kind, K::NotOnAllowList);
  // A malformed source is rejected even with both lists empty, and the reason comes with it.
  EXPECT_EQ(classify_data_source("crm%20", {}, {}), (ListMembership{K::MalformedDeclaration, "contains a percent-escape"}));
}

TEST(DescriptorCheck, EnvelopeEntries) {
  ConstraintEnvelope e;
  e.dimensions.data_access = vrix::DataAccessConstraints{};
  e.dimensions.data_access->denied_data_sources = {"../x"};
  e.dimensions.operational = vrix::OperationalConstraints{};
  e.dimensions.operational->denied_operations = {"GET /%61dmin"};
  // Both dimensions hold a bad entry at this point, but only the first one found is reported.
  // Correcting the data source is what brings the operational error to light below.
  EXPECT_EQ(validate_envelope_entries(e).error().message(),
            "governance: inert deny entry: `../x` can never match any declared data source (contains a '..' path "
            "segment); it would be accepted but never fire. Declare the DECODED, canonical spelling of the resource "
            "instead");
  e.dimensions.data_access->denied_data_sources = {"/finance"};
  EXPECT_EQ(validate_envelope_entries(e).error().message(),
            "governance: unusable denied_operations entry: `GET /%61dmin` cannot match the action descriptor (contains "
            "a percent-escape, but the action descriptor carries the DECODED path); it would be accepted but never "
            "fire as written. The descriptor is `\"<METHOD> <decoded-path>\"` \u2014 declare the DECODED spelling, "
            "e.g. `GET /admin` rather than `GET /%61dmin`");
  e.dimensions.operational->denied_operations = {"GET /admin"};
  // This entry has both a tab and a percent sign; the message names the control character.
  e.dimensions.operational->require_approval_for = {"x\t%"};
  EXPECT_NE(validate_envelope_entries(e).error().message().find("contains a control character"), std::string::npos);
  e.dimensions.operational->require_approval_for = {};
  EXPECT_TRUE(validate_envelope_entries(e));
}

TEST(EvaluateGradient, EarlyEndings) {
  const ConstraintEnvelope open;
  auto v = judge("", open);
  EXPECT_EQ(v.zone, GradientZone::Blocked);
  EXPECT_EQ(v.reason, "action refused before evaluation: empty");
  // The refused text is not echoed as the action; a fixed placeholder stands in its place.
  EXPECT_EQ(v.action, "//rejected-action");
  EXPECT_EQ(v.details, (std::map<std::string, std::string>{{"failure", "invalid_action"}, {"action_rejected", "empty"}}));
  // Actions have their own length limit of 640, above the 512 for data sources.
  EXPECT_EQ(judge(std::string(640, 'a'), open).zone, GradientZone::AutoApproved);
  EXPECT_EQ(judge(std::string(641, 'a'), open).details.at("action_rejected"), "exceeds maximum length");
  EXPECT_EQ(judge("a\u0085b", open).details.at("action_rejected"), "contains a line-breaking or control character");

  ConstraintEnvelope denying;
  denying.dimensions.operational = vrix::OperationalConstraints{};
  denying.dimensions.operational->denied_operations = {"ksp_create"};
  denying.dimensions.data_access = vrix::DataAccessConstraints{};
  denying.dimensions.data_access->denied_data_sources = {"payroll"};
  // Both deny lists match here, yet the result is Held: an exact never-delegated name is settled
  // before the lists are consulted. The data-source finding survives as an advisory, so that
  // whoever reviews the action learns it would have been denied.
  v = judge("ksp_create", denying, {}, "payroll");
  EXPECT_EQ(v.zone, GradientZone::Held);
  EXPECT_EQ(v.reason, "action 'ksp_create' requires human review (never-delegated)");
  EXPECT_EQ(v.details.at("check"), "never_delegated");
  EXPECT_EQ(v.details.at("data_access_advisory"),
            "declared data source 'payroll' would be DENIED by the data-access dimension (DeniedByDenyList) \u2014 do "
            "not approve on the assumption it is permitted");
  // In capitals it is an ordinary action, which the deny list then catches by its match key.
  EXPECT_FALSE(judge("KSP_CREATE", denying).details.contains("check"));
  EXPECT_EQ(judge("KSP_CREATE", denying).zone, GradientZone::Blocked);

  ConstraintEnvelope capped;
  capped.posture_ceiling = vrix::Posture::Supervised;
  v = judge("act", capped, {{"caller_posture", 3}});
  EXPECT_EQ(v.zone, GradientZone::Blocked);
  EXPECT_EQ(v.reason, "caller posture level 3 exceeds envelope posture_ceiling 'supervised'");
  // The fraction is dropped before comparing, so 2.9 counts as level 2 and stays under the ceiling
  // that 3 exceeds.
  EXPECT_EQ(judge("act", capped, {{"caller_posture", 2.9}}).zone, GradientZone::AutoApproved);
  EXPECT_EQ(judge("act", capped, {{"caller_posture", NAN}}).zone, GradientZone::AutoApproved);
  // Levels above 255 are clamped, so 300 is reported as 255.
  EXPECT_EQ(judge("act", capped, {{"caller_posture", 300}}).details.at("posture"),
            "caller posture 255 exceeds ceiling supervised");
}

TEST(EvaluateGradient, FinancialLimits) {
  const ConstraintEnvelope e = financial_envelope(10000, 50000);
  // With a limit of 100, flagging starts at exactly 80 percent and blocking only above the limit,
  // so 100 itself is flagged. Negative and infinite amounts are blocked outright, since a plain
  // comparison would let -1 pass as below the limit.
  const std::vector<std::tuple<double, std::string, GradientZone>> cases = {
      {80, "flagged (transaction 80 is 80% of limit 100)", GradientZone::Flagged},
      {79.99, "within_limits", GradientZone::AutoApproved},
      {100, "flagged (transaction 100 is 100% of limit 100)", GradientZone::Flagged},
      {100.01, "blocked (transaction 100.01 exceeds limit 100)", GradientZone::Blocked},
      {-1, "blocked (negative cost)", GradientZone::Blocked},
      {INFINITY, "blocked (non-finite amount)", GradientZone::Blocked},
  };
  for (const auto& [amount, text, zone] : cases) {
    auto v = judge("pay", e, {{"transaction_amount", amount}});
    EXPECT_EQ(v.details.at("financial"), text) << amount;
    EXPECT_EQ(v.zone, zone) << amount;
  }
  auto v = judge("pay", e, {{"transaction_amount", 200}, {"daily_total", 900}});
  // The transaction already blocks, so the daily total is not judged and leaves no detail,
  // although 900 exceeds the daily limit of 500.
  EXPECT_FALSE(v.details.contains("financial_daily"));
  EXPECT_EQ(v.reason, "action 'pay' blocked: financial: blocked (transaction 200 exceeds limit 100)");
  v = judge("pay", e, {{"daily_total", 600}});
  EXPECT_EQ(v.details.at("financial_daily"), "blocked (daily 600 exceeds limit 500)");
  // The daily figure has its own detail, but the reason is built from the financial entry, which
  // here says only "blocked".
  EXPECT_EQ(v.reason, "action 'pay' blocked: financial: blocked");

  // Zero limits block every positive amount, per transaction and per day alike.
  const ConstraintEnvelope zero = financial_envelope(0, 0);
  // Zero is not a positive amount, so even a zero limit leaves it without a financial entry.
  EXPECT_FALSE(judge("pay", zero, {{"transaction_amount", 0}}).details.contains("financial"));
  EXPECT_EQ(judge("pay", zero, {{"transaction_amount", 0.01}}).details.at("financial"), "blocked (zero limit)");
  v = judge("pay", zero, {{"daily_total", 5}});
  EXPECT_EQ(v.details.at("financial_daily"), "blocked (zero limit)");
  EXPECT_EQ(v.zone, GradientZone::Blocked);

  ConstraintEnvelope frozen = financial_envelope(10000);
  frozen.dimensions.financial->spending_allowed = false;
  // With spending switched off even a cost of 0 is blocked: the presence of the amount decides,
  // not its size.
  EXPECT_EQ(judge("pay", frozen, {{"cost", 0}}).details.at("financial"), "blocked (spending not allowed)");
  frozen.dimensions.financial->transaction_value = vrix::TransactionValueConstraint{100000, 50000};
  // The transaction value has its own limits and is judged apart from the spending switch, so 5 is
  // within them although spending is off.
  EXPECT_EQ(judge("pay", frozen, {{"transaction_value", 5}}).details.at("financial_transaction_value"), "within_doa_limits");

  ConstraintEnvelope doa = financial_envelope(10000);
  // The ceiling is 1000 and the approval threshold 500 in whole units. The threshold is inclusive,
  // so 500 is already held, while the ceiling blocks only above 1000.
  doa.dimensions.financial->transaction_value = vrix::TransactionValueConstraint{100000, 50000};
  EXPECT_EQ(judge("pay", doa, {{"transaction_value", 500}}).details.at("financial_transaction_value"),
            "held (transaction value 500 meets/exceeds DoA approval threshold 500)");
  EXPECT_EQ(judge("pay", doa, {{"transaction_value", 500}}).zone, GradientZone::Held);
  EXPECT_EQ(judge("pay", doa, {{"transaction_value", 1000.01}}).details.at("financial_transaction_value"),
            "blocked (transaction value 1000.01 exceeds DoA ceiling 1000)");
}

TEST(EvaluateGradient, OperationalDataAccessAndReasons) {
  ConstraintEnvelope e = financial_envelope(10000);
  e.dimensions.operational = vrix::OperationalConstraints{};
  e.dimensions.operational->denied_operations = {"GET /admin"};
  e.dimensions.operational->require_approval_for = {"deploy", "GET /admin"};
  // "GET /admin" is on all three lists, so the verdict shows their precedence: deny comes first.
  e.dimensions.operational->allowed_operations = {"deploy", "GET /admin", "read"};
  // The match ignores case and the trailing slash, but the detail quotes the action as the caller
  // wrote it.
  EXPECT_EQ(judge("get /Admin/", e).details.at("operational"), "blocked (action 'get /Admin/' in denied_operations)");
  EXPECT_EQ(judge("GET /admin/", e).zone, GradientZone::Blocked);
  e.dimensions.operational->denied_operations.clear();
  e.dimensions.operational->require_approval_for = {"deploy"};
  // With the deny entry gone, the trailing slash matters again: the allow list compares exactly,
  // so "GET /admin/" is unknown and held rather than approved.
  EXPECT_EQ(judge("GET /admin/", e).details.at("operational"),
            "held (action 'GET /admin/' not in allowed_operations \u2014 unknown action)");
  // An amount of 90 is 90 percent of the limit and would be flagged. Held is stricter, so it sets
  // the zone, and the reason mentions only the operational finding.
  auto v = judge("deploy", e, {{"transaction_amount", 90}});
  EXPECT_EQ(v.zone, GradientZone::Held);
  EXPECT_EQ(v.reason, "action 'deploy' requires human review: operational: held (action 'deploy' requires approval)");

  ConstraintEnvelope data;
  data.dimensions.data_access = vrix::DataAccessConstraints{};
  data.dimensions.data_access->allowed_data_sources = {"crm"};
  // No source is declared while the allow list is in force, so the read is blocked instead of
  // being assumed harmless.
  v = judge("read", data);
  EXPECT_EQ(v.zone, GradientZone::Blocked);
  EXPECT_EQ(v.details.at("data_access_resource_absent"), "true");
  EXPECT_EQ(v.details.at("data_access"),
            "blocked (no data source declared; allowed_data_sources restricts to 1 source(s) \u2014 fail-closed)");
  v = judge("read", data, {}, "crm");
  EXPECT_EQ(v.reason, "action 'read' is within all limits (data source 'crm')");
  data.dimensions.data_access->allowed_data_sources.clear();
  data.dimensions.data_access->denied_data_sources = {"hr"};
  // With only a deny list, an undeclared source passes, because nothing matches an entry.
  EXPECT_EQ(judge("read", data).details.at("data_access"), "within_limits");
}

TEST(EvaluateGradient, OperationNamesCompareAsPeopleReadThem) {
  ConstraintEnvelope e;
  e.dimensions.operational = vrix::OperationalConstraints{};
  // Every row of the table is judged against these two lists, with no allow list set, so a name
  // that matches nothing and does not mix scripts is approved.
  e.dimensions.operational->denied_operations = {"delete", "exec"};
  e.dimensions.operational->require_approval_for = {"wire_transfer", "pay"};
  struct Case {
    std::string action;
    GradientZone zone;
    std::string operational;  // the dimension's detail
  };
  // The shared ending of the detail for a held mixed name; each case puts the quoted action in
  // front of it.
  const std::string mixed = " mixes scripts \u2014 it may pass for another name)";
  // Each detail repeats the action with its invisible or foreign characters intact, although the
  // comparison removed or folded them. Mixing is judged by script: Latin with Cyrillic or Greek
  // letters is held, whereas Latin with Han characters, or a name wholly in Cyrillic, passes when
  // it resembles no listed name.
  const std::vector<Case> cases = {
      {"read", GradientZone::AutoApproved, "within_limits"},
      {"delete", GradientZone::Blocked, "blocked (action 'delete' in denied_operations)"},
      {"DELETE", GradientZone::Blocked, "blocked (action 'DELETE' in denied_operations)"},
      {"de\u200blete", GradientZone::Blocked, "blocked (action 'de\u200blete' in denied_operations)"},
      {"\u2060delete\ufeff", GradientZone::Blocked, "blocked (action '\u2060delete\ufeff' in denied_operations)"},
      {"\uff44\uff45\uff4c\uff45\uff54\uff45", GradientZone::Blocked,
       "blocked (action '\uff44\uff45\uff4c\uff45\uff54\uff45' in denied_operations)"},
      {"Wire_\u00adTransfer", GradientZone::Held, "held (action 'Wire_\u00adTransfer' requires approval)"},
      // A capital I drawn like the l it stands for; white space around the name.
      {"deIete", GradientZone::Blocked, "blocked (action 'deIete' in denied_operations)"},
      {"DeIete", GradientZone::Blocked, "blocked (action 'DeIete' in denied_operations)"},
      {"delete\u00a0", GradientZone::Blocked, "blocked (action 'delete\u00a0' in denied_operations)"},
      {"\u3000exec", GradientZone::Blocked, "blocked (action '\u3000exec' in denied_operations)"},
      // Letters of another script drawn like the listed ones: the skeleton is the listed name's.
      {"d\u0435lete", GradientZone::Blocked, "blocked (action 'd\u0435lete' in denied_operations)"},
      {"\u0435\u0445\u0435\u0441", GradientZone::Blocked, "blocked (action '\u0435\u0445\u0435\u0441' in denied_operations)"},
      {"\u0415\u0425\u0415\u0421", GradientZone::Blocked, "blocked (action '\u0415\u0425\u0415\u0421' in denied_operations)"},
      {"\u0440\u0430\u0443", GradientZone::Held, "held (action '\u0440\u0430\u0443' requires approval)"},
      {"wire_tr\u0430nsfer", GradientZone::Held, "held (action 'wire_tr\u0430nsfer' requires approval)"},
      // A mixed name on no list: no normalisation makes it a listed name, so a person decides.
      {"r\u0435ad", GradientZone::Held, "held (action 'r\u0435ad'" + mixed},
      {"llm_call:gpt-4\u03bf", GradientZone::Held, "held (action 'llm_call:gpt-4\u03bf'" + mixed},
      {"tool_call:\u691c\u7d22", GradientZone::AutoApproved, "within_limits"},
      {"\u043f\u043e\u0438\u0441\u043a", GradientZone::AutoApproved, "within_limits"},
      // Ordinary names near the listed ones stay apart.
      {"ready", GradientZone::AutoApproved, "within_limits"},
      {"execute", GradientZone::AutoApproved, "within_limits"},
      {"play", GradientZone::AutoApproved, "within_limits"},
      {"deletes", GradientZone::AutoApproved, "within_limits"},
  };
  for (const Case& c : cases) {
    const GovernanceVerdict v = judge(c.action, e);
    EXPECT_EQ(v.zone, c.zone) << c.action;
    EXPECT_EQ(v.details.at("operational"), c.operational) << c.action;
  }
  // A mixed name the envelope allows exactly as written is the operator's own choice.
  ConstraintEnvelope listing = e;
  // The listed name joins Latin and Cyrillic letters. It is approved only under this envelope; the
  // same action under e, which does not list it, is held.
  listing.dimensions.operational->allowed_operations = {"tool_call:\u043f\u043e\u0438\u0441\u043a"};
  EXPECT_EQ(judge("tool_call:\u043f\u043e\u0438\u0441\u043a", listing).zone, GradientZone::AutoApproved);
  EXPECT_EQ(judge("tool_call:\u043f\u043e\u0438\u0441\u043a", e).zone, GradientZone::Held);
  // Listing one mixed name does not clear others, and the detail still gives the mixing as the
  // cause rather than absence from the allow list.
  EXPECT_EQ(judge("r\u0435ad", listing).details.at("operational"), "held (action 'r\u0435ad'" + mixed);

  // Other spellings of a never-delegated action are never approved by the envelope alone.
  const ConstraintEnvelope open;
  for (const std::string action : {"KSP_CREATE", "ksp_create\u200b", "\uff4bsp_create", "ksp_cr\u0435ate",
                                   "\u0415MERGENCY_BYPASS", "emergency_by\u00adpass", "r\u0430g_ingest_c\u043enfirm",
                                   "cIearance_change", "CLEARANCE_CHANGE\u00a0"}) {
    const GovernanceVerdict v = judge(action, open);
    EXPECT_EQ(v.zone, GradientZone::Held) << action;
    EXPECT_EQ(v.details.at("check"), "never_delegated") << action;
  }
  // One extra letter makes it a different name, so folding must not turn into prefix matching.
  EXPECT_EQ(judge("ksp_created", open).zone, GradientZone::AutoApproved);
}

TEST(EvaluateGradient, RiskAndConfidenceFloors) {
  const ConstraintEnvelope open;
  // Two severe risks raise an otherwise open verdict to held. The elevated one is too mild for
  // that and is left out of the text.
  RiskMap risk{{RiskDimension::Reversibility, RiskLevel::Severe},
               {RiskDimension::Novelty, RiskLevel::Severe},
               {RiskDimension::Materiality, RiskLevel::Elevated}};
  auto v = judge("act", open, {}, std::nullopt, &risk);
  EXPECT_EQ(v.zone, GradientZone::Held);
  EXPECT_EQ(v.details.at("risk_factors"), "escalated to held by intrinsic risk: reversibility=severe, novelty=severe");
  EXPECT_EQ(v.reason,
            "action 'act' requires human review: risk_factors: escalated to held by intrinsic risk: "
            "reversibility=severe, novelty=severe");
  RiskMap mild{{RiskDimension::Sensitivity, RiskLevel::Elevated}};
  // An elevated risk alone yields the near-a-boundary reason, even though this envelope sets no
  // limit.
  EXPECT_EQ(judge("act", open, {}, std::nullopt, &mild).reason, "action 'act' is near a boundary (80%+ of a limit)");

  // The limit of 100 cents is 1 in whole units, so the amount of 5 exceeds it. The low confidence
  // asks for held, but a floor can only make a verdict stricter: the zone stays blocked and the
  // reason lists both findings.
  ConstraintEnvelope blocked = financial_envelope(100);
  blocked.gradient_thresholds = *vrix::GradientThresholds::make(0.1, 0.5, 0.9, 0.9);
  v = judge("pay", blocked, {{"transaction_amount", 5}, {"confidence", 0.5}});
  EXPECT_EQ(v.zone, GradientZone::Blocked);
  EXPECT_EQ(v.reason,
            "action 'pay' blocked: financial: blocked (transaction 5 exceeds limit 1); confidence: confidence 0.5 "
            "below threshold 0.9 \u2014 floored to held");
  // Confidence equal to the threshold meets it.
  EXPECT_EQ(judge("pay", blocked, {{"confidence", 0.9}}).details.at("confidence"), "confidence 0.9 meets threshold 0.9");
  // However low the confidence, this floor stops at held; blocking takes another cause.
  EXPECT_EQ(judge("pay", blocked, {{"confidence", 0.2}}).zone, GradientZone::Held);

  // Returns the first offending entry, so b is reported although c is infinite as well.
  EXPECT_EQ(first_non_finite_context_value({{"a", 1}, {"b", NAN}, {"c", INFINITY}})->first, "b");
  EXPECT_EQ(percent_text(0.845), "84");
  // 0.125 is exact in binary, so this is a true tie at 12.5, and it goes to 12 where rounding
  // halves up would give 13.
  EXPECT_EQ(percent_text(0.125), "12");
  EXPECT_EQ(number_text(100.5), "100.5");
}

}  // namespace
}  // namespace verided::governance
