// The MCP tool-policy bridge: default deny, never-delegated actions, clearance, the money
// rules against the limit and the projected daily spending, and re-registration that only
// tightens.
#include "zarn/mcp_bridge.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json/reader.hpp"

namespace verided::zarn {
namespace {

using Level = McpBridgeVerdict::Level;

// The arguments must be well-formed JSON: `.value()` is taken unchecked, so a broken text fails
// here and not as a verdict. The defaults, nothing spent and Secret clearance, keep the daily rule
// and the clearance rule quiet unless a test passes its own values.
McpBridgeVerdict eval(const McpBridge& b, const std::string& tool, const std::string& args, double daily = 0.0,
                ClassificationLevel clearance = ClassificationLevel::Secret) {
  return b.evaluate_tool_call(tool, core::json::parse(args).value(), McpAgentContext{clearance, daily});
}

// Walks the checks in the order they take effect: the never-delegated names first, then whether a
// policy exists, then clearance.
TEST(McpBridge, NamesAndPoliciesDecideFirst) {
  McpBridge b;
  auto unknown = eval(b, "search", "{}");
  EXPECT_EQ(unknown.level, Level::Blocked);
  EXPECT_EQ(unknown.text(), "BLOCKED: tool 'search': tool is not registered (default-deny)");
  // The name has no policy here, yet the verdict is Held and not Blocked, so the never-delegated
  // list is consulted before default-deny.
  EXPECT_EQ(eval(b, "emergency_bypass", "{}").level, Level::Held);
  // Registering a never-delegated name is accepted; the hold is applied at evaluation, so even a
  // Public policy without a limit doesn't lift it.
  ASSERT_TRUE(b.register_tool_policy("rag_ingest_confirm", ClassificationLevel::Public, std::nullopt));
  auto never = eval(b, "rag_ingest_confirm", "{}");
  EXPECT_EQ(never.level, Level::Held);
  EXPECT_EQ(*never.reason, "action 'rag_ingest_confirm' is never-delegated and requires human review");

  // No limit means the money rules are skipped altogether. The same kind of text under `fee` is
  // held for a tool that has a limit.
  ASSERT_TRUE(b.register_tool_policy("open", ClassificationLevel::Public, std::nullopt));
  auto open = eval(b, "open", R"({"fee": "x"})");
  EXPECT_EQ(open.level, Level::AutoApproved);
  // An approval carries no reason, so a caller must test `reason` before reading it; `text()`
  // supplies its own wording for that case.
  EXPECT_FALSE(open.reason);
  EXPECT_EQ(open.text(), "AUTO_APPROVED: tool 'open' within all limits");
  ASSERT_TRUE(b.register_tool_policy("vault", ClassificationLevel::Secret, std::nullopt));
  // Only the clearance differs from the default here: the tool asks for Secret and the agent has
  // Confidential, one step too low.
  auto low = eval(b, "vault", "{}", 0.0, ClassificationLevel::Confidential);
  EXPECT_EQ(low.level, Level::Blocked);
  EXPECT_EQ(*low.reason, "tool requires secret clearance but agent has confidential");
}

// Tries one tool with a limit of 100 against single amounts and against the amount added to what
// was already spent that day.
TEST(McpBridge, MoneyAgainstTheLimitAndTheDay) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  McpBridge b;
  ASSERT_TRUE(b.register_tool_policy("pay", ClassificationLevel::Public, 100.0));
  // A limit that never fires, or caps nothing, is refused when registered.
  for (double never : {nan, -1.0, std::numeric_limits<double>::infinity()}) {
    // NaN needs its own refusal because each comparison with it is false: a test such as amount >
    // limit would never hold anything.
    const auto refused = b.register_tool_policy("nanpay", ClassificationLevel::Public, never);
    ASSERT_FALSE(refused);
    // Only the text up to `got ` is compared, so the test doesn't depend on how each of the three
    // values is printed.
    EXPECT_TRUE(refused.error().message().starts_with("governance: financial_limit_usd must be a finite, non-negative "
                                                      "number, got "));
  }
  // Only `pay` is counted, so a refused registration leaves no entry behind.
  EXPECT_EQ(b.registered_tool_count(), 1u);
  struct Case {
    std::string tool, args;
    double daily;
    Level level;
    std::string reason;  // empty: none
  };
  // Being over the limit is a strict test: 100 of 100 is flagged at 100%, 150 is held, 85 is
  // flagged and 50 passes. The day is then projected: 50 alone would pass, but 60 + 50 = 110 is
  // held, and 40 + 45 = 85 is flagged. A negative amount is blocked before it can lower the
  // projection: 90 - 500 would look like plenty of room. A daily total of -0.0 is blocked too,
  // which a plain `< 0` test would miss. `[150]` and `150` have no keys to find money under, so
  // they are held, while `{}` is approved.
  const Case cases[] = {
      {"pay", R"({"amount": 150})", 0, Level::Held, "transaction amount $150.00 exceeds financial limit $100.00"},
      {"pay", R"({"amount": 85})", 0, Level::Flagged, "transaction amount $85.00 is at 85% of financial limit $100.00"},
      {"pay", R"({"amount": 100})", 0, Level::Flagged, "transaction amount $100.00 is at 100% of financial limit $100.00"},
      {"pay", R"({"amount": 50})", 0, Level::AutoApproved, ""},
      {"pay", R"({"amount": 50})", 60, Level::Held,
       "projected daily spending $110.00 (current $60.00 + $50.00) exceeds limit $100.00"},
      {"pay", R"({"amount": 45})", 40, Level::Flagged, "projected daily spending $85.00 is at 85% of limit $100.00"},
      {"pay", R"({"cost": 10, "amount": 90})", 0, Level::Flagged,
       "transaction amount $90.00 is at 90% of financial limit $100.00"},
      {"pay", R"({"amount": 1, "fee": "5"})", 0, Level::Held,
       "tool argument carries a financial field that is not a number, so the spending limit cannot be evaluated"},
      {"pay", R"({"amount": -500})", 90, Level::Blocked, "tool argument contains negative financial value"},
      {"pay", R"([150])", 0, Level::Held, "tool arguments are not an object, so the spending limit cannot be evaluated"},
      {"pay", R"(150)", 0, Level::Held, "tool arguments are not an object, so the spending limit cannot be evaluated"},
      {"pay", R"({})", 0, Level::AutoApproved, ""},
      {"pay", R"({"note": {"amount": 900}})", 0, Level::Held, "transaction amount $900.00 exceeds financial limit $100.00"},
      {"pay", R"({"amount": 1})", nan, Level::Blocked, "agent daily spending is non-finite (NaN or Infinity)"},
      {"pay", R"({"amount": 1})", -0.0, Level::Blocked, "agent daily spending is negative"},
  };
  for (const auto& c : cases) {
    const auto v = eval(b, c.tool, c.args, c.daily);
    EXPECT_EQ(v.level, c.level) << c.args;
    // A missing reason is turned into an empty string so that one comparison serves both kinds of
    // row.
    EXPECT_EQ(v.reason.value_or(""), c.reason) << c.args;
    // Flagged still counts as allowed; only Held and Blocked stop the call.
    EXPECT_EQ(v.is_allowed(), c.level == Level::AutoApproved || c.level == Level::Flagged);
  }
}

TEST(McpBridge, ANonFiniteAmountIsHeld) {
  // The grading function is called directly because JSON text has no way to write infinity. The
  // verdict must name the non-finite value instead of reporting it as an amount over the limit.
  const auto v = grade_spending("pay", std::numeric_limits<double>::infinity(), 100.0, 0.0);
  EXPECT_EQ(v.level, Level::Held);
  EXPECT_EQ(*v.reason, "tool argument contains non-finite financial value (NaN or Infinity)");
}

// Every money field counts, at any depth and under any spelling of its key, and the largest is
// judged; a field that cannot be read as a number is held.
TEST(McpBridge, EveryMoneyFieldIsReadAndTheLargestJudged) {
  // All rows share one policy, a limit of 100, and nothing spent that day, so the verdict depends
  // on the arguments alone.
  McpBridge b;
  ASSERT_TRUE(b.register_tool_policy("pay", ClassificationLevel::Public, 100.0));
  const std::string over5000 = "transaction amount $5000.00 exceeds financial limit $100.00";
  const std::string not_a_number =
      "tool argument carries a financial field that is not a number, so the spending limit cannot be evaluated";
  struct Case {
    std::string args;
    Level level;
    std::string reason;  // empty: none
  };
  const Case cases[] = {
      {R"({"amount": 1, "total": 5000})", Level::Held, over5000},
      {R"({"amount": 0, "value": 1e6})", Level::Held, "transaction amount $1000000.00 exceeds financial limit $100.00"},
      {R"({"fee": 1, "transaction_amount": 5000})", Level::Held, over5000},
      {R"({"Amount": 5000})", Level::Held, over5000},
      {R"({"TRANSACTION_AMOUNT": 5000})", Level::Held, over5000},
      {"{\"\uff41mount\": 5000}", Level::Held, over5000},        // fullwidth a
      {"{\"am\u043eunt\": 5000}", Level::Held, over5000},        // Cyrillic o
      {R"({"payment": {"amount": 5000}})", Level::Held, over5000},
      {R"({"items": [{"price": 10}, {"price": 5000}]})", Level::Held, over5000},
      {R"({"a": [[{"b": {"Cost": 5000}}]]})", Level::Held, over5000},
      // Well-formed small amounts are still approved, the largest one judged.
      {R"({"amount": 10, "fee": 1})", Level::AutoApproved, ""},
      {R"({"order": {"total": 30}, "items": [{"price": 20}], "note": "x", "count": 5000})", Level::AutoApproved, ""},
      {R"({"amount": 10, "fee": 85})", Level::Flagged, "transaction amount $85.00 is at 85% of financial limit $100.00"},
      // Plurals name money too; a list or a record under a money word holds no one amount.
      {R"({"amounts": 5000})", Level::Held, over5000},
      {R"({"amounts": 5, "values": [5000], "totals": {"n": 5000}})", Level::Held, not_a_number},
      // No number to read.
      {R"({"amount": "5000"})", Level::Held, not_a_number},
      {R"({"amount": "abc"})", Level::Held, not_a_number},
      {R"({"amount": true})", Level::Held, not_a_number},
      {R"({"amount": null})", Level::Held, not_a_number},
      {R"({"amount": [5000]})", Level::Held, not_a_number},
      {R"({"amount": {"value": 5}})", Level::Held, not_a_number},
      {R"({"payment": {"Fee": "1"}, "amount": 5})", Level::Held, not_a_number},
      // A negative amount anywhere is blocked, whatever else is held.
      {R"({"amount": "x", "payment": {"fee": -1}})", Level::Blocked, "tool argument contains negative financial value"},
  };
  for (const Case& c : cases) {
    // The default clearance is above the Public policy, so no row can be stopped for clearance.
    const auto v = eval(b, "pay", c.args);
    EXPECT_EQ(v.level, c.level) << c.args;
    EXPECT_EQ(v.reason.value_or(""), c.reason) << c.args;
  }
}

// Covers the two ways in which an amount can be present and still not be judged against the limit:
// it is not finite, or it lies too deep.
TEST(McpBridge, AmountsThatAreNoFiniteNumbersAndNestingTooDeepAreHeld) {
  McpBridge b;
  ASSERT_TRUE(b.register_tool_policy("pay", ClassificationLevel::Public, 100.0));
  const McpAgentContext context{ClassificationLevel::Public, 0.0};
  for (const double amount : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // The value is built by hand because JSON text can't spell NaN or infinity. It sits under
    // `payment` so that the check is shown to work below the top level as well. A NaN that slipped
    // through would compare as not above 100 and so would not be held.
    const core::json::Json args(core::json::JsonObject{{"payment", core::json::JsonObject{{"amount", amount}}}});
    const auto v = b.evaluate_tool_call("pay", args, context);
    EXPECT_EQ(v.level, Level::Held);
    EXPECT_EQ(*v.reason, "tool argument contains non-finite financial value (NaN or Infinity)");
  }
  // Gives `depth` objects in all, the innermost one holding the amount. The loops start at 1
  // because that object counts as a level: `nested(3)` is `{"a": {"a": {"amount": 5000}}}`.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 1; i < depth; ++i) text += R"({"a": )";
    text += R"({"amount": 5000})";
    for (int i = 1; i < depth; ++i) text += "}";
    return text;
  };
  // 32 is the last depth that is read, so the amount is still found and judged.
  EXPECT_EQ(eval(b, "pay", nested(32)).reason.value_or(""),
            "transaction amount $5000.00 exceeds financial limit $100.00");
  // One level more and the answer changes from the amount to the depth. Going deeper must never
  // turn into an approval, since the money below was not looked at.
  EXPECT_EQ(eval(b, "pay", nested(33)).reason.value_or(""),
            "tool arguments nest deeper than 32 levels, so the spending limit cannot be evaluated");
  // Far past the boundary the verdict is the same; the text still parses, so the hold comes from
  // the bridge and not from the JSON reader.
  EXPECT_EQ(eval(b, "pay", nested(100)).level, Level::Held);
}

