// The worker process of the kill-and-resume test. It sets itself up from VERIDED_* like a
// deployment would and either starts the test workflow ("run": the node marked `block`
// never finishes, so the parent can kill the process mid-run) or resumes a run by its id
// ("resume", printing the outputs as one line "node=value ..." on stdout). Every node
// appends "start <node> <run id>" and "done <node>" lines to the log file the parent reads.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "app/infra_config.hpp"
#include "async/runtime.hpp"
#include "workflow/workflow_builder.hpp"

namespace {

using namespace verided;
using namespace verided::core;
using verided::Result;

std::string g_log;
bool g_block = false;

void log_line(const std::string& line) {
  int fd = ::open(g_log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  (void)::write(fd, text.data(), text.size());
  ::close(fd);
}

std::int64_t int_of(const ValueMap& m, std::string_view key) {
  const Value* v = m.find(key);
  return v && v->is_integer() ? v->as_integer() : 0;
}

class StepNode final : public workflow::Node {
 public:
  StepNode(std::vector<workflow::ParamDef> inputs, ValueMap config)
      : inputs_(std::move(inputs)), config_(std::move(config)) {}
  std::string_view type_name() const override { return "Step"; }
  const std::vector<workflow::ParamDef>& input_params() const override { return inputs_; }
  const std::vector<workflow::ParamDef>& output_params() const override { return outputs_; }
  async::Task<workflow::NodeResult> execute(ValueMap inputs,
                                            workflow::ExecutionContext ctx) const override {
    log_line(fmt::format("start {} {}", ctx.node_id.view(), ctx.run_id.view()));
    const Value* block = config_.find("block");
    if (g_block && block && block->is_bool() && block->as_bool()) {
      for (;;) co_await async::sleep_for(std::chrono::hours(1));
    }
    log_line(fmt::format("done {}", ctx.node_id.view()));
    co_return ValueMap{
        {"v", Value(int_of(inputs, "x") + int_of(inputs, "y") + int_of(config_, "add"))}};
  }

 private:
  std::vector<workflow::ParamDef> inputs_;
  std::vector<workflow::ParamDef> outputs_;
  ValueMap config_;
};

class StepFactory final : public workflow::NodeFactory {
 public:
  StepFactory()
      : workflow::NodeFactory(
            workflow::NodeMetadata{"Step", "", "test", params(), {}, "1.0", "", {}}) {}
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(
      ValueMap config) const override {
    return std::make_unique<StepNode>(params(), std::move(config));
  }
  static std::vector<workflow::ParamDef> params() {
    // The configuration reaches a node among its inputs, so its keys are declared too.
    return {workflow::ParamDef::make("x", workflow::ParamType::Kind::Integer, false),
            workflow::ParamDef::make("y", workflow::ParamType::Kind::Integer, false),
            workflow::ParamDef::make("add", workflow::ParamType::Kind::Integer, false),
            workflow::ParamDef::make("block", workflow::ParamType::Kind::Boolean, false)};
  }
};

// a -> {b1, b2} -> c: b1 completes in the first process, b2 is the one that blocks there.
std::shared_ptr<const workflow::Workflow> build_workflow(const workflow::NodeRegistry& registry) {
  workflow::WorkflowBuilder b;
  auto cfg = [](std::int64_t add, bool block = false) {
    return ValueMap{{"add", Value(add)}, {"block", Value(block)}};
  };
  b.add_node("Step", "a", cfg(1));
  b.add_node("Step", "b1", cfg(10));
  b.add_node("Step", "b2", cfg(100, true));
  b.add_node("Step", "c", cfg(1000));
  b.connect("a", "v", "b1", "x");
  b.connect("a", "v", "b2", "x");
  b.connect("b1", "v", "c", "x");
  b.connect("b2", "v", "c", "y");
  auto built = std::move(b).build(registry);
  if (!built) {
    std::fprintf(stderr, "build failed: %s\n", built.error().message().c_str());
    std::exit(2);
  }
  return *built;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s run|resume <log> [run id]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  g_log = argv[2];
  g_block = mode == "run";

  auto registry = std::make_shared<workflow::NodeRegistry>();
  (void)registry->register_factory(std::make_unique<StepFactory>());
  auto async =
      verided::async::Runtime::create({async::RuntimeFlavour::MultiThread, 2, "resume-child"});
  if (!async) return 2;
  auto runtime = (*async)->block_on(app::configure_runtime_from_env(registry));
  if (!runtime) {
    std::fprintf(stderr, "set-up failed: %s\n", runtime.error().message().c_str());
    return 2;
  }
  auto wf = build_workflow(*registry);

  engine::RunResult result;
  if (mode == "run") {
    result = (*runtime)->run(wf, ValueMap{{"x", Value(std::int64_t{5})}});
  } else {
    if (argc < 4) return 2;
    result = (*async)->block_on((*runtime)->resume(wf, argv[3]));
  }
  if (!result) {
    std::printf("error: %s\n", result.error().message().c_str());
    return 1;
  }
  std::string line;
  for (const auto& [id, outputs] : result->results)
    line += fmt::format("{}={} ", id, int_of(outputs, "v"));
  std::printf("%s\n", line.c_str());
  return 0;
}
