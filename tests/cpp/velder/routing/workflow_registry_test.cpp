// The server's workflow registry: duplicate and absent names, the registry left unchanged
// by a refusal, and an iteration order that is not the registration order everywhere; and
// an application's workflows served at POST /api/{name} through its runner.
#include "velder/routing/workflow_registry.hpp"

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

#include "velder/server_core/app_fixture.hpp"

namespace verided::velder {
namespace {

using testing::build;
using testing::post_json;

TEST(VelderWorkflowRegistry, DuplicateAndAbsentNamesAreRefused) {
  // The workflow pointer may be null here, since the registry files entries by name and does not
  // need to run them.
  WorkflowRegistry reg;
  ASSERT_TRUE(reg.register_workflow("flow", nullptr, "d").has_value());
  auto dup = reg.register_workflow("flow", nullptr, std::nullopt);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message(), "duplicate handler name: workflow 'flow' is already registered");
  EXPECT_EQ(reg.count(), 1u);
  // The refused second call carried no description. Finding "d" still in place shows that it did
  // not overwrite the first entry.
  EXPECT_EQ(reg.get("flow")->description, "d");
  // Lookup is case-sensitive: "Flow" does not find "flow", and the failed removal below leaves the
  // real entry alone.
  EXPECT_EQ(reg.get("Flow"), nullptr);
  auto missing = reg.remove("Flow");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "handler not found: Workflow 'Flow' not found in registry");
  EXPECT_FALSE(reg.find("Flow").has_value());
  // Removal hands the entry back to the caller, so its name can still be read after the registry
  // has dropped it.
  auto removed = reg.remove("flow");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->name, "flow");
  EXPECT_EQ(reg.count(), 0u);
}

TEST(VelderWorkflowRegistry, ListsEveryNameOnce) {
  WorkflowRegistry reg;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back("w" + std::to_string(i));
    ASSERT_TRUE(reg.register_workflow(names.back(), nullptr, std::nullopt).has_value());
  }
  auto listed = reg.list();
  // Both lists are sorted, since list() may use another order than registration. Sorting is by
  // text, so "w10" comes before "w2" in both, and equality then means that no name is missing or
  // repeated.
  std::ranges::sort(listed);
  std::ranges::sort(names);
  EXPECT_EQ(listed, names);
}

// Answers the inputs it was given with the number of runs so far.
class CountingRunner final : public WorkflowRunner {
 public:
  async::Task<Result<core::Value, VelderError>> run(std::shared_ptr<const workflow::Workflow>,
                                                    core::ValueMap inputs) const override {
    // Incrementing first makes the initial run number 1. Using the returned value, rather than
    // reading the counter again, gives concurrent runs distinct numbers.
    const int n = ++runs_;
    inputs.insert("run", n);
    co_return core::Value(std::move(inputs));
  }

 private:
  // run() is const and the application holds the runner as a pointer to const, so the counter must
  // be mutable; being atomic, it can be raised from several threads.
  mutable std::atomic<int> runs_{0};
};

TEST(VelderWorkflowRoutes, EachWorkflowIsServedThroughTheRunner) {
  Velder app;
  ASSERT_TRUE(app.workflows().register_workflow("flow", nullptr, "d").has_value());
  ASSERT_TRUE(app.workflows().register_workflow("b", nullptr, std::nullopt).has_value());
  app.set_workflow_runner(std::make_shared<const CountingRunner>());
  Router router = build(app);
  Response first = post_json(router, "/api/flow", R"({"x":1})");
  EXPECT_EQ(first.status, 200);
  // "x" comes from the request and "run" from the runner, which shows that the posted body reached
  // it as inputs.
  EXPECT_EQ(first.body, R"({"run":1,"x":1})");
  // The count continues at 2 because both workflows share the one runner.
  EXPECT_EQ(post_json(router, "/api/b", "{}").body, R"({"run":2})");
  EXPECT_EQ(post_json(router, "/api/nope", "{}").status, 404);
  auto infos = app.handler_infos();
  ASSERT_EQ(infos.size(), 2u);
  // "flow" was registered first, yet "/api/b" is listed first: the expected order follows the
  // path.
  EXPECT_EQ(infos[0].path, "/api/b");
  EXPECT_EQ(infos[1].path, "/api/flow");
  EXPECT_EQ(infos[1].description, "d");
}

TEST(VelderWorkflowRoutes, BuildIsRefusedWithoutARunnerOrOnANameClash) {
  Velder app;
  ASSERT_TRUE(app.workflows().register_workflow("flow", nullptr, std::nullopt).has_value());
  // A missing runner is reported when the router is built, before any request could reach the
  // workflow.
  auto no_runner = app.router();
  ASSERT_FALSE(no_runner.has_value());
  EXPECT_EQ(no_runner.error().code(), "CONFIG_ERROR");
  app.set_workflow_runner(std::make_shared<const CountingRunner>());
  // Handlers and workflows share one set of names, because both are served under /api/. With the
  // runner now set, the clash is the only reason left for a refusal.
  app.register_handler(testing::handler_def("flow", testing::echo_inputs()));
  auto clash = app.router();
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().message(), "duplicate handler name: flow");
}

}  // namespace
}  // namespace verided::velder
