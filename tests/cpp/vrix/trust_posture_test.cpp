// Trust levels, capabilities, postures, constraint flags and resource limits in their JSON
// forms, read from text and from documents.
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "vrix/trust_posture.hpp"

namespace json = verided::core::json;
namespace v = verided::vrix;
using json::Json;

namespace {

constexpr std::string_view kDims =
    R"({"allow_network":true,"allow_filesystem":false,"allow_code_execution":false,"allow_state_mutation":true,)"
    R"("allow_delegation":false,"max_context_tokens":4096,"allowed_tools":["search","search"],"reasoning_required":true})";
constexpr std::string_view kLimits =
    R"({"max_llm_calls":10,"max_tool_calls":20,"max_total_tokens":30000,"max_execution_secs":60})";

std::string posture_text(std::string_view level, std::string_view capabilities = R"(["LlmCall","LlmCall"])") {
  return "{\"level\":" + std::string(level) + ",\"constraints\":" + std::string(kDims) +
         ",\"resource_limits\":" + std::string(kLimits) + ",\"capabilities\":" + std::string(capabilities) + "}";
}

template <class T>
std::string text_error(std::string_view text) {
  auto r = T::deserialize(text);
  return r ? std::string("ok") : r.error().to_string();
}

template <class T>
std::string value_error(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  auto r = T::from_value(*doc);
  return r ? std::string("ok") : r.error().to_string();
}

constexpr std::string_view kLevelNames = "one of `Untrusted`, `Restricted`, `Supervised`, `Autonomous`, `Full`";

}  // namespace

TEST(TrustPosture, WritersAgreeOnContentAndDifferInOrder) {
  auto posture = v::TrustPosture::deserialize(posture_text(R"("Supervised")"));
  ASSERT_TRUE(posture.has_value()) << posture.error().to_string();
  EXPECT_EQ(posture->capabilities, (std::vector<v::Capability>{v::Capability::LlmCall, v::Capability::LlmCall}));
  std::string text;
  posture->write_text(text);
  EXPECT_EQ(text, posture_text(R"("Supervised")"));
  EXPECT_EQ(posture->to_value().dump(),
            R"({"capabilities":["LlmCall","LlmCall"],"constraints":{"allow_code_execution":false,"allow_delegation":false,)"
            R"("allow_filesystem":false,"allow_network":true,"allow_state_mutation":true,"allowed_tools":["search","search"],)"
            R"("max_context_tokens":4096,"reasoning_required":true},"level":"Supervised","resource_limits":)"
            R"({"max_execution_secs":60,"max_llm_calls":10,"max_tool_calls":20,"max_total_tokens":30000}})");
  auto again = v::TrustPosture::from_value(posture->to_value());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *posture);
}

TEST(TrustPosture, ConstraintDimensionDefaultsAndArrayForm) {
  auto no_tools = v::ConstraintDimensions::deserialize(
      R"({"allow_network":true,"allow_filesystem":true,"allow_code_execution":true,"allow_state_mutation":true,)"
      R"("allow_delegation":true,"max_context_tokens":1,"allowed_tools":null,"extra":[1,{}]})");
  ASSERT_TRUE(no_tools.has_value()) << no_tools.error().to_string();
  EXPECT_FALSE(no_tools->allowed_tools.has_value());
  EXPECT_FALSE(no_tools->reasoning_required);
  EXPECT_NE(no_tools->serialize().find(R"("allowed_tools":null,"reasoning_required":false)"), std::string::npos);

  auto seven = v::ConstraintDimensions::deserialize("[true,false,true,false,true,5,null]");
  ASSERT_TRUE(seven.has_value());
  EXPECT_EQ(seven->max_context_tokens, 5u);
  EXPECT_FALSE(seven->reasoning_required);
}

