// Making and changing agents: the model rule, memory, copy-on-write tools, the schema
// setting, the one-shot request, the builder from agent specifications, copies on a mock
// client, the tool registry's listing, the factory run entries and the capability match.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pellix/agents/agent_engine/agent.hpp"
#include "pellix/agents/agent_engine/agent_builder.hpp"
#include "pellix/agents/agent_engine/factory_run.hpp"
#include "pellix/memory/noop.hpp"
#include "pellix/memory/session.hpp"
#include "support/run_task.hpp"
#include "engine_fixtures.hpp"

namespace verided::pellix::agents {
namespace {

using async::testing::run_task;
using core::json::Json;

// The handler returns an empty value at once. The tests here look at names, descriptions and
// whether a handler is present, not at what a tool answers.
agent::ToolDef tool(std::string name, std::string description = "does things") {
  agent::ToolDef t;
  t.name = std::move(name);
  t.description = std::move(description);
  t.handler = [](core::ValueMap) -> async::Task<agent::ToolOutcome> { co_return core::Value(); };
  return t;
}

// Sorted so that the comparisons do not depend on the order in which the registry lists its tools.
std::vector<std::string> sorted_names(const std::vector<llm::ToolDef>& tools) {
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Sets a variable for the test's lifetime and unsets it afterwards.
class EnvVar {
 public:
  // A null value removes the variable, so a case that needs it missing does not depend on the
  // environment the tests are started in.
  EnvVar(std::string name, const char* value) : name_(std::move(name)) {
    if (value) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~EnvVar() { ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

// Each case sets the variable first and then creates the agent, because create() reads the
// environment. The order is a non-empty config.model, then the named variable, then an error that
// names that variable.
TEST(AgentConstruction, TheModelComesFromTheConfigurationElseItsVariable) {
  struct Case {
    std::optional<std::string> model;
    const char* variable;
    std::string outcome;  // the model, or the error text
  };
  // An empty model counts as no model, so "" with "from-env" gives "from-env". The bytes in the
  // last case are not valid UTF-8, and such a value is reported in the same way as an unset
  // variable.
  const std::vector<Case> cases = {
      {"gpt-4o", "from-env", "gpt-4o"},
      {"", "from-env", "from-env"},
      {std::nullopt, "from-env", "from-env"},
      {std::nullopt, nullptr,
       "configuration error: model not configured: set ENG_TEST_MODEL_VAR in .env or provide config.model"},
      {"", nullptr, "configuration error: model not configured: set ENG_TEST_MODEL_VAR in .env or provide config.model"},
      {std::nullopt, "\xff\xfe", "configuration error: model not configured: set ENG_TEST_MODEL_VAR in .env or provide config.model"},
  };
  for (const auto& c : cases) {
    EnvVar var("ENG_TEST_MODEL_VAR", c.variable);
    AgentConfig config;
    config.model = c.model;
    config.model_env_var = "ENG_TEST_MODEL_VAR";
    auto made = Agent::create(config, llm::LlmClient());
    // Comparing either the model or the error text lets one expected string serve both kinds of
    // case.
    EXPECT_EQ(made ? made->model() : made.error().to_string(), c.outcome);
  }
  EXPECT_EQ(AgentConfig{}.model_env_var, "DEFAULT_LLM_MODEL");
}

TEST(AgentConstruction, ANewAgentHasNothingAttachedAndItsMemoryFollowsTheSwitch) {
  AgentConfig config = testing::config_for("m");
  auto on = Agent::create(config, llm::LlmClient());
  // Changed after the first agent was made: the memory is chosen inside create(), so the first
  // agent keeps its session memory.
  config.memory_enabled = false;
  auto off = Agent::create(config, llm::LlmClient());
  ASSERT_TRUE(on && off);
  // Both agents return a memory object, and only its concrete type tells them apart. With memory
  // off the agent holds a no-op object, not a null pointer.
  EXPECT_NE(dynamic_cast<memory::SessionMemory*>(on->memory().get()), nullptr);
  EXPECT_NE(dynamic_cast<memory::NoopMemory*>(off->memory().get()), nullptr);
  EXPECT_EQ(on->tools()->size(), 0u);
  EXPECT_FALSE(on->structured_output() || on->interceptor() || on->recall_hook() || on->tool_source() ||
               on->attachment());
  // No name was given separately, so the agent reports the string passed to config_for.
  EXPECT_EQ(on->name(), "m");
  EXPECT_EQ(on->description(), "Concrete Pellix agent backed by an LLM client");
}

// Registering never edits the registry that others may hold. It puts a changed copy in the agent,
// so a holder of the earlier pointer keeps a stable view.
TEST(AgentTools, RegisteringCopiesTheRegistryAndReplacesByName) {
  Agent agent = *Agent::create(testing::config_for("m"), llm::LlmClient());
  agent.register_tool(tool("search", "old"));
  agent.register_tool(tool("fetch"));
  // This handle stands for a reader that took the tools before the change. It must still see "old"
  // after the agent itself has moved on to "new".
  const auto before = agent.tools();
  agent.register_tool(tool("search", "new"));
  // Three registrations give two tools, because the second "search" takes the place of the first.
  EXPECT_EQ(agent.tools()->size(), 2u);
  EXPECT_EQ(agent.tools()->find("search")->description, "new");
  EXPECT_EQ(before->find("search")->description, "old");

  agent::ToolRegistry replacement;
  replacement.register_tool(tool("only"));
  // with_tools is called on the moved agent and its result is assigned back. The given registry
  // replaces the whole set, so "search" and "fetch" are gone.
  agent = std::move(agent).with_tools(std::move(replacement));
  EXPECT_EQ(sorted_names(agent.tools()->llm_definitions()), std::vector<std::string>{"only"});
}

TEST(AgentSchema, TheLaterSchemaReplacesTheEarlierWithTheDefaultRetrySetting) {
  Agent agent = std::move(*Agent::create(testing::config_for("m"), llm::LlmClient()))
                    .with_output_schema(Json("first"))
                    .with_output_schema(*core::json::parse(R"({"type":"object"})"));
  ASSERT_TRUE(agent.structured_output());
  EXPECT_EQ(agent.structured_output()->schema().schema().dump(), R"({"type":"object"})");
  EXPECT_EQ(agent.structured_output()->retry().max_retries, 3u);
  // Checking the length catches an accidental edit of the default correction text without
  // repeating it here. A deliberate change of the text needs this number changed too.
  EXPECT_EQ(agent.structured_output()->retry().correction_template.size(), 193u);
}

// Hands out a fixed list by value, so a caller may change what it receives without affecting the
// next request.
class FixedToolSource final : public ToolDefinitionProvider {
 public:
  explicit FixedToolSource(std::vector<llm::ToolDef> tools) : tools_(std::move(tools)) {}
  std::vector<llm::ToolDef> tool_definitions() const override { return tools_; }

 private:
  std::vector<llm::ToolDef> tools_;
};

// Besides the tools, this pins what a one-shot request contains: one user message with a
// timestamp, the system prompt in its own field, the configured sampling values, and the other
// options left unset.
TEST(StatelessRequest, ToolsComeFromTheSourceOrTheRegistryAndNoneWhenEmpty) {
  AgentConfig config = testing::config_for("m", "Sys.");
  config.temperature = 0.5;
  config.max_tokens = 10;
  Agent agent = *Agent::create(config, llm::LlmClient());
  llm::LlmRequest request = build_stateless_request(agent, "hello");
  EXPECT_EQ(request.model, "m");
  EXPECT_EQ(request.system_prompt, "Sys.");
  ASSERT_EQ(request.messages.size(), 1u);
  EXPECT_EQ(request.messages[0].role, llm::MessageRole::User);
  EXPECT_EQ(request.messages[0].content, "hello");
  EXPECT_FALSE(request.messages[0].content_parts);
  EXPECT_GT(request.messages[0].timestamp.time_since_epoch().count(), 0);
  // With no tools the field is absent, which is different from an empty list.
  EXPECT_FALSE(request.tools);
  EXPECT_EQ(request.temperature, 0.5);
  EXPECT_EQ(request.max_tokens, 10u);
  EXPECT_FALSE(request.seed || request.tool_choice || request.response_format || request.top_k);

  // A source without a registry tool is not consulted: no tools at all.
  agent.set_tool_source(std::make_shared<FixedToolSource>(std::vector<llm::ToolDef>{{"sourced", "", Json()}}));
  EXPECT_FALSE(build_stateless_request(agent, "x").tools);
  agent.register_tool(tool("registered"));
  // Once the registry has a tool, the source decides. Its list replaces the registry's and is not
  // merged with it, so "registered" does not appear.
  EXPECT_EQ(sorted_names(*build_stateless_request(agent, "x").tools), std::vector<std::string>{"sourced"});
  agent.set_tool_source(std::make_shared<FixedToolSource>(std::vector<llm::ToolDef>{}));
  // An empty list from the source does not fall back to the registry. It gives a request without
  // tools, even though "registered" is still there.
  EXPECT_FALSE(build_stateless_request(agent, "x").tools);
  // Removing the source with null makes the registry the origin of the tools again.
  agent.set_tool_source(nullptr);
  EXPECT_EQ(sorted_names(*build_stateless_request(agent, "x").tools), std::vector<std::string>{"registered"});
}

// Stands in for a lookup that can fail: it needs the role_address key in the specification but
// does not read its value, and then gives an interceptor that allows.
class TableProvider final : public InterceptorProvider {
 public:
  Result<executor::InterceptorHandle, AgentError> interceptor_for(const l3::AgentSpec& spec) const override {
    const auto role = spec.metadata.find("role_address");
    if (role == spec.metadata.end()) return unexpected(AgentError::configuration("no role_address"));
    return std::make_shared<testing::FixedInterceptor>(executor::Verdict::allow());
  }
};

// The fixed id "spec-1" and name "researcher" both appear in the expected error texts of the
// builder tests.
l3::AgentSpec spec_of(std::vector<std::string> tool_ids, std::unordered_map<std::string, Json> metadata) {
  l3::AgentSpec spec;
  spec.spec_id = "spec-1";
  spec.name = "researcher";
  spec.description = "finds things";
  spec.tool_ids = std::move(tool_ids);
  spec.metadata = std::move(metadata);
  return spec;
}

TEST(AgentBuilder, SpecificationsBecomeAgentsWithTheirNamedToolsAndTheBuildersClient) {
  auto tools = std::make_shared<agent::ToolRegistry>();
  tools->register_tool(tool("search"));
  tools->register_tool(tool("fetch"));
  auto mock = std::make_shared<llm::MockLlmProvider>();
  ASSERT_TRUE(mock->add_response("built answer"));
  // The null third argument is the interceptor provider. Its absence is what makes the builder
  // ungoverned.
  LlmAgentBuilder builder{std::make_shared<const llm::LlmClient>(llm::LlmClient::with_mock(mock)), tools, nullptr};
  EXPECT_FALSE(builder.is_governed());

  // "unknown" is not in the builder's registry. It is left out and the build still succeeds, so
  // the agent ends up with "search" only.
  auto built = builder.build(spec_of({"search", "unknown"}, {{"model", Json("m1")}, {"system_prompt", Json("S")}}));
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ((*built)->name(), "researcher");
  EXPECT_EQ((*built)->description(), "finds things");
  EXPECT_EQ((*built)->agent().model(), "m1");
  EXPECT_EQ((*built)->agent().config().system_prompt, "S");
  // The metadata says nothing about iterations, so this is the value an agent gets when the
  // specification is silent.
  EXPECT_EQ((*built)->agent().config().max_iterations, 10u);
  EXPECT_EQ(sorted_names((*built)->agent().tools()->llm_definitions()), std::vector<std::string>{"search"});
  // The answer comes from the mock given to the builder, which shows that the built agent runs on
  // the builder's client.
  auto ran = run_task(run_shared_factory_agent(*built, "go"));
  ASSERT_TRUE(ran) << ran.error().to_string();
  EXPECT_EQ(ran->response, "built answer");

  auto toolless = builder.build(spec_of({}, {{"model", Json("m1")}}));
  ASSERT_TRUE(toolless);
  // An agent gets only the tools its specification names. No ids means no tools, though the
  // builder's registry holds two.
  EXPECT_EQ((*toolless)->agent().tools()->size(), 0u);

  // Without this the fallback could find a model in the environment, and the build below would
  // succeed.
  EnvVar unset("ENG_TEST_BUILDER_VAR", nullptr);
  // A model that is not a string counts as missing: the number 5 is not turned into "5". The
  // builder then tries the variable named in the metadata, which is unset, and wraps the resulting
  // error with the agent's name and the specification's id.
  auto numeric = builder.build(spec_of({}, {{"model", Json(5)}, {"model_env_var", Json("ENG_TEST_BUILDER_VAR")}}));
  ASSERT_FALSE(numeric);
  EXPECT_EQ(numeric.error().to_string(),
            "configuration error: failed to create agent 'researcher' from spec 'spec-1': configuration error: model "
            "not configured: set ENG_TEST_BUILDER_VAR in .env or provide config.model");
}

TEST(AgentBuilder, AGovernedBuilderNeverReturnsAnUngovernedAgent) {
  // No tool registry is given either. That is accepted here, as the specifications below name no
  // tools.
  LlmAgentBuilder builder{std::make_shared<const llm::LlmClient>(), nullptr, std::make_shared<TableProvider>()};
  ASSERT_TRUE(builder.is_governed());
  auto governed = builder.build(spec_of({}, {{"model", Json("m")}, {"role_address", Json("D1-R1")}}));
  ASSERT_TRUE(governed);
  EXPECT_NE((*governed)->agent().interceptor(), nullptr);
  // Without role_address the provider returns an error. The builder must pass it on as a failure,
  // since dropping it would leave an agent whose model calls go out without a check.
  auto refused = builder.build(spec_of({}, {{"model", Json("m")}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "configuration error: outbound-governance interceptor could not be derived for spec 'spec-1' (agent "
            "'researcher'); refusing to build an UNGOVERNED agent under a governed builder: configuration error: no "
            "role_address");
}

// The copy is rebuilt from the source's configuration on a mock client, and the other parts are
// then carried over. The interceptor is the one left behind, so a caller that needs the copy
// governed has to set one.
TEST(AgentCopies, ACopyOnAMockClientKeepsSchemaToolsAndAttachmentButNotItsGovernance) {
  Agent source = std::move(*Agent::create(testing::config_for("m", "Sys."), llm::LlmClient()))
                     .with_output_schema(*core::json::parse(R"({"type":"object"})"));
  source.register_tool(tool("search"));
  auto attachment = std::make_shared<int>(7);
  source.set_attachment(attachment);
  source.set_interceptor(std::make_shared<testing::FixedInterceptor>(executor::Verdict::allow()));
  auto copy = clone_agent_on_mock_client(source);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_NE(copy->client()->mock(), nullptr);
  EXPECT_EQ(copy->config(), source.config());
  EXPECT_EQ(copy->structured_output()->schema().schema(), source.structured_output()->schema().schema());
  EXPECT_EQ(copy->structured_output()->retry().max_retries, 3u);
  // The copy has a registry of its own with the same tools, while the attachment is the same
  // shared object.
  EXPECT_NE(copy->tools(), source.tools());
  EXPECT_EQ(sorted_names(copy->tools()->llm_definitions()), std::vector<std::string>{"search"});
  EXPECT_EQ(copy->attachment(), attachment);
  EXPECT_EQ(copy->interceptor(), nullptr);

  EnvVar unset("ENG_TEST_CLONE_VAR", nullptr);
  AgentConfig bare;
  bare.model_env_var = "ENG_TEST_CLONE_VAR";
  {
    // The variable is set just long enough for create() to succeed. The agent's configuration
    // still holds no model, so once the variable is gone the copy cannot find one: cloning goes by
    // the configuration, not by the model the source resolved.
    EnvVar set("ENG_TEST_CLONE_VAR", "m");
    Agent from_env = *Agent::create(bare, llm::LlmClient());
    ::unsetenv("ENG_TEST_CLONE_VAR");
    auto failed = clone_agent_on_mock_client(from_env);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "failed to clone agent: configuration error: model not configured: set ENG_TEST_CLONE_VAR in .env or "
              "provide config.model");
  }
}

TEST(ToolRegistryListing, ListsACopyOfEveryToolOnceByName) {
  agent::ToolRegistry registry;
  EXPECT_TRUE(registry.list_tools().empty());
  registry.register_tool(tool("search", "first"));
  registry.register_tool(tool("search", "second"));
  registry.register_tool(tool("fetch"));
  auto listed = registry.list_tools();
  ASSERT_EQ(listed.size(), 2u);
  // The listing order is not relied on. After sorting, "fetch" is at 0 and "search" at 1. Only the
  // returned vector is sorted, not the registry.
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  EXPECT_EQ(listed[1].name, "search");
  EXPECT_EQ(listed[1].description, "second");
  EXPECT_TRUE(listed[1].handler);
}

// Adds the input to a scripted response, so a test can see both that the input arrived and that
// the answer came back unchanged. A scripted error is returned as it is.
class ScriptedAgent final : public BaseAgent {
 public:
  explicit ScriptedAgent(Result<AgentResult, AgentError> answer) : answer_(std::move(answer)) {}
  std::string_view name() const override { return "scripted"; }
  std::string_view description() const override { return "answers as told"; }
  async::Task<Result<AgentResult, AgentError>> run(std::string input) const override {
    // run() is const and may be called again, so the input is added to a copy. Writing to the
    // member would make inputs pile up from run to run.
    auto answer = answer_;
    if (answer) answer->response += ":" + input;
    co_return answer;
  }

 private:
  Result<AgentResult, AgentError> answer_;
};

TEST(FactoryRun, BothEntriesReturnTheAgentsOwnAnswer) {
  AgentResult result;
  result.response = "r";
  result.total_tokens = 9;
  const ScriptedAgent ok(result);
  // This entry borrows the agent by reference, so the agent has to live until the task ends. The
  // other entry takes a shared pointer.
  auto direct = run_task(run_factory_agent(ok, "in"));
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->response, "r:in");
  EXPECT_EQ(direct->total_tokens, 9u);
  auto failing = std::make_shared<const ScriptedAgent>(unexpected(AgentError::network("down")));
  auto shared = run_task(run_shared_factory_agent(failing, "in"));
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error(), AgentError::network("down"));
}

// Names are compared byte for byte, with no change of case and no trimming. The entries are tried
// in registry order, so the order decides when two list the same name.
TEST(CapabilityMatcher, TheFirstEntryListingTheNameExactlyWins) {
  const CapabilityRegistry registry = {
      {"alpha", "first agent", {"summarize", "search"}},
      {"beta", "second agent", {"search", "translate"}},
      {"gamma", "third agent", {"Search", " code "}},
  };
  struct Case {
    std::string capability;
    std::optional<CapabilityMatch::Exact> match;
  };
  // "search" is listed by alpha and beta, and alpha comes first. "code" finds nothing because
  // gamma lists " code " with spaces. A match carries the entry's whole capability list, not just
  // the name asked for.
  const std::vector<Case> cases = {
      {"search", CapabilityMatch::Exact{"alpha", {"summarize", "search"}}},
      {"translate", CapabilityMatch::Exact{"beta", {"search", "translate"}}},
      {"Search", CapabilityMatch::Exact{"gamma", {"Search", " code "}}},
      {"code", std::nullopt},
      {"SEARCH", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const CapabilityMatch found = CapabilityMatcher::find_exact_match(registry, c.capability);
    if (c.match) {
      EXPECT_EQ(found, CapabilityMatch{*c.match}) << c.capability;
      EXPECT_EQ(found.match_type(), "exact");
    } else {
      // Finding nothing is expressed by a default-constructed match, whose type is the empty
      // string.
      EXPECT_EQ(found, CapabilityMatch{}) << c.capability;
      EXPECT_EQ(found.match_type(), "");
    }
  }
  EXPECT_EQ(CapabilityMatcher::find_exact_match({}, "search"), CapabilityMatch{});
}

}  // namespace
}  // namespace verided::pellix::agents
