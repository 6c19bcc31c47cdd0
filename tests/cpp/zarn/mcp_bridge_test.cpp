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

McpBridgeVerdict eval(const McpBridge& b, const std::string& tool, const std::string& args, double daily = 0.0,
                ClassificationLevel clearance = ClassificationLevel::Secret) {
  return b.evaluate_tool_call(tool, core::json::parse(args).value(), McpAgentContext{clearance, daily});
}

TEST(McpBridge, NamesAndPoliciesDecideFirst) {
  McpBridge b;
  auto unknown = eval(b, "search", "{}");
  EXPECT_EQ(unknown.level, Level::Blocked);
  EXPECT_EQ(unknown.text(), "BLOCKED: tool 'search': tool is not registered (default-deny)");
  EXPECT_EQ(eval(b, "emergency_bypass", "{}").level, Level::Held);
  ASSERT_TRUE(b.register_tool_policy("rag_ingest_confirm", ClassificationLevel::Public, std::nullopt));
  auto never = eval(b, "rag_ingest_confirm", "{}");
  EXPECT_EQ(never.level, Level::Held);
  EXPECT_EQ(*never.reason, "action 'rag_ingest_confirm' is never-delegated and requires human review");

  ASSERT_TRUE(b.register_tool_policy("open", ClassificationLevel::Public, std::nullopt));
  auto open = eval(b, "open", R"({"fee": "x"})");
  EXPECT_EQ(open.level, Level::AutoApproved);
  EXPECT_FALSE(open.reason);
  EXPECT_EQ(open.text(), "AUTO_APPROVED: tool 'open' within all limits");
  ASSERT_TRUE(b.register_tool_policy("vault", ClassificationLevel::Secret, std::nullopt));
  auto low = eval(b, "vault", "{}", 0.0, ClassificationLevel::Confidential);
  EXPECT_EQ(low.level, Level::Blocked);
  EXPECT_EQ(*low.reason, "tool requires secret clearance but agent has confidential");
}

TEST(McpBridge, MoneyAgainstTheLimitAndTheDay) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  McpBridge b;
  ASSERT_TRUE(b.register_tool_policy("pay", ClassificationLevel::Public, 100.0));
  ASSERT_TRUE(b.register_tool_policy("nanpay", ClassificationLevel::Public, nan));
  struct Case {
    std::string tool, args;
    double daily;
    Level level;
    std::string reason;  // empty: none
  };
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
      {"pay", R"({"amount": 1, "fee": "5"})", 0, Level::Blocked,
       "tool argument carries a financial field that is not a number, so the spending limit cannot be evaluated"},
      {"pay", R"({"amount": -500})", 90, Level::Blocked, "tool argument contains negative financial value"},
      {"pay", R"([150])", 0, Level::Held, "tool arguments are not an object, so the spending limit cannot be evaluated"},
      {"pay", R"(150)", 0, Level::Held, "tool arguments are not an object, so the spending limit cannot be evaluated"},
      {"pay", R"({})", 0, Level::AutoApproved, ""},
      {"pay", R"({"note": {"amount": 900}})", 0, Level::AutoApproved, ""},
      {"nanpay", R"({"amount": 1})", 0, Level::Blocked, "tool policy has non-finite financial limit (NaN or Infinity)"},
      {"pay", R"({"amount": 1})", nan, Level::Blocked, "agent daily spending is non-finite (NaN or Infinity)"},
  };
  for (const auto& c : cases) {
    const auto v = eval(b, c.tool, c.args, c.daily);
    EXPECT_EQ(v.level, c.level) << c.args;
    EXPECT_EQ(v.reason.value_or(""), c.reason) << c.args;
    EXPECT_EQ(v.is_allowed(), c.level == Level::AutoApproved || c.level == Level::Flagged);
  }
}

TEST(McpBridge, ANonFiniteAmountIsBlocked) {
  const auto v = grade_spending("pay", std::numeric_limits<double>::infinity(), 100.0, 0.0);
  EXPECT_EQ(v.level, Level::Blocked);
  EXPECT_EQ(*v.reason, "tool argument contains non-finite financial value (NaN or Infinity)");
}

TEST(McpBridge, ReRegistrationOnlyTightens) {
  McpBridge b;
  ASSERT_TRUE(b.register_tool_policy("t", ClassificationLevel::Secret, 100.0));
  auto lower = b.register_tool_policy("t", ClassificationLevel::Public, 100.0);
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().message(),
            "governance: re-registration of tool 't' would lower the clearance requirement from 'secret' to 'public' (a widening — "
            "privilege escalation); unregister the tool first to loosen its policy");
  auto unlimited = b.register_tool_policy("t", ClassificationLevel::Secret, std::nullopt);
  ASSERT_FALSE(unlimited);
  EXPECT_EQ(unlimited.error().message(),
            "governance: re-registration of tool 't' would loosen the financial limit (from Some(100.0) to None USD — a widening); "
            "unregister the tool first to loosen its policy");
  EXPECT_FALSE(b.register_tool_policy("t", ClassificationLevel::Secret, std::numeric_limits<double>::quiet_NaN()));
  ASSERT_TRUE(b.register_tool_policy("t", ClassificationLevel::TopSecret, 50.0));
  EXPECT_EQ(eval(b, "t", "{}", 0, ClassificationLevel::Secret).level, Level::Blocked);
  EXPECT_TRUE(b.unregister_tool_policy("t"));
  EXPECT_FALSE(b.unregister_tool_policy("t"));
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
  EXPECT_EQ(eval(b, "clearance_changes", "[1, 2]").level, Level::AutoApproved);
  EXPECT_EQ(eval(b, "clearance_changes", "12").level, Level::AutoApproved);
  EXPECT_EQ(eval(b, "clearance_change", "{}").level, Level::Held);
  // The bridge's level names go through the governance parser.
  EXPECT_EQ(governance::parse_classification_level("TOPSECRET").value(), ClassificationLevel::TopSecret);
  EXPECT_FALSE(governance::parse_classification_level("PUBLİC"));  // dotted capital I lowers to "i̇"
  EXPECT_EQ(limit_debug(1e-5), "Some(1e-5)");
  EXPECT_EQ(classification_debug_name(ClassificationLevel::TopSecret), "TopSecret");
}

}  // namespace
}  // namespace verided::zarn