// A never-delegated action stays held under any spelling the governance engine takes for it,
// even when a permissive policy is registered under that spelling.
TEST(McpBridge, NeverDelegatedActionsAreHeldUnderEverySpelling) {
  // Case, fullwidth letters, look-alike Cyrillic letters and invisible characters must all be
  // folded away before the name is compared. A plain string comparison would catch only the first
  // entry.
  const std::string spellings[] = {
      "emergency_bypass",
      "EMERGENCY_BYPASS",
      "emergency_bypass\u200b",
      "\uff45\uff4d\uff45\uff52\uff47\uff45\uff4e\uff43\uff59_bypass",  // fullwidth
      "emerg\u0435ncy_bypass",                                          // Cyrillic e
      "emergency\u00ad_bypass",                                         // soft hyphen
      "\u0415MERGENCY_BYPASS",                                          // Cyrillic capital E
      "r\u0430g_ingest_c\u043enfirm",                                    // Cyrillic a and o
  };
  for (const std::string& name : spellings) {
    // A new bridge for each spelling, so that no earlier registration can influence the result.
    McpBridge b;
    ASSERT_TRUE(b.register_tool_policy(name, ClassificationLevel::Public, std::nullopt));
    const auto v = eval(b, name, "{}");
    EXPECT_EQ(v.level, Level::Held) << name;
    // The reason quotes the name exactly as the caller wrote it; folding is used for the
    // comparison only.
    EXPECT_EQ(*v.reason, "action '" + name + "' is never-delegated and requires human review");
  }
  // Names that merely start like one, or differ by a letter, are ordinary tools.
  for (const std::string name : {"emergency_bypassed", "emergency", "ksp_creator", "bridge_created"}) {
    McpBridge b;
    ASSERT_TRUE(b.register_tool_policy(name, ClassificationLevel::Public, std::nullopt));
    EXPECT_EQ(eval(b, name, "{}").level, Level::AutoApproved) << name;
  }
}

