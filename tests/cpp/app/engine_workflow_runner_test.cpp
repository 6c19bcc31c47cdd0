// A Velder application serving a registered workflow from C++ alone: the request's body
// becomes the run's inputs, the engine runs the default catalogue's nodes, and the answer
// carries the run's results, id and metadata; a failing run answers 500.
#include "app/engine_workflow_runner.hpp"

#include <gtest/gtest.h>

#include "app/register_all_nodes.hpp"
#include "core/json/reader.hpp"
#include "velder/server_core/app_fixture.hpp"
#include "workflow/workflow_builder.hpp"

namespace verided::app {
namespace {

using velder::testing::build;
using velder::testing::post_json;

std::shared_ptr<const workflow::Workflow> workflow_of(workflow::WorkflowBuilder builder) {
  auto built = std::move(builder).build(*build_default_registry());
  if (!built) throw std::runtime_error(built.error().message());
  return *built;
}

TEST(EngineWorkflowRunner, ServesARegisteredWorkflowWithoutPython) {
  auto runtime = async::Runtime::create({.worker_threads = 2}).value();
  auto runner = default_engine_runner(runtime);
  ASSERT_TRUE(runner) << runner.error();

  workflow::WorkflowBuilder greet;
  greet.add_node("TextTransformNode", "up", {});
  workflow::WorkflowBuilder failing;
  failing.add_node("TextTransformNode", "up", {});

  velder::Velder server;
  ASSERT_TRUE(
      server.workflows().register_workflow("greet", workflow_of(std::move(greet)), std::nullopt));
  ASSERT_TRUE(server.workflows().register_workflow("failing", workflow_of(std::move(failing)),
                                                   std::nullopt));
  server.set_workflow_runner(*runner);
  const velder::Router router = build(server);

  const velder::Response answer =
      post_json(router, "/api/greet", R"({"operation":"uppercase","text":"Ada"})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto body = core::json::parse(answer.body);
  ASSERT_TRUE(body) << answer.body;
  const auto* object = body->if_object();
  ASSERT_NE(object, nullptr);
  for (const char* key : {"results", "run_id", "metadata"})
    EXPECT_NE(object->find(key), nullptr) << key;
  EXPECT_NE(answer.body.find(R"("up":{"result":"ADA"})"), std::string::npos) << answer.body;

  // No operation: the node fails, and so the run.
  EXPECT_EQ(post_json(router, "/api/failing", R"({"text":"x"})").status, 500);
}

}  // namespace
}  // namespace verided::app