TEST(TrustPosture, ReaderFaults) {
  using CD = v::ConstraintDimensions;
  using RL = v::ResourceLimits;
  using TP = v::TrustPosture;
  const struct {
    std::string text;
    std::string from_text;
    std::string from_value;
    std::string (*text_reader)(std::string_view);
    std::string (*value_reader)(std::string_view);
  } cases[] = {
      {"[true,false,true,false,true,5]",
       "invalid length 6, expected struct ConstraintDimensions with 8 elements at line 1 column 30",
       "invalid length 6, expected struct ConstraintDimensions with 8 elements", text_error<CD>, value_error<CD>},
      {"[true,false,true,false,true,5,null,false,1]", "trailing characters at line 1 column 42",
       "invalid length 9, expected fewer elements in array", text_error<CD>, value_error<CD>},
      {R"({"allow_network":true,"allow_code_execution":true,"allow_state_mutation":true,"allow_delegation":true})",
       "missing field `allow_filesystem` at line 1 column 102", "missing field `allow_filesystem`", text_error<CD>,
       value_error<CD>},
      {R"({"max_llm_calls":-1,"max_tool_calls":1,"max_total_tokens":1,"max_execution_secs":1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 19", "invalid value: integer `-1`, expected u64",
       text_error<RL>, value_error<RL>},
      {R"({"max_llm_calls":5.0,"max_tool_calls":1,"max_total_tokens":1,"max_execution_secs":1})",
       "invalid type: floating point `5.0`, expected u64 at line 1 column 20",
       "invalid type: floating point `5.0`, expected u64", text_error<RL>, value_error<RL>},
      {R"({"max_llm_calls":1,"max_llm_calls":1})", "duplicate field `max_llm_calls` at line 1 column 34",
       "", text_error<RL>, nullptr},
      {"7", "invalid type: integer `7`, expected struct TrustPosture at line 1 column 1",
       "invalid type: integer `7`, expected struct TrustPosture", text_error<TP>, value_error<TP>},
      {posture_text(R"("supervised")"),
       "unknown variant `supervised`, expected " + std::string(kLevelNames) + " at line 1 column 21",
       "unknown variant `supervised`, expected " + std::string(kLevelNames), text_error<TP>, value_error<TP>},
      {posture_text(R"({"Supervised":null})"), "ok", "ok", text_error<TP>, value_error<TP>},
      {posture_text(R"({"Supervised":1})"), "invalid type: integer `1`, expected unit at line 1 column 24",
       "invalid type: integer `1`, expected unit", text_error<TP>, value_error<TP>},
      {posture_text(R"({"Supervised":null,"Full":null})"), "expected value at line 1 column 28",
       "invalid value: map, expected map with a single key", text_error<TP>, value_error<TP>},
      {posture_text("{}"), "expected value at line 1 column 11",
       "invalid value: map, expected map with a single key", text_error<TP>, value_error<TP>},
      {posture_text("3"), "expected value at line 1 column 10", "invalid type: integer `3`, expected string or map",
       text_error<TP>, value_error<TP>},
      {posture_text(R"("Full")", R"(["llm_call"])"),
       "unknown variant `llm_call`, expected one of `LlmCall`, `ToolCall`, `ExternalApiCall`, `FileRead`, "
       "`FileWrite`, `DatabaseRead`, `DatabaseWrite`, `Delegation`, `CodeExecution`, `TrustManagement` at line 1 "
       "column 382",
       "unknown variant `llm_call`, expected one of `LlmCall`, `ToolCall`, `ExternalApiCall`, `FileRead`, "
       "`FileWrite`, `DatabaseRead`, `DatabaseWrite`, `Delegation`, `CodeExecution`, `TrustManagement`",
       text_error<TP>, value_error<TP>},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text_reader(c.text), c.from_text) << c.text;
    if (c.value_reader != nullptr) {
      EXPECT_EQ(c.value_reader(c.text), c.from_value) << c.text;
    }
  }
}

TEST(TrustPosture, NamesLevelsAndPostures) {
  EXPECT_EQ(v::match_posture("autonomous"), v::Posture::ContinuousInsight);
  EXPECT_EQ(v::json_name(*v::match_posture("autonomous")), "continuous_insight");
  const struct {
    std::string_view name;
    v::Posture posture;
    v::TrustLevel level;
  } postures[] = {
      {"pseudo", v::Posture::PseudoAgent, v::TrustLevel::Untrusted},
      {"tool", v::Posture::Supervised, v::TrustLevel::Restricted},
      {"SharedPlanning", v::Posture::SharedPlanning, v::TrustLevel::Supervised},
      {"ContinuousInsight", v::Posture::ContinuousInsight, v::TrustLevel::Autonomous},
      {"delegating", v::Posture::Delegated, v::TrustLevel::Full},
  };
  for (const auto& p : postures) {
    EXPECT_EQ(v::match_posture(p.name), p.posture) << p.name;
    EXPECT_EQ(v::trust_level_of(p.posture), p.level) << p.name;
  }
  EXPECT_FALSE(v::match_posture("Pseudo").has_value());
  auto bad = json::read<v::Posture>(R"("x")");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message,
            "unknown variant `x`, expected one of `PseudoAgent`, `pseudo`, `pseudo_agent`, `Supervised`, "
            "`supervised`, `tool`, `SharedPlanning`, `shared_planning`, `ContinuousInsight`, `autonomous`, "
            "`continuous_insight`, `Delegated`, `delegated`, `delegating`");

  using C = v::Capability;
  EXPECT_TRUE(v::capabilities_for_level(v::TrustLevel::Untrusted).empty());
  EXPECT_EQ(v::capabilities_for_level(v::TrustLevel::Restricted), std::vector<C>{C::LlmCall});
  EXPECT_EQ(v::capabilities_for_level(v::TrustLevel::Supervised),
            (std::vector<C>{C::LlmCall, C::ToolCall, C::ExternalApiCall, C::DatabaseRead, C::DatabaseWrite}));
  EXPECT_EQ(v::capabilities_for_level(v::TrustLevel::Full).size(), 10u);
  EXPECT_EQ(v::minimum_level(C::Delegation), v::TrustLevel::Autonomous);
}