// A second registration may raise the clearance or lower the limit, never the reverse. The way to
// loosen a policy is to remove it first, which the last steps show.
TEST(McpBridge, ReRegistrationOnlyTightens) {
  McpBridge b;
  ASSERT_TRUE(b.register_tool_policy("t", ClassificationLevel::Secret, 100.0));
  auto lower = b.register_tool_policy("t", ClassificationLevel::Public, 100.0);
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().message(),
            "governance: re-registration of tool 't' would lower the clearance requirement from 'secret' to 'public' (a widening — "
            "privilege escalation); unregister the tool first to loosen its policy");
  // Having no limit counts as looser than any number, so going from 100 to none is refused
  // although the clearance stays the same.
  auto unlimited = b.register_tool_policy("t", ClassificationLevel::Secret, std::nullopt);
  ASSERT_FALSE(unlimited);
  EXPECT_EQ(unlimited.error().message(),
            "governance: re-registration of tool 't' would loosen the financial limit (from Some(100.0) to None USD — a widening); "
            "unregister the tool first to loosen its policy");
  // NaN is refused here as well. A check that only asks whether the new limit is greater than 100
  // would be false for NaN and would let it replace the real limit.
  EXPECT_FALSE(b.register_tool_policy("t", ClassificationLevel::Secret, std::numeric_limits<double>::quiet_NaN()));
  // Both settings tighten at once, Secret to TopSecret and 100 to 50, and the new policy replaces
  // the old one.
  ASSERT_TRUE(b.register_tool_policy("t", ClassificationLevel::TopSecret, 50.0));
  // Secret was enough under the first policy, so this block proves that the replacement is in
  // force.
  EXPECT_EQ(eval(b, "t", "{}", 0, ClassificationLevel::Secret).level, Level::Blocked);
  EXPECT_TRUE(b.unregister_tool_policy("t"));
  // The result tells whether there was an entry to remove, so the second call returns false.
  EXPECT_FALSE(b.unregister_tool_policy("t"));
  // With the entry gone this is a first registration again, and the loosest policy is accepted.
  ASSERT_TRUE(b.register_tool_policy("t", ClassificationLevel::Public, std::nullopt));
  EXPECT_EQ(b.registered_tool_count(), 1u);
}

