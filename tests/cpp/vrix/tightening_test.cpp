// A child delegation against its parent: the first widening is reported, in rule order.
#include <gtest/gtest.h>

#include "vrix/text_names.hpp"
#include "vrix/tightening.hpp"

namespace v = verided::vrix;
namespace d = verided::vrix::delegation;
using C = v::Capability;
using D = v::DimensionName;

namespace {

d::DelegationRecord parent_record() {
  d::DelegationRecord p;
  p.delegation_id = *verided::core::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  p.capabilities = {C::LlmCall, C::ToolCall, C::ExternalApiCall};
  p.constraints.allow_network = true;
  p.constraints.allow_filesystem = true;
  p.constraints.max_context_tokens = 1000;
  p.constraints.allowed_tools = std::vector<std::string>{"search", "read_file"};
  p.resource_limits = {10, 10, 1000, 60};
  p.scope = {"d", {"read", "write"}, 500};
  return p;
}

struct Child {
  std::vector<C> caps{C::ToolCall, C::LlmCall};
  v::ConstraintDimensions dims;
  v::ResourceLimits limits{10, 10, 1000, 60};
  v::DelegationScope scope{"d", {"read"}, 500};
};

std::string tighten(const Child& c, const d::DelegationRecord& p = parent_record()) {
  auto r = d::check_tightening(c.caps, c.dims, c.limits, c.scope, p);
  return r ? "ok" : r.error().message();
}

constexpr std::string_view kViolation = "delegation constraint violation: ";

v::PublicKey tight_key(std::uint8_t n) {
  v::PublicKey k{};
  k.fill(n);
  return k;
}

}  // namespace

TEST(Tightening, FirstWideningInRuleOrder) {
  Child base;
  base.dims.allowed_tools = std::vector<std::string>{"search"};
  EXPECT_EQ(tighten(base), "ok");
  struct Case {
    std::function<void(Child&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {[](Child& c) { c.caps.push_back(C::CodeExecution); c.dims.allow_network = true; },
       "capability code_execution not in parent delegation 0f8fad5b-d9cb-469f-a165-70867728950e"},
      {[](Child& c) { c.dims.allow_delegation = true; c.dims.allow_state_mutation = true; },
       "child allows delegation but parent does not"},
      {[](Child& c) { c.dims.allow_code_execution = true; }, "child allows code execution but parent does not"},
      {[](Child& c) { c.limits.max_tool_calls = 12; }, "child max_tool_calls (12) exceeds parent (10)"},
      {[](Child& c) { c.dims.max_context_tokens = 1001; }, "child max_context_tokens (1001) exceeds parent (1000)"},
      {[](Child& c) { c.dims.allowed_tools.reset(); },
       "child allows all tools but parent restricts to [\"search\", \"read_file\"]"},
      {[](Child& c) { c.dims.allowed_tools = std::vector<std::string>{"search", "rm\t-rf"}; },
       "child allowed_tool \"rm\\t-rf\" not in parent's allowed_tools"},
      {[](Child& c) { c.scope.domain = "e"; }, "child scope is not a subset of parent scope"},
      {[](Child& c) { c.scope.max_financial_cents.reset(); }, "child scope is not a subset of parent scope"},
  };
  for (const auto& c : cases) {
    Child child = base;
    c.change(child);
    EXPECT_EQ(tighten(child), std::string(kViolation) + c.want);
  }
  Child reasoning = base;
  reasoning.dims.reasoning_required = true;
  EXPECT_EQ(tighten(reasoning), "ok");
  auto strict_parent = parent_record();
  strict_parent.constraints.reasoning_required = true;
  EXPECT_EQ(tighten(base, strict_parent),
            std::string(kViolation) + "child disables reasoning_required but parent requires it");
  auto open_parent = parent_record();
  open_parent.constraints.allowed_tools.reset();
  EXPECT_EQ(tighten(base, open_parent), "ok");
  Child empty_tools = base;
  empty_tools.dims.allowed_tools = std::vector<std::string>{};
  EXPECT_EQ(tighten(empty_tools), "ok");
}

TEST(Tightening, DimensionScopeAndMultiSig) {
  auto scope = [](std::optional<v::DimensionScope> child, std::optional<v::DimensionScope> parent) {
    auto r = d::check_dimension_scope(child, parent);
    return r ? std::string("ok") : r.error().message();
  };
  EXPECT_EQ(scope(std::nullopt, std::nullopt), "ok");
  EXPECT_EQ(scope(v::DimensionScope{D::Temporal}, std::nullopt), "ok");
  EXPECT_EQ(scope(v::DimensionScope{}, v::DimensionScope{D::Financial}), "ok");
  EXPECT_EQ(scope(std::nullopt, v::DimensionScope{D::Temporal, D::Financial}),
            std::string(kViolation) +
                "child dimension_scope is None (all dimensions) but parent restricts to {Financial, Temporal}; "
                "sub-delegation cannot widen dimension_scope");
  EXPECT_EQ(scope(v::DimensionScope{D::Communication, D::DataAccess, D::Temporal}, v::DimensionScope{D::Temporal}),
            std::string(kViolation) +
                "child dimension_scope contains dimensions not in parent: [DataAccess, Communication]; "
                "sub-delegation cannot widen dimension_scope");

  const auto a = tight_key(1), b = tight_key(2), c = tight_key(3), dk = tight_key(4);
  const auto parent = *v::MultiSigPolicy::create(2, {a, b, c});
  EXPECT_TRUE(d::is_tightened_by(parent, *v::MultiSigPolicy::create(2, {a, b})));
  EXPECT_FALSE(d::is_tightened_by(parent, *v::MultiSigPolicy::create(1, {a, b})));
  EXPECT_FALSE(d::is_tightened_by(parent, *v::MultiSigPolicy::create(2, {a, dk})));
}

TEST(TextNames, DifferFromJsonNamesWhereTheyShould) {
  EXPECT_EQ(v::text_name(C::ExternalApiCall), "external_api_call");
  EXPECT_EQ(v::json_name(C::ExternalApiCall), "ExternalApiCall");
  EXPECT_EQ(v::as_str(C::TrustManagement), "trust_management");
  EXPECT_EQ(v::text_name(v::Posture::PseudoAgent), "pseudo");
  EXPECT_EQ(v::json_name(v::Posture::PseudoAgent), "pseudo_agent");
  EXPECT_EQ(v::text_name(v::ConfidentialityLevel::TopSecret), "top_secret");
  EXPECT_EQ(v::text_name(v::TrustLevel::Autonomous), "Autonomous");
  EXPECT_EQ(v::text_name(D::DataAccess), "data_access");
  EXPECT_EQ(v::message_name(D::DataAccess), "DataAccess");
}