TEST(McpBridge, ReRegistrationTable) {
  using CL = ClassificationLevel;
  struct Case {
    CL first_level;
    std::optional<double> first_limit;
    CL second_level;
    std::optional<double> second_limit;
    bool accepted;
  };
  // An unchanged value is not a loosening, so 100 to 100 passes. Adding a limit where there was
  // none is a tightening. The limit comparison has no tolerance: 50 to 50.01 is refused.
  const Case cases[] = {
      {CL::Confidential, 100.0, CL::Secret, 100.0, true}, {CL::Secret, 100.0, CL::Restricted, 100.0, false},
      {CL::Public, 100.0, CL::Public, 50.0, true},         {CL::Public, 50.0, CL::Public, std::nullopt, false},
      {CL::Public, std::nullopt, CL::Public, 50.0, true},  {CL::Public, 50.0, CL::Public, 50.01, false},
  };
  for (const Case& c : cases) {
    McpBridge b;
    ASSERT_TRUE(b.register_tool_policy("t", c.first_level, c.first_limit));
    EXPECT_EQ(static_cast<bool>(b.register_tool_policy("t", c.second_level, c.second_limit)), c.accepted)
        << classification_debug_name(c.first_level) << " -> " << classification_debug_name(c.second_level) << ", "
        << limit_debug(c.first_limit) << " -> " << limit_debug(c.second_limit);
  }
}

TEST(McpBridge, NamesOutsideTheListAndUnlimitedToolsTakeAnyArguments) {
  McpBridge b;
  ASSERT_TRUE(b.register_tool_policy("clearance_changes", ClassificationLevel::Public, std::nullopt));
  // Without a limit the shape of the arguments doesn't matter: the list and the bare number that a
  // limited tool would be held for are approved here.
  EXPECT_EQ(eval(b, "clearance_changes", "[1, 2]").level, Level::AutoApproved);
  EXPECT_EQ(eval(b, "clearance_changes", "12").level, Level::AutoApproved);
  // One letter less gives a listed name, held although nothing is registered for it.
  EXPECT_EQ(eval(b, "clearance_change", "{}").level, Level::Held);
  // The bridge's level names go through the governance parser.
  EXPECT_EQ(governance::parse_classification_level("TOPSECRET").value(), ClassificationLevel::TopSecret);
  EXPECT_FALSE(governance::parse_classification_level("PUBLİC"));  // dotted capital I lowers to "i̇"
  // Very small limits print with an exponent, while 100 prints as `100.0`; these texts end up in
  // refusal messages.
  EXPECT_EQ(limit_debug(1e-5), "Some(1e-5)");
  EXPECT_EQ(classification_debug_name(ClassificationLevel::TopSecret), "TopSecret");
}

}  // namespace
}  // namespace verided::zarn
